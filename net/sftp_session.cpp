// The SFTP protocol object's session: the ssh child, its command line and
// environment, the login, the end of the session and the task's callbacks.
#include "net/sftpobj.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "net/StreamTranscript.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"

#include <unistd.h>
#include <algorithm>
#include <boost/format.hpp>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

std::string& ProgramPath() {
  static std::string path = "/usr/bin/ssh";
  return path;
}

std::string& PromptToolPath() {
  static std::string path;
  return path;
}

// Helper programs are installed beside the program that runs them.
std::string DefaultPromptToolPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string path(self, size_t(n));
  path.erase(path.rfind('/') + 1);
  return path + "askwren";
}

}  // namespace

Utilities::LogStream& SFTPLog() {
  static auto* log = new Utilities::LogStream("SFTP log", Utilities::SharedStreamLogOutput(), false);
  return *log;
}

namespace {
// Made while the program starts, so that the Debug menu lists the log before
// the first connection.
[[maybe_unused]] Utilities::LogStream& sftp_log_at_start = SFTPLog();
}  // namespace

bool SFTPLogEnabled() { return SFTPLog().IsEnabled(); }
void SetSFTPLogEnabled(bool on) { SFTPLog().SetEnabled(on); }

namespace {

// Characters that ssh refuses in a user or host name: a shell would read
// them, and ssh hands names to commands of the user's configuration.
bool RefusedBySSH(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ' ' || std::strchr("'\"`$;&|<>", c) != nullptr;
}

// A DNS name (letters, digits, "-", "_" in dot-separated labels), which
// covers IPv4 addresses and the host aliases of ssh's configuration.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = UInt8(host[i]);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(c) || c == '-' || c == '_') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The name as an error text can show it: control characters as "?".
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& c : shown)
    if (UInt8(c) < 0x20 || UInt8(c) == 0x7F) c = '?';
  return shown;
}

}  // namespace

std::optional<std::string> ssh_account_problem(const std::string& user, const std::string& host) {
  // ssh reads an argument that begins with "-" as an option
  // ("-oProxyCommand=..." would run a command).
  for (const std::string* name : {&user, &host}) {
    if (!name->empty() && (*name)[0] == '-')
      return (boost::format(Localize("The user name or host name \"%1%\" cannot be used with ssh.",
                                     "SFTP: user or host begins with '-'; %1% = the name")) %
              Shown(*name))
          .str();
    if (std::any_of(name->begin(), name->end(), [](char c) { return RefusedBySSH(UInt8(c)); }))
      return (boost::format(Localize("The user name or host name \"%1%\" holds a character that ssh refuses "
                                     "(quotes, `, $, ;, &, |, <, >, spaces or control characters).",
                                     "SFTP: user or host holds a character ssh refuses; %1% = the name")) %
              Shown(*name))
          .str();
  }
  if (!IsHostName(host) && !IsIPv6AddressText(host))
    return (boost::format(Localize("\"%1%\" is neither a host name nor an address.",
                                   "SFTP: host is no host name or address; %1% = the host")) %
            Shown(host))
        .str();
  if (user.size() + 1 + host.size() > kMaxSSHDestinationLength)
    return (boost::format(Localize("The user name and host name are too long for ssh: %1% bytes, at most %2%.",
                                   "SFTP: user@host too long; %1% = its length, %2% = the limit")) %
            (user.size() + 1 + host.size()) % size_t(kMaxSSHDestinationLength))
        .str();
  return std::nullopt;
}

// ---- The object -----------------------------------------------------------------------------

SFTP::SFTP() {
  out_buf_.init();
  in_buf_.init();
  upload_buf_.init();
  reset_steps();
  fServerType = kServerSFTP;
  task_.SetRefCon(this);
  task_.SetDataCallback(on_task_data);
  task_.SetWritableCallback(on_task_writable);
  task_.SetErrorCallback(on_task_error);
  task_.SetEndCallback(on_task_end);
}

SFTP::~SFTP() = default;

void SFTP::SetProgramPath(const std::string& path) { ProgramPath() = path; }
void SFTP::SetPromptToolPath(const std::string& path) { PromptToolPath() = path; }

void SFTP::reset_steps() {
  connect_step_.reset();
  cwd_step_.reset();
  mkd_step_.reset();
  for (auto* step : {&rename_step_, &dele_step_, &rmd_step_}) step->reset();
  retrieve_step_.reset();
  store_step_.reset();
  done_step_.reset();
  reset_request_steps();
  out_buf_.empty();
  in_buf_.empty();
  upload_buf_.empty();
  store_mode_ = false;
  list_text_.clear();
}

void SFTP::reset_request_steps() {
  for (auto* step : {&opendir_req_, &close_req_, &realpath_req_, &readlink_req_, &stat_req_, &setstat_req_, &open_req_,
                     &fstat_req_, &fsetstat_req_})
    step->reset();
  list_step_.reset();
}

void SFTP::recover_after_exception(bool close) {
  // A request whose reply was read but not accepted (a name that is not
  // text of the servers' encoding) is over: left "sent", the next request
  // would wait for a reply that never comes, or take another's.
  reset_request_steps();
  if (close || in_buf_.limit != 0) close_session();
}

void SFTP::set_reply_text(const std::string& text) { copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText); }

SInt32 SFTP::server_status(UInt32 code) const {
  if (code == 0) return 0;
  // Codes that would not fit the status number count as a plain failure.
  return code <= UInt32(SHRT_MAX - kSFTPServerStatus) ? kSFTPServerStatus + SInt32(code) : kSFTPServerStatus + 4;
}

void SFTP::bad_step(long line) {
  InlineAssertReport("sftpobj", line);
  ThrowWithReport(OSError(kSFTPBadReply));
}

SInt32 SFTP::not_offered(long line) {
  InlineAssertReport("sftpobj", line);
  return kSFTPUnsupported;
}

// ---- Session start --------------------------------------------------------------------------

pid_t SFTP::child_pid() { return task_.child_pid; }

SInt16 SFTP::prepare_connection(UInt32, ServerMessagesWindowHolder*) { return 0; }

std::string SFTP::open_failure_text(const char* host) {
  return (boost::format(Localize("SFTP connection to \"%1%\" could not be opened",
                                 "SFTP open failure description; %1% = hostname")) %
          host)
      .str();
}

bool SFTP::schedule_redial() {
  if (fRetryCount == 0) return false;
  --fRetryCount;
  fRedialTime = TickCount() + UInt32(RetryDelay.Get()) * 60;
  cancel_wake();
  wake_at(fRedialTime);
  connect_step_ = ConnectStep::kAwaitRedial;
  return true;
}

SInt32 SFTP::start_login(const char* host_text, const char* user) {
  reset_steps();
  // A new ssh process: the errors of the last one are not this one's.
  stream_ended_ = false;
  session_ready_ = false;
  pending_error_ = 0;
  HostAddress address(Protocol::SFTP, host_text != nullptr ? host_text : "");
  if (user == nullptr || *user == '\0') return kSFTPNoUserName;
  if (auto problem = ssh_account_problem(user, address.GetHost())) {
    set_reply_text(*problem);
    return kSFTPBadAccountName;
  }
  // ssh resolves an IPv6 zone given by name only on a link-local address,
  // so it gets the interface's number. Its known hosts would then name the
  // server by that number, which changes as interfaces come and go: the key
  // keeps the name as typed, the way ssh itself names a host and its port.
  const std::string& host = address.GetHost();
  const std::string reachable_host = QuoltOTNumericZone(host);
  std::string port = std::to_string(address.GetPort());
  std::string host_key_alias;
  // Like ssh, the name leaves its default port out.
  if (reachable_host != host)
    host_key_alias = "-oHostKeyAlias=" + (address.GetPort() == 22 ? host : "[" + host + "]:" + port);
  // The options end with "--" as well.
  std::string destination = std::string(user) + "@" + reachable_host;
  std::vector<const char*> arguments = {ProgramPath().c_str(), "-oFallBackToRsh no",        "-oForwardX11 no",
                                        "-oForwardAgent no",   "-oClearAllForwardings yes", "-p",
                                        port.c_str()};
  if (!host_key_alias.empty()) arguments.push_back(host_key_alias.c_str());
  if (SFTPLogEnabled()) arguments.push_back("-v");
  arguments.insert(arguments.end(), {"-s", "--", destination.c_str(), "sftp", nullptr});
  task_.SetPath(arguments[0]);
  task_.SetArguments(arguments.data());

  // ssh asks for passwords through the prompt tool; these settings go into
  // its environment only, so that the application's own (DISPLAY above all,
  // for the editors and viewers it starts) stays as it was.
  std::string prompt_tool = PromptToolPath().empty() ? DefaultPromptToolPath() : PromptToolPath();
  if (prompt_tool.empty() || access(prompt_tool.c_str(), X_OK) != 0) {
    set_reply_text((boost::format(Localize("The password prompt tool \"%1%\" is missing.",
                                           "SFTP: askpass tool missing; %1% = its path")) %
                    prompt_tool)
                       .str());
    ThrowWithReport(OSError(fnfErr));
  }
  std::vector<std::string> environment;
  bool has_display = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    for (const char* name : {"SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", "QUOLT_PID="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (entry.rfind("DISPLAY=", 0) == 0) has_display = true;
    if (!entry.empty()) environment.push_back(entry);
  }
  if (!has_display) environment.push_back("DISPLAY=0");
  environment.push_back("SSH_ASKPASS=" + prompt_tool);
  environment.push_back("SSH_ASKPASS_REQUIRE=force");
  environment.push_back("QUOLT_PID=" + std::to_string(getpid()));
  std::vector<const char*> envp;
  for (const auto& entry : environment) envp.push_back(entry.c_str());
  envp.push_back(nullptr);
  task_.SetEnvironment(envp.data());

  transcript_printf("Connecting to %s@%s port %u (%s)\n", user, host.c_str(), unsigned(address.GetPort()),
                    currentDateTimeString());
  return task_.Start();
}

const char* step_name(SFTP::ConnectStep step) {
  switch (step) {
    case SFTP::ConnectStep::kStart: return "start";
    case SFTP::ConnectStep::kSendInit: return "send INIT";
    case SFTP::ConnectStep::kAwaitVersion: return "await VERSION";
    case SFTP::ConnectStep::kStartingFolder: return "starting folder";
    case SFTP::ConnectStep::kAwaitRedial: return "await redial";
  }
  return "?";
}

SInt16 SFTP::connect_and_login(const char* host, const char* user, char*, size_t, UInt8, bool) {
  return guarded(connect_step_, [&]() -> SInt32 {
    switch (connect_step_) {
      case ConnectStep::kAwaitRedial:
        if (SInt32(fRedialTime - TickCount()) > 0) {
          cancel_wake();
          wake_at(fRedialTime);
          return 1;
        }
        connect_step_ = ConnectStep::kStart;
        [[fallthrough]];
      case ConnectStep::kStart:
        if (SInt32 status = start_login(host, user); status != 0) {
          connect_step_.reset();
          return status;
        }
        connect_step_ = ConnectStep::kSendInit;
        [[fallthrough]];
      case ConnectStep::kSendInit: {
        if (!task_.writable) {
          // The end of ssh's output wakes the engine too: ssh that could not
          // start the session is not waited for.
          if (SInt32 status = connection_status(); status != 0) {
            connect_step_.reset();
            return status;
          }
          cancel_wake();
          return 1;
        }
        out_buf_.empty();
        UInt32 start = begin_packet(out_buf_, SSH2_FXP_INIT);
        out_buf_.put_u32(3);
        finish_packet(out_buf_, start);
        if (SInt32 status = send_packet(); status != 0) {
          connect_step_.reset();
          return status;
        }
        connect_step_ = ConnectStep::kAwaitVersion;
        [[fallthrough]];
      }
      case ConnectStep::kAwaitVersion: {
        SInt32 status = wait_reply();
        if (status == kSFTPIncomplete) {
          cancel_wake();
          return 1;
        }
        if (status == 0) status = read_version();
        if (status != 0) {
          connect_step_.reset();
          return status;
        }
        session_ready_ = true;
        connect_step_ = ConnectStep::kStartingFolder;
        [[fallthrough]];
      }
      case ConnectStep::kStartingFolder: {
        SInt16 status = cwd(".");
        if (status == 1) {
          cancel_wake();
          return 1;
        }
        connect_step_.reset();
        return status;
      }
    }
    connect_step_.reset();
    bad_step(__LINE__);
  });
}

// The VERSION packet, whole in the incoming buffer: it carries the server's
// version where replies carry a request id, then the extensions.
SInt32 SFTP::read_version() {
  in_buf_.get_u32();
  if (in_buf_.get_u8() != SSH2_FXP_VERSION) return bad_reply(malformed_reply_text());
  server_version_ = SInt32(in_buf_.get_u32());
  if (server_version_ == 0 && block_size_ > 20480) block_size_ = 20480;
  if (SFTPLogEnabled()) transcript_printf("SFTP server version: %d\n", int(server_version_));
  while (in_buf_.limit > 0 && !in_buf_.overrun) {
    std::string name;
    in_buf_.get_string(name);
    in_buf_.skip_string();
    if (SFTPLogEnabled() && !in_buf_.overrun)
      transcript_printf("SSH2_FXP_VERSION extension: %s\n", ServerEncodingToUTF8(name).c_str());
  }
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  in_buf_.end_message();
  return 0;
}

SInt16 SFTP::check_disconnected(bool* lost) {
  // ssh's output ends when ssh does, before its exit is reaped.
  *lost = !task_.running || stream_ended_;
  return 0;
}

bool SFTP::is_connected() { return task_.running; }

SInt16 SFTP::abort() {
  close_session();
  return ToStatus(kSFTPNoConnection);
}

SInt16 SFTP::quit() {
  close_session();
  return 0;
}

void SFTP::close_session() {
  task_.Stop();
  holding_requests_ = false;
  held_requests_.clear();
  reset_steps();
}

// The run loop's callbacks let nothing escape: what fails in them ends the
// session with an error that the next operation reports.
void SFTP::end_in_callback(SFTP* self) {
  SInt32 status = LogCurrentExceptionAndGetStatus();
  try {
    self->set_reply_text((boost::format(Localize("The SFTP session failed and was closed (error %1%).",
                                                 "SFTP: failure in a run-loop callback; %1% = the status")) %
                          status)
                             .str());
  } catch (...) {
    self->fReplyText[0] = '\0';
  }
  self->close_session();
  self->pending_error_ = status != 0 ? status : kSFTPNoConnection;
  try {
    self->wake_now();
  } catch (...) {
    LogCurrentException();
  }
}

void SFTP::on_task_data(CTask*, const UInt8* bytes, CFIndex count, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    if (UInt64(self->in_buf_.unread()) + UInt64(count) > kMaxUnreadBytes) {
      self->set_reply_text((boost::format(Localize("The server sent more than %1% bytes that no request asked for; "
                                                   "the session was closed.",
                                                   "SFTP: unread bytes over the limit; %1% = the limit")) %
                            UInt32(kMaxUnreadBytes))
                               .str());
      self->close_session();
      self->pending_error_ = kSFTPBadReply;
      self->wake_now();
      return;
    }
    self->in_buf_.put_bytes(bytes, UInt32(count));
    self->heard_at_ = TickCount();
    if (self->sftp_reply_ready() != kSFTPIncomplete) self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_writable(CTask*, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    QUOLT_INLINE_CHECK(self->store_mode_ || self->upload_buf_.unread() == 0, "sftpobj");
    // The pipe is kept filled between the engine's calls; a failure is met
    // again by the next call.
    if (self->store_mode_ && self->upload_buf_.unread() > 0) self->write_pump();
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_error(CTask*, SInt32 error, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    self->pending_error_ = error;
    self->set_reply_text((boost::format(Localize("The connection to the ssh program failed (%1%).",
                                                 "SFTP: stream error; %1% = the system's description")) %
                          std::strerror(error))
                             .str());
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_end(CTask*, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    self->stream_ended_ = true;
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}
