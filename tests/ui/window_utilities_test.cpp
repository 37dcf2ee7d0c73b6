#include "ui/WindowUtilities.h"

#include "core/SystemSettings.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/HIToolbox/Nibs.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

namespace {

Utilities::Window LoadToolkitWindow(const char* name) {
  IBNibRef nib = nullptr;
  EXPECT_EQ(noErr, CreateNibReference(CFSTR("Toolkit"), &nib));
  ::WindowRef window = nullptr;
  Whisper::MCFObject<CFStringRef> title(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8), true);
  EXPECT_EQ(noErr, CreateWindowFromNib(nib, title.Get(), &window));
  DisposeNibReference(nib);
  return Utilities::Window(window);
}

class WindowUtilitiesTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

}  // namespace

TEST_F(WindowUtilitiesTest, ATransferWindowBehindOthersKeepsItsButtonsInactive) {
  Utilities::Window back = LoadToolkitWindow("Connection");
  Utilities::Window front = LoadToolkitWindow("Connection");
  back.SetKind(9);
  front.SetKind(9);
  back.Show();
  front.Show();
  front.Select();
  ASSERT_EQ(front.Get(), frontNonFloatingWindowRef());
  ::ControlRef backButton = back.GetControlByID(Utilities::ControlID(4)).Get();
  ::ControlRef frontButton = front.GetControlByID(Utilities::ControlID(4)).Get();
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
  const std::pair<SInt16, std::pair<bool, bool>> kinds[] = {
      {0, {false, false}}, {2, {true, false}}, {8, {true, true}}, {9, {true, true}}, {12, {true, true}}};
  for (const auto& [kind, expected] : kinds) {
    window.SetKind(kind);
    EXPECT_EQ(expected.first, isDialogOrAppWindow(window.Get())) << kind;
    EXPECT_EQ(expected.second, isAppWindow(window.Get())) << kind;
  }
  EXPECT_FALSE(isDialogOrAppWindow(nullptr));
  EXPECT_FALSE(isAppWindow(nullptr));
  EXPECT_TRUE(rectInsideRect(Rect{10, 10, 20, 20}, Rect{10, 10, 20, 20}));
  EXPECT_FALSE(rectInsideRect(Rect{9, 10, 20, 20}, Rect{10, 10, 20, 20}));
  EXPECT_FALSE(rectInsideRect(Rect{10, 10, 20, 21}, Rect{10, 10, 20, 20}));
  setWindowRefCon(window.Get(), intptr_t(&window));
  EXPECT_EQ(intptr_t(&window), getWindowRefCon(window.Get()));
  Rect screen;
  GDHandle first = DMGetFirstScreenDevice(true);
  ASSERT_EQ(noErr, QuoltGetScreenDeviceRect(first, &screen));
  EXPECT_EQ(first, screenDeviceAt(Point{SInt16(screen.top + 1), SInt16(screen.left + 1)}));
  EXPECT_EQ(nullptr, screenDeviceAt(Point{-30000, -30000}));
}

TEST_F(WindowUtilitiesTest, ClipboardTextAndURLs) {
  ASSERT_EQ(noErr, ClearCurrentScrap());
  std::optional<std::string> text;
  clipboardText(text);
  EXPECT_FALSE(text);
  ASSERT_EQ(noErr, setClipboardText("ftp://host/path\nand more words"));
  clipboardText(text);
  EXPECT_EQ("ftp://host/path\nand more words", text);
  std::optional<RemoteItemSpec> spec;
  clipboardURL(spec);
  ASSERT_TRUE(spec);
  EXPECT_EQ("host", spec->GetHost());
  EXPECT_EQ("path", spec->GetPath());
  // The desktop's text is Unicode: escapes of UTF-8 read as UTF-8 whatever
  // the preferred encoding; an IPv6 address stands in brackets.
  ASSERT_EQ(noErr, setClipboardText("sftp://ann@[::1]:2222/caf%C3%A9\r\nmore"));
  clipboardURL(spec);
  ASSERT_TRUE(spec);
  EXPECT_EQ("::1", spec->GetHost());
  EXPECT_EQ(2222, spec->GetPort());
  EXPECT_EQ("caf\xC3\xA9", spec->GetPath());
  ASSERT_EQ(noErr, setClipboardText("just some words"));
  clipboardURL(spec);
  EXPECT_FALSE(spec);
  ScrapRef scrap = nullptr;
  ASSERT_EQ(noErr, currentScrap(scrap));
  EXPECT_TRUE(scrapHasFlavor(scrap, kScrapFlavorTypeText));
  EXPECT_FALSE(scrapHasFlavor(scrap, FOUR_CHAR_CODE("url ")));
  EXPECT_FALSE(scrapHasFlavor(nullptr, kScrapFlavorTypeText));
}

TEST_F(WindowUtilitiesTest, CautionAlertTellsOKFromCancel) {
  for (DialogItemIndex button : {kAlertStdAlertOKButton, kAlertStdAlertCancelButton}) {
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
  EXPECT_EQ(font, findFontByName(full));
  EXPECT_NE(0, fontFamilyByName(full));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(getFontName(0, kFontFamilyName), OSError);
}

TEST_F(WindowUtilitiesTest, AuthenticationKindsFollowWhatTheSystemHas) {
  UInt32 saved = SystemCapabilities;
  auto shortcut = [](UInt8 kind) {
    ShortcutRecord record;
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
  EXPECT_FALSE(isAuthenticationKindAvailable(shortcut(1)));
  SystemCapabilities = saved;
}

TEST_F(WindowUtilitiesTest, HelpAnchorsOutsideTheBookAreNotAvailable) {
  EXPECT_EQ(kAHInternalErr, openHelpAnchor("Concepts/URLs"));
  EXPECT_EQ(kAHInternalErr, openHelpAnchor("../../etc/passwd"));
}
