// Many small files got at once, as a person does it: everything in a
// server's folder selected and got with one Get, loose files and a folder
// of folders alike. Every file comes whole; the program's settings file is
// written at most once for the whole command, not once or twice a file; and
// no `._` side file is made beside a plain file, not even for the moment the
// file is coming. The built program runs on the tests' display against
// pyftpdlib on 127.0.0.1, driven by keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-small-7q";

testpeers::XSession& X() { return e2e::Display(); }

// What happens in a few local folders, as inotify tells it from the moment
// the watch is set: the names made and the files written into place.
class FolderEvents {
 public:
  FolderEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderEvents() {
    if (fd_ >= 0) close(fd_);
  }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;
  bool Watch(const std::string& folder) {
    return fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
  }
  // Reads what has come so far.
  void Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->mask & IN_CREATE) created_.push_back(name);
        if (event->mask & IN_MOVED_TO) ++moved_in_[name];
        if (event->mask & IN_CLOSE_WRITE) ++written_[name];
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  const std::vector<std::string>& Created() const { return created_; }
  int MovedIn(const std::string& name) const { return moved_in_.count(name) ? moved_in_.at(name) : 0; }
  int Written(const std::string& name) const { return written_.count(name) ? written_.at(name) : 0; }

 private:
  int fd_;
  std::vector<std::string> created_;
  std::map<std::string, int> moved_in_, written_;
};

// The server's files, by their path under the folder got: small files of
// their own bytes, loose ones and in folders two deep.
std::map<std::string, std::string> MakeFiles(const std::string& pub) {
  std::map<std::string, std::string> files;
  auto add = [&](const std::string& path, const std::string& bytes) {
    testpeers::WriteFile(pub + "/" + path, bytes);
    files[path] = testpeers::Sha256OfBytes(bytes);
  };
  auto patterned = [&] { return e2e::PatternedBytes(4096, unsigned(files.size() + 1)); };
  for (int i = 0; i < 60; ++i) add("loose-" + std::to_string(100 + i) + ".bin", patterned());
  add("loose-empty.bin", "");
  for (int i = 0; i < 90; ++i) add("tree/" + std::string(i % 2 ? "odd" : "even") + "/f" + std::to_string(i) + ".bin", patterned());
  // A text file comes by the text path, which writes its file the same way.
  std::string text;
  while (text.size() < 4000) text += "a line of plain text " + std::to_string(text.size()) + "\n";
  add("tree/top.txt", text);
  return files;
}

// Changes of windows' properties (their titles, their icons) as the display
// tells them to any client that asks, a panel or a window manager alike.
class PropertyChanges {
 public:
  PropertyChanges(const std::string& display, const std::vector<std::string>& windows,
                  const std::vector<std::string>& names)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    for (const std::string& name : names) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.c_str()), nullptr);
      if (reply == nullptr) return;
      atoms_[reply->atom] = name;
      free(reply);
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (const std::string& window : windows) {
      xcb_void_cookie_t asked = xcb_change_window_attributes_checked(connection_, xcb_window_t(std::stoul(window)),
                                                                       XCB_CW_EVENT_MASK, &mask);
      xcb_generic_error_t* error = xcb_request_check(connection_, asked);
      // A window gone meanwhile is no longer the program's to change.
      if (error == nullptr) ++watched_;
      free(error);
    }
    ready_ = watched_ > 0;
  }
  int Watched() const { return watched_; }
  ~PropertyChanges() { xcb_disconnect(connection_); }
  PropertyChanges(const PropertyChanges&) = delete;
  PropertyChanges& operator=(const PropertyChanges&) = delete;
  bool Ready() const { return ready_; }
  // Reads what has come so far.
  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        auto found = atoms_.find(reinterpret_cast<xcb_property_notify_event_t*>(event)->atom);
        if (found != atoms_.end()) ++counts_[found->second];
      }
      free(event);
    }
  }
  int Count(const std::string& name) const { return counts_.count(name) ? counts_.at(name) : 0; }

 private:
  xcb_connection_t* connection_;
  std::map<xcb_atom_t, std::string> atoms_;
  std::map<std::string, int> counts_;
  bool ready_ = false;
  int watched_ = 0;
};

// Every window of the process, shown or not: the application icon is set
// on each of them.
std::vector<std::string> WindowsOf(pid_t pid) {
  std::istringstream found(X().Run({"xdotool", "search", "--pid", std::to_string(pid)}));
  std::vector<std::string> windows;
  for (std::string id; found >> id;) windows.push_back(id);
  return windows;
}

// Waits until the window's last change of state is back to idle: the
// command's end.
bool CommandEnded(e2e::QuoltProgram& quolt, const std::function<void()>& meanwhile) {
  return testpeers::WaitFor(
      [&] {
        meanwhile();
        const std::string log = quolt.Log();
        const size_t last = log.rfind("Connection step: state ");
        const size_t end = last == std::string::npos ? last : log.find('\n', last);
        return end != std::string::npos && log.compare(end - 7, 7, "-> IDLE") == 0;
      },
      60);
}

}  // namespace

// Select All and one Get bring 152 small files, loose and in folders, each
// whole; meanwhile the settings file is replaced at most once and no `._`
// side file appears in the download folder.
TEST(EndToEndManyFiles, OneGetOfManySmallFilesWritesTheSettingsOnceAndMakesNoSideFiles) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  // The window's changes of state go to the program's log.
  setenv("QUOLT_STEP_LOG", "1", 1);
  const std::map<std::string, std::string> files = MakeFiles(server.Root() + "/pub");

  e2e::ConnectedProgram c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(X(), QUOLT_BINARY, server));
  const std::string config = c.quolt->Home() + "/config/Quolt", settings = "com.tallowin.Quolt.plist";
  FolderEvents events;
  ASSERT_TRUE(events.Watch(config) && events.Watch(c.quolt->Desktop())) << std::strerror(errno);

  X().Activate(c.window);
  X().Click(e2e::Row(c.place, 0));
  X().Key("ctrl+a");
  X().Key("ctrl+g");

  auto whole = [&] {
    for (const auto& [path, sum] : files) {
      const std::string local = c.quolt->Desktop() + "/" + path;
      if (e2e::FileSize(local) < 0 || testpeers::Sha256OfFile(local) != sum) return false;
    }
    return true;
  };
  ASSERT_TRUE(testpeers::WaitFor(whole, 300)) << "not every file came whole\n" << c.quolt->Log();
  ASSERT_TRUE(CommandEnded(*c.quolt, [&] { events.Drain(); })) << c.quolt->Log();
  events.Drain();
  EXPECT_LE(events.MovedIn(settings) + events.Written(settings), 1)
      << "the settings file was written " << events.MovedIn(settings) << " times during one Get";

  std::vector<std::string> side_files;
  for (const std::string& name : events.Created())
    if (name.rfind("._", 0) == 0) side_files.push_back(name);
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(c.quolt->Desktop(), error))
    if (entry.path().filename().string().rfind("._", 0) == 0) side_files.push_back(entry.path().string());
  EXPECT_TRUE(side_files.empty()) << side_files.size() << " side files, the first " << side_files.front();
  e2e::KeepScreen(X(), "e2e-many-small-files.png", c.window);
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// While a Get brings 152 small files, the window's title is not sent to the
// display again for every file, and the application icon's progress is
// drawn at most four times a second, not once a file; the files all come
// whole.
TEST(EndToEndManyFiles, AGetOfManySmallFilesRedrawsTheIconAFewTimesASecondAndKeepsTheTitle) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  setenv("QUOLT_STEP_LOG", "1", 1);
  const std::map<std::string, std::string> files = MakeFiles(server.Root() + "/pub");

  e2e::ConnectedProgram c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(X(), QUOLT_BINARY, server));
  PropertyChanges changes(X().Display(), WindowsOf(c.quolt->Pid()), {"_NET_WM_ICON", "_NET_WM_NAME", "WM_NAME"});
  ASSERT_TRUE(changes.Ready()) << "cannot watch the program's windows";

  X().Activate(c.window);
  X().Click(e2e::Row(c.place, 0));
  X().Key("ctrl+a");
  const auto start = std::chrono::steady_clock::now();
  X().Key("ctrl+g");
  auto whole = [&] {
    changes.Drain();
    for (const auto& [path, sum] : files) {
      const std::string local = c.quolt->Desktop() + "/" + path;
      if (e2e::FileSize(local) < 0 || testpeers::Sha256OfFile(local) != sum) return false;
    }
    return true;
  };
  ASSERT_TRUE(testpeers::WaitFor(whole, 300)) << "not every file came whole\n" << c.quolt->Log();
  ASSERT_TRUE(CommandEnded(*c.quolt, [&] { changes.Drain(); })) << c.quolt->Log();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The icon goes back to the plain one at the end: that change is waited
  // for, so that none is still on its way when they are counted.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        changes.Drain();
        return changes.Count("_NET_WM_ICON") > 0;
      },
      30));
  changes.Drain();
  const int icons = changes.Count("_NET_WM_ICON"), titles = changes.Count("_NET_WM_NAME") + changes.Count("WM_NAME");
  std::printf("%zu files in %.1f s: %d icon changes, %d title changes on %d windows\n", files.size(), seconds, icons,
              titles, changes.Watched());
  // On each window: four a second, and the last one that puts the plain
  // icon back.
  EXPECT_LE(icons, changes.Watched() * (int(4 * seconds) + 2)) << "the icon was drawn for each file";
  // Marked busy at the start and idle at the end, in both title properties.
  EXPECT_LE(titles, 8) << "the title was sent again for each file";

  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// Files chosen in the window's listing come with their sizes: their Get asks
// the server no SIZE, only MDTM (a listed date is to the minute and in no
// stated time zone), but an empty listed file is asked, as a name with no
// size is. A Get by URL knows no size and asks it. Counted in the server's
// log of commands.
TEST(EndToEndListedSizes, AGetOfListedFilesAsksNoSizeButTheDateWhileAURLGetAsksTheSize) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  setenv("QUOLT_STEP_LOG", "1", 1);
  const std::map<std::string, std::string> files = {
      {"one.bin", e2e::PatternedBytes(4096, 1)}, {"two.bin", e2e::PatternedBytes(70000, 2)}, {"zero.bin", ""}};
  for (const auto& [name, bytes] : files) testpeers::WriteFile(server.Root() + "/pub/" + name, bytes);
  auto whole_in = [&](const std::string& folder, const std::string& name) {
    const std::string local = folder + "/" + name;
    return e2e::FileSize(local) == (long long)files.at(name).size() &&
           testpeers::Sha256OfFile(local) == testpeers::Sha256OfBytes(files.at(name));
  };

  {
    e2e::ConnectedProgram c;
    ASSERT_NO_FATAL_FAILURE(c.Connect(X(), QUOLT_BINARY, server));
    X().Activate(c.window);
    X().Click(e2e::Row(c.place, 0));
    X().Key("ctrl+a");
    X().Key("ctrl+g");
    auto all_whole = [&] {
      for (const auto& [name, bytes] : files)
        if (!whole_in(c.quolt->Desktop(), name)) return false;
      return true;
    };
    ASSERT_TRUE(testpeers::WaitFor(all_whole, 120)) << "not every file came whole\n" << c.quolt->Log();
    ASSERT_TRUE(CommandEnded(*c.quolt, [] {})) << c.quolt->Log();
    EXPECT_EQ(server.Commands("RETR"), 3u) << server.Log();
    EXPECT_EQ(server.Commands("MDTM"), 3u) << server.Log();
    EXPECT_EQ(server.Commands("SIZE"), 1u) << "only the empty file's size is asked\n" << server.Log();
    EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
  }

  // The same file by its URL, as a desktop hands one over.
  const size_t sizes_before = server.Commands("SIZE");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY,
                          {"ftp://" + std::string(server.User()) + ":" + server.Password() +
                           "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/two.bin"});
  ASSERT_TRUE(testpeers::WaitFor([&] { return whole_in(quolt.Desktop(), "two.bin"); }, 120))
      << "the file did not come\n"
      << quolt.Log();
  EXPECT_EQ(server.Commands("SIZE"), sizes_before + 1) << server.Log();
  // The window lists the file's folder after the Get; it is left to rest.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        const std::string log = quolt.Log();
        const size_t got = log.find("state GET_RETRIEVING -> ");
        return got != std::string::npos && log.find("GETTING_LIST -> IDLE", got) != std::string::npos;
      },
      120))
      << quolt.Log();
  ASSERT_TRUE(CommandEnded(quolt, [] {})) << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
