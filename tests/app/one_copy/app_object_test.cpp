// The application object as another program sees it over the port: a peer
// written apart from the program's code (ae_peer.py) reads and sets the
// settings as properties, counts windows, and records what the user does by
// hand while this test program, the running copy, does it.
#include "tests/app/one_copy/script_peer_support.h"

#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/QuitSequence.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/EngineUtilities.h"
#include "engine/OpenConnections.h"
#include "engine/ServerTransfer.h"
#include "engine/StartCommand.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "prefs/Preferences.h"
#include "scripting/ApplicationObject.h"
#include "scripting/ScriptRecording.h"
#include "scripting/SelfEvents.h"
#include "scripting/SuspendedEvents.h"
#include "shortcuts/NewConnection.h"
#include "tests/app/one_copy/one_copy_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"
#include "tests/support/XSession.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferWindowCommands.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QTest>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Code(OSType code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

// The value element that follows the key in the XML preferences file, such
// as "<integer>12</integer>" or "<true/>"; empty when the key is not there.
std::string StoredElement(const std::string& file, const std::string& key) {
  size_t at = file.find("<key>" + key + "</key>");
  if (at == std::string::npos) return std::string();
  at = file.find('<', file.find("</key>", at) + 6);
  size_t end = file.find('>', at);
  if (file.compare(end - 1, 1, "/") != 0) end = file.find('>', file.find("</", end));
  return file.substr(at, end + 1 - at);
}

// The settings' key in the user's file: the chain's first storage.
std::string FileKey(const std::string& chain) {
  if (chain.rfind("CF ", 0) != 0) return std::string();
  return chain.substr(3, chain.find(',') == std::string::npos ? std::string::npos : chain.find(',') - 3);
}

class AppObject : public ScriptPeer {
 protected:
  void SetUp() override {
    ScriptPeer::SetUp();
    if (HasFatalFailure()) return;
    install_connection_openers();
    install_new_connection_dialog();
    // Transfer windows carry out their own commands, as the shell makes them.
    saved_shell_ = transfer_window_shell_hooks();
    transfer_window_shell_hooks().install_window_commands = [](::WindowRef window) {
      InstallTransferWindowCommandHandlers(Utilities::WindowRef(window));
    };
  }
  void TearDown() override {
    ScriptPeer::TearDown();
    transfer_window_shell_hooks() = saved_shell_;
  }

  // Sends each line as one event and gives the answers, one per line.
  std::vector<std::string> Ask(const std::vector<std::string>& lines) {
    const std::string script = runtime_ / ("script" + std::to_string(++peers_) + ".txt");
    std::ofstream(script) << [&] {
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      return text;
    }();
    std::vector<std::string> answers;
    std::istringstream output(RunPeer({"props", folder_, script}));
    for (std::string line; std::getline(output, line);) answers.push_back(line);
    return answers;
  }

 private:
  TransferWindowShellHooks saved_shell_;
};

std::string PreferencesFile() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quolt/com.tallowin.Quolt.plist";
}

// Every plain setting is read, set to another value and read again; the
// set is in the preferences file at once. The enumerated settings, the
// refused values and the standard properties follow as a table.
TEST_F(AppObject, ApplicationPropertiesAreReadAndSetAsTheSettingsTheyName) {
  struct Line {
    std::string send;
    std::string answer;
  };
  std::vector<Line> lines;
  // What the file holds once every line has run, by key.
  std::map<std::string, std::string> stored;
  for (const ApplicationProperty& property : ApplicationProperties()) {
    const std::string code = Code(property.code);
    switch (property.kind) {
      case ApplicationValueKind::kBoolean: {
        Preference<bool>& preference = *std::get<Preference<bool>*>(property.preference);
        const bool now = preference.Get();
        stored[FileKey(preference.DescribeChain())] = now ? "<false/>" : "<true/>";
        lines.push_back({"get " + code, "errn 0 bool " + std::to_string(now)});
        lines.push_back({"set " + code + " bool " + (now ? "false" : "true"), "errn 0 -"});
        lines.push_back({"get " + code, "errn 0 bool " + std::to_string(!now)});
        break;
      }
      case ApplicationValueKind::kShort:
        lines.push_back({"set " + code + " shor 12", "errn 0 -"});
        lines.push_back({"get " + code, "errn 0 shor 12"});
        stored[FileKey(std::get<Preference<SInt16>*>(property.preference)->DescribeChain())] = "<integer>12</integer>";
        break;
      case ApplicationValueKind::kUShort:
        lines.push_back({"set " + code + " long 2121", "errn 0 -"});
        lines.push_back({"get " + code, "errn 0 long 2121"});
        stored[FileKey(std::get<Preference<UInt16>*>(property.preference)->DescribeChain())] =
            "<integer>2121</integer>";
        break;
      case ApplicationValueKind::kLong:
        lines.push_back({"set " + code + " long 7777", "errn 0 -"});
        lines.push_back({"get " + code, "errn 0 long 7777"});
        stored[FileKey(std::get<Preference<PrefLong>*>(property.preference)->DescribeChain())] =
            "<integer>7777</integer>";
        break;
      case ApplicationValueKind::kText:
        // The password and the gateway are in the table below.
        if (code == "pPPw" || code == "pSkH") break;
        lines.push_back({"set " + code + " TEXT text-" + code, "errn 0 -"});
        lines.push_back({"get " + code, "errn 0 TEXT \"text-" + code + "\""});
        stored[FileKey(std::get<Preference<std::string>*>(property.preference)->DescribeChain())] =
            "<string>text-" + code + "</string>";
        break;
      default: break;
    }
  }
  // The file type flags: read, turned over, read back (what they read
  // first is the type registry's).
  std::vector<std::string> flags;
  for (const ApplicationProperty& property : ApplicationProperties())
    if (property.kind == ApplicationValueKind::kFileTypeFlag) flags.push_back(Code(property.code));
  std::vector<std::string> flag_reads;
  for (const std::string& code : flags) flag_reads.push_back("get " + code);
  const std::vector<std::string> before = Ask(flag_reads);
  ASSERT_EQ(before.size(), flags.size());
  std::vector<Line> flag_lines;
  for (size_t i = 0; i < flags.size(); ++i) {
    ASSERT_TRUE(before[i] == "errn 0 bool 0" || before[i] == "errn 0 bool 1") << flags[i] << " " << before[i];
    const bool now = before[i] == "errn 0 bool 1";
    flag_lines.push_back({"set " + flags[i] + " bool " + (now ? "false" : "true"), "errn 0 -"});
    flag_lines.push_back({"get " + flags[i], "errn 0 bool " + std::to_string(!now)});
  }
  lines.insert(lines.end(), flag_lines.begin(), flag_lines.end());

  const std::string log_file = runtime_ / "connection.log";
  std::ofstream(log_file) << "";
  const std::string downloads = runtime_ / "downloads";
  mkdir(downloads.c_str(), 0700);
  const std::vector<Line> table = {
      {"get pcls", "errn 0 type capp"},
      {"get pbst", "errn 0 type capp"},
      {"get deft", "errn 0 type obj "},
      {"bare", "errn 0 -"},
      {"get pins", "errn -1728 -"},
      {"get pusl", "errn -1728 -"},
      {"get sele", "errn -1728 -"},
      {"get zzzz", "errn -1728 -"},
      {"set zzzz bool true", "errn -10003 -"},
      {"set pnam TEXT other", "errn -10003 -"},
      {"get prdl", "errn -1728 -"},
      // Passwords are never read by scripts.
      {"get pPPw", "errn -10005 -"},
      // Upload formats: only those an upload of data can take.
      {"get pUBF", "errn 0 enum tAut"},
      {"set pUBF enum MBn1", "errn -10000 -"},
      {"set pUBF enum WTxt", "errn -10000 -"},
      {"get pUBF", "errn 0 enum tAut"},
      {"set pUBF enum RawD", "errn 0 -"},
      {"get pUBF", "errn 0 enum tBin"},
      {"set pPTy enum PxSh", "errn 0 -"},
      {"get pPTy", "errn 0 enum PxSh"},
      // A code of no row is refused; the setting stays.
      {"set pPTy enum Nope", "errn -10006 -"},
      {"get pPTy", "errn 0 enum PxSh"},
      {"set pNfO enum NSpk", "errn 0 -"},
      {"set pNfO enum NBee", "errn 0 -"},
      {"get pNfO", "errn 0 enum NBee"},
      {"set pSkV enum Sk50", "errn 0 -"},
      {"get pSkV", "errn 0 enum Sk50"},
      {"set pESt enum eolD", "errn 0 -"},
      {"get pESt", "errn 0 enum eolD"},
      {"set pESt enum what", "errn -10006 -"},
      {"get pESt", "errn 0 enum eolD"},
      {"set pDDM enum ctxt", "errn 0 -"},
      {"get pDDM", "errn 0 enum tTxt"},
      {"set pDDM enum Nope", "errn -10000 -"},
      {"get pDDM", "errn 0 enum tTxt"},
      {"set pPEc enum Nope", "errn -10006 -"},
      // The gateway's port comes with its host, or is SOCKS's own.
      {"set pSkH TEXT gw:1081", "errn 0 -"},
      {"get pSkH", "errn 0 TEXT \"gw\""},
      {"get pSkP", "errn 0 long 1081"},
      {"set pSkH TEXT gw", "errn 0 -"},
      {"get pSkP", "errn 0 long 1080"},
      // Out of the setting's range: refused, never cut to its low bits.
      {"set pMnP long 70000", "errn -10006 -"},
      {"set pMnP long -1", "errn -10006 -"},
      {"get pMnP", "errn 0 long 2121"},
      {"set pCTo long 40000", "errn -10006 -"},
      {"get pCTo", "errn 0 shor 12"},
      {"set pRDy long -5", "errn -10006 -"},
      {"get pRDy", "errn 0 long 7777"},
      {"set pNfS TEXT Gl\xC3\xB6"
       "ckchen",
       "errn 0 -"},
      {"get pNfS",
       "errn 0 utf8 \"Gl\xC3\xB6"
       "ckchen\""},
      {"get pTFt TEXT", "errn 0 TEXT \"text-pTFt\""},
      {"get pTkl TEXT", "errn -10009 -"},
      {"size pTFt", "errn 0 long 9"},
      {"count cQWF", "errn 0 long 0"},
      {"count cQWA", "errn 0 long 0"},
      {"count Nope", "errn -1728 -"},
      {"set pcli TEXT copied by a script", "errn 0 -"},
      {"get pcli", "errn 0 list{TEXT \"copied by a script\"}"},
      {"set pcli list one|two", "errn 0 -"},
      {"get pcli", "errn 0 list{TEXT \"two\"}"},
      {"set pwrl fss " + log_file, "errn 0 -"},
      {"set pDDr fss " + downloads, "errn 0 -"},
  };
  lines.insert(lines.end(), table.begin(), table.end());

  std::vector<std::string> sent;
  for (const Line& line : lines) sent.push_back(line.send);
  const std::vector<std::string> answers = Ask(sent);
  ASSERT_EQ(answers.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(answers[i], lines[i].answer) << lines[i].send;

  // The settings this copy runs with are those the script set.
  EXPECT_EQ(DefaultBinaryUploadFormat.Get(), 4);
  EXPECT_EQ(ProxyType.Get(), 1);
  EXPECT_EQ(NotifyOptions.Get(), 1);
  EXPECT_EQ(SocksGateway.Get(), "gw");
  EXPECT_EQ(SocksGatewayPort.Get(), 1080);
  EXPECT_EQ(NewLineStyle.Get(), 3);
  EXPECT_EQ(fancy_transfers, FancyTransfers.Get());
  // The connection log is recorded to, not played back.
  EXPECT_TRUE(StreamLogRecording.Get());
  EXPECT_FALSE(StreamLogPlayback.Get());
  EXPECT_EQ(Utilities::FileRef(StreamLogFile.Get(), false).GetPath(), log_file);
  std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->GetPath(), downloads);
  EXPECT_EQ(Ask({"get pDDr"}).front().rfind("errn 0 alis ", 0), 0u);

  stored["DefaultBinaryUploadFormat"] = "<integer>4</integer>";
  stored["SocksGateway"] = "<string>gw</string>";
  stored["SocksGatewayPort"] = "<integer>1080</integer>";
  stored["NotifySound"] =
      "<string>Gl\xC3\xB6"
      "ckchen</string>";
  stored.erase("");
  const std::string file = testpeers::ReadFile(PreferencesFile());
  for (const auto& [key, element] : stored) EXPECT_EQ(StoredElement(file, key), element) << key;

  // A stored 2 reads as a beep; the transcript counts once it shows.
  NotifyOptions.Set(2);
  transcript_window().Show();
  EXPECT_EQ(Ask({"get pNfO", "count cQWF", "set prdl fss " + log_file}),
            (std::vector<std::string>{"errn 0 enum NBee", "errn 0 long 1", "errn 0 -"}));
  EXPECT_TRUE(StreamLogPlayback.Get());
  EXPECT_FALSE(StreamLogRecording.Get());
}

// What a script puts on the clipboard is what another program of the
// desktop pastes.
TEST(AppObjectProgram, AClipboardSetByAScriptIsPastedByAnotherProgram) {
  testpeers::XSession display(false);
  ASSERT_FALSE(display.Display().empty()) << display.Log();
  testpeers::TempFolder runtime("runtime", 0700);
  auto environment = ProgramEnvironment(runtime);
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["DISPLAY"] = display.Display();
  const std::string socket_path = runtime.Path() + "/quolt/" + kApplicationPortName;
  const std::string log = runtime / "running.log";
  testpeers::Process running({QUOLT_BINARY}, environment, log);
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return accepted;
      },
      60))
      << testpeers::ReadFile(log);
  const std::string script = runtime / "script.txt";
  std::ofstream(script) << "set pcli TEXT pasted from a script\nget pcli\n";
  const std::string answer = runtime / "answer.log";
  testpeers::Process peer(
      {"/usr/bin/python3", std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/app/one_copy/ae_peer.py", "props",
       runtime.Path() + "/quolt", script},
      {}, answer);
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(testpeers::ReadFile(answer), "errn 0 -\nerrn 0 list{TEXT \"pasted from a script\"}\n");
  std::string pasted;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        pasted = display.Run({"xclip", "-o", "-selection", "clipboard"});
        return pasted == "pasted from a script";
      },
      30))
      << pasted;
  kill(running.Pid(), SIGTERM);
  running.Wait();
}

// The dialog's form, by the control IDs the nib gives its fields.
QWidget* VisibleForm(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  return nullptr;
}

template <class W>
W* Control(QWidget* form, int id) {
  for (W* child : form->findChildren<W*>())
    if (child->property("controlID").toInt() == id) return child;
  return nullptr;
}

void SendWindowEvent(WindowRef window, UInt32 kind) {
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassWindow, kind, GetCurrentEventTime(), kEventAttributeNone, &event), noErr);
  SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  SendEventToEventTarget(event, GetWindowEventTarget(window));
  ReleaseEvent(event);
}

void SendCommand(WindowRef window, UInt32 id) {
  HICommandExtended command{};
  command.commandID = id;
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                        &event),
            noErr);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  SendEventToEventTarget(event, GetWindowEventTarget(window));
  ReleaseEvent(event);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A recording peer hears the user's connection, window moves and zooms,
// refresh, the transcript's closing and a transfer window's closing, each
// once, as the script commands that do the same; closes made by a script or
// by the quit sequence, and everything while the event manager is too old
// to record, are not heard.
TEST_F(AppObject, ARecorderHearsTheUsersActionsAsScriptCommands) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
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
  ScopedSetting<bool> movement(RecordWindowMovement, true);
  ScopedSetting<bool> no_proxy(UseProxyServer, false);
  ScopedSetting<bool> no_socks(UseSocksGateway, false);

  // A new connection with a password, typed as a person would.
  const std::string port = std::to_string(pyftpd.Port());
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    QWidget* form = VisibleForm("NewConnectionDialog");
    if (form == nullptr) return;
    timer->stop();
    timer->deleteLater();
    QTest::keyClicks(Control<QLineEdit>(form, 3), "127.0.0.1");
    Control<QLineEdit>(form, 4)->setText(QString::fromStdString(pyftpd.User()));
    Control<QLineEdit>(form, 5)->setText(QString::fromStdString(pyftpd.Password()));
    Control<QCheckBox>(form, 26)->click();
    Control<QLineEdit>(form, 22)->setText(QString::fromStdString(port));
    QPushButton* connect = Control<QPushButton>(form, 28);
    if (!RunLoopUntil([&] { return connect->isEnabled(); })) {
      ADD_FAILURE() << "Connect stayed disabled";
      Control<QPushButton>(form, 29)->click();
      return;
    }
    connect->click();
  });
  timer->start(20);
  ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
  ASSERT_EQ(transfer_windows_front_to_back().size(), 1u);
  TransferWindow* tw = transfer_windows_front_to_back().front();
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == IDLE && tw->command == 0; }, 30000)) << transcript_;
  const WindowRef window = dynamic_cast<TransferWindowObject*>(tw->window.get())->nib_window.Get();
  std::string lines = Flushed();
  EXPECT_NE(lines.find(std::string("core/crel kocl:type cQWA insh:insl{kobj:null 0 bytes kpos:enum bgng} prdt:reco{"
                                   "pHNm:TEXT \"127.0.0.1:") +
                       std::to_string(pyftpd.Port()) + "\" pUid:TEXT \"" + pyftpd.User() + "\" pPwd:TEXT \"TYPE THE REAL PASSWORD HERE\"}"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find(pyftpd.Password()), std::string::npos) << lines;

  // A drag records the new bounds; one that ends where it began, nothing.
  Rect bounds;
  ASSERT_EQ(GetWindowBounds(window, kWindowGlobalPortRgn, &bounds), noErr);
  Rect moved = {SInt16(bounds.top + 30), SInt16(bounds.left + 40), SInt16(bounds.bottom + 30),
                SInt16(bounds.right + 40)};
  ASSERT_EQ(SetWindowBounds(window, kWindowGlobalPortRgn, &moved), noErr);
  FlushEvents();
  ASSERT_EQ(GetWindowBounds(window, kWindowGlobalPortRgn, &moved), noErr);
  SendWindowEvent(window, kEventWindowDragCompleted);
  SendWindowEvent(window, kEventWindowDragCompleted);
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, "seld:type pbnd"), 1u) << lines;
  EXPECT_NE(lines.find("core/setd ----:obj {want:type prop from:obj {want:type cwin from:null 0 bytes form:enum indx "
                       "seld:long 1} form:enum prop seld:type pbnd} data:qdrt " +
                       std::to_string(moved.top) + " " + std::to_string(moved.left) + " " +
                       std::to_string(moved.bottom) + " " + std::to_string(moved.right)),
            std::string::npos)
      << lines;

  // The zoom box, and Refresh of the front transfer window.
  SendWindowEvent(window, kEventWindowZoom);
  SendCommand(window, FOUR_CHAR_CODE("RFD!"));
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, "seld:type pzum} data:bool "), 1u) << lines;
  EXPECT_NE(lines.find("QuLT/Rfsh ----:obj {want:type cQWA from:null 0 bytes form:enum indx seld:long 1}"),
            std::string::npos)
      << lines;

  // The transcript's closing only hides it, and is recorded as its close.
  transcript_window().Show();
  SendCommand(transcript_window().Get(), FOUR_CHAR_CODE("clos"));
  EXPECT_FALSE(transcript_window().IsVisible());
  lines = Flushed();
  EXPECT_NE(lines.find("core/clos ----:obj {want:type cwin from:null 0 bytes form:enum name seld:TEXT \"" +
                       transcript_window().GetTitle() + "\"}"),
            std::string::npos)
      << lines;

  // Closes asked by a script and during the quit are not recorded; the
  // user's close of a transfer window is, by its title.
  const std::string title = Utilities::WindowRef(window).GetTitle();
  bool closed = false;
  quit_in_progress = true;
  TransferWindow* other = nullptr;
  ASSERT_EQ(open_transfer_window("quitting.example", "", 0, Rect{0, 0, 0, 0}, true, &other), noErr);
  const WindowRef quitting = dynamic_cast<TransferWindowObject*>(other->window.get())->nib_window.Get();
  request_window_close(
      Utilities::WindowRef(quitting), kSaveOptionNo, true, [&] { closed = true; }, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return closed; }));
  quit_in_progress = false;
  closed = false;
  ASSERT_EQ(open_transfer_window("scripted.example", "", 0, Rect{0, 0, 0, 0}, true, &other), noErr);
  const WindowRef scripted = dynamic_cast<TransferWindowObject*>(other->window.get())->nib_window.Get();
  request_window_close(
      Utilities::WindowRef(scripted), kSaveOptionNo, false, [&] { closed = true; }, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return closed; }));
  closed = false;
  request_window_close(
      Utilities::WindowRef(window), kSaveOptionNo, true, [&] { closed = true; }, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return closed; }, 30000));
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, "core/clos "), 2u) << lines;
  EXPECT_NE(
      lines.find("core/clos ----:obj {want:type cwin from:null 0 bytes form:enum name seld:TEXT \"" + title + "\"}"),
      std::string::npos)
      << lines;

  // An event manager older than 1.1 records nothing at all.
  const long version = apple_event_manager_version;
  apple_event_manager_version = 0x01008000;
  const size_t heard = Lines().size();
  RecordRefresh();
  RecordQuit();
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pTkl"), true);
  apple_event_manager_version = version;
  EXPECT_EQ(Flushed().size(), heard + std::string("flushed\n").size());

  // A proxy password set by hand is recorded as the placeholder.
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pPPw"), std::string("hunter2"));
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pMnP"), SInt16(2000));
  lines = Flushed();
  EXPECT_NE(lines.find("seld:type pPPw} data:TEXT \"TYPE THE REAL PASSWORD HERE\""), std::string::npos) << lines;
  EXPECT_NE(lines.find("seld:type pMnP} data:long 2000"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("hunter2"), std::string::npos) << lines;

  std::ofstream(stop) << "";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines().find("stopped\n") != std::string::npos; }, 30000)) << Lines();
  kill(recorder.Pid(), SIGTERM);
  recorder.Wait();
}

}  // namespace
