// Text downloads: line ends become the user's style, and runs of BinHex
// lines inside the text are told apart from the text around them.
#include "prefs/Preferences.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

#include <cstring>

namespace {

enum : UInt8 { kBinHexNotAllowed = 125, kBinHexLineEnd = 126, kBinHexMarker = 127 };

struct BinHexTable {
  UInt8 value[256];
  constexpr BinHexTable() : value() {
    const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    for (int i = 0; i < 256; ++i) value[i] = kBinHexNotAllowed;
    for (int i = 0; i < 64; ++i) value[UInt8(alphabet[i])] = UInt8(i);
    value[UInt8(':')] = kBinHexMarker;
    value[UInt8('\r')] = kBinHexLineEnd;
    value[UInt8('\n')] = kBinHexLineEnd;
  }
};
constexpr BinHexTable kBinHex;

// The widths of BinHex lines that encoders write (64 is the standard's).
constexpr SInt32 kNarrowestRunLine = 48;
constexpr SInt32 kWidestRunLine = 80;
// The smallest encoded file: a header of an empty name and two empty forks
// with their checks is 36 characters.
constexpr SInt32 kSmallestClosedLine = 24;

SInt16 LineStyle() {
  SInt16 style = NewLineStyle.Get();
  return style == 1 || style == 3 ? style : 2;
}

// Converts the line ends of text in place (styles 1, 2) or into a new text
// (style 3). A CR at the very end waits for the next block unless last.
bool ConvertLineEnds(std::string& text, SInt16 style, bool last) {
  bool held_cr = false;
  if (!text.empty() && text.back() == '\r' && !last) {
    text.pop_back();
    held_cr = true;
  }
  const size_t n = text.size();
  if (style == 3) {
    std::string out;
    out.reserve(n + 100);
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c == '\r') {
        out += "\r\n";
        if (i + 1 < n && text[i + 1] == '\n') ++i;
      } else if (c == '\n') {
        out += "\r\n";
      } else {
        out += c;
      }
    }
    text.swap(out);
  } else {
    const char target = style == 1 ? '\r' : '\n';
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c == '\r') {
        if (i + 1 < n && text[i + 1] == '\n') ++i;
        text[w++] = target;
      } else if (c == '\n') {
        text[w++] = target;
      } else {
        text[w++] = c;
      }
    }
    text.resize(w);
  }
  return held_cr;
}

}  // namespace

bool is_binhex_line(const UInt8* line, SInt32 length, bool continuing, SInt32 run_chars) {
  if (length <= 0) return false;
  // The characters without the line end.
  SInt32 chars = length;
  while (chars > 0 && kBinHex.value[line[chars - 1]] == kBinHexLineEnd) --chars;
  if (chars == 0) return false;
  if (!continuing && line[0] != ':') return false;
  for (SInt32 i = 0; i < chars; ++i) {
    const UInt8 kind = kBinHex.value[line[i]];
    if (kind < 64) continue;
    if (kind == kBinHexMarker && i == 0 && !continuing) continue;
    if (kind != kBinHexMarker) return false;  // a line end inside, or a byte outside the alphabet
    // A closing ':' ends the data; only blanks and dots may follow it.
    for (SInt32 j = i + 1; j < chars; ++j)
      if (line[j] != ' ' && line[j] != '.') return false;
    if (continuing) return i <= run_chars;
    // A whole file on one line.
    return i - 1 >= kSmallestClosedLine && i <= kWidestRunLine;
  }
  if (continuing) return chars == run_chars;
  return chars >= kNarrowestRunLine && chars <= kWidestRunLine;
}

SInt16 write_text(dnld_rec* record, const UInt8* bytes, size_t count) {
  if (record->binhex_only) return 0;
  if (record->out_ref == 0) {
    // An empty ending without a folder writes nothing; dnld_data reports it.
    if (!record->have_folder && count == 0) return 0;
    record->final_type = kTypeNotKnown;
    record->final_creator = kPartialFileCreator;
    OSErr status = dnld_create_output(record, "write_text");
    if (status != noErr) return status;
  }
  return dnld_write_out(record, bytes, count, false);
}

SInt16 text_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last) {
  std::string& pending = *record->pending;
  pending.append(reinterpret_cast<const char*>(bytes), size_t(count));
  const SInt16 style = LineStyle();
  const bool held_cr = ConvertLineEnds(pending, style, last);
  const auto* data = reinterpret_cast<const UInt8*>(pending.data());
  const size_t size = pending.size();

  SInt16 result = 0;
  if (record->binhex_as_text || !record->auto_decode) {
    result = write_text(record, data, size);
    if (result >= 0) pending.clear();
  } else {
    const SInt32 ending = style == 3 ? 2 : 1;
    const char end_byte = style == 1 ? '\r' : '\n';
    size_t run_start = 0, pos = 0;
    bool in_run = false;
    while (pos < size && result >= 0) {
      const void* found = std::memchr(data + pos, end_byte, size - pos);
      if (found == nullptr) {
        // An unfinished line short enough to be BinHex waits for its end.
        if (SInt32(size - pos) + record->line_carry <= kWidestRunLine + ending) break;
        record->line_carry += SInt32(size - pos);
        pos = size;
        break;
      }
      const size_t end = size_t(static_cast<const UInt8*>(found) - data) + 1;
      const SInt32 length = SInt32(end - pos);
      const bool continuing = record->format == kFormatBinHex && record->binhex_line_chars != 0;
      if (record->line_carry == 0 && is_binhex_line(data + pos, length, continuing, record->binhex_line_chars)) {
        if (!continuing) {
          record->binhex_line_chars = length - ending;
          if (record->format != kFormatBinHex) {
            record->format = kFormatBinHex;
            if (record->status != nullptr) txstatus_set_format(record->status, kFormatBinHex);
          }
        }
        if (!in_run) {
          result = write_text(record, data + run_start, pos - run_start);
          in_run = true;
          run_start = pos;
        }
        // A line closed by ':' ends the BinHex data.
        if (std::memchr(data + pos + 1, ':', size_t(length - 1)) != nullptr) record->binhex_line_chars = 0;
      } else if (in_run) {
        result = de_binhex(record, data + run_start, pos - run_start);
        in_run = false;
        run_start = pos;
        record->binhex_line_chars = 0;
      } else if (continuing) {
        record->binhex_line_chars = 0;
      }
      record->line_carry = 0;
      pos = end;
    }
    if (result >= 0 && pos > run_start)
      result = in_run ? de_binhex(record, data + run_start, pos - run_start)
                      : write_text(record, data + run_start, pos - run_start);
    if (result >= 0) {
      if (last) {
        const bool binhex = record->format == kFormatBinHex && record->binhex_line_chars != 0 &&
                            is_binhex_line(data + pos, SInt32(size - pos), true, record->binhex_line_chars);
        result = binhex ? de_binhex(record, data + pos, size - pos) : write_text(record, data + pos, size - pos);
        pending.clear();
      } else if (pos < size) {
        pending.erase(0, pos);
        result = 1;
      } else {
        pending.clear();
        result = 0;
      }
    }
  }
  if (held_cr) pending.push_back('\r');
  return result;
}
