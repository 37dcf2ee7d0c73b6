// Windows that the engine's own states log in to pyftpdlib, vsftpd and sshd,
// and commands issued to them through the command interface: puts, renames,
// folders, permissions, raw commands and searches carried out by the states
// of one item.
#pragma once

#include "engine/Commands.h"
#include "engine/ItemCommandStates.h"
#include "engine/PutStates.h"
#include "engine/StartCommand.h"
#include "net/CTask.h"
#include "net/sftpobj.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/upload_test_support.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace enginetest {

// A window on screen that keeps the states it went through.
class StateView : public RecordingView {
 public:
  void StateChanged(SInt16, SInt16 new_state) override { states.push_back(new_state); }
  std::vector<SInt16> states;
};

struct Peer {
  std::string name;
  SInt32 kind;
  std::string host, user, password, root, folder;
};

// The three servers, started for the life of the object; a server that can
// run here and does not start fails the test.
class Peers {
 public:
  Peers() {
    list_.push_back({"pyftpdlib", kConnFTP, "127.0.0.1:" + std::to_string(pyftpd_.Port()), pyftpd_.User(),
                     pyftpd_.Password(), pyftpd_.Root(), ""});
    if (!vsftpd_.Missing().empty()) {
      std::cout << "vsftpd: " << vsftpd_.Missing() << std::endl;
    } else {
      EXPECT_TRUE(vsftpd_.Available()) << vsftpd_.Why();
      list_.push_back({"vsftpd", kConnFTP, "127.0.0.1:" + std::to_string(vsftpd_.Port()), vsftpd_.User(),
                       vsftpd_.Password(), vsftpd_.Root(), vsftpd_.Root()});
    }
    EXPECT_EQ(sshd_.Failure(), "");
    SFTP::SetProgramPath(sshd_.SSHProgram());
    SFTP::SetPromptToolPath(sshd_.PromptTool());
    list_.push_back({"sshd", kConnSFTP, sshd_.HostText(), sshd_.User(), "", sshd_.Root(), sshd_.Root()});
  }
  const std::vector<Peer>& List() const { return list_; }
  const Peer& Named(const std::string& name) const {
    for (const Peer& peer : list_)
      if (peer.name == name) return peer;
    return list_.front();
  }
  bool Has(const std::string& name) const {
    for (const Peer& peer : list_)
      if (peer.name == name) return true;
    return false;
  }

 private:
  testpeers::PyFtpServer pyftpd_;
  testpeers::Vsftpd vsftpd_;
  testpeers::SSHServer sshd_;
  std::vector<Peer> list_;
};

// The local files of the puts, as the driver's own tests make them.
using uploadtest::FilesOfEverySize;
using uploadtest::RandomBytes;
using uploadtest::SizedFile;
using uploadtest::SpecOf;
using uploadtest::WithLineEnds;

// The mode bits of a file on the server's disk; -1 when it is not there.
inline int ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return int(info.st_mode & 07777);
}

class EngineCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyFTPTestSettings();
    saved_hooks_ = connection_engine_hooks();
    install_command_starter();
    install_put_states();
    install_item_command_states();
  }
  void TearDown() override {
    for (TransferWindow* tw : windows_)
      if (tw->window) {
        if (tw->gftp) tw->gftp->close_session();
        free_window_record(tw);
      }
    connection_engine_hooks() = saved_hooks_;
    for (RecordList*& list : lists_) dispose_item_list(&list);
    LoopUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // A new window that the engine connects and lists at the folder; it rests
  // in IDLE.
  // A window on screen of the caller's (given) is attached by attach before
  // the window connects.
  TransferWindow* Open(SInt32 kind, const std::string& host, const std::string& user, const std::string& password,
                       const std::string& folder, std::unique_ptr<TransferWindowView> given = nullptr,
                       const std::function<void(TransferWindow*)>& attach = {}) {
    StateView* shown = nullptr;
    std::unique_ptr<TransferWindowView> view = std::move(given);
    if (!view) {
      auto recording = std::make_unique<StateView>();
      shown = recording.get();
      view = std::move(recording);
    }
    TransferWindow* tw = take_free_window(std::move(view));
    if (attach) attach(tw);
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
        // The sheet's text: the command's failure description, then the detail.
        errors_[tw].push_back(ShownError{error.code, error.detail, error.ends_connection,
                                         GetFailureDescription() + " / " + error.what()});
      } catch (...) {
        errors_[tw].push_back(ShownError{0, "", false, DescribeCurrentException().text});
      }
    });
    set_window_host(tw, host.c_str());
    set_window_user(tw, user.c_str());
    set_window_password(tw, password.c_str());
    copyCStringBounded(tw->initial_path, folder.c_str(), sizeof tw->initial_path);
    set_conn_state(tw, CONNECTING);
    EXPECT_TRUE(Rests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, IDLE);
    return tw;
  }
  TransferWindow* Open(const Peer& peer) { return Open(peer.kind, peer.host, peer.user, peer.password, peer.folder); }

  // Whether the window comes to rest: quiet, no command, no step running.
  static bool Rests(TransferWindow* tw) {
    return LoopUntil([&] {
      return (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED) &&
             tw->command == 0 && !tw->busy;
    });
  }

  RecordList* Names(const std::vector<std::string>& names, UInt32 mode = 0) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (const std::string& name : names) {
      item_rec item = Item(name.c_str(), kItemFile);
      item.mode = mode;
      append_item(list, &item, nullptr);
    }
    lists_.push_back(list);
    return list;
  }

  // The command issued to the window as a menu would: 0 when it started.
  OSErr Issue(TransferWindow* tw, SInt32 cmd, const std::vector<std::string>& names,
              const std::vector<FSSpec>& files = {}, UInt32 word = 0, UInt32 mode = 0) {
    Handle handle = nullptr;
    if (!files.empty()) {
      handle = NewHandle(Size(files.size() * sizeof(FSSpec)));
      std::memcpy(*handle, files.data(), files.size() * sizeof(FSSpec));
    }
    if (views_[tw] != nullptr) View(tw).states.clear();
    TransferWindow* chosen = nullptr;
    OSErr status = issue_command(cmd, tw, nullptr, Names(names, mode), handle, word | kWordNotRecorded, nullptr,
                                 nullptr, &chosen, false);
    if (handle != nullptr) DisposeHandle(handle);
    EXPECT_EQ(chosen, tw);
    return status;
  }

  // Issues the command and waits until the window rests again.
  ::testing::AssertionResult Run(TransferWindow* tw, SInt32 cmd, const std::vector<std::string>& names,
                                 const std::vector<FSSpec>& files = {}, UInt32 word = 0, UInt32 mode = 0) {
    OSErr status = Issue(tw, cmd, names, files, word, mode);
    if (status != 0) return ::testing::AssertionFailure() << "the command gave " << status;
    if (!Rests(tw)) return ::testing::AssertionFailure() << "busy in " << conn_state_name(tw->quolt_state);
    return ::testing::AssertionSuccess();
  }

  // The window's recording view (only for windows opened without one of
  // the caller's).
  StateView& View(TransferWindow* tw) { return *views_[tw]; }
  std::vector<ShownError>& Errors(TransferWindow* tw) { return errors_[tw]; }
  std::string ErrorText(TransferWindow* tw) {
    std::string text;
    for (const ShownError& error : Errors(tw)) text += std::to_string(error.code) + " " + error.text + "\n";
    return text;
  }

  // The window's list entry of that name; none: an entry with code 0.
  static item_rec Listed(TransferWindow* tw, const std::string& name) {
    item_rec item;
    for (SInt32 row = 1; get_item_at_row(tw->file_list, row, &item); ++row)
      if (name == item.name) return item;
    item_rec none{};
    return none;
  }

  // Whether the window went through the state since the last command.
  bool WentThrough(TransferWindow* tw, SInt16 state) const {
    for (SInt16 seen : views_.at(tw)->states)
      if (seen == state) return true;
    return false;
  }

  LoginStatesInstalled installed_;

 private:
  ConnectionEngineHooks saved_hooks_;
  std::vector<TransferWindow*> windows_;
  std::map<TransferWindow*, StateView*> views_;
  std::map<TransferWindow*, std::vector<ShownError>> errors_;
  std::vector<RecordList*> lists_;
};

// Words of the put commands.
inline UInt32 PutWord(SInt16 text_format, SInt16 binary_format, bool unique = false, bool resume = false) {
  return encode_upload_args(text_format, binary_format, unique, false, false, false, false, resume);
}

}  // namespace enginetest
