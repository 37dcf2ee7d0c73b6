// What the user changes in the Preferences window reaches a recording peer
// (ae_peer.py) as the script command that sets the same application
// property; the proxy password arrives only as the placeholder.
#include "tests/app/one_copy/script_peer_support.h"

#include "core/TextEncodings.h"
#include "files/Alias.h"
#include "files/types/FileTypes.h"
#include "files/types/TransferMode.h"
#include "platform/HIToolbox/Controls.h"
#include "prefs/Preferences.h"
#include "scripting/EnumMaps.h"
#include "scripting/ScriptRecording.h"
#include "transfer/FormatCodes.h"
#include "ui/Control.h"
#include "windows/prefs/PreferencesWindow.h"

#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>

#include <fstream>
#include <string>

namespace {

std::string Code(OSType code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(number));
}

template <class Widget>
Widget* WidgetOf(const Utilities::WindowRef& window, SInt32 number) {
  return qobject_cast<Widget*>(QuoltWidgetOfControl(ControlOf(window, number).Get()));
}

// Chooses the pop-up's item with the command as the user does.
void Choose(const Utilities::WindowRef& window, SInt32 popup, UInt32 command) {
  ControlOf(window, popup).SelectItemWithCommandID(command);
  QComboBox* combo = WidgetOf<QComboBox>(window, popup);
  ASSERT_NE(combo, nullptr);
  emit combo->activated(combo->currentIndex());
}

// Replaces the field's text by typing it.
void Type(const Utilities::WindowRef& window, SInt32 field, const QString& text) {
  QLineEdit* edit = WidgetOf<QLineEdit>(window, field);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Drops the folder on the control as the user drags it there from a file manager.
bool DropFolder(const Utilities::WindowRef& window, SInt32 control, const std::string& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QWidget* target = WidgetOf<QComboBox>(window, control);
  if (target == nullptr) return false;
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &dropped);
  QCoreApplication::processEvents();
  return dropped.isAccepted();
}

// The recorded setting of an application property, as the peer writes it.
std::string SetProperty(OSType property, const std::string& data) {
  return "core/setd ----:obj {want:type prop from:null 0 bytes form:enum prop seld:type " + Code(property) +
         "} data:" + data;
}

class PreferencesRecording : public ScriptPeer {};

TEST_F(PreferencesRecording, EveryChangeInThePreferencesWindowIsHeardAsTheSetOfItsProperty) {
  const std::string out = runtime_ / "recorded.txt";
  const std::string stop = runtime_ / "stop";
  testpeers::Process recorder(PeerCommand({"record-all", folder_, out, stop}), {}, runtime_ / "recorder.log");
  auto Lines = [&] { return testpeers::ReadFile(out); };
  // Everything recorded so far has been written down.
  auto Flushed = [&] {
    std::ofstream(out + ".flush") << "";
    const size_t seen = Occurrences(Lines(), "flushed\n");
    EXPECT_TRUE(RunLoopUntil([&] { return Occurrences(Lines(), "flushed\n") > seen; }, 30000)) << Lines();
    return Lines();
  };
  ASSERT_TRUE(RunLoopUntil([&] { return Lines() == "answered\n"; }, 30000)) << Lines();

  // The other tests of this program find the settings as they were.
  ScopedSetting<bool> no_proxy(UseProxyServer, false);
  ScopedSetting<bool> no_socks(UseSocksGateway, false);
  ScopedSetting<bool> messages(DisplayMessages, false);
  ScopedSetting<PrefLong> delay(RetryDelay, 0);
  ScopedSetting<SInt16> mode(DefaultDownloadMode, DefaultDownloadMode.Get());
  ScopedSetting<SInt16> line_endings(NewLineStyle, NewLineStyle.Get());
  ScopedSetting<SInt16> format(DefaultBinaryUploadFormat, DefaultBinaryUploadFormat.Get());
  ScopedSetting<PrefULong> encoding(PreferredEncoding, PreferredEncoding.Get());
  ScopedSetting<std::string> shortcut(DefaultShortcut, DefaultShortcut.Get());
  ScopedSetting<PrefLong> notice(NotifyOptions, NotifyOptions.Get());
  ScopedSetting<bool> download_folder(UseDownloadFolder, UseDownloadFolder.Get());
  ScopedSetting<Utilities::Alias> folder(DownloadFolder, DownloadFolder.Get());
  ScopedSetting<UInt16> socks_version(SocksVersion, SocksVersion.Get());
  ScopedSetting<std::string> gateway(SocksGateway, std::string());
  ScopedSetting<UInt16> gateway_port(SocksGatewayPort, 1080);
  ScopedSetting<SInt16> proxy_type(ProxyType, ProxyType.Get());
  ScopedSetting<std::string> proxy(ProxyServer, std::string());
  ScopedSetting<std::string> proxy_user(ProxyUsername, std::string());
  ScopedSetting<std::string> direct(DontProxyList, std::string());
  const TransferMode data_mode = LazyType("public.data").Resolve().GetTransferMode();
  ShowPreferencesWindow();
  ASSERT_TRUE(preferences_window().has_value());
  const Utilities::WindowRef window = *preferences_window();

  // Each check box, clicked once, sets its property to the box's new state.
  const std::pair<SInt32, OSType> boxes[] = {
      {105, FOUR_CHAR_CODE("pBli")}, {108, FOUR_CHAR_CODE("pPSV")}, {109, FOUR_CHAR_CODE("pTkl")},
      {608, FOUR_CHAR_CODE("pSSD")}, {204, FOUR_CHAR_CODE("pOvw")}, {501, FOUR_CHAR_CODE("pWIP")},
      {502, FOUR_CHAR_CODE("pAAU")}, {503, FOUR_CHAR_CODE("pWCS")}, {504, FOUR_CHAR_CODE("pSCP")},
      {505, FOUR_CHAR_CODE("pGCB")}, {602, FOUR_CHAR_CODE("pUL-")}, {603, FOUR_CHAR_CODE("pODF")},
      {604, FOUR_CHAR_CODE("pCSN")}, {605, FOUR_CHAR_CODE("pFFS")}, {606, FOUR_CHAR_CODE("pMIF")},
      {607, FOUR_CHAR_CODE("pADC")}, {609, FOUR_CHAR_CODE("pIgC")}, {612, FOUR_CHAR_CODE("pACU")},
      {610, FOUR_CHAR_CODE("pEcN")}, {702, FOUR_CHAR_CODE("pSM5")}, {703, FOUR_CHAR_CODE("p!AD")},
      {704, FOUR_CHAR_CODE("p!MB")}, {706, FOUR_CHAR_CODE("p!MD")}, {707, FOUR_CHAR_CODE("pSDP")},
      {708, FOUR_CHAR_CODE("pTpI")}, {709, FOUR_CHAR_CODE("p!PD")}, {710, FOUR_CHAR_CODE("pDUD")},
      {711, FOUR_CHAR_CODE("pDXf")}, {716, FOUR_CHAR_CODE("pTdT")}, {713, FOUR_CHAR_CODE("pTMX")},
      {302, FOUR_CHAR_CODE("pAHS")}, {303, FOUR_CHAR_CODE("pABS")}, {304, FOUR_CHAR_CODE("pATS")},
      {305, FOUR_CHAR_CODE("pAIS")}, {717, FOUR_CHAR_CODE("pASg")}};
  std::vector<std::string> expected;
  for (const auto& [number, property] : boxes) {
    QAbstractButton* box = WidgetOf<QAbstractButton>(window, number);
    ASSERT_NE(box, nullptr) << number;
    box->click();
    expected.push_back(SetProperty(property, box->isChecked() ? "bool 1" : "bool 0"));
  }
  // The radio pair: the button turned on records; its partner turned off does not.
  WidgetOf<QAbstractButton>(window, 107)->click();
  expected.push_back(SetProperty(FOUR_CHAR_CODE("pMgs"), "bool 1"));
  std::string lines = Flushed();
  for (const std::string& line : expected) EXPECT_EQ(Occurrences(lines, line + "\n"), 1u) << line << "\n" << lines;
  EXPECT_EQ(Occurrences(lines, "seld:type pMgs}"), 1u) << lines;
  for (const auto& [number, property] : boxes) WidgetOf<QAbstractButton>(window, number)->click();
  lines = Flushed();

  // The mode of data files has no property: choosing it records nothing.
  Choose(window, 202, FOUR_CHAR_CODE("tTXT"));
  EXPECT_EQ(Flushed(), lines + "flushed\n");

  // Pop-ups, fields and the firewall pane, each with the value it records.
  Choose(window, 201, FOUR_CHAR_CODE("tTXT"));
  Choose(window, 209, FOUR_CHAR_CODE("LErn"));
  Choose(window, 301, kFormatCommandBinHex);
  Choose(window, 611, CodeForEncoding(kCFStringEncodingUTF8));
  Choose(window, 103, FOUR_CHAR_CODE("-STC"));
  Choose(window, 104, FOUR_CHAR_CODE("!NUN"));
  Choose(window, 203, FOUR_CHAR_CODE("DNLN"));
  const std::string dropped = runtime_ / "dropped folder";
  ASSERT_EQ(mkdir(dropped.c_str(), 0700), 0);
  EXPECT_TRUE(DropFolder(window, 203, dropped));
  Type(window, 715, "42");
  Choose(window, 401, FOUR_CHAR_CODE("SX5 "));
  Type(window, 402, "socks.example");
  Type(window, 403, "1081");
  Choose(window, 401, ProxyTypeToCommand(1));
  Type(window, 402, "gate.example");
  Type(window, 404, "firewall-user");
  Type(window, 405, "hunter2");
  Type(window, 406, "inside.example");
  lines = Flushed();
  const std::pair<OSType, std::string> values[] = {
      {FOUR_CHAR_CODE("pDDM"), "enum " + Code(WithCommand(FOUR_CHAR_CODE("tTXT")).GetEnumeration())},
      {FOUR_CHAR_CODE("pESt"), "enum " + Code(LineEndingToEnum(3))},
      {FOUR_CHAR_CODE("pUBF"), "enum " + Code(FormatCodeToEnum(SInt16(CommandToFormatCode(kFormatCommandBinHex))))},
      {FOUR_CHAR_CODE("pPEc"), "enum " + Code(CodeForEncoding(kCFStringEncodingUTF8))},
      {FOUR_CHAR_CODE("pDSh"), "TEXT \"\""},
      {FOUR_CHAR_CODE("pNfO"), "enum " + Code(NotifyOptionToEnum(0))},
      {FOUR_CHAR_CODE("pUDF"), "bool 0"},
      {FOUR_CHAR_CODE("pUDF"), "bool 1"},
      {FOUR_CHAR_CODE("pRDy"), "long 42"},
      {FOUR_CHAR_CODE("pSkV"), "enum " + Code(SocksVersionToEnum(1280))},
      {FOUR_CHAR_CODE("pSkH"), "TEXT \"socks.example\""},
      {FOUR_CHAR_CODE("pSkP"), "long 1081"},
      {FOUR_CHAR_CODE("pPxy"), "bool 1"},
      {FOUR_CHAR_CODE("pPTy"), "enum " + Code(ProxyTypeToEnum(1))},
      {FOUR_CHAR_CODE("pPxS"), "TEXT \"gate.example\""},
      {FOUR_CHAR_CODE("pPUs"), "TEXT \"firewall-user\""},
      {FOUR_CHAR_CODE("pPPw"), "TEXT \"" + RecordedPasswordPlaceholder() + "\""},
      {FOUR_CHAR_CODE("pDPD"), "TEXT \"inside.example\""}};
  for (const auto& [property, data] : values) {
    SCOPED_TRACE(Code(property));
    EXPECT_NE(lines.find(SetProperty(property, data) + "\n"), std::string::npos) << lines;
  }
  // The dropped folder is set as a file the script can name, before the
  // download folder is turned on.
  const size_t folder_set = lines.find("seld:type pDDr} data:alis ");
  EXPECT_NE(folder_set, std::string::npos) << lines;
  EXPECT_LT(folder_set, lines.find(SetProperty(FOUR_CHAR_CODE("pUDF"), "bool 1"))) << lines;
  // Choosing SOCKS 5 turned the FTP proxy off and the gateway on, in that order.
  EXPECT_NE(
      lines.find(SetProperty(FOUR_CHAR_CODE("pPxy"), "bool 0\n") + SetProperty(FOUR_CHAR_CODE("pSks"), "bool 1\n") +
                 SetProperty(FOUR_CHAR_CODE("pSkV"), "enum " + Code(SocksVersionToEnum(1280)))),
      std::string::npos)
      << lines;
  // No keystroke of the password reached the recording.
  for (const char* part : {"hunter2", "\"h\"", "\"hu\""})
    EXPECT_EQ(lines.find(std::string("pPPw} data:TEXT ") + part), std::string::npos) << lines;
  EXPECT_EQ(lines.find("hunter2"), std::string::npos) << lines;

  LazyType("public.data").Resolve().SetTransferMode(data_mode);
  DisposeWindow(window.Get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ProxyPassword.Set(std::string());
  std::ofstream(stop) << "";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines().find("stopped\n") != std::string::npos; }, 30000)) << Lines();
  kill(recorder.Pid(), SIGTERM);
  recorder.Wait();
}

}  // namespace
