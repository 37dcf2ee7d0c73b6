// The lock of a transfer window, as a person sees it: the engine decides it
// whenever the window's state changes, the window draws the program's own
// lock images with their help tags as tool tips. A GSS-API window is logged
// in to the scripted secure server in a throwaway Kerberos realm.
#include "ui/SecurityLockView.h"

#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/ProtocolObjects.h"
#include "engine/SecurityLock.h"
#include "engine/WindowTable.h"
#include "net/protocol.h"
#include "prefs/InternetConfig.h"
#include "remote/Protocol.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/TestPeers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using testpeers::GssFtpServer;
using testpeers::KerberosRealm;
using testpeers::ScopedEnvironment;
using Utilities::ControlID;
using Utilities::ControlRef;
using Utilities::Window;

// The colours of the lock images: the body, and the shackle.
const QColor kBody(214, 160, 32);
const QColor kShackle(96, 100, 112);

// The window on screen as the engine sees it: a lock view and a command
// button, refreshed whenever the state changes.
class LockWindow : public TransferWindowView {
 public:
  LockWindow(TransferWindow** record, ControlRef lock, ControlRef root) : record_(record), lock_(lock), root_(root) {}
  void CopySelectedItems(RecordList*) const override {}
  void StateChanged(SInt16, SInt16) override { update_security_icon(*record_); }
  void ShowSecurityLock(const SecurityLockDisplay& lock) override { show_security_lock(lock_, lock); }
  void RefreshCommandStatus() override { refresh_command_status(root_); }

 private:
  TransferWindow** record_;
  ControlRef lock_, root_;
};

// The application's own bundle, for the lock images.
class ApplicationBundle {
 public:
  ApplicationBundle() { QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources").c_str()); }
  ~ApplicationBundle() { QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle").c_str()); }
};

bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// How many pixels of the picture have about that colour.
int CountColour(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (Near(image.pixelColor(x, y), colour)) ++count;
  return count;
}

// Shackle pixels above the body and right of its middle: the closed lock's
// right leg stands there; the open lock's shackle swings away to the left.
int ShackleRightOfMiddle(const QImage& image) {
  int left = image.width(), right = -1, top = image.height();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (Near(image.pixelColor(x, y), kBody)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
      }
  if (right < 0) return 0;
  int count = 0;
  int from = (left + right) / 2 + (right - left) * 3 / 10;
  for (int y = 0; y < top; ++y)
    for (int x = from; x < image.width(); ++x)
      if (Near(image.pixelColor(x, y), kShackle)) ++count;
  return count;
}

std::string ScreenshotPath(const std::string& name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

class SecurityLockTest : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    window_ = std::make_unique<Window>(LoadWindow("TransferLock"));
    lock_ = std::make_unique<ControlRef>(window_->GetControlByID(ControlID(20)));
    button_ = std::make_unique<ControlRef>(window_->GetControlByID(ControlID(6)));
    // Only what the test does changes the window's state: no step runs.
    previous_step_ = SetConnStateStep([](TransferWindow* tw) { clear_poll(tw); });
    // The Disconnect button enables itself while the window is connected.
    Utilities::InstallTypedEventHandler<kEventClassCommand, kEventCommandUpdateStatus>(
        *button_, [this](const HICommandExtended& command) {
          ++updates_;
          if (command.commandID == FOUR_CHAR_CODE("disc") && record_)
            button_->Enable(!conn_state_is_quiet(record_->quolt_state));
          return true;
        });
    record_ = take_free_window(std::make_unique<LockWindow>(&record_, *lock_, window_->GetRootControl()));
    // The window came from the test nib; the lock images are the program's own.
    bundle_ = std::make_unique<ApplicationBundle>();
    window_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Widget()->window()));
  }
  void TearDown() override {
    bundle_.reset();
    if (record_ != nullptr) {
      if (record_->gftp) record_->gftp->close_session();
      record_->gftp.reset();
      free_window_record(record_);
    }
    lock_.reset();
    button_.reset();
    window_.reset();
    SetConnStateStep(previous_step_);
    FlushDeletions();
  }

  QWidget* Widget() const { return QuoltWidgetOfControl(lock_->Get()); }
  // The window's picture, saved, and the lock view's part of it.
  QImage Shoot(const std::string& name) {
    QCoreApplication::processEvents();
    QPixmap shot = Widget()->window()->grab();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath(name))));
    return shot.toImage().copy(Widget()->geometry());
  }
  // The tool tip as a person hovering over the lock sees it.
  QImage ShootToolTip(const std::string& name) {
    QToolTip::showText(Widget()->mapToGlobal(QPoint(20, 20)), Widget()->toolTip(), Widget());
    QWidget* tip = nullptr;
    EXPECT_TRUE(RunLoopUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
      return tip != nullptr;
    }));
    if (tip == nullptr) return QImage();
    QPixmap shot = tip->grab();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath(name))));
    QToolTip::hideText();
    return shot.toImage();
  }

  std::unique_ptr<ApplicationBundle> bundle_;
  TransferWindow* record_ = nullptr;
  std::unique_ptr<Window> window_;
  std::unique_ptr<ControlRef> lock_, button_;
  int updates_ = 0;
  ConnStateStep previous_step_ = nullptr;
};

TEST_F(SecurityLockTest, AnSftpWindowShowsTheClosedLockWithItsTagsBeforeLogIn) {
  record_->conn_kind = kConnSFTP;
  set_conn_state(record_, CONNECTING);
  EXPECT_TRUE(lock_->IsVisible());
  EXPECT_EQ(security_short_tag(*lock_), "Secure, encrypted connection (SFTP)");
  EXPECT_EQ(security_long_tag(*lock_), "This connection is secure and protected by encryption using SFTP.");
  QImage lock = Shoot("lock-sftp-closed.png");
  EXPECT_GT(CountColour(lock, kBody), 300);
  EXPECT_GT(CountColour(lock, kShackle), 60);
  EXPECT_GT(ShackleRightOfMiddle(lock), 10);  // closed
  // The tool tip shows the short tag: dark text on its own background.
  QImage tip = ShootToolTip("lock-sftp-tooltip.png");
  EXPECT_GT(tip.width(), 100);
  EXPECT_GT(CountColour(tip, QColor(0, 0, 0)), 50);
  // The command views were asked for their states, and Disconnect is on.
  EXPECT_GT(updates_, 0);
  EXPECT_TRUE(button_->IsEnabled());
}

TEST_F(SecurityLockTest, APlainFtpWindowHidesTheLock) {
  // Shown first as another connection would have left it.
  record_->conn_kind = kConnSFTP;
  set_conn_state(record_, CONNECTING);
  ASSERT_TRUE(lock_->IsVisible());
  record_->conn_kind = kConnFTP;
  set_conn_state(record_, NOT_CONNECTED);
  EXPECT_FALSE(lock_->IsVisible());
  QImage lock = Shoot("lock-ftp-hidden.png");
  EXPECT_EQ(CountColour(lock, kBody), 0);
  EXPECT_EQ(CountColour(lock, kShackle), 0);
  EXPECT_FALSE(button_->IsEnabled());
}

TEST_F(SecurityLockTest, TheStreamKeyFindsItsWindow) {
  record_->conn_kind = kConnFTP;
  update_security_icon_for_key(record_->stream_key);
  EXPECT_FALSE(lock_->IsVisible());
  record_->conn_kind = kConnSFTP;
  update_security_icon_for_key(record_->stream_key);
  EXPECT_TRUE(lock_->IsVisible());
  EXPECT_EQ(security_short_tag(*lock_), "Secure, encrypted connection (SFTP)");
}

TEST_F(SecurityLockTest, AGssApiWindowWithClearDataShowsTheOpenLockThenTheClosedOne) {
  KerberosRealm realm;
  QUOLT_REQUIRE_PEER(realm);
  ScopedEnvironment environment(realm.ClientEnvironment());
  GssFtpServer server(realm);
  ASSERT_TRUE(server.Available()) << server.Why();
  // As the application does at start-up.
  if (!InternetConfigStarted()) StartInternetConfig();

  // The window's own protocol object, logged in by name so that the
  // service principal is ftp/localhost.
  record_->conn_kind = kConnFTPGSSAPI;
  set_window_host(record_, ("localhost:" + std::to_string(server.Port())).c_str());
  set_window_user(record_, KerberosRealm::kUser);
  ASSERT_EQ(make_protocol_object(record_), 0);
  GFTP* ftp = record_->gftp.get();
  auto drive = [](const std::function<SInt16()>& operation) {
    SInt16 status = kProtocolWaiting;
    RunLoopUntil([&] {
      status = operation();
      return status != kProtocolWaiting;
    });
    return status;
  };
  ASSERT_EQ(drive([&] {
              return ftp->connect_and_login(record_->host, record_->user, record_->password, sizeof record_->password,
                                            1, false);
            }),
            0)
      << ftp->reply_text();
  ASSERT_TRUE(record_->gftp->control_private());
  ASSERT_FALSE(record_->gftp->data_private());
  set_conn_state(record_, GETTING_INFO);

  EXPECT_TRUE(lock_->IsVisible());
  EXPECT_EQ(security_short_tag(*lock_), "Authenticated, unencrypted connection (GSSAPI)");
  EXPECT_EQ(security_long_tag(*lock_),
            "This connection uses GSSAPI authentication but is not protected by encryption.");
  QImage open = Shoot("lock-gssapi-open.png");
  EXPECT_GT(CountColour(open, kBody), 300);
  EXPECT_GT(CountColour(open, kShackle), 60);
  EXPECT_EQ(ShackleRightOfMiddle(open), 0);  // open
  QImage tip = ShootToolTip("lock-gssapi-tooltip.png");
  EXPECT_GT(CountColour(tip, QColor(0, 0, 0)), 50);

  // Data protected as well: the lock closes.
  ASSERT_EQ(drive([&] { return ftp->pbsz(65536); }), 0);
  ASSERT_EQ(drive([&] { return ftp->prot(true, true); }), 0);
  ASSERT_TRUE(record_->gftp->data_private());
  set_conn_state(record_, IDLE);
  EXPECT_EQ(security_short_tag(*lock_), "Secure, encrypted connection (GSSAPI)");
  QImage closed = Shoot("lock-gssapi-closed.png");
  EXPECT_GT(CountColour(closed, kBody), 300);
  EXPECT_GT(ShackleRightOfMiddle(closed), 10);
}

TEST(SecurityLockTexts, EveryCaseOfTheTable) {
  struct Case {
    const Protocol* protocol;
    SInt32 kind, encryption;
    bool shown;
    std::optional<bool> closed;
    const char* tag;
  } const cases[] = {
      {&Protocol::SFTP, 0, 0, true, true, "Secure, encrypted connection (SFTP)"},
      {&Protocol::FTP, 1, 3, true, true, "Secure, encrypted connection (KClient)"},
      {&Protocol::FTP, 2, 3, true, true, "Secure, encrypted connection (GSSAPI)"},
      {&Protocol::FTP, 1, 0, true, false, "Authenticated, unencrypted connection (KClient)"},
      {&Protocol::FTP, 2, 0, true, false, "Authenticated, unencrypted connection (GSSAPI)"},
      {&Protocol::FTP, 0, 3, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    SecurityLockDisplay lock = security_lock_display(*c.protocol, c.kind, c.encryption);
    EXPECT_EQ(lock.shown, c.shown);
    EXPECT_EQ(lock.closed, c.closed);
    EXPECT_EQ(lock.short_tag, c.tag);
  }
}

}  // namespace
