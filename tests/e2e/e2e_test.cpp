// Quolt as a person uses it: the built program on a display of the tests'
// own with a window manager, driven only by keyboard and mouse events
// (xdotool), against real servers on 127.0.0.1. What it did is read from the
// servers' disks and logs, the files it wrote and the screen; every scenario
// keeps a screenshot beside the test output.
#include "tests/e2e/e2e_support.h"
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
#include <fstream>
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

testpeers::XSession& X() { return e2e::Display(); }

// Quolt in a home of its own, connected through the New Connection form to
// a server's folder: the transfer window, once its list shows rows.
std::string ConnectAndWaitForRows(e2e::QuoltProgram& quolt, const e2e::Account& account, QRect* place,
                                  const std::string& shot = "") {
  const std::string front = e2e::WaitForFirstWindow(X());
  EXPECT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  if (front.empty()) return {};
  EXPECT_FALSE(e2e::ConnectThroughTheForm(X(), front, account, shot).empty()) << "no New Connection form";
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  EXPECT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  if (window.empty()) return {};
  X().Activate(window);
  // The rows shown and the window at rest.
  EXPECT_TRUE(e2e::WaitForListed(X(), quolt, window, place)) << "no rows, or the window stays busy: "
                                                       << X().WindowTitle(window);
  return window;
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
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  testpeers::PureFtpd pureftpd;
  struct Case {
    std::string name;
    std::string missing, why;
    bool available;
    std::string root;
    e2e::Account account;
  };
  std::vector<Case> cases{
      {"pyftpdlib", "", "", pyftpd.Port() != 0, pyftpd.Root(),
       e2e::Account{"127.0.0.1", pyftpd.User(), pyftpd.Password(), "/pub/", pyftpd.Port()}},
      {"vsftpd", vsftpd.Missing(), vsftpd.Why(), vsftpd.Available(), vsftpd.Root(),
       e2e::Account{"127.0.0.1", vsftpd.User(), vsftpd.Password(), vsftpd.Root() + "/pub/", vsftpd.Port()}},
      {"pure-ftpd", pureftpd.Missing(), pureftpd.Why(), pureftpd.Available(), pureftpd.Root(),
       e2e::Account{"127.0.0.1", pureftpd.User(), pureftpd.Password(), pureftpd.Root() + "/pub/", pureftpd.Port()}},
  };
  for (Case& peer : cases) {
    SCOPED_TRACE(peer.name);
    if (!peer.missing.empty()) {
      ADD_FAILURE() << peer.name << " cannot run here: " << peer.missing;
      continue;
    }
    ASSERT_TRUE(peer.available) << peer.why;
    Populate(peer.root);
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
    QRect place;
    const std::string window =
        ConnectAndWaitForRows(quolt, peer.account, &place, "e2e-new-connection-" + peer.name + ".png");
    ASSERT_FALSE(window.empty());
    e2e::KeepScreen(X(), "e2e-listing-" + peer.name + ".png", window);
    // The first row, by name, is the file the folder was given first. The
    // window is where the window manager has it now: it may have moved it
    // once more since the rows first showed.
    std::optional<QRect> now;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return (now = X().WindowPlace(window)) && e2e::WaitPainted(X(), e2e::ListArea(*now), 1); }, 30));
    X().Click(e2e::Row(*now, 0), 2);
    const std::string got = quolt.Desktop() + "/aaa-first.txt";
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(got).size() == 1234; }, 60))
        << "the double-clicked file was not downloaded\n"
        << quolt.Log();
    EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
  }
}

namespace {

// pyftpdlib with the folder every scenario lists, and a person's Quolt
// connected to it through the form.
struct Connected {
  testpeers::PyFtpServer server;
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string window;
  QRect place;

  void Connect() {
    Populate(server.Root());
    quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
    window = ConnectAndWaitForRows(
        *quolt, e2e::Account{"127.0.0.1", server.User(), server.Password(), "/pub/", server.Port()}, &place);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(server.LogShows("listing command", 60));
  }
};

}  // namespace

// `quolt URL` while Quolt runs: the running copy opens that folder in a new
// window, and the new start ends.
TEST(EndToEnd, AURLGivenToASecondStartOpensInTheRunningCopy) {
  ASSERT_TRUE(X().Ready()) << X().Log();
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
  std::string opened = X().WaitForWindow("subfolder", 60);
  EXPECT_FALSE(opened.empty()) << c.quolt->Log();
  e2e::KeepScreen(X(), "e2e-handed-url.png");
  EXPECT_TRUE(c.quolt->Running());
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// After a session the password is nowhere on disk: not in the settings,
// not in the program's output.
TEST(EndToEnd, ThePasswordIsKeptNowhereOnDisk) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect());
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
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
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {{"TranscriptVisible", "<false/>"}});
  std::string form = X().WaitForWindow("^New Connection$", kStartSeconds);
  ASSERT_FALSE(form.empty()) << quolt.Log();
  EXPECT_TRUE(e2e::WaitPainted(X(), *X().WindowPlace(form)));
  e2e::KeepScreen(X(), "e2e-first-window.png", form);
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}

namespace {

// The shared libraries mapped into a running process whose paths hold the
// text, a line each.
std::string MappedLibraries(pid_t pid, const std::string& text) {
  std::string found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(text) != std::string::npos && found.find(line.substr(line.rfind(' ') + 1)) == std::string::npos)
      found += line.substr(line.rfind(' ') + 1) + "\n";
  return found;
}

}  // namespace

// A start loads none of the libraries that only some tasks use: started
// with a URL to list, its own password in it or an anonymous one, or with
// nothing to open, the program shows its window without the secret store's
// library (no password to keep), the update check's HTTP and signature
// libraries, archives, Kerberos, or movies and sounds.
TEST(EndToEnd, AStartLoadsNoLibraryThatOnlySomeTasksNeed) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::PyFtpServer server;
  Populate(server.Root());
  const std::string place = "127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    const char* window;
  };
  const Case cases[] = {
      {"a URL with its password",
       {"ftp://" + std::string(server.User()) + ":" + server.Password() + "@" + place},
       {},
       "127\\.0\\.0\\.1"},
      {"an anonymous URL", {"ftp://" + place}, {}, "127\\.0\\.0\\.1"},
      // The form comes first where the transcript is not shown.
      {"nothing to open", {}, {{"TranscriptVisible", "<false/>"}}, "^New Connection$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY, c.arguments, c.settings);
    const std::string window = X().WaitForWindow(c.window, kStartSeconds);
    ASSERT_FALSE(window.empty()) << quolt.Log();
    std::optional<QRect> at = X().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    if (!c.arguments.empty()) {
      EXPECT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*at), 60)) << "the list shows no rows\n" << quolt.Log();
    } else {
      EXPECT_TRUE(e2e::WaitPainted(X(), *at)) << quolt.Log();
    }
    ASSERT_NE(MappedLibraries(quolt.Pid(), "libQt6Widgets"), "");
    for (const char* library : {"/libsecret", "/libcurl.so", "/libcrypto.so", "/libarchive.so", "/libgssapi_krb5.so",
                                "/quolt-media.so", "/libQt6Multimedia"})
      EXPECT_EQ(MappedLibraries(quolt.Pid(), library), "");
    EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
  }
}

// A large file from a server on a slow line: a double-click gets it, and
// the copy's SHA-256 is the server's. A file dragged onto the window from a
// file manager goes up into the folder.
TEST(EndToEnd, AHundredMebibyteDownloadIsExactAndADraggedFileIsUploaded) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  constexpr size_t kBigSize = size_t(100) << 20;
  // About four seconds for the whole file.
  e2e::PacedFtpServer server(int(kBigSize / 4), "Pw-e2e-slow-line");
  std::string expected;
  {
    const std::string bytes = e2e::PatternedBytes(kBigSize, 7);
    expected = testpeers::Sha256OfBytes(bytes);
    testpeers::WriteFile(server.Root() + "/pub/big-file.bin", bytes);
  }
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "twelve bytes");

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  QRect place;
  const std::string window =
      ConnectAndWaitForRows(quolt, e2e::Account{"127.0.0.1", server.User(), server.Password(), "/pub/", server.Port()},
                            &place, "e2e-new-connection-slow.png");
  ASSERT_FALSE(window.empty());

  // The first row by name is the large file; a double-click made as soon as
  // the rows show gets it.
  X().Activate(window);
  X().Click(e2e::Row(place, 0), 2);
  const std::string local = quolt.Desktop() + "/big-file.bin";
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        const long long size = e2e::FileSize(local);
        return size > 0 && size < (long long)kBigSize;
      },
      60))
      << "no download in progress\n"
      << quolt.Log() << server.Log();
  e2e::KeepScreen(X(), "e2e-transfer-in-progress.png", window);
  ASSERT_TRUE(server.LogShows("big-file.bin completed=1", 120)) << server.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(local) == (long long)kBigSize; }, 60)) << quolt.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(local), expected);

  // A file dragged from a file manager's window onto the list goes up into
  // the folder.
  testpeers::TempFolder documents("e2e-documents");
  const std::string upload = documents / "0-uploaded.txt";
  const std::string contents = "a file a person uploads\n" + std::string(5000, 'u');
  testpeers::WriteFile(upload, contents);
  testpeers::Process source({DRAG_SOURCE_BINARY, upload}, {{"DISPLAY", X().Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                            documents / "source.log");
  const std::string source_window = X().WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(source_window.empty());
  std::optional<QRect> source_place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (source_place = X().WindowPlace(source_window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), *source_place));
  ASSERT_FALSE(source_place->intersects(place)) << "the file manager's window covers the list";
  const std::string uploaded = server.Root() + "/pub/0-uploaded.txt";
  // A drag the program did not take is made again, as a person would.
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Drag(source_place->center(), e2e::ListArea(place).center());
        return testpeers::WaitFor([&] { return testpeers::ReadFile(uploaded) == contents; }, 20);
      },
      90))
      << testpeers::ReadFile(documents / "source.log") << quolt.Log();
  source.Stop();

  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
