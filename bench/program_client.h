// The built program as a client of the transfer benchmarks, driven as a
// person drives it, on a display of its own (Xvfb and openbox):
// - a download: started with the file's ftp:// or sftp:// URL, as a desktop
//   hands one over; it logs in and fetches the file into its Desktop folder;
// - an upload: started with the folder's URL, its window lists the folder,
//   and a file is dragged onto the list from another program's window.
// A new process for every run, with fresh settings (the transcript hidden,
// as a fresh start has it), timed from its start (start-up and log-in
// counted, as for every client that is a program) to the step that made the
// file whole ended (its step log: the download's retrieve, the upload's
// closing reply). For an upload, the window the file comes from is up
// before the clock starts; the program's listing and the drag are counted.
//
// The program is started through a small shell script that first sets its
// desktop folder to the one asked for (user-dirs.dirs, so that a download
// can land on tmpfs)
// and, for SFTP, gives it ssh's settings in its home (the program's home is
// the user's home in a mount namespace of its own; ssh reads ~/.ssh there).
// The script's few milliseconds are counted against the program.
#pragma once

#include "bench/bench_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/support/XSession.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

class ProgramClient {
 public:
  // ssh_settings: a folder to copy to the program's ~/.ssh (SFTP), or empty.
  ProgramClient(const testpeers::XSession& x, std::string binary, std::string drag_source,
                std::string ssh_settings = {})
      : x_(x),
        binary_(std::move(binary)),
        drag_source_(std::move(drag_source)),
        ssh_settings_(std::move(ssh_settings)),
        scripts_("bench-program") {}

  // The file of the URL into the file to: the seconds from the program's
  // start to the file whole.
  std::optional<double> Download(const std::string& file_url, const std::string& to) {
    const std::string name = file_url.substr(file_url.rfind('/') + 1);
    const std::string desktop = std::filesystem::path(to).parent_path().string() + "/program-desktop";
    std::error_code error;
    std::filesystem::remove_all(desktop, error);
    std::filesystem::create_directories(desktop);
    const std::string script = Script(desktop);
    const Clock::time_point start = Clock::now();
    e2e::QuoltProgram quolt = Start(script, file_url);
    std::string log;
    const bool stepped = testpeers::WaitFor(
        [&] {
          log = quolt.Log();
          return log.find("Connection step: state GET_RETRIEVING -> ") != std::string::npos || Failed(log) ||
                 !quolt.Running();
        },
        1800);
    const double seconds = Seconds(start);
    Learn(quolt.Pid());
    const bool whole = stepped && log.find("Connection step: state GET_RETRIEVING -> ") != std::string::npos &&
                       log.find("GET_RETRIEVING -> NOT_CONNECTED") == std::string::npos &&
                       log.find("GET_RETRIEVING -> IDLE_DISC") == std::string::npos;
    if (whole) std::filesystem::rename(desktop + "/" + name, to, error);
    quolt.End();
    std::filesystem::remove_all(desktop, error);
    if (!whole || error) {
      std::fprintf(stderr, "Quolt program: %s did not come%s\n%s\n", file_url.c_str(),
                   error ? (" (" + error.message() + ")").c_str() : "", log.c_str());
      return std::nullopt;
    }
    return seconds;
  }

  // The local file from dropped onto the list of the folder of the URL: the
  // seconds from the program's start to the server's final reply.
  std::optional<double> Upload(const std::string& folder_url, const std::string& from) {
    testpeers::Process source({drag_source_, from}, {{"DISPLAY", x_.Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                              scripts_ / "drag-source.log");
    const std::string source_window = x_.WaitForWindow("^Drag Source$", 60);
    std::optional<QRect> source_place;
    if (source_window.empty() ||
        !testpeers::WaitFor([&] { return (source_place = x_.WindowPlace(source_window)).has_value(); }, 30) ||
        !e2e::WaitPainted(x_, *source_place, 30)) {
      std::fprintf(stderr, "the drag source shows no window\n%s\n",
                   testpeers::ReadFile(scripts_ / "drag-source.log").c_str());
      return std::nullopt;
    }
    const std::string script = Script("");
    const Clock::time_point start = Clock::now();
    e2e::QuoltProgram quolt = Start(script, folder_url);
    const std::string window = x_.WaitForWindow("127\\.0\\.0\\.1", 120);
    std::optional<QRect> place = window.empty() ? std::nullopt : x_.WindowPlace(window);
    std::string log;
    auto logged = [&](const char* text) {
      log = quolt.Log();
      return log.find(text) != std::string::npos;
    };
    // The drop goes onto the folder's rows once they are shown; a drag that
    // found no window yet is made again, but only after a minute without a
    // Put starting: a second drop on a loaded machine would be a second
    // command. A dropped file goes up as the recursive Put's single item
    // (RPUT_ states).
    const bool listed = place &&
                        testpeers::WaitFor([&] { return logged("state GETTING_LIST -> IDLE") || Failed(log); }, 120) &&
                        !Failed(log) && e2e::WaitPainted(x_, e2e::ListArea(*place), 60);
    const bool putting =
        listed && testpeers::WaitFor(
                      [&] {
                        x_.Drag(source_place->center(), e2e::ListArea(*place).center());
                        return testpeers::WaitFor([&] { return logged("-> RPUT_") || logged("-> PUT_"); }, 60);
                      },
                      120);
    const bool closed =
        putting &&
        testpeers::WaitFor([&] { return logged("PUT_CLOSING -> ") || Failed(log) || !quolt.Running(); }, 1800);
    const double seconds = Seconds(start);
    Learn(quolt.Pid());
    const bool whole = closed && log.find("PUT_CLOSING -> ") != std::string::npos &&
                       log.find("PUT_CLOSING -> NOT_CONNECTED") == std::string::npos &&
                       log.find("PUT_CLOSING -> IDLE_DISC") == std::string::npos;
    quolt.End();
    source.Stop();
    if (!whole) {
      std::fprintf(stderr, "Quolt program: %s did not go to %s\n%s\n", from.c_str(), folder_url.c_str(), log.c_str());
      return std::nullopt;
    }
    return seconds;
  }

  // The files the program mapped in its first run (plug-ins, fonts and
  // themes beside its libraries): to be read into the page cache with every
  // other client's before each timed part.
  const std::vector<std::string>& Learnt() const { return learnt_; }

 private:
  // The program, started with its step log on (read here to see a step end);
  // the other clients this process starts run without it.
  e2e::QuoltProgram Start(const std::string& script, const std::string& url) {
    struct StepLog {
      StepLog() { setenv("QUOLT_STEP_LOG", "1", 1); }
      ~StepLog() { unsetenv("QUOLT_STEP_LOG"); }
    } step_log;
    return e2e::QuoltProgram(x_, script, {url}, Settings(), !ssh_settings_.empty());
  }

  // A connection that failed or was lost: its window goes back to no connection.
  static bool Failed(const std::string& log) {
    return log.find("-> NOT_CONNECTED") != std::string::npos || log.find("-> IDLE_DISC") != std::string::npos;
  }

  std::map<std::string, std::string> Settings() const {
    return {DefaultTranscriptSetting(), {"NewConnectionExpanded", "<false/>"}};
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  std::string Script(const std::string& desktop) {
    std::string text = "#!/bin/sh\n";
    // As a person whose desktop folder is elsewhere has it set.
    if (!desktop.empty())
      text +=
          "printf '%s\\n' 'XDG_DESKTOP_DIR=\"" + desktop + "\"' > \"$XDG_CONFIG_HOME/user-dirs.dirs\" || exit 125\n";
    if (!ssh_settings_.empty()) text += "cp -r " + Quoted(ssh_settings_) + " \"$HOME/.ssh\" || exit 125\n";
    text += "exec " + Quoted(binary_) + " \"$@\"\n";
    const std::string path = scripts_ / "quolt";
    testpeers::WriteFile(path, text);
    chmod(path.c_str(), 0755);
    return path;
  }

  void Learn(pid_t pid) {
    if (!learnt_.empty() || pid <= 0) return;
    learnt_ = MappedFiles(pid);
  }

  const testpeers::XSession& x_;
  std::string binary_, drag_source_, ssh_settings_;
  testpeers::TempFolder scripts_;
  std::vector<std::string> learnt_;
};

}  // namespace bench
