// Quolt against a server that stops answering: with the limit of silence
// made short, the window says which step the server left unanswered soon
// after the limit, the connection is closed, and the next command a person
// gives works. The built program runs on the tests' display, driven by
// keyboard and mouse, against scripted servers and pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/SilentFtpServer.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

// The limit the program is started with, in seconds.
constexpr int kLimit = 4;
constexpr const char* kPassword = "Pw-e2e-7f3k";

// The program started with the short limit, in a home of its own.
std::unique_ptr<e2e::QuoltProgram> StartQuolt() {
  setenv("QUOLT_SILENCE_LIMIT", std::to_string(kLimit).c_str(), 1);
  auto quolt = std::make_unique<e2e::QuoltProgram>(e2e::Display(), QUOLT_BINARY);
  unsetenv("QUOLT_SILENCE_LIMIT");
  return quolt;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using e2e::AlertText;

bool LogShows(const testpeers::SilentFtpServer& server, const std::string& text, double timeout) {
  return testpeers::WaitFor([&] { return server.Log().find(text) != std::string::npos; }, timeout);
}

// Whether an untitled window of the program (an alert or a sheet) shows: one
// query of the display, so that the moment it appears is seen closely.
bool AlertShows() {
  return !e2e::Display().VisibleWindows("^(quolt|Quolt)$").empty();
}

// The alert that names the step, seen soon after the limit has passed since
// the server fell silent: well before the 60 s the program waits without the
// test's limit, with room for a machine loaded far past its cores; put away
// with Return.
void ExpectAlertNaming(std::chrono::steady_clock::time_point silent_since, const std::string& says,
                       const std::string& screenshot, e2e::QuoltProgram& quolt) {
  testpeers::WaitFor(AlertShows, 120);
  const double seconds = SecondsSince(silent_since);
  const std::string alert = e2e::WaitForAlert(e2e::Display(), 30);
  e2e::KeepScreen(e2e::Display(), screenshot);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  EXPECT_LE(seconds, 3.0 * kLimit) << "the alert came " << seconds << " s after the server fell silent";
  const std::string text = AlertText(alert);
  EXPECT_NE(text.find(says), std::string::npos) << text;
  // The words are the program's own, not a server's reply.
  EXPECT_EQ(text.find("Server responded"), std::string::npos) << text;
  e2e::Display().Activate(alert);
  e2e::Display().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(e2e::Display())) << "the alert stays";
}

}  // namespace

// A server that accepts and never greets, and one whose reply to SYST goes
// on a line every half second without end: each connection attempt ends
// with an alert that names the step, and the next connection, to a server
// that works, lists its folder.
TEST(EndToEndTimeout, ASilentLogInNamesItsStepAndTheNextConnectionLists) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  struct Case {
    const char* mode;
    const char* silent_after;  // the server's log line after which it says nothing that ends the step
    std::string says;
  };
  const std::string limit = std::to_string(kLimit);
  const std::vector<Case> cases{
      {"no-greeting", "ACCEPT", "sent no greeting within " + limit + " seconds"},
      {"slow-endless-syst", "CMD SYST", "reply went on for more than " + limit + " seconds"},
  };
  std::unique_ptr<e2e::QuoltProgram> quolt = StartQuolt();
  const std::string front = e2e::WaitForFirstWindow(e2e::Display());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testpeers::SilentFtpServer silent(c.mode);
    ASSERT_NE(silent.Port(), 0) << silent.Log();
    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(e2e::Display(), front, {"127.0.0.1", "someone", "whatever", "/", silent.Port()})
            .empty())
        << "no New Connection form\n"
        << quolt->Log();
    ASSERT_TRUE(LogShows(silent, c.silent_after, 60)) << silent.Log() << quolt->Log();
    const auto silent_since = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(
        ExpectAlertNaming(silent_since, c.says, std::string("e2e-timeout-") + c.mode + ".png", *quolt));
    ASSERT_TRUE(quolt->Running()) << quolt->Log();
  }
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/listed.txt", "in the folder");
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(e2e::Display(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
          .empty());
  EXPECT_TRUE(server.LogShows("listing command")) << server.Log() << quolt->Log();
  const std::string window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << quolt->Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*place))) << "the list shows no rows";
  e2e::KeepScreen(e2e::Display(), "e2e-timeout-then-listing.png", window);
  quolt->End();
}

// A download whose data connection falls silent halfway: the window says
// the download's data connection was silent, and a double-click on another
// file in the same window connects again and brings it whole.
TEST(EndToEndTimeout, AStalledDownloadNamesItsDataConnectionAndTheNextGetWorks) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  testpeers::SilentFtpServer silent("stalled-file-once-bin");
  ASSERT_NE(silent.Port(), 0) << silent.Log();
  std::unique_ptr<e2e::QuoltProgram> quolt = StartQuolt();
  const std::string front = e2e::WaitForFirstWindow(e2e::Display());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(e2e::Display(), front, {"127.0.0.1", "someone", "whatever", "/", silent.Port()})
          .empty());
  const std::string window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
  ASSERT_TRUE(LogShows(silent, "CMD LIST", 60)) << silent.Log() << quolt->Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*place), 60)) << "the list shows no rows";

  // Half of the first file comes, then nothing.
  constexpr long long kFileSize = 2 * 1024 * 1024;
  const std::string first = quolt->Desktop() + "/entry00000.bin";
  e2e::Display().Activate(window);
  e2e::Display().Click(e2e::Row(*place, 0), 2);
  ASSERT_TRUE(LogShows(silent, "CMD RETR", 60)) << silent.Log() << quolt->Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(first) >= kFileSize / 2; }, 60))
      << "the first half does not come\n"
      << quolt->Log();
  const auto silent_since = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(ExpectAlertNaming(silent_since,
                                            "data connection of the download was silent for " +
                                                std::to_string(kLimit) + " seconds",
                                            "e2e-timeout-stalled-download.png", *quolt));

  // The next Get, in the same window, connects again and brings the file whole.
  const std::string second = quolt->Desktop() + "/entry00001.bin";
  e2e::Display().Activate(window);
  e2e::Display().Click(e2e::Row(*place, 1), 2);
  std::string bytes(size_t(kFileSize), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
  const std::string sum = testpeers::Sha256OfBytes(bytes);
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return e2e::FileSize(second) == kFileSize && testpeers::Sha256OfFile(second) == sum; }, 120))
      << "the next Get does not bring the file whole\n"
      << silent.Log() << quolt->Log();
  // Over a new connection: the first was closed at the limit.
  const std::string log = silent.Log();
  EXPECT_NE(log.find("ACCEPT", log.find("ACCEPT") + 1), std::string::npos) << log;
  e2e::KeepScreen(e2e::Display(), "e2e-timeout-next-get.png", window);
  EXPECT_TRUE(e2e::Alerts(e2e::Display()).empty()) << "the next Get ended in an alert\n" << quolt->Log();
  quolt->End();
}
