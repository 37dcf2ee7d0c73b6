/*
 * Sets up one process-wide Qt application for the tests to share, and gives them helpers that read
 * back what a widget shows. Two global environments register themselves during static
 * initialisation, before any test runs: the temporary home, then the application with its
 * handlers. TextsOf and DarkPixels work on live widgets, so they belong between set-up and
 * tear-down.
 */
#include "tests/app/appcmds/app_commands_test_support.h"

#include "app/AppCommands.h"
#include "app/Presenters.h"
#include "core/ErrorHandling.h"
#include "engine/ConnectionErrors.h"
#include "engine/DownloadStates.h"
#include "engine/FolderStates.h"
#include "engine/LoginStates.h"
#include "engine/StartCommand.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/support/TestHome.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>

#include <cstdlib>
#include <memory>

namespace {

class AppCommandsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps references to argc and argv, so they are static to outlive this call.
    static int argc = 1;
    static char name[] = "quolt-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // Otherwise a test that closes its last window could end the event loop for itself.
    QApplication::setQuitOnLastWindowClosed(false);
    std::string folder = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
    QuoltSetMainBundlePath(folder.c_str());
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
      paths << QStringLiteral("/usr/share/icons");
      QIcon::setThemeSearchPaths(paths);
    }
    if (!QIcon::hasThemeIcon("folder")) QIcon::setThemeName("Adwaita");
    ASSERT_EQ(StartInternetConfig(), noErr);
    UseProxyServer.Set(false);
    UseSocksGateway.Set(false);

    // As the program starts: the windows' presenters, the engine's states,
    // transfer windows, and the application's commands last, under the
    // handler that shows an escaped error in an alert.
    install_presenters();
    install_login_states();
    install_folder_states();
    install_command_starter();
    install_download_states();
    install_transfer_window_opening();
    register_list_view_callbacks();
    handler_ = std::make_unique<ErrorHandlerScope>(ErrorHandler([] { show_current_exception_alert(); }));
    install_application_commands();
  }
  void TearDown() override {
    // The handler goes first, while the application its alert needs still exists. Objects given to
    // deleteLater() are then freed explicitly, as no loop is left to do it.
    handler_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
  std::unique_ptr<ErrorHandlerScope> handler_;
};

// googletest sets environments up in the order they are added and tears them down in reverse, so
// the home outlasts the application. It also owns and deletes both objects.
testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("app-commands-test"));
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new AppCommandsEnvironment);

}  // namespace

std::string TextsOf(QWidget* widget) {
  std::string texts;
  // The search takes in nested and hidden labels; the newline keeps a match from running across
  // two labels.
  for (QLabel* label : widget->findChildren<QLabel*>()) texts += label->text().toStdString() + "\n";
  return texts;
}

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  // An empty variable counts as unset.
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

int DarkPixels(QWidget* widget) {
  QImage image = widget->grab().toImage();
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).lightness() < 100) ++dark;
  return dark;
}
