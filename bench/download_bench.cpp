// download_bench [--sftp] [--before BINARY] [MiB] [rounds]: one file (1024
// MiB and 5 rounds unless given) downloaded to disk from a local vsftpd by
// the built program, by FileZilla (where installed) through its window, by
// curl, lftp and wget, and by Quolt's FTP object alone, the object feeding
// the download driver, and the engine's Get without a window, each of those
// in a process of its own. Every client is a process started for each run.
// Two timings, each client's in runs of its own, printed as two tables:
// - from the start: every client timed from its start to the whole file
//   (the program started with the file's URL, as a desktop hands one over,
//   its start-up, log-in and fetch counted; FileZilla's time holds its
//   start-up, log-in and listing, and the click and keys that start its
//   download);
// - from the command: the program started with the folder's URL, its
//   window listing the folder, timed from Get's key (Ctrl+G on the file's
//   row) to the file whole on the disk and its step log's retrieve done;
//   FileZilla from the Return that chooses its download; lftp logged in
//   first and timed from its `get`; curl, wget and the objects have no
//   command apart from their start and are timed from it (their start-up, a
//   few milliseconds, and log-in counted against them).
// The clients take turns at going first; before each run written pages are
// synced, the page cache dropped where permitted and the source and every
// client's binary and libraries read back in; every result's size and
// SHA-256 are checked. Printed: the median and spread of each, and the load
// average before and after. QUOLT_BENCH_ONLY=text runs only the clients whose
// names hold the text. --before BINARY (or QUOLT_OTHER_BUILD=path) adds
// an earlier build of the program, in both tables. With --sftp, the same file
// from a local sshd follows: the program started with the file's sftp:// URL
// (and the earlier build likewise), the SFTP object, the object feeding the
// download driver and the engine's Get, each in a process of its own, beside
// OpenSSH's sftp (its own 64 READs in flight, and -R 16, the program's 16),
// all timed from their start.
#include "bench/bench_support.h"
#include "bench/program_client.h"
#include "core/ErrorHandling.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/FolderStates.h"
#include "engine/LoginStates.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/sftpobj.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "tests/e2e/e2e_support.h"
#include "tests/net/net_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"
#include "transfer/Download.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kEngineBufferSize = 131072;

class BenchFTP : public FTP {
 public:
  bool data_private() override { return false; }
  UInt32 protected_buffer_size() override { return 0; }
};

bool woken = false;

void Watch(GFTP& object) {
  object.set_callbacks([](GFTP*, UInt32) { woken = true; }, [](GFTP*, UInt32, UInt32) { woken = true; }, nullptr, 0);
}

SInt16 DriveOp(GFTP& object, const std::function<SInt16()>& op) {
  Watch(object);
  for (;;) {
    woken = false;
    SInt16 status = op();
    if (status != 1) return status;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    for (int waits = 0; !woken && waits < 20; ++waits)
      if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) break;
  }
}

bool FolderOf(const std::string& path, FSVolumeRefNum* vref, SInt32* dirid) {
  FSRef ref;
  Boolean is_folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &is_folder) != noErr || !is_folder)
    return false;
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    return false;
  *vref = info.volume;
  *dirid = SInt32(info.nodeID);
  return true;
}

// The engine's way: its buffer filled by the protocol object, each full
// buffer (and the rest at the end) to the driver; to is where the item's
// file lands (the driver names it from the item).
SInt16 Download(GFTP& object, const std::string& name, const std::string& to, bool through_driver) {
  std::vector<UInt8> buffer(kEngineBufferSize);
  dnld_rec record;
  FILE* out = nullptr;
  if (through_driver) {
    FSVolumeRefNum vref = 0;
    SInt32 dirid = 0;
    if (!FolderOf(to.substr(0, to.rfind('/')), &vref, &dirid)) return -1;
    dnld_init(&record, name.c_str(), nullptr, true, false, true, vref, dirid, object.server_type(), false, true);
  } else {
    out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) return -1;
  }
  Watch(object);
  size_t held = 0;
  SInt64 date = 0;
  SInt16 status;
  for (;;) {
    woken = false;
    UInt64 count = kEngineBufferSize - held, size = 0;
    SInt64 known = 0;
    status = object.ftp_retrieve(name.c_str(), true, false, buffer.data() + held, 0, &count, &size, &known, false);
    if (known > 0) date = known;
    held += size_t(count);
    if (held == kEngineBufferSize || status == 0) {
      if (through_driver) {
        SInt16 written = dnld_data(&record, buffer.data(), SInt32(held), date, status == 0);
        if (written < 0) {
          status = written;
          break;
        }
      } else {
        std::fwrite(buffer.data(), 1, held, out);
      }
      held = 0;
    }
    if (status != 1) break;
    if (count == 0) {
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
      for (int waits = 0; !woken && waits < 20; ++waits)
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) break;
    }
  }
  if (through_driver)
    dnld_finish(&record, status != 0, status == 0);
  else
    std::fclose(out);
  return status;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Installed(const char* program) { return ::access(program, X_OK) == 0; }

bool FTPSession(const std::string& host, const char* user, const char* pass, const std::string& from,
                const std::string& to, bool through_driver) {
  CountingOwner owner;
  BenchFTP ftp;
  SInt16 status = ftp.prepare_connection(CountingOwner::kKey, nullptr);
  char password[64];
  std::snprintf(password, sizeof password, "%s", pass);
  if (status == 0)
    status =
        DriveOp(ftp, [&] { return ftp.connect_and_login(host.c_str(), user, password, sizeof password, 0, false); });
  if (status == 0) status = Download(ftp, from, to, through_driver);
  if (status != 0) std::fprintf(stderr, "Quolt FTP: status %d %s\n", status, ftp.reply_text());
  DriveOp(ftp, [&] { return ftp.quit(); });
  return status == 0;
}

bool SFTPSession(const std::string& host, const std::string& user, const std::string& from, const std::string& to,
                 bool through_driver) {
  SFTP sftp;
  SInt16 status =
      DriveOp(sftp, [&] { return sftp.connect_and_login(host.c_str(), user.c_str(), nullptr, 0, 0, false); });
  if (status == 0) status = Download(sftp, from, to, through_driver);
  if (status != 0) std::fprintf(stderr, "Quolt SFTP: status %d %s\n", status, sftp.reply_text());
  sftp.quit();
  return status == 0;
}

// The application's way: a Get of the item given to the command interface
// for the folder's URL; a window of the engine's own logs in, its GET states
// retrieve through the protocol object into the download driver, and the
// file lands in the folder asked for. A new window (and log-in) each time.
class CommandInterface {
 public:
  CommandInterface() {
    make_window_table();
    install_login_states();
    install_folder_states();
    install_download_states();
    install_command_starter();
    // An SFTP account logs in with its key: the password asked for is empty.
    command_hooks().ask_connection_password = [](TransferWindow* tw) {
      tw->answer_text[0] = '\0';
      tw->answer_status = 0;
      tw->answer_ready = 1;
      post_window_idle(tw);
    };
    UseDownloadFolder.Set(false);
    OverwriteFiles.Set(true);
    SetDownloadFolderChooser([this](TransferWindow*, const std::string&,
                                    const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
                                    const std::function<void()>& cancelled) {
      FSVolumeRefNum vref = 0;
      SInt32 dirid = 0;
      if (FolderOf(folder_, &vref, &dirid))
        chosen(vref, dirid);
      else
        cancelled();
    });
  }

  bool Get(const std::string& folder_url, const std::string& name, const std::string& to) {
    folder_ = to.substr(0, to.rfind('/'));
    std::optional<RemoteItemSpec> item =
        RemoteItemSpec::TryParseURL(folder_url, MakeEncodingList(kCFStringEncodingUTF8));
    if (!item) return false;
    std::optional<ItemAccessSpec> spec;
    spec.emplace(*item, SessionOptions());
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec entry;
    init_item(&entry);
    copyCStringBounded(entry.name, name.c_str(), sizeof entry.name);
    entry.code = kItemFile;
    append_item(names, &entry, nullptr);
    bool done = false, failed = false;
    TransferWindow* tw = nullptr;
    OSErr status = queue_command(CMD_CHANGE_FOLDER_OR_GET, nullptr, spec, names, nullptr, 0, nullptr, nullptr, &tw,
                                 true, [&] { done = true; });
    dispose_item_list(&names);
    if (status != noErr || tw == nullptr) return false;
    tw->error_handler = ErrorHandler([&] {
      failed = true;
      std::fprintf(stderr, "Quolt command interface: %s\n", DescribeCurrentException().text.c_str());
    });
    // Until the command ended and the window rests (or gave up, or an hour
    // went by).
    const bench::Clock::time_point start = bench::Clock::now();
    while (!failed && !(done && !tw->busy && tw->quolt_state == IDLE) && tw->quolt_state != IDLE_DISC &&
           tw->quolt_state != NOT_CONNECTED && bench::Seconds(start) < 3600)
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    const bool ok = done && !failed && tw->quolt_state == IDLE;
    if (tw->gftp) tw->gftp->close_session();
    tw->gftp.reset();
    free_window_record(tw);
    return ok;
  }

 private:
  std::string folder_;
};

// ---- Timed rows: every client times its own run ----

// One run of a client into the file to: its seconds, nothing when it failed.
using Timed = std::function<std::optional<double>(const std::string& to)>;

// Which table a row's time belongs to: from the client's start, from the
// command that starts the download (start-up and log-in left out), or both
// (a client with nothing to leave out but its few milliseconds of start).
enum class Timing { kFromStart, kFromCommand, kBoth };

struct Row {
  std::string name;
  Timed run;
  // Files a program maps or loads (its binary, libraries, plug-ins, fonts):
  // read back into the page cache before every timed part, for every
  // program alike, so that none starts from a colder cache than another.
  std::set<std::string> warm;
  Timing timing = Timing::kBoth;
};

std::optional<double> TimedCall(const std::function<bool()>& call) {
  const bench::Clock::time_point start = bench::Clock::now();
  if (!call()) return std::nullopt;
  return bench::Seconds(start);
}

// The files a program links to, as the dynamic loader finds them.
std::set<std::string> LinkedFiles(const std::string& binary) {
  std::set<std::string> files{binary};
  FILE* pipe = ::popen(("/usr/bin/ldd " + Quoted(binary) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return files;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* slash = std::strchr(line, '/');
    if (slash == nullptr) continue;
    std::string path(slash);
    path = path.substr(0, path.find_first_of(" \n"));
    files.insert(path);
  }
  ::pclose(pipe);
  return files;
}

// The files a running process has mapped: with its binary and libraries,
// the plug-ins and fonts it loaded at run time.
std::set<std::string> MappedFiles(pid_t pid) {
  const std::vector<std::string> files = bench::MappedFiles(pid);
  return {files.begin(), files.end()};
}

void ReadIn(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static std::vector<char> chunk(1 << 20);
  while (::read(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

// Before each timed part: written pages synced, the page cache dropped
// where permitted, then the source and every program's files read back in.
std::string Settle(const std::string& source, const std::vector<Row>& rows) {
  static bool dropping = true;
  ::sync();
  if (dropping) {
    int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    dropping = fd >= 0 && ::write(fd, "3\n", 2) == 2;
    if (fd >= 0) ::close(fd);
  }
  ReadIn(source);
  for (const Row& row : rows)
    for (const std::string& file : row.warm) ReadIn(file);
  return dropping ? "sync, page cache dropped, the source and every program's binary, libraries and run-time "
                    "files read back in"
                  : "sync (the page cache could not be dropped here), the source and every program's files read in";
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The end of a run of the program: the files it mapped noted for the next
// rounds' warming, its file moved to where the round checks it, the program
// ended. The time, or none when the file did not come whole.
std::optional<double> EndProgramRun(e2e::QuoltProgram& quolt, bool whole, const std::string& log,
                                    const std::string& file, const std::string& to, double seconds,
                                    std::set<std::string>* warm) {
  if (warm != nullptr) *warm = MappedFiles(quolt.Pid());
  if (!whole) std::fprintf(stderr, "Quolt program: the file did not come\n%s\n", log.c_str());
  std::error_code error;
  if (whole) std::filesystem::rename(file, to, error);
  quolt.End();
  if (!whole || error) return std::nullopt;
  return seconds;
}

// The program as a person starts it with a file's URL (as a browser or the
// desktop hands one over): it starts, logs in, fetches the file into the
// Desktop folder and lists the folder. Timed from the start of the process
// to the file whole (the step that fetched it done); the transcript as it
// is by default (hidden).
class QuoltProgramGet {
 public:
  QuoltProgramGet(const testpeers::XSession& x, std::string binary, std::string url)
      : x_(x), binary_(std::move(binary)), url_(std::move(url)) {}

  std::optional<double> operator()(const std::string& to, std::set<std::string>* warm) {
    const std::string name = url_.substr(url_.rfind('/') + 1);
    const bench::Clock::time_point start = bench::Clock::now();
    e2e::QuoltProgram quolt(x_, binary_, {url_},
                            {{"TranscriptVisible", "<false/>"}, {"NewConnectionExpanded", "<false/>"}});
    std::string log;
    const bool fetched = testpeers::WaitFor(
        [&] {
          log = quolt.Log();
          return log.find("Connection step: state GET_RETRIEVING -> ") != std::string::npos;
        },
        1800);
    const double seconds = bench::Seconds(start);
    const bool whole = fetched && log.find("GET_RETRIEVING -> NOT_CONNECTED") == std::string::npos &&
                       log.find("GET_RETRIEVING -> IDLE_DISC") == std::string::npos;
    return EndProgramRun(quolt, whole, log, quolt.Desktop() + "/" + name, to, seconds, warm);
  }

 private:
  const testpeers::XSession& x_;
  std::string binary_, url_;
};

// The program as a person fetches one file through its window: started
// with the folder's URL, its window lists the folder, the file's row is
// clicked, then Get's key (Ctrl+G). Timed from the key to the file whole in
// the Desktop folder (its size) and the step that fetched it done (its step
// log); start-up, log-in and listing are left out. The transcript as it is
// by default (hidden).
class QuoltCommandGet {
 public:
  QuoltCommandGet(const testpeers::XSession& x, std::string binary, std::string folder_url, std::string name,
                  unsigned long long bytes)
      : x_(x), binary_(std::move(binary)), url_(std::move(folder_url)), name_(std::move(name)), bytes_(bytes) {}

  std::optional<double> operator()(const std::string& to, std::set<std::string>* warm) {
    e2e::QuoltProgram quolt(x_, binary_, {url_},
                            {bench::DefaultTranscriptSetting(), {"NewConnectionExpanded", "<false/>"}});
    const std::string window = x_.WaitForWindow("127\\.0\\.0\\.1", 120);
    std::optional<QRect> place = window.empty() ? std::nullopt : x_.WindowPlace(window);
    if (!place ||
        !testpeers::WaitFor([&] { return quolt.Log().find("state GETTING_LIST -> IDLE") != std::string::npos; }, 120) ||
        !e2e::WaitPainted(x_, e2e::ListArea(*place), 60)) {
      std::fprintf(stderr, "Quolt program: no window listing the folder\n%s\n", quolt.Log().c_str());
      return std::nullopt;
    }
    x_.Activate(window);
    x_.Click(e2e::Row(*place, 0));
    const std::string file = quolt.Desktop() + "/" + name_;
    const bench::Clock::time_point start = bench::Clock::now();
    x_.Key("ctrl+g");
    std::string log;
    auto ended = [&] {
      log = quolt.Log();
      // A Get in the window fetches its one file as a walk of one item.
      return log.find("state RGET_RETRIEVING -> ") != std::string::npos ||
             log.find("state GET_RETRIEVING -> ") != std::string::npos;
    };
    const bool fetched = testpeers::WaitFor(
        [&] {
          return (ended() && bench::FileSize(file) == (long long)bytes_) ||
                 log.find("-> NOT_CONNECTED") != std::string::npos || log.find("-> IDLE_DISC") != std::string::npos ||
                 !quolt.Running();
        },
        1800);
    const double seconds = bench::Seconds(start);
    const bool whole = fetched && bench::FileSize(file) == (long long)bytes_ &&
                       log.find("RETRIEVING -> NOT_CONNECTED") == std::string::npos &&
                       log.find("RETRIEVING -> IDLE_DISC") == std::string::npos;
    return EndProgramRun(quolt, whole, log, file, to, seconds, warm);
  }

 private:
  const testpeers::XSession& x_;
  std::string binary_, url_, name_;
  unsigned long long bytes_;
};

// lftp logged in first (a listing done), then its `get` typed: timed from
// the line to lftp's word that the command ended and the file whole.
std::optional<double> LftpCommandGet(const std::string& url, const std::string& to) {
  testpeers::TempFolder folder("download-lftp");
  bench::Piped lftp({"/usr/bin/lftp", url}, folder / "lftp.out");
  lftp.Say("set cmd:fail-exit yes; set net:max-retries 1; cls -1 > /dev/null; echo logged-in\n");
  if (!testpeers::WaitFor([&] { return lftp.Output().find("logged-in") != std::string::npos || !lftp.Running(); },
                          120) ||
      lftp.Output().find("logged-in") == std::string::npos) {
    std::fprintf(stderr, "lftp: no log-in\n%s", lftp.Output().c_str());
    return std::nullopt;
  }
  const bench::Clock::time_point start = bench::Clock::now();
  lftp.Say("get big.bin -o " + Quoted(to) + "; echo got-it\n");
  const bool got =
      testpeers::WaitFor([&] { return lftp.Output().find("got-it") != std::string::npos || !lftp.Running(); }, 1800);
  const double seconds = bench::Seconds(start);
  if (!got || lftp.Output().find("got-it") == std::string::npos) {
    std::fprintf(stderr, "lftp: the file did not come\n%s", lftp.Output().c_str());
    return std::nullopt;
  }
  lftp.Say("quit\n");
  return seconds;
}

// FileZilla as a person uses it to fetch one file: started on a site of its
// own site manager (its settings fresh, the local folder given), its question
// whether plain FTP may go on answered with Return, then a click into the
// remote file list, End to select the file and Return to download it. Timed,
// as the program's row, from the start of the process to the file whole; the time its window takes to answer the
// keys is counted with it. From the command: timed from the Return that
// starts the download instead, as the program's from Get's key. Either way
// it ends when the file is whole on the disk, as an outside observer sees
// it, not at its log's line.
class FileZillaGet {
 public:
  FileZillaGet(const testpeers::XSession& x, const testpeers::Vsftpd& server, bool from_command)
      : x_(x), server_(server), from_command_(from_command) {}

  std::optional<double> operator()(const std::string& to, std::set<std::string>* warm) {
    testpeers::TempFolder home("download-fz");
    const std::string config = home / ".config";
    const std::string local = home / "local";
    std::filesystem::create_directories(local);
    // No log file of its own: writing one slows it, and an outside observer
    // has none. Its listing is seen in the server's log, the file whole on
    // the disk.
    bench::WriteFileZillaSettings(config, "",
                                  {"127.0.0.1", server_.Port(), server_.User(), server_.Password(), "download", ""});
    struct stat source {};
    if (::stat((server_.Root() + "/big.bin").c_str(), &source) != 0) return std::nullopt;
    auto whole_on_disk = [&] {
      struct stat got {};
      return ::stat((local + "/big.bin").c_str(), &got) == 0 && got.st_size == source.st_size;
    };
    const int listings_before = bench::ServerListings(server_.Log());
    const bench::Clock::time_point start = bench::Clock::now();
    testpeers::Process filezilla({"/usr/bin/filezilla", "-c", "0/download", "--local=" + local},
                                 {{"DISPLAY", x_.Display()}, {"HOME", home.Path()}, {"XDG_CONFIG_HOME", config}},
                                 home / "stderr");
    const std::string window = x_.WaitForWindow("FileZilla", 120);
    auto listed = [&] { return bench::ServerListings(server_.Log()) > listings_before; };
    std::string question;
    testpeers::WaitFor([&] { return listed() || !(question = x_.WaitForWindow("Insecure FTP", 0.2)).empty(); }, 120);
    if (!question.empty()) {
      x_.Activate(question);
      x_.Key("Return");
    }
    std::optional<QRect> place;
    if (window.empty() || !testpeers::WaitFor(listed, 120) || !(place = x_.WindowPlace(window))) {
      std::fprintf(stderr, "FileZilla did not list: %s\n", testpeers::ReadFile(home / "stderr").c_str());
      return std::nullopt;
    }
    // The remote file list fills the right half of the window's middle; its
    // empty part lies below the two rows (".." and the file).
    x_.Activate(window);
    // The pointer may still rest where the last run clicked, and a move to
    // where it already is never ends its wait.
    x_.Run({"xdotool", "mousemove", "0", "0"});
    x_.Click(place->topLeft() + QPoint(place->width() * 3 / 4, place->height() * 55 / 100));
    x_.Key("End");
    const bench::Clock::time_point keyed = bench::Clock::now();
    x_.Key("Return");
    const bool whole = testpeers::WaitFor([&] { return whole_on_disk() || !filezilla.Running(); }, 1800) &&
                       whole_on_disk();
    const double seconds = bench::Seconds(from_command_ ? keyed : start);
    if (warm != nullptr) *warm = MappedFiles(filezilla.Pid());
    if (!whole) std::fprintf(stderr, "FileZilla: the file did not come\n%s\n", testpeers::ReadFile(home / "stderr").c_str());
    std::error_code error;
    if (whole) std::filesystem::rename(local + "/big.bin", to, error);
    filezilla.Stop();
    if (!whole || error) return std::nullopt;
    return seconds;
  }

 private:
  const testpeers::XSession& x_;
  const testpeers::Vsftpd& server_;
  bool from_command_;
};

}  // namespace

// The objects' rows run in a process of their own, as the programs do.
int ObjectSession(const std::string& mode, const std::string& url, const std::string& host, const char* user,
                  const char* pass, const std::string& to) {
  StartInternetConfig();
  LoadPreferences();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});
  bool ok = false;
  if (mode == "--ftp-object") ok = FTPSession(host, user, pass, "big.bin", to, false);
  if (mode == "--ftp-driver") ok = FTPSession(host, user, pass, "big.bin", to, true);
  if (mode == "--engine-get") {
    CommandInterface command_interface;
    ok = command_interface.Get(url, "big.bin", to);
  }
  return ok ? 0 : 1;
}

// The SFTP rows' process: mode, ssh's program and the prompt tool, the
// server as ssh names it, the user, the folder's sftp:// URL (the engine's
// Get), the file to write.
int SFTPObjectSession(char** argv) {
  const std::string mode = argv[1];
  StartInternetConfig();
  LoadPreferences();
  SetTranscriptSink([](const std::string&) {});
  SFTP::SetProgramPath(argv[2]);
  SFTP::SetPromptToolPath(argv[3]);
  bool ok = false;
  if (mode == "--sftp-object") ok = SFTPSession(argv[4], argv[5], "big.bin", argv[7], false);
  if (mode == "--sftp-driver") ok = SFTPSession(argv[4], argv[5], "big.bin", argv[7], true);
  if (mode == "--sftp-engine-get") {
    CommandInterface command_interface;
    ok = command_interface.Get(argv[6], "big.bin", argv[7]);
  }
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 8 && std::strncmp(argv[1], "--sftp-", 7) == 0) return SFTPObjectSession(argv);
  if (argc == 7 && std::strncmp(argv[1], "--", 2) == 0)
    return ObjectSession(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
  // --before BINARY: an earlier build of the program as a row of its own.
  std::string before;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--before") == 0) {
      before = argv[i + 1];
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  if (before.empty() && std::getenv("QUOLT_OTHER_BUILD") != nullptr) before = std::getenv("QUOLT_OTHER_BUILD");
  const bool with_sftp = argc > 1 && std::strcmp(argv[1], "--sftp") == 0;
  if (with_sftp) --argc, ++argv;
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mebibytes == 0 || rounds <= 0) return 2;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  // The program's windows say when a step ends; this process's own
  // objects log nothing.
  setenv("QUOLT_STEP_LOG", "1", 1);
  StartInternetConfig();
  LoadPreferences();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});
  std::printf("Load average at the start: %s\n", LoadAverage().c_str());
  testpeers::Vsftpd vsftpd;
  if (!vsftpd.Available()) {
    std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.Missing().c_str(), vsftpd.Why().c_str());
    return 1;
  }
  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }

  testpeers::TempFolder local_dir("bench");
  const std::string down_file = local_dir / "big.bin";
  const std::string ftp_source = vsftpd.Root() + "/big.bin";
  bench::WriteSource(ftp_source, bytes);
  const std::string sum = testpeers::Sha256OfFile(ftp_source);
  const std::string host = "127.0.0.1:" + std::to_string(vsftpd.Port());
  const std::string url = std::string("ftp://") + vsftpd.User() + ":" + vsftpd.Password() + "@" + host + "/";

  // Every row is a process started for each run. The programs with a
  // window, and lftp, are timed twice over: from their start to the whole
  // file (start-up and log-in counted for all alike), and, in runs of
  // their own, from the command that starts the download (logged in and
  // the folder listed first). curl, wget and the objects have no command
  // apart from their start: they are timed from it in both tables.
  std::vector<Row> rows;
  // A program's row: the first run learns which files it maps.
  using ProgramRun = std::function<std::optional<double>(const std::string& to, std::set<std::string>* warm)>;
  auto add_program = [&rows](const std::string& name, Timing timing, ProgramRun run) {
    const size_t at = rows.size();
    rows.push_back({name, nullptr, {}, timing});
    rows.back().run = [&rows, at, run](const std::string& to) {
      Row& row = rows[at];
      return run(to, row.warm.empty() ? &row.warm : nullptr);
    };
  };
  QuoltProgramGet program(x, QUOLT_BINARY, url + "big.bin");
  QuoltCommandGet program_command(x, QUOLT_BINARY, url, "big.bin", bytes);
  add_program("Quolt program (URL)", Timing::kFromStart, std::ref(program));
  add_program("Quolt program (Get in its window)", Timing::kFromCommand, std::ref(program_command));
  // An earlier build of the program beside it (--before), to compare two
  // builds in the same run.
  std::optional<QuoltProgramGet> other;
  std::optional<QuoltCommandGet> other_command;
  if (!before.empty()) {
    other.emplace(x, before, url + "big.bin");
    other_command.emplace(x, before, url, "big.bin", bytes);
    add_program("Quolt program, before (URL)", Timing::kFromStart, std::ref(*other));
    add_program("Quolt program, before (Get)", Timing::kFromCommand, std::ref(*other_command));
  }
  std::optional<FileZillaGet> filezilla, filezilla_command;
  if (Installed("/usr/bin/filezilla")) {
    filezilla.emplace(x, vsftpd, false);
    filezilla_command.emplace(x, vsftpd, true);
    add_program("FileZilla (window)", Timing::kFromStart, std::ref(*filezilla));
    add_program("FileZilla (Download in its window)", Timing::kFromCommand, std::ref(*filezilla_command));
  }
  rows.push_back({"curl",
                  [&](const std::string& to) {
                    return TimedCall([&] {
                      return testpeers::RunProgram({"/usr/bin/curl", "-s", "-S", "-o", to, url + "big.bin"}) == 0;
                    });
                  },
                  LinkedFiles("/usr/bin/curl")});
  if (Installed("/usr/bin/lftp"))
    rows.push_back({"lftp",
                    [&](const std::string& to) {
                      return TimedCall([&] {
                        return testpeers::RunProgram(
                                   {"/usr/bin/lftp", "-c",
                                    "set net:max-retries 1; open " + url + "; get big.bin -o " + Quoted(to)}) == 0;
                      });
                    },
                    LinkedFiles("/usr/bin/lftp"), Timing::kFromStart});
  if (Installed("/usr/bin/lftp"))
    rows.push_back({"lftp (get, logged in)", [&](const std::string& to) { return LftpCommandGet(url, to); },
                    LinkedFiles("/usr/bin/lftp"), Timing::kFromCommand});
  if (Installed("/usr/bin/wget"))
    rows.push_back({"wget",
                    [&](const std::string& to) {
                      return TimedCall([&] {
                        return testpeers::RunProgram({"/usr/bin/wget", "-q", "-O", to, url + "big.bin"}) == 0;
                      });
                    },
                    LinkedFiles("/usr/bin/wget")});
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const struct {
    const char* name;
    const char* mode;
  } objects[] = {{"FTP object", "--ftp-object"},
                 {"FTP object + download driver", "--ftp-driver"},
                 {"engine's Get (no window)", "--engine-get"}};
  for (const auto& object : objects)
    rows.push_back(
        {object.name,
         [&, mode = std::string(object.mode)](const std::string& to) {
           return TimedCall([&] {
             return testpeers::RunProgram({self, mode, url, host, vsftpd.User(), vsftpd.Password(), to}) == 0;
           });
         },
         LinkedFiles(self)});

  // QUOLT_BENCH_ONLY=text runs only the clients whose names hold the text.
  const char* only = std::getenv("QUOLT_BENCH_ONLY");
  auto chosen = [only](const Row& row) { return only == nullptr || row.name.find(only) != std::string::npos; };
  // An untimed round first: every client's files come into the cache once
  // and the program's run-time files are learnt.
  bool all_good = true;
  std::string how;
  for (Row& row : rows) {
    if (!chosen(row)) continue;
    std::remove(down_file.c_str());
    how = Settle(ftp_source, rows);
    if (!row.run(down_file)) {
      std::fprintf(stderr, "%s: the untimed first run failed\n", row.name.c_str());
      all_good = false;
    }
  }
  std::map<std::string, std::vector<double>> rates;
  for (int round = 0; round < rounds; ++round) {
    for (size_t which : bench::Order(rows.size(), round)) {
      const Row& row = rows[which];
      if (!chosen(row)) continue;
      std::remove(down_file.c_str());
      Settle(ftp_source, rows);
      std::optional<double> seconds = row.run(down_file);
      // Every run's file is checked whole: its size and its SHA-256.
      const bool whole =
          seconds && bench::FileSize(down_file) == (long long)bytes && testpeers::Sha256OfFile(down_file) == sum;
      if (!whole) {
        std::fprintf(stderr, "%s, round %d: failed or wrong bytes\n", row.name.c_str(), round + 1);
        all_good = false;
        continue;
      }
      rates[row.name].push_back(double(bytes) / 1e6 / *seconds);
    }
  }
  std::remove(down_file.c_str());
  auto print_table = [&](Timing leave_out, const char* title) {
    std::printf(
        "FTP: %llu MiB from a local vsftpd (%s) to disk, %s;\n  median (min-max) MB/s of %d rounds, clients in turn\n",
        mebibytes, host.c_str(), title, rounds);
    for (const Row& row : rows) {
      if (row.timing == leave_out || !chosen(row)) continue;
      std::vector<double> v = rates[row.name];
      if (v.empty()) {
        std::printf("  %-36s -\n", row.name.c_str());
        continue;
      }
      std::sort(v.begin(), v.end());
      const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      std::printf("  %-36s %7.0f (%.0f-%.0f)\n", row.name.c_str(), median, v.front(), v.back());
    }
  };
  print_table(Timing::kFromCommand,
              "every client timed from its start to the whole file (start-up and log-in counted for all)");
  print_table(Timing::kFromStart,
              "timed from the command: the programs with a window from the key that starts the download (started, "
              "logged in and the folder listed before), lftp from its get (logged in before); curl, wget and the "
              "objects from their start (their start-up, a few ms, and log-in counted against them)");
  std::printf("Each timed run: %s.\n", how.c_str());
  std::printf("Every result's size and SHA-256 equal to the source: %s\n", all_good ? "yes" : "NO");
  std::printf("Load average at the end: %s\n", LoadAverage().c_str());

  if (with_sftp) {
    testpeers::SSHServer sshd;
    if (!sshd.Failure().empty()) {
      std::fprintf(stderr, "sshd: %s\n", sshd.Failure().c_str());
      return 1;
    }
    const std::string ssh_source = sshd.Root() + "/big.bin";
    std::filesystem::copy_file(ftp_source, ssh_source);
    const std::string sftp_url = "sftp://" + sshd.User() + ":@" + sshd.HostText() + "/";
    // The program's ssh reads ~/.ssh in its home (a namespace of its own):
    // the same settings as every other client's ssh. It logs in with its
    // key; the URL's password is never asked for.
    testpeers::TempFolder ssh_settings("bench-ssh");
    testpeers::WriteFile(ssh_settings / "config", testpeers::ReadFile(sshd.Folder() + "/ssh_config"));
    const std::string program_url = "sftp://" + sshd.User() + ":unused@" + sshd.HostText() + "/";
    bench::ProgramClient sftp_program(x, QUOLT_BINARY, "", ssh_settings.Path());
    std::optional<bench::ProgramClient> sftp_before;
    if (!before.empty()) sftp_before.emplace(x, before, "", ssh_settings.Path());
    auto object = [&](const char* mode) {
      return bench::TimedWhole([&, mode = std::string(mode)](bool, const std::string&, const std::string& to) {
        return testpeers::RunProgram(
                   {self, mode, sshd.SSHProgram(), sshd.PromptTool(), sshd.HostText(), sshd.User(), sftp_url, to}) == 0;
      });
    };
    std::vector<bench::TimedClient> ssh_clients = {
        {"Quolt program (sftp:// URL)",
         [&](bool, const std::string& from, const std::string& to) {
           return sftp_program.Download(program_url + from, to);
         },
         {}},
    };
    if (sftp_before)
      ssh_clients.push_back({"Quolt program, before",
                             [&](bool, const std::string& from, const std::string& to) {
                               return sftp_before->Download(program_url + from, to);
                             },
                             {}});
    ssh_clients.push_back({"SFTP object", object("--sftp-object"), {}});
    ssh_clients.push_back({"SFTP object + download driver", object("--sftp-driver"), {}});
    ssh_clients.push_back({"engine's Get (no window)", object("--sftp-engine-get"), {}});
    // OpenSSH's sftp asks for 256 KiB a READ (as much as its server allows)
    // with 64 in flight; the program asks for 32 KiB with 16 in flight, and
    // sftp -B 32768 -R 16 shows OpenSSH's client with the program's READs.
    const auto openssh_sftp = [&](std::vector<std::string> options) {
      return bench::TimedWhole([&, options](bool, const std::string& from, const std::string& to) {
        std::string batch = sshd.Folder() + "/batch";
        std::ofstream(batch) << "get \"" << from << "\" \"" << to << "\"\n";
        std::vector<std::string> command = {"/usr/bin/sftp", "-q", "-S", sshd.SSHProgram(), "-P",
                                            std::to_string(sshd.Port())};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-b", batch, sshd.User() + "@127.0.0.1"});
        return testpeers::RunProgram(command) == 0;
      });
    };
    ssh_clients.push_back({"OpenSSH sftp -b", openssh_sftp({}), {}});
    ssh_clients.push_back({"OpenSSH sftp -b -B 32768 -R 16", openssh_sftp({"-B", "32768", "-R", "16"}), {}});
    std::printf(
        "\nSFTP: %llu MiB from a local sshd (%s) to disk, every client a process started for each run and timed from "
        "its start (start-up, ssh's start and log-in counted for all)\n",
        mebibytes, sshd.HostText().c_str());
    bench::PageCache cache;
    std::vector<std::string> programs = {self,         "/usr/bin/sftp", sshd.SSHProgram(),
                                         QUOLT_BINARY, "/bin/sh",       "/usr/bin/cp"};
    if (!before.empty()) programs.push_back(before);
    cache.AddPrograms(programs);
    // Untimed first runs: the programs' run-time files (plug-ins, fonts,
    // themes) are learnt, to be read in with every other client's.
    for (bench::ProgramClient* client : {&sftp_program, sftp_before ? &*sftp_before : nullptr}) {
      if (client == nullptr) continue;
      cache.Settle({ssh_source});
      if (!client->Download(program_url + "big.bin", down_file))
        std::fprintf(stderr, "a program's untimed first SFTP run failed\n");
      std::remove(down_file.c_str());
      cache.AddPrograms(client->Learnt());
    }
    bench::Results results;
    const std::vector<bench::Part> parts = {{"download to disk", true, "big.bin", down_file, ssh_source, down_file}};
    all_good = bench::RunTimedRounds(ssh_clients, parts, rounds, bytes, sum, cache, results) && all_good;
    bench::PrintSummary(results, rounds, cache, all_good);
    std::remove(down_file.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("Peak resident memory of this process: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return all_good ? 0 : 1;
}
