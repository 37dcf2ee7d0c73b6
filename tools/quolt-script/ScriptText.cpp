/*
 * Turns a line of text into an event, refuses one that the program does not take, and shows a
 * person where the fault lies. build_script_event reports a fault as a byte offset and a message;
 * the caller then hands the same line and offset to the two functions at the end, which give a
 * column number and a picture with a caret. Those two count characters as UTF-8 does: a byte whose
 * top bits are 10 continues the character before it.
 */
#include "tools/quolt-script/ScriptText.h"

#include "core/LocalizedText.h"
#include "core/MessageFields.h"
#include "platform/AppleEvents/AEBuild.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "tools/quolt-script/ScriptEvents.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace {

// The texts can say "here" because the caller prints the line with a caret right after the
// message.
std::string ReasonOf(AEBuildErrorCode code) {
  switch (code) {
    case aeBuildSyntaxBadToken: return Localize("nothing in the notation starts with this character", "quolt-script");
    case aeBuildSyntaxBadEOF: return Localize("the text ends where a value should follow", "quolt-script");
    case aeBuildSyntaxNoEOF: return Localize("there is more text after the event", "quolt-script");
    case aeBuildSyntaxBadNegative: return Localize("a sign must be followed by a number", "quolt-script");
    case aeBuildSyntaxMissingQuote: return Localize("a quoted code is not closed with '", "quolt-script");
    case aeBuildSyntaxBadHex: return Localize("this is not a hexadecimal digit", "quolt-script");
    case aeBuildSyntaxOddHex: return Localize("the bytes end with half a byte", "quolt-script");
    case aeBuildSyntaxNoCloseHex: return Localize("the bytes are not closed", "quolt-script");
    case aeBuildSyntaxUncoercedHex: return Localize("bytes need a type, as in TEXT($4869$)", "quolt-script");
    case aeBuildSyntaxNoCloseString: return Localize("the text is not closed with its quote", "quolt-script");
    case aeBuildSyntaxBadDesc: return Localize("a value should stand here", "quolt-script");
    case aeBuildSyntaxBadData: return Localize("this value cannot be made that type", "quolt-script");
    case aeBuildSyntaxNoCloseParen: return Localize("')' should stand here", "quolt-script");
    case aeBuildSyntaxNoCloseBracket: return Localize("',' or ']' should stand here", "quolt-script");
    case aeBuildSyntaxNoCloseBrace: return Localize("',' or '}' should stand here", "quolt-script");
    case aeBuildSyntaxNoKey: return Localize("a keyword should stand here", "quolt-script");
    case aeBuildSyntaxNoColon:
      return Localize("':' should follow the keyword, which has one to four characters", "quolt-script");
    case aeBuildSyntaxBadCode:
      return Localize("a code is one to four ASCII letters, digits or -_*?!#%, or up to four bytes between ' '",
                      "quolt-script");
    case aeBuildSyntaxTooDeep: return Localize("lists and records nest too deep here", "quolt-script");
    // The limit named here is the one build_script_event hands to the builder; the two must stay
    // the same.
    case aeBuildSyntaxTooLarge:
      return (boost::format(Localize("the event is larger than the %1% bytes Quolt takes", "quolt-script; %1% = size")) %
              kMaxMessageFieldLength)
          .str();
    case aeBuildSyntaxNoSuchFile: return Localize("there is no file at this path", "quolt-script");
    case aeBuildSyntaxBadNumber: return Localize("the number is out of its type's range", "quolt-script");
    case aeBuildSyntaxDuplicateKey: return Localize("this keyword is given twice", "quolt-script");
    case aeBuildSyntaxBadEscape: return Localize("unknown escape: use \\\" \\\\ \\n \\r \\t or \\xHH", "quolt-script");
    case aeBuildSyntaxNoEventID:
      return Localize("an event is written class\\id, as core\\getd", "quolt-script");
    default: return Localize("this is not an event", "quolt-script");
  }
}

// Gives 0 for an attribute that is missing or not four bytes long. No class in the table is 0, so
// such an event is refused like an unknown one.
FourCharCode ReadCode(const AppleEvent& event, AEKeyword key) {
  FourCharCode code = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetAttributePtr(&event, key, typeType, &type, &code, sizeof code, &size) != noErr || size != 4) code = 0;
  return code;
}

}  // namespace

// On true the caller owns the event and must dispose of it.
bool build_script_event(const std::string& line, AppleEvent* event, ScriptTextError* error) {
  AEBuildError build{};
  UInt32 class_pos = 0, id_pos = 0;
  // The flattened event travels as one field of the port's request.
  if (QuoltAEBuildAppleEvent(line, Size(kMaxMessageFieldLength), event, &build, &class_pos, &id_pos) != noErr) {
    *error = {build.fErrorPos, ReasonOf(build.fError)};
    return false;
  }
  // Taken from the built event and not from the text, so that what is checked is what would be
  // sent.
  const FourCharCode event_class = ReadCode(*event, keyEventClassAttr);
  const FourCharCode event_id = ReadCode(*event, keyEventIDAttr);
  // The class goes first, so the offset marks the code that is wrong: for core\getx the class is
  // known, and the error points at the ID.
  if (!is_script_event_class(event_class)) {
    *error = {class_pos, (boost::format(Localize("Quolt takes no events of class %1%", "quolt-script; %1% = code")) %
                          QuoltAEPrintCode(event_class))
                             .str()};
  } else if (!is_script_event(event_class, event_id)) {
    *error = {id_pos, (boost::format(Localize("Quolt takes no event %1%\\%2%", "quolt-script; %1% = class, %2% = ID")) %
                       QuoltAEPrintCode(event_class) % QuoltAEPrintCode(event_id))
                          .str()};
  } else {
    return true;
  }
  // Both refusals end here with an event already built, which has to be freed.
  AEDisposeDesc(event);
  return false;
}

// Columns start at 1, and an offset past the end counts as the end. In "éx" the x has offset 2,
// since é takes two bytes, and gets column 2.
size_t script_text_column(const std::string& line, size_t offset) {
  size_t column = 1;
  for (size_t i = 0; i < offset && i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  return column;
}

std::string script_text_pointer(const std::string& line, size_t offset) {
  // A long line is shown around the place only, so that a line of a
  // megabyte does not fill the terminal.
  constexpr size_t kWidth = 80, kBefore = 40;
  std::vector<size_t> starts;  // where each character's bytes start
  for (size_t i = 0; i < line.size(); ++i)
    if (i == 0 || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  // An offset at the end of the line leaves this one past the last character, so the caret can
  // stand after the text.
  size_t at = 0;  // the character under the caret
  while (at < starts.size() && starts[at] < offset) ++at;
  // With 200 characters and the caret at 100, characters 60 to 139 are shown. With the caret at
  // 190 only 50 would be left from 150 on, so the start moves back to 120.
  size_t first = at > kBefore ? at - kBefore : 0;
  const size_t last = std::min(starts.size(), first + kWidth);
  // Near the end the room left there goes to what comes before.
  if (last - first < kWidth) first = last > kWidth ? last - kWidth : 0;
  // The caret's line gets three blanks for the leading dots, or it would stand three places too
  // far left.
  std::string shown = first > 0 ? "..." : "", caret = first > 0 ? "   " : "";
  for (size_t k = first; k < last; ++k) {
    // Whole characters are copied, never part of one; the last runs to the end of the line.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : line.size();
    const unsigned char c = static_cast<unsigned char>(line[starts[k]]);
    // Control characters of the input are not sent to the terminal.
    if (c < 0x20 && c != '\t')
      shown += '?';
    else
      shown += line.substr(starts[k], end - starts[k]);
    // A tab is repeated as a tab, so that both lines jump to the same stop.
    if (k < at) caret += c == '\t' ? '\t' : ' ';
  }
  if (last < starts.size()) shown += "...";
  // Both lines get the same indent, which keeps the caret in place. For an empty line the caret
  // stands alone under an empty first line.
  return "  " + shown + "\n  " + caret + "^\n";
}
