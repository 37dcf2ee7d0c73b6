// The alerts the connection engine asks for, shown by the presenters that
// start-up installs: what a person sees after typing a non-URL into an
// unconnected window, and after Get Other with a name that is no URL.
#include "app/Presenters.h"
#include "core/ErrorHandling.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenTyped.h"
#include "engine/SelectionCommands.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "prefs/Preferences.h"
#include "tests/support/TestHome.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (dir != nullptr && *dir != '\0' ? std::string(dir) : std::filesystem::current_path().string()) + "/" + name;
}

int Colours(const QImage& image) {
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

// Watches for a shown window with a label holding the text; takes its
// picture and presses its first button, which ends the alert's modal loop.
class AlertCatcher {
 public:
  AlertCatcher(std::function<std::string()> expected, std::string picture)
      : expected_(std::move(expected)), picture_(std::move(picture)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  bool Seen() const { return seen_; }

 private:
  void Look() {
    std::string want = expected_();
    if (seen_ || want.empty()) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      bool has_text = false;
      for (QLabel* label : widget->findChildren<QLabel*>())
        if (label->text().toStdString() == want) has_text = true;
      if (!has_text) continue;
      seen_ = true;
      QImage shot = widget->grab().toImage();
      EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath(picture_))));
      EXPECT_GT(Colours(shot), 2) << picture_;
      // The Help button, when the error has help, leaves the alert up.
      for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->text() != QStringLiteral("?")) {
          button->click();
          break;
        }
      return;
    }
  }

  std::function<std::string()> expected_;
  std::string picture_;
  QTimer timer_;
  bool seen_ = false;
};

class EngineAlerts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Windows need the widget kind of application object, made before the
    // run loop would make a plain one.
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "test_app";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  void SetUp() override {
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_presenters();
    ASSERT_EQ(noErr, open_transfer_window("127.0.0.1", "", 0, TransferWindowPosition.Get(), true, &window_));
    ASSERT_EQ(window_->quolt_state, NOT_CONNECTED);
  }
  void TearDown() override {
    if (window_ != nullptr) close_transfer_window_now(window_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    SetAlertPresenter({});
  }

  TransferWindow* window_ = nullptr;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
};

TEST_F(EngineAlerts, TypedNonURLInAnUnconnectedWindowShowsTheInvalidURLAlert) {
  AlertCatcher catcher(
      [] {
        return std::string(
            "Error: the text you entered is not a valid FTP or SFTP Uniform Resource Locator (URL). "
            "See the \"Uniform Resource Locators\" topic in Quolt Help.");
      },
      "engine-alert-invalid-url.png");
  open_path_or_url(window_, "just some words", false, true, false);
  EXPECT_TRUE(catcher.Seen());
}

TEST_F(EngineAlerts, GetOtherWithANameThatIsNoURLShowsWhyInAnAlert) {
  std::string why;
  AlertCatcher catcher([&] { return why; }, "engine-alert-get-other-bad-name.png");
  try {
    issue_command_for_entered_text(CMD_GET, window_, 0, "no such: place");
    ADD_FAILURE() << "a name without a connection was accepted";
  } catch (...) {
    why = DescribeCurrentException().text;
    ASSERT_FALSE(why.empty());
    show_current_exception_alert();
  }
  EXPECT_TRUE(catcher.Seen()) << why;
}

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("app-test"));

}  // namespace
