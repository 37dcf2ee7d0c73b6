/*
 * Checks that parameters written into a toolkit event come back unchanged through the typed
 * accessors, and that a missing, wrongly typed or null one ends in an error instead of a misread
 * value. The tests write through the typed setters or through raw SetEventParameter, and read back
 * by the same route or the other one, so that both the accessor and the stored form are covered.
 * Failures arrive as OSError, which StatusOf turns into a number to compare. The last test sends
 * its events through window handlers, where the answer travels back in the same event that carried
 * the question.
 */
#include "ui/EventParameters.h"

#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/EventHandlers.h"

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>

namespace Utilities {
namespace {

// Gives the number of the OSError that the call throws, or noErr when it returns normally. An
// exception of another type is not caught here and reaches the test.
OSStatus StatusOf(const std::function<void()>& call) {
  ErrorReportSuppressor quiet;
  try {
    call();
  } catch (const OSError& e) {
    return OSStatus(e.Number());
  }
  return noErr;
}

// TearDown runs after the test body has returned, so the body's local windows, menus and events
// are already destroyed when the flush happens.
class EventParametersTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

TEST_F(EventParametersTest, CloseRequestParametersAreOptional) {
  Event close = Event::Create(kEventClassWindow, kEventWindowClose);
  // A close from the close box carries none of the program's own parameters.
  EXPECT_FALSE(close.GetOptionalParameter<eventParamCloseSaveOption>());
  EXPECT_FALSE(close.GetOptionalParameter<eventParamCloseFromAppleEvent>());
  EXPECT_FALSE(close.GetOptionalParameter<eventParamCloseNotRecorded>());
  // The same absence that gives an empty result from the optional read makes the plain read throw.
  EXPECT_EQ(StatusOf([&] { close.GetParameter<eventParamCloseSaveOption>(); }), eventParameterNotFoundErr);

  close.SetParameter<eventParamCloseSaveOption>(FOUR_CHAR_CODE("ask "));
  close.SetParameter<eventParamCloseFromAppleEvent>(true);
  close.SetParameter<eventParamCloseNotRecorded>(false);
  EXPECT_EQ(close.GetOptionalParameter<eventParamCloseSaveOption>(), std::optional<OSType>(FOUR_CHAR_CODE("ask ")));
  EXPECT_EQ(close.GetOptionalParameter<eventParamCloseFromAppleEvent>(), std::optional<bool>(true));
  // A stored false comes back as a present value holding false, which differs from the empty
  // result for a flag that was not set.
  EXPECT_EQ(close.GetOptionalParameter<eventParamCloseNotRecorded>(), std::optional<bool>(false));
}

// Absence is the one thing the optional read forgives: a parameter that is present under the right
// name but with a foreign type makes it throw just as the plain read does.
TEST_F(EventParametersTest, AParameterOfAnotherTypeIsRefusedNotReinterpreted) {
  struct Case {
    const char* what;
    // Name, type and size describe the raw value stored in the event; read is the typed access
    // that must refuse it.
    EventParamName name;
    EventParamType type;
    ByteCount size;
    std::function<void(const EventRef&)> read;
  };
  // Supplies the bytes for the whole table. The sizes there are 1 or 4, so no case copies past the
  // end of this word.
  const UInt32 word = 0x01020304;
  const Case cases[] = {
      {"'Qhae' as a number", FOUR_CHAR_CODE("Qhae"), typeUInt32, 4,
       [](const EventRef& e) { e.GetOptionalParameter<eventParamCloseFromAppleEvent>(); }},
      {"'Qsvo' as a flag", FOUR_CHAR_CODE("Qsvo"), typeBoolean, 1,
       [](const EventRef& e) { e.GetOptionalParameter<eventParamCloseSaveOption>(); }},
      {"'Qnor' as text", FOUR_CHAR_CODE("Qnor"), typeChar, 1,
       [](const EventRef& e) { e.GetParameter<eventParamCloseNotRecorded>(); }},
      // The right type with a short value: not written by its tag either.
      {"a short window reference", kEventParamDirectObject, typeWindowRef, 4, [](const EventRef& e) { e.GetWindow(); }},
      {"a command as a control", kEventParamDirectObject, typeHICommand, 4, [](const EventRef& e) { e.GetControl(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event event = Event::Create(kEventClassWindow, kEventWindowClose);
    // The raw call is what lets a case pair a name with a type that its typed reader does not
    // expect.
    ASSERT_EQ(SetEventParameter(event.Get(), c.name, c.type, c.size, &word), noErr);
    EXPECT_EQ(StatusOf([&] { c.read(event); }), errAECoercionFail);
  }
}

TEST_F(EventParametersTest, CurrentBoundsReadBackInTheirOrder) {
  Event changing = Event::Create(kEventClassWindow, kEventWindowBoundsChanging);
  // The four numbers differ, so two swapped fields would show in the checks below.
  changing.SetParameter<eventParamCurrentBounds>(Rect{10, 20, 310, 420});
  Rect read = changing.GetParameter<eventParamCurrentBounds>();
  EXPECT_EQ(read.top, 10);
  EXPECT_EQ(read.left, 20);
  EXPECT_EQ(read.bottom, 310);
  EXPECT_EQ(read.right, 420);
  // Stored as four 16-bit numbers, top first.
  SInt16 raw[4] = {};
  ASSERT_EQ(
      GetEventParameter(changing.Get(), kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof raw, nullptr, raw),
      noErr);
  EXPECT_EQ(raw[0], 10);
  EXPECT_EQ(raw[3], 420);
}

TEST_F(EventParametersTest, ACommandKeepsItsFourFieldsAndTheWholeMenuAddress) {
  auto menu = std::make_unique<QMenu>();
  ::MenuRef menuRef = QuoltMenuFromQMenu(menu.get());
  Event process = Event::Create(kEventClassCommand, kEventCommandProcess);
  process.SetHICommand(kHICommandFromMenu, FOUR_CHAR_CODE("CD !"), menuRef, 3);
  HICommandExtended command = process.GetCommand();
  EXPECT_EQ(command.attributes, UInt32(kHICommandFromMenu));
  EXPECT_EQ(command.commandID, FOUR_CHAR_CODE("CD !"));
  EXPECT_EQ(command.source.menu.menuRef, menuRef);
  EXPECT_EQ(command.source.menu.menuItemIndex, 3);
  // Passing no buffer and a size of 0 asks just for the stored size.
  ByteCount size = 0;
  ASSERT_EQ(GetEventParameter(process.Get(), kEventParamDirectObject, typeHICommand, nullptr, 0, &size, nullptr),
            noErr);
  EXPECT_EQ(size, sizeof(HICommand));
  // With 8-byte pointers and a 2-byte index the sum is 4 + 4 + 8 + 2 = 18, more than a command
  // whose menu address was cut to 4 bytes would need.
  EXPECT_GE(size, sizeof(UInt32) * 2 + sizeof(void*) + sizeof(MenuItemIndex));
}

TEST_F(EventParametersTest, DirectObjectsAndReferencesRoundTrip) {
  Window window = LoadWindow("Connection");
  ControlRef field = window.GetControlByID(ControlID(2));
  auto menu = std::make_unique<QMenu>();
  MenuRef menuRef(QuoltMenuFromQMenu(menu.get()));

  Event event = Event::Create(kEventClassControl, kEventControlHit);
  event.SetControl(field);
  // A window is passed in, but what is stored is its event target, as the raw read further down
  // confirms.
  event.SetParameter<eventParamPostTarget>(window);
  event.SetParameter<eventParamMenuRef>(menuRef);
  event.SetParameter<eventParamControlPart>(kControlEditTextPart);
  event.SetParameter<eventParamTextInputSendKeyboardEvent>(event);
  EXPECT_EQ(event.GetControl(), field);
  EXPECT_EQ(event.GetParameter<eventParamMenuRef>(), menuRef);
  EXPECT_EQ(event.GetParameter<eventParamControlPart>(), kControlEditTextPart);
  EXPECT_EQ(event.GetParameter<eventParamTextInputSendKeyboardEvent>().Get(), event.Get());
  EventTargetRef target = nullptr;
  ASSERT_EQ(GetEventParameter(event.Get(), kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target, nullptr,
                              &target),
            noErr);
  EXPECT_EQ(target, window.GetEventTarget());

  // Window and control are both read from the direct object, which already holds the field in the
  // first event, so the window needs an event of its own.
  Event shown = Event::Create(kEventClassWindow, kEventWindowActivated);
  shown.SetWindow(window);
  EXPECT_EQ(shown.GetWindow(), window);
}

TEST_F(EventParametersTest, StringParametersAreCopiesAndANullOneThrows) {
  Event create = Event::Create(kEventClassToolbar, kEventToolbarCreateItemWithIdentifier);
  // The identifier ends in a character that takes three bytes in UTF-8, so the read has to convert
  // the string back to UTF-8 and not just copy ASCII.
  Whisper::MCFObject<CFStringRef> identifier = Whisper::MakeCFString("com.tallowin.quolt.\xE2\x86\x91");
  CFStringRef raw = identifier.Get();
  ASSERT_EQ(SetEventParameter(create.Get(), kEventParamToolbarItemIdentifier, typeCFStringRef, sizeof raw, &raw),
            noErr);
  EXPECT_EQ(create.GetParameter<eventParamToolbarItemIdentifier>(), "com.tallowin.quolt.\xE2\x86\x91");

  // Here the parameter is present with the right type and size but holds a null reference, so the
  // error differs from the one for a missing parameter.
  raw = nullptr;
  ASSERT_EQ(SetEventParameter(create.Get(), kEventParamToolbarItemIdentifier, typeCFStringRef, sizeof raw, &raw),
            noErr);
  EXPECT_EQ(StatusOf([&] { create.GetParameter<eventParamToolbarItemIdentifier>(); }), -108);
}

TEST_F(EventParametersTest, AQuitQueryNobodyAnswersReadsFalse) {
  Window quiet = LoadWindow("Connection");
  Window busy = LoadWindow("Connection");
  std::vector<OSType> asked;
  InstallTypedEventHandler<kEventClassQuolt, kEventQuoltQuitNeedsInteraction>(quiet, [&](EventRef query) {
    // Both handlers record the question, which later proves that the silent one was reached.
    asked.push_back(query.GetParameter<eventParamQuitSaveOption>());
    return false;
  });
  InstallTypedEventHandler<kEventClassQuolt, kEventQuoltQuitNeedsInteraction>(busy, [&](EventRef query) {
    asked.push_back(query.GetParameter<eventParamQuitSaveOption>());
    // The answer goes into the event itself, where the sender reads it after SendEvent returns.
    query.SetParameter<eventParamQuitNeedsInteraction>(true);
    return true;
  });
  auto ask = [](const WindowRef& window) {
    Event query = Event::Create(kEventClassQuolt, kEventQuoltQuitNeedsInteraction);
    query.SetParameter<eventParamQuitSaveOption>(FOUR_CHAR_CODE("ask "));
    // The answer is preset to false before sending. Without it the plain read below would throw
    // for a window whose handler writes nothing.
    query.SetParameter<eventParamQuitNeedsInteraction>(false);
    window.SendEvent(query);
    return query.GetParameter<eventParamQuitNeedsInteraction>();
  };
  EXPECT_FALSE(ask(quiet));
  EXPECT_TRUE(ask(busy));
  // Two entries mean that both windows were asked, so the false from the first is a real lack of
  // an answer and not an undelivered event.
  EXPECT_EQ(asked, (std::vector<OSType>{FOUR_CHAR_CODE("ask "), FOUR_CHAR_CODE("ask ")}));
}

}  // namespace
}  // namespace Utilities
