// Quolt as a person uses it: the built program on a display of the tests'
// own with a window manager, driven only by keyboard and mouse events
// (xdotool), against real servers on 127.0.0.1. What it did is read from the
// servers' disks and logs, the files it wrote and the screen; every scenario
// keeps a screenshot beside the test output.
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/support/XSession.h"

#include <gtest/gtest.h>
#include <QImage>

#include <sys/stat.h>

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

// The program in a home of its own: fresh settings, runtime folder and
// desktop (where downloads go).
class Quolt {
 public:
  explicit Quolt(const std::vector<std::string>& arguments = {}, std::map<std::string, std::string> settings = {})
      : home_("e2e-home") {
    settings.emplace("NewConnectionExpanded", "<true/>");
    // The transcript is the first window: the program opens no other at
    // start yet.
    settings.emplace("TranscriptVisible", "<true/>");
    testpeers::WriteFile(home_ / "config/Quolt/com.tallowin.Quolt.plist", Plist(settings));
    std::filesystem::create_directories(home_ / "Desktop");
    mkdir((home_ / "run").c_str(), 0700);
    std::vector<std::string> argv{QUOLT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<testpeers::Process>(argv, Environment(), home_ / "quolt.log");
  }
  ~Quolt() {
    if (process_->Running()) Quit();
  }

  std::map<std::string, std::string> Environment() const {
    return {{"DISPLAY", g_x->Display()},        {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", home_ / "config"},
            {"XDG_RUNTIME_DIR", home_ / "run"}, {"HOME", home_.Path()},     {"LSAN_OPTIONS", LeakOptions()}};
  }
  std::string Home() const { return home_.Path(); }
  std::string Log() const { return testpeers::ReadFile(home_ / "quolt.log"); }
  bool Running() { return process_->Running(); }
  pid_t Pid() { return process_->Pid(); }
  // The quit sequence a desktop asks for; the exit status.
  int Quit() {
    kill(process_->Pid(), SIGTERM);
    return process_->Wait();
  }
  int Wait() { return process_->Wait(); }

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

// File > New Connection, the form filled in field by field with the mouse
// and the keyboard, then Connect. The form keeps its fields where its
// design places them, below the window's bar.
void ConnectThroughTheForm(const Account& account) {
  std::string front = g_x->WaitForWindow("^Quolt Transcript$");
  ASSERT_FALSE(front.empty()) << "Quolt shows no window";
  // Keys typed while the program still starts up go nowhere: a person
  // presses again once the window answers.
  std::string form;
  testpeers::WaitFor(
      [&] {
        g_x->Activate(front);
        // File > New Connection... from the window's menu bar.
        if (std::optional<QRect> at = g_x->WindowPlace(front)) {
          // The menu opens below its title: its item is clicked once drawn.
          const QRect below(at->x(), at->y() + 22, 150, 30);
          const QImage before = g_x->Screen().copy(below);
          g_x->Click(at->topLeft() + QPoint(18, 10));
          if (testpeers::WaitFor([&] { return g_x->Screen().copy(below) != before; }, 3))
            g_x->Click(at->topLeft() + QPoint(60, 20 + 14));
        }
        form = g_x->WaitForWindow("^New Connection$", 3);
        return !form.empty();
      },
      40);
  if (form.empty()) KeepScreen("e2e-no-new-connection.png");
  ASSERT_FALSE(form.empty()) << "no New Connection window";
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
  KeepScreen("e2e-new-connection.png", form);
  g_x->Click(origin + QPoint(340 + 48, 312 + 15));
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
// Off until it is reliable: in the full parallel sanitizer run its click on
// File > New Connection missed once, and the program left with a menu open
// was not ended, so the run waited for the test's time limit.
TEST(EndToEnd, DISABLED_NewConnectionListsTheFolderOfEachFtpServerAndADoubleClickGetsAFile) {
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
    ASSERT_NO_FATAL_FAILURE(ConnectThroughTheForm(peer.account));
    std::string window = g_x->WaitForWindow("127\\.0\\.0\\.1");
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
    g_x->Activate(window);
    std::optional<QRect> place = g_x->WindowPlace(window);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::Colours(g_x->Screen(), ListArea(*place)) > 8; }, 30))
        << "the list shows no rows";
    KeepScreen("e2e-listing-" + peer.name + ".png", window);
    // The first row, by name, is the file the folder was given first.
    g_x->Click(FirstRow(*place), 2);
    std::string got = quolt.Home() + "/Desktop/aaa-first.txt";
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(got).size() == 1234; }, 30))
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
    window = g_x->WaitForWindow("127\\.0\\.0\\.1");
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    g_x->Activate(window);
    std::optional<QRect> at = g_x->WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(server.LogShows("listing command"));
    ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::Colours(g_x->Screen(), ListArea(place)) > 8; }, 30));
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
  EXPECT_EQ(second.Wait(), 0) << testpeers::ReadFile(c.quolt->Home() + "/second.log");
  // The user name came without its password: the running copy asks for it
  // or logs in with the one it keeps; either way a window for the folder
  // opens.
  std::string opened = g_x->WaitForWindow("subfolder");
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
