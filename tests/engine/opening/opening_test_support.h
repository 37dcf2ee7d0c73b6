// Windows that the engine opens and connects by itself (from a shortcut, the
// New Connection dialog or a command) to a real server, with the log-in,
// folder and listing states installed. The sheets and alerts the engine
// would show are kept instead, so a test can answer them or see that none
// came.
#pragma once

#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/EngineSheets.h"
#include "engine/OpenConnections.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "files/Keychain.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/engine/engine_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Settings.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

inline std::set<TransferWindow*> OpenRecords() {
  std::set<TransferWindow*> open;
  for (int i = 0; i < kWindowTableSize; ++i)
    if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) open.insert(tw);
  return open;
}

inline bool OpeningLoopUntil(const std::function<bool()>& done) { return LoopUntil(done); }

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyTestSettings();
    saved_engine_ = connection_engine_hooks();
    saved_commands_ = command_hooks();
    saved_openers_ = open_connection_hooks();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    SetScriptCommandCompleter(saved_completer_);
    install_command_starter();
    install_connection_openers();
    saved_sheets_ = SetSheetPresenter([this](SheetRequest request) { sheets.push_back(std::move(request)); });
    AlertPresenter alerts;
    alerts.note = [this](TransferWindow*, const std::string& message, const std::string&) {
      alerts_shown.push_back(message);
    };
    saved_alerts_ = SetAlertPresenter(alerts);
    before_ = OpenRecords();
  }
  void TearDown() override {
    SetSheetPresenter(saved_sheets_);
    SetAlertPresenter(saved_alerts_);
    for (TransferWindow* tw : OpenRecords())
      if (!before_.count(tw)) {
        if (tw->gftp) tw->gftp->close_session();
        tw->gftp.reset();
        free_window_record(tw);
      }
    connection_engine_hooks() = saved_engine_;
    command_hooks() = saved_commands_;
    open_connection_hooks() = saved_openers_;
    SetScriptCommandCompleter(saved_completer_);
  }

  // The records opened since the test began.
  std::vector<TransferWindow*> NewWindows() const {
    std::vector<TransferWindow*> opened;
    for (TransferWindow* tw : OpenRecords())
      if (!before_.count(tw)) opened.push_back(tw);
    return opened;
  }
  // The one window the test opened; null (and a failure) for none or more.
  TransferWindow* NewWindow() const {
    std::vector<TransferWindow*> opened = NewWindows();
    EXPECT_EQ(opened.size(), 1u);
    return opened.size() == 1 ? opened.front() : nullptr;
  }

  // The shown sheets' error handler stand-in: what the window's error sheet
  // would have said.
  void RecordErrors(TransferWindow* tw) {
    tw->error_handler = ErrorHandler([this] {
      try {
        throw;
      } catch (const TransferWindowError& error) {
        error_sheets.push_back(error.code);
      } catch (...) {
        error_sheets.push_back(0);
      }
    });
  }

  static void SaveKeychainPassword(const char* user, int port, const char* password) {
    ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", user, "", UInt16(port), kSecProtocolTypeFTP,
                                    kSecAuthenticationTypeDefault, password, true)
                    .has_value());
  }

  static ShortcutRecord Shortcut(const std::string& url, SInt16 kind, UInt8 connection_kind = kConnFTP) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, url.c_str());
    shortcut_record_set_url(&record, url.c_str());
    record.item_kind = kind;
    record.connection_kind = connection_kind;
    record.protection = connection_kind == kConnSFTP ? 1 : 0;
    return record;
  }

  std::vector<SheetRequest> sheets;
  std::vector<std::string> alerts_shown;
  std::vector<SInt32> error_sheets;
  LoginStatesInstalled states_;

 private:
  ConnectionEngineHooks saved_engine_;
  CommandHooks saved_commands_;
  OpenConnectionHooks saved_openers_;
  ScriptCommandCompleter saved_completer_;
  SheetPresenter saved_sheets_;
  AlertPresenter saved_alerts_;
  std::set<TransferWindow*> before_;
};
