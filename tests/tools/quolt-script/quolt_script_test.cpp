// quolt-script's reading of a line: an event of a class and ID the program
// takes, small enough for its port, or a message that names the place; and
// the table of events the tool knows against the handlers the program
// installs.
#include "tools/quolt-script/ScriptEvents.h"
#include "tools/quolt-script/ScriptText.h"

#include "app/OneRunningCopy.h"
#include "core/MessageFields.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/AppleEvents/AEFlatten.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string CodeText(FourCharCode code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(code >> shift);
  return text;
}

// Every event the tool lets through reaches a handler of the program, by its
// exact ID or by its class's catch-all, so that no misspelt table entry
// passes a script to a program that then cannot take it.
TEST(QuoltScript, EveryEventItSendsHasAHandlerInTheProgram) {
  install_apple_event_handlers();
  for (const ScriptEventClass& known : script_event_classes()) {
    for (FourCharCode id : known.ids) {
      SCOPED_TRACE(CodeText(known.event_class) + "\\" + CodeText(id));
      AEEventHandlerUPP handler = nullptr;
      SRefCon refcon = nullptr;
      const bool exact = AEGetEventHandler(known.event_class, id, &handler, &refcon, false) == noErr;
      const bool any = AEGetEventHandler(known.event_class, typeWildCard, &handler, &refcon, false) == noErr;
      EXPECT_TRUE(exact || any);
    }
  }
}

struct Refused {
  std::string line;
  size_t column;
  std::string message;
};

// A line that is not an event to send is refused with what is wrong and the
// column, counted in characters, where it is; nothing is made of it.
TEST(QuoltScript, ALineThatIsNoEventSaysWhatAndWhere) {
  const std::string big(kMaxMessageFieldLength, 'x');
  const Refused cases[] = {
      {"Zzzz\\getd", 1, "Quolt takes no events of class Zzzz"},
      {"  core\\gett {----:null()}", 8, "Quolt takes no event core\\gett"},
      {"'ab c'\\getd", 1, "Quolt takes no events of class 'ab c'"},
      {"core\\getd {----:\"\xC3\xA9\xC3\xA9\" x}", 22, "',' or '}' should stand here"},
      {"core\\getd {----:obj {want:type(prop) form:prop}}", 38, "',' or '}' should stand here"},
      {"core\\getd {----:\"" + big + "\"}", 17, "the event is larger than the 65536 bytes Quolt takes"},
      {"core getd", 6, "an event is written class\\id, as core\\getd"},
      {"", 1, "the text ends where a value should follow"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    AppleEvent event;
    ScriptTextError error;
    EXPECT_FALSE(build_script_event(c.line, &event, &error));
    EXPECT_EQ(event.dataHandle, nullptr);
    EXPECT_EQ(script_text_column(c.line, error.offset), c.column);
    EXPECT_EQ(error.message, c.message);
  }
}

// The largest event the program's port takes is made; its text one byte
// longer is refused.
TEST(QuoltScript, TheLimitIsWhatThePortTakes) {
  const std::string head = "QuLT\\SndC {----:\"", tail = "\"}";
  AppleEvent event;
  ScriptTextError error;
  ASSERT_TRUE(build_script_event(head + tail, &event, &error));
  const Size empty = AESizeOfFlattenedDesc(&event);
  AEDisposeDesc(&event);
  const std::string fits(size_t(Size(kMaxMessageFieldLength) - empty), 'x');
  ASSERT_TRUE(build_script_event(head + fits + tail, &event, &error)) << error.message;
  EXPECT_EQ(AESizeOfFlattenedDesc(&event), Size(kMaxMessageFieldLength));
  AEDisposeDesc(&event);
  EXPECT_FALSE(build_script_event(head + fits + "x" + tail, &event, &error));
}

// The place shown under the line: a caret under the character, tabs kept so
// that it lines up, control characters of the input not sent to the
// terminal.
TEST(QuoltScript, ThePointerStandsUnderThePlace) {
  EXPECT_EQ(script_text_pointer("ab\tcd", 3), "  ab\tcd\n    \t^\n");
  EXPECT_EQ(script_text_pointer("\xC3\xA9x", 2), "  \xC3\xA9x\n   ^\n");
  EXPECT_EQ(script_text_pointer("a\x1b[2Jb", 5), "  a?[2Jb\n       ^\n");
}

// A long line is shown only around the place, 80 characters of it, 40
// before the place where there are, its cut ends marked; the caret still
// stands under the place.
TEST(QuoltScript, ALongLineIsShownAroundThePlace) {
  const std::string before(100, 'a'), after(1 << 20, 'b');
  struct Shown {
    std::string line;
    size_t offset;
    std::string pointer;
  };
  const Shown cases[] = {
      {before + "X" + after, 100,
       "  ..." + std::string(40, 'a') + "X" + std::string(39, 'b') + "...\n  " + std::string(43, ' ') + "^\n"},
      {"X" + after, 0, "  X" + std::string(79, 'b') + "...\n  ^\n"},
      {before, 100, "  ..." + std::string(80, 'a') + "\n  " + std::string(83, ' ') + "^\n"},
      // Characters, not bytes: a cut never splits one.
      {std::string(60, 'a') + "\xC3\xA9\xC3\xA9" + std::string(60, 'c'), 62,
       "  ..." + std::string(39, 'a') + "\xC3\xA9\xC3\xA9" + std::string(39, 'c') + "...\n  " +
           std::string(43, ' ') + "^\n"},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20) + " at " + std::to_string(c.offset));
    EXPECT_EQ(script_text_pointer(c.line, c.offset), c.pointer);
  }
}

}  // namespace
