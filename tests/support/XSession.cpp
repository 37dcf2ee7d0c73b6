/*
 * Runs a virtual X display with Xvfb, with openbox as its window manager if asked, and lets tests
 * look at and drive the programs on it. Questions about windows go over an XCB connection that
 * Connected opens on first use and replaces once it breaks; connection_lock_ must be held from
 * that call until the last use of the pointer. Input goes through xdotool, which Run starts in a
 * shell. Pixels come from the server's frame buffer file, which Screen maps once under a lock of
 * its own. Window ids travel as strings, and WindowId turns them back into numbers.
 */
#include "tests/support/XSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <regex.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace testpeers {

namespace {

// Makes one shell word of any text. Inside single quotes only the quote itself is special: it
// closes the string, adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// One link to the X server with the atoms looked up once. It does no locking itself, and an atom
// whose look-up failed stays XCB_NONE.
struct XSession::Connection {
  explicit Connection(const std::string& display) : link(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect returns an object even on failure, so link is never null and the destructor can
    // disconnect it in either case. Without this return the setup data of a failed link would be
    // read.
    if (xcb_connection_has_error(link) != 0) return;
    root = xcb_setup_roots_iterator(xcb_get_setup(link)).data->root;
    const char* names[] = {"_NET_WM_NAME", "UTF8_STRING", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"};
    xcb_intern_atom_cookie_t asked[4];
    // All four requests are sent before the first reply is awaited, which costs one round trip
    // instead of four. The 0 has the server create missing atoms, so they are valid even before a
    // manager has used these names.
    for (int i = 0; i < 4; ++i) asked[i] = xcb_intern_atom(link, 0, uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t* atoms[] = {&net_wm_name, &utf8_string, &net_active_window, &net_supporting_wm_check};
    for (int i = 0; i < 4; ++i)
      if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(link, asked[i], nullptr)) {
        *atoms[i] = reply->atom;
        std::free(reply);
      }
  }
  ~Connection() { xcb_disconnect(link); }
  bool Broken() const { return xcb_connection_has_error(link) != 0; }

  // A property's bytes, empty when the window has none or is gone.
  std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t* type = nullptr) {
    // The length limit counts units of four bytes: 1 << 16 allows 262144 bytes, and a longer
    // property is cut there.
    return Reply(xcb_get_property(link, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), type);
  }
  // Collects the answer to a request sent earlier, so that a caller can send many before waiting
  // for any. On a null reply, as for a window that has gone, the result is empty and type is left
  // untouched.
  std::string Reply(xcb_get_property_cookie_t asked, xcb_atom_t* type = nullptr) {
    std::string value;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(link, asked, nullptr);
    if (reply == nullptr) return value;
    // The length is in bytes, whatever the property's format.
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)), size_t(xcb_get_property_value_length(reply)));
    if (type != nullptr) *type = reply->type;
    std::free(reply);
    return value;
  }

  // The title as the manager shows it: _NET_WM_NAME, else WM_NAME (Latin-1
  // unless it says it is UTF-8).
  std::string Title(xcb_window_t window) {
    std::string title = Property(window, net_wm_name);
    if (!title.empty()) return title;
    xcb_atom_t type = XCB_NONE;
    std::string name = Property(window, XCB_ATOM_WM_NAME, &type);
    return TitleFrom(name, type);
  }
  std::string TitleFrom(const std::string& name, xcb_atom_t type) const {
    // Only the UTF8_STRING type passes unchanged; text of any other type is converted as if it
    // were Latin-1.
    if (type == utf8_string) return name;
    std::string title;
    for (unsigned char c : name) {
      if (c < 0x80) {
        title += char(c);
      } else {
        // Latin-1 codes equal the Unicode code points, so two UTF-8 bytes are enough: 0xE9 gives
        // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        title += char(0xC0 | (c >> 6));
        title += char(0x80 | (c & 0x3F));
      }
    }
    return title;
  }

  xcb_connection_t* link;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t net_wm_name = XCB_NONE, utf8_string = XCB_NONE, net_active_window = XCB_NONE,
             net_supporting_wm_check = XCB_NONE;
};

namespace {

// Base 0 accepts both decimal and 0x forms; text that is not a number gives window 0.
xcb_window_t WindowId(const std::string& id) { return xcb_window_t(std::strtoul(id.c_str(), nullptr, 0)); }

}  // namespace

// Returns null when there is no display yet or it cannot be reached. The caller must hold
// connection_lock_, since another call may replace the connection and leave the pointer dangling.
XSession::Connection* XSession::Connected() const {
  if (display_.empty()) return nullptr;
  if (!connection_ || connection_->Broken()) {
    connection_ = std::make_unique<Connection>(display_);
    if (connection_->Broken()) {
      connection_.reset();
      return nullptr;
    }
  }
  return connection_.get();
}

// Lists the ids of viewable windows whose title matches, ignoring case, anywhere in its text. A
// pattern that does not compile gives an empty list, just like no match.
std::vector<std::string> XSession::VisibleWindows(const std::string& title_pattern) const {
  std::vector<std::string> ids;
  regex_t pattern;
  if (regcomp(&pattern, title_pattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) return ids;
  std::lock_guard<std::mutex> hold(connection_lock_);
  if (Connection* c = Connected()) {
    // The tree is read a level at a time, each level's requests sent
    // together: a look costs a round trip per level, not per window.
    std::map<xcb_window_t, std::vector<xcb_window_t>> children;
    // The root only starts the walk. It is not put into all, so it cannot appear in the result.
    std::vector<xcb_window_t> level{c->root}, all;
    while (!level.empty()) {
      std::vector<xcb_query_tree_cookie_t> asked;
      for (xcb_window_t window : level) asked.push_back(xcb_query_tree(c->link, window));
      std::vector<xcb_window_t> next;
      for (size_t i = 0; i < level.size(); ++i) {
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c->link, asked[i], nullptr);
        // A window destroyed since its parent was read has no reply and simply counts as having no
        // children.
        if (reply == nullptr) continue;
        const xcb_window_t* child = xcb_query_tree_children(reply);
        std::vector<xcb_window_t>& mine = children[level[i]];
        mine.assign(child, child + xcb_query_tree_children_length(reply));
        next.insert(next.end(), mine.begin(), mine.end());
        std::free(reply);
      }
      all.insert(all.end(), next.begin(), next.end());
      level = std::move(next);
    }
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (xcb_window_t window : all) attributes.push_back(xcb_get_window_attributes(c->link, window));
    std::vector<xcb_get_property_cookie_t> net_names, names;
    std::vector<xcb_window_t> viewable;
    for (size_t i = 0; i < all.size(); ++i) {
      xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(c->link, attributes[i], nullptr);
      // Viewable is stricter than mapped: the window's ancestors must be mapped too. Titles are
      // requested only for these windows, and viewable, net_names and names grow together so that
      // one index fits all three.
      if (reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE) {
        viewable.push_back(all[i]);
        net_names.push_back(
            xcb_get_property(c->link, 0, all[i], c->net_wm_name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16));
        names.push_back(
            xcb_get_property(c->link, 0, all[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16));
      }
      std::free(reply);
    }
    std::set<xcb_window_t> matching;
    for (size_t i = 0; i < viewable.size(); ++i) {
      std::string net_name = c->Reply(net_names[i]);
      xcb_atom_t type = XCB_NONE;
      // This reply is fetched even when net_name already settles the title, because XCB would
      // otherwise keep it queued on the connection.
      std::string name = c->Reply(names[i], &type);
      const std::string title = !net_name.empty() ? net_name : c->TitleFrom(name, type);
      if (regexec(&pattern, title.c_str(), 0, nullptr, 0) == 0) matching.insert(viewable[i]);
    }
    // The order xdotool lists them in: a window's matching children, bottom
    // first, then each child's own tree in turn.
    std::function<void(xcb_window_t)> list = [&](xcb_window_t window) {
      // The reference stays valid through the recursive calls below even though they may add
      // entries, because inserting into a std::map moves no elements.
      const std::vector<xcb_window_t>& mine = children[window];
      // If the root holds A and B, and A holds C, and all match, the result is A, B, C: siblings
      // come before anything nested.
      for (xcb_window_t child : mine)
        if (matching.count(child) != 0) ids.push_back(std::to_string(child));
      for (xcb_window_t child : mine) list(child);
    };
    list(c->root);
  }
  regfree(&pattern);
  return ids;
}

std::vector<std::string> XSession::WindowClass(const std::string& id) const {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> hold(connection_lock_);
  if (Connection* c = Connected()) {
    std::string value = c->Property(WindowId(id), XCB_ATOM_WM_CLASS);
    // WM_CLASS holds strings that each end in a null byte: "editor\0Editor\0" gives "editor" and
    // "Editor", and start then equals the size, so the last null adds no empty entry. A last
    // string without its null is still taken.
    for (size_t start = 0; start < value.size();) {
      size_t end = value.find('\0', start);
      if (end == std::string::npos) end = value.size();
      names.push_back(value.substr(start, end - start));
      start = end + 1;
    }
  }
  return names;
}

bool XSession::OverrideRedirect(const std::string& id) const {
  std::lock_guard<std::mutex> hold(connection_lock_);
  Connection* c = Connected();
  if (c == nullptr) return false;
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(c->link, xcb_get_window_attributes(c->link, WindowId(id)), nullptr);
  // A window that no longer exists yields false, like one that the manager handles; free accepts
  // the null reply.
  const bool bypasses = reply != nullptr && reply->override_redirect != 0;
  std::free(reply);
  return bypasses;
}

std::vector<uint32_t> XSession::Numbers(const std::string& id, const std::string& property) const {
  std::vector<uint32_t> numbers;
  std::lock_guard<std::mutex> hold(connection_lock_);
  Connection* c = Connected();
  if (c == nullptr) return numbers;
  // The 1 asks only for an existing atom. A name nobody has used yields XCB_NONE and an empty
  // result, without being created on the server.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c->link, xcb_intern_atom(c->link, 1, uint16_t(property.size()), property.c_str()), nullptr);
  if (atom == nullptr) return numbers;
  const xcb_atom_t name = atom->atom;
  std::free(atom);
  if (name == XCB_NONE) return numbers;
  const std::string value = c->Property(WindowId(id), name);
  // Meant for properties of 32-bit items: 8 bytes give two numbers, and leftover bytes short of
  // four are dropped. In a 16-bit property two items would share one number.
  numbers.resize(value.size() / 4);
  if (!numbers.empty()) std::memcpy(numbers.data(), value.data(), numbers.size() * 4);
  return numbers;
}

std::string XSession::ActiveWindow() const {
  std::lock_guard<std::mutex> hold(connection_lock_);
  Connection* c = Connected();
  if (c == nullptr) return {};
  std::string value = c->Property(c->root, c->net_active_window);
  if (value.size() < 4) return {};
  uint32_t window;
  std::memcpy(&window, value.data(), 4);
  // The manager reports 0 when no window is active, which becomes an empty string. Other ids are
  // decimal, the same form VisibleWindows returns, so the two can be compared as text.
  return window == 0 ? std::string() : std::to_string(window);
}

XSession::XSession(bool window_manager, const std::string& screen)
    : folder_("xsession", 0700), window_manager_(window_manager) {
  // A display whose manager cannot reach it (another server's start or end
  // racing for the same number) is started again, on the number free then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // After three failed tries the constructor returns without throwing, with display_ empty and
    // both processes gone, so callers have to check Ready().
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
  // With -displayfd 1 the server picks a free display number itself and prints it on standard
  // output, which is why the number is looked for in the log. -fbdir puts the frame buffer file
  // that Screen maps into the session's folder.
  server_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                               screen, "-fbdir", folder_.Path(), "-nolisten", "tcp"},
                                      std::map<std::string, std::string>{}, folder_ / "xvfb.log");
  WaitFor(
      [&] {
        std::string log = ReadFile(folder_ / "xvfb.log");
        int number = testpeers::DisplayNumberInLog(log);
        // Without a number yet, the wait goes on only while the server runs. If it has exited, the
        // wait ends with display_ still empty, and the check below returns before a manager is
        // started.
        if (number < 0) return !server_->Running();
        display_ = ":" + std::to_string(number);
        return true;
      },
      kPeerStartSeconds);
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
            std::lock_guard<std::mutex> hold(connection_lock_);
            Connection* c = Connected();
            return (c != nullptr && c->Property(c->root, c->net_supporting_wm_check).size() >= 4) ||
                   !manager_->Running();
          },
          30) &&
      manager_->Running();
}

// The order matters: the connection and the manager are clients of the server, so they go first.
XSession::~XSession() {
  if (frame_ != nullptr) munmap(const_cast<unsigned char*>(frame_), frame_size_);
  connection_.reset();
  manager_.reset();
  server_.reset();
}

std::string XSession::Log() const { return ReadFile(folder_ / "xvfb.log") + ReadFile(folder_ / "openbox.log"); }

// Copies an area given in screen coordinates, or the whole screen for a null one. A null image
// means that the frame could not be read or has another pixel format.
QImage XSession::Screen(const QRect& area) const {
  std::lock_guard<std::mutex> lock(frame_lock_);
  // The server keeps its frame buffer in this file (an XWD image) and draws
  // into it in place: mapped once, it is read where asked, not copied whole
  // at every look.
  if (frame_ == nullptr) {
    const int fd = open((folder_ / "Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    // The header fields read below end at byte 80 (index 19), so 100 bytes are enough to read them
    // without leaving the mapping.
    if (fstat(fd, &info) == 0 && info.st_size >= 100) {
      void* mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
      if (mapped != MAP_FAILED) {
        frame_ = static_cast<const unsigned char*>(mapped);
        frame_size_ = size_t(info.st_size);
      }
    }
    // A mapping outlives its descriptor. When mapping failed, frame_ stays null and the next call
    // tries again.
    close(fd);
    if (frame_ == nullptr) return {};
  }
  // XWD header fields are 32-bit words in big-endian order, whatever the machine; index 4 is found
  // at bytes 16 to 19.
  auto field = [&](int index) {
    uint32_t value;
    std::memcpy(&value, frame_ + 4 * index, 4);
    return ntohl(value);
  };
  const uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7), bpp = field(11),
                 line = field(12), colours = field(19);
  // Pixels follow the header and a colour table of 12 bytes an entry: a header of 160 bytes and
  // 256 colours put them at 160 + 3072 = 3232.
  const size_t start = header + size_t(colours) * 12;
  // The size is checked against the whole image here, so the loops need no bounds checks. The
  // size_t casts keep the products from overflowing 32 bits.
  if (bpp != 32 || frame_size_ < start + size_t(line) * height) return {};
  const QRect screen(0, 0, int(width), int(height));
  const QRect wanted = area.isNull() ? screen : area;
  QImage image(wanted.size(), QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and the parts of the wanted area beyond the screen are
  // not written below.
  image.fill(0u);
  // For an area starting at x = -10, copying starts at screen column 0 and fills the image from
  // column 10 on.
  const QRect inside = wanted.intersected(screen);
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y - wanted.top()));
    const unsigned char* p = frame_ + start + size_t(y) * line + size_t(inside.left()) * 4;
    for (int x = inside.left(); x <= inside.right(); ++x, p += 4) {
      // Byte order 0 means lowest byte first: bytes 33 22 11 00 make 0x112233, and the other order
      // stores the same pixel as 00 11 22 33. The unused fourth byte is ignored and alpha is set
      // to opaque.
      const uint32_t pixel = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
      row[x - wanted.left()] = 0xFF000000u | pixel;
    }
  }
  return image;
}

// Runs a command on this display, waits for it to end and returns its standard output. Error
// output and exit status are dropped, so a caller that needs to know whether it worked must look
// at the effect.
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

// Returns the first match in the order of VisibleWindows, or an empty string when the time runs
// out.
std::string XSession::WaitForWindow(const std::string& title_pattern, double timeout_seconds) const {
  std::string id;
  WaitFor(
      [&] {
        std::vector<std::string> found = VisibleWindows(title_pattern);
        if (!found.empty()) id = found.front();
        return !found.empty();
      },
      timeout_seconds);
  return id;
}

bool XSession::WaitForNoWindow(const std::string& title_pattern, double timeout_seconds) const {
  return WaitFor([&] { return VisibleWindows(title_pattern).empty(); }, timeout_seconds);
}

std::string XSession::WindowTitle(const std::string& id) const {
  std::lock_guard<std::mutex> hold(connection_lock_);
  Connection* c = Connected();
  return c == nullptr ? std::string() : c->Title(WindowId(id));
}

std::optional<QRect> XSession::WindowPlace(const std::string& id) const {
  std::lock_guard<std::mutex> hold(connection_lock_);
  Connection* c = Connected();
  if (c == nullptr) return std::nullopt;
  const xcb_window_t window = WindowId(id);
  // Both requests are sent before either reply is read, saving a round trip.
  auto attributes_asked = xcb_get_window_attributes(c->link, window);
  auto geometry_asked = xcb_get_geometry(c->link, window);
  auto attributes = xcb_get_window_attributes_reply(c->link, attributes_asked, nullptr);
  auto geometry = xcb_get_geometry_reply(c->link, geometry_asked, nullptr);
  std::optional<QRect> place;
  if (attributes != nullptr && geometry != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
    // The outer corner of the window's border, in the root's coordinates.
    const int16_t border = int16_t(geometry->border_width);
    if (auto corner = xcb_translate_coordinates_reply(
            c->link, xcb_translate_coordinates(c->link, window, c->root, int16_t(-border), int16_t(-border)),
            nullptr)) {
      place = QRect(corner->dst_x, corner->dst_y, geometry->width, geometry->height);
      std::free(corner);
    }
  }
  std::free(attributes);
  std::free(geometry);
  return place;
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
          // The ids are compared as text, so id must be in decimal; a 0x form would never match
          // and would use up the 10 seconds.
          return ActiveWindow() == id;
        },
        10);
}

void XSession::Key(const std::string& keys) const { Run({"xdotool", "key", "--clearmodifiers", keys}); }

void XSession::Type(const std::string& text) const { Run({"xdotool", "type", "--delay", "5", text}); }

void XSession::Click(const QPoint& where, int clicks) const {
  // --sync waits until the pointer has moved, so the click that follows lands at the new place.
  Run({"xdotool", "mousemove", "--sync", std::to_string(where.x()), std::to_string(where.y())});
  Run({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
}

void XSession::Drag(const QPoint& from, const QPoint& to) const {
  Run({"xdotool", "mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())});
  Run({"xdotool", "mousedown", "1"});
  // Steps, so that both programs see the pointer travel and enter the target.
  constexpr int kSteps = 12;
  for (int step = 1; step <= kSteps; ++step) {
    // Multiplying before dividing keeps the rounding from adding up: over 100 pixels the first
    // step is at 8 and the twelfth at exactly 100, where twelve steps of 8 would stop at 96.
    QPoint at = from + (to - from) * step / kSteps;
    Run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
  }
  // A last nudge inside the target: a drop goes where the pointer last moved.
  Run({"xdotool", "mousemove", "--sync", std::to_string(to.x() + 2), std::to_string(to.y() + 2)});
  Run({"xdotool", "mouseup", "1"});
}

std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("QUOLT_SCREENSHOT_DIR");
  // An empty variable counts as unset, and the current folder is used. The folder is not created
  // here.
  return (dir != nullptr && *dir != '\0' ? std::string(dir) : std::filesystem::current_path().string()) + "/" + name;
}

// Counts the distinct colours in the part of the area that lies within the image. An evenly filled
// area gives 1, and one wholly outside gives 0.
int Colours(const QImage& image, const QRect& area) {
  std::set<QRgb> seen;
  QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

}  // namespace testpeers
