// The real quolt binary: on an X server of its own (Xvfb), with a fresh
// configuration that shows the transcript, it shows its banner under the
// menu bar and quits cleanly on SIGTERM; without its "Quolt" nib start-up
// ends with a log line naming it and a failure status, not a crash.
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <QImage>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (dir != nullptr && *dir != '\0' ? std::string(dir) : std::filesystem::current_path().string()) + "/" + name;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// An X server on a display it chose itself, its screen kept as an XWD file
// that the test reads.
class XServer {
 public:
  XServer() : folder_("xvfb") {
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir",
                                 folder_.Path(), "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, folder_ / "log");
    testpeers::WaitFor([&] {
      std::string log = ReadWhole(folder_ / "log");
      int number = testpeers::DisplayNumberInLog(log);
      if (number < 0) return !process_->Running();
      display_ = ":" + std::to_string(number);
      return true;
    });
  }
  const std::string& Display() const { return display_; }
  std::string Log() const { return ReadWhole(folder_ / "log"); }

  // The screen as the server holds it now.
  QImage Screen() const {
    std::string xwd = ReadWhole(folder_ / "Xvfb_screen0");
    if (xwd.size() < 100) return {};
    auto field = [&](int index) {
      uint32_t value;
      std::memcpy(&value, xwd.data() + 4 * index, 4);
      return ntohl(value);
    };
    uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7), bpp = field(11),
             line = field(12), colours = field(19);
    size_t start = header + size_t(colours) * 12;
    if (bpp != 32 || xwd.size() < start + size_t(line) * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(xwd.data() + start + y * line + x * 4);
        uint32_t pixel = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
        image.setPixel(int(x), int(y), 0xFF000000u | pixel);
      }
    return image;
  }

 private:
  testpeers::TempFolder folder_;
  std::unique_ptr<testpeers::Process> process_;
  std::string display_;
};

// The window's place on the screen from xwininfo: x, y, width, height.
std::optional<QRect> WindowPlace(const std::string& display, const std::string& title) {
  std::string info = Output("xwininfo -display " + display + " -name '" + title + "' 2>/dev/null");
  auto number = [&](const char* label) -> std::optional<int> {
    size_t at = info.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + std::strlen(label));
  };
  auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:"), w = number("Width:"),
       h = number("Height:");
  if (!x || !y || !w || !h || info.find("IsViewable") == std::string::npos) return std::nullopt;
  return QRect(*x, *y, *w, *h);
}

// Leaks inside the system's libraries are not the program's.
std::string LeakOptions() {
  return std::string("suppressions=") + std::getenv("QUOLT_SOURCE_DIR") + "/tests/lsan.supp:print_suppressions=0";
}

int Colours(const QImage& image, const QRect& area) {
  std::set<QRgb> seen;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

void WriteTranscriptVisible(const std::string& config) {
  // The preferences as the program writes them: one property list per domain.
  testpeers::WriteFile(
      config + "/Quolt/com.tallowin.Quolt.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>TranscriptVisible</key>\n\t<true/>\n</dict>\n</plist>\n");
}

TEST(QuoltBinary, ShowsTranscriptBannerAndMenuBarOnXAndQuitsOnSigterm) {
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Log();
  testpeers::TempFolder home("app-home");
  WriteTranscriptVisible(home / "config");
  testpeers::Process quolt({QUOLT_BINARY},
                           {{"DISPLAY", x.Display()},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"XDG_CONFIG_HOME", home / "config"},
                            {"XDG_RUNTIME_DIR", home.Path()},
                            {"HOME", home.Path()},
                            {"LSAN_OPTIONS", LeakOptions()}},
                           home / "log");

  std::optional<QRect> place;
  ASSERT_TRUE(
      testpeers::WaitFor([&] { return (place = WindowPlace(x.Display(), "Quolt Transcript")).has_value(); }, 60))
      << ReadWhole(home / "log") << "\nX server's log:\n" << x.Log();
  // Painted once the text shows beneath the bar: both strips have more than
  // a background colour.
  QImage screen;
  QRect window;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        screen = x.Screen();
        if (screen.isNull()) return false;
        window = place->intersected(screen.rect());
        if (window.height() < 60) return false;
        QRect bar(window.x(), window.y(), window.width(), 20);
        QRect text(window.x(), window.y() + 30, window.width(), 40);
        return Colours(screen, bar) > 2 && Colours(screen, text) > 2;
      },
      30))
      << "the transcript window was not painted with its bar and banner";
  QImage shot = screen.copy(window);
  EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("quolt-binary-transcript.png"))));
  EXPECT_TRUE(quolt.Running());

  kill(quolt.Pid(), SIGTERM);
  EXPECT_EQ(0, quolt.Wait()) << ReadWhole(home / "log");
}

TEST(QuoltBinary, MissingQuoltNibEndsStartUpWithALogLineAndFailure) {
  testpeers::TempFolder bundle("app-bundle");
  std::filesystem::copy(std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources", bundle / "resources",
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(bundle / "resources/English.lproj/Quolt.nib");
  testpeers::TempFolder home("app-home");
  testpeers::Process quolt({QUOLT_BINARY},
                           {{"QUOLT_BUNDLE", bundle / "resources"},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"XDG_CONFIG_HOME", home / "config"},
                            {"XDG_RUNTIME_DIR", home.Path()},
                            {"HOME", home.Path()},
                            {"LSAN_OPTIONS", LeakOptions()}},
                           home / "log");
  int status = quolt.Wait();
  std::string log = ReadWhole(home / "log");
  EXPECT_EQ(1, status) << log;
  EXPECT_NE(log.find("The nib \"Quolt\" is missing"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

}  // namespace

namespace {

// Both signals a terminal or a desktop sends run the quit sequence: the
// program ends normally, with status 0.
TEST(QuoltBinary, SigintAndSigtermEndTheRunNormally) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    testpeers::TempFolder home("app-home");
    testpeers::Process quolt({QUOLT_BINARY},
                             {{"QT_QPA_PLATFORM", "offscreen"},
                              {"XDG_CONFIG_HOME", home / "config"},
                              {"XDG_RUNTIME_DIR", home.Path()},
                              {"HOME", home.Path()},
                              {"LSAN_OPTIONS", LeakOptions()}},
                             home / "log");
    // The listing cache is opened after the signals are taken over.
    ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::Exists(home / "config/Quolt/Quolt Listing Cache"); }, 60))
        << ReadWhole(home / "log");
    kill(quolt.Pid(), signal_number);
    EXPECT_EQ(0, quolt.Wait()) << strsignal(signal_number) << "\n" << ReadWhole(home / "log");
  }
}

}  // namespace
