// quolt-script: sends the running program the events of a script, written in
// the Apple event notation, and prints their answers in it; or records what
// a person does in the program as such events.
//
//   quolt-script [-t SECONDS] [--no-wait] 'EVENT'
//   quolt-script [-t SECONDS] [--no-wait] -f FILE     (FILE "-": standard input)
//   quolt-script --record
//
// Exit status: 0 done; 1 the program answered an event with an error (or a
// compatibility command with a status other than 0); 2 the command line or
// an event text is wrong (nothing was sent); 3 the program could not be
// reached, did not start, did not answer in time, or the wait was
// interrupted.
#include "core/AppleEventPort.h"
#include "core/Errors.h"
#include "core/MessagePorts.h"
#include "core/LocalizedText.h"
#include "platform/AppleEvents/AEBuild.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tools/quolt-script/ScriptText.h"

#include <QElapsedTimer>
#include <boost/format.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

enum ExitStatus { kDone = 0, kEventFailed = 1, kBadInput = 2, kNoAnswer = 3 };

// How long a program started for the script may take to open its port when
// no time-out was given.
constexpr double kStartSeconds = 60;
// How often a wait looks whether the program is still there.
constexpr qint64 kStillThereMilliseconds = 1000;

volatile sig_atomic_t g_interrupted = 0;

void Interrupted(int) { g_interrupted = 1; }

void Say(const std::string& text) { std::cerr << "quolt-script: " << text << std::endl; }

int Usage() {
  std::cerr << Localize("usage: quolt-script [-t SECONDS] [--no-wait] 'EVENT'\n"
                        "       quolt-script [-t SECONDS] [--no-wait] -f FILE   (FILE - reads standard input)\n"
                        "       quolt-script --record\n"
                        "An event is written class\\id {parameters}, as in\n"
                        "  quolt-script 'core\\getd {----:obj {want:type(prop), form:prop, seld:type(vers), "
                        "from:null()}}'\n",
                        "quolt-script usage")
            << std::flush;
  return kBadInput;
}

struct ScriptLine {
  std::string where;  // "" for the command line, else "FILE, line N"
  std::string text;
  AppleEvent event{typeNull, nullptr};
};

bool ProgramRunning() {
  CFStringRef name = CFStringCreateWithCString(nullptr, kApplicationPortName, kCFStringEncodingUTF8);
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  CFRelease(name);
  if (remote == nullptr) return false;
  CFRelease(remote);
  return true;
}

// The program beside this tool, as the build and the installation put them.
std::string ProgramPath() {
  char self[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "quolt";
  std::string path(self, size_t(length));
  return path.substr(0, path.rfind('/') + 1) + "quolt";
}

// The user's running program, whichever of the port folders it keeps its
// port in (a script outside the desktop session may not be told the
// session's); from here on this process's ports are in that folder too, for
// the answers. False, with the usual folder kept, when it runs nowhere.
bool FindProgram() {
  for (const std::string& folder : QuoltMessagePortFolderCandidates()) {
    QuoltMessagePortUseFolder(folder);
    if (ProgramRunning()) return true;
  }
  QuoltMessagePortUseFolder(std::string());
  return false;
}

// A program being started for the script: its process, and its standard
// error until it has started (-1 once it has handed it back).
struct Starting {
  pid_t pid = -1;
  int report = -1;
  std::string said;
};

// Starts the program as a desktop does, in a session of its own: it goes on
// when the script ends. Its standard error comes here until it has started.
bool StartProgram(Starting* starting) {
  const std::string program = ProgramPath();
  const std::string marker = std::string(kStartReportVariable) + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, marker.c_str(), marker.size()) != 0) environment.push_back(*entry);
  environment.push_back(marker + "1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    dup2(report[1], STDERR_FILENO);
    execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  close(report[1]);
  fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) | O_NONBLOCK);
  starting->pid = pid;
  starting->report = report[0];
  return true;
}

// Reads what the starting program said; false once it has handed its
// standard error back, or ended.
bool ReadReport(Starting& starting) {
  if (starting.report < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(starting.report, buffer, sizeof buffer);
    if (got > 0) {
      // Enough for its reasons; the rest is passed over.
      if (starting.said.size() < 16384) starting.said.append(buffer, size_t(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    close(starting.report);
    starting.report = -1;
    return false;
  }
}

// What the program said as it started, for the terminal: its first lines,
// each cut short, without control characters.
std::string Said(const std::string& text) {
  constexpr size_t kLines = 12, kWidth = 200;
  std::istringstream in(text);
  std::string shown, line;
  for (size_t count = 0; count < kLines && std::getline(in, line); ++count) {
    if (line.size() > kWidth) line = line.substr(0, kWidth) + "...";
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    shown += "  " + line + "\n";
  }
  return shown;
}

void SayWhyNotStarted(const std::string& why, const std::string& said) {
  Say(why);
  if (!said.empty()) std::cerr << Said(said) << std::flush;
}

bool EnsureProgram(double timeout) {
  if (FindProgram()) return true;
  // A folder the ports cannot be kept in safely is said at once: a program
  // started now could not be reached either.
  if (const std::string problem = MessagePortFolderProblem(); !problem.empty()) {
    Say((boost::format(Localize("Quolt cannot be reached: %1%", "quolt-script; %1% = why")) % problem).str());
    return false;
  }
  Starting starting;
  if (!StartProgram(&starting)) {
    Say((boost::format(Localize("Quolt could not be started from %1%.", "quolt-script; %1% = path")) % ProgramPath())
            .str());
    return false;
  }
  const double limit = timeout > 0 ? timeout : kStartSeconds;
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const bool still_starting = ReadReport(starting);
    int status = 0;
    if (waitpid(starting.pid, &status, WNOHANG) == starting.pid) {
      ReadReport(starting);
      // A copy started meanwhile by someone else took the port: this one
      // handed it its start and ended.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ProgramRunning()) return true;
      const std::string how =
          WIFEXITED(status)
              ? (boost::format(Localize("exit status %1%", "quolt-script; %1% = number")) % WEXITSTATUS(status)).str()
              : (boost::format(Localize("signal %1%", "quolt-script; %1% = number")) % WTERMSIG(status)).str();
      SayWhyNotStarted(
          (boost::format(Localize("Quolt could not start (%1%):", "quolt-script; %1% = how it ended")) % how).str(),
          starting.said);
      return false;
    }
    if (!still_starting) {
      if (ProgramRunning()) return true;
      // It has started, and said why no script reaches it.
      SayWhyNotStarted(Localize("Quolt started, but no script can reach it:", "quolt-script"), starting.said);
      return false;
    }
    if (g_interrupted) {
      Say(Localize("Interrupted: the script stops waiting; Quolt goes on starting.", "quolt-script"));
      return false;
    }
    if (timer.elapsed() > qint64(limit * 1000)) {
      // Its standard error stays open here until the script ends: it is
      // still starting.
      Say((boost::format(Localize("Quolt did not start within %1% seconds.", "quolt-script; %1% = seconds")) % limit)
              .str());
      return false;
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  }
}

// A recorded event without what only its transport needed: what is left
// sends the same command again.
void StripTransport(AppleEvent* event) {
  for (AEKeyword key : {FOUR_CHAR_CODE("addr"), FOUR_CHAR_CODE("rtid"), FOUR_CHAR_CODE("tran"), FOUR_CHAR_CODE("inte"),
                        FOUR_CHAR_CODE("repq"), FOUR_CHAR_CODE("from"), FOUR_CHAR_CODE("timo")})
    AEDeleteParam(event, key);
}

// The answers and recorded events that have come in.
struct Inbox {
  std::vector<AppleEvent> answers, recorded;
  ~Inbox() {
    for (AppleEvent& event : answers) AEDisposeDesc(&event);
    for (AppleEvent& event : recorded) AEDisposeDesc(&event);
  }
};

// Runs the loop until the inbox has an answer, the time is up (0: no
// limit), the program is gone or an interrupt comes; the answer.
enum class Wait { kAnswered, kTimedOut, kGone, kInterrupted };
Wait WaitForAnswer(Inbox& inbox, double timeout, const std::function<void()>& each_turn = {}) {
  QElapsedTimer timer, still_there;
  timer.start();
  still_there.start();
  while (inbox.answers.empty()) {
    if (each_turn) each_turn();
    if (g_interrupted) return Wait::kInterrupted;
    if (timeout > 0 && timer.elapsed() >= qint64(timeout * 1000)) return Wait::kTimedOut;
    if (still_there.elapsed() >= kStillThereMilliseconds) {
      if (!ProgramRunning()) return Wait::kGone;
      still_there.restart();
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  }
  if (each_turn) each_turn();
  return Wait::kAnswered;
}

SInt16 ErrorNumber(const AppleEvent& reply) {
  SInt16 number = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, &type, &number, sizeof number, &size) != noErr) return 0;
  return number;
}

FourCharCode EventCode(const AppleEvent& event, AEKeyword key) {
  FourCharCode code = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetAttributePtr(&event, key, typeType, &type, &code, sizeof code, &size) != noErr || size != 4) return 0;
  return code;
}

// The compatibility suite's events answer their status as their result,
// never as an error; a status other than 0 is their failure all the same.
std::optional<SInt16> StatusResult(const AppleEvent& event, const AppleEvent& reply) {
  if (EventCode(event, keyEventClassAttr) != FOUR_CHAR_CODE("Arch")) return std::nullopt;
  SInt16 status = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetParamPtr(&reply, keyDirectObject, typeSInt16, &type, &status, sizeof status, &size) != noErr ||
      size != sizeof status || status == 0)
    return std::nullopt;
  return status;
}

// Prints an answer: its result on standard output, an error on standard
// error. False for an error.
bool PrintAnswer(const AppleEvent& event, const AppleEvent& reply, const std::string& where) {
  AEDesc result;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &result) == noErr) {
    std::cout << QuoltAEPrintDesc(&result) << std::endl;
    AEDisposeDesc(&result);
  }
  const SInt16 number = ErrorNumber(reply);
  if (number == 0) {
    const std::optional<SInt16> status = StatusResult(event, reply);
    if (!status) return true;
    const Error meaning = LookUpErrorMessage("Mac OS", *status);
    const std::string line =
        (boost::format(Localize("%1%\\%2% failed with status %3%: %4%. %5%",
                                "quolt-script; %1% = class, %2% = ID, %3% = status, %4% = what it means, %5% = "
                                "its explanation")) %
         QuoltAEPrintCode(EventCode(event, keyEventClassAttr)) % QuoltAEPrintCode(EventCode(event, keyEventIDAttr)) %
         *status % meaning.Message() % meaning.Explanation())
            .str();
    Say(where.empty() ? line : where + ": " + line);
    return false;
  }
  if (!where.empty())
    Say((boost::format(Localize("%1%: the event failed.", "quolt-script; %1% = file and line")) % where).str());
  std::cerr << "errn: " << number << std::endl;
  AEDesc text;
  if (AEGetParamDesc(&reply, keyErrorString, typeWildCard, &text) == noErr) {
    std::cerr << "errs: " << QuoltAEPrintDesc(&text) << std::endl;
    AEDisposeDesc(&text);
  }
  return false;
}

int TimedOut(double timeout) {
  Say((boost::format(Localize("Quolt did not answer within %1% seconds; the script gives up.",
                              "quolt-script; %1% = seconds")) %
       timeout)
          .str());
  return kNoAnswer;
}

int Gone() {
  Say(Localize("Quolt ended before it answered.", "quolt-script"));
  return kNoAnswer;
}

// Ctrl+C stops the script, not what it asked for.
int StoppedWaiting() {
  Say(Localize("Interrupted: the script stops waiting; what it sent goes on in Quolt.", "quolt-script"));
  return kNoAnswer;
}

int SendAll(std::vector<ScriptLine>& lines, double timeout, bool wait) {
  if (!EnsureProgram(timeout)) return kNoAnswer;
  Inbox inbox;
  AppleEventReplyPort port([&](SInt32 message, AppleEvent& desc) {
    if (message == kEventReplyMessage)
      inbox.answers.push_back(desc);
    else
      AEDisposeDesc(&desc);
  });
  if (wait && !port.Open()) {
    Say(Localize("No port for the answers can be made.", "quolt-script"));
    return kNoAnswer;
  }
  for (ScriptLine& line : lines) {
    OSErr sent = SendEventRequest(kApplicationPortName, line.event, wait ? port.Name() : std::string());
    if (sent != noErr) {
      Say((boost::format(Localize("The event could not be sent to Quolt (%1%).", "quolt-script; %1% = status")) % sent)
              .str());
      return kNoAnswer;
    }
    if (!wait) continue;
    switch (WaitForAnswer(inbox, timeout)) {
      case Wait::kAnswered: break;
      case Wait::kTimedOut: return TimedOut(timeout);
      case Wait::kGone: return Gone();
      case Wait::kInterrupted: return StoppedWaiting();
    }
    AppleEvent reply = inbox.answers.front();
    inbox.answers.erase(inbox.answers.begin());
    bool ok = PrintAnswer(line.event, reply, line.where);
    AEDisposeDesc(&reply);
    if (!ok) return kEventFailed;
  }
  return kDone;
}

int Record() {
  if (!EnsureProgram(0)) return kNoAnswer;
  Inbox inbox;
  AppleEventReplyPort port([&](SInt32 message, AppleEvent& desc) {
    (message == kEventReplyMessage ? inbox.answers : inbox.recorded).push_back(desc);
  });
  if (!port.Open()) {
    Say(Localize("No port for the recorded events can be made.", "quolt-script"));
    return kNoAnswer;
  }
  auto print_recorded = [&] {
    for (AppleEvent& event : inbox.recorded) {
      StripTransport(&event);
      std::cout << QuoltAEPrintDesc(&event) << std::endl;
      AEDisposeDesc(&event);
    }
    inbox.recorded.clear();
  };
  auto send = [&](const char* text) {
    AppleEvent event;
    AEBuildError error{};
    QuoltAEBuildAppleEvent(text, kAEBuildDefaultMaxSize, &event, &error);
    OSErr sent = SendEventRequest(kApplicationPortName, event, port.Name());
    AEDisposeDesc(&event);
    return sent;
  };
  if (send("aevt\\rec1") != noErr) return Gone();
  Wait started = WaitForAnswer(inbox, 0);
  if (started == Wait::kGone) return Gone();
  if (started == Wait::kAnswered) {
    const bool ok = ErrorNumber(inbox.answers.front()) == 0;
    if (!ok) PrintAnswer(AppleEvent{typeNull, nullptr}, inbox.answers.front(), "");
    AEDisposeDesc(&inbox.answers.front());
    inbox.answers.clear();
    if (!ok) return kEventFailed;
    std::cerr << Localize("Recording; Ctrl+C ends it.", "quolt-script") << std::endl;
    // Every recorded event is printed as it comes, until Ctrl+C.
    Wait recording = WaitForAnswer(inbox, 0, print_recorded);
    if (recording == Wait::kGone) {
      print_recorded();
      Say(Localize("Quolt has ended; so has the recording.", "quolt-script"));
      return kDone;
    }
  }
  // Ctrl+C: the recorder is turned off, and what came before its answer is
  // printed too.
  g_interrupted = 0;
  for (AppleEvent& event : inbox.answers) AEDisposeDesc(&event);
  inbox.answers.clear();
  if (send("aevt\\rec0") == noErr) WaitForAnswer(inbox, 5, print_recorded);
  print_recorded();
  return kDone;
}

bool ReadLines(const std::string& file, std::vector<ScriptLine>& lines) {
  std::ifstream opened;
  std::istream* in = &std::cin;
  const std::string name = file == "-" ? Localize("standard input", "quolt-script") : file;
  if (file != "-") {
    opened.open(file);
    if (!opened) {
      Say((boost::format(Localize("%1% cannot be read.", "quolt-script; %1% = file")) % file).str());
      return false;
    }
    in = &opened;
  }
  std::string text;
  for (int number = 1; std::getline(*in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t first = text.find_first_not_of(" \t");
    // Blank lines and lines of comment (#) are passed over.
    if (first == std::string::npos || text[first] == '#') continue;
    lines.push_back({(boost::format(Localize("%1%, line %2%", "quolt-script; %1% = file, %2% = line")) % name % number)
                         .str(),
                     text});
  }
  if (in->bad()) {
    Say((boost::format(Localize("%1% cannot be read.", "quolt-script; %1% = file")) % name).str());
    return false;
  }
  return true;
}

// Every line is read before anything is sent: a script with a bad line
// sends nothing.
bool BuildAll(std::vector<ScriptLine>& lines) {
  for (ScriptLine& line : lines) {
    ScriptTextError error;
    if (build_script_event(line.text, &line.event, &error)) continue;
    const std::string place =
        (boost::format(Localize("column %1%", "quolt-script; %1% = column")) % script_text_column(line.text, error.offset))
            .str();
    Say((line.where.empty() ? place : line.where + ", " + place) + ": " + error.message);
    std::cerr << script_text_pointer(line.text, error.offset) << std::flush;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 0;
  bool wait = true, record = false;
  std::optional<std::string> file, event_text;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      Usage();
      return kDone;
    } else if (argument == "--no-wait") {
      wait = false;
    } else if (argument == "--record") {
      record = true;
    } else if (argument == "-t" || argument == "--timeout") {
      if (i + 1 >= argc) return Usage();
      char* end = nullptr;
      timeout = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(timeout >= 0) || timeout > 1e7) {
        Say((boost::format(Localize("%1% is no number of seconds.", "quolt-script; %1% = argument")) % argv[i]).str());
        return kBadInput;
      }
    } else if (argument == "-f" || argument == "--file") {
      if (i + 1 >= argc || file || event_text) return Usage();
      file = argv[++i];
    } else if (argument == "-") {
      if (file || event_text) return Usage();
      file = "-";
    } else if (!argument.empty() && argument[0] == '-' && argument.size() > 1 && argument[1] == '-') {
      return Usage();
    } else {
      if (file || event_text) return Usage();
      event_text = argument;
    }
  }
  struct sigaction action {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away ends the script without a signal's noise.
  signal(SIGPIPE, SIG_IGN);

  if (record) {
    if (file || event_text) return Usage();
    return Record();
  }
  std::vector<ScriptLine> lines;
  if (event_text) {
    lines.push_back({"", *event_text});
  } else if (file) {
    if (!ReadLines(*file, lines)) return kBadInput;
  } else {
    return Usage();
  }
  int status = BuildAll(lines) ? SendAll(lines, timeout, wait) : kBadInput;
  for (ScriptLine& line : lines) AEDisposeDesc(&line.event);
  return status;
}
