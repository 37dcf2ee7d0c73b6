// Another program of the user talks to the running copy (this test program)
// over its port: a peer written apart from the program's code (ae_peer.py)
// sends events, listens on a reply port of its own, and records. Events are
// answered when their work ends, events of start-up wait for its end,
// damaged events are refused while the copy runs on, and a recorder hears
// what the user opens until it stops.
#include "tests/windows/transfer_window_support.h"

#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/EngineUtilities.h"
#include "engine/StartCommand.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "prefs/Preferences.h"
#include "scripting/SuspendedEvents.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Ports.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Peer : public testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_apple_event_handlers();
    saved_sink_ = SetTranscriptSink([this](const std::string& entry) { transcript_ += entry; });
    ASSERT_TRUE(take_application_port());
    folder_ = QuoltMessagePortFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    release_application_port();
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
    handed_document_openers().clear();
    HideWindow(transcript_window().Get());
    SetTranscriptSink(saved_sink_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    scripting_starting_up = false;
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  std::vector<std::string> PeerCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/app/one_copy/ae_peer.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // Runs the peer to its end while this copy's loop runs; its output.
  std::string RunPeer(const std::vector<std::string>& arguments) {
    const std::string log = runtime_ / ("peer" + std::to_string(++peers_) + ".log");
    testpeers::Process process(PeerCommand(arguments), {}, log);
    int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
    EXPECT_GE(handle, 0);
    bool ended = RunLoopUntil(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          return poll(&watch, 1, 0) > 0;
        },
        60000);
    close(handle);
    EXPECT_TRUE(ended) << "the peer did not end";
    if (ended) {
      EXPECT_EQ(process.Wait(), 0) << testpeers::ReadFile(log);
    }
    return testpeers::ReadFile(log);
  }

  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string folder_;
  std::string transcript_;
  LoginStatesInstalled states_;
  int peers_ = 0;

 private:
  std::string saved_runtime_;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  TranscriptSink saved_sink_;
};

std::string TextFile(const testpeers::TempFolder& folder, const std::string& name) {
  const std::string path = folder / name;
  std::ofstream(path) << name;
  FSRef ref;
  FSSpec spec;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  EXPECT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
  FInfo info{};
  info.fdType = FOUR_CHAR_CODE("TEXT");
  info.fdCreator = FOUR_CHAR_CODE("ttxt");
  EXPECT_EQ(FSpSetFInfo(&spec, &info), noErr);
  return path;
}

std::vector<std::string>* CollectOpened() {
  static std::vector<std::string> opened;
  opened.clear();
  handed_document_openers()[FOUR_CHAR_CODE("TEXT")] = [](const FSSpec& spec) {
    FSRef ref;
    FSpMakeFSRef(&spec, &ref);
    opened.push_back(ref.path);
    return OSErr(noErr);
  };
  return &opened;
}

TEST_F(Peer, AURLEventIsAnsweredWhenItsListingEndsAndANoReplyEventRunsUnanswered) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  std::ofstream(pyftpd.Root() + "/pub/readme.txt") << "read me";
  const std::string url = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port()) + "/pub/";
  std::string answer = RunPeer({"send", folder_, "GURL", "GURL", url});
  EXPECT_EQ(answer, "errn 0\n");
  std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
  ASSERT_EQ(windows.size(), 1u) << transcript_;
  // Answered once the command ended: the window had listed its folder.
  EXPECT_TRUE(windows[0]->file_list_valid);
  EXPECT_EQ(TransferWindowTest::Column(windows[0], 0), std::vector<std::string>{"readme.txt"});
  close_transfer_window_now(windows[0]);
  FlushEvents();

  // Without a reply port the event runs and nobody is answered.
  answer = RunPeer({"send", folder_, "GURL", "GURL", url, "--no-reply", "--timeout", "1"});
  EXPECT_EQ(answer, "no answer\n");
  EXPECT_TRUE(RunLoopUntil([&] { return transfer_windows_front_to_back().size() == 1; }, 30000));

  // An event nobody handles is answered with its error and text.
  answer = RunPeer({"send", folder_, "Test", "none"});
  EXPECT_EQ(answer.substr(0, 11), "errn -1708\n") << answer;
}

TEST_F(Peer, AURLEventWhoseWindowClosesFirstIsAnsweredCancelled) {
  // A server that takes the connection and never greets: the command waits.
  int port = 0;
  const int listener = testpeers::LoopbackListener(4, &port);
  ASSERT_GE(listener, 0);
  const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/pub/";
  const std::string log = runtime_ / "cancelled.log";
  testpeers::Process process(PeerCommand({"send", folder_, "GURL", "GURL", url}), {}, log);
  ASSERT_TRUE(RunLoopUntil([&] { return transfer_windows_front_to_back().size() == 1; }, 30000));
  close_transfer_window_now(transfer_windows_front_to_back()[0]);
  int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        pollfd watch{handle, POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
      },
      30000));
  close(handle);
  EXPECT_EQ(process.Wait(), 0);
  std::string answer = testpeers::ReadFile(log);
  EXPECT_EQ(answer.substr(0, 10), "errn -128\n") << answer;
  EXPECT_NE(answer.find("errs "), std::string::npos) << answer;
  close(listener);
}

// A script's event that a window holds, as the window of a command that
// waits for its user holds it.
TransferWindow* g_holding = nullptr;
OSErr HoldEventInWindow(const AppleEvent* event, AppleEvent* reply, SRefCon) {
  if (g_holding == nullptr || AESuspendTheCurrentEvent(event) != noErr) return errAEEventNotHandled;
  g_holding->event = *event;
  g_holding->reply = *reply;
  return noErr;
}

TEST_F(Peer, AScriptedCommandDisplacedByANewerOneOfItsWindowIsAnsweredCancelled) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  std::ofstream(pyftpd.Root() + "/pub/readme.txt") << "read me";
  const std::string url = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port()) + "/pub/";
  ASSERT_EQ(RunPeer({"send", folder_, "GURL", "GURL", url}), "errn 0\n");
  ASSERT_EQ(transfer_windows_front_to_back().size(), 1u);
  g_holding = transfer_windows_front_to_back()[0];

  ASSERT_EQ(AEInstallEventHandler(FOUR_CHAR_CODE("Test"), FOUR_CHAR_CODE("hold"), HoldEventInWindow, nullptr, false),
            noErr);
  const std::string held_log = runtime_ / "held.log";
  testpeers::Process held(PeerCommand({"send", folder_, "Test", "hold"}), {}, held_log);
  EXPECT_TRUE(RunLoopUntil([&] { return g_holding->event.dataHandle != nullptr; }, 30000));

  // The next script's URL of that server goes to the idle window: its own
  // event is answered when the listing ends, the one it displaced at once.
  EXPECT_EQ(RunPeer({"send", folder_, "GURL", "GURL", url}), "errn 0\n");
  EXPECT_EQ(transfer_windows_front_to_back(), std::vector<TransferWindow*>{g_holding});
  int handle = int(syscall(SYS_pidfd_open, held.Pid(), 0));
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        pollfd watch{handle, POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
      },
      30000))
      << "the displaced event was never answered";
  close(handle);
  EXPECT_EQ(held.Wait(), 0);
  const std::string answer = testpeers::ReadFile(held_log);
  EXPECT_EQ(answer.substr(0, 10), "errn -128\n") << answer;
  AERemoveEventHandler(FOUR_CHAR_CODE("Test"), FOUR_CHAR_CODE("hold"), HoldEventInWindow, false);
  g_holding = nullptr;
}

TEST_F(Peer, OpenDocumentsSentWhileStartingRunInOrderAfterwards) {
  testpeers::TempFolder files("files");
  std::vector<std::string>* opened = CollectOpened();
  std::vector<std::string> paths = {TextFile(files, "a.txt"), TextFile(files, "b.txt"), TextFile(files, "c.txt")};
  scripting_starting_up = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    RunPeer({"odoc", folder_, paths[i]});
    ASSERT_TRUE(RunLoopUntil([&] { return SuspendedEventCount() == i + 1; }, 10000));
  }
  EXPECT_TRUE(opened->empty());
  scripting_starting_up = false;
  ResumeSuspendedEvents(true);
  // Each opens on the loop's next pass after its event is answered.
  EXPECT_TRUE(RunLoopUntil([&] { return opened->size() >= paths.size(); }, 10000));
  EXPECT_EQ(*opened, paths);
}

TEST_F(Peer, DamagedEventsAreRefusedAndTheCopyRunsOn) {
  struct Case {
    std::string kind, answer;
  } cases[] = {{"truncated", "errn -1702\n"}, {"deep", "errn -1702\n"}, {"big", "no answer\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(RunPeer({"damaged", folder_, c.kind}), c.answer);
    EXPECT_EQ(RunPeer({"send", folder_, "aevt", "rapp"}), "errn 0\n") << "the copy no longer answers";
  }
  EXPECT_TRUE(transfer_windows_front_to_back().empty());
}

TEST_F(Peer, AnotherUsersProcessGetsNothing) {
  ASSERT_EQ(geteuid(), 0u) << "the peer is run as another user, which needs root";
  // The other user can reach the socket; only its credentials differ.
  chmod(runtime_.Path().c_str(), 0755);
  chmod(folder_.c_str(), 0755);
  chmod((folder_ + "/QuLT").c_str(), 0777);
  testpeers::TempFolder other("other", 0777);
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  std::vector<std::string> peer = PeerCommand({"send", other.Path(), "aevt", "rapp", "--timeout", "2"});
  // The other user runs a copy of the peer: the checkout may lie in a
  // folder only its owner can enter.
  const std::string script = other / "ae_peer.py";
  ASSERT_TRUE(std::filesystem::copy_file(peer[1], script));
  peer[1] = script;
  // The peer's reply port lives in a folder it may write; the request goes
  // to the copy's socket through a link there.
  symlink((folder_ + "/QuLT").c_str(), (other / "QuLT").c_str());
  argv.insert(argv.end(), peer.begin(), peer.end());
  const std::string log = runtime_ / "other.log";
  TextWindowRef transcript = transcript_window();
  HideWindow(transcript.Get());
  testpeers::Process process(argv, {}, log);
  int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        pollfd watch{handle, POLLIN, 0};
        return poll(&watch, 1, 0) > 0;
      },
      30000));
  close(handle);
  process.Wait();
  EXPECT_EQ(testpeers::ReadFile(log), "no answer\n");
  EXPECT_FALSE(transcript.IsVisible()) << "the other user's reopen was run";
  chmod(folder_.c_str(), 0700);
}

TEST_F(Peer, ARecorderHearsTheDocumentsOpenedUntilItStops) {
  testpeers::TempFolder files("files");
  std::vector<std::string>* opened = CollectOpened();
  const std::string notes = TextFile(files, "notes.txt");
  const std::string out = runtime_ / "recorded.txt";
  const std::string stop = runtime_ / "stop";
  testpeers::Process recorder(PeerCommand({"record", folder_, out, stop}), {}, runtime_ / "recorder.log");
  auto Lines = [&] { return testpeers::ReadFile(out); };
  ASSERT_TRUE(RunLoopUntil([&] { return Lines() == "answered\n"; }, 30000)) << Lines();

  FSRef ref;
  FSSpec spec;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(notes.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
  // As File > Open does.
  EXPECT_EQ(open_document(spec), noErr);
  EXPECT_EQ(*opened, std::vector<std::string>{notes}) << "a recorded event was run again";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines() == "answered\naevt/odoc alis\n"; }, 30000)) << Lines();

  std::ofstream(stop) << "";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines().find("stopped\n") != std::string::npos; }, 30000)) << Lines();
  EXPECT_EQ(open_document(spec), noErr);
  std::ofstream(out + ".flush") << "";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines().find("flushed\n") != std::string::npos; }, 30000)) << Lines();
  EXPECT_EQ(Lines(), "answered\naevt/odoc alis\nstopped\nflushed\n");
  EXPECT_NE(transcript_.find("AppleScript recording started\n"), std::string::npos) << transcript_;
  EXPECT_NE(transcript_.find("AppleScript recording stopped\n"), std::string::npos) << transcript_;
  kill(recorder.Pid(), SIGTERM);
  recorder.Wait();
}

// The editor of a file being edited saves it twice; each save reaches the
// server whole.
TEST_F(Peer, AnEditedFileIsUploadedAtEachSave) {
  // The upload states, as start-up installs them.
  install_shell_modules();
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  const std::string remote = pyftpd.Root() + "/pub/notes.txt";
  std::ofstream(remote) << "as listed\n";
  testpeers::TempFolder files("edited");
  const std::string local = files / "notes.txt";
  std::ofstream(local) << "as listed\n";
  FSRef ref;
  FSSpec spec;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(local.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
  item_rec item;
  init_item(&item);
  std::snprintf(item.name, sizeof item.name, "%s", "notes.txt");
  item.code = kItemFile;
  item.conn_kind = UInt8(kConnFTP);
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/pub/notes.txt";
  // Edited as binary data.
  ASSERT_EQ(add_edited_file(item, url.c_str(), spec, 0x2), noErr);
  auto Sha256 = [](const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  };
  for (const std::string& saved : {std::string("first save\r\n"), std::string("second\0save\xff\n", 13)}) {
    std::ofstream(local, std::ios::binary | std::ios::trunc) << saved;
    edited_file_saved(local);
    EXPECT_TRUE(RunLoopUntil([&] { return Sha256(testpeers::ReadFile(remote)) == Sha256(saved); }, 30000))
        << pyftpd.Log() << transcript_;
    // The upload ends in its window, which then waits for more.
    EXPECT_TRUE(RunLoopUntil(
        [&] {
          for (TransferWindow* tw : transfer_windows_front_to_back())
            if (tw->quolt_state != IDLE || tw->command != 0) return false;
          return true;
        },
        30000));
  }
  remove_edited_file(spec);
  EXPECT_FALSE(testpeers::Exists(local)) << "the edit's local copy stays";
}

}  // namespace
