#include "engine/Commands.h"
#include "engine/EngineSheets.h"
#include "net/ListingCache.h"
#include "net/ftp_security.h"
#include "prefs/Preferences.h"
#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/SilentFtpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "ui/TextEntrySheet.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

// The sheet needs a widget application, made before anything makes a plain one.
class WidgetApplication : public testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "quolt-engine-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  // The application stays to the end: the window table's ports live in its loop.

 private:
  static inline QApplication* app_ = nullptr;
};
testing::Environment* const kWidgetApplication = testing::AddGlobalTestEnvironment(new WidgetApplication);

// A window on screen that keeps the states it went through.
class StateView : public RecordingView {
 public:
  void StateChanged(SInt16, SInt16 new_state) override { states.push_back(new_state); }
  void AddRows(const std::vector<UInt32>& ids) override { rows_shown += ids.size(); }
  // The rows shown whenever the item count line was refreshed.
  void UpdateItemCount() override { counted.push_back(rows_shown); }
  std::vector<SInt16> states;
  size_t rows_shown = 0;
  std::vector<size_t> counted;
};

// tests/support/scripted_ftpd.py in one of its modes.
class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(const std::string& mode) {
    std::string script = std::string(getenv("QUOLT_SOURCE_DIR")) + "/tests/support/scripted_ftpd.py";
    process_ = std::make_unique<testpeers::Process>(std::vector<std::string>{"/usr/bin/python3", script, mode},
                                                    std::map<std::string, std::string>{}, folder_ / "log");
    port_ = process_->WaitUntilListening();
  }
  int Port() const { return port_; }
  std::string Log() const {
    std::ifstream in(folder_ / "log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int Accepted() const {
    std::string log = Log();
    int count = 0;
    for (size_t at = log.find("ACCEPT"); at != std::string::npos; at = log.find("ACCEPT", at + 1)) ++count;
    return count;
  }

 private:
  testpeers::TempFolder folder_{"scriptedftpd"};
  std::unique_ptr<testpeers::Process> process_;
  int port_ = 0;
};

class LoginStates : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyFTPTestSettings();
  }
  void TearDown() override {
    for (TransferWindow* tw : windows_)
      if (tw->window) {
        if (tw->gftp) tw->gftp->close_session();
        free_window_record(tw);
      }
    RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // A new window that the engine connects: its steps run from CONNECTING on.
  TransferWindow* Open(SInt32 kind, const std::string& host, const char* user, const char* password,
                       const std::string& folder) {
    auto view = std::make_unique<StateView>();
    StateView* shown = view.get();
    TransferWindow* tw = take_free_window(std::move(view));
    views_[tw] = shown;
    windows_.push_back(tw);
    tw->in_use = 1;
    tw->conn_kind = kind;
    new_item_list(&tw->file_list);
    new_item_list(&tw->namelist);
    tw->error_handler = ErrorHandler([this, tw] {
      try {
        throw;
      } catch (const TransferWindowError& error) {
        errors_[tw].push_back(ShownError{error.code, error.detail, error.ends_connection, error.what()});
        described_[tw].push_back(tw->failure_description.text);
      } catch (...) {
        errors_[tw].push_back(ShownError{0, "", false, DescribeCurrentException().text});
      }
    });
    set_window_host(tw, host.c_str());
    set_window_user(tw, user);
    set_window_password(tw, password);
    copyCStringBounded(tw->initial_path, folder.c_str(), sizeof tw->initial_path);
    set_conn_state(tw, CONNECTING);
    return tw;
  }
  StateView& View(TransferWindow* tw) { return *views_[tw]; }
  std::vector<ShownError>& Errors(TransferWindow* tw) { return errors_[tw]; }
  std::vector<std::string>& Described(TransferWindow* tw) { return described_[tw]; }

  static std::vector<std::string> Names(TransferWindow* tw) {
    std::vector<std::string> names;
    item_rec item;
    for (SInt32 row = 1; get_item_at_row(tw->file_list, row, &item); ++row) names.push_back(item.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether the states came in this order (others between them allowed).
  static bool WentThrough(const std::vector<SInt16>& states, const std::vector<SInt16>& expected) {
    size_t next = 0;
    for (SInt16 state : states)
      if (next < expected.size() && state == expected[next]) ++next;
    return next == expected.size();
  }

  LoginStatesInstalled installed_;

 private:
  std::vector<TransferWindow*> windows_;
  std::map<TransferWindow*, StateView*> views_;
  std::map<TransferWindow*, std::vector<ShownError>> errors_;
  // What each window said it was doing when its errors came.
  std::map<TransferWindow*, std::vector<std::string>> described_;
};

void MakeFile(const std::string& path) { std::ofstream(path) << "x"; }

TEST_F(LoginStates, ANewWindowLogsInOpensItsFolderListsItAndRests) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  testpeers::SSHServer sshd;
  struct Peer {
    std::string name;
    SInt32 kind;
    std::string host, user, password, root, folder_prefix;
  };
  std::vector<Peer> peers;
  peers.push_back({"pyftpdlib", kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(),
                   pyftpd.Password(), pyftpd.Root(), ""});
  if (!vsftpd.Missing().empty()) {
    std::cout << "vsftpd: " << vsftpd.Missing() << std::endl;
  } else {
    ASSERT_TRUE(vsftpd.Available()) << vsftpd.Why();
    peers.push_back({"vsftpd", kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(),
                     vsftpd.Root(), vsftpd.Root()});
  }
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  peers.push_back({"sshd", kConnSFTP, sshd.HostText(), sshd.User(), "", sshd.Root(), sshd.Root()});

  for (const Peer& peer : peers) {
    std::string sub = peer.root + "/sub";
    mkdir(sub.c_str(), 0755);
    MakeFile(sub + "/one.txt");
    MakeFile(sub + "/two.txt");
    MakeFile(sub + "/.hidden");
    mkdir((sub + "/inner").c_str(), 0755);
    for (bool omit : {false, true}) {
      SCOPED_TRACE(peer.name + (omit ? ", dot files omitted" : ", dot files shown"));
      Setting<bool> omit_dot_files{OmitDotFiles, omit};
      TranscriptCapture transcript;
      TransferWindow* tw =
          Open(peer.kind, peer.host, peer.user.c_str(), peer.password.c_str(), peer.folder_prefix + "/sub");
      ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED; }))
          << conn_state_name(tw->quolt_state) << transcript.text;
      ASSERT_EQ(tw->quolt_state, IDLE) << transcript.text;
      EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
      EXPECT_TRUE(
          WentThrough(View(tw).states, {CONNECTING, GETTING_INFO, CHANGING_DIR, GETTING_WD, GETTING_LIST, IDLE}));
      EXPECT_STREQ(tw->work_dir, (peer.folder_prefix + "/sub").c_str());
      EXPECT_STREQ(tw->list_dir, tw->work_dir);
      EXPECT_TRUE(tw->file_list_valid);
      EXPECT_TRUE(tw->server_info_valid);
      if (peer.kind == kConnFTP) {
        EXPECT_NE(transcript.text.find("SYST"), std::string::npos) << transcript.text;
        EXPECT_NE(transcript.text.find("PWD"), std::string::npos) << transcript.text;
        EXPECT_NE(transcript.text.find("CWD " + peer.folder_prefix + "/sub"), std::string::npos) << transcript.text;
        // The password never reaches the transcript.
        EXPECT_EQ(transcript.text.find(peer.password), std::string::npos) << transcript.text;
      }
      std::vector<std::string> expected{"inner", "one.txt", "two.txt"};
      if (!omit) expected.insert(expected.begin(), ".hidden");
      EXPECT_EQ(Names(tw), expected);
      free_window_record(tw);
    }
  }
}

TEST_F(LoginStates, ABadPasswordFailsTheAttemptOnceWithTheServersReply) {
  testpeers::PyFtpServer server;
  TranscriptCapture transcript;
  TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), "wrong", "");
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == NOT_CONNECTED && !tw->busy; })) << transcript.text;
  Drain();
  EXPECT_TRUE(WentThrough(View(tw).states, {CONNECTING, CONNECTING_FAILED, NOT_CONNECTED}));
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  ASSERT_EQ(Errors(tw).size(), 1u);
  EXPECT_EQ(Errors(tw)[0].code, kFTPErrorLoginIncorrect);
  EXPECT_TRUE(Errors(tw)[0].ends_connection);
  // pyftpdlib's "530 Authentication failed.", as the protocol object keeps it.
  EXPECT_EQ(Errors(tw)[0].detail, "Authentication failed.");
  // The alert names the connection that could not be opened.
  ASSERT_EQ(Described(tw).size(), 1u);
  EXPECT_NE(Described(tw)[0].find("connection to \"127.0.0.1"), std::string::npos) << Described(tw)[0];
  EXPECT_EQ(transcript.text.find("wrong"), std::string::npos) << transcript.text;
}

// Every listing step (which window, how many rows it added), and the steps
// of a window that always has work.
struct Step {
  TransferWindow* window;
  SInt32 added;
};
std::vector<Step>* g_steps = nullptr;
StateHandler g_listing = nullptr;
bool CountedListingStep(TransferWindow* tw) {
  SInt32 before = tw->file_list->count;
  bool again = g_listing(tw);
  g_steps->push_back({tw, tw->file_list->count - before});
  return again;
}
// Its window asks for its next step at once, every time, as a window does
// that the server keeps busy.
bool BusyStep(TransferWindow* tw) {
  g_steps->push_back({tw, 0});
  stop_polling(tw);
  post_window_idle(tw);
  return false;
}

TEST_F(LoginStates, ALongListingArrivesOverManyStepsWithAnotherWindowsStepsBetween) {
  testpeers::PyFtpServer server;
  std::string folder = server.Root() + "/many";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 5000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/file%05d.txt", i);
    int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::vector<Step> steps;
  g_steps = &steps;
  g_listing = SetStateHandler(GETTING_LIST, CountedListingStep);
  // A state no window of this test otherwise takes.
  StateHandler previous_busy = SetStateHandler(MOVING_FILE, BusyStep);
  TransferWindow* busy = Open(kConnFTP, "", "", "", "");
  set_conn_state(busy, MOVING_FILE);
  TransferWindow* tw =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password(), "/many");
  bool rested = LoopUntil([&] { return tw->quolt_state == IDLE; });
  SetStateHandler(GETTING_LIST, g_listing);
  SetStateHandler(MOVING_FILE, previous_busy);
  set_conn_state(busy, NOT_CONNECTED);
  g_steps = nullptr;
  ASSERT_TRUE(rested) << conn_state_name(tw->quolt_state);

  EXPECT_EQ(tw->file_list->count, 5000);
  EXPECT_TRUE(Errors(tw).empty());
  // The item count line followed the rows and was refreshed once they had
  // all been shown.
  EXPECT_EQ(View(tw).rows_shown, 5000u);
  ASSERT_FALSE(View(tw).counted.empty());
  EXPECT_EQ(View(tw).counted.back(), 5000u);
  EXPECT_GE(View(tw).counted.size(), 2u);
  size_t first = steps.size(), last = 0, own = 0;
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].window == tw) {
      first = std::min(first, i);
      last = i;
      ++own;
      EXPECT_LE(steps[i].added, kListingRowsPerStep);
    }
  EXPECT_GE(own, size_t(5000 / kListingRowsPerStep));
  // The other window's steps ran between the listing's first and last: the
  // listing never held the loop to the end.
  size_t between = 0;
  for (size_t i = first; i < last; ++i)
    if (steps[i].window == busy) ++between;
  EXPECT_GE(between, 1u) << [&] {
    std::string order;
    for (const Step& step : steps) order += step.window == tw ? 'l' : 'o';
    return order;
  }();
}

TEST_F(LoginStates, AnAccountDemandShowsTheAccountSheetAndSendsACCT) {
  ScriptedFtpServer server("account");
  std::vector<SheetRequest> asked;
  std::vector<::WindowRef> sheets;
  SheetPresenter previous = SetSheetPresenter([&](SheetRequest request) {
    asked.push_back(request);
    sheets.push_back(Utilities::ShowTextEntrySheet(
        nullptr,
        Utilities::TextEntrySheetParams{request.prompt, request.text, request.secure, request.ok, request.cancel}));
  });
  std::string host = "127.0.0.1:" + std::to_string(server.Port());
  TranscriptCapture transcript;
  TransferWindow* tw = Open(kConnFTP, host, "user", "pw", "");
  ASSERT_TRUE(LoopUntil([&] { return !sheets.empty(); })) << conn_state_name(tw->quolt_state) << server.Log();
  EXPECT_EQ(tw->quolt_state, CONNECTING_ASK_PASS);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].prompt, "Enter password for user user on " + host + ".");
  EXPECT_FALSE(asked[0].secure);
  QWidget* sheet = QuoltWidgetOfWindow(sheets[0]);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->findChild<QLabel*>("TextEntryPrompt")->text().toStdString(), asked[0].prompt);
  // Waiting for the answer, the window takes no steps of its own.
  Drain();
  EXPECT_EQ(tw->quolt_state, CONNECTING_ASK_PASS);
  sheet->findChild<QLineEdit*>("TextEntryField")->setText("acct-9");
  QPointer<QWidget> shown(sheet);
  sheet->findChild<QPushButton*>("TextEntryOK")->click();
  // Answered, the sheet goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shown.isNull());

  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED; }))
      << conn_state_name(tw->quolt_state);
  SetSheetPresenter(previous);
  EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;
  EXPECT_TRUE(WentThrough(View(tw).states, {CONNECTING, CONNECTING_ASK_PASS, SENDING_ACCT_PW, GETTING_INFO, IDLE}));
  EXPECT_NE(server.Log().find("CMD ACCT acct-9"), std::string::npos) << server.Log();
  EXPECT_TRUE(Errors(tw).empty());
  EXPECT_EQ(Names(tw), (std::vector<std::string>{"file0.txt", "file1.txt", "file2.txt"}));
}

TEST_F(LoginStates, TheSheetsAnswerIsKeptOnceAndWakesTheWindow) {
  // Without a presenter no sheet can be shown: it counts as cancelled.
  SheetPresenter previous = SetSheetPresenter(nullptr);
  int ok = 0, cancelled = 0;
  ask_password_text(
      nullptr, "", [&](const std::string&) { ++ok; }, [&] { ++cancelled; });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(cancelled, 1);
  // A sheet closed twice runs one handler, once.
  std::vector<SheetRequest> asked;
  SetSheetPresenter([&](SheetRequest request) { asked.push_back(request); });
  ask_secure_password_text(
      nullptr, "", [&](const std::string&) { ++ok; }, [&] { ++cancelled; });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].secure);
  asked[0].ok("typed");
  asked[0].cancel();
  asked[0].ok("again");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(cancelled, 1);
  SetSheetPresenter(previous);
}

TEST_F(LoginStates, AnIdleWindowKeepsAliveAndIsDisconnectedFiveMinutesAfterItBecameIdle) {
  testpeers::PyFtpServer server;
  Setting<bool> tickle{TickleServer, false};
  TranscriptCapture transcript;
  TransferWindow* tw =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password(), "");
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE; })) << transcript.text;
  UInt32 became_idle = tw->idle_since_use;
  auto keep_alives = [&] {
    int count = 0;
    for (size_t at = transcript.text.find("PWD\n257"); at != std::string::npos;
         at = transcript.text.find("PWD\n257", at + 1))
      ++count;
    return count;
  };
  auto advance_to = [](UInt32 tick) {
    UInt32 now = TickCount();
    if (SInt32(tick - now) > 0) QuoltAdvanceTickCount(tick - now);
  };
  int exchanged = keep_alives();
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    // Two seconds early: nothing is asked.
    advance_to(tw->idle_since + kKeepAliveTicks - 120);
    post_window_idle(tw);
    Drain();
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_EQ(keep_alives(), exchanged);
    advance_to(tw->idle_since + kKeepAliveTicks);
    post_window_idle(tw);
    ASSERT_TRUE(LoopUntil([&] { return keep_alives() == exchanged + 1 && tw->quolt_state == IDLE; }))
        << transcript.text;
    exchanged = keep_alives();
    // A keep-alive does not put off the disconnection.
    EXPECT_EQ(tw->idle_since_use, became_idle);
  }
  advance_to(became_idle + kIdleDisconnectTicks - 120);
  post_window_idle(tw);
  Drain();
  EXPECT_EQ(tw->quolt_state, IDLE);
  advance_to(became_idle + kIdleDisconnectTicks);
  post_window_idle(tw);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE_DISC; })) << conn_state_name(tw->quolt_state);
  EXPECT_TRUE(server.LogShows("FTP session closed")) << server.Log();
  EXPECT_TRUE(Errors(tw).empty());
}

TEST_F(LoginStates, AListingCutWithItsConnectionReconnectsOnceThenReports) {
  for (const char* mode : {"lost-list", "lost-list-always"}) {
    SCOPED_TRACE(mode);
    bool always = std::string(mode) == "lost-list-always";
    ScriptedFtpServer server(mode);
    Setting<bool> magic{UseDataConnectionMagic, false};
    Setting<bool> passive{PreferPassiveMode, true};
    Setting<bool> epsv{PreferEpsv, false};
    TranscriptCapture transcript;
    TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), "user", "pw", "");
    ASSERT_TRUE(LoopUntil([&] {
      return (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED) && !tw->busy;
    })) << conn_state_name(tw->quolt_state);
    Drain();
    // One fresh log-in, and only one.
    EXPECT_GE(server.Accepted(), 2) << server.Log();
    EXPECT_EQ(std::count(View(tw).states.begin(), View(tw).states.end(), SInt16(CONNECTING)), 2);
    size_t retried = transcript.text.find("retrying file list");
    EXPECT_NE(retried, std::string::npos) << transcript.text;
    EXPECT_EQ(transcript.text.find("retrying file list", retried + 1), std::string::npos) << transcript.text;
    if (!always) {
      EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;
      EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
      EXPECT_EQ(Names(tw), (std::vector<std::string>{"file0.txt", "file1.txt", "file2.txt"}));
    } else {
      ASSERT_EQ(Errors(tw).size(), 1u) << transcript.text;
      EXPECT_NE(Errors(tw)[0].code, 0);
      EXPECT_FALSE(Errors(tw)[0].ends_connection);
      EXPECT_TRUE(tw->file_list_valid);
      EXPECT_EQ(tw->file_list->count, 0);
    }
    free_window_record(tw);
  }
}

// A server that drops the connection halfway through a listing: the rows
// that came are not shown as the folder (nor kept as its listing), the
// window says the listing was cut short in its own words and is not left
// "connected" to nothing, and the next Refresh logs in on its new
// connection before it asks for anything.
TEST_F(LoginStates, AListingDroppedHalfwayShowsNoRowsSaysSoAndTheNextConnectionLogsIn) {
  testpeers::SilentFtpServer server("dropped-listing-once");
  ASSERT_NE(server.Port(), 0) << server.Log();
  Setting<bool> magic{UseDataConnectionMagic, false};
  Setting<bool> passive{PreferPassiveMode, true};
  Setting<bool> epsv{PreferEpsv, false};
  TranscriptCapture transcript;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  TransferWindow* tw = Open(kConnFTP, host, "user", "pw", "");
  ASSERT_TRUE(LoopUntil([&] { return server.Log().find("DROPPED") != std::string::npos; })) << server.Log();
  ASSERT_TRUE(LoopUntil([&] { return !Errors(tw).empty(); })) << transcript.text;
  Drain();
  ASSERT_EQ(Errors(tw).size(), 1u) << transcript.text;
  EXPECT_NE(Errors(tw)[0].code, 0);
  // The program's words, not the server's last reply.
  EXPECT_EQ(Errors(tw)[0].text.find("150"), std::string::npos) << Errors(tw)[0].text;
  EXPECT_EQ(Errors(tw)[0].text.find("error has occurred"), std::string::npos) << Errors(tw)[0].text;
  EXPECT_EQ(tw->file_list->count, 0) << "rows of a listing cut short are shown as the folder";
  EXPECT_NE(tw->quolt_state, IDLE) << "the window rests as if connected";
  RecordList* cached = nullptr;
  new_item_list(&cached);
  UInt64 listed_at = 0;
  EXPECT_FALSE(load_cached_listing(tw->host, tw->user, "/", cached, &listed_at)) << "a cut listing is kept as whole";
  dispose_item_list(&cached);

  // Refresh: a new connection, logged in before anything else, and the
  // folder listed whole.
  Errors(tw).clear();
  ASSERT_EQ(issue_command(CMD_REFRESH, tw, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false), 0);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE && !tw->busy && tw->file_list->count > 0; }))
      << conn_state_name(tw->quolt_state) << "\n"
      << server.Log() << transcript.text;
  const std::string log = server.Log();
  const size_t second = log.find("ACCEPT", log.find("ACCEPT") + 1);
  ASSERT_NE(second, std::string::npos) << log;
  const size_t first_command = log.find("CMD ", second);
  ASSERT_NE(first_command, std::string::npos) << log;
  EXPECT_EQ(log.compare(first_command, 9, "CMD USER "), 0) << log;
  EXPECT_NE(log.find("CMD PASS", second), std::string::npos) << log;
  EXPECT_EQ(tw->file_list->count, 40);
  EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
}

}  // namespace
