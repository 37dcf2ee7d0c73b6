// A second start hands its command line to the running copy, which is this
// test program: a URL opens a transfer window that lists the folder on a
// real server, a refused URL opens nothing and fails the second start, no
// arguments bring a window back, and a handed file is opened by its type,
// never run.
#include "tests/windows/transfer_window_support.h"

#include "app/OneRunningCopy.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenConnections.h"
#include "engine/ProtocolObjects.h"
#include "engine/StartCommand.h"
#include "files/FilesAndForks.h"
#include "prefs/Preferences.h"
#include "shortcuts/NewConnection.h"
#include "tests/app/one_copy/one_copy_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTimer>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Plays the running copy inside the test process: a test takes the application port, starts the
// real program as a child through SecondStart and keeps its own event loop turning, so that the
// child's request is answered while the test waits for it. The checks then read the child's exit
// status and output, the windows open in this process and the transcript gathered by the fixture.
// Hooks, preferences and the runtime folder are shared by the whole process, so they are saved,
// replaced and put back around each test.
template <class T>
class Setting {
 public:
  // The old value is read in the initializer list, before the body overwrites it.
  Setting(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~Setting() { preference_.Set(saved_); }
  // A copy would put the saved value back a second time, perhaps over a newer one.
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

struct Started {
  // Stays -1 until the child's end was seen; the dialog test waits for a value of 0 or more to
  // know that its nested start is over.
  int status = -1;
  std::string output;
};

class HandOver : public testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset variable is kept as an empty string, which TearDown turns back into an unset one.
    saved_runtime_ = runtime != nullptr ? runtime : "";
    // Has to come before a test takes the port: the second start gets its environment from the
    // same folder, and the two copies meet at a socket there.
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    make_window_table();
    register_list_view_callbacks();
    // Both hook tables are copied before the installers below run, so TearDown gives back the
    // state from before the test.
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_apple_event_handlers();
    saved_sink_ = SetTranscriptSink([this](const std::string& entry) { transcript_ += entry; });
  }
  void TearDown() override {
    release_application_port();
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
    HideWindow(transcript_window().Get());
    // The sink holds a pointer to this fixture, so it must be replaced before the fixture is
    // destroyed; doing it after the windows are closed lets their last entries still reach
    // transcript_.
    SetTranscriptSink(saved_sink_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  // Starts the program again with the arguments and runs this copy's loop
  // until that start has ended.
  Started SecondStart(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUOLT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string log = runtime_ / "second-start.log";
    testpeers::Process process(argv, ProgramEnvironment(runtime_), log);
    // A process descriptor becomes readable when its process ends, so the loop can ask with a zero
    // timeout between events. Blocking in Wait here instead would stop this copy from answering,
    // and the child would wait for that answer.
    int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
    EXPECT_GE(handle, 0);
    bool ended = RunLoopUntil(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          return poll(&watch, 1, 0) > 0;
        },
        60000);
    close(handle);
    Started started;
    EXPECT_TRUE(ended) << "the second start did not end";
    // Wait is called only once the end was seen, since it would otherwise block past the time
    // limit; after a timeout the status remains -1.
    if (ended) started.status = process.Wait();
    started.output = testpeers::ReadFile(log);
    return started;
  }

  static bool Listed(TransferWindow* tw) {
    // The four conditions must hold at the same moment: a valid list alone does not show that the
    // window's command and its connection have come to rest.
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000);
  }

  // Mode 0700 keeps the folder to its owner, as is required of a runtime folder.
  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string transcript_;
  LoginStatesInstalled states_;
  // With proxy and gateway off, connections go straight to the test server on 127.0.0.1. These
  // members are destroyed after TearDown, so the preferences hold while the windows are being
  // closed.
  Setting<bool> no_proxy_{UseProxyServer, false};
  Setting<bool> no_socks_{UseSocksGateway, false};
  Setting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};

 private:
  std::string saved_runtime_;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  TranscriptSink saved_sink_;
};

TEST_F(HandOver, AHandedURLOpensANewWindowThatListsItsFolder) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  mkdir((pyftpd.Root() + "/pub/docs").c_str(), 0755);
  std::ofstream(pyftpd.Root() + "/pub/readme.txt") << "read me";
  std::ofstream(pyftpd.Root() + "/pub/docs/guide.txt") << "guide";
  // Without the port held here, the child would find no running copy, become one itself and not
  // end.
  ASSERT_TRUE(take_application_port());
  const std::string server = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port());
  struct Case {
    std::string url, folder;
    std::vector<std::string> names;
  } cases[] = {
      {server + "/pub/", "/pub", {"docs", "readme.txt"}},
      // Without the slash the item is gone into, being a folder.
      {server + "/pub/docs", "/pub/docs", {"guide.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Started second = SecondStart({c.url});
    EXPECT_EQ(second.status, 0) << second.output;
    std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
    // Each case closes its own window, so a count of one also shows that the URL did not open two.
    ASSERT_EQ(windows.size(), 1u) << transcript_;
    TransferWindow* tw = windows[0];
    ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state) << transcript_;
    // The folder may be kept with a trailing slash: "/pub/" is cut to "/pub" before comparing,
    // while the size check leaves the root "/" whole.
    std::string folder = tw->work_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(TransferWindowTest::Column(tw, 0), c.names);
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    ASSERT_NE(object, nullptr) << "the window has no view";
    EXPECT_TRUE(IsWindowVisible(object->nib_window.Get()));
    close_transfer_window_now(tw);
    FlushEvents();
  }
}

TEST_F(HandOver, ARefusedURLOpensNothingAndTheSecondStartFails) {
  testpeers::PyFtpServer pyftpd;
  ASSERT_TRUE(take_application_port());
  const std::string server = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port());
  // Decoded, the first URL's path reads "/pub", a line break, then "DELE x/"; FTP ends a command
  // at a line break. The second has a host that begins with a dash, like a command-line option,
  // and the third a scheme other than FTP. The last adds 301 characters to the server's address.
  for (const std::string& url : {
           server + "/pub%0D%0ADELE%20x/",  // a second command on the connection
           std::string("ftp://-oProxyCommand=x/pub/"), std::string("http://127.0.0.1/pub/readme.txt"),
           server + "/" + std::string(300, 'a'),  // longer than an event may carry
       }) {
    SCOPED_TRACE(url);
    Started second = SecondStart({url});
    EXPECT_EQ(second.status, 1) << second.output;
    // The message shows that the refusal came from this copy, not from a child that failed before
    // handing anything over.
    EXPECT_NE(second.output.find("the running copy answered with error"), std::string::npos) << second.output;
    EXPECT_TRUE(transfer_windows_front_to_back().empty());
  }
  // An FTP login begins with USER, so its absence from the log shows that none was tried.
  EXPECT_EQ(pyftpd.Log().find("USER"), std::string::npos) << "nothing reached the server";
}

TEST_F(HandOver, NoArgumentsBringAWindowBack) {
  ASSERT_TRUE(take_application_port());
  TextWindowRef transcript = transcript_window();
  // Hidden first, so that only the second start can account for its being visible later.
  HideWindow(transcript.Get());
  ASSERT_FALSE(transcript.IsVisible());
  Started second = SecondStart({});
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(transcript.IsVisible());
}

TEST_F(HandOver, AStartWithoutArgumentsEndsAtOnceAndTheDialogItBringsIsClosedByAURLSentMeanwhile) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  std::ofstream(pyftpd.Root() + "/pub/readme.txt") << "read me";
  ASSERT_TRUE(take_application_port());
  Setting<bool> show_dialog{ShowConnectWindow, true};
  const OpenConnectionHooks saved_hooks = open_connection_hooks();
  install_new_connection_dialog();
  OpenConnectionHooks& hooks = open_connection_hooks();
  // The real dialog is copied out before the hook is replaced; calling it through the hook from
  // inside the wrapper would call the wrapper again.
  const auto dialog = hooks.run_new_connection_dialog;
  ASSERT_TRUE(dialog);
  HideWindow(transcript_window().Get());
  // While the dialog waits for its user, another start hands a URL.
  int shown = 0;
  Started handing;
  std::optional<ShortcutRecord> chosen;
  hooks.run_new_connection_dialog = [&](const std::string& title, TransferWindow* tw, const ShortcutRecord* prefill,
                                        SInt16 code, bool flag) {
    ++shown;
    // The zero timer fires only once an event loop runs again, which is the dialog's own.
    // SecondStart then runs inside the open dialog, and the URL it hands over arrives while the
    // dialog is still waiting.
    QTimer::singleShot(0,
                       [&] { handing = SecondStart({"ftp://127.0.0.1:" + std::to_string(pyftpd.Port()) + "/pub/"}); });
    chosen = dialog(title, tw, prefill, code, flag);
    return chosen;
  };
  Started reopening = SecondStart({});
  EXPECT_EQ(reopening.status, 0) << reopening.output;
  // The nested start fills in handing only when it has ended, so this waits for it, whichever of
  // the two starts is over first.
  EXPECT_TRUE(RunLoopUntil([&] { return handing.status >= 0; }, 60000)) << "the dialog stayed up";
  // The wrapper refers to locals of this test, so it must be out of the hooks before they go.
  open_connection_hooks() = saved_hooks;
  EXPECT_EQ(shown, 1);
  // An empty choice means the dialog gave no shortcut to connect to, so the window found below
  // comes from the handed URL.
  EXPECT_FALSE(chosen) << "the dialog connected by itself";
  EXPECT_EQ(handing.status, 0) << handing.output;
  std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
  ASSERT_EQ(windows.size(), 1u) << transcript_;
  ASSERT_TRUE(Listed(windows[0])) << transcript_;
  EXPECT_EQ(TransferWindowTest::Column(windows[0], 0), std::vector<std::string>{"readme.txt"});
}

TEST_F(HandOver, AHandedFileIsOpenedByItsTypeAndNeverRun) {
  ASSERT_TRUE(take_application_port());
  testpeers::TempFolder files("files");
  const std::string marker = files / "ran";
  const std::string script = files / "script.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  // The script is made executable so that launching it by mistake would work and leave the marker,
  // which the last check looks for.
  chmod(script.c_str(), 0755);
  const std::string text = files / "notes.txt";
  std::ofstream(text) << "notes";

  // The text file says it is text; the script says nothing.
  {
    FSRef ref;
    FSSpec spec;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(text.c_str()), &ref, nullptr), noErr);
    // No catalog fields are asked for; the call only turns the reference into the FSSpec that
    // FSpSetFInfo takes.
    ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
    FInfo info{};
    info.fdType = FOUR_CHAR_CODE("TEXT");
    info.fdCreator = FOUR_CHAR_CODE("ttxt");
    ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
  }
  std::vector<std::string> opened;
  // Takes the place of a real text window: it records the path and reports success. It refers to
  // the local list, so the table is cleared right after the start has ended.
  handed_document_openers()[FOUR_CHAR_CODE("TEXT")] = [&](const FSSpec& spec) {
    FSRef ref;
    FSpMakeFSRef(&spec, &ref);
    opened.push_back(ref.path);
    return OSErr(noErr);
  };
  Started second = SecondStart({script, text, "missing.txt"});
  handed_document_openers().clear();
  // The missing file is named and fails the start; the others are handed.
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("missing.txt: no such file"), std::string::npos) << second.output;
  // Exactly one path: the script did not reach the text opener, and neither its refusal nor the
  // missing file kept the text file from being opened.
  EXPECT_EQ(opened, std::vector<std::string>{text});
  EXPECT_NE(transcript_.find("\"" + script + "\" was not opened: Quolt does not open documents of type"),
            std::string::npos)
      << transcript_;
  EXPECT_FALSE(testpeers::Exists(marker)) << "the handed script was run";
}

}  // namespace
