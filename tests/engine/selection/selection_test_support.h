// What the commands on the selection hand on, caught at the engine's edges:
// the commands as the command layer records them, the sheets and alerts
// the windows would show, and windows of the window table (held, or driven
// by the engine's own states against a real server).
#pragma once

#include "core/RecordList.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/EngineSheets.h"
#include "engine/SelectionCommands.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "tests/engine/test_view.h"
#include "tests/net/ftp_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

// One command as the command layer took it.
struct IssuedCommand {
  SInt32 cmd = 0;
  TransferWindow* window = nullptr;  // the window it was given
  std::string url;                   // the place, without a password
  std::vector<std::string> names;
  std::vector<SInt16> codes;
  UInt32 word = 0;
};

struct ShownNote {
  TransferWindow* window = nullptr;
  std::string message;
};

// The protocol object of a held window: a server of the type given, which
// nothing is sent to.
class ServerOfType : public FTP {
 public:
  explicit ServerOfType(SInt32 server_type) { set_server_type(server_type); }
  bool data_private() override { return false; }
  UInt32 protected_buffer_size() override { return 0; }
};

inline std::set<TransferWindow*> OpenRecords() {
  std::set<TransferWindow*> open;
  for (int i = 0; i < kWindowTableSize; ++i)
    if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) open.insert(tw);
  return open;
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyFTPTestSettings();
    install_command_starter();
    saved_command_hooks_ = command_hooks();
    saved_start_hooks_ = start_command_hooks();
    command_hooks().record_command = [this](SInt32 cmd, TransferWindow* window, const std::string& url,
                                            const RecordList* names, Handle, UInt32 word) {
      IssuedCommand issued{cmd, window, url, {}, {}, word};
      item_rec item;
      for (SInt32 row = 1; names != nullptr && row <= names->count; ++row)
        if (get_item_at_row(names, row, &item)) {
          issued.names.push_back(item.name);
          issued.codes.push_back(item.code);
        }
      issued_.push_back(issued);
    };
    saved_selection_ = SetSelectionSheetPresenter(
        SelectionSheetPresenter{[this](SelectionAlertRequest r) { alerts_.push_back(std::move(r)); },
                                [this](SelectionChoiceRequest r) { choices_.push_back(std::move(r)); },
                                [this](EnterTextRequest r) { dialogs_.push_back(std::move(r)); },
                                [this](const std::string& question) {
                                  questions_.push_back(question);
                                  return true;
                                }});
    AlertPresenter alerts;
    alerts.note = [this](TransferWindow* tw, const std::string& message, const std::string&) {
      notes_.push_back(ShownNote{tw, message});
    };
    saved_alerts_ = SetAlertPresenter(alerts);
    saved_sheets_ = SetSheetPresenter([this](SheetRequest r) { name_sheets_.push_back(std::move(r)); });
    saved_editors_ = SetEditorFinder([this] { return editors_; });
    before_ = OpenRecords();
  }
  void TearDown() override {
    command_hooks() = saved_command_hooks_;
    start_command_hooks() = saved_start_hooks_;
    SetSelectionSheetPresenter(saved_selection_);
    SetAlertPresenter(saved_alerts_);
    SetSheetPresenter(saved_sheets_);
    SetEditorFinder(saved_editors_);
    for (TransferWindow* tw : OpenRecords())
      if (!before_.count(tw)) {
        if (tw->gftp) tw->gftp->close_session();
        tw->gftp.reset();
        if (tw->aux_list != nullptr) dispose_item_list(&tw->aux_list);
        free_window_record(tw);
      }
  }

  size_t NewRecords() const { return OpenRecords().size() - before_.size(); }

  // A window that rests connected in its folder on a Unix server (no steps
  // run while held), its list's selection given.
  TransferWindow* HeldWindow(std::vector<item_rec> selection, const char* folder = "/home/anna") {
    return HeldWindowWithView(std::make_unique<TestView>(std::move(selection)), folder);
  }
  TransferWindow* HeldWindowWithView(std::unique_ptr<TransferWindowView> view, const char* folder = "/home/anna") {
    TransferWindow* tw = take_free_window(std::move(view));
    tw->in_use = 1;
    tw->conn_kind = kConnFTP;
    new_item_list(&tw->file_list);
    new_item_list(&tw->namelist);
    tw->gftp = std::make_unique<ServerOfType>(1);
    std::strcpy(tw->host, "ftp.example.org");
    std::strcpy(tw->user, "anna");
    std::strcpy(tw->home_dir, "/home/anna");
    std::snprintf(tw->work_dir, sizeof tw->work_dir, "%s", folder);
    std::snprintf(tw->list_dir, sizeof tw->list_dir, "%s", folder);
    tw->server_info_valid = 1;
    tw->work_dir_valid = 1;
    tw->file_list_valid = 1;
    set_conn_state(tw, IDLE);
    return tw;
  }

  std::vector<IssuedCommand> issued_;
  std::vector<SelectionAlertRequest> alerts_;
  std::vector<SelectionChoiceRequest> choices_;
  std::vector<EnterTextRequest> dialogs_;
  std::vector<std::string> questions_;
  std::vector<ShownNote> notes_;
  std::vector<SheetRequest> name_sheets_;
  EditorNames editors_;

 private:
  CommandHooks saved_command_hooks_;
  StartCommandHooks saved_start_hooks_;
  SelectionSheetPresenter saved_selection_;
  AlertPresenter saved_alerts_;
  SheetPresenter saved_sheets_;
  EditorFinder saved_editors_;
  std::set<TransferWindow*> before_;
};
