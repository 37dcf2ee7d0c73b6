// Archives that a download expands, as a person gets them from a window's
// list (clicked, then File > Get's key), with "expand" on for StuffIt
// archives (the setting's own default; the kind is told by the bytes, so
// gzipped tars named .sit expand). An archive whose links lead out of it
// expands without them; an archive bomb of 150,000 empty files stops at the
// entry limit with an alert that says so, and leaves only the download.
// While they expand the program's main loop is never held longer than a
// quarter of a second: the program's own probe (QUOLT_MAIN_LOOP_PROBE)
// reports every longer turn with the time it ended. The built program runs
// on the tests' display with a window manager against pyftpdlib on
// 127.0.0.1.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-expand-3k";
// The longest a turn of the main loop may take while an archive expands.
constexpr long long kLongestTurnMs = 250;

testpeers::XSession& X() { return e2e::Display(); }

using e2e::Joined;
using e2e::LocalNames;



long long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The engine's private folder of a running expansion, when there is one.
bool Expanding(const std::string& folder) {
  for (const std::string& name : LocalNames(folder))
    if (name.rfind(".quolt-expanding-", 0) == 0) return true;
  return false;
}

struct Turn {
  long long length = 0, end = 0;  // milliseconds
};

// The probe's reports of long turns in the program's log.
std::vector<Turn> LongTurns(const std::string& log) {
  std::vector<Turn> turns;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The log may put the program's name before each line.
    const size_t at = line.find("main loop probe: a turn of ");
    Turn turn;
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "main loop probe: a turn of %lld ms ended at %lld", &turn.length, &turn.end) == 2)
      turns.push_back(turn);
  }
  return turns;
}

// The turns over the limit that overlap [from, to].
std::string TurnsOverLimit(const std::string& log, long long from, long long to) {
  std::string found;
  for (const Turn& turn : LongTurns(log))
    if (turn.length > kLongestTurnMs && turn.end >= from && turn.end - turn.length <= to)
      found += " " + std::to_string(turn.length) + " ms (ended at " + std::to_string(turn.end) + ")";
  return found;
}

using e2e::AlertText;

// An environment variable for the programs started in one scope.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvironmentScope() { unsetenv(name_); }

 private:
  const char* name_;
};

// A gzipped tar written by Python's tarfile: count empty files under
// folder/, then the links (name, target) given.
void WriteTar(const std::string& path, int count, const std::vector<std::pair<std::string, std::string>>& links) {
  std::string link_arguments;
  for (const auto& [name, target] : links) link_arguments += " '" + name + "' '" + target + "'";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c '"
                         "import io, sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], \"w:gz\", compresslevel=6) as out:\n"
                         "  info = tarfile.TarInfo(\"folder/inside.txt\"); info.size = 7\n"
                         "  out.addfile(info, io.BytesIO(b\"inside\\n\"))\n"
                         "  for i in range(int(sys.argv[2])):\n"
                         "    out.addfile(tarfile.TarInfo(\"folder/%06d\" % i), io.BytesIO(b\"\"))\n"
                         "  rest = sys.argv[3:]\n"
                         "  for name, target in zip(rest[0::2], rest[1::2]):\n"
                         "    info = tarfile.TarInfo(name); info.type = tarfile.SYMTYPE; info.linkname = target\n"
                         "    out.addfile(info)\n"
                         "' '" +
                         path + "' " + std::to_string(count) + link_arguments)
                            .c_str()),
            0);
}

}  // namespace

TEST(EndToEndExpand, ABombStopsAtTheEntryLimitNoLinkLeadsOutAndTheLoopIsNeverHeld) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  // Listed by name: the bomb first, then the archive of links.
  WriteTar(server.Root() + "/pub/bomb.sit", 150000, {{"folder/up", "../../../escaped"}, {"folder/abs", "/etc"}});
  WriteTar(server.Root() + "/pub/links.sit", 2,
           {{"folder/near", "inside.txt"},
            {"folder/sub/back", "../inside.txt"},
            {"folder/up", "../../outside"},
            {"folder/abs", "/etc/passwd"},
            {"folder/through", "sub/../../.."}});
  EnvironmentScope probe("QUOLT_MAIN_LOOP_PROBE", "1");
  e2e::ConnectedProgram p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));
  ASSERT_TRUE(testpeers::WaitFor([&] { return p.quolt->Log().find("main loop probe: on") != std::string::npos; }, 60))
      << p.quolt->Log();
  const std::string desktop = p.quolt->Desktop();

  {
    SCOPED_TRACE("links");
    X().Activate(p.window);
    X().Click(e2e::Row(p.place, 1));
    X().Key("ctrl+g");
    // Entries were left out, so the archive stays beside what came out.
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return LocalNames(desktop) == std::vector<std::string>{"folder", "links.sit"} && !Expanding(desktop); }, 180))
        << "the Desktop holds:" << Joined(LocalNames(desktop)) << "\n"
        << server.Log() << p.quolt->Log();
    EXPECT_EQ(Joined(LocalNames(desktop + "/folder")), " 000000 000001 inside.txt near sub");
    EXPECT_EQ(Joined(LocalNames(desktop + "/folder/sub")), " back");
    for (const char* link : {"folder/near", "folder/sub/back"}) {
      SCOPED_TRACE(link);
      std::error_code error;
      EXPECT_EQ(std::filesystem::canonical(desktop + "/" + link, error).string(),
                std::filesystem::canonical(desktop + "/folder/inside.txt").string());
    }
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << "links left in the archive need no alert";
    std::filesystem::remove_all(desktop + "/folder");
    std::filesystem::remove(desktop + "/links.sit");
  }

  {
    SCOPED_TRACE("bomb");
    X().Activate(p.window);
    X().Click(e2e::Row(p.place, 0));
    X().Key("ctrl+g");
    ASSERT_TRUE(testpeers::WaitFor([&] { return Expanding(desktop); }, 180))
        << "the Desktop holds:" << Joined(LocalNames(desktop)) << "\n"
        << server.Log() << p.quolt->Log();
    const long long started = MonotonicMs();
    const bool ended = testpeers::WaitFor([&] { return !Expanding(desktop); }, 600);
    const long long finished = MonotonicMs();
    ASSERT_TRUE(ended) << "the expansion's folder stays:" << Joined(LocalNames(desktop));
    const std::string alert = e2e::WaitForAlert(X(), 120);
    e2e::KeepScreen(X(), "e2e-expand-bomb.png");
    // The last half second holds the end of the expansion, its alert and
    // the poll that saw it: only the turns before it count.
    const std::string long_turns = TurnsOverLimit(p.quolt->Log(), started, finished - 500);
    EXPECT_TRUE(long_turns.empty()) << "main loop turns longer than " << kLongestTurnMs
                                    << " ms while the archive expanded:" << long_turns << " (from " << started
                                    << " to " << finished << ")";
    ASSERT_FALSE(alert.empty()) << "nothing says the archive was not expanded; the Desktop holds:"
                                << Joined(LocalNames(desktop)) << "\n"
                                << p.quolt->Log();
    const std::string text = AlertText(alert);
    EXPECT_NE(text.find("\"bomb.sit\" could not be decoded"), std::string::npos) << text;
    EXPECT_NE(text.find("the archive holds more items than can be expanded"), std::string::npos) << text;
    // Nothing half-expanded is left, and the download stays as it came.
    EXPECT_EQ(Joined(LocalNames(desktop)), " bomb.sit");
    EXPECT_EQ(testpeers::ReadFile(desktop + "/bomb.sit"), testpeers::ReadFile(server.Root() + "/pub/bomb.sit"));
    X().Activate(alert);
    X().Key("Return");
    EXPECT_TRUE(e2e::WaitForNoAlert(X(), 60));
  }

  {
    SCOPED_TRACE("quit while it expands");
    std::filesystem::remove(desktop + "/bomb.sit");
    X().Activate(p.window);
    X().Click(e2e::Row(p.place, 0));
    X().Key("ctrl+g");
    ASSERT_TRUE(testpeers::WaitFor([&] { return Expanding(desktop); }, 180))
        << "the Desktop holds:" << Joined(LocalNames(desktop)) << "\n"
        << p.quolt->Log();
    // The quit a desktop asks for: the program ends by itself, and takes
    // its half-made expansion with it.
    EXPECT_EQ(p.quolt->End(120), 0) << p.quolt->Log();
    EXPECT_EQ(Joined(LocalNames(desktop)), " bomb.sit");
  }
}
