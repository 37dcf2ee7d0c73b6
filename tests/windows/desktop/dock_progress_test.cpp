// The application icon as progress: the front window's ring in its lower
// right quarter, the launcher-entry signal on the session bus, and the
// plain icon back when the owner is done.
#include "tests/windows/desktop/desktop_session.h"
#include "tests/windows/transfer_window_support.h"

#include "core/Errors.h"
#include "engine/ConnectionStates.h"
#include "platform/HIToolbox/HIObjects.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "transfer/TransferStatus.h"
#include "ui/DockProgress.h"
#include "ui/ProgressDonutView.h"
#include "windows/transfer/TransferWindowModule.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTest>

#include <fstream>
#include <iterator>
#include <string>

namespace {

QImage Icon() {
  return QGuiApplication::windowIcon()
      .pixmap(DockProgress::kTileSize, DockProgress::kTileSize)
      .toImage()
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Quarter(const QImage& image, int column, int row) {
  const int half = image.width() / 2;
  return image.copy(column * half, row * half, half, half);
}

bool RingBusy(const Utilities::ControlRef& ring) {
  UInt8 busy = 0;
  ring.GetData(kControlEntireControl, kControlProgressBarIndeterminateTag, sizeof busy, &busy);
  return busy != 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ring's view class, which the program registers at start-up.
void RegisterRingOnce() {
  static const bool registered = [] {
    ErrorReportSuppressor quiet;
    try {
      Utilities::RegisterProgressDonutView();
    } catch (const OSError& error) {
      if (error.Number() != hiObjectClassExistsErr) throw;
    }
    return true;
  }();
  (void)registered;
}

class DockProgressTest : public TransferWindowTest {
 protected:
  void SetUp() override {
    RegisterRingOnce();
    TransferWindowTest::SetUp();
    make_window_table();
    back_ = Open();
    front_ = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(front_)));
  }
  void TearDown() override {
    DockProgress::DisposeInstance();
    TransferWindowTest::TearDown();
  }
  static Utilities::WindowRef WindowOf(TransferWindow* tw) {
    return Utilities::WindowRef(ObjectOf(tw)->nib_window.Get());
  }

  TransferWindow* back_ = nullptr;
  TransferWindow* front_ = nullptr;
};

TEST_F(DockProgressTest, TheRingValueIsTheFractionOf32000AndNeverWraps) {
  struct Case {
    double fraction;
    SInt16 value;
  } cases[] = {{0.0, 0}, {0.25, 8000}, {0.5, 16000}, {1.0, 32000}, {1.1, 32000}, {-0.5, 0}};
  for (const Case& c : cases) EXPECT_EQ(dock_ring_value(c.fraction), c.value) << c.fraction;
}

TEST_F(DockProgressTest, TheFrontWindowKeepsTheIconUntilItGivesItBack) {
  DockProgress& dock = DockProgress::Get();
  const Utilities::WindowRef front = WindowOf(front_), back = WindowOf(back_);
  ASSERT_TRUE(back.IsBehind(front));
  const QImage plain = dock.Tile();

  dock.Update(front, 0.25);
  ASSERT_TRUE(RunLoopUntil([&] { return Icon() != plain && Icon() == dock.Tile(); }));
  const QImage quarter = Icon();
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) quarter.save(QString(folder) + "/dock-progress.png");
  // The ring sits in the lower right quarter; the rest is the plain icon.
  EXPECT_EQ(Quarter(quarter, 0, 0), Quarter(plain, 0, 0));
  EXPECT_EQ(Quarter(quarter, 1, 0), Quarter(plain, 1, 0));
  EXPECT_EQ(Quarter(quarter, 0, 1), Quarter(plain, 0, 1));
  EXPECT_NE(Quarter(quarter, 1, 1), Quarter(plain, 1, 1));
  EXPECT_EQ(dock.Ring().GetValue(), 8000);

  // The window behind can neither take the icon nor give it back.
  dock.Update(back, 0.75);
  dock.Restore(back);
  ASSERT_TRUE(dock.Owner());
  EXPECT_EQ(dock.Owner()->Get(), front.Get());
  EXPECT_EQ(dock.Ring().GetValue(), 8000);
  EXPECT_EQ(Icon(), quarter);

  // Size unknown: busy, the last value kept.
  dock.Update(front, -1.0);
  EXPECT_TRUE(RingBusy(dock.Ring()));
  EXPECT_EQ(dock.Ring().GetValue(), 8000);
  dock.Update(front, 0.5);
  EXPECT_FALSE(RingBusy(dock.Ring()));
  EXPECT_EQ(dock.Ring().GetValue(), 16000);
  EXPECT_TRUE(RunLoopUntil([&] { return Icon() == dock.Tile() && Icon() != quarter; }));

  dock.Restore(front);
  EXPECT_FALSE(dock.Owner());
  EXPECT_TRUE(RunLoopUntil([&] { return Icon() == plain; }));
  // Now the other window's next report takes it.
  dock.Update(back, 0.75);
  ASSERT_TRUE(dock.Owner());
  EXPECT_EQ(dock.Owner()->Get(), back.Get());
  EXPECT_EQ(dock.Ring().GetValue(), 24000);
  dock.Restore(back);
  EXPECT_TRUE(RunLoopUntil([&] { return Icon() == plain; }));
}

TEST_F(DockProgressTest, TheLauncherEntryHearsTheProgressOnTheSessionBus) {
  testpeers::TempFolder folder("monitor");
  const std::string log = folder / "monitor.log";
  testpeers::Process monitor({"/usr/bin/dbus-monitor", "--address", desktoptest::SessionBus(),
                              "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                             {}, log);
  DockProgress& dock = DockProgress::Get();
  const Utilities::WindowRef front = WindowOf(front_);
  // Reported again until the monitor, which starts meanwhile, hears it.
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        dock.Update(front, 0.5);
        return ReadAll(log).find("double 0.5") != std::string::npos;
      },
      20000))
      << ReadAll(log);
  const std::string shown = ReadAll(log);
  EXPECT_NE(shown.find("member=Update"), std::string::npos);
  EXPECT_NE(shown.find("application://quolt.desktop"), std::string::npos);
  dock.Restore(front);
  EXPECT_TRUE(RunLoopUntil([&] {
    const std::string text = ReadAll(log);
    const size_t visible = text.rfind("progress-visible");
    return visible != std::string::npos && text.find("boolean false", visible) != std::string::npos;
  }));
}

TEST_F(DockProgressTest, TheStatusLineDrivesTheIconOfItsWindow) {
  init_transfer_windows();
  front_->status = new txstatus_rec;
  txstatus_init(front_->status, GET_RETRIEVING, nullptr);
  txstatus_start(front_->status, "big.bin", 0);
  txstatus_set_total(front_->status, 1000);
  txstatus_add_bytes(front_->status, 500);
  DockProgress& dock = DockProgress::Get();
  EXPECT_TRUE(RunLoopUntil([&] {
    return dock.Owner() && dock.Owner()->Get() == WindowOf(front_).Get() && dock.Ring().GetValue() == 16000;
  }));
  txstatus_dispose(front_->status);
  delete front_->status;
  front_->status = nullptr;
  txstatus_set_progress_observer(nullptr);
  EXPECT_FALSE(dock.Owner());
}

}  // namespace
