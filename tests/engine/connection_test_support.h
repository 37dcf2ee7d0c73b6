// Windows connected to real servers for the engine's tests. Until the
// log-in and listing states exist, a test logs a window in through its
// protocol object and reads the first listing with a listing step of its
// own; from there the engine's routines drive the window.
#pragma once

#include "core/ErrorHandling.h"
#include "core/Transcript.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/ItemListRoutines.h"
#include "engine/ProtocolObjects.h"
#include "engine/WindowTable.h"
#include "net/CTask.h"
#include "net/sftpobj.h"
#include "platform/OSUtils/OSUtils.h"
#include "tests/engine/test_view.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TempFolder.h"

#include <dirent.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Turns the main loop until done answers true; false if it never does
// within the bound, which only keeps a broken test from hanging.
inline bool LoopUntil(const std::function<bool()>& done) { return RunUntil(done); }

// A window on screen that keeps what the engine showed in it.
class RecordingView : public TestView {
 public:
  void SetTitle(const std::string& title) override { titles.push_back(title); }
  void SetModified(bool modified) override { this->modified = modified; }
  void ShowStatusText(const std::string& text) override {
    if (!text.empty()) statuses.push_back(text);
  }
  void PushFolderHistory(const std::string& path) override { history.push_back(path); }
  void ClearFolderHistory() override { history.clear(); }

  std::vector<std::string> titles, statuses, history;
  bool modified = false;
};

// What a window's error handler was handed: the sheet it would show.
struct ShownError {
  SInt32 code = 0;
  std::string detail;
  bool ends_connection = false;
  std::string text;
};

// The listing step the tests use until the engine has its own: the window's
// list is filled batch by batch, and the window comes to rest when it ends.
inline bool TestListingStep(TransferWindow* tw) {
  SInt16 status = tw->gftp->list_setup(tw->file_list);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    tw->file_list_valid = 1;
    std::memcpy(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
    advance_connection(tw, true);
  } else {
    report_conn_error(tw, status, tw->gftp->reply_text(), false, false);
    transcript_printf("ftp_list: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    tw->file_list_valid = 1;
    std::memcpy(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
    advance_connection(tw, false);
  }
  return false;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyFTPTestSettings();
    previous_listing_ = SetStateHandler(GETTING_LIST, TestListingStep);
  }
  void TearDown() override {
    for (TransferWindow* tw : windows_) {
      if (tw->gftp) tw->gftp->close_session();
      tw->gftp.reset();
    }
    SetStateHandler(GETTING_LIST, previous_listing_);
    for (TransferWindow* tw : windows_)
      if (tw->window) free_window_record(tw);
    LoopUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // A window whose error handler records what it would show.
  TransferWindow* Window(SInt32 kind = kConnFTP) {
    auto view = std::make_unique<RecordingView>();
    RecordingView* shown = view.get();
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
      } catch (...) {
        errors_[tw].push_back(ShownError{0, "", false, DescribeCurrentException().text});
      }
    });
    return tw;
  }
  RecordingView& View(TransferWindow* tw) { return *views_[tw]; }
  std::vector<ShownError>& Errors(TransferWindow* tw) { return errors_[tw]; }

  // Logs the window in through its protocol object, learns the server's
  // folder, and lets the engine read the first listing and rest in IDLE.
  ::testing::AssertionResult Connect(TransferWindow* tw, const std::string& host, const char* user,
                                     const char* password) {
    set_window_host(tw, host.c_str());
    set_window_user(tw, user);
    set_window_password(tw, password);
    SInt16 status = make_protocol_object(tw);
    if (status != 0) return ::testing::AssertionFailure() << "make_protocol_object gave " << status;
    if (tw->conn_kind == kConnSFTP) {
      // ssh's prompts would go to the application; the test's key answers instead.
      status = DriveWindow(tw, [&] { return tw->gftp->connect_and_login(tw->host, tw->user, nullptr, 0, 0, false); });
    } else {
      status = DriveWindow(tw, [&] {
        return tw->gftp->connect_and_login(tw->host, tw->user, tw->password, sizeof tw->password, 0, false);
      });
    }
    if (status != 0) return ::testing::AssertionFailure() << "log-in gave " << status << ": " << tw->gftp->reply_text();
    char folder[512] = "";
    status = DriveWindow(tw, [&] { return tw->gftp->syst(folder, sizeof folder); });
    if (status != 0) return ::testing::AssertionFailure() << "syst gave " << status;
    if (folder[0] == '\0') {
      status = DriveWindow(tw, [&] { return tw->gftp->pwd(folder, sizeof folder); });
      if (status != 0) return ::testing::AssertionFailure() << "pwd gave " << status;
    }
    copyCStringBounded(tw->work_dir, folder, sizeof tw->work_dir);
    tw->server_info_valid = 1;
    tw->work_dir_valid = 1;
    advance_connection(tw, false);
    if (!LoopUntil([&] { return tw->quolt_state == IDLE; }))
      return ::testing::AssertionFailure() << "the window rests in " << conn_state_name(tw->quolt_state);
    return ::testing::AssertionSuccess();
  }

  // Calls a protocol operation of the window until it stops waiting, the
  // main loop turning in between, as the window's steps would.
  SInt16 DriveWindow(TransferWindow* tw, const std::function<SInt16()>& operation) {
    SInt16 status = kProtocolWaiting;
    LoopUntil([&] {
      status = operation();
      return status != kProtocolWaiting;
    });
    (void)tw;
    return status;
  }

  // Stops the window and turns the loop until it rests.
  bool StopAndRest(TransferWindow* tw) {
    stop_current_operation(tw);
    return LoopUntil([&] { return tw->quolt_state != ABORTING && !tw->busy; });
  }

  // Runs the window's steps until it leaves the state (or never does).
  bool LoopWhileIn(TransferWindow* tw, SInt16 state) {
    return LoopUntil([&] { return tw->quolt_state != state; });
  }

 private:
  StateHandler previous_listing_ = nullptr;
  std::vector<TransferWindow*> windows_;
  std::map<TransferWindow*, RecordingView*> views_;
  std::map<TransferWindow*, std::vector<ShownError>> errors_;
};

// The processes whose parent is the given one: a server's sessions.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A process that ends while it is read leaves a short text, never an
    // exception: ReadFile gives what it could read.
    const std::string text = testpeers::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid && ppid == parent) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

// Kills a server's listener and every session below it, each by its pid.
inline void KillServerTree(pid_t listener) {
  std::vector<pid_t> all{listener};
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t child : ChildrenOf(all[i])) all.push_back(child);
  for (pid_t pid : all) kill(pid, SIGKILL);
}
