/*
 * Runs the toolbox calls against real Qt widgets and checks results, error codes and the order of
 * events. Most tests load a window from the Toolkit nib, find its controls by number, install
 * handlers that write to a log, and compare that log with the expected order. Windows, events and
 * strings are counted references, so a test releases what it makes. The application, clipboard,
 * current cursor and bundle are shared by the process, and tests that change them often put them
 * back. Waiting is done by running the event loop until a condition holds.
 */
#include "platform/HIToolbox/HIToolbox.h"
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/HIToolbox/Cursors.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/QuickDraw.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Makes a string the caller owns. Setters and nib calls are given it and it is released straight
// afterwards, so the tests also depend on nothing needing the caller's reference later.
CFStringRef Text(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

// Takes over the reference it is given and releases it, which suits strings from Copy and Get
// calls that hand one to the caller. The argument must not be used afterwards.
std::string UTF8(CFStringRef text) {
  std::string result = QuoltCFStringToUTF8(text);
  CFRelease(text);
  return result;
}

// The event belongs to the caller, who releases it. It is marked as a user event and stamped with
// the current time.
EventRef NewEvent(UInt32 eventClass, UInt32 kind) {
  EventRef event = nullptr;
  EXPECT_EQ(CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeUserEvent, &event), noErr);
  return event;
}

// A handler that records its name and answers as told.
struct Recorder {
  // Several recorders may point at the same log, which is how the order between different handlers
  // becomes visible.
  std::vector<std::string>* log;
  std::string name;
  // Read anew at each call, so a test can change a handler's answer after installing it.
  // eventNotHandledErr passes the event on; noErr ends its journey.
  OSStatus answer;
};

// The data pointer is a Recorder on the test's own stack, so it must stay alive for as long as an
// event can reach the handler.
OSStatus RecordingHandler(EventHandlerCallRef, EventRef, void* data) {
  auto* recorder = static_cast<Recorder*>(data);
  recorder->log->push_back(recorder->name);
  return recorder->answer;
}

// Loads one window of the Toolkit nib and hands the caller its single reference. The nib reference
// is disposed of before returning, so the window has to stand on its own. It is not shown yet: a
// test that needs it on screen calls ShowWindow.
WindowRef LoadWindow(const char* name) {
  IBNibRef nib = nullptr;
  CFStringRef nibName = Text("Toolkit");
  EXPECT_EQ(CreateNibReference(nibName, &nib), noErr);
  CFRelease(nibName);
  WindowRef window = nullptr;
  CFStringRef windowName = Text(name);
  EXPECT_EQ(CreateWindowFromNib(nib, windowName, &window), noErr);
  CFRelease(windowName);
  DisposeNibReference(nib);
  return window;
}

// Looks a control up by number under the one signature that the nib's controls carry. A missing
// control fails the test and gives null.
ControlRef ByID(WindowRef window, SInt32 number) {
  ControlID id{FOUR_CHAR_CODE("Quol"), number};
  ControlRef control = nullptr;
  EXPECT_EQ(GetControlByID(window, &id, &control), noErr);
  return control;
}

// A click that goes through the window system, as a person's does, so that
// modality applies to it.
void UserClick(ControlRef control) {
  // The centre of the button is translated into the coordinates of its top-level window, since the
  // click goes to that window and not to the button. The window must have been shown first,
  // because until then it has no window handle to click on.
  QWidget* button = QuoltWidgetOfControl(control);
  QWidget* top = button->window();
  QPoint where = button->mapTo(top, button->rect().center());
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, where);
}

class HIToolboxTest : public testing::Test {
 protected:
  // Widgets of released windows are deleted later, not on the spot. Running those deletions after
  // each test keeps them from falling into the next one.
  void TearDown() override { FlushDeletions(); }
};

// A parameter is read back under the type it was stored with; another type or an unset name gives
// an error of its own. The second half shows that a copied event keeps its parameters after the
// original is released.
TEST_F(HIToolboxTest, ParametersKeepTheirTypeAndBytes) {
  EventRef event = NewEvent(kEventClassCommand, kEventCommandProcess);
  UInt32 value = 0x01020304;
  ASSERT_EQ(SetEventParameter(event, FOUR_CHAR_CODE("Qsvo"), typeUInt32, sizeof value, &value), noErr);

  UInt32 read = 0;
  EXPECT_EQ(GetEventParameter(event, FOUR_CHAR_CODE("Qsvo"), typeUInt32, nullptr, sizeof read, nullptr, &read), noErr);
  EXPECT_EQ(read, value);
  // Any value but 0 and 1 serves here: finding 7 again shows that the failed read left the buffer
  // alone.
  Boolean flag = 7;
  EXPECT_EQ(GetEventParameter(event, FOUR_CHAR_CODE("Qsvo"), typeBoolean, nullptr, 1, nullptr, &flag),
            errAECoercionFail);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(GetEventParameter(event, FOUR_CHAR_CODE("Qhae"), typeBoolean, nullptr, 1, nullptr, &flag),
            eventParameterNotFoundErr);
  // A smaller buffer receives the first bytes only.
  UInt16 prefix = 0;
  ByteCount actual = 0;
  EXPECT_EQ(GetEventParameter(event, FOUR_CHAR_CODE("Qsvo"), typeUInt32, nullptr, sizeof prefix, &actual, &prefix),
            noErr);
  // The size reported is that of the stored value, 4 bytes, although just 2 fitted into the
  // buffer. A caller can tell from it that the value was cut short.
  EXPECT_EQ(actual, sizeof value);
  EXPECT_EQ(std::memcmp(&prefix, &value, sizeof prefix), 0);

  EventRef copy = CopyEvent(event);
  ReleaseEvent(event);
  // Cleared so that the value from the earlier read cannot pass for the copy's.
  read = 0;
  EXPECT_EQ(GetEventParameter(copy, FOUR_CHAR_CODE("Qsvo"), typeUInt32, nullptr, sizeof read, nullptr, &read), noErr);
  EXPECT_EQ(read, value);
  EXPECT_EQ(GetEventClass(copy), kEventClassCommand);
  ReleaseEvent(copy);
}

// Escape cancels without a modifier, while a full stop needs the Command key. The last two cases
// take away one half of that pair at a time: a full stop without Command, and Command with another
// letter.
TEST_F(HIToolboxTest, UserCancelIsEscapeOrCommandPeriod) {
  struct Case {
    char key;
    UInt32 modifiers;
    bool cancel;
  } cases[] = {{0x1B, 0, true}, {'.', cmdKey, true}, {'.', 0, false}, {'a', cmdKey, false}};
  for (const Case& c : cases) {
    EventRef event = NewEvent(kEventClassKeyboard, kEventRawKeyDown);
    SetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, 1, &c.key);
    SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof c.modifiers, &c.modifiers);
    EXPECT_EQ(bool(IsUserCancelEventRef(event)), c.cancel) << c.key;
    ReleaseEvent(event);
  }
}

// Sends an event to a control inside a group box and follows it outwards. On one target the
// handler installed last is called first; then come the group, the window and the application.
TEST_F(HIToolboxTest, UnhandledEventsTravelFromControlToWindowToApplication) {
  WindowRef window = LoadWindow("Connection");
  ControlRef radio = ByID(window, 8);  // inside a group box
  ControlRef group = ByID(window, 7);
  std::vector<std::string> log;
  const EventTypeSpec type = {kEventClassCommand, kEventCommandProcess};
  // The application's handler alone answers with noErr. The others decline, so the event has to
  // pass through all of them before it is handled.
  Recorder app{&log, "application", noErr}, win{&log, "window", eventNotHandledErr},
      box{&log, "group", eventNotHandledErr}, older{&log, "radio older", eventNotHandledErr},
      newer{&log, "radio newer", eventNotHandledErr};
  // Of the five handlers this one is kept by reference, because the application outlives the
  // window and the handler would otherwise go on pointing at this test's log.
  EventHandlerRef appHandler = nullptr;
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), RecordingHandler, 1, &type, &app, &appHandler), noErr);
  InstallEventHandler(GetWindowEventTarget(window), RecordingHandler, 1, &type, &win, nullptr);
  InstallEventHandler(GetControlEventTarget(group), RecordingHandler, 1, &type, &box, nullptr);
  InstallEventHandler(GetControlEventTarget(radio), RecordingHandler, 1, &type, &older, nullptr);
  InstallEventHandler(GetControlEventTarget(radio), RecordingHandler, 1, &type, &newer, nullptr);

  EventRef event = NewEvent(kEventClassCommand, kEventCommandProcess);
  EXPECT_EQ(SendEventToEventTarget(event, GetControlEventTarget(radio)), noErr);
  EXPECT_EQ(log, (std::vector<std::string>{"radio newer", "radio older", "group", "window", "application"}));

  // Without the application's handler nobody answers.
  ASSERT_EQ(RemoveEventHandler(appHandler), noErr);
  // The reference is used up by the first removal, so a second one is refused as a bad parameter.
  EXPECT_EQ(RemoveEventHandler(appHandler), paramErr);
  log.clear();
  // Sent to the window, the event does not go down to the controls: the way leads outwards from
  // the target. With the application's handler gone it ends unhandled.
  EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(window)), eventNotHandledErr);
  EXPECT_EQ(log, (std::vector<std::string>{"window"}));
  // Other kinds of event pass the handlers by.
  EventRef other = NewEvent(kEventClassCommand, kEventCommandUpdateStatus);
  log.clear();
  EXPECT_EQ(SendEventToEventTarget(other, GetControlEventTarget(radio)), eventNotHandledErr);
  EXPECT_TRUE(log.empty());
  ReleaseEvent(other);
  ReleaseEvent(event);
  ReleaseWindow(window);
}

// Lets the handlers after it run before it acts itself, then logs how they answered. It returns
// noErr whatever they said, so its own answer is the one the sender gets.
OSStatus CallNextFirst(EventHandlerCallRef call, EventRef event, void* data) {
  auto* log = static_cast<std::vector<std::string>*>(data);
  OSStatus next = CallNextEventHandler(call, event);
  log->push_back(next == noErr ? "after next (handled)" : "after next (unhandled)");
  return noErr;
}

TEST_F(HIToolboxTest, HandlerCanLetTheRestOfTheChainActFirst) {
  WindowRef window = LoadWindow("Connection");
  std::vector<std::string> log;
  const EventTypeSpec type = {kEventClassWindow, kEventWindowClose};
  // It must answer noErr: that gives the newer handler a handled result to log, and keeps the
  // close from travelling on, so the window is still there to be released at the end.
  Recorder win{&log, "older window handler", noErr};
  InstallEventHandler(GetWindowEventTarget(window), RecordingHandler, 1, &type, &win, nullptr);
  // Installed second and therefore called first. It still logs last, because it calls the next
  // handler before it writes its own line.
  InstallEventHandler(GetWindowEventTarget(window), CallNextFirst, 1, &type, &log, nullptr);
  EventRef event = NewEvent(kEventClassWindow, kEventWindowClose);
  EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(window)), noErr);
  EXPECT_EQ(log, (std::vector<std::string>{"older window handler", "after next (handled)"}));
  ReleaseEvent(event);
  ReleaseWindow(window);
}

// Checks that the nib's widgets come out as the right kinds of control, that a control found by
// number reports the same number and window, and that commands and nesting are kept.
TEST_F(HIToolboxTest, NibWindowHasItsControlsByID) {
  WindowRef window = LoadWindow("Connection");
  ASSERT_NE(window, nullptr);
  WindowClass windowClass = 0;
  EXPECT_EQ(GetWindowClass(window, &windowClass), noErr);
  EXPECT_EQ(windowClass, WindowClass(kDocumentWindowClass));
  CFStringRef title = nullptr;
  ASSERT_EQ(CopyWindowTitleAsCFString(window, &title), noErr);
  // UTF8 releases the title, which the Copy call had handed to this test.
  EXPECT_EQ(UTF8(title), "ftp.example.org");

  struct Case {
    SInt32 id;
    OSType kind;
  } cases[] = {{1, kControlKindStaticText},  {2, kControlKindEditUnicodeText}, {4, kControlKindCheckBox},
               {5, kControlKindPushButton},  {7, kControlKindGroupBox},        {8, kControlKindRadioButton},
               {9, kControlKindPopupButton}, {10, kControlKindProgressBar}};
  for (const Case& c : cases) {
    ControlRef control = ByID(window, c.id);
    ControlKind kind{};
    ASSERT_EQ(GetControlKind(control, &kind), noErr);
    EXPECT_EQ(kind.kind, c.kind) << c.id;
    ControlID id{};
    GetControlID(control, &id);
    EXPECT_EQ(id.signature, FOUR_CHAR_CODE("Quol"));
    EXPECT_EQ(id.id, c.id);
    EXPECT_EQ(GetControlOwner(control), window);
  }
  // A control is found by signature and number together. Number 99 does not exist, and number 1
  // does exist but not under the other signature, so both lookups fail alike.
  ControlID missing{FOUR_CHAR_CODE("Quol"), 99};
  ControlRef none = nullptr;
  EXPECT_EQ(GetControlByID(window, &missing, &none), errUnknownControl);
  ControlID otherSignature{FOUR_CHAR_CODE("UTLS"), 1};
  EXPECT_EQ(GetControlByID(window, &otherSignature, &none), errUnknownControl);

  UInt32 command = 0;
  GetControlCommandID(ByID(window, 5), &command);
  EXPECT_EQ(command, FOUR_CHAR_CODE("conn"));
  // The group box holds two controls and the radio button, number 8, names it as its parent. A
  // push button cannot hold others, so asking it for a count is an error and not a count of 0.
  UInt16 count = 0;
  EXPECT_EQ(CountSubControls(ByID(window, 7), &count), noErr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(CountSubControls(ByID(window, 5), &count), errControlIsNotEmbedder);
  ControlRef parent = nullptr;
  EXPECT_EQ(GetSuperControl(ByID(window, 8), &parent), noErr);
  EXPECT_EQ(parent, ByID(window, 7));
  ReleaseWindow(window);
}

// A name must be found inside its folder and must not lead out of it. Two of the names would lead
// back to the real Toolkit nib and its Connection window if they were simply joined to the path,
// yet they are refused like names that do not exist.
TEST_F(HIToolboxTest, MissingNibsAndWindowsAndNamesLeavingTheBundle) {
  IBNibRef nib = nullptr;
  for (const char* name : {"Nothing", "../English.lproj/Toolkit", "", ".."}) {
    CFStringRef text = Text(name);
    EXPECT_EQ(CreateNibReference(text, &nib), kIBCarbonRuntimeCantFindNibFile) << name;
    CFRelease(text);
  }
  CFStringRef toolkit = Text("Toolkit");
  ASSERT_EQ(CreateNibReference(toolkit, &nib), noErr);
  CFRelease(toolkit);
  for (const char* name : {"Missing", "../Toolkit.nib/Connection"}) {
    WindowRef window = nullptr;
    CFStringRef text = Text(name);
    EXPECT_EQ(CreateWindowFromNib(nib, text, &window), kIBCarbonRuntimeCantFindObject) << name;
    CFRelease(text);
  }
  DisposeNibReference(nib);
}

// Whether a library whose file name holds the text is mapped into this process.
bool Mapped(const std::string& library) {
  // Linux lists every mapped file of a process here, one mapping to a line. The search is for part
  // of a name, so a version at the end of the file name does not matter.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

TEST_F(HIToolboxTest, ANibLoadsNoDesignerPlugInAndKeepsThePlugInFolders) {
  // The first window makes the application, which adds its own folders.
  WindowRef first = LoadWindow("Connection");
  ASSERT_NE(first, nullptr);
  ReleaseWindow(first);
  testpeers::TempFolder plugins("plugins");
  // An extra folder makes the list differ from the default one, so a loader that reset the paths
  // instead of restoring them would be noticed.
  QCoreApplication::addLibraryPath(QString::fromStdString(plugins.Path()));
  // Taken after the first window was made and after the extra folder was added. The comparison
  // below covers the order of the folders as well as which ones there are.
  const QStringList folders = QCoreApplication::libraryPaths();
  ASSERT_TRUE(folders.contains(QString::fromStdString(plugins.Path())));

  WindowRef window = LoadWindow("Connection");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(QCoreApplication::libraryPaths(), folders);
  // Designer's plug-in for scene-graph views would bring the first two in;
  // the program reads its forms itself, without Qt's form loader and the
  // OpenGL libraries that come with it.
  for (const char* library : {"libQt6Quick", "libQt6Qml", "libQt6UiTools", "libQt6OpenGL"})
    EXPECT_FALSE(Mapped(library)) << library;
  ReleaseWindow(window);
  // The search paths belong to the whole application, and the temporary folder is gone after this
  // test.
  QCoreApplication::removeLibraryPath(QString::fromStdString(plugins.Path()));
}

// Text goes through control data by tag: plain text for labels and fields, a password's real text
// under its own tag, and the selection as a pair of positions.
TEST_F(HIToolboxTest, TextDataOfLabelsAndFields) {
  WindowRef window = LoadWindow("Connection");
  ControlRef label = ByID(window, 1), user = ByID(window, 2), password = ByID(window, 3);
  // Server texts are plain: markup is shown as it is.
  CFStringRef markup = Text("<b>220 Welcome</b> & more");
  // The data is the string reference itself, so the size passed is that of the reference and not
  // of the text.
  EXPECT_EQ(SetControlData(label, 0, kControlStaticTextCFStringTag, sizeof markup, &markup), noErr);
  CFRelease(markup);
  auto* qlabel = static_cast<QLabel*>(QuoltWidgetOfControl(label));
  EXPECT_EQ(qlabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(qlabel->text().toStdString(), "<b>220 Welcome</b> & more");

  // The accented letter takes two bytes in UTF-8, so the word has seven bytes but six characters.
  // The bullets expected below are counted by characters, and there are six.
  CFStringRef secret = Text("s3cr\xC3\xA9t");
  EXPECT_EQ(SetControlData(password, 0, kControlEditTextPasswordCFStringTag, sizeof secret, &secret), noErr);
  CFRelease(secret);
  CFStringRef read = nullptr;
  ASSERT_EQ(GetControlData(password, 0, kControlEditTextPasswordCFStringTag, sizeof read, &read, nullptr), noErr);
  EXPECT_EQ(UTF8(read), "s3cr\xC3\xA9t");
  // The ordinary text tag gives what the field shows, which is bullets. The real password comes
  // out under the password tag alone, and an ordinary field does not know that tag.
  ASSERT_EQ(GetControlData(password, 0, kControlEditTextCFStringTag, sizeof read, &read, nullptr), noErr);
  EXPECT_EQ(UTF8(read), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  Size size = 0;
  EXPECT_EQ(GetControlDataSize(user, 0, kControlEditTextPasswordCFStringTag, &size), errDataNotSupported);
  EXPECT_EQ(GetControlVariant(password), kQuoltPasswordEditVariant);
  EXPECT_EQ(GetControlVariant(user), 0);

  CFStringRef name = Text("anonymous");
  SetControlData(user, 0, kControlEditTextCFStringTag, sizeof name, &name);
  CFRelease(name);
  // Positions lie between characters: 2 to 5 selects the third, fourth and fifth letters of the
  // name.
  ControlEditTextSelectionRec selection{2, 5};
  EXPECT_EQ(SetControlData(user, 0, kControlEditTextSelectionTag, sizeof selection, &selection), noErr);
  ControlEditTextSelectionRec back{};
  EXPECT_EQ(GetControlData(user, 0, kControlEditTextSelectionTag, sizeof back, &back, nullptr), noErr);
  EXPECT_EQ(back.selStart, 2);
  EXPECT_EQ(back.selEnd, 5);
  // Two bytes are too few for a selection record, so the call is refused instead of reading half a
  // record.
  EXPECT_EQ(SetControlData(user, 0, kControlEditTextSelectionTag, 2, &selection), errDataSizeMismatch);
  ReleaseWindow(window);
}

struct DisposalLog {
  std::vector<std::string> events;
};

// Turns each event into a word for the log. It declines every event, so that watching the disposal
// does not keep it from running its course.
OSStatus LogDisposal(EventHandlerCallRef, EventRef event, void* data) {
  auto* log = static_cast<DisposalLog*>(data);
  UInt32 c = GetEventClass(event), k = GetEventKind(event);
  log->events.push_back(c == kEventClassWindow    ? "window closed"
                        : c == kEventClassControl ? "control disposed"
                                                  : (k == kEventHIObjectDestruct ? "destructed" : "?"));
  return eventNotHandledErr;
}

// Follows a window from two references down to none. The events come with the last release, the
// references are refused from then on, and the widget itself goes a little later.
TEST_F(HIToolboxTest, ReleasingTheLastReferenceDisposesWindowAndControls) {
  WindowRef window = LoadWindow("Connection");
  ControlRef button = ByID(window, 5);
  // A QPointer turns null when its widget is destroyed, so it can be asked safely after the window
  // is gone.
  QPointer<QWidget> widget = QuoltWidgetOfWindow(window);
  // Two logs, one for each target. Were a control's events to travel on to its window as others
  // do, they would show up in the window's log.
  DisposalLog windowLog, controlLog;
  const EventTypeSpec windowTypes[] = {{kEventClassWindow, kEventWindowClosed},
                                       {kEventClassHIObject, kEventHIObjectDestruct}};
  const EventTypeSpec controlTypes[] = {{kEventClassControl, kEventControlDispose},
                                        {kEventClassHIObject, kEventHIObjectDestruct}};
  InstallEventHandler(GetWindowEventTarget(window), LogDisposal, 2, windowTypes, &windowLog, nullptr);
  InstallEventHandler(GetControlEventTarget(button), LogDisposal, 2, controlTypes, &controlLog, nullptr);

  ASSERT_EQ(RetainWindow(window), noErr);
  EXPECT_EQ(GetWindowRetainCount(window), 2u);
  EXPECT_EQ(ReleaseWindow(window), noErr);
  // The first release takes the count from 2 to 1, and nothing may be announced yet.
  EXPECT_TRUE(windowLog.events.empty());
  EXPECT_EQ(ReleaseWindow(window), noErr);
  // A control's dispose and destruct events stay with the control.
  EXPECT_EQ(windowLog.events, (std::vector<std::string>{"window closed", "destructed"}));
  EXPECT_EQ(controlLog.events, (std::vector<std::string>{"control disposed", "destructed"}));
  // Both references are stale by now, and the calls notice it: the window is refused as invalid,
  // and the control has no event target any more.
  EXPECT_EQ(ReleaseWindow(window), errInvalidWindowRef);
  EXPECT_EQ(GetControlEventTarget(button), nullptr);
  FlushDeletions();
  EXPECT_TRUE(widget.isNull());
}

// A click first reports the hit and then sends the button's command. Both recorders sit on the
// window, so the test also shows that the button's own events reach it.
TEST_F(HIToolboxTest, ClickingAButtonSendsItsHitThenItsCommand) {
  WindowRef window = LoadWindow("Connection");
  ShowWindow(window);
  std::vector<std::string> log;
  const EventTypeSpec hit = {kEventClassControl, kEventControlHit};
  const EventTypeSpec command = {kEventClassCommand, kEventCommandProcess};
  // The hit recorder declines at first, which is what lets the command follow. Further down its
  // answer becomes noErr and the command stays away.
  Recorder hitRecorder{&log, "hit", eventNotHandledErr}, commandRecorder{&log, "command", noErr};
  InstallEventHandler(GetWindowEventTarget(window), RecordingHandler, 1, &hit, &hitRecorder, nullptr);
  InstallEventHandler(GetWindowEventTarget(window), RecordingHandler, 1, &command, &commandRecorder, nullptr);
  QTest::mouseClick(QuoltWidgetOfControl(ByID(window, 5)), Qt::LeftButton);
  EXPECT_EQ(log, (std::vector<std::string>{"hit", "command"}));

  // A hit handler that answers keeps the command from being sent.
  hitRecorder.answer = noErr;
  log.clear();
  ControlPartCode part = 0;
  // Clicks through the toolbox instead of the mouse. The part that was hit comes back as well.
  EXPECT_EQ(HIViewSimulateClick(ByID(window, 5), kControlButtonPart, 0, &part), noErr);
  EXPECT_EQ(part, kControlButtonPart);
  EXPECT_EQ(log, (std::vector<std::string>{"hit"}));
  ReleaseWindow(window);
}

// While a sheet is up, its parent takes no clicks, but the sheet and an unrelated window do.
// Hiding the sheet gives the parent its clicks back.
TEST_F(HIToolboxTest, SheetBlocksOnlyItsParentWindow) {
  WindowRef parent = LoadWindow("Connection");
  WindowRef other = LoadWindow("Connection");
  WindowRef sheet = LoadWindow("GoToFolder");
  ShowWindow(parent);
  ShowWindow(other);
  // Clicks go through the window system here, so the windows have to be on screen before the first
  // one is sent.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(parent)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(other)));
  WindowRef sheetParent = nullptr;
  // Being loaded from a sheet's form is not enough: the window has a parent once it has been shown
  // on one.
  EXPECT_EQ(GetSheetWindowParent(sheet, &sheetParent), errInvalidWindowRef);
  ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(sheet)));
  EXPECT_EQ(GetSheetWindowParent(sheet, &sheetParent), noErr);
  EXPECT_EQ(sheetParent, parent);
  EXPECT_EQ(ShowSheetWindow(parent, other), errInvalidWindowRef);  // not a sheet

  // One counter for each window, with the same index in all three arrays: parent, other window,
  // sheet. The button clicked is number 5 in the first two and number 2 in the sheet.
  int clicks[3] = {};
  WindowRef windows[3] = {parent, other, sheet};
  SInt32 ids[3] = {5, 5, 2};
  for (int i = 0; i < 3; ++i)
    QObject::connect(static_cast<QPushButton*>(QuoltWidgetOfControl(ByID(windows[i], ids[i]))), &QPushButton::clicked,
                     [&clicks, i] { ++clicks[i]; });
  for (int i = 0; i < 3; ++i) UserClick(ByID(windows[i], ids[i]));
  EXPECT_EQ(clicks[0], 0) << "the parent of the sheet took a click";
  EXPECT_EQ(clicks[1], 1) << "another window was blocked";
  EXPECT_EQ(clicks[2], 1) << "the sheet itself was blocked";

  ASSERT_EQ(HideSheetWindow(sheet), noErr);
  UserClick(ByID(parent, 5));
  EXPECT_EQ(clicks[0], 1);
  ReleaseWindow(sheet);
  ReleaseWindow(other);
  ReleaseWindow(parent);
}

// A sheet that counts the cancels it hears, as a sheet's runner would
// before letting it go.
struct RunSheet {
  WindowRef sheet = nullptr;
  // Tells whether the widget still exists, apart from whether the window reference does.
  QPointer<QWidget> widget;
  int cancelled = 0;
};

OSStatus CountCancel(EventHandlerCallRef, EventRef event, void* data) {
  // Starts out zeroed, so if the event carries no command the comparison below fails and the event
  // is passed on.
  HICommandExtended command{};
  GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
  // Other commands are declined, so that they take their usual way and are not counted.
  if (command.commandID != kHICommandCancel) return eventNotHandledErr;
  ++static_cast<RunSheet*>(data)->cancelled;
  return noErr;
}

// A window disposed of with sheets up, or hidden from it and not released
// since, ends them: a standard sheet, the platform's own, goes with it;
// another is cancelled so that whoever runs it lets it go; none is destroyed
// under whoever still holds it, and a sheet of another window is left alone.
TEST_F(HIToolboxTest, DisposingAWindowEndsItsSheets) {
  WindowRef parent = LoadWindow("Connection");
  WindowRef other = LoadWindow("Connection");
  ShowWindow(parent);
  ShowWindow(other);

  // The standard sheet belongs to the platform. Nobody here releases it, so the test expects it to
  // vanish with its parent.
  AlertStdCFStringAlertParamRec params{};
  ASSERT_EQ(GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne), noErr);
  CFStringRef message = Text("The server went away.");
  DialogRef alert = nullptr;
  ASSERT_EQ(CreateStandardSheet(kAlertStopAlert, message, nullptr, &params, nullptr, &alert), noErr);
  CFRelease(message);
  QPointer<QWidget> alert_widget = QuoltWidgetOfWindow(GetDialogWindow(alert));
  ASSERT_EQ(ShowSheetWindow(GetDialogWindow(alert), parent), noErr);

  // Four sheets for four situations: one still up on the parent, one shown there and hidden again,
  // one on the other window, and one up on the parent that has no handler to hear a cancel.
  RunSheet up, hidden, elsewhere, held;
  const EventTypeSpec process{kEventClassCommand, kEventCommandProcess};
  for (RunSheet* run : {&up, &hidden, &elsewhere, &held}) {
    run->sheet = LoadWindow("GoToFolder");
    run->widget = QuoltWidgetOfWindow(run->sheet);
    if (run != &held) {
      ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(run->sheet), CountCancel, 1, &process, run, nullptr), noErr);
    }
  }
  ASSERT_EQ(ShowSheetWindow(up.sheet, parent), noErr);
  ASSERT_EQ(ShowSheetWindow(hidden.sheet, parent), noErr);
  ASSERT_EQ(HideSheetWindow(hidden.sheet), noErr);
  ASSERT_EQ(ShowSheetWindow(elsewhere.sheet, other), noErr);
  ASSERT_EQ(ShowSheetWindow(held.sheet, parent), noErr);

  // Drops the parent's last reference while sheets are still on it.
  ReleaseWindow(parent);
  // The ends of the sheets need not come within the release, so the event loop runs until the
  // alert is gone and both runners have heard their cancel.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return alert_widget.isNull() && up.cancelled == 1 && hidden.cancelled == 1; }, 30000));
  // The other window's sheet must have heard nothing, and it is still shown on its own window.
  EXPECT_EQ(elsewhere.cancelled, 0);
  WindowRef shown_on = nullptr;
  EXPECT_EQ(GetSheetWindowParent(elsewhere.sheet, &shown_on), noErr);
  EXPECT_EQ(shown_on, other);
  // The runners' sheets, and the one nobody runs, are still theirs to release.
  for (RunSheet* run : {&up, &hidden, &held}) {
    // One reference is left, the test's own. The sheet is off the screen and has no parent, but it
    // is not destroyed until that reference goes.
    EXPECT_EQ(GetWindowRetainCount(run->sheet), 1u);
    EXPECT_EQ(GetSheetWindowParent(run->sheet, &shown_on), errInvalidWindowRef);
    EXPECT_FALSE(run->widget->isVisible());
    ReleaseWindow(run->sheet);
  }
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return up.widget.isNull() && hidden.widget.isNull() && held.widget.isNull(); }, 30000));
  HideSheetWindow(elsewhere.sheet);
  ReleaseWindow(elsewhere.sheet);
  ReleaseWindow(other);
}

// Covers two matters: the front-to-back order of windows of one class, and the values a program
// can attach to a window under a creator and a tag.
TEST_F(HIToolboxTest, WindowOrderAndProperties) {
  WindowRef back = LoadWindow("Connection");
  WindowRef front = LoadWindow("Connection");
  ShowWindow(back);
  ShowWindow(front);
  EXPECT_EQ(GetFrontWindowOfClass(kDocumentWindowClass, true), front);
  EXPECT_EQ(GetNextWindowOfClass(front, kDocumentWindowClass, true), back);
  SelectWindow(back);
  EXPECT_EQ(GetFrontWindowOfClass(kDocumentWindowClass, true), back);
  // A hidden window drops out of a search for visible ones but keeps its place in the order, so
  // the search that takes in hidden windows still finds it in front.
  HideWindow(back);
  EXPECT_EQ(GetFrontWindowOfClass(kDocumentWindowClass, true), front);
  EXPECT_EQ(GetFrontWindowOfClass(kDocumentWindowClass, false), back);

  // The two numbers differ, so a read that gives 42 must have come from the stored property.
  UInt32 value = 42, read = 0;
  EXPECT_EQ(GetWindowProperty(front, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TEST"), 4, nullptr, &read),
            errWindowPropertyNotFound);
  EXPECT_EQ(SetWindowProperty(front, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TEST"), 4, &value), noErr);
  EXPECT_EQ(GetWindowProperty(front, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TEST"), 4, nullptr, &read), noErr);
  EXPECT_EQ(read, 42u);
  // Creators keep their properties apart.
  EXPECT_EQ(GetWindowProperty(front, FOUR_CHAR_CODE("UTLS"), FOUR_CHAR_CODE("TEST"), 4, nullptr, &read),
            errWindowPropertyNotFound);
  EXPECT_EQ(RemoveWindowProperty(front, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TEST")), noErr);
  EXPECT_EQ(RemoveWindowProperty(front, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TEST")), errWindowPropertyNotFound);
  ReleaseWindow(front);
  ReleaseWindow(back);
}

// Closing the widget becomes a close event for the window. A handler that answers it keeps the
// window open; with none installed, the window is disposed of.
TEST_F(HIToolboxTest, CloseBoxAsksTheWindowFirst) {
  WindowRef window = LoadWindow("Connection");
  ShowWindow(window);
  std::vector<std::string> log;
  const EventTypeSpec type = {kEventClassWindow, kEventWindowClose};
  Recorder keep{&log, "close", noErr};
  EventHandlerRef handler = nullptr;
  InstallEventHandler(GetWindowEventTarget(window), RecordingHandler, 1, &type, &keep, &handler);
  QWidget* widget = QuoltWidgetOfWindow(window);
  widget->close();
  EXPECT_EQ(log, (std::vector<std::string>{"close"}));
  EXPECT_EQ(GetWindowRetainCount(window), 1u);  // the handler kept it open
  RemoveEventHandler(handler);
  // This close used up the window's one reference, which is why the test does not release it at
  // the end.
  widget->close();
  EXPECT_EQ(GetWindowRetainCount(window), 0u);  // the standard handler disposed of it
}

struct TimerLog {
  int fired = 0;
  // Null while no timer is to be removed, and then it matches none. Set to a running timer, it
  // makes the next call remove that timer.
  EventLoopTimerRef removeWhenFired = nullptr;
  std::vector<EventLoopIdleTimerMessage> messages;
};

// Counts first and removes second, so the call in which a timer removes itself is counted too.
void CountFire(EventLoopTimerRef timer, void* data) {
  auto* log = static_cast<TimerLog*>(data);
  ++log->fired;
  if (log->removeWhenFired == timer) RemoveEventLoopTimer(timer);
}

// Keeps every message in the order it came, since the test checks the order of the first two and
// looks for a later one.
void RecordIdle(EventLoopTimerRef, EventLoopIdleTimerMessage message, void* data) {
  static_cast<TimerLog*>(data)->messages.push_back(message);
}

// An interval of 0 makes a timer that fires once, and any other interval one that repeats. The
// test then arms the first again and lets the second remove itself from its own callback.
TEST_F(HIToolboxTest, TimersFireOnTheMainLoop) {
  TimerLog once, repeating;
  EventLoopTimerRef oneShot = nullptr, periodic = nullptr;
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, CountFire, &once, &oneShot), noErr);
  ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0.001, CountFire, &repeating, &periodic), noErr);
  ASSERT_TRUE(RunLoopUntil([&] { return repeating.fired >= 3 && once.fired >= 1; }));
  // By now the repeating timer has fired at least three times, so the loop had chances enough to
  // fire the other one again.
  EXPECT_EQ(once.fired, 1);
  // A one-shot timer can be armed again.
  ASSERT_EQ(SetEventLoopTimerNextFireTime(oneShot, 0), noErr);
  ASSERT_TRUE(RunLoopUntil([&] { return once.fired == 2; }));
  // A callback may remove its own timer.
  repeating.removeWhenFired = periodic;
  // Taken after the removal was asked for. Exactly one more call is expected, because that call
  // removes the timer.
  int before = repeating.fired;
  ASSERT_TRUE(RunLoopUntil([&] { return repeating.fired == before + 1; }));
  // The callback has already removed this timer, so its reference is refused. The one-shot timer
  // is still known although it has fired, and has to be removed by hand.
  EXPECT_EQ(RemoveEventLoopTimer(periodic), paramErr);
  EXPECT_EQ(RemoveEventLoopTimer(oneShot), noErr);
}

// With no input the timer reports that idling has started and then that it goes on. A key press
// must bring the message that it stopped.
TEST_F(HIToolboxTest, IdleTimerStartsIdlesAndStopsAtUserInput) {
  WindowRef window = LoadWindow("Connection");
  ShowWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(window)));
  TimerLog log;
  EventLoopTimerRef timer = nullptr;
  ASSERT_EQ(InstallEventLoopIdleTimer(GetMainEventLoop(), 0.001, 0.001, RecordIdle, &log, &timer), noErr);
  ASSERT_TRUE(RunLoopUntil([&] { return log.messages.size() >= 2; }));
  EXPECT_EQ(log.messages[0], kEventLoopIdleTimerStarted);
  EXPECT_EQ(log.messages[1], kEventLoopIdleTimerIdling);
  QTest::keyClick(QuoltWidgetOfControl(ByID(window, 2)), Qt::Key_A);
  // More idling messages may come in before the stop, so it is looked for anywhere in the list and
  // not at a fixed place.
  ASSERT_TRUE(RunLoopUntil([&] {
    return std::find(log.messages.begin(), log.messages.end(), kEventLoopIdleTimerStopped) != log.messages.end();
  }));
  EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
  ReleaseWindow(window);
}

}  // namespace

namespace {

// Covers the list of windows, the drawing port that stands for a window, and the default button of
// a standard alert.
TEST_F(HIToolboxTest, WindowListPortsAndDefaultItems) {
  WindowRef hidden = LoadWindow("Connection");
  WindowRef shown = LoadWindow("Connection");
  ShowWindow(shown);
  // The list holds hidden windows too: the hidden one, made first, is behind.
  EXPECT_EQ(GetWindowList(), shown);
  EXPECT_EQ(GetNextWindow(GetWindowList()), hidden);

  QWidget* widget = QuoltWidgetOfWindow(shown);
  // A size, a face and bounds unlikely to be defaults, so that the port must have read them from
  // this widget.
  QFont font = widget->font();
  font.setPointSize(17);
  font.setBold(true);
  font.setItalic(true);
  widget->setFont(font);
  widget->resize(321, 123);
  CGrafPtr port = GetWindowPort(shown);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(GetPortTextSize(port), 17);
  EXPECT_EQ(GetPortTextFace(port), 1 | 2);  // bold, italic
  // Font numbers count from 1 in the list of families: the first family is 1, and 0 is left for a
  // family that is not in the list.
  EXPECT_EQ(GetPortTextFont(port), QFontDatabase::families().indexOf(font.family()) + 1);
  // Filled with nines so that a corner left unwritten would show. The port's bounds start at 0, 0
  // in its own coordinates, while the window's are global, so just their width and height are
  // compared.
  Rect bounds{9, 9, 9, 9};
  GetPortBounds(port, &bounds);
  Rect global;
  ASSERT_EQ(GetWindowBounds(shown, kWindowContentRgn, &global), noErr);
  EXPECT_EQ(bounds.top, 0);
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.bottom, global.bottom - global.top);
  EXPECT_EQ(bounds.right, global.right - global.left);
  EXPECT_GT(bounds.right, 0);

  SetPortWindowPort(shown);
  GrafPtr current = nullptr;
  GetPort(&current);
  EXPECT_EQ(current, port);
  // A window that is gone leaves no current port and a port that reads as empty.
  ReleaseWindow(shown);
  FlushDeletions();
  GetPort(&current);
  EXPECT_EQ(current, nullptr);
  // The port reference is used on purpose after its window has gone: it must answer with zeros and
  // not reach for the widget.
  EXPECT_EQ(GetPortTextSize(port), 0);
  EXPECT_EQ(GetPortBounds(port, &bounds)->right, 0);
  EXPECT_EQ(GetWindowList(), hidden);
  ReleaseWindow(hidden);

  AlertStdCFStringAlertParamRec params;
  ASSERT_EQ(GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne), noErr);
  // Gives the alert a Cancel button, without which the second turn of the loop would have no such
  // button to make the default.
  params.cancelText = kAlertDefaultCancelText;
  for (SInt16 wanted : {kAlertStdAlertOKButton, kAlertStdAlertCancelButton}) {
    params.defaultButton = wanted;
    DialogRef alert = nullptr;
    CFStringRef message = Text("Which is the default?");
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, message, nullptr, &params, &alert), noErr);
    CFRelease(message);
    EXPECT_EQ(GetDialogDefaultItem(alert), wanted);
    DisposeWindow(GetDialogWindow(alert));
  }
  EXPECT_EQ(GetDialogDefaultItem(nullptr), 0);
}

// Puts three flavours on the clipboard, with text second, and expects text at the head of the
// list. It also checks that a list too short for all of them is filled only as far as it goes.
TEST_F(HIToolboxTest, ClipboardFlavorsAreListedTextFirst) {
  ScrapRef scrap = nullptr;
  ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
  ASSERT_EQ(ClearCurrentScrap(), noErr);
  // Starts at 9 so that a count of 0 must have been written by the call.
  UInt32 count = 9;
  ASSERT_EQ(GetScrapFlavorCount(scrap, &count), noErr);
  EXPECT_EQ(count, 0u);
  const ScrapFlavorType url = FOUR_CHAR_CODE("url "), shortcut = FOUR_CHAR_CODE("QSct");
  ASSERT_EQ(PutScrapFlavor(scrap, url, kScrapFlavorMaskNone, 3, "a:b"), noErr);
  ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, 2, "hi"), noErr);
  ASSERT_EQ(PutScrapFlavor(scrap, shortcut, kScrapFlavorMaskNone, 1, "x"), noErr);
  ASSERT_EQ(GetScrapFlavorCount(scrap, &count), noErr);
  ASSERT_EQ(count, 3u);
  ScrapFlavorInfo info[3] = {};
  // Goes in as the number of entries the array may take and comes out as the number filled in.
  // With 2, the third entry must keep its zeros.
  UInt32 room = 2;
  ASSERT_EQ(GetScrapFlavorInfoList(scrap, &room, info), noErr);
  EXPECT_EQ(room, 2u);
  EXPECT_EQ(info[0].flavorType, kScrapFlavorTypeText);
  EXPECT_EQ(info[2].flavorType, 0u);  // no room for it
  room = 3;
  ASSERT_EQ(GetScrapFlavorInfoList(scrap, &room, info), noErr);
  // The order after the text is not laid down, so the other two are sorted before they are
  // compared. Shortcut comes before url because a capital Q has a lower code than a small u.
  std::vector<ScrapFlavorType> others{info[1].flavorType, info[2].flavorType};
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<ScrapFlavorType>{shortcut, url}));
  ClearCurrentScrap();
}

// ---- Menus: keys of alternates ----

class MenuKeysTest : public HIToolboxTest {};

// A File menu's Get group as the program has it: Get (Ctrl+G) with its
// Option alternate Get Other (Ctrl+Alt+G) while a transfer window is in
// front, else only Get File, which takes Ctrl+Alt+G then. The menu's own
// handlers stand in for the windows': they give the states and record what
// is chosen.
struct GetGroup {
  static constexpr MenuCommand kGet = 0x4753C421, kGetOther = 0x474FC421, kGetFile = 0x4746C421;
  // The one switch between the two states of the menu. Handle reads it at each status update, so a
  // change takes effect the next time the items are brought up to date.
  bool transfer_window_in_front = true;
  std::vector<MenuCommand> chosen;

  // Answers both kinds of event. A chosen command is written down; a status update sets whether
  // the item is offered at that moment.
  static OSStatus Handle(EventHandlerCallRef, EventRef event, void* data) {
    auto* group = static_cast<GetGroup*>(data);
    HICommandExtended command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
    if (GetEventKind(event) == kEventCommandProcess) {
      group->chosen.push_back(command.commandID);
      return noErr;
    }
    // The comparison turns the rule round for Get File. With a transfer window in front, Get gives
    // false against true and is offered, and Get File gives true against true and is not. Without
    // one, both answers swap.
    const bool offered = (command.commandID == kGetFile) != group->transfer_window_in_front;
    const MenuItemAttributes off = kMenuItemAttrHidden | kMenuItemAttrDisabled;
    // The third argument holds the attributes to set and the fourth those to clear. An offered
    // item becomes dynamic and loses hidden and disabled, and one not offered gets the reverse, so
    // no trace of the earlier state remains.
    ChangeMenuItemAttributes(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                             offered ? kMenuItemAttrDynamic : off, offered ? off : kMenuItemAttrDynamic);
    return noErr;
  }
};

// Opening the menu shows one alternate of a group and hides the others, and
// the toolkit matches no key of a hidden item: a key must choose its item
// whichever alternate the menu showed last, and from a window where only
// Get File is offered, Ctrl+Alt+G is Get File's.
TEST_F(MenuKeysTest, AKeyChoosesItsAlternateWhicheverTheMenuLastShowed) {
  MenuRef menu = nullptr;
  ASSERT_EQ(CreateNewMenu(1, 0, &menu), noErr);
  CFStringRef title = Text("File");
  SetMenuTitleWithCFString(menu, title);
  CFRelease(title);
  struct Item {
    const char* text;
    MenuCommand command;
    UInt8 modifiers;
  };
  for (const Item& item : {Item{"Get", GetGroup::kGet, kMenuNoModifiers},
                           Item{"Get Other...", GetGroup::kGetOther, kMenuOptionModifier},
                           Item{"Get File...", GetGroup::kGetFile, kMenuOptionModifier}}) {
    CFStringRef text = Text(item.text);
    MenuItemIndex index = 0;
    // All three items share the letter g and are marked dynamic, which makes them alternates of
    // each other, told apart by the Option key.
    ASSERT_EQ(AppendMenuItemTextWithCFString(menu, text, kMenuItemAttrDynamic, item.command, &index), noErr);
    CFRelease(text);
    SetMenuItemCommandKey(menu, index, false, 'g');
    SetMenuItemModifiers(menu, index, item.modifiers);
  }
  // Must outlive the menu's handler, which holds a pointer to it. The menu is released at the end
  // of the test, while the group still exists.
  GetGroup group;
  const EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess},
                                 {kEventClassCommand, kEventCommandUpdateStatus}};
  ASSERT_EQ(InstallEventHandler(GetMenuEventTarget(menu), GetGroup::Handle, 2, types, &group, nullptr), noErr);

  QWidget window;
  auto* bar = new QMenuBar(&window);
  QMenu* qmenu = QuoltQMenuOfMenu(menu);
  // Being in the menu bar of a window is what makes the items' keys work there, and the window has
  // to be active before a key is sent.
  bar->addMenu(qmenu);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == &window; }));

  struct Case {
    bool transfer_window_in_front, opened_with_option;
    Qt::KeyboardModifiers keys;
    std::vector<MenuCommand> chosen;
  };
  const Qt::KeyboardModifiers get = Qt::ControlModifier, other = Qt::ControlModifier | Qt::AltModifier;
  // The cases pair both states of the program with both ways of opening the menu. Within a state
  // the same keys must give the same command either way. The last case presses Ctrl+G when just
  // Get File is offered, and nothing may be chosen.
  const Case cases[] = {
      {true, false, other, {GetGroup::kGetOther}}, {true, false, get, {GetGroup::kGet}},
      {true, true, get, {GetGroup::kGet}},         {true, true, other, {GetGroup::kGetOther}},
      {false, false, other, {GetGroup::kGetFile}}, {false, true, other, {GetGroup::kGetFile}},
      {false, false, get, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transfer window in front " << c.transfer_window_in_front
                                    << ", menu opened with Option " << c.opened_with_option << ", keys "
                                    << c.keys.toInt());
    group.transfer_window_in_front = c.transfer_window_in_front;
    group.chosen.clear();
    // The menu opened by a person, with or without Option held over it,
    // and closed again.
    qmenu->popup(QPoint(10, 10));
    ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
    // Both events are made but one is sent: Alt pressed, or Alt released with no modifier. The
    // menu picks the alternate to show from it.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(qmenu, c.opened_with_option ? &press : &release);
    const QList<QAction*> actions = qmenu->actions();
    // Of the three items one may be visible, whichever state is being tried. Showing none or two
    // would mean that alternates and offers were mixed up.
    const int shown = int(std::count_if(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }));
    EXPECT_EQ(shown, 1) << "one item of the group shows";
    // The menu is closed before the key is sent, so the key goes to the window and has to work
    // with the items as the menu left them.
    qmenu->close();
    ASSERT_TRUE(RunLoopUntil([&] { return !qmenu->isVisible(); }));

    QTest::keyClick(&window, Qt::Key_G, c.keys);
    // The chosen item's command runs once the key has been handled.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(group.chosen, c.chosen);
  }
  ReleaseMenu(menu);
}

// A click in a window that is not active makes it active, and what the
// window's menu sends must reach it as the active window: the contextual
// menu opens only once its window is active. A window that goes before then
// never shows its menu, and the menu's owner hears that it closed; so does
// the owner of a menu still waiting when the window is clicked again.
TEST_F(HIToolboxTest, AContextualMenuOpensOnceItsWindowIsActive) {
  // Two windows, with the front one active. The click falls on the label in the other, whose
  // window is therefore not yet active when the menu is asked for.
  QWidget front, clicked;
  auto* list = new QLabel("list", &clicked);
  clicked.show();
  front.show();
  front.activateWindow();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == &front; }));

  QMenu menu;
  menu.addAction("Rename");
  bool active_when_shown = false;
  // Noted at the moment the menu is about to show. Checked later, the window might have become
  // active only after the menu opened.
  QObject::connect(&menu, &QMenu::aboutToShow, [&] { active_when_shown = clicked.isActiveWindow(); });
  // A first click's menu still waiting gives way to the second's.
  QMenu first;
  first.addAction("Get");
  bool first_hidden = false;
  QObject::connect(&first, &QMenu::aboutToHide, [&] { first_hidden = true; });
  // The window is not active yet, so the first menu has to wait. The second request, for the same
  // place, takes over, and the first menu's owner hears that it is hidden although it never
  // showed.
  QuoltPopUpMenuAtClick(&first, QPoint(20, 20), list);
  QuoltPopUpMenuAtClick(&menu, QPoint(20, 20), list);
  EXPECT_TRUE(first_hidden);
  // Not open straight after the call. It appears once the event loop has run and the window has
  // become active.
  EXPECT_FALSE(menu.isVisible());
  ASSERT_TRUE(RunLoopUntil([&] { return menu.isVisible(); }));
  EXPECT_TRUE(active_when_shown);
  EXPECT_FALSE(first.isVisible());
  menu.close();
  ASSERT_TRUE(RunLoopUntil([&] { return !menu.isVisible(); }));

  // Opened at once over the window that is already active.
  active_when_shown = false;
  QuoltPopUpMenuAtClick(&menu, QPoint(20, 20), list);
  // No event loop runs in between: with the window active, the menu is open when the call returns.
  EXPECT_TRUE(menu.isVisible());
  EXPECT_TRUE(active_when_shown);
  menu.close();

  front.activateWindow();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == &front; }));
  // Made with new so that the test can destroy it while its menu is still waiting.
  auto* gone = new QWidget;
  gone->show();
  QMenu other;
  other.addAction("Get");
  // A count and not a flag, since the owner must hear of the closing exactly once.
  int hidden = 0;
  QObject::connect(&other, &QMenu::aboutToHide, [&] { ++hidden; });
  QuoltPopUpMenuAtClick(&other, QPoint(20, 20), gone);
  delete gone;
  EXPECT_EQ(hidden, 1);
  // Even with the deferred deletions done, the menu of the vanished window has not opened.
  FlushDeletions();
  EXPECT_FALSE(other.isVisible());
}

TEST(QuickDrawRandom, TheToolboxSequenceFromASeed) {
  // 16807 times the seed, modulo 2^31 - 1, low 16 bits as a signed number.
  SetQDGlobalsRandomSeed(1);
  EXPECT_EQ(Random(), 16807);
  // The product, 282475249, is below the modulus and stays as it is. Its low 16 bits are 0x3AF1,
  // so the second number is 15089.
  EXPECT_EQ(Random(), SInt16(UInt16((16807ull * 16807ull % 0x7FFFFFFF) & 0xFFFF)));
  SetQDGlobalsRandomSeed(1);
  EXPECT_EQ(Random(), 16807);
  // A seed of 0 would stay 0 for ever: it starts from 1 instead.
  SetQDGlobalsRandomSeed(0);
  EXPECT_EQ(Random(), 16807);
}

}  // namespace

namespace {

// Resources of a file of the test's own, as big-endian bytes.
void AddBytes(ResType type, short id, const std::string& bytes) {
  // Copies the bytes into a new handle and adds it to the current resource file. The handle then
  // belongs to the Resource Manager, so it is not disposed of here.
  Handle handle = NewHandle(Size(bytes.size()));
  ASSERT_NE(handle, nullptr);
  std::memcpy(*handle, bytes.data(), bytes.size());
  AddResource(handle, type, id, reinterpret_cast<const unsigned char*>("\0"));
  // Adding a resource returns nothing, so the error has to be asked for straight after the call.
  ASSERT_EQ(ResError(), noErr);
}

// Writes each number with its highest byte first, in as many bytes as the width says. Big({3, 5},
// 2) gives 00 03 00 05; with a width of 2 the shifts are 8 and then 0.
std::string Big(std::initializer_list<UInt32> words, int width) {
  std::string out;
  for (UInt32 word : words)
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += char((word >> shift) & 0xFF);
  return out;
}

// Builds four cursor resources byte by byte, two good, one too short and one whose colour part is
// out of reach, and checks both the records read and the cursors Qt is given.
TEST_F(HIToolboxTest, CursorResourcesAreReadAndCheckedAgainstTheirSize) {
  testpeers::TempFolder folder("cursors");
  const std::string path = folder / "cursors";
  QuoltCreateResFile(path);
  const short file = QuoltOpenResFile(path, fsRdWrPerm);
  ASSERT_NE(file, -1);

  // A cursor whose top row is a black bar over a white one, hot spot v 3, h 5.
  std::string data(32, '\0'), mask(32, '\0');
  // A row of 16 pixels takes two bytes. The first data byte makes the left eight black, and both
  // mask bytes are set, so the right eight are drawn too, as white.
  data[0] = char(0xFF);
  mask[0] = char(0xFF);
  mask[1] = char(0xFF);
  const std::string hot = Big({3, 5}, 2);
  AddBytes(FOUR_CHAR_CODE("CURS"), 300, data + mask + hot);
  AddBytes(FOUR_CHAR_CODE("CURS"), 301, data + mask);  // no hot spot
  // A colour cursor whose pixel map lies past its end: its bitmap serves.
  const std::string header = Big({0x8001}, 2) + Big({96, 146, 0}, 4) + Big({0}, 2) + Big({0}, 4);
  // Header, data, mask, hot spot and the two closing numbers come to 20 + 32 + 32 + 4 + 8 = 96
  // bytes. The header puts the pixel map at 96, which is just where this resource ends.
  AddBytes(FOUR_CHAR_CODE("crsr"), 302, header + data + mask + hot + Big({0, 0}, 4));
  // A 1-bit colour cursor: pixels set in the first column, coloured red.
  std::string pixmap = Big({0}, 4) + Big({0x8002, 0, 0, 16, 16, 0, 0}, 2) + Big({0, 0x480000, 0x480000}, 4) +
                       Big({0, 1, 1, 1}, 2) + Big({0, 146 + 32, 0}, 4);
  std::string pixels;
  // Sixteen rows of two bytes, with the top bit set in each, so the leftmost pixel of a row is 1
  // and the rest are 0.
  for (int row = 0; row < 16; ++row) pixels += Big({0x8000}, 2);
  // Two colours, each a pixel value followed by red, green and blue: 0 is white and 1 is red. The
  // count before them is one less than the number of entries.
  const std::string table =
      Big({0}, 4) + Big({0, 1}, 2) + Big({0, 0xFFFF, 0xFFFF, 0xFFFF}, 2) + Big({1, 0xFFFF, 0, 0}, 2);
  std::string full(16 * 2, '\0');
  full[0] = full[1] = char(0xFF);
  // The same start of 96 bytes, but now the pixel map follows. It takes 50 bytes, so the pixels
  // begin at 146, and their 32 bytes put the colour table at 178, as the offsets inside the map
  // say.
  AddBytes(FOUR_CHAR_CODE("crsr"), 303, header + data + full + hot + Big({0, 0}, 4) + pixmap + pixels + table);

  CursHandle cursor = GetCursor(300);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ((**cursor).hotSpot.v, 3);
  EXPECT_EQ((**cursor).hotSpot.h, 5);
  // The bytes FF 00 of the file must read as the number 0xFF00 on this machine, whatever its own
  // byte order.
  EXPECT_EQ(UInt16((**cursor).data[0]), 0xFF00u);
  SetCursor(*cursor);
  QCursor shown = QuoltCurrentCursor();
  // The resource gives the vertical part first, 3 and then 5, while a QPoint takes the horizontal
  // one first.
  EXPECT_EQ(shown.hotSpot(), QPoint(5, 3));
  const QImage bits = shown.bitmap().toImage(), drawn = shown.mask().toImage();
  EXPECT_LT(qGray(bits.pixel(0, 0)), 128);   // black
  EXPECT_GE(qGray(bits.pixel(8, 0)), 128);   // white
  EXPECT_LT(qGray(drawn.pixel(8, 0)), 128);  // but drawn
  EXPECT_GE(qGray(drawn.pixel(0, 1)), 128);  // not drawn

  // The two failures are told apart by the resource error: 301 exists but ends before its hot
  // spot, and 399 does not exist.
  EXPECT_EQ(GetCursor(301), nullptr);
  EXPECT_EQ(ResError(), eofErr);
  EXPECT_EQ(GetCursor(399), nullptr);
  EXPECT_EQ(ResError(), resNotFound);

  CCrsrHandle plain = GetCCursor(302);
  ASSERT_NE(plain, nullptr);
  SetCCursor(plain);
  // A null pixmap means that Qt was given the black and white bitmap. The hot spot still comes
  // from the colour resource.
  EXPECT_TRUE(QuoltCurrentCursor().pixmap().isNull());
  EXPECT_EQ(QuoltCurrentCursor().hotSpot(), QPoint(5, 3));

  CCrsrHandle colour = GetCCursor(303);
  ASSERT_NE(colour, nullptr);
  SetCCursor(colour);
  // Converted to a format with alpha, so that the last check can tell a pixel outside the mask
  // from a white one.
  const QImage pixels_shown = QuoltCurrentCursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(pixels_shown.size(), QSize(16, 16));
  EXPECT_EQ(pixels_shown.pixel(0, 0), qRgb(255, 0, 0));      // red where the pixel is set
  EXPECT_EQ(pixels_shown.pixel(1, 0), qRgb(255, 255, 255));  // white where it is clear
  EXPECT_EQ(qAlpha(pixels_shown.pixel(0, 1)), 0);            // nothing outside the mask

  CloseResFile(file);
  // The current cursor is shared by the application, so the arrow is set again for the tests that
  // follow.
  SetThemeCursor(kThemeArrowCursor);
}

}  // namespace
