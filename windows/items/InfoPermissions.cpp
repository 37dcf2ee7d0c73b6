/*
 * Converts permission bits to and from their numeric, ls and chmod texts, and combines the
 * permissions of several items. The parsers are Spirit grammars whose actions write into local
 * variables while matching, so a result counts only after ParsesWhole has accepted the text.
 * PermissionsText goes the other way and needs all nine bits known. MergePermissions narrows a
 * state to what the items share, and ApplyPermissionState puts such a state onto one item's mode.
 */
#include "windows/items/InfoPermissions.h"

#include <boost/format.hpp>
#include <boost/spirit/include/classic_core.hpp>

namespace {

namespace sp = boost::spirit::classic;

// The grammar must read the whole text; a partial match is a refusal.
template <class Parser>
bool ParsesWhole(const std::string& text, const Parser& parser) {
  sp::parse_info<const char*> info = sp::parse(text.data(), text.data() + text.size(), parser);
  return info.full;
}

// Sets a bit when its letter is there.
struct SetBit {
  UInt16* value;
  UInt16 bit;
  void operator()(char) const { *value = UInt16(*value | bit); }
};

// "r", "w" or "x" in its place sets the bit; "-" leaves it clear.
template <class Value>
auto LsTriple(Value* value, int shift) {
  return (sp::ch_p('r')[SetBit{value, UInt16(04 << shift)}] | sp::ch_p('-')) >>
         (sp::ch_p('w')[SetBit{value, UInt16(02 << shift)}] | sp::ch_p('-')) >>
         (sp::ch_p('x')[SetBit{value, UInt16(01 << shift)}] | sp::ch_p('-'));
}

// An optional "r", "w", "x", in this order.
template <class Value>
auto ChmodLetters(Value* value, int shift) {
  return !sp::ch_p('r')[SetBit{value, UInt16(04 << shift)}] >> !sp::ch_p('w')[SetBit{value, UInt16(02 << shift)}] >>
         !sp::ch_p('x')[SetBit{value, UInt16(01 << shift)}];
}

}  // namespace

std::optional<UInt16> ParseNumericPermissions(const std::string& text) {
  int special = 0;
  int digits[3] = {0, 0, 0};
  auto digit = [&digits](int index) {
    return sp::range_p('0', '7')[([&digits, index](char c) { digits[index] = c - '0'; })];
  };
  auto three = digit(0) >> digit(1) >> digit(2);
  // For "755" this branch first stores 7 as the special digit and then runs out of digits. The
  // second branch must therefore set special back to 0, or the 7 would stay in the result.
  auto leading = sp::range_p('0', '7')[([&special](char c) { special = c - '0'; })];
  // Sequences do not step back into an optional part: "075" is three
  // digits, not a leading digit and two. The second branch stores every
  // digit again after a failed first one.
  if (!ParsesWhole(text,
                   (leading >> three) | sp::eps_p[([&special](const char*, const char*) { special = 0; })] >> three))
    return std::nullopt;
  // "2755" gives 2 * 512 + 7 * 64 + 5 * 8 + 5 = 1517, which is octal 02755.
  return UInt16(special * 512 + digits[0] * 64 + digits[1] * 8 + digits[2]);
}

std::optional<UInt16> ParseLsPermissions(const std::string& text) {
  UInt16 value = 0;
  if (!ParsesWhole(text, LsTriple(&value, 6) >> LsTriple(&value, 3) >> LsTriple(&value, 0))) return std::nullopt;
  return value;
}

std::optional<UInt16> ParseChmodPermissions(const std::string& text) {
  UInt16 value = 0;
  auto parser = sp::str_p("u=") >> ChmodLetters(&value, 6) >> sp::str_p(",g=") >> ChmodLetters(&value, 3) >>
                sp::str_p(",o=") >> ChmodLetters(&value, 0);
  if (!ParsesWhole(text, parser)) return std::nullopt;
  return value;
}

// No text fits two forms, as they begin with a digit, with "r" or "-", and with "u", so the order
// of the attempts does not affect the result.
std::optional<std::pair<SInt32, UInt16>> ParsePermissionsText(const std::string& text) {
  if (std::optional<UInt16> value = ParseNumericPermissions(text))
    return std::make_pair(SInt32(kNumericPermissions), *value);
  if (std::optional<UInt16> value = ParseLsPermissions(text)) return std::make_pair(SInt32(kLsPermissions), *value);
  if (std::optional<UInt16> value = ParseChmodPermissions(text))
    return std::make_pair(SInt32(kChmodPermissions), *value);
  return std::nullopt;
}

bool IsPermissionsTextValid(const std::string& text) { return ParsePermissionsText(text).has_value(); }

std::string PermissionsText(PermissionState state, SInt32 style, UInt16 special) {
  if ((state.mask & kAllPermissionBits) != kAllPermissionBits) return std::string();
  const UInt16 bits = state.bits & kAllPermissionBits;
  switch (style) {
    case kNumericPermissions: {
      // Puts the octal digits into decimal places so that they print as typed: 0755 becomes 755,
      // and special bits 02000 make it 2755. The zero padding in the formats keeps 044 from
      // showing as 44.
      int decimal = ((bits >> 6) & 7) * 100 + ((bits >> 3) & 7) * 10 + (bits & 7);
      if ((special & 07000) != 0) return (boost::format("%1$04d") % (((special >> 9) & 7) * 1000 + decimal)).str();
      return (boost::format("%1$03d") % decimal).str();
    }
    case kLsPermissions: {
      std::string text;
      for (int shift = 6; shift >= 0; shift -= 3) {
        text += (bits & (04 << shift)) ? 'r' : '-';
        text += (bits & (02 << shift)) ? 'w' : '-';
        text += (bits & (01 << shift)) ? 'x' : '-';
      }
      return text;
    }
    case kChmodPermissions: {
      std::string text;
      const char* who[] = {"u=", ",g=", ",o="};
      // A clear bit adds no letter, so 0750 gives "u=rwx,g=rx,o=", which ParseChmodPermissions
      // reads back.
      for (int index = 0, shift = 6; shift >= 0; ++index, shift -= 3) {
        text += who[index];
        if (bits & (04 << shift)) text += 'r';
        if (bits & (02 << shift)) text += 'w';
        if (bits & (01 << shift)) text += 'x';
      }
      return text;
    }
    default: return std::string();
  }
}

PermissionState MergePermissions(PermissionState state, UInt16 permissions) {
  // The XOR marks the bits that differ, and those leave the mask. Known bits 0755 merged with 0644
  // differ in 0111, leaving mask 0666 and bits 0644. A bit once dropped never returns, so the
  // first item must enter with a full mask.
  state.mask = UInt16(state.mask & ~((state.bits ^ permissions) & state.mask));
  state.bits = UInt16(state.bits & state.mask);
  return state;
}

UInt16 ApplyPermissionState(PermissionState state, UInt16 old) {
  const UInt16 known = state.mask & kAllPermissionBits;
  // With bits 0600, mask 0666 and an old mode of 04755, the item keeps 04111 and becomes 04711.
  return UInt16((state.bits & known) | (old & ~known));
}
