/*
 * Drives typed event handlers on windows loaded by name and checks which handlers run, in what
 * order and with what arguments. The tests install handlers that record into local variables, then
 * send events built by hand or caused by Qt mouse, keyboard and window calls, and compare the
 * records. A handler's bool is its answer: false lets the event go on, first to handlers installed
 * earlier on the same target and then up from control or menu to window to application, while true
 * ends the journey. Some events come only through the run loop, so those tests wait with
 * RunLoopUntil before they compare.
 */
#include "ui/EventHandlers.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Utilities {
namespace {

using namespace std::placeholders;

// A click that goes through the window system, as a person's does; near the
// left edge, where a check box or radio button has its box, not past its title.
void UserClick(const ControlRef& control) {
  QWidget* widget = QuoltWidgetOfControl(control.Get());
  QWidget* top = widget->window();
  // The click goes to the top-level window's handle, so the point must be in that window's
  // coordinates: 8 pixels in from the widget's left edge and halfway down it, mapped up to the
  // top.
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(top, QPoint(8, widget->height() / 2)));
}

// Tests that use real clicks, keys or focus call this first, because activation is asynchronous
// and input sent before it might go elsewhere. It returns void because ASSERT_TRUE needs that of
// the function it stands in.
void ShowActive(const WindowRef& window) {
  window.Show();
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
}

// Counts the live copies of what a handler holds.
struct Counted {
  // Constructions minus destructions. Declaring the copy constructor suppresses an implicit move
  // constructor, so a move also goes through the copy and is counted; the number stays exact
  // however often a handler is passed along.
  static int live;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

class EventHandlersTest : public testing::Test {
 protected:
  // Runs after the test body has returned, so the windows that were local to it have already been
  // let go when the pending deletions are flushed.
  void TearDown() override { FlushDeletions(); }
};

TEST_F(EventHandlersTest, AnUnansweredCommandGoesFromTheControlToTheWindowToTheApplication) {
  Window window = LoadWindow("Connection");
  ControlRef connect = window.GetControlByID(ControlID(5));
  std::vector<std::string> log;
  // Writes the handler's name and a 1 if the command was "conn", or a 0 if not, then gives back
  // the chosen answer. "control 1" therefore proves both the order and that the command arrived
  // intact.
  auto note = [&](const std::string& who, bool answer, const HICommandExtended& command) {
    log.push_back(who + " " + std::to_string(command.commandID == FOUR_CHAR_CODE("conn")));
    return answer;
  };
  // The only one of the three that answers true, so it is what makes SendEvent return true below.
  // It sits on the application target, which outlives this test's window.
  EventHandlerRef app = InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
      EventTarget::GetApplicationTarget(), std::bind(note, std::string("application"), true, _1));
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(window,
                                                                     std::bind(note, std::string("window"), false, _1));
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
      connect, [&](const HICommandExtended& command, EventRef event, EventHandlerCallRef, EventHandlerRef) {
        EXPECT_EQ(event.GetKind(), kEventCommandProcess);
        return note("control", false, command);
      });

  Event event = Event::Create(kEventClassCommand, kEventCommandProcess);
  event.SetHICommand(kHICommandFromControl, FOUR_CHAR_CODE("conn"), nullptr, 0);
  EXPECT_TRUE(connect.SendEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"control 1", "window 1", "application 1"}));

  // A handler that passes the event on itself sees what the rest did.
  log.clear();
  // Installed last on the control, so it runs first. CallNextEventHandler runs the remaining chain
  // inside the call, which puts the three earlier entries between "before" and "after"; noErr
  // comes back because the application answered. Returning true afterwards keeps the chain from
  // being run a second time.
  EventHandlerRef first = InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
      connect, [&](const HICommandExtended&, EventRef event, EventHandlerCallRef call) {
        log.push_back("before");
        EXPECT_EQ(CallNextEventHandler(call, event.Get()), noErr);
        log.push_back("after");
        return true;
      });
  EXPECT_TRUE(connect.SendEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"before", "control 1", "window 1", "application 1", "after"}));
  RemoveEventHandler(first);
  // This handler refers to the local log through note, and no window takes it along when it
  // closes. Left installed, it would write to a dead vector at the next command that reached the
  // application.
  RemoveEventHandler(app);
}

TEST_F(EventHandlersTest, AThrowingHandlerShowsItsOwnErrorHandlersSheetAndTheCommandStops) {
  ErrorReportSuppressor quiet;
  Window window = LoadWindow("Connection");
  window.Show();
  ControlRef connect = window.GetControlByID(ControlID(5));
  bool windowSawIt = false;
  // The assignment's value is also the answer, so this handler would accept the command. The flag
  // stays false only if the failure in the control's handler ends the command there.
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(window, [&] { return windowSawIt = true; });
  std::vector<std::string> shown;
  {
    // The window's own error handler shows the failure in a sheet on it.
    ErrorHandler sheet([&] {
      ErrorDescription description = DescribeCurrentException();
      shown.push_back(description.text);
      CreateStandardSheet(kAlertStopAlert, description.text, description.detail, AlertParams()).Release().Show(window);
    });
    // The error handler and the failure description are those in force when the handler below is
    // installed. Their block ends before the click, so the installation has to keep what it needs
    // of them; the variables that the error handler refers to, shown and window, are declared
    // outside the block for the same reason.
    CapturedErrorHandlerScope captured(sheet);
    FailureDescriptionScope description(std::string("The connection could not be opened"));
    InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
        connect, [](const HICommandExtended&) -> bool { ThrowWithReport(OSError(-36)); });
  }
  // Whatever handler is current when the event comes is not the one used.
  ErrorHandler current([&] { shown.push_back("current"); });
  ErrorHandlerScope scope(current);

  UserClick(connect);
  ASSERT_EQ(shown.size(), 1u);
  // Searched for rather than compared, since the shown text may hold more than the description
  // given at installation.
  EXPECT_NE(shown[0].find("The connection could not be opened"), std::string::npos) << shown[0];
  EXPECT_FALSE(windowSawIt);
  std::optional<WindowRef> sheet = window.GetSheet();
  ASSERT_TRUE(sheet);
  // A sheet on the window, of the alert class, shows that the captured handler ran to its end and
  // not only that it recorded the text.
  EXPECT_EQ(sheet->GetClass(), WindowClass(kSheetAlertWindowClass));
  Window(sheet->Get());  // closes it
}

TEST_F(EventHandlersTest, HandlersTakeTheArgumentsTheyBind) {
  Window window = LoadWindow("Connection");
  std::vector<std::string> log;
  // The kind is logged as a number, so an expected entry such as "path 79" also shows that the
  // bound argument was the event itself. The false answer lets the other handler on the window run
  // too.
  auto nameOf = [&](const std::string& what, EventRef event) {
    log.push_back(what + " " + std::to_string(event.GetKind()));
    return false;
  };
  auto windowOf = [&](const WindowRef& w, bool answer) {
    log.push_back(w == window ? "window" : "another window");
    return answer;
  };
  // Without a direct object the event is the first argument.
  InstallTypedEventHandler<kEventClassQuolt, kEventQuoltCloseDeclined>(window,
                                                                       std::bind(nameOf, std::string("declined"), _1));
  // A handler may take no arguments at all. Being installed after the bound one, it runs before
  // it, and so "no arguments" comes first in the log.
  InstallTypedEventHandler<kEventClassQuolt, kEventQuoltCloseDeclined>(window, [&] {
    log.push_back("no arguments");
    return false;
  });
  // With one, the direct object is, and the event the second.
  // (Path selection: zooming has a standard handler that answers it.)
  InstallTypedEventHandler<kEventClassWindow, kEventWindowPathSelect>(window,
                                                                      std::bind(nameOf, std::string("path"), _2));
  InstallTypedEventHandler<kEventClassWindow, kEventWindowPathSelect>(window, std::bind(windowOf, _1, false));

  Event declined = Event::Create(kEventClassQuolt, kEventQuoltCloseDeclined);
  EXPECT_FALSE(window.SendEvent(declined));
  Event path = Event::Create(kEventClassWindow, kEventWindowPathSelect);
  // Supplies the direct object that windowOf receives and compares with the loaded window.
  path.SetWindow(window);
  EXPECT_FALSE(window.SendEvent(path));
  EXPECT_EQ(log, (std::vector<std::string>{"no arguments", "declined 21315", "window", "path 79"}));

  // An event of another kind never reaches a handler installed for one kind.
  log.clear();
  Event other = Event::Create(kEventClassWindow, kEventWindowZoomed);
  other.SetWindow(window);
  EXPECT_FALSE(window.SendEvent(other));
  EXPECT_TRUE(log.empty());
}

TEST_F(EventHandlersTest, AMenuItemsCommandCarriesItsMenuAndItemIndex) {
  Window window = LoadWindow("Connection");
  ShowActive(window);
  // The window's widget is the parent and so owns the menu, which is deleted along with it.
  auto* menu = new QMenu(QuoltWidgetOfWindow(window.Get()));
  // The four characters in the commandID property become the command's number: "MKD!" here is what
  // the test later compares with FOUR_CHAR_CODE("MKD!").
  menu->addAction(QStringLiteral("Go to Folder\xE2\x80\xA6"))->setProperty("commandID", QStringLiteral("CD !"));
  menu->addSeparator();
  menu->addAction(QStringLiteral("New Folder"))->setProperty("commandID", QStringLiteral("MKD!"));
  MenuRef ref(QuoltMenuFromQMenu(menu));

  std::vector<std::string> log;
  InstallTypedEventHandler<kEventClassMenu, kEventMenuPopulate>(ref, [&](const MenuRef& populated) {
    log.push_back(populated == ref ? "populate" : "populate another");
    return false;
  });
  // push_back returns nothing, so the comma operator supplies the answer: the entry is logged,
  // then true is returned.
  InstallTypedEventHandler<kEventClassMenu, kEventMenuEnableItems>(ref, [&] { return log.push_back("enable"), true; });
  std::vector<HICommandExtended> commands;
  // Answers false so that the command goes on from the menu to the window, whose handler keeps a
  // copy for the checks below.
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(ref, [&](const HICommandExtended&) {
    log.push_back("menu");
    return false;
  });
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
      window, [&](const HICommandExtended& command) { return commands.push_back(command), true; });

  menu->popup(QuoltWidgetOfWindow(window.Get())->mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // Qt counts actions from 0 and includes the separator: 0 is Go to Folder, 1 the separator, 2 New
  // Folder. The menu item index counts from 1, so the same item is 3 there.
  QAction* newFolder = menu->actions().at(2);
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(newFolder).center());
  // The command can arrive after the click has returned, so the test waits for it. By then the
  // menu has been populated and enabled on opening, which is why those entries precede "menu".
  ASSERT_TRUE(RunLoopUntil([&] { return !commands.empty(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"populate", "enable", "menu"}));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].attributes & kHICommandFromMenu, UInt32(kHICommandFromMenu));
  EXPECT_EQ(commands[0].commandID, FOUR_CHAR_CODE("MKD!"));
  EXPECT_EQ(commands[0].source.menu.menuRef, ref.Get());
  EXPECT_EQ(commands[0].source.menu.menuItemIndex, 3);  // the separator counts
}

TEST_F(EventHandlersTest, ClosingAWindowFreesItsInstallationsAndWhatTheyHold) {
  // The final check for zero means something only if nothing was left alive before the test began.
  ASSERT_EQ(Counted::live, 0);
  std::vector<std::string> log;
  // Declared outside the block so that the same reference can be tried once more after the window
  // has gone.
  EventHandlerRef stopped = nullptr;
  {
    Window window = LoadWindow("Connection");
    ControlRef connect = window.GetControlByID(ControlID(5));
    ControlRef user = window.GetControlByID(ControlID(2));
    Counted counted;
    // The capture by value gives the lambda its own Counted, and each std::bind below copies the
    // lambda and so the Counted in it. The log is captured by reference and declared outside the
    // block, because the "closed" handler writes to it while the window is being destroyed.
    auto hold = [counted, &log](const std::string& who) {
      log.push_back(who);
      return false;
    };
    InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(window, std::bind(hold, std::string("window")));
    InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(connect,
                                                                       std::bind(hold, std::string("connect")));
    stopped = InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(
        connect, std::bind(hold, std::string("stopped")));
    InstallTypedEventHandler<kEventClassControl, kEventControlHit>(user, std::bind(hold, std::string("user")));
    InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, std::bind(hold, std::string("closed")));
    // At least seven are alive here: the local one, the one in hold and one or more for each of
    // the five installations.
    EXPECT_GT(Counted::live, 5);

    // Removing one installation stops it alone.
    EXPECT_EQ(RemoveEventHandler(stopped), noErr);
    Event event = Event::Create(kEventClassCommand, kEventCommandProcess);
    event.SetHICommand(kHICommandFromControl, FOUR_CHAR_CODE("conn"), nullptr, 0);
    EXPECT_FALSE(connect.SendEvent(event));
    // Had it still been installed, "stopped" would come first, being the newest on the control.
    // The handler on the user field is missing because it waits for another kind of event on
    // another control.
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "window"}));
    log.clear();
  }
  // The window went with its last reference, and all it held with it.
  EXPECT_EQ(log, (std::vector<std::string>{"closed"}));
  EXPECT_EQ(Counted::live, 0);
  // The installation was already removed inside the block, and its control is gone too, so a
  // second removal is refused with an error code.
  EXPECT_EQ(RemoveEventHandler(stopped), paramErr);
}

TEST_F(EventHandlersTest, ChecksRadiosPopUpsAndReturnInAFieldSendTheirCommands) {
  Window window = LoadWindow("Connection");
  ShowActive(window);
  ControlRef save = window.GetControlByID(ControlID(4));
  ControlRef active = window.GetControlByID(ControlID(11));
  ControlRef protocol = window.GetControlByID(ControlID(9));
  ControlRef user = window.GetControlByID(ControlID(2));
  // Each control gets a command of its own, so an entry in the list below tells which control sent
  // it.
  save.SetCommandID(FOUR_CHAR_CODE("SAVp"));
  active.SetCommandID(FOUR_CHAR_CODE("ACTV"));
  protocol.SetCommandID(FOUR_CHAR_CODE("PROT"));
  user.SetCommandID(FOUR_CHAR_CODE("USER"));
  std::vector<std::pair<ControlRef, ControlPartCode>> hits;
  // Installed on the window, this hears the hits of the controls inside it. It answers false,
  // leaving the hit unanswered, and the command still follows.
  InstallTypedEventHandler<kEventClassControl, kEventControlHit>(window, [&](const ControlRef& control, EventRef e) {
    hits.emplace_back(control, e.GetParameter<eventParamControlPart>());
    return false;
  });
  // A command carries the raw ::ControlRef, not the wrapper used in hits, so the expected values
  // below are taken with Get().
  std::vector<std::pair<UInt32, ::ControlRef>> commands;
  InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(window, [&](const HICommandExtended& command) {
    EXPECT_EQ(command.attributes, UInt32(kHICommandFromControl));
    commands.emplace_back(command.commandID, command.source.control);
    return true;
  });

  UserClick(save);
  EXPECT_TRUE(save.GetBoolValue());
  UserClick(active);
  EXPECT_TRUE(active.GetBoolValue());
  // A pop-up item chosen from the keyboard.
  QWidget* popup = QuoltWidgetOfControl(protocol.Get());
  popup->setFocus();
  // One press of Down moves the pop-up to its second item, and values count from 1, hence the 2.
  QTest::keyClick(popup, Qt::Key_Down);
  EXPECT_EQ(protocol.GetValue(), 2);
  auto* field = static_cast<QLineEdit*>(QuoltWidgetOfControl(user.Get()));
  field->setFocus();
  QTest::keyClicks(field, "anne");
  // Return is what sends the field's command. Typing "anne" sends none, or the lists below would
  // hold more than one entry for the field.
  QTest::keyClick(field, Qt::Key_Return);

  using Command = std::pair<UInt32, ::ControlRef>;
  EXPECT_EQ(commands, (std::vector<Command>{{FOUR_CHAR_CODE("SAVp"), save.Get()},
                                            {FOUR_CHAR_CODE("ACTV"), active.Get()},
                                            {FOUR_CHAR_CODE("PROT"), protocol.Get()},
                                            {FOUR_CHAR_CODE("USER"), user.Get()}}));
  using Hit = std::pair<ControlRef, ControlPartCode>;
  EXPECT_EQ(hits, (std::vector<Hit>{{save, kControlCheckBoxPart},
                                    {active, kControlRadioButtonPart},
                                    {protocol, kControlMenuPart},
                                    {user, kControlEditTextPart}}));
  EXPECT_EQ(user.GetText(), "anne");
}

TEST_F(EventHandlersTest, KeysReachTheFocusAsRawKeysThenAsTextInput) {
  Window window = LoadWindow("Connection");
  ShowActive(window);
  ControlRef user = window.GetControlByID(ControlID(2));
  auto* field = static_cast<QLineEdit*>(QuoltWidgetOfControl(user.Get()));
  field->setFocus();
  std::vector<std::string> log;
  // Answering false lets the raw key go on and become text input, so a "text" entry follows each
  // "key" entry.
  InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(user, [&](EventRef key) {
    log.push_back(std::string("key ") + key.GetParameter<eventParamKeyMacCharCodes>());
    return false;
  });
  InstallTypedEventHandler<kEventClassTextInput, kEventTextInputUnicodeForKeyEvent>(window, [&](EventRef text) {
    // The text event carries the keyboard event that caused it, and the character is read from
    // that inner event.
    char c = text.GetParameter<eventParamTextInputSendKeyboardEvent>().GetParameter<eventParamKeyMacCharCodes>();
    log.push_back(std::string("text ") + c);
    // True stops the text at the window before the field inserts it. The raw key was heard
    // earlier, so "key x" is in the log although the field ends up with "ab".
    return c == 'x';  // the window keeps x out of its fields
  });
  InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyModifiersChanged>(window, [&](EventRef changed) {
    log.push_back("modifiers " + std::to_string(changed.GetParameter<eventParamKeyModifiers>()));
    return false;
  });
  QTest::keyClicks(field, "axb");
  // The modifiers are reported as they stand after the change: shiftKey on the press, and 0 on the
  // release, which is sent with no modifier.
  QTest::keyPress(field, Qt::Key_Shift, Qt::ShiftModifier);
  QTest::keyRelease(field, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(field->text(), QStringLiteral("ab"));
  EXPECT_EQ(log, (std::vector<std::string>{"key a", "text a", "key x", "text x", "key b", "text b",
                                           "modifiers " + std::to_string(shiftKey), "modifiers 0"}));
}

TEST_F(EventHandlersTest, BoundsChangesCanBeConstrainedBeforeTheyAreTold) {
  Window window = LoadWindow("Connection");
  window.Show();
  std::vector<std::string> log;
  // Runs before the new bounds take effect and may rewrite them in the event. A request 300 wide
  // is below 400, so right becomes left + 400 and true reports the change; bounds already 400 wide
  // or more are left alone with false.
  InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      window, [&](const WindowRef&, EventRef changing) {
        Rect bounds = changing.GetParameter<eventParamCurrentBounds>();
        log.push_back("changing");
        if (bounds.right - bounds.left >= 400) return false;
        bounds.right = SInt16(bounds.left + 400);  // no narrower than 400
        changing.SetParameter<eventParamCurrentBounds>(bounds);
        return true;
      });
  std::vector<Rect> told;
  InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanged>(
      window, [&](const WindowRef&, EventRef changed) {
        EXPECT_NE(changed.GetParameter<eventParamAttributes>() & kWindowBoundsChangeSizeChanged, 0u);
        told.push_back(changed.GetParameter<eventParamCurrentBounds>());
        return false;
      });
  Rect before = window.GetBounds(kWindowContentRgn);
  // Keeps the top left corner and asks for 300 by 250. Only the width is constrained, so the
  // result is 400 by 250.
  window.SetBounds(kWindowContentRgn,
                   Rect{before.top, before.left, SInt16(before.top + 250), SInt16(before.left + 300)});
  ASSERT_TRUE(RunLoopUntil([&] { return !told.empty(); }));
  Rect now = window.GetBounds(kWindowContentRgn);
  EXPECT_EQ(now.right - now.left, 400);
  EXPECT_EQ(now.bottom - now.top, 250);
  // The bounds told afterwards must be the constrained ones, not the 300 that was asked for.
  EXPECT_EQ(told.back().right - told.back().left, 400);
  EXPECT_EQ(log.front(), "changing");
}

TEST_F(EventHandlersTest, ActivationAndDeactivationReachTheWindows) {
  Window first = LoadWindow("Connection");
  Window second = LoadWindow("Connection");
  std::vector<std::string> log;
  for (auto* w : {&first, &second}) {
    std::string name = w == &first ? "first" : "second";
    // The name is captured by value because it ends with its turn of the loop, long before the
    // event comes; the log outlives the loop and is captured by reference.
    InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(
        *w, [&log, name](const WindowRef&) { return log.push_back(name + " activated"), false; });
    InstallTypedEventHandler<kEventClassWindow, kEventWindowDeactivated>(
        *w, [&log, name](const WindowRef&) { return log.push_back(name + " deactivated"), false; });
  }
  ShowActive(first);
  ShowActive(second);
  // Three entries are due: the first window's activation, then its deactivation and the second's
  // activation when the second is selected.
  ASSERT_TRUE(RunLoopUntil([&] { return log.size() >= 3; }));
  // Qt tells the two windows in either order.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "first activated");
  // Sorting all but the first entry puts the last two in alphabetical order, so the comparison
  // holds whichever came first.
  std::sort(log.begin() + 1, log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"first activated", "first deactivated", "second activated"}));
}

TEST_F(EventHandlersTest, ViewsTellTheirBoundsFocusAndValues) {
  Window window = LoadWindow("Connection");
  ShowActive(window);
  ControlRef user = window.GetControlByID(ControlID(2));
  ControlRef password = window.GetControlByID(ControlID(3));
  ControlRef protocol = window.GetControlByID(ControlID(9));
  std::vector<std::string> log;
  InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(
      user, [&](const ControlRef& control, EventRef changed) {
        Rect now = changed.GetParameter<eventParamCurrentBounds>();
        Rect before = changed.GetParameter<eventParamPreviousBounds>();
        // Logs the widths only, old and new: the field is 220 wide and gets 300, so the entry
        // reads "bounds 220 to 300".
        log.push_back("bounds " + std::to_string(before.right - before.left) + " to " +
                      std::to_string(now.right - now.left) + (control == user ? "" : " of another"));
        return true;
      });
  // The window hears of every view's focus, the views' events travelling up.
  InstallTypedEventHandler<kEventClassControl, kEventControlSetFocusPart>(
      window, [&](const ControlRef& control, EventRef focus) {
        // Other views in the window may gain or lose focus as well; only the two fields are
        // logged, to keep the expected list exact.
        if (control == user || control == password)
          log.push_back(std::string(control == user ? "user" : "password") + " focus " +
                        std::to_string(focus.GetParameter<eventParamControlPart>()));
        return false;
      });
  InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
      protocol,
      [&](const ControlRef& control) { return log.push_back("value " + std::to_string(control.GetValue())), true; });

  // Gives the focus a known starting place. The entries this causes are cleared, so the next
  // change of focus begins with the password field losing it.
  window.SetKeyboardFocus(password);
  log.clear();
  Rect bounds = user.GetBounds();
  bounds.right = SInt16(bounds.left + 300);
  user.SetBounds(bounds);
  ASSERT_TRUE(RunLoopUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"bounds 220 to 300"}));

  log.clear();
  window.SetKeyboardFocus(user);
  window.SetKeyboardFocus(password);
  protocol.SetValue(2);
  const std::string in = " focus " + std::to_string(kControlEditTextPart);
  // Compared without waiting, so the focus and value events must arrive within the calls that
  // cause them, unlike the bounds change above. Part 0 means that the view lost the focus; the
  // loss is told before the other view's gain.
  EXPECT_EQ(log,
            (std::vector<std::string>{"password focus 0", "user" + in, "user focus 0", "password" + in, "value 2"}));
}

TEST_F(EventHandlersTest, TheMouseEnteringAndLeavingAViewIsTold) {
  Window window = LoadWindow("Connection");
  ShowActive(window);
  ControlRef connect = window.GetControlByID(ControlID(5));
  QWidget* button = QuoltWidgetOfControl(connect.Get());
  QWidget* top = button->window();
  std::vector<std::string> log;
  InstallTypedEventHandler<kEventClassMouse, kEventMouseEntered>(connect, [&](EventRef entered) {
    Point where = entered.GetParameter<eventParamMouseLocation>();
    // The event gives the location in global coordinates, with h across and v down; it is mapped
    // into the button to check that it lies within its rectangle.
    QPoint inside = button->mapFromGlobal(QPoint(where.h, where.v));
    log.push_back(button->rect().contains(inside) ? "entered" : "entered elsewhere");
    return true;
  });
  InstallTypedEventHandler<kEventClassMouse, kEventMouseExited>(connect, [&] { return log.push_back("exited"), true; });
  // Places the pointer outside the button first, so that the next move really crosses its edge.
  QTest::mouseMove(top->windowHandle(), QPoint(5, 5));
  QTest::mouseMove(top->windowHandle(), button->mapTo(top, button->rect().center()));
  // The entry must be handled before the pointer is moved away again, so that both crossings are
  // seen one after the other.
  ASSERT_TRUE(RunLoopUntil([&] { return !log.empty(); }));
  QTest::mouseMove(top->windowHandle(), QPoint(5, 5));
  ASSERT_TRUE(RunLoopUntil([&] { return log.size() >= 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"entered", "exited"}));
}

}  // namespace
}  // namespace Utilities
