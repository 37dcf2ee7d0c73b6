#include "tests/support/XSession.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace testpeers {

namespace {

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

XSession::XSession(bool window_manager, const std::string& screen)
    : folder_("xsession", 0700), window_manager_(window_manager) {
  // A display whose manager cannot reach it (another server's start or end
  // racing for the same number) is started again, on the number free then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Start(screen);
    if (Ready()) return;
    manager_.reset();
    server_.reset();
    display_.clear();
    manager_ready_ = false;
  }
}

void XSession::Start(const std::string& screen) {
  // The display's number is read from this log: none of a former try's.
  std::remove((folder_ / "xvfb.log").c_str());
  server_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                               screen, "-fbdir", folder_.Path(), "-nolisten", "tcp"},
                                      std::map<std::string, std::string>{}, folder_ / "xvfb.log");
  WaitFor([&] {
    std::string log = ReadFile(folder_ / "xvfb.log");
    size_t digits = log.find_first_of("0123456789");
    if (digits == std::string::npos || log.find('\n', digits) == std::string::npos) return !server_->Running();
    display_ = ":" + std::to_string(std::atoi(log.c_str() + digits));
    return true;
  });
  if (display_.empty() || !window_manager_) return;
  // The manager's settings and session files stay in the session's folder.
  manager_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                       std::map<std::string, std::string>{{"DISPLAY", display_},
                                                                          {"HOME", folder_.Path()},
                                                                          {"XDG_CONFIG_HOME", folder_ / "config"},
                                                                          {"XDG_CACHE_HOME", folder_ / "cache"}},
                                       folder_ / "openbox.log");
  // A manager announces itself on the root window once it runs.
  manager_ready_ =
      WaitFor(
          [&] {
            return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos ||
                   !manager_->Running();
          },
          30) &&
      manager_->Running();
}

XSession::~XSession() {
  manager_.reset();
  server_.reset();
}

std::string XSession::Log() const { return ReadFile(folder_ / "xvfb.log") + ReadFile(folder_ / "openbox.log"); }

QImage XSession::Screen() const {
  std::string xwd = ReadFile(folder_ / "Xvfb_screen0");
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
  for (uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(xwd.data() + start + y * line + x * 4);
      uint32_t pixel = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
      row[x] = 0xFF000000u | pixel;
    }
  }
  return image;
}

std::string XSession::Run(const std::vector<std::string>& argv) const {
  std::string command = "DISPLAY=" + Quoted(display_);
  for (const std::string& word : argv) command += " " + Quoted(word);
  command += " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string XSession::WaitForWindow(const std::string& title_pattern, double timeout_seconds) const {
  std::string id;
  WaitFor(
      [&] {
        std::istringstream found(Run({"xdotool", "search", "--onlyvisible", "--name", title_pattern}));
        return static_cast<bool>(found >> id);
      },
      timeout_seconds);
  return id;
}

bool XSession::WaitForNoWindow(const std::string& title_pattern, double timeout_seconds) const {
  return WaitFor(
      [&] {
        std::istringstream found(Run({"xdotool", "search", "--onlyvisible", "--name", title_pattern}));
        std::string id;
        return !(found >> id);
      },
      timeout_seconds);
}

std::string XSession::WindowTitle(const std::string& id) const {
  std::string title = Run({"xdotool", "getwindowname", id});
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

std::optional<QRect> XSession::WindowPlace(const std::string& id) const {
  std::string info = Run({"xwininfo", "-id", id});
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

void XSession::Activate(const std::string& id) const {
  // The manager may keep a newcomer from taking the focus from another
  // program's window: the focus is set directly as well.
  Run({"xdotool", "windowactivate", id});
  Run({"xdotool", "windowfocus", "--sync", id});
  // The manager raises the window when it takes the request, which may come
  // after the focus: a click made before then can land on a window above.
  if (window_manager_)
    WaitFor(
        [&] {
          std::string active = Run({"xdotool", "getactivewindow"});
          while (!active.empty() && (active.back() == '\n' || active.back() == ' ')) active.pop_back();
          return active == id;
        },
        10);
}

void XSession::Key(const std::string& keys) const { Run({"xdotool", "key", "--clearmodifiers", keys}); }

void XSession::Type(const std::string& text) const { Run({"xdotool", "type", "--delay", "5", text}); }

void XSession::Click(const QPoint& where, int clicks) const {
  Run({"xdotool", "mousemove", "--sync", std::to_string(where.x()), std::to_string(where.y())});
  Run({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
}

void XSession::Drag(const QPoint& from, const QPoint& to) const {
  Run({"xdotool", "mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())});
  Run({"xdotool", "mousedown", "1"});
  // Steps, so that both programs see the pointer travel and enter the target.
  constexpr int kSteps = 12;
  for (int step = 1; step <= kSteps; ++step) {
    QPoint at = from + (to - from) * step / kSteps;
    Run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
  }
  // A last nudge inside the target: a drop goes where the pointer last moved.
  Run({"xdotool", "mousemove", "--sync", std::to_string(to.x() + 2), std::to_string(to.y() + 2)});
  Run({"xdotool", "mouseup", "1"});
}

std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (dir != nullptr && *dir != '\0' ? std::string(dir) : std::filesystem::current_path().string()) + "/" + name;
}

int Colours(const QImage& image, const QRect& area) {
  std::set<QRgb> seen;
  QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

}  // namespace testpeers
