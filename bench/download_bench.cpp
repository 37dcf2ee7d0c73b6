// download_bench [MiB] [rounds]: one file (1024 MiB and 3 rounds unless
// given) downloaded to disk from a local vsftpd and a local sshd: by the
// protocol object alone (written out as it comes), by the protocol object
// feeding the download driver as the connection engine does (file created,
// marked, written through the driver's buffer, finished with its date), by
// a Get given to the command interface (a window of the engine's own logs
// in, its GET states run the protocol object and the driver into the chosen
// folder), and by curl, lftp and wget, and OpenSSH's sftp. Printed: the
// median and spread of each client, and this process's peak resident
// memory, which must not grow with the file.
#include "bench/bench_support.h"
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
#include "tests/net/net_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"
#include "transfer/Download.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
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

bool Run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
  return status == 0;
}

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

bool SFTPSession(const testpeers::SSHServer& server, const std::string& from, const std::string& to,
                 bool through_driver) {
  SFTP sftp;
  SInt16 status = DriveOp(sftp, [&] {
    return sftp.connect_and_login(server.HostText().c_str(), server.User().c_str(), nullptr, 0, 0, false);
  });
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

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  StartInternetConfig();
  LoadPreferences();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});
  testpeers::Vsftpd vsftpd;
  if (!vsftpd.Available()) {
    std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.Missing().c_str(), vsftpd.Why().c_str());
    return 1;
  }
  testpeers::SSHServer sshd;
  if (!sshd.Failure().empty()) {
    std::fprintf(stderr, "sshd: %s\n", sshd.Failure().c_str());
    return 1;
  }
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());

  testpeers::TempFolder local_dir("bench");
  const std::string down_file = local_dir / "big.bin";
  const std::string ftp_source = vsftpd.Root() + "/big.bin", ssh_source = sshd.Root() + "/big.bin";
  bench::WriteSource(ftp_source, bytes);
  if (std::system(("cp " + Quoted(ftp_source) + " " + Quoted(ssh_source)).c_str()) != 0) return 1;
  const std::string sum = testpeers::Sha256OfFile(ftp_source);
  const std::string host = "127.0.0.1:" + std::to_string(vsftpd.Port());
  const std::string url = std::string("ftp://") + vsftpd.User() + ":" + vsftpd.Password() + "@" + host + "/";

  CommandInterface command_interface;
  const std::string sftp_url = "sftp://" + sshd.User() + ":@" + sshd.HostText() + "/";
  std::vector<bench::Client> ftp_clients = {
      {"FTP object",
       [&](bool, auto& from, auto& to) { return FTPSession(host, vsftpd.User(), vsftpd.Password(), from, to, false); }},
      {"FTP object + download driver",
       [&](bool, auto& from, auto& to) { return FTPSession(host, vsftpd.User(), vsftpd.Password(), from, to, true); }},
      {"command interface", [&](bool, auto& from, auto& to) { return command_interface.Get(url, from, to); }},
      {"curl", [&](bool, auto& from,
                   auto& to) { return Run("/usr/bin/curl -s -S -o " + Quoted(to) + " " + Quoted(url + from)); }},
  };
  // The other public clients where the machine has them.
  if (Installed("/usr/bin/lftp"))
    ftp_clients.push_back({"lftp", [&](bool, auto& from, auto& to) {
                             return Run("/usr/bin/lftp -c " +
                                        Quoted("set net:max-retries 1; open " + url + "; get " + from + " -o " + to));
                           }});
  if (Installed("/usr/bin/wget"))
    ftp_clients.push_back({"wget", [&](bool, auto& from, auto& to) {
                             return Run("/usr/bin/wget -q -O " + Quoted(to) + " " + Quoted(url + from));
                           }});
  const std::vector<bench::Client> ssh_clients = {
      {"SFTP object", [&](bool, auto& from, auto& to) { return SFTPSession(sshd, from, to, false); }},
      {"SFTP object + download driver", [&](bool, auto& from, auto& to) { return SFTPSession(sshd, from, to, true); }},
      {"command interface", [&](bool, auto& from, auto& to) { return command_interface.Get(sftp_url, from, to); }},
      {"OpenSSH sftp -b",
       [&](bool, auto& from, auto& to) {
         std::string batch = sshd.Folder() + "/batch";
         std::ofstream(batch) << "get \"" << from << "\" \"" << to << "\"\n";
         return testpeers::RunProgram({"/usr/bin/sftp", "-q", "-S", sshd.SSHProgram(), "-P",
                                       std::to_string(sshd.Port()), "-b", batch, sshd.User() + "@127.0.0.1"}) == 0;
       }},
  };

  bool all_good = true;
  bench::PageCache cache;
  for (int kind = 0; kind < 2; ++kind) {
    const bool ftp = kind == 0;
    std::printf("%s: %llu MiB from a local %s to disk, %d rounds\n", ftp ? "FTP" : "SFTP", mebibytes,
                ftp ? "vsftpd" : "sshd", rounds);
    const std::vector<bench::Part> parts = {
        {"download to disk", true, "big.bin", down_file, ftp ? ftp_source : ssh_source, down_file}};
    bench::Results results;
    all_good = bench::RunRounds(ftp ? ftp_clients : ssh_clients, parts, rounds, bytes, sum, cache, results) && all_good;
    bench::PrintSummary(results, rounds, cache, all_good);
    std::remove(down_file.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("Peak resident memory of this process: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return all_good ? 0 : 1;
}
