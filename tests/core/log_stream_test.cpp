/*
 * Tests the debug logs, their menu and the path from the console to the system log. A LogStream
 * registers itself by name when made and leaves when destroyed; the menu callback gets the waiting
 * logs first and later ones as they appear. This registry is shared by the whole process.
 * ConsoleLineWriter gathers written bytes into lines, and the last test checks the redirection in
 * a child process.
 */
#include "core/LogStream.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Utilities::LogStream;

TEST(DebugLogs, RegistrationsWaitForTheMenuThenComeAtOnce) {
  std::ostringstream target;
  LogStream early("Early log", target, false);
  LogStream second("Second log", target, true);
  std::vector<std::string> items;
  Utilities::InstallDebugMenu([&](LogStream& log) { items.push_back(log.GetName()); });
  // Logs of other units queued before may come first; ours keep their order.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2], "Early log");
  EXPECT_EQ(items.back(), "Second log");
  {
    // With a menu installed, the constructor itself calls the callback.
    LogStream late("Late log", target, false);
    EXPECT_EQ(items.back(), "Late log");
    EXPECT_EQ(Utilities::FindLogStream("Late log"), &late);
  }
  EXPECT_EQ(Utilities::FindLogStream("Late log"), nullptr);  // gone with its log
  // The callback refers to the local items, so it must be gone before this test returns.
  Utilities::InstallDebugMenu(nullptr);
}

TEST(DebugLogs, ToggleSwitchesTheLogAndItWritesToItsTarget) {
  std::ostringstream target;
  LogStream log("Toggle log", target, false);
  Utilities::ToggleLogStream(log);
  EXPECT_TRUE(log.IsEnabled());
  // The caller asks IsEnabled before writing.
  if (log.IsEnabled()) log << "from X to Y" << std::endl;
  Utilities::ToggleLogStream(log);
  EXPECT_FALSE(log.IsEnabled());
  EXPECT_EQ(target.str(), "from X to Y\n");
}

TEST(DebugLogs, IndentationIsKeptPerStream) {
  std::ostringstream a, b;
  {
    // Each scope adds four spaces to its own stream: two on a make eight, b gets none, and a is
    // back at zero once both end.
    Utilities::DebugIndentScope outer(a);
    Utilities::DebugIndentScope inner(a);
    a << Utilities::DebugIndent << "menu" << '\n';
    b << Utilities::DebugIndent << "view" << '\n';
  }
  a << Utilities::DebugIndent << "top";
  EXPECT_EQ(a.str(), "        menu\ntop");
  EXPECT_EQ(b.str(), "view\n");
}

// One run of a writer: the pieces written in turn, and the lines expected from all of them
// together.
struct LineCase {
  std::vector<std::string> writes;
  std::vector<std::string> lines;
};

TEST(ConsoleWriter, SendsCompleteLinesOnly) {
  const LineCase cases[] = {
      {{"a\nb"}, {"a"}},      {{"a\nb", "c\n"}, {"a", "bc"}}, {{"\n\n"}, {"", ""}}, {{"100% %s %n\n"}, {"100% %s %n"}},
      {{"no line feed"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Utilities::ConsoleLineWriter writer([&](const std::string& line) { lines.push_back(line); });
    // Write reports every byte as taken even when it holds back a partial line: "a\nb" sends "a",
    // and "c\n" then completes "bc".
    for (const std::string& w : c.writes) EXPECT_EQ(writer.Write(w.data(), w.size()), w.size());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ConsoleWriter, StandardStreamsReachTheSystemLog) {
  // The test plays two parts: with this variable set it is the child that writes, otherwise the
  // parent that starts it and reads.
  if (std::getenv("QUOLT_CONSOLE_CHILD")) {
    std::ostringstream target;
    // Made before the redirection and aimed at a string stream, yet its text must reach the system
    // log too.
    LogStream early("Console child log", target, true);
    Utilities::RedirectConsoleToSystemLog("Quolt console test");
    std::cerr << "from cerr" << std::endl;
    std::fprintf(stderr, "100%% from stderr\n");
    std::printf("from stdout, ");
    std::printf("in two writes\n");
    early << "from a log" << std::endl;
    // A last partial line is not sent at exit.
    std::fprintf(stderr, "never ended");
    // Leaves at once, without going back into the test runner or running exit handlers.
    std::_Exit(0);
  }
  // The system log's copy of each message on standard error shows what was
  // sent, with the identity and the process number.
  std::string command = "QUOLT_CONSOLE_CHILD=1 /proc/" + std::to_string(getpid()) +
                        "/exe --gtest_filter=ConsoleWriter.StandardStreamsReachTheSystemLog 2>&1 >/dev/null";
  std::string text;
  // The command runs this same executable. Its 2>&1 comes before >/dev/null, so only standard
  // error enters the pipe.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 512> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), n);
  pclose(pipe);
  for (const char* line : {"from cerr", "100% from stderr", "from stdout, in two writes", "from a log"})
    EXPECT_NE(text.find(std::string("]: ") + line + "\n"), std::string::npos) << line << " in:\n" << text;
  EXPECT_NE(text.find("Quolt console test["), std::string::npos) << text;
  EXPECT_EQ(text.find("never ended"), std::string::npos);
}

}  // namespace
