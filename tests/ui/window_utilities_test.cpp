/*
 * Checks free helper functions for windows, the clipboard, caution alerts, fonts, authentication
 * kinds, help anchors and window bounds. Tests that need a window load one from the "Toolkit" nib,
 * wrap it in an owning object and pass its raw reference to the helpers. Several helpers depend on
 * state shared by the whole process, such as the clipboard, the front window or the system
 * capabilities, so each test sets up that state itself before checking.
 */
#include "ui/WindowUtilities.h"

#include "core/Errors.h"
#include "core/SystemSettings.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/HIToolbox/Nibs.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <iterator>
#include <utility>
#include <vector>

namespace {

Utilities::Window LoadToolkitWindow(const char* name) {
  IBNibRef nib = nullptr;
  // Failures are recorded with EXPECT because the ASSERT macros return without a value and cannot
  // be used in a function that returns a window.
  EXPECT_EQ(noErr, CreateNibReference(CFSTR("Toolkit"), &nib));
  ::WindowRef window = nullptr;
  Whisper::MCFObject<CFStringRef> title(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8), true);
  EXPECT_EQ(noErr, CreateWindowFromNib(nib, title.Get(), &window));
  // The nib is needed only to build the window and can go before the window is used.
  DisposeNibReference(nib);
  return Utilities::Window(window);
}

class WindowUtilitiesTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

}  // namespace

// Activating a button is refused while its window is behind another one of the same kind, and
// takes effect in the front window.
TEST_F(WindowUtilitiesTest, ATransferWindowBehindOthersKeepsItsButtonsInactive) {
  Utilities::Window back = LoadToolkitWindow("Connection");
  Utilities::Window front = LoadToolkitWindow("Connection");
  back.SetKind(9);
  front.SetKind(9);
  back.Show();
  front.Show();
  front.Select();
  // The rest makes sense only if this window really is in front, so the test stops here otherwise.
  ASSERT_EQ(front.Get(), frontNonFloatingWindowRef());
  ::ControlRef backButton = back.GetControlByID(Utilities::ControlID(4)).Get();
  ::ControlRef frontButton = front.GetControlByID(Utilities::ControlID(4)).Get();
  // Both buttons start out inactive, so that an active state afterwards can only come from the
  // calls that follow.
  for (::ControlRef button : {backButton, frontButton}) setControlHilite(button, kControlInactivePart);
  setControlHilite(backButton, kControlNoPart);
  setControlHilite(frontButton, kControlNoPart);
  EXPECT_FALSE(IsControlActive(backButton));
  EXPECT_TRUE(IsControlActive(frontButton));
  setControlHilite(frontButton, kControlButtonPart);
  EXPECT_EQ(kControlButtonPart, GetControlHilite(frontButton));
  setControlHilite(frontButton, kControlNoPart);
  EXPECT_EQ(kControlNoPart, GetControlHilite(frontButton));
}

TEST_F(WindowUtilitiesTest, WindowKindsAndRectangles) {
  Utilities::Window window = LoadToolkitWindow("Connection");
  // Each entry pairs a kind with two answers: dialog or application window, and application
  // window. Kind 2 passes only the first test, 8 and the higher ones listed pass both, and 0
  // passes neither.
  const std::pair<SInt16, std::pair<bool, bool>> kinds[] = {
      {0, {false, false}}, {2, {true, false}}, {8, {true, true}}, {9, {true, true}}, {12, {true, true}}};
  for (const auto& [kind, expected] : kinds) {
    window.SetKind(kind);
    EXPECT_EQ(expected.first, isDialogOrAppWindow(window.Get())) << kind;
    EXPECT_EQ(expected.second, isAppWindow(window.Get())) << kind;
  }
  EXPECT_FALSE(isDialogOrAppWindow(nullptr));
  EXPECT_FALSE(isAppWindow(nullptr));
  // The edges are inclusive: a rectangle lies inside itself, but one pixel more at the top (9
  // against 10) or at the right (21 against 20) puts it outside.
  EXPECT_TRUE(rectInsideRect(Rect{10, 10, 20, 20}, Rect{10, 10, 20, 20}));
  EXPECT_FALSE(rectInsideRect(Rect{9, 10, 20, 20}, Rect{10, 10, 20, 20}));
  EXPECT_FALSE(rectInsideRect(Rect{10, 10, 20, 21}, Rect{10, 10, 20, 20}));
  // The value must hold a whole pointer; a narrower integer would cut the address short.
  setWindowRefCon(window.Get(), intptr_t(&window));
  EXPECT_EQ(intptr_t(&window), getWindowRefCon(window.Get()));
  Rect screen;
  GDHandle first = DMGetFirstScreenDevice(true);
  ASSERT_EQ(noErr, QuoltGetScreenDeviceRect(first, &screen));
  // A Point gives the vertical coordinate first. One pixel in from the top-left corner is on the
  // screen; the far negative point below is on none and gives null.
  EXPECT_EQ(first, screenDeviceAt(Point{SInt16(screen.top + 1), SInt16(screen.left + 1)}));
  EXPECT_EQ(nullptr, screenDeviceAt(Point{-30000, -30000}));
}

TEST_F(WindowUtilitiesTest, ClipboardTextAndURLs) {
  // Emptied first, since text left by another program or test would make the next check fail.
  ASSERT_EQ(noErr, ClearCurrentScrap());
  std::optional<std::string> text;
  clipboardText(text);
  EXPECT_FALSE(text);
  ASSERT_EQ(noErr, setClipboardText("ftp://host/path\nand more words"));
  clipboardText(text);
  EXPECT_EQ("ftp://host/path\nand more words", text);
  std::optional<RemoteItemSpec> spec;
  // The URL ends at the line break, so "and more words" is left out, and the path comes back
  // without its leading slash.
  clipboardURL(spec);
  ASSERT_TRUE(spec);
  EXPECT_EQ("host", spec->GetHost());
  EXPECT_EQ("path", spec->GetPath());
  // The desktop's text is Unicode: escapes of UTF-8 read as UTF-8 whatever
  // the preferred encoding; an IPv6 address stands in brackets.
  ASSERT_EQ(noErr, setClipboardText("sftp://ann@[::1]:2222/caf%C3%A9\r\nmore"));
  clipboardURL(spec);
  ASSERT_TRUE(spec);
  // The colons inside the brackets belong to the address; only the one after "]" introduces the
  // port.
  EXPECT_EQ("::1", spec->GetHost());
  EXPECT_EQ(2222, spec->GetPort());
  EXPECT_EQ("caf\xC3\xA9", spec->GetPath());
  ASSERT_EQ(noErr, setClipboardText("just some words"));
  clipboardURL(spec);
  // The spec still held the previous URL, so text without one must clear it and not leave it as it
  // was.
  EXPECT_FALSE(spec);
  ScrapRef scrap = nullptr;
  ASSERT_EQ(noErr, currentScrap(scrap));
  EXPECT_TRUE(scrapHasFlavor(scrap, kScrapFlavorTypeText));
  // Setting text stores no separate URL flavor. A null scrap has no flavors and is no error.
  EXPECT_FALSE(scrapHasFlavor(scrap, FOUR_CHAR_CODE("url ")));
  EXPECT_FALSE(scrapHasFlavor(nullptr, kScrapFlavorTypeText));
}

TEST_F(WindowUtilitiesTest, CautionAlertTellsOKFromCancel) {
  for (DialogItemIndex button : {kAlertStdAlertOKButton, kAlertStdAlertCancelButton}) {
    // The alert is created inside cautionAlertC and runs until it is answered, so the test has no
    // reference to it. The queued call finds it among the visible top-level widgets: it is the one
    // whose dialog has the wanted button.
    QTimer::singleShot(0, [button] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        ::WindowRef window = QuoltWindowFromWidget(widget);
        DialogRef dialog = GetDialogFromWindow(window);
        ::ControlRef control = nullptr;
        if (dialog != nullptr && GetDialogItemAsControl(dialog, button, &control) == noErr)
          qobject_cast<QAbstractButton*>(QuoltWidgetOfControl(control))->click();
      }
    });
    EXPECT_EQ(button == kAlertStdAlertOKButton, cautionAlertC("Delete 3 items from the server?"));
  }
}

TEST_F(WindowUtilitiesTest, FontsByName) {
  ATSUFontID font = findFontByName("no such font, surely");
  // The desktop's application font stands in for a missing one.
  EXPECT_EQ(QuoltApplicationFontFamily(), getFontName(font, kFontFamilyName));
  std::string full = getFontName(font, kFontFullName);
  // The full name leads back to the same font, so a font can be stored by name and found again.
  EXPECT_EQ(font, findFontByName(full));
  EXPECT_NE(0, fontFamilyByName(full));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(getFontName(0, kFontFamilyName), OSError);
}

TEST_F(WindowUtilitiesTest, AuthenticationKindsFollowWhatTheSystemHas) {
  // A global that other code reads, so it is put back at the end. The checks are EXPECTs, which
  // carry on after a failure and so do not skip the restore.
  UInt32 saved = SystemCapabilities;
  auto shortcut = [](UInt8 kind) {
    ShortcutRecord record;
    // The record is initialised before its kind is set, so the records differ in nothing but the
    // kind.
    shortcut_record_init(&record);
    record.connection_kind = kind;
    return record;
  };
  SystemCapabilities = kCapGSSAPI;
  EXPECT_TRUE(isAuthenticationKindAvailable(shortcut(0)));
  EXPECT_TRUE(isAuthenticationKindAvailable(shortcut(1)));
  EXPECT_FALSE(isAuthenticationKindAvailable(shortcut(2)));  // no Kerberos IV client
  EXPECT_TRUE(isAuthenticationKindAvailable(shortcut(3)));
  EXPECT_FALSE(isAuthenticationKindAvailable(shortcut(4)));
  SystemCapabilities = 0;
  // Kind 1 was available a moment ago; only the capability bit has changed, so its availability
  // depends on that bit.
  EXPECT_FALSE(isAuthenticationKindAvailable(shortcut(1)));
  SystemCapabilities = saved;
}

TEST_F(WindowUtilitiesTest, HelpAnchorsOutsideTheBookAreNotAvailable) {
  EXPECT_EQ(kAHInternalErr, openHelpAnchor("Concepts/URLs"));
  EXPECT_EQ(kAHInternalErr, openHelpAnchor("../../etc/passwd"));
}

TEST_F(WindowUtilitiesTest, ConstrainedBoundsKeepTheCornerAndStayWithinTheLimits) {
  QRect screens;
  // Builds the smallest rectangle around all the screens, so with several monitors the limit is
  // the whole desktop and not one screen.
  for (QScreen* screen : QGuiApplication::screens()) screens |= screen->geometry();
  const QSize desktop = screens.size();
  struct Case {
    Rect in;
    Rect out;
  };
  // A window whose views limit it: at least 200 by 150, no other limit.
  QWidget widget;
  widget.setMinimumSize(200, 150);
  widget.show();
  ::WindowRef plain = QuoltWindowFromWidget(&widget);
  ASSERT_NE(plain, nullptr);
  // Worked through for the first case: 50 wide and 100 high grows to 200 by 150, so right becomes
  // 20 + 200 = 220 and bottom 10 + 150 = 160.
  const Case plain_cases[] = {
      {{10, 20, 110, 70}, {10, 20, 160, 220}},   // too small: grows to the minimum, top-left kept
      {{10, 20, 310, 420}, {10, 20, 310, 420}},  // within the limits: unchanged
      {{5, 5, SInt16(5 + desktop.height() + 100), SInt16(5 + desktop.width() + 100)},
       {5, 5, SInt16(5 + desktop.height()), SInt16(5 + desktop.width())}},  // larger than the screens
  };
  // A window that answers its sizes, as the text windows do: 300 by 250 to 500 by 400.
  Utilities::Window asked = LoadToolkitWindow("Connection");
  // The Point holds the height first: {250, 300} means 300 wide and 250 high.
  Utilities::InstallMinimumSizeHandler(asked, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{250, 300});
    return true;
  });
  Utilities::InstallMaximumSizeHandler(asked, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{400, 500});
    return true;
  });
  // In the last case 1000 by 1000 shrinks to 500 by 400 from the corner at -5, giving right 495
  // and bottom 395. A negative corner is kept as well.
  const Case asked_cases[] = {
      {{0, 0, 100, 100}, {0, 0, 250, 300}},
      {{1, 2, 301, 402}, {1, 2, 301, 402}},
      {{-5, -5, 995, 995}, {-5, -5, 395, 495}},
  };
  // The arrays are copied into vectors so that both pairs have one type, which the braced list
  // needs.
  for (auto [window, cases] :
       {std::pair{plain, std::vector<Case>(std::begin(plain_cases), std::end(plain_cases))},
        std::pair{asked.Get(), std::vector<Case>(std::begin(asked_cases), std::end(asked_cases))}})
    for (const Case& c : cases) {
      // The function changes the rectangle in place, so it works on a copy of the case.
      Rect rect = c.in;
      constrain_window_rect(window, rect);
      EXPECT_EQ(rect.top, c.out.top);
      EXPECT_EQ(rect.left, c.out.left);
      EXPECT_EQ(rect.bottom, c.out.bottom) << c.in.bottom;
      EXPECT_EQ(rect.right, c.out.right) << c.in.right;
    }
  // No window: the rectangle stays as it was.
  Rect rect{1, 2, 3, 4};
  ErrorReportSuppressor quiet;
  constrain_window_rect(nullptr, rect);
  EXPECT_EQ(rect.bottom, 3);
  EXPECT_EQ(rect.right, 4);
}
