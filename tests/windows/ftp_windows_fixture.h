// Transfer windows opened by commands on URLs of a real FTP server, with the
// engine's own log-in, folder and listing states, straight to the server.
#pragma once

#include "tests/windows/transfer_window_support.h"

#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ProtocolObjects.h"
#include "engine/StartCommand.h"
#include "prefs/Preferences.h"
#include "tests/engine/login_test_support.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <string>

class FtpWindows : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    SetScriptCommandCompleter(saved_completer_);
    install_command_starter();
    install_transfer_window_opening();
  }
  void TearDown() override {
    CloseAll();
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    SetScriptCommandCompleter(saved_completer_);
  }

  static void CloseAll() {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    FlushEvents();
  }

  static TransferWindowObject* ObjectOf(TransferWindow* tw) {
    return dynamic_cast<TransferWindowObject*>(tw->window.get());
  }

  // The window a Refresh of the URL chose (an idle one of the same account
  // is taken again); the command is queued or running.
  static TransferWindow* Issue(const std::string& url) {
    TransferWindow* tw = nullptr;
    OSErr status = issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr,
                                 nullptr, &tw, false);
    EXPECT_EQ(status, noErr) << url;
    return tw;
  }

  // Waits until the window rests with no command left.
  static bool Rests(TransferWindow* tw) {
    return RunLoopUntil(
        [&] {
          return (tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED) && tw->command == 0 && ftp_idle(tw);
        },
        30000);
  }
  // Waits until the window rests with its listing shown.
  static bool Listed(TransferWindow* tw) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000);
  }

  LoginStatesInstalled states_;
  ScopedSetting<bool> no_proxy_{UseProxyServer, false};
  ScopedSetting<bool> no_socks_{UseSocksGateway, false};
  ScopedSetting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};

 private:
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  ScriptCommandCompleter saved_completer_;
};
