// Windows that the engine's own states connect, with what reaches the user
// made real: ssh's prompts come through Askwren and the prompt port to the
// engine's answerer, sheets are the program's sheets on an offscreen
// display, and ended children are reaped as the application does.
#pragma once

#include "engine/ChildProcesses.h"
#include "engine/EngineSheets.h"
#include "engine/SSHPrompts.h"
#include "net/ChildExitHandling.h"
#include "net/OneTimePassword.h"
#include "net/SSHPromptHelper.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/HostKeySheet.h"
#include "ui/TextEntrySheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

// A window on screen that keeps the states it went through.
class StateView : public RecordingView {
 public:
  void StateChanged(SInt16, SInt16 new_state) override { states.push_back(new_state); }
  std::vector<SInt16> states;
};

// Whether the states came in this order (others between them allowed).
inline bool WentThrough(const std::vector<SInt16>& states, const std::vector<SInt16>& expected) {
  size_t next = 0;
  for (SInt16 state : states)
    if (next < expected.size() && state == expected[next]) ++next;
  return next == expected.size();
}

// A text sheet the engine showed, as the user sees it.
struct ShownSheet {
  SheetRequest request;
  QPointer<QWidget> widget;

  std::string Prompt() const { return widget->findChild<QLabel*>("TextEntryPrompt")->text().toStdString(); }
  bool Hidden() const { return widget->findChild<QLineEdit*>("TextEntryField")->echoMode() == QLineEdit::Password; }
  void Type(const std::string& text) const {
    widget->findChild<QLineEdit*>("TextEntryField")->setText(QString::fromStdString(text));
  }
  void Ok() const { widget->findChild<QPushButton*>("TextEntryOK")->click(); }
  void Cancel() const { widget->findChild<QPushButton*>("TextEntryCancel")->click(); }
};

// A host-key sheet the engine showed.
struct ShownHostKeySheet {
  std::string message, help_anchor;
  QPointer<QWidget> widget;

  QPushButton* Button(const char* title) const {
    for (QPushButton* button : widget->findChildren<QPushButton*>())
      if (button->text().toStdString() == title) return button;
    return nullptr;
  }
};

class EngineWindows : public ::testing::Test {
 protected:
  // A plain window of the toolkit's test bundle; the program's resources
  // stay the main bundle's.
  static Utilities::Window LoadToolkitWindow() {
    QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle").c_str());
    Utilities::Window window = LoadWindow("Connection");
    QuoltSetMainBundlePath(QUOLT_RESOURCES);
    return window;
  }

  void SetUp() override {
    // The program's own resources (the preferences file's name among them,
    // which saving the recent connections after a listing needs); only the
    // sheets' parent window comes from the toolkit's test bundle.
    QuoltSetMainBundlePath(QUOLT_RESOURCES);
    make_window_table();
    ReadyFTPTestSettings();
    install_child_reaper();
    install_challenge_response_prompt();
    parent_ = std::make_unique<Utilities::Window>(LoadToolkitWindow());
    parent_->Show();
    previous_sheets_ = SetSheetPresenter([this](SheetRequest request) {
      ShownSheet shown;
      shown.widget = QuoltWidgetOfWindow(Utilities::ShowTextEntrySheet(
          nullptr,
          Utilities::TextEntrySheetParams{request.prompt, request.text, request.secure, request.ok, request.cancel}));
      shown.request = std::move(request);
      sheets_.push_back(shown);
    });
    previous_host_keys_ = SetHostKeySheetPresenter(
        [this](TransferWindow*, const std::string& message, const std::string& anchor, HostKeyAnswer answer) {
          ShownHostKeySheet shown{message, anchor, {}};
          shown.widget = QuoltWidgetOfWindow(Utilities::ShowHostKeySheet(*parent_, message, anchor, answer).Get());
          host_key_sheets_.push_back(shown);
        });
    prompt_port_ = std::make_unique<SSHPromptHelper>(
        [this](SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process) {
          prompts_.push_back(message.prompt);
          answer_ssh_prompt(sender, message, ssh_process);
        });
  }

  void TearDown() override {
    for (TransferWindow* tw : windows_)
      if (tw->window) {
        if (tw->gftp) tw->gftp->close_session();
        free_window_record(tw);
      }
    // Sheets still open answer their prompts now, so that no Askwren waits.
    for (ShownHostKeySheet& sheet : host_key_sheets_)
      if (!sheet.widget.isNull() && sheet.widget->isVisible())
        if (QPushButton* cancel = sheet.Button("Cancel")) cancel->click();
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "TextEntrySheet") widget->close();
    FlushDeletions();
    prompt_port_.reset();
    SetSheetPresenter(previous_sheets_);
    SetHostKeySheetPresenter(previous_host_keys_);
    set_challenge_response_prompt(nullptr);
    install_child_exit_handling(nullptr);
    parent_.reset();
    RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // A new window that the engine connects: its steps run from CONNECTING on.
  TransferWindow* Open(SInt32 kind, const std::string& host, const std::string& user, const std::string& password) {
    auto view = std::make_unique<StateView>();
    StateView* shown = view.get();
    TransferWindow* tw = take_free_window(std::move(view));
    views_[tw] = shown;
    windows_.push_back(tw);
    errors_[tw].clear();
    tw->in_use = 1;
    tw->conn_kind = kind;
    new_item_list(&tw->file_list);
    new_item_list(&tw->namelist);
    tw->error_handler = ErrorHandler([this, tw] {
      try {
        throw;
      } catch (const TransferWindowError& error) {
        errors_[tw].push_back(ShownError{error.code, error.detail, error.ends_connection, error.what()});
      } catch (const Error& error) {
        errors_[tw].push_back(ShownError{0, "", false, error.Message() + "\n" + error.Explanation()});
      } catch (...) {
        errors_[tw].push_back(ShownError{0, "", false, DescribeCurrentException().text});
      }
    });
    set_window_host(tw, host.c_str());
    set_window_user(tw, user.c_str());
    set_window_password(tw, password.c_str());
    set_conn_state(tw, CONNECTING);
    return tw;
  }
  StateView& View(TransferWindow* tw) { return *views_[tw]; }
  std::vector<ShownError>& Errors(TransferWindow* tw) { return errors_[tw]; }

  // Until the window rests, connected or not.
  static bool UntilRests(TransferWindow* tw) {
    return RunUntil([&] { return (tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED) && !tw->busy; });
  }

  LoginStatesInstalled installed_;
  std::unique_ptr<Utilities::Window> parent_;
  std::vector<ShownSheet> sheets_;
  std::vector<ShownHostKeySheet> host_key_sheets_;
  std::vector<std::string> prompts_;

 private:
  std::unique_ptr<SSHPromptHelper> prompt_port_;
  SheetPresenter previous_sheets_;
  HostKeySheetPresenter previous_host_keys_;
  std::vector<TransferWindow*> windows_;
  std::map<TransferWindow*, StateView*> views_;
  std::map<TransferWindow*, std::vector<ShownError>> errors_;
};
