// A display of the tests' own: Xvfb on a display number it picks itself,
// with a window manager, the screen read from the server's frame buffer
// file, and input sent by xdotool as a person's keyboard and mouse would.
// Windows, titles, places and properties are read over a connection of the
// session's own, so that waiting for a window costs a few requests to the
// server rather than a program started for every look.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <QImage>
#include <QRect>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testpeers {

class XSession {
 public:
  // Without a window manager windows are not decorated, focused or placed.
  explicit XSession(bool window_manager = true, const std::string& screen = "1280x1024x24");
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  // ":N", empty when the server did not start (Log() says why).
  const std::string& Display() const { return display_; }
  bool Ready() const { return !display_.empty() && (!window_manager_ || manager_ready_); }
  std::string Log() const;

  // The screen as the server holds it now, or the part of it in area (what
  // of area lies outside the screen is black, as QImage::copy leaves it);
  // null before the first frame. Only the area's pixels are read.
  QImage Screen(const QRect& area = QRect()) const;

  // A program run on the display to its end: its standard output.
  std::string Run(const std::vector<std::string>& argv) const;
  // The id of a visible window whose title matches the pattern (a regular
  // expression, as xdotool takes it) once one shows; empty after the time.
  std::string WaitForWindow(const std::string& title_pattern, double timeout_seconds = 30) const;
  // Whether no visible window's title matches the pattern, within the time.
  bool WaitForNoWindow(const std::string& title_pattern, double timeout_seconds = 30) const;
  // The ids of the visible windows whose title matches the pattern, as
  // `xdotool search --onlyvisible --name` lists them (each level of the
  // window tree in stacking order, bottom first, before the level below).
  std::vector<std::string> VisibleWindows(const std::string& title_pattern) const;
  std::string WindowTitle(const std::string& id) const;
  // The window's WM_CLASS: its instance and class names.
  std::vector<std::string> WindowClass(const std::string& id) const;
  // Whether the window places itself, bypassing the manager (menus, pop-ups).
  bool OverrideRedirect(const std::string& id) const;
  // A property of 32-bit values (CARDINAL, ATOM, WINDOW), such as
  // _NET_FRAME_EXTENTS; empty when the window has none.
  std::vector<uint32_t> Numbers(const std::string& id, const std::string& property) const;
  // The focused window as the manager names it (_NET_ACTIVE_WINDOW).
  std::string ActiveWindow() const;
  // The window's content on the screen, without the frame.
  std::optional<QRect> WindowPlace(const std::string& id) const;
  // Raises and focuses the window, waiting until the server has done it.
  void Activate(const std::string& id) const;
  // Keys by their X names ("ctrl+n", "Tab", "Return") to the focused window.
  void Key(const std::string& keys) const;
  void Type(const std::string& text) const;
  // A click (or double-click, clicks = 2) at a place on the screen.
  void Click(const QPoint& where, int clicks = 1) const;
  // The left button pressed at one place, the pointer moved in steps to
  // another and the button let go there, as a person drags.
  void Drag(const QPoint& from, const QPoint& to) const;

 private:
  void Start(const std::string& screen);
  // The session's own connection to the display, opened on first use and
  // again after it broke; null when the display cannot be reached.
  struct Connection;
  Connection* Connected() const;

  TempFolder folder_;
  bool window_manager_;
  bool manager_ready_ = false;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> manager_;
  std::string display_;
  mutable std::mutex connection_lock_;
  mutable std::unique_ptr<Connection> connection_;
  // The server's frame buffer file, mapped once it holds a whole frame.
  mutable std::mutex frame_lock_;
  mutable const unsigned char* frame_ = nullptr;
  mutable size_t frame_size_ = 0;
};

// Where a test keeps a screenshot: $QUOLT_SCREENSHOT_DIR when set, else the
// test's working folder.
std::string ScreenshotPath(const std::string& name);

// How many colours an area shows: a painted area has more than its background.
int Colours(const QImage& image, const QRect& area);

}  // namespace testpeers
