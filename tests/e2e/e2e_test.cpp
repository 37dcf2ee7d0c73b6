// Quolt as a person uses it: the built program on a display of the tests'
// own with a window manager, driven only by keyboard and mouse events
// (xdotool), against real servers on 127.0.0.1. What it did is read from the
// servers' disks and logs, the files it wrote and the screen; every scenario
// keeps a screenshot beside the test output.
#include "tests/support/Process.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/support/XSession.h"

#include <gtest/gtest.h>
#include <QImage>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

// One display for every scenario of the run.
testpeers::XSession* g_x = nullptr;

class DisplayEnvironment : public testing::Environment {
 public:
  void SetUp() override { g_x = new testpeers::XSession(); }
  void TearDown() override {
    delete g_x;
    g_x = nullptr;
  }
};
testing::Environment* const kDisplay = testing::AddGlobalTestEnvironment(new DisplayEnvironment);

std::string LeakOptions() {
  return std::string("suppressions=") + std::getenv("QUOLT_SOURCE_DIR") + "/tests/lsan.supp:print_suppressions=0";
}

std::string Plist(const std::map<std::string, std::string>& values) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : values) text += "\t<key>" + key + "</key>\n\t" + value + "\n";
  return text + "</dict>\n</plist>\n";
}

// How long a start of the program may take under a loaded sanitizer run
// before its first window shows.
constexpr double kStartSeconds = 120;

// Waits for a process to end by itself, and kills it once the time has
// passed: its exit status, -1 when it had to be killed.
int AwaitEnd(testpeers::Process& process, double seconds) {
  int pidfd = int(syscall(SYS_pidfd_open, process.Pid(), 0));
  if (pidfd < 0) return process.Wait();  // already reaped
  pollfd ended{pidfd, POLLIN, 0};
  int ready;
  do ready = poll(&ended, 1, int(seconds * 1000));
  while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready > 0) return process.Wait();
  kill(process.Pid(), SIGKILL);
  process.Wait();
  return -1;
}

// Ends a process whatever state it is in: SIGTERM, then SIGKILL once the
// time has passed.
int EndProcess(testpeers::Process& process, double seconds) {
  if (process.Pid() <= 0) return -1;
  kill(process.Pid(), SIGTERM);
  return AwaitEnd(process, seconds);
}

// The program in a home of its own: fresh settings, runtime folder and
// desktop (where downloads go).
class Quolt {
 public:
  explicit Quolt(const std::vector<std::string>& arguments = {}, std::map<std::string, std::string> settings = {})
      : home_("e2e-home") {
    settings.emplace("NewConnectionExpanded", "<true/>");
    testpeers::WriteFile(home_ / "config/Quolt/com.tallowin.Quolt.plist", Plist(settings));
    std::filesystem::create_directories(home_ / "Desktop");
    mkdir((home_ / "run").c_str(), 0700);
    std::vector<std::string> argv{QUOLT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<testpeers::Process>(argv, Environment(), home_ / "quolt.log");
  }
  ~Quolt() {
    if (process_->Pid() > 0) EndProcess(*process_, 30);
  }

  std::map<std::string, std::string> Environment() const {
    return {{"DISPLAY", g_x->Display()},        {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", home_ / "config"},
            {"XDG_RUNTIME_DIR", home_ / "run"}, {"HOME", home_.Path()},     {"LSAN_OPTIONS", LeakOptions()}};
  }
  std::string Home() const { return home_.Path(); }
  std::string Log() const { return testpeers::ReadFile(home_ / "quolt.log"); }
  bool Running() { return process_->Running(); }
  pid_t Pid() { return process_->Pid(); }
  // The quit sequence a desktop asks for, whatever the program shows; the
  // exit status, -1 when it did not end in time and was killed.
  int Quit() { return EndProcess(*process_, 60); }

 private:
  testpeers::TempFolder home_;
  std::unique_ptr<testpeers::Process> process_;
};

// A screenshot kept under the name, of the window's area when one is given;
// the whole screen.
QImage KeepScreen(const std::string& name, const std::string& window = "") {
  QImage screen = g_x->Screen();
  std::optional<QRect> place = window.empty() ? std::nullopt : g_x->WindowPlace(window);
  QImage shot = place ? screen.copy(place->intersected(screen.rect())) : screen;
  EXPECT_TRUE(shot.save(QString::fromStdString(testpeers::ScreenshotPath(name))));
  return screen;
}

// Waits until the window's area of the screen is painted with more than a
// few colours.
bool WaitPainted(const std::string& id, double timeout = 30) {
  return testpeers::WaitFor(
      [&] {
        std::optional<QRect> place = g_x->WindowPlace(id);
        return place && testpeers::Colours(g_x->Screen(), *place) > 8;
      },
      timeout);
}

// The server's account and where it listens, as a person types them.
struct Account {
  std::string host, user, password, path;
  int port;
};

// The New Connection dialog Quolt shows once it has started, filled in
// field by field with the mouse and the keyboard, then Connect. The form
// keeps its fields where its design places them.
void ConnectThroughTheForm(const Account& account, const std::string& shot = "e2e-new-connection.png") {
  std::string form = g_x->WaitForWindow("^New Connection$", kStartSeconds);
  if (form.empty()) KeepScreen("e2e-no-new-connection.png");
  ASSERT_FALSE(form.empty()) << "Quolt showed no New Connection dialog at start";
  g_x->Activate(form);
  ASSERT_TRUE(WaitPainted(form));
  std::optional<QRect> place = g_x->WindowPlace(form);
  ASSERT_TRUE(place.has_value());
  // The design's 450 x 356 form, at the bottom of the window.
  const QPoint origin(place->x(), place->bottom() + 1 - 356);
  auto field = [&](int x, int y, const std::string& text) {
    g_x->Click(origin + QPoint(x, y));
    g_x->Key("ctrl+a");
    g_x->Type(text);
  };
  field(126 + 150, 52 + 12, account.host);
  g_x->Key("Tab");
  g_x->Type(account.user);
  g_x->Key("Tab");
  g_x->Type(account.password);
  field(16 + 110 + 40, 208 + 12, std::to_string(account.port));
  field(16 + 110 + 150, 208 + 32 + 12, account.path);
  KeepScreen(shot, form);
  // A click the program was too busy to take is given again, as a person
  // clicks again on a button that did nothing.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        g_x->Click(origin + QPoint(340 + 48, 312 + 15));
        return g_x->WaitForNoWindow("^New Connection$", 10);
      },
      60))
      << "Connect did not close the New Connection dialog";
}

// Places in a transfer window as its design has them, below the menu bar:
// the toolbar, the list's header, its rows, then the status views.
constexpr int kMenuBar = 20, kToolbarAndHeader = 60, kRowHeight = 17, kStatusHeight = 70;

QRect ListArea(const QRect& window) {
  return QRect(window.x() + 10, window.y() + kMenuBar + kToolbarAndHeader, window.width() - 40,
               window.height() - kMenuBar - kToolbarAndHeader - kStatusHeight);
}

QPoint FirstRow(const QRect& window) {
  return QPoint(window.x() + 60, window.y() + kMenuBar + kToolbarAndHeader + kRowHeight / 2);
}

// The folder each server lists: files whose names sort before anything the
// server adds, and a folder.
void Populate(const std::string& root) {
  testpeers::WriteFile(root + "/pub/aaa-first.txt", std::string(1234, 'a'));
  testpeers::WriteFile(root + "/pub/notes.txt", "twelve bytes");
  std::filesystem::create_directories(root + "/pub/subfolder");
  if (testpeers::IsRoot()) (void)std::system(("chown -R quoltftp: '" + root + "/pub'").c_str());
}

}  // namespace

// A person opens a connection from the form to each FTP server: the window
// lists the folder; a double-click on the first row downloads that file.
TEST(EndToEnd, NewConnectionListsTheFolderOfEachFtpServerAndADoubleClickGetsAFile) {
  ASSERT_TRUE(g_x->Ready()) << g_x->Log();
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  testpeers::PureFtpd pureftpd;
  struct Case {
    std::string name;
    std::string missing, why;
    bool available;
    std::string root;
    Account account;
    std::function<std::string()> log;
  };
  std::vector<Case> cases{
      {"pyftpdlib", "", "", pyftpd.Port() != 0, pyftpd.Root(),
       Account{"127.0.0.1", pyftpd.User(), pyftpd.Password(), "/pub/", pyftpd.Port()}, [&] { return pyftpd.Log(); }},
      {"vsftpd", vsftpd.Missing(), vsftpd.Why(), vsftpd.Available(), vsftpd.Root(),
       Account{"127.0.0.1", vsftpd.User(), vsftpd.Password(), vsftpd.Root() + "/pub/", vsftpd.Port()},
       [&] { return vsftpd.Log(); }},
      {"pure-ftpd", pureftpd.Missing(), pureftpd.Why(), pureftpd.Available(), pureftpd.Root(),
       Account{"127.0.0.1", pureftpd.User(), pureftpd.Password(), pureftpd.Root() + "/pub/", pureftpd.Port()},
       [] { return std::string(); }},
  };
  for (Case& peer : cases) {
    SCOPED_TRACE(peer.name);
    if (!peer.missing.empty()) {
      ADD_FAILURE() << peer.name << " cannot run here: " << peer.missing;
      continue;
    }
    ASSERT_TRUE(peer.available) << peer.why;
    Populate(peer.root);
    Quolt quolt;
    ASSERT_NO_FATAL_FAILURE(ConnectThroughTheForm(peer.account)) << quolt.Log();
    std::string window = g_x->WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
    g_x->Activate(window);
    std::optional<QRect> place = g_x->WindowPlace(window);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::Colours(g_x->Screen(), ListArea(*place)) > 8; }, 60))
        << "the list shows no rows";
    KeepScreen("e2e-listing-" + peer.name + ".png", window);
    // The first row, by name, is the file the folder was given first.
    g_x->Click(FirstRow(*place), 2);
    std::string got = quolt.Home() + "/Desktop/aaa-first.txt";
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(got).size() == 1234; }, 60))
        << "the double-clicked file was not downloaded\n"
        << quolt.Log();
    EXPECT_EQ(quolt.Quit(), 0) << quolt.Log();
  }
}

namespace {

// pyftpdlib with the folder every scenario lists, and a person's Quolt
// connected to it through the form: the transfer window's id.
struct Connected {
  testpeers::PyFtpServer server;
  std::unique_ptr<Quolt> quolt;
  std::string window;
  QRect place;

  Account ServerAccount() const {
    return Account{"127.0.0.1", server.User(), server.Password(), "/pub/", server.Port()};
  }
  void Connect() {
    Populate(server.Root());
    quolt = std::make_unique<Quolt>();
    ASSERT_NO_FATAL_FAILURE(ConnectThroughTheForm(ServerAccount()));
    window = g_x->WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    g_x->Activate(window);
    std::optional<QRect> at = g_x->WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(server.LogShows("listing command", 60));
    ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::Colours(g_x->Screen(), ListArea(place)) > 8; }, 60));
  }
};

}  // namespace

// `quolt URL` while Quolt runs: the running copy opens that folder in a new
// window, and the new start ends.
TEST(EndToEnd, AURLGivenToASecondStartOpensInTheRunningCopy) {
  ASSERT_TRUE(g_x->Ready()) << g_x->Log();
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect());
  const std::string url =
      "ftp://" + std::string(c.server.User()) + "@127.0.0.1:" + std::to_string(c.server.Port()) + "/pub/subfolder/";
  testpeers::Process second(std::vector<std::string>{QUOLT_BINARY, url}, c.quolt->Environment(),
                            c.quolt->Home() + "/second.log");
  EXPECT_EQ(AwaitEnd(second, 60), 0) << testpeers::ReadFile(c.quolt->Home() + "/second.log");
  // The user name came without its password: the running copy asks for it
  // or logs in with the one it keeps; either way a window for the folder
  // opens.
  std::string opened = g_x->WaitForWindow("subfolder", 60);
  EXPECT_FALSE(opened.empty()) << c.quolt->Log();
  KeepScreen("e2e-handed-url.png");
  EXPECT_TRUE(c.quolt->Running());
  EXPECT_EQ(c.quolt->Quit(), 0) << c.quolt->Log();
}

// After a session the password is nowhere on disk: not in the settings,
// not in the program's output.
TEST(EndToEnd, ThePasswordIsKeptNowhereOnDisk) {
  ASSERT_TRUE(g_x->Ready()) << g_x->Log();
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect());
  EXPECT_EQ(c.quolt->Quit(), 0) << c.quolt->Log();
  const std::string password = c.server.Password();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(c.quolt->Home())) {
    if (!entry.is_regular_file() || entry.path().string().find("/Desktop/") != std::string::npos) continue;
    EXPECT_EQ(testpeers::ReadFile(entry.path().string()).find(password), std::string::npos) << entry.path();
  }
}

// Quolt started with nothing to open shows the New Connection dialog as its
// first window; the signal a desktop sends to end it ends it with the dialog
// still waiting for an answer.
TEST(EndToEnd, AStartShowsTheNewConnectionDialogAndEndsOnSigtermWhileItIsUp) {
  ASSERT_TRUE(g_x->Ready()) << g_x->Log();
  Quolt quolt;
  std::string form = g_x->WaitForWindow("^New Connection$", kStartSeconds);
  ASSERT_FALSE(form.empty()) << quolt.Log();
  EXPECT_TRUE(WaitPainted(form));
  KeepScreen("e2e-first-window.png", form);
  EXPECT_EQ(quolt.Quit(), 0) << quolt.Log();
}

namespace {

// pyftpdlib on a slow line: its data connections send at most the rate.
class SlowFtpServer {
 public:
  explicit SlowFtpServer(int bytes_per_second) {
    root_ = dir_ / "root";
    std::filesystem::create_directories(root_ + "/pub");
    const std::string port_file = dir_ / "port";
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/e2e/slow_ftpd.py", root_,
                                 port_file, User(), Password(), std::to_string(bytes_per_second)},
        std::map<std::string, std::string>{}, dir_ / "log");
    std::string text;
    testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); });
    port_ = std::atoi(text.c_str());
  }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "test"; }
  const char* Password() const { return "secret"; }
  std::string Log() const { return testpeers::ReadFile(dir_ / "log"); }
  Account ServerAccount() const { return Account{"127.0.0.1", User(), Password(), "/pub/", Port()}; }

 private:
  testpeers::TempFolder dir_{"slow-ftpd", 0755};
  std::string root_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// A file of bytes that differ throughout; its SHA-256.
std::string WriteVariedFile(const std::string& path, size_t size) {
  testpeers::Sha256Sum sum;
  FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return {};
  std::string chunk(1 << 20, '\0');
  uint32_t state = 2463534242u;
  for (size_t written = 0; written < size; written += chunk.size()) {
    chunk.resize(std::min(chunk.size(), size - written));
    for (char& byte : chunk) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = char(state);
    }
    std::fwrite(chunk.data(), 1, chunk.size(), file);
    sum.Add(chunk.data(), chunk.size());
  }
  std::fclose(file);
  return sum.Hex();
}

uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

// A large file from a server on a slow line: a double-click gets it, and
// the copy's SHA-256 is the server's. A file dragged onto the window from a
// file manager goes up into the folder.
// Still to come, once the window handles their commands: the Get command on
// the selection, New Folder (its sheet) and Delete; a rename in the list
// once the folder is listed again after an upload.
TEST(EndToEnd, AHundredMebibyteDownloadIsExactAndADraggedFileIsUploaded) {
  ASSERT_TRUE(g_x->Ready()) << g_x->Log();
  constexpr size_t kBigSize = size_t(100) << 20;
  // About four seconds for the whole file.
  SlowFtpServer server(int(kBigSize / 4));
  ASSERT_NE(server.Port(), 0) << server.Log();
  const std::string expected = WriteVariedFile(server.Root() + "/pub/big-file.bin", kBigSize);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "twelve bytes");

  Quolt quolt;
  ASSERT_NO_FATAL_FAILURE(ConnectThroughTheForm(server.ServerAccount(), "e2e-new-connection-slow.png"));
  std::string window = g_x->WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  g_x->Activate(window);
  std::optional<QRect> place = g_x->WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::Colours(g_x->Screen(), ListArea(*place)) > 8; }, 60))
      << "the list shows no rows";

  // The first row by name is the large file.
  g_x->Click(FirstRow(*place), 2);
  const std::string local = quolt.Home() + "/Desktop/big-file.bin";
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        uintmax_t size = SizeOf(local);
        return size > 0 && size < kBigSize;
      },
      60))
      << "no download in progress\n"
      << quolt.Log();
  KeepScreen("e2e-transfer-in-progress.png", window);
  ASSERT_TRUE(
      testpeers::WaitFor([&] { return server.Log().find("big-file.bin completed=1") != std::string::npos; }, 120))
      << server.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return SizeOf(local) == kBigSize; }, 60)) << quolt.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(local), expected);

  // A file dragged from a file manager's window onto the list goes up into
  // the folder.
  testpeers::TempFolder documents("e2e-documents");
  const std::string upload = documents / "0-uploaded.txt";
  const std::string contents = "a file a person uploads\n" + std::string(5000, 'u');
  testpeers::WriteFile(upload, contents);
  testpeers::Process source({DRAG_SOURCE_BINARY, upload}, {{"DISPLAY", g_x->Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                            documents / "source.log");
  std::string source_window = g_x->WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(source_window.empty());
  ASSERT_TRUE(WaitPainted(source_window));
  std::optional<QRect> source_place = g_x->WindowPlace(source_window);
  ASSERT_TRUE(source_place.has_value());
  ASSERT_FALSE(source_place->intersects(*place)) << "the file manager's window covers the list";
  const std::string uploaded = server.Root() + "/pub/0-uploaded.txt";
  // A drag the program did not take is made again, as a person would.
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        g_x->Drag(source_place->center(), ListArea(*place).center());
        return testpeers::WaitFor([&] { return testpeers::ReadFile(uploaded) == contents; }, 20);
      },
      90))
      << testpeers::ReadFile(documents / "source.log") << quolt.Log();
  EndProcess(source, 30);

  EXPECT_EQ(quolt.Quit(), 0) << quolt.Log();
}
