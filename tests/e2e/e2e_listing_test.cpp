// Long names in a listing, as a person meets them in a transfer window on a
// real pyftpdlib whose file system layer lists names longer than a local
// disk allows: two names that share their first 454 bytes are two rows, and
// Delete on one of them deletes that one; a name longer than the program can
// keep is shown cut and Delete on it is refused with an alert, never sent.
// And a listing the server drops halfway: an alert says so in the
// program's words, and Refresh logs in on a new connection and lists the
// folder.
#include "tests/e2e/e2e_support.h"
#include "tests/support/SilentFtpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-listing-4q";

testpeers::XSession& X() { return e2e::Display(); }

// The end of the servers' scripts below: pyftpdlib on a port of its own,
// written to the port file, with the script's FileSystem, logging every
// command (a password left out).
constexpr const char* kServeLoggingCommands = R"(
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
class Handler(FTPHandler):
    abstracted_fs = FileSystem
    def pre_process_command(self, line, cmd, arg):
        logging.info("command %s %s", cmd, "" if cmd == "PASS" else (arg or ""))
        FTPHandler.pre_process_command(self, line, cmd, arg)
Handler.authorizer = authorizer
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
)";

// pyftpdlib, logging every command, whose files "first", "second" and "third"
// of /pub are listed (and deleted) under the long names given.
const std::string kLongNameServer = R"(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password = sys.argv[1:5]
LONG = {"first": sys.argv[5], "second": sys.argv[6], "third": sys.argv[7]}
DISK = {name: disk for disk, name in LONG.items()}
class LongNames(AbstractedFS):
    def disk(self, path):
        head, tail = os.path.split(path)
        return os.path.join(head, DISK.get(tail, tail))
    def ftp2fs(self, ftppath):
        return self.disk(AbstractedFS.ftp2fs(self, ftppath))
    def listdir(self, path):
        return [LONG.get(name, name) for name in AbstractedFS.listdir(self, path)]
    def lstat(self, path):
        return AbstractedFS.lstat(self, self.disk(path))
    def stat(self, path):
        return AbstractedFS.stat(self, self.disk(path))
FileSystem = LongNames
)" + std::string(kServeLoggingCommands);

class LongNameServer {
 public:
  LongNameServer(const std::string& first, const std::string& second, const std::string& third) {
    root_ = dir_ / "root";
    for (const char* disk : {"first", "second", "third"}) testpeers::WriteFile(Pub() + "/" + disk, disk);
    const std::string script = dir_ / "long_names_ftpd.py", port_file = dir_ / "port";
    testpeers::WriteFile(script, kLongNameServer);
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3", script, root_, port_file, "person", kPassword, first, second,
                                 third},
        std::map<std::string, std::string>{}, dir_ / "log");
    std::string text;
    testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); }, 30);
    if (text.empty()) throw std::runtime_error("the FTP server did not start: " + Log());
    port_ = std::atoi(text.c_str());
  }
  std::string Pub() const { return root_ + "/pub"; }
  int Port() const { return port_; }
  std::string Log() const { return testpeers::ReadFile(dir_ / "log"); }
  bool LogShows(const std::string& text, double timeout_seconds = 60) const {
    return testpeers::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_seconds);
  }

 private:
  testpeers::TempFolder dir_{"longnamesftpd", 0755};
  std::string root_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// pyftpdlib, logging every command, that sends a folder's listing in name
// order and then holds its end until a line is written to the pipe given: a
// folder whose rows show while its listing still runs.
const std::string kHeldListingServer = R"(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password, release = sys.argv[1:6]
class Held(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        count = 0
        for line in AbstractedFS.format_list(self, basedir, sorted(listing), ignore_err):
            count += 1
            yield line
        # Every line in the first piece the server sends, which takes this
        # many; the end waits.
        for _ in range(count, BufferedIteratorProducer.loops):
            yield b""
        logging.info("listing held")
        with open(release) as pipe:
            pipe.readline()
        logging.info("listing goes on")
FileSystem = Held
)" + std::string(kServeLoggingCommands);

using e2e::AlertText;

}  // namespace

TEST(EndToEndListing, LongNamesListApartAndANameTooLongIsNeverSent) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  const std::string shared(454, 'n');
  const std::string first = shared + "-first", second = shared + "-second", third(600, 'z');
  LongNameServer server(first, second, third);

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "person", kPassword, "/pub/", server.Port()}).empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("command LIST")) << server.Log();
  X().Activate(window);
  std::optional<QRect> at = X().WindowPlace(window);
  ASSERT_TRUE(at.has_value());
  const QRect place = *at;
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows";
  e2e::KeepScreen(X(), "listing-long-names.png", window);

  // The third row by name, the name too long to keep: Delete asks, and the
  // answer is an alert that says why nothing was sent.
  X().Click(e2e::Row(place, 2));
  X().Key("Delete");
  std::string alert = e2e::WaitForAlert(X(), 60);
  ASSERT_FALSE(alert.empty()) << "Delete asked nothing\n" << quolt.Log();
  X().Activate(alert);
  X().Key("Return");
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        std::vector<std::string> alerts = e2e::Alerts(X());
        return !alerts.empty() && alerts.front() != alert;
      },
      60))
      << "no alert after the refused Delete\n"
      << server.Log() << quolt.Log();
  alert = e2e::Alerts(X()).front();
  e2e::KeepScreen(X(), "listing-name-too-long.png", alert);
  EXPECT_NE(AlertText(alert).find("too long"), std::string::npos) << AlertText(alert);
  X().Activate(alert);
  X().Key("Return");
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 30));
  EXPECT_EQ(server.Log().find("command DELE"), std::string::npos) << server.Log();
  EXPECT_TRUE(testpeers::Exists(server.Pub() + "/third"));

  // The first row: Delete deletes that file, by its whole name, and the
  // second one, which shares its first 454 bytes, stays.
  X().Activate(window);
  X().Click(e2e::Row(place, 0));
  X().Key("Delete");
  alert = e2e::WaitForAlert(X(), 60);
  ASSERT_FALSE(alert.empty()) << "Delete asked nothing\n" << quolt.Log();
  X().Activate(alert);
  X().Key("Return");
  ASSERT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(server.Pub() + "/first"); }, 60))
      << "the first file is still on the server\n"
      << server.Log() << quolt.Log();
  EXPECT_TRUE(server.LogShows("command DELE " + first + "\n", 5)) << server.Log();
  EXPECT_TRUE(testpeers::Exists(server.Pub() + "/second"));
  EXPECT_TRUE(testpeers::Exists(server.Pub() + "/third"));
  EXPECT_EQ(server.Log().find("command DELE " + second), std::string::npos) << server.Log();
}

TEST(EndToEndListing, AListingDroppedHalfwayIsRefusedAndRefreshLogsInAgain) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::SilentFtpServer server("dropped-listing-once");
  ASSERT_NE(server.Port(), 0) << server.Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "someone", kPassword, "/", server.Port()}).empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return server.Log().find("DROPPED") != std::string::npos; }, 60))
      << server.Log() << quolt.Log();

  // The program says the listing was cut short, in its own words.
  const std::string alert = e2e::WaitForAlert(X(), 60);
  e2e::KeepScreen(X(), "listing-dropped.png");
  ASSERT_FALSE(alert.empty()) << "nothing says the listing was cut short\n" << quolt.Log();
  const std::string text = AlertText(alert);
  EXPECT_EQ(text.find("error has occurred"), std::string::npos) << text;
  EXPECT_EQ(text.find("Here comes the listing"), std::string::npos) << text;
  X().Activate(alert);
  X().Key("Return");
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 30));

  std::optional<QRect> at = X().WindowPlace(window);
  ASSERT_TRUE(at.has_value());
  const QRect place = *at;

  // Refresh: a new connection that logs in first, then the whole folder.
  X().Activate(window);
  X().Key("ctrl+r");
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        const std::string log = server.Log();
        return log.find("CMD LIST", log.find("DROPPED")) != std::string::npos;
      },
      60))
      << server.Log() << quolt.Log();
  const std::string log = server.Log();
  const size_t again = log.find("ACCEPT", log.find("DROPPED"));
  ASSERT_NE(again, std::string::npos) << log;
  EXPECT_EQ(log.compare(log.find("CMD ", again), 9, "CMD USER "), 0) << log;
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows";
  e2e::KeepScreen(X(), "listing-dropped-then-refreshed.png", window);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "the Refresh ended in an alert\n" << quolt.Log();
}

// A double-click on a row that shows while the rest of its folder is still
// being listed is not lost: the file comes once the listing has ended.
TEST(EndToEndListing, ADoubleClickOnARowShownWhileTheFolderIsStillListedGetsTheFile) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::TempFolder dir("heldlistingftpd", 0755);
  const std::string root = dir / "root", pub = root + "/pub";
  testpeers::WriteFile(pub + "/aaa-first.txt", "the first file\n");
  // Fewer rows than the server sends at once.
  for (int i = 0; i < 9; ++i) testpeers::WriteFile(pub + "/file-" + std::to_string(i) + ".txt", "x");
  const std::string script = dir / "held_listing_ftpd.py", port_file = dir / "port", release = dir / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0) << std::strerror(errno);
  testpeers::WriteFile(script, kHeldListingServer);
  testpeers::Process process({"/usr/bin/python3", script, root, port_file, "person", kPassword, release}, {},
                             dir / "log");
  std::string port;
  ASSERT_TRUE(testpeers::WaitFor([&] { return !(port = testpeers::ReadFile(port_file)).empty(); }, 30))
      << testpeers::ReadFile(dir / "log");
  auto log = [&] { return testpeers::ReadFile(dir / "log"); };

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "person", kPassword, "/pub/", std::atoi(port.c_str())})
          .empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return log().find("listing held") != std::string::npos; }, 60)) << log();
  X().Activate(window);
  QRect place;
  ASSERT_TRUE(e2e::WaitForListed(X(), quolt, window, &place)) << "no rows: " << X().WindowTitle(window);

  // The first row by name, while the server holds the listing's end; then
  // the listing goes on (the pipe takes the line once the server reads it).
  X().Click(e2e::Row(place, 0), 2);
  e2e::KeepScreen(X(), "listing-double-click-while-listed.png", window);
  int writer = -1;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (writer = open(release.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 60))
      << "the server never waited on its pipe\n"
      << log();
  ASSERT_EQ(write(writer, "go\n", 3), 3) << std::strerror(errno);
  close(writer);
  ASSERT_TRUE(testpeers::WaitFor([&] { return log().find("listing goes on") != std::string::npos; }, 60)) << log();
  const std::string got = quolt.Desktop() + "/aaa-first.txt";
  EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(got) == "the first file\n"; }, 60))
      << "the double-clicked file did not come\n"
      << log() << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
