// A build whose feed is the test's own HTTPS server: lists signed with the
// server's key, a clock, random value and reachability of the test's
// choosing, and a record of the alerts and failures the check reports.
#pragma once

#include "update/SoftwareUpdate.h"
#include "update/URLAccess.h"

#include "app/AppStartup.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "prefs/Preferences.h"
#include "tests/update/UpdatePeer.h"
#include "tests/update/UpdateTestSupport.h"
#include "ui/CommandIDs.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

struct ListEntry {
  ListEntry(std::string entry_name, std::string os = "10.4.0", std::vector<std::string> entry_bases = {})
      : name(std::move(entry_name)), required_os(std::move(os)), bases(std::move(entry_bases)) {}
  std::string name;
  std::string required_os;
  std::vector<std::string> bases;  // empty: the server's own
  std::string info = "/info.html";
  std::string download = "/download.tar.gz";
};

inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

template <class Base>
class UpdateCheckTestOf : public Base {
 protected:
  // The clock starts on a day of 2026, in seconds since 1904.
  static constexpr double kStart = 3849000000.0;
  static constexpr const char* kListPath = "/list/quolt-0.1-tr.plist";

  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(peer_.Available()) << peer_.Why();
    Utilities::URLAccess::SetTrustedCertificates(peer_.CertificateAuthority());
    SetUpdateFeed(UpdateFeed{peer_.Base(), peer_.PublicKey()});
    system_version = 0x1040;
    system_version_text = "10.4";
    system_language_code = "EN";
    saved_environment_ = update_check_environment();
    UpdateCheckEnvironment& environment = update_check_environment();
    environment.now = [this] { return now_; };
    environment.random = [this] { return random_; };
    environment.reachable = [this](const std::string& host) {
      asked_hosts_.push_back(host);
      return reachable_;
    };
    environment.install_timer = [this](double delay, double interval, const std::function<void()>& fire) {
      timers_.push_back({delay, interval, fire});
    };
    AutoCheckForUpdates.Set(true);
    AutoUpdateCheckInterval.Set(604800.0);
    UpdateLastCheck.Set(0.0);
    UpdateSuccessfulCheck.Set(0.0);
    UpdateNextCheck.Set(0.0);
    SkippedUpdates.Set({});
    ResetUpdateCheckReport();
    saved_sink_ = SetTranscriptSink([this](const std::string& entry) { transcript_.push_back(entry); });
    AlertPresenter presenter;
    presenter.note = [this](TransferWindow*, const std::string& message, const std::string&) {
      notes_.push_back(message);
    };
    saved_presenter_ = SetAlertPresenter(presenter);
    scope_ = std::make_unique<ErrorHandlerScope>(failures_.Handler());
  }

  void TearDown() override {
    CloseUpdateProgressWindow();
    FlushEvents();
    scope_.reset();
    SetAlertPresenter(saved_presenter_);
    SetTranscriptSink(saved_sink_);
    update_check_environment() = saved_environment_;
    SetUpdateFeed(BuildUpdateFeed());
    Utilities::URLAccess::SetTrustedCertificates("");
    Base::TearDown();
  }

  // The list for this version, signed with the server's key.
  std::string ListText(const std::vector<ListEntry>& entries) const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>com.tallowin.Quolt.Updates</key>\n\t<array>\n";
    for (const ListEntry& e : entries) {
      xml += "\t\t<dict>\n\t\t\t<key>Bases</key>\n\t\t\t<array>\n";
      std::vector<std::string> bases = e.bases.empty() ? std::vector<std::string>{peer_.Base()} : e.bases;
      for (const std::string& base : bases) xml += "\t\t\t\t<string>" + Escaped(base) + "</string>\n";
      xml += "\t\t\t</array>\n";
      auto pair = [&](const char* key, const std::string& value) {
        xml += std::string("\t\t\t<key>") + key + "</key>\n\t\t\t<string>" + Escaped(value) + "</string>\n";
      };
      pair("Download", e.download);
      pair("Info", e.info);
      pair("Name", e.name);
      pair("Required OS", e.required_os);
      pair("Signature", "unused");
      xml += "\t\t</dict>\n";
    }
    xml += "\t</array>\n</dict>\n</plist>\n";
    return xml;
  }
  void PutList(const std::vector<ListEntry>& entries) const { peer_.PutSigned(kListPath, ListText(entries)); }
  void PutStalledList() const {
    peer_.Put(kListPath, ListText({}));
    peer_.Put(std::string(kListPath) + ".stall", "");
  }

  // Until the check has ended: its window closed, or a sheet on it shows.
  bool CheckEnds(int limit_ms = 20000) {
    return RunLoopUntil([&] { return !CurrentUpdateProgressWindow() || SheetWidget() != nullptr; }, limit_ms);
  }
  static QWidget* SheetWidget() {
    std::optional<Utilities::WindowRef> window = CurrentUpdateProgressWindow();
    if (!window) return nullptr;
    std::optional<Utilities::WindowRef> sheet = window->GetSheet();
    if (!sheet || !sheet->IsVisible()) return nullptr;
    return QuoltWidgetOfWindow(sheet->Get());
  }
  static std::string TextsOf(QWidget* widget) {
    std::string texts;
    for (QLabel* label : widget->findChildren<QLabel*>()) texts += label->text().toStdString() + "\n";
    return texts;
  }
  static QPushButton* ButtonTitled(QWidget* widget, const std::string& title) {
    for (QPushButton* button : widget->findChildren<QPushButton*>())
      if (button->text().toStdString() == title) return button;
    return nullptr;
  }
  // Sends a command to a target as a menu or a button does.
  static bool SendCommand(EventTargetRef target, UInt32 command_id) {
    HICommandExtended command{};
    command.commandID = command_id;
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    OSStatus status = SendEventToEventTarget(event, target);
    ReleaseEvent(event);
    return status == noErr;
  }
  // Whether a menu item of the command is enabled, as the menu asks when it opens.
  static bool ItemEnabled(EventTargetRef target, UInt32 command_id) {
    Utilities::Menu menu(MenuID(0), 0);
    Utilities::MenuItemRef item = menu.Append("item", false);
    item.SetCommandID(command_id);
    item.Enable(false);
    HICommandExtended record{};
    record.attributes = kHICommandFromMenu;
    record.commandID = command_id;
    record.source.menu.menuRef = menu.Get();
    record.source.menu.menuItemIndex = item.GetIndex();
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, GetCurrentEventTime(), 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof record, &record);
    SendEventToEventTarget(event, target);
    ReleaseEvent(event);
    return item.IsEnabled();
  }
  // The lines of the transcript that begin so.
  int TranscriptLines(const std::string& start) const {
    int count = 0;
    for (const std::string& entry : transcript_) count += entry.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }

  struct InstalledTimer {
    double delay, interval;
    std::function<void()> fire;
  };

  UpdatePeer peer_;
  double now_ = kStart;
  SInt16 random_ = 0;
  bool reachable_ = true;
  std::vector<std::string> asked_hosts_;
  std::vector<InstalledTimer> timers_;
  std::vector<std::string> transcript_;
  std::vector<std::string> notes_;
  FailureRecord failures_;

 private:
  UpdateCheckEnvironment saved_environment_;
  TranscriptSink saved_sink_;
  AlertPresenter saved_presenter_;
  std::unique_ptr<ErrorHandlerScope> scope_;
};

using UpdateCheckTest = UpdateCheckTestOf<testing::Test>;
