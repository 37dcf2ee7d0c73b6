// Downloads through the command interface: a command given to a window (or
// to a URL, which opens one), the engine's own log-in, folder and download
// states, and real servers. The download folder question is answered with a
// test folder.
#pragma once

#include "engine/Commands.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/StartCommand.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "platform/Files/AppleDouble.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "transfer/Download.h"
#include "transfer/TransferStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace download_tests {

// 2001-09-09 01:46:40 UTC: far from the time of any test run.
constexpr time_t kServerTime = 1000000000;

inline void SetTime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

inline time_t ModificationTime(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : time_t(-1);
}

inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// size bytes of a pattern that differs by seed; its SHA-256 in hex.
inline std::string WritePattern(const std::string& path, UInt64 size, UInt64 seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  testpeers::Sha256Sum sum;
  std::vector<char> block(1 << 16);
  UInt64 state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (UInt64 done = 0; done < size;) {
    size_t n = size_t(std::min<UInt64>(block.size(), size - done));
    for (size_t i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      block[i] = char(state >> 56);
    }
    out.write(block.data(), std::streamsize(n));
    sum.Add(block.data(), n);
    done += n;
  }
  out.close();
  ::chmod(path.c_str(), 0644);
  return sum.Hex();
}

// The count as the transcript writes it: with thousands separators.
inline std::string Grouped(UInt64 n) {
  std::string text = std::to_string(n);
  for (int at = int(text.size()) - 3; at > 0; at -= 3) text.insert(size_t(at), ",");
  return text;
}

// Sets the time zone for the life of the object: a zone away from UTC shows
// dates that a server gives in UTC but are taken as local, or the reverse.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A real server for a table of cases.
struct Peer {
  std::string name;
  SInt32 kind;
  std::string url;   // its log-in folder
  std::string root;  // that folder on this machine
  std::function<void()> kill;
};

class DownloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyFTPTestSettings();
    saved_engine_hooks_ = connection_engine_hooks();
    saved_start_hooks_ = start_command_hooks();
    saved_download_hooks_ = download_state_hooks();
    saved_command_hooks_ = command_hooks();
    // An account without a password in its URL (the SFTP ones, whose key
    // logs in) is asked for one: the answer is empty.
    command_hooks().ask_connection_password = [](TransferWindow* tw) {
      tw->answer_text[0] = '\0';
      tw->answer_status = 0;
      tw->answer_ready = 1;
      post_window_idle(tw);
    };
    states_ = std::make_unique<LoginStatesInstalled>();
    install_download_states();
    install_command_starter();
    saved_chooser_ = SetDownloadFolderChooser([this](TransferWindow*, const std::string& message,
                                                     const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
                                                     const std::function<void()>& cancelled) {
      questions.push_back(message);
      if (destination.empty()) {
        cancelled();
        return;
      }
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(destination.c_str()), &ref, nullptr), noErr);
      Utilities::FileRef folder(ref, false);
      chosen(folder.GetVolume(), SInt32(folder.GetNodeID()));
    });
  }
  void TearDown() override {
    for (TransferWindow* tw : windows_) {
      if (tw->stream_key == 0) continue;
      if (tw->gftp) tw->gftp->close_session();
      tw->gftp.reset();
      if (tw->window) free_window_record(tw);
    }
    SetDownloadFolderChooser(saved_chooser_);
    states_.reset();
    download_state_hooks() = saved_download_hooks_;
    command_hooks() = saved_command_hooks_;
    start_command_hooks() = saved_start_hooks_;
    connection_engine_hooks() = saved_engine_hooks_;
    LoopUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // The date the named items carry, as a listing gives it (0: none).
  SInt64 listed_date = 0;

  RecordList* Names(const std::vector<std::string>& names) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (const std::string& name : names) {
      item_rec item;
      init_item(&item);
      copyCStringBounded(item.name, name.c_str(), sizeof item.name);
      item.code = kItemFile;
      item.mod_date = listed_date;
      append_item(list, &item, nullptr);
    }
    lists_.emplace_back(list, [](RecordList* l) { dispose_item_list(&l); });
    return list;
  }

  // Gives the command to the window (or, without one, to the URL's window)
  // and turns the loop until the command ended: done, failed, or the
  // window disconnected. The window it ran in.
  TransferWindow* Run(SInt32 cmd, TransferWindow* window, const std::string& url, const std::vector<std::string>& names,
                      UInt32 word = 0) {
    bool done = false;
    TransferWindow* tw = Give(cmd, window, url, names, word, &done);
    if (tw == nullptr) return nullptr;
    size_t errors_before = errors_[tw].size();
    EXPECT_TRUE(LoopUntil([&] {
      // Done, and at rest after the listing that may follow.
      return !tw->busy &&
             ((done && tw->quolt_state == IDLE) || errors_[tw].size() > errors_before || tw->quolt_state == IDLE_DISC ||
              tw->quolt_state == NOT_CONNECTED || (tw->quolt_state == IDLE && tw->command == 0));
    })) << conn_state_name(tw->quolt_state);
    return tw;
  }

  // Gives the command and returns at once.
  TransferWindow* Give(SInt32 cmd, TransferWindow* window, const std::string& url,
                       const std::vector<std::string>& names, UInt32 word, bool* done) {
    std::optional<ItemAccessSpec> spec;
    if (!url.empty()) {
      std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(url, MakeEncodingList(kCFStringEncodingUTF8));
      EXPECT_TRUE(item.has_value()) << url;
      if (!item) return nullptr;
      spec.emplace(*item, SessionOptions());
    }
    TransferWindow* chosen = nullptr;
    OSErr status = queue_command(cmd, window, spec, Names(names), nullptr, word, nullptr, nullptr, &chosen, false,
                                 [done] { *done = true; });
    EXPECT_EQ(status, 0);
    if (chosen == nullptr) return nullptr;
    Watch(chosen);
    return chosen;
  }

  // Records what the window's error handler is handed.
  void Watch(TransferWindow* tw) {
    if (std::find(windows_.begin(), windows_.end(), tw) == windows_.end()) windows_.push_back(tw);
    tw->error_handler = ErrorHandler([this, tw] {
      try {
        throw;
      } catch (const TransferWindowError& error) {
        errors_[tw].push_back(ShownError{error.code, error.detail, error.ends_connection, error.what()});
      } catch (...) {
        errors_[tw].push_back(ShownError{0, "", false, DescribeCurrentException().text});
      }
    });
  }
  std::vector<ShownError>& Errors(TransferWindow* tw) { return errors_[tw]; }
  std::string ErrorText(TransferWindow* tw) {
    std::string text;
    for (const ShownError& e : errors_[tw]) text += std::to_string(e.code) + " " + e.text + "; ";
    return text;
  }

  // The three real servers: pyftpdlib, vsftpd (where the machine has it)
  // and sshd. Each serves its folder root() at its log-in folder.
  std::vector<Peer> Peers() {
    std::vector<Peer> peers;
    pyftpd_ = std::make_unique<testpeers::PyFtpServer>();
    peers.push_back({"pyftpdlib", kConnFTP,
                     std::string("ftp://") + pyftpd_->User() + ":" + pyftpd_->Password() +
                         "@127.0.0.1:" + std::to_string(pyftpd_->Port()) + "/",
                     pyftpd_->Root(), nullptr});
    vsftpd_ = std::make_unique<testpeers::Vsftpd>();
    if (!vsftpd_->Missing().empty()) {
      std::cout << "vsftpd: " << vsftpd_->Missing() << std::endl;
    } else {
      EXPECT_TRUE(vsftpd_->Available()) << vsftpd_->Why();
      if (vsftpd_->Available())
        peers.push_back({"vsftpd", kConnFTP,
                         std::string("ftp://") + vsftpd_->User() + ":" + vsftpd_->Password() +
                             "@127.0.0.1:" + std::to_string(vsftpd_->Port()) + "/",
                         vsftpd_->Root(), [this] { KillServerTree(vsftpd_->Pid()); }});
    }
    sshd_ = std::make_unique<testpeers::SSHServer>();
    EXPECT_EQ(sshd_->Failure(), "");
    if (sshd_->Failure().empty()) {
      SFTP::SetProgramPath(sshd_->SSHProgram());
      SFTP::SetPromptToolPath(sshd_->PromptTool());
      peers.push_back({"sshd", kConnSFTP, "sftp://" + sshd_->User() + ":@" + sshd_->HostText() + "/", sshd_->Root(),
                       [this] { KillServerTree(sshd_->Pid()); }});
    }
    return peers;
  }

  // Where the download folder question is answered; empty: cancelled.
  std::string destination;
  std::vector<std::string> questions;
  std::unique_ptr<testpeers::SSHServer> sshd_;

 private:
  std::unique_ptr<LoginStatesInstalled> states_;
  ConnectionEngineHooks saved_engine_hooks_;
  StartCommandHooks saved_start_hooks_;
  DownloadStateHooks saved_download_hooks_;
  CommandHooks saved_command_hooks_;
  // Downloads go where the test says, not to the user's download folder.
  Setting<bool> use_download_folder_{UseDownloadFolder, false};
  DownloadFolderChooser saved_chooser_;
  std::vector<TransferWindow*> windows_;
  std::map<TransferWindow*, std::vector<ShownError>> errors_;
  std::vector<std::unique_ptr<RecordList, void (*)(RecordList*)>> lists_;
  std::unique_ptr<testpeers::PyFtpServer> pyftpd_;
  std::unique_ptr<testpeers::Vsftpd> vsftpd_;
};

}  // namespace download_tests
