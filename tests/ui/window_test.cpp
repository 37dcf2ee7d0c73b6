/*
 * Drives windows, controls, command events and alerts against live Qt widgets and checks what the
 * wrappers report. Tests load the "Connection" window, reach its controls by number, and compare
 * the wrapper's view with the Qt widget behind it where the two could differ. Input comes either
 * as a mouse click through the window system or as an event sent straight to a control. Handlers
 * write into a log or counter local to the test, and the order of the log entries is often the
 * result under test. Modal alerts are operated from a zero-delay timer, because the call that runs
 * them returns only after a button is pressed.
 */
#include "ui/Window.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"
#include "ui/Control.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sstream>
#include <string>
#include <vector>

namespace Utilities {
namespace {

// A click that goes through the window system, as a person's does.
void UserClick(QWidget* button) {
  // The click goes to the native window, so the button's centre is first converted to that
  // window's coordinates. Qt gives a top-level widget its native handle when it is shown, which
  // means that callers must show the window before clicking.
  QWidget* top = button->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, button->mapTo(top, button->rect().center()));
}

void UserClick(const ControlRef& control) { UserClick(QuoltWidgetOfControl(control.Get())); }

class ToolkitTest : public testing::Test {
 protected:
  // TearDown runs after the test body has returned, so the Window objects local to the test are
  // already destroyed when the deletions are flushed.
  void TearDown() override { FlushDeletions(); }
};

TEST_F(ToolkitTest, ControlsOfANibWindowAreFoundByIDAndSet) {
  Window window = LoadWindow("Connection");
  ControlRef host = window.GetControlByID(ControlID(1));
  ControlRef user = window.GetControlByID(ControlID(2));
  ControlRef password = window.GetControlByID(ControlID(3));
  ControlRef save = window.GetControlByID(ControlID(4));
  ControlRef connect = window.GetControlByID(ControlID(5));
  ControlRef protocol = window.GetControlByID(ControlID(9));
  ControlRef progress = window.GetControlByID(ControlID(10));

  // Loading leaves the placeholders in the text as they are; the ControlFormat test depends on
  // finding them there.
  EXPECT_EQ(host.GetText(), "Host: %1% (%2% items)");
  user.SetText("anonymous");
  password.SetText("s3cr\xC3\xA9t");
  EXPECT_EQ(user.GetText(), "anonymous");
  EXPECT_EQ(password.GetText(), "s3cr\xC3\xA9t");  // not the bullets
  // C3 A9 is one character in UTF-8. Comparing the widget's own text proves that the bytes were
  // decoded on the way in, which a round trip through SetText and GetText alone would not show.
  EXPECT_EQ(static_cast<QLineEdit*>(QuoltWidgetOfControl(password.Get()))->text().toStdString(), "s3cr\xC3\xA9t");
  // Qt reads a single "&" in a button's text as the mark of a shortcut key. The wrapper has to
  // hide that, so the text comes back with its one ampersand neither lost nor doubled.
  connect.SetText("Connect & Browse");
  EXPECT_EQ(connect.GetText(), "Connect & Browse");
  EXPECT_EQ(connect.GetCommandID(), FOUR_CHAR_CODE("conn"));
  EXPECT_TRUE(connect.IsKind(ControlKind(kControlKindPushButton)));

  EXPECT_FALSE(save.GetBoolValue());
  save.ToggleValue();
  EXPECT_EQ(save.GetValue(), 1);
  EXPECT_EQ(protocol.GetValue(), 1);
  EXPECT_EQ(protocol.GetMaximum(), 2);
  protocol.SetValue(2);
  // The value is now 2, yet the text is empty: the choice is reported by number and not through
  // GetText.
  EXPECT_EQ(protocol.GetText(), "");
  EXPECT_EQ(progress.GetValue(), 40);
  // The maximum is raised before the value, so that 150 lies within the range whatever limit the
  // window was loaded with.
  progress.SetMaximum(200);
  progress.SetValue(150);
  EXPECT_EQ(progress.GetValue(), 150);

  Rect bounds = connect.GetBounds();
  EXPECT_EQ(bounds.left, 380);
  EXPECT_EQ(bounds.top, 250);
  // A Rect lists top, left, bottom, right. This one is 100 wide and 30 high with its left edge at
  // 300, which is why left reads 300 and bottom reads 230 below.
  Rect moved{200, 300, 230, 400};
  connect.SetBounds(moved);
  EXPECT_EQ(connect.GetBounds().left, 300);
  EXPECT_EQ(connect.GetBounds().bottom, 230);
  Rect root = window.GetRootControl().GetBounds();
  EXPECT_EQ(root.right, 520);
  EXPECT_EQ(root.bottom, 300);
  // Inside a group box, bounds are the group box's.
  EXPECT_EQ(window.GetControlByID(ControlID(8)).GetBounds().left, 10);

  connect.Disable();
  EXPECT_FALSE(connect.IsEnabled());
  connect.Enable();
  EXPECT_TRUE(connect.IsEnabled());
  connect.Hide();
  EXPECT_FALSE(connect.IsVisible());
  connect.Show();
  EXPECT_TRUE(connect.IsVisible());

  EXPECT_EQ(connect.CountSubControls(), 0);
  EXPECT_EQ(window.GetControlByID(ControlID(7)).CountSubControls(), 2);
  // Subcontrols are counted from 1, so index 1 is the first of the two children. The next check
  // walks the same link upwards.
  EXPECT_EQ(window.GetControlByID(ControlID(7)).GetSubControl(1), window.GetControlByID(ControlID(8)));
  EXPECT_EQ(window.GetControlByID(ControlID(8)).GetSuperControl(), window.GetControlByID(ControlID(7)));
  EXPECT_EQ(connect.GetOwner(), window);

  // Suppression starts just before the one lookup that is meant to fail, so an unexpected error
  // earlier in the test is still reported.
  ErrorReportSuppressor quiet;
  try {
    window.GetControlByID(ControlID(99));
    // Reached only if the lookup returns. A missing ID must throw, not give back an empty control.
    ADD_FAILURE() << "no error for a missing control";
  } catch (const OSError& e) {
    EXPECT_EQ(e.Number(), errUnknownControl);
  }
}

// A Qt label left on its default format guesses whether a string is rich text, and would render
// markup in a file name or a server reply. The format must therefore be plain both for labels from
// a nib and for labels built for an alert.
TEST_F(ToolkitTest, TextsFromServersStayPlainText) {
  Window window = LoadWindow("Connection");
  ControlRef host = window.GetControlByID(ControlID(1));
  host.SetText("<img src=x><b>ftp</b>");
  auto* label = static_cast<QLabel*>(QuoltWidgetOfControl(host.Get()));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(host.GetText(), "<img src=x><b>ftp</b>");

  Window sheet =
      CreateStandardSheet(kAlertStopAlert, "<b>550</b> No such file", std::string("<i>x</i>"), AlertParams());
  // The sheet is never shown, because its labels exist as soon as it is created. Those that carry
  // a pixmap show a picture instead of text and are skipped.
  for (QLabel* l : QuoltWidgetOfWindow(sheet.Get())->findChildren<QLabel*>()) {
    if (l->pixmap().isNull()) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    }
  }
}

// The first formatting replaces "%1%" and "%2%" in the visible text, so the second could not work
// from that text. It still gives "Host: sftp.example.org (3 items)", which shows that the original
// format is remembered apart from what the control displays.
TEST_F(ToolkitTest, ControlFormatKeepsItsFirstFormat) {
  Window window = LoadWindow("Connection");
  ControlRef host = window.GetControlByID(ControlID(1));
  { ControlFormat(host, true) % "ftp.example.org" % 12; }
  EXPECT_EQ(host.GetText(), "Host: ftp.example.org (12 items)");
  { ControlFormat(host, true) % "sftp.example.org" % 3; }
  EXPECT_EQ(host.GetText(), "Host: sftp.example.org (3 items)");
  // Without keepFormat the text itself is the format.
  ControlRef user = window.GetControlByID(ControlID(2));
  // The text set here serves as the format: "anne" replaces %1% and "host" replaces %2%, and the
  // "@" between them stays.
  user.SetText("%1%@%2%");
  { ControlFormat(user, false) % "anne" % "host"; }
  EXPECT_EQ(user.GetText(), "anne@host");
}

// A command travels from the control to its window and on to the application. A handler that
// returns false lets it go further, and one that returns true ends the journey. SendEvent returns
// true if some handler took the command.
TEST_F(ToolkitTest, UnhandledCommandsReachTheWindowAndThenTheApplication) {
  Window window = LoadWindow("Connection");
  window.Show();
  ControlRef connect = window.GetControlByID(ControlID(5));
  std::vector<std::string> log;
  // This handler sits on the application target, which outlives the test, and captures the local
  // log by reference. It has to be removed before the test ends. The comparison is logged as a
  // number, so "application 1" means that the command was 'conn'.
  EventHandlerRef app = EventTarget::GetApplicationTarget().InstallCommandHandler([&](const HICommandExtended& c) {
    log.push_back("application " + std::to_string(c.commandID == FOUR_CHAR_CODE("conn")));
    return true;
  });
  window.InstallCommandHandler([&](const HICommandExtended& c) {
    // The attribute separates a command caused by operating a control from one that was merely
    // sent; the click and the sent event below differ in just this entry.
    log.push_back(c.attributes & kHICommandFromControl ? "window from control" : "window");
    return false;
  });
  // Bound to one command ID, so 'conn' passes it by without a log entry.
  connect.InstallCommandHandler(FOUR_CHAR_CODE("othr"), [&](const HICommandExtended&) {
    log.push_back("control, other command");
    return true;
  });
  // Installed after the 'othr' handler on the same control and therefore called before it: the
  // newest handler goes first. Returning false gives the older one its turn.
  connect.InstallCommandHandler([&](const HICommandExtended&, EventRef event, EventHandlerCallRef, EventHandlerRef) {
    log.push_back(event.GetKind() == kEventCommandProcess ? "control" : "?");
    return false;
  });

  // A person's click on the button.
  UserClick(connect);
  EXPECT_EQ(log, (std::vector<std::string>{"control", "window from control", "application 1"}));

  // A command event sent to the control.
  log.clear();
  Event event = Event::Create(kEventClassCommand, kEventCommandProcess);
  // The attributes are 0 here, so the window logs plain "window" although the event is sent to the
  // control.
  event.SetHICommand(0, FOUR_CHAR_CODE("conn"), nullptr, 0);
  EXPECT_TRUE(connect.SendEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"control", "window", "application 1"}));

  log.clear();
  // The same event object is reused with another command. The general handler declines it, the
  // 'othr' handler accepts it, and neither the window nor the application sees it.
  event.SetHICommand(0, FOUR_CHAR_CODE("othr"), nullptr, 0);
  EXPECT_TRUE(connect.SendEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"control", "control, other command"}));

  // With the application handler gone, the control and the window both decline 'conn', so
  // SendEvent returns false.
  RemoveEventHandler(app);
  log.clear();
  event.SetHICommand(0, FOUR_CHAR_CODE("conn"), nullptr, 0);
  EXPECT_FALSE(connect.SendEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"control", "window"}));
}

TEST_F(ToolkitTest, ControlHitHandlerSeesOnlyItsControl) {
  Window window = LoadWindow("Connection");
  window.Show();
  ControlRef connect = window.GetControlByID(ControlID(5));
  ControlRef disconnect = window.GetControlByID(ControlID(6));
  int hits = 0, commands = 0;
  // The handler is installed on the window but bound to one control. Returning true uses up the
  // hit, so the command that would follow is not sent.
  window.InstallControlHitHandler(connect, [&](ControlRef control, EventRef) {
    EXPECT_EQ(control, connect);
    ++hits;
    return true;
  });
  window.InstallCommandHandler([&](const HICommandExtended&) { return ++commands, true; });
  // A click on the other button skips the hit handler and becomes a command for the window: no
  // hits, one command.
  UserClick(disconnect);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(commands, 1);
  UserClick(connect);  // answered by the hit handler: no command follows
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(commands, 1);
}

// An error handler and a failure description in force when a command handler is installed stay
// attached to it. When that handler throws later, they are used instead of whatever is current at
// the time of the event.
TEST_F(ToolkitTest, ThrowingHandlerEndsInTheErrorHandlerOfItsInstallation) {
  ErrorReportSuppressor quiet;
  std::vector<std::string> seen;
  Window window = LoadWindow("Connection");
  ControlRef connect = window.GetControlByID(ControlID(5));
  bool windowSawIt = false;
  // Assigns and returns true in one expression. The flag has to stay false, since an event whose
  // handler failed goes no further up.
  window.InstallCommandHandler([&](const HICommandExtended&) { return windowSawIt = true; });
  {
    ErrorHandler installation([&] {
      try {
        // Rethrows the exception being handled, to find out its type. That works only while an
        // exception is active, so this handler may be called only from within a catch block.
        throw;
      } catch (const OSError& e) {
        seen.push_back("installation " + std::to_string(e.Number()) + " " + GetFailureDescription());
      }
    });
    // Both scopes, and the ErrorHandler object itself, end with this block, before any event is
    // sent. What the command handler needs from them must therefore be kept with its installation.
    CapturedErrorHandlerScope captured(installation);
    FailureDescriptionScope description(std::string("Quolt could not connect"));
    connect.InstallCommandHandler([](const HICommandExtended&) -> bool { ThrowWithReport(OSError(-36)); });
  }
  // In force while the event is sent, so a "current" entry in the log would mean that the captured
  // handler had been ignored.
  ErrorHandler current([&] { seen.push_back("current"); });
  ErrorHandlerScope scope(current);
  Event event = Event::Create(kEventClassCommand, kEventCommandProcess);
  event.SetHICommand(kHICommandFromControl, FOUR_CHAR_CODE("conn"), nullptr, 0);
  EXPECT_TRUE(connect.SendEvent(event));  // a failed handler counts as handled
  EXPECT_EQ(seen, (std::vector<std::string>{"installation -36 Quolt could not connect"}));
  EXPECT_FALSE(windowSawIt);

  // The same for a person's click: no crash, the same handler.
  window.Show();
  seen.clear();
  UserClick(connect);
  EXPECT_EQ(seen, (std::vector<std::string>{"installation -36 Quolt could not connect"}));
}

TEST_F(ToolkitTest, DisposeActionsRunOnceWhenTheWindowGoes) {
  // Declared outside the block, because the actions write to it while the window is being
  // destroyed at the closing brace.
  std::vector<std::string> log;
  {
    Window window = LoadWindow("Connection");
    ControlRef connect = window.GetControlByID(ControlID(5));
    // The vector is a temporary that dies at the end of this statement, so the event types have to
    // be read during the call. The 1 is their count.
    window.InstallHandler(1, std::vector<EventTypeSpec>{{kEventClassWindow, kEventWindowClosed}}.data(),
                          [&](EventRef, EventHandlerCallRef, EventHandlerRef) {
                            log.push_back("closed handler");
                            return true;
                          });
    // The close handler above was installed first and so runs after both window actions. It
    // returns true, yet the control's actions still run when the control goes.
    window.AddDisposeAction([&] { log.push_back("window first"); });
    window.AddDisposeAction([&] { log.push_back("window second"); });
    connect.AddDisposeAction([&] { log.push_back("control first"); });
    connect.AddDisposeAction([&] { log.push_back("control second"); });
    EXPECT_TRUE(log.empty());
  }
  // Every dispose action runs, newest first, and lets the window's other
  // handlers run too.
  EXPECT_EQ(log, (std::vector<std::string>{"window second", "window first", "closed handler", "control second",
                                           "control first"}));
}

TEST_F(ToolkitTest, WindowStateAndProperties) {
  Window window = LoadWindow("Connection");
  EXPECT_EQ(window.GetTitle(), "ftp.example.org");
  window.SetTitle("sftp.example.org \xE2\x80\x94 /home");
  EXPECT_EQ(window.GetTitle(), "sftp.example.org \xE2\x80\x94 /home");
  // The kind doubles as a search key: the search for the front window near the end of this test
  // looks for 42.
  window.SetKind(42);
  EXPECT_EQ(window.GetKind(), 42);
  EXPECT_EQ(window.GetClass(), WindowClass(kDocumentWindowClass));
  EXPECT_TRUE(window.HasAttributes(kWindowCompositingAttribute | kWindowCloseBoxAttribute));
  window.ClearAttributes(kWindowCloseBoxAttribute);
  EXPECT_FALSE(window.HasAttributes(kWindowCloseBoxAttribute));
  // Qt shows a modified window through a "[*]" marker in its title. GetTitle must give back the
  // title that was set, without that marker.
  window.SetModified(true);
  EXPECT_TRUE(window.IsModified());
  EXPECT_EQ(window.GetTitle(), "sftp.example.org \xE2\x80\x94 /home");
  window.SetTitle("/pub/[*]");  // a folder's name is no placeholder
  EXPECT_EQ(window.GetTitle(), "/pub/[*]");

  window.Show();
  EXPECT_TRUE(window.IsVisible());
  auto focus = window.GetKeyboardFocus();
  ASSERT_TRUE(focus);  // showing gave the first field the focus
  EXPECT_EQ(*focus, window.GetControlByID(ControlID(2)));
  ControlRef user = window.GetControlByID(ControlID(2));
  user.SetText("anonymous");
  // Offsets count the gaps between characters: from 1 to 4 in "anonymous" selects "non".
  user.SetTextSelection(1, 4, true);
  window.SetKeyboardFocus(user);  // already there: the selection stays
  EXPECT_EQ(static_cast<QLineEdit*>(QuoltWidgetOfControl(user.Get()))->selectedText().toStdString(), "non");
  user.Disable();  // the focus moves on
  ASSERT_TRUE(window.GetKeyboardFocus());
  EXPECT_NE(*window.GetKeyboardFocus(), user);

  // A property is found by two codes together. Removing an absent one does nothing, while reading
  // an absent one throws, as the second slot shows: it has the same last code but another first
  // one.
  WindowPropertyContainerPolicy slot(window, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("OrBd"));
  EXPECT_FALSE(slot.Exists());
  slot.Remove();  // nothing to remove is no error
  Rect bounds{1, 2, 3, 4}, read{};
  slot.Set(sizeof bounds, &bounds);
  EXPECT_TRUE(slot.Exists());
  slot.Get(sizeof read, &read);
  // The right edge is the last of the four values, so reading 4 shows that the whole rectangle was
  // stored.
  EXPECT_EQ(read.right, 4);
  ErrorReportSuppressor quiet;
  WindowPropertyContainerPolicy missing(window, FOUR_CHAR_CODE("UTLS"), FOUR_CHAR_CODE("OrBd"));
  EXPECT_THROW(missing.Get(sizeof read, &read), OSError);

  Window released = LoadWindow("Connection");
  // Release gives up ownership without closing the window. From here on the window lives until
  // something adopts it again, which the last line of this test does.
  WindowRef kept = released.Release();
  { Window copy(window); }  // a copy's reference goes, the window stays
  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(FindFrontWindowOfKind(42, true), std::optional<WindowRef>(window));
  Window(kept.Get());  // adopts and releases the released window
}

TEST_F(ToolkitTest, SheetsAndAlertsByTheCallingRule) {
  Window window = LoadWindow("Connection");
  window.Show();
  std::vector<UInt32> commands;
  // The comma operator stores the command and then yields true, so each command that reaches the
  // window is recorded and counts as handled.
  window.InstallCommandHandler([&](const HICommandExtended& c) { return commands.push_back(c.commandID), true; });
  EXPECT_FALSE(window.GetSheet());

  // The first three parameters are the titles of the OK, Cancel and third buttons. A missing title
  // means no such button, and asking for its control gives errUnknownControl.
  Window sheet = CreateStandardSheet(kAlertCautionAlert, "Delete \xE2\x80\x9Creadme.txt\xE2\x80\x9D?",
                                     std::string("It is deleted from the server at once."),
                                     AlertParams("Delete", std::string("Cancel"), std::nullopt, {}, 1, 2));
  EXPECT_EQ(sheet.GetClass(), WindowClass(kSheetAlertWindowClass));
  // The window class alone does not make it a sheet; it becomes one when it is shown on a parent.
  EXPECT_FALSE(sheet.IsSheet());
  sheet.Show(window);
  // Pressing a button closes the sheet, so the Window object lets go of it first. The plain
  // reference is good only until the click below.
  WindowRef shown = sheet.Release();
  ASSERT_TRUE(window.GetSheet());
  EXPECT_EQ(*window.GetSheet(), shown);
  EXPECT_TRUE(shown.IsSheet());
  EXPECT_EQ(shown.GetSheetParent(), window);
  ::ControlRef cancel = nullptr;
  ASSERT_EQ(GetDialogItemAsControl(GetDialogFromWindow(shown.Get()), kAlertStdAlertCancelButton, &cancel), noErr);
  EXPECT_EQ(ControlRef(cancel).GetText(), "Cancel");
  ::ControlRef other = nullptr;
  EXPECT_EQ(GetDialogItemAsControl(GetDialogFromWindow(shown.Get()), kAlertStdAlertOtherButton, &other),
            errUnknownControl);
  UserClick(ControlRef(cancel));
  // The button's command arrives at the parent window's handler, and exactly once.
  EXPECT_EQ(commands, (std::vector<UInt32>{kHICommandCancel}));
  EXPECT_FALSE(window.GetSheet());  // the sheet went away by itself
}

TEST_F(ToolkitTest, RunStandardAlertGivesTheButtonPressed) {
  struct Case {
    DialogItemIndex button;
  } cases[] = {{kAlertStdAlertOKButton}, {kAlertStdAlertCancelButton}, {kAlertStdAlertOtherButton}};
  // Each button gets an alert of its own, since pressing any of them ends the run.
  for (const Case& c : cases) {
    Window alert = CreateStandardAlert(kAlertNoteAlert, "Save the shortcut?", std::nullopt,
                                       AlertParams("Save", std::string("Cancel"), std::string("Don't Save"), {}, 1, 2));
    DialogRef dialog = GetDialogFromWindow(alert.Get());
    bool appleEventAnswered = false;
    // RunStandardAlert does not return until a button is pressed, so the click has to be queued
    // beforehand and is made from the alert's own event loop. The captured locals are still alive
    // then, as the call has not returned.
    QTimer::singleShot(0, [&] {
      // Apple events arriving meanwhile are answered unprocessed.
      Event appleEvent = Event::Create(kEventClassAppleEvent, kEventAppleEvent);
      appleEventAnswered = EventTarget::GetApplicationTarget().SendEvent(appleEvent);
      ::ControlRef button = nullptr;
      GetDialogItemAsControl(dialog, c.button, &button);
      UserClick(ControlRef(button));
    });
    EXPECT_EQ(RunStandardAlert(alert, true), c.button);
    EXPECT_TRUE(appleEventAnswered);
    // The same event goes unanswered once the alert is gone, so the answering lasts only as long
    // as the run.
    Event later = Event::Create(kEventClassAppleEvent, kEventAppleEvent);
    EXPECT_FALSE(EventTarget::GetApplicationTarget().SendEvent(later));
  }
}

TEST_F(ToolkitTest, HelpButtonRunsItsFunctionAndLeavesTheAlertUp) {
  int helped = 0;
  // Passing a function as the fourth parameter is what gives the alert a help button; the plain
  // alert at the end passes none and has none.
  Window alert = CreateStandardAlert(kAlertStopAlert, "Quolt could not log in.", std::string("530 Login incorrect."),
                                     AlertParams(
                                         "OK", std::nullopt, std::nullopt, [&] { ++helped; }, 1, 2));
  DialogRef dialog = GetDialogFromWindow(alert.Get());
  ::ControlRef help = nullptr, ok = nullptr;
  ASSERT_EQ(GetDialogItemAsControl(dialog, kAlertStdAlertHelpButton, &help), noErr);
  ASSERT_EQ(GetDialogItemAsControl(dialog, kAlertStdAlertOKButton, &ok), noErr);
  // Both clicks come from one timer call. If Help ended the run, the result would not be the OK
  // button; the count of 1 shows that the function ran once.
  QTimer::singleShot(0, [&] {
    UserClick(ControlRef(help));
    UserClick(ControlRef(ok));
  });
  EXPECT_EQ(RunStandardAlert(alert, true), kAlertStdAlertOKButton);
  EXPECT_EQ(helped, 1);

  Window plain = CreateStandardAlert(kAlertNoteAlert, "Done.", std::nullopt, AlertParams());
  EXPECT_NE(GetDialogItemAsControl(GetDialogFromWindow(plain.Get()), kAlertStdAlertHelpButton, &help), noErr);
  EXPECT_EQ(GetDialogItemAsControl(GetDialogFromWindow(plain.Get()), kAlertStdAlertOKButton, &ok), noErr);
  EXPECT_EQ(ControlRef(ok).GetText(), "OK");
}

TEST_F(ToolkitTest, DescriptionsForTheLogs) {
  Window window = LoadWindow("Connection");
  ControlRef connect = window.GetControlByID(ControlID(5));
  // 'Quol' as an unsigned number.
  EXPECT_EQ(connect.Describe(), "push button #(1366650732, 5) Connect");
  // The characters of 'Quol' are the bytes 51 75 6F 6C in hexadecimal, and read as one number they
  // make 1366650732. The second number is the control's ID.
  EXPECT_EQ(window.GetControlByID(ControlID(7)).Describe(), "group box #(1366650732, 7)");
  std::ostringstream dump;
  // Each level is indented by four spaces, and the bounds are relative to the parent: the radio
  // buttons have left 10 inside a box whose own left is 20.
  window.GetControlByID(ControlID(7)).DumpViewTree(dump);
  EXPECT_EQ(dump.str(),
            "QGroupBox (1366650732, 7) Vis Ena { T:   116, L:    20, B:   206, R:   240}\n"
            "    QRadioButton (1366650732, 8) Vis Ena { T:    24, L:    10, B:    46, R:   200}\n"
            "    QRadioButton (1366650732, 11) Vis Ena { T:    52, L:    10, B:    74, R:   200}\n");
}

// What a person sees: a connection window with an error sheet on it.
TEST_F(ToolkitTest, ScreenshotOfAWindowWithAnAlertSheet) {
  Window window = LoadWindow("Connection");
  window.GetControlByID(ControlID(2)).SetText("anonymous");
  window.GetControlByID(ControlID(3)).SetText("secret");
  window.Show();
  Window sheet = CreateStandardSheet(kAlertStopAlert,
                                     "Quolt could not connect to \xE2\x80\x9C"
                                     "ftp.example.org\xE2\x80\x9D because the server refused the login.",
                                     std::string("530 <b>Login incorrect</b>. Check your user name and password."),
                                     AlertParams(
                                         "OK", std::string("Cancel"), std::nullopt, [] {}, 1, 2));
  sheet.Show(window);
  QWidget* top = QuoltWidgetOfWindow(window.Get());
  QWidget* over = QuoltWidgetOfWindow(sheet.Get());
  // Both windows must be on screen before they are grabbed, so that their sizes and positions are
  // settled.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(over));

  QImage image(top->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    // The painter lives in its own block so that painting has ended before the image is saved.
    QPainter painter(&image);
    painter.drawPixmap(0, 0, top->grab());
    painter.fillRect(image.rect(), QColor(0, 0, 0, 40));  // the parent is dimmed while the sheet is up
    // Both geometries are in screen coordinates, so their difference is the sheet's place within
    // the parent's picture.
    QPoint at = over->geometry().topLeft() - top->geometry().topLeft();
    painter.drawPixmap(at, over->grab());
    painter.setPen(Qt::darkGray);
    // A one-pixel outline extends one pixel beyond the rectangle's size at the right and bottom.
    // Taking one off each keeps it on the sheet's edge.
    painter.drawRect(QRect(at, over->size()).adjusted(0, 0, -1, -1));
  }
  // Beside the test program, unless QUOLT_SCREENSHOT_DIR names a folder.
  std::string path = "window-with-alert-sheet.png";
  // The folder must already exist: saving does not create it, and the assertion below then fails.
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR"))
    path = std::string(folder) + "/window-with-alert-sheet.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  EXPECT_GE(over->height(), 100);
  // The long message has to wrap instead of making the sheet wider than its parent.
  EXPECT_LE(over->width(), top->width());
}

}  // namespace
}  // namespace Utilities
