// Shortcut list windows whose shortcuts connect to real servers: the
// connection engine with every state a double-click, a get, a delete or an
// upload runs, downloads into the test's own folder, and error alerts
// collected instead of shown.
#pragma once

#include "tests/shortcuts/shortcut_list_test_support.h"

#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/FolderWalk.h"
#include "engine/ItemCommandStates.h"
#include "engine/ProtocolObjects.h"
#include "engine/PutStates.h"
#include "engine/RecursivePut.h"
#include "engine/ServerTransfer.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "files/FileRef.h"
#include "net/protocol.h"
#include "prefs/Preferences.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QCryptographicHash>

#include <fstream>
#include <string>
#include <vector>

template <class T>
class SettingFor {
 public:
  SettingFor(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~SettingFor() { preference_.Set(saved_); }
  SettingFor(const SettingFor&) = delete;
  SettingFor& operator=(const SettingFor&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

class ShortcutLiveTest : public ShortcutListTest {
 protected:
  void SetUp() override {
    ShortcutListTest::SetUp();
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    install_command_starter();
    install_put_states();
    install_recursive_put_states();
    install_item_command_states();
    install_download_states();
    install_folder_walk_states();
    install_server_transfer_states();
    install_transfer_window_opening();
    saved_chooser_ = SetDownloadFolderChooser([this](TransferWindow*, const std::string&,
                                                     const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
                                                     const std::function<void()>&) {
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(downloads_.Path().c_str()), &ref, nullptr), noErr);
      Utilities::FileRef folder(ref, false);
      chosen(folder.GetVolume(), SInt32(folder.GetNodeID()));
    });
    saved_start_ = start_command_hooks();
    // Get asks for its folder too.
    start_command_hooks().choose_download_folder = [this](TransferWindow* tw, const std::string&) {
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(downloads_.Path().c_str()), &ref, nullptr), noErr);
      start_get_in_chosen_folder(tw, Utilities::FileRef(ref, false));
    };
    AlertPresenter presenter;
    presenter.note = [this](TransferWindow*, const std::string& message, const std::string&) {
      alerts_.push_back(message);
    };
    saved_alerts_ = SetAlertPresenter(presenter);
  }
  void TearDown() override {
    // Every command ends before its window goes: a put or get cut short by
    // the close is not what these tests are about.
    RunLoopUntil(
        [] {
          for (TransferWindow* tw : TransferWindows())
            if (tw->command != 0 || !conn_state_is_quiet(tw->quolt_state)) return false;
          return true;
        },
        30000);
    CloseTransferWindows();
    SetAlertPresenter(saved_alerts_);
    start_command_hooks() = saved_start_;
    SetDownloadFolderChooser(saved_chooser_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    ShortcutListTest::TearDown();
  }

  static void CloseTransferWindows() {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    FlushEvents();
  }

  static std::vector<TransferWindow*> TransferWindows() {
    std::vector<TransferWindow*> windows;
    for (int i = 0; i < kWindowTableSize; ++i)
      if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window && tw->in_use) windows.push_back(tw);
    return windows;
  }

  static bool Rests(TransferWindow* tw, int limit_ms = 30000) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, limit_ms);
  }

  // The window that rests in the folder (its path without a trailing "/").
  static TransferWindow* WindowIn(const std::string& folder, int limit_ms = 30000) {
    TransferWindow* found = nullptr;
    RunLoopUntil(
        [&] {
          for (TransferWindow* tw : TransferWindows())
            if (tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid &&
                std::string(tw->work_dir) == folder)
              found = tw;
          return found != nullptr;
        },
        limit_ms);
    return found;
  }

  static std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Bytes that no text conversion leaves alone.
  static std::string Binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7919 + i / 251) & 0xFF);
    return bytes;
  }

  std::string Base(const testpeers::PyFtpServer& server) const {
    return "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port());
  }

  LoginStatesInstalled states_;
  SettingFor<bool> no_proxy_{UseProxyServer, false};
  SettingFor<bool> no_socks_{UseSocksGateway, false};
  // Downloads ask for their folder: the test's own.
  SettingFor<bool> ask_folder_{UseDownloadFolder, false};
  SettingFor<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};
  testpeers::TempFolder downloads_{"downloads"};
  std::vector<std::string> alerts_;

 private:
  DownloadFolderChooser saved_chooser_;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  AlertPresenter saved_alerts_;
  StartCommandHooks saved_start_;
};
