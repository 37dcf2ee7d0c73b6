// The FTP protocol object: a control connection on which command lines go
// out and replies come back, and the operations built on it. Every operation
// is a step machine over its own step counter (see protocol.h).
#pragma once

#include "net/ControlConnection.h"
#include "net/DataConnectionLogic.h"
#include "net/ListingParser.h"
#include "net/StepLog.h"
#include "net/protocol.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CStreamLogFile;

struct ChallengeAnswer;

// The name a server stored a store-unique upload (STOU) under, read from one
// of its replies as it gives it: "FILE: name" (RFC 1123's form), "Opening
// ... for name", "(unique file name: name)", or a 226 or 250 text with a
// word that begins with the name sent. Only the reply's first line counts; a
// path gives its last part. Nothing when the reply names no file.
std::optional<std::string> unique_name_in_reply(const std::string& reply, const std::string& sent);

// Status codes of the FTP engine (the line layer's are in ControlConnection.h).
enum : SInt16 {
  kFTPErrorUnexpectedReply = -30000,       // a reply the operation does not accept
  kFTPErrorServiceNotAvailable = -30001,   // 421
  kFTPErrorUserRefused = -30002,           // 530 after USER
  kFTPErrorLoginIncorrect = -30003,        // 530 after PASS or ACCT
  kFTPErrorTransferFailed = -30004,        // 426, 450, 451, 452: the server aborted or failed the transfer
  kFTPErrorPassiveConnectFailed = -30005,  // 425 after a passive attempt
  kFTPErrorRefused = -30006,               // the server refused the operation on the item
  kFTPErrorStorageFull = -30007,           // 552
  kFTPErrorPermissionDenied = -30008,      // ... for lack of permission
  kFTPErrorOpenTransportMissing = -30010,
  kFTPErrorListingUnreadable = -30011,  // no line of the long listings could be read
  kFTPErrorAccountNeeded = -30012,      // 332
  kFTPErrorPasswordNeeded = -30013,     // the server wants a password and none is stored
  kFTPErrorConnectionLost = -30014,
  kFTPErrorSecurityNotSupported = -30015,    // AUTH or ADAT answered 500 or 502
  kFTPErrorMechanismNotSupported = -30016,   // 504
  kFTPErrorSecurityRefused = -30017,         // 534
  kFTPErrorSecurityDataFailed = -30018,      // 535, and no fresh token
  kFTPErrorProtectionUnavailable = -30019,   // 431
  kFTPErrorProtectionLevelRefused = -30020,  // 533
  kFTPErrorProtRefused = -30021,
  kFTPErrorPasswordAgain = -30022,     // refused after security was set up: ask again
  kFTPErrorInsecurePassword = -30023,  // about to send a password in the clear: warn first
  kFTPErrorPbszRefused = -30024,       // data connections stay unprotected
  kFTPErrorCleartextToSecureServer = -30025,
  kFTPErrorActiveConnectFailed = -30029,  // the server could not connect back to us
  kFTPErrorLineBreakInCommand = -30030,   // a name or argument held CR, LF or NUL: nothing was sent
  kFTPErrorCommandTooLong = -30031,       // the command line does not fit the line buffer: nothing was sent
  kFTPErrorReplyTooLong = -30032,         // a reply of more lines than kMaxReplyLines: the session is closed
  kFTPErrorTimedOut = -30033,             // the server sent nothing for the silence limit: the session is closed
  kFTPErrorNameNotInEncoding = -30034,    // a name holds characters the connection's encoding lacks: nothing was sent
  kFTPErrorProxySettingsIncomplete = -30050,
  kFTPErrorProxyRefusedSequence = -30051,
  kFTPErrorProxyRefusedLogin = -30052,
  kFTPErrorFileNameRefused = -30053,  // 553 "Filename (accept)"
  kFTPErrorNoSiteIndex = -30054,
  kFTPErrorListingTooLong = -30060,  // more entries than FTP::kMaxListingEntries: the listing was stopped
  kFTPErrorSecurityMisc = -30099,    // a protected write longer than one block may carry
  kFTPErrorGSSAPI = -30102,
  kFTPErrorNotSecure = -30103,  // unprotected data came, and the user chose to disconnect
  kFTPErrorNotConfidential = -30104,
  kFTPErrorNoLocation = -30105,             // security asked for, but no location and time zone set
  kFTPErrorProtectedBlockTooLong = -30108,  // a protected data block longer than the protection buffer
  kConnectionClosed = -3285,                // the control connection closed without a stream error
  kFTPErrorFolderTooLong = -21018           // the working folder does not fit the caller's buffer
};

// Item permissions that report none known (see protocol.h).
constexpr UInt32 kPermissionsMarker = 0xFFFFF000;

// The firewall proxy's log-in schemes (the ProxyType setting).
enum : SInt16 {
  kProxySiteHostname = 1,
  kProxyUserAfterLogon = 2,
  kProxyOpen = 3,
  kProxyTransparent = 4,
  kProxyUserAtHost = 5,
  kProxyFireIDAtHost = 6,
  kProxyRemoteIDAtHostFireID = 7,
  kProxyRemoteIDAtFireIDAtHost = 8
};

const char* proxy_type_name(SInt16 type);
const char* socks_version_name(UInt16 version);
// Which of the proxy's server, user and password the scheme needs and are
// empty; true when any is.
bool proxy_settings_incomplete(SInt16 type, bool* server_missing, bool* user_missing, bool* password_missing);
// Hosts listed in DontProxyList reach the server directly.
bool host_bypasses_proxy(const char* host);
bool socks_settings_for_host(const char* host, std::string* gateway, UInt16* port, UInt16* version);
void socks_user_id(std::string* user_id);
// A port for PORT within DataPortMin to DataPortMax, or 0 to let the system choose.
UInt16 pick_random_port();
// The password sent for an anonymous log-in without one.
std::string default_anonymous_password();

struct FTPSecurityState;

class FTP : public GFTP {
 public:
  FTP();
  ~FTP() override;

  pid_t child_pid() override { return -1; }

  // Connection set-up and log-in.
  SInt16 prepare_connection(UInt32 stream_key, ServerMessagesWindowHolder* messages_window) override;
  std::string open_failure_text(const char* host) override;
  bool schedule_redial() override;
  SInt16 connect_and_login(const char* host, const char* user, char* password, size_t password_capacity, UInt8 security,
                           bool protect_data) override;
  SInt16 check_disconnected(bool* lost) override;
  bool is_connected() override;
  SInt16 acct(const char* account) override;
  SInt16 login(const char* user, const char* password) override;

  // Server type and protection.
  SInt16 syst(char* folder, size_t capacity) override;
  SInt16 pbsz(UInt32 requested_size) override;
  SInt16 prot(bool confidential, bool integrity) override;

  // Data connections.
  SInt16 type(bool binary, bool macbinary) override;
  SInt16 port(UInt32 address, UInt16 port) override;
  SInt16 pasv(UInt32* address, UInt16* port) override;
  SInt16 epsv(UInt32* address, UInt16* port) override;
  UInt32 direct_transfer_address() override;
  SInt16 check_name(const char* name) override;
  SInt16 open_data_connection(SInt32 buffer_size, bool for_listing) override;
  SInt16 close_data_connection(bool for_listing) override;
  SInt16 abort() override;
  bool data_flushed() override;
  UInt64 data_pending() override;

  // Listings.
  SInt16 list_setup(RecordList* items) override;
  SInt16 list_read(const char* command, std::optional<std::string>* line) override;

  // File transfers.
  SInt16 ftp_retrieve(const char* name, bool binary, bool macbinary, UInt8* buffer, UInt64 restart_offset,
                      UInt64* length, UInt64* announced_size, SInt64* modification_date, bool prepared) override;
  SInt16 ftp_store_setup(const char* name, bool binary, bool macbinary, bool store_unique, bool resume,
                         UInt64* resume_offset) override;
  SInt16 transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                       size_t name_capacity, UInt32* uploaded_permissions) override;
  SInt16 send_transfer_cmd(bool retrieve, const char* name, bool unique, char* final_reply,
                           size_t reply_capacity) override;
  // The byte count a 150 reply announces: digits before " bytes", else
  // before "k)" times 1024, else 0.
  static UInt64 parse_byte_count(const char* reply);
  UInt64 bytes_transferred() const { return fBytesTransferred; }

  // Each step of a listing or a download returns to the event loop after
  // this much, however fast the data comes.
  static constexpr int kListingLinesPerStep = 2000;
  static constexpr double kListingStepSeconds = 0.05;
  static constexpr UInt64 kDownloadBytesPerStep = UInt64(4) << 20;
  // Far above any real folder; a listing that goes on past it is stopped.
  static constexpr SInt32 kMaxListingEntries = 5000000;
  // Tests lower the limit (0 restores kMaxListingEntries).
  static void set_listing_entry_limit_for_testing(SInt32 limit);
  // Tests shorten a listing step's time (a negative time restores it).
  static void set_listing_step_time_for_testing(double seconds);

  // Item commands.
  SInt16 keep_alive() override;
  SInt16 noop() override;
  SInt16 cwd(const char* folder) override;
  SInt16 cdup() override;
  SInt16 pwd(char* folder, size_t capacity) override;
  SInt16 dele(const char* name) override;
  SInt16 rename(const char* old_name, const char* new_name) override;
  SInt16 mkd(const char* name, UInt32* permissions) override;
  SInt16 rmd(const char* name) override;
  SInt16 size_and_date(const char* name, UInt64* size, SInt64* date) override;
  SInt16 size(const char* name, UInt64* size) override;
  SInt16 mdtm(const char* name, SInt64* date) override;
  SInt16 chmod(const char* name, UInt32 permissions) override;
  SInt16 quit() override;
  void close_session() override;
  SInt16 macb(bool enable) override;
  SInt16 site_dirstyle(bool* msdos_style) override;
  SInt16 quote(const char* command, char* reply, size_t reply_capacity) override;
  SInt16 site_index(const char* pattern, char* line, size_t line_capacity) override;

  // The command channel is protected at levels 2 and 3.
  bool control_private() override { return fCommandProtLevel >= 2; }

  // What a reply says of an item: whether it refuses for lack of permission
  // rather than for another reason.
  static bool reply_says_permission_denied(const char* reply, const char* name);
  // The first quoted part of a text, with doubled quotes made single.
  static bool extract_quoted(const char* text, char* out, size_t capacity);
  // The server's report that it could not connect back to an active-mode client.
  static bool reply_says_cannot_connect(const char* reply);
  // The size a SIZE reply's text gives: a bare number, or the digits right
  // before " bytes". False when there are no digits or the number does not
  // fit a file size (the size is then unknown).
  static bool parse_size_reply(const char* text, UInt64* size);

  SInt16 reply_code() const { return fReplyCode; }
  SInt16 replies_outstanding() const { return fRepliesOutstanding; }
  bool known_long_format() const { return fKnownLongFormat; }
  bool listing_style_unknown() const { return fListingStyleUnknown; }
  bool server_supports_security() const { return fServerSupportsSecurity; }
  // The encoding in which this connection's names travel: UTF-8 when the
  // server says so or sends names in it, else the one chosen for servers.
  CFStringEncoding server_encoding() const;
  UInt32 agreed_buffer_size() const { return fAgreedBufferSize; }
  SInt32 data_protection_level() const { return fDataProtLevel; }
  bool uses_epsv() const { return fUseEpsv; }
  // Where the last data connection went or was announced.
  UInt32 data_address() const { return fDataAddress; }
  UInt16 data_port() const { return fDataPort; }
  DataConnectionLogic& data_logic() { return fDataLogic; }
  ListingParser& listing_parser() { return *fListingParser; }

 protected:
  static constexpr size_t kLineSize = 4096;
  // get_reply reads at most this many lines per call and then lets the run
  // loop go on, so that a server that keeps sending holds no window.
  static constexpr int kReplyLinesPerCall = 128;
  // No real server's reply comes near this many lines, this many bytes, or
  // lasts longer than the silence limit; one that does is refused and the
  // session closed.
  static constexpr int kMaxReplyLines = 10000;
  static constexpr size_t kMaxReplyBytes = size_t(1) << 20;
  static constexpr size_t kHostNameSize = 256;

  // The command and reply routines every operation uses: one send, then
  // get_reply until it stops answering kLineIncomplete.
  // Verb and argument as they are (fixed commands, or text already in the
  // server's encoding).
  SInt16 send_ftp_cmd(const char* verb, const char* argument);
  // The argument is UTF-8 and is converted to the server's encoding.
  // other_form: as to_server_path.
  SInt16 send_ftp_cmd_encoded(const char* verb, const char* argument, bool other_form = false);
  // The line such a command goes out as, or the refusal (reply text and
  // status) of an argument the line cannot carry.
  SInt16 encode_command(const char* verb, const char* argument, bool other_form, std::string* line);
  SInt16 send_cmd(const char* line);
  // Names the refused command in the transcript and the reply text.
  SInt16 refuse_line_break(const char* verb);
  // Names a command longer than the line buffer (its first word only) and
  // refuses it: a cut command could name another item.
  SInt16 refuse_too_long(const char* line);
  // Silence is limited unless limit_silence is false (while two servers
  // move a file between them, the reply comes only at its end).
  SInt16 get_reply(bool limit_silence = true);
  // A server that stops answering. Every sign of life (a command sent, a
  // reply line, data bytes either way, a connection made) sets the clock;
  // while a reply or data is awaited, silence_expired answers false with a
  // wake-up set at the deadline, or, once the silence limit has passed,
  // closes the session and answers true with a text that names what was
  // awaited in the reply text (the caller returns kFTPErrorTimedOut).
  void heard_from_server();
  bool silence_expired();
  // The same for a step that returns kProtocolWaiting: that, or the failure.
  SInt16 await_server() { return silence_expired() ? SInt16(kFTPErrorTimedOut) : SInt16(kProtocolWaiting); }
  // One reply line, unwrapped when it is protected.
  SInt16 sec_reply_getline(char* buffer, size_t room);

  // Conversions at the wire. What goes out is in this connection's
  // encoding; what comes in is read as UTF-8 when it is valid UTF-8, else in
  // the encoding chosen for servers (whatever this connection sends in),
  // falling back to Latin-1 (Windows-1252 for 0x80 to 0x9F).
  std::string to_server_encoding(const std::string& utf8);
  std::string from_server_encoding(const std::string& bytes);
  // A path or name for a command: the window's current item (see
  // name_item) in the bytes its row came in; a path confirmed by a listing
  // (see check_other_form) in the bytes it confirmed; else an item of the
  // working folder (a relative path's first part) in the bytes of that
  // folder's last listing, each part of the working folder's path in the
  // bytes the server named it in, every other part in the connection's
  // encoding (other_form: in other_name_encoding()).
  // The characters that encoding lacks (of the other parts) go to *missing,
  // and nothing is returned then.
  std::string to_server_path(const std::string& utf8, std::string* missing, bool other_form = false);
  bool name_bytes_read_as(const std::string& bytes, const std::string& name) override;
  // Keeps the bytes a part of the working folder's path came in when they
  // are not its UTF-8, so that commands name the folders above it as the
  // server does.
  void remember_name_bytes(const std::string& name, const std::string& bytes);
  // The same for each part of the working folder that the last reply named
  // (folder, as read from it): the folders above it were never listed.
  void remember_folder_bytes(const char* folder);
  // A listed row (entry, as decoded; bytes, as the server sent its name)
  // whose name reads like an earlier row's of the same listing in other
  // bytes is shown with its bytes escaped, so that each row names its own
  // item; one that cannot be told apart even so is marked cut, and no
  // command names it. The row keeps its bytes (set_item_name_bytes).
  void keep_listed_name_apart(item_rec* entry, const std::string& bytes);
  // The encoding of the other bytes a name that no listing of this log-in
  // brought may be held in: a listing reads valid UTF-8 as UTF-8 and other
  // bytes in the chosen encoding (else Windows-1252), so the same name shown
  // may stand for either.
  CFStringEncoding other_name_encoding() const;
  // After the server said an item named by the command (verb, argument:
  // UTF-8) is not there: whether the name, typed or handed in rather than a
  // listed row's, may be held in the other bytes.
  bool other_form_may_be_meant(const char* verb, const char* argument);
  // Then, as a resumable step: lists the folder of each part of the path
  // whose bytes differ between the two forms (STAT, over the control
  // connection) and takes a part's other bytes only when that listing shows
  // them and not the first ones. *retry tells whether the path so confirmed
  // differs from the one refused: the command then goes again, and later
  // commands in this folder send the confirmed bytes. Otherwise the refusal
  // stands, its reply restored.
  SInt16 check_other_form(bool* retry);
  // One line of that listing: its name's bytes are kept.
  void note_status_listing_line(const char* raw);
  // Names the characters of a command's argument that the connection's
  // encoding lacks, and refuses it.
  SInt16 refuse_unencodable(const char* verb, const std::string& missing);

  // 1. Security state of the command and data channels.
  UInt8 fSecurityMechanism;  // 0 none, 1 GSS-API, 2 Kerberos IV
  SInt32 fCommandProtLevel;  // 0 clear, 1 safe, 2 private, 3 confidential
  SInt32 fDataProtLevel;
  bool fReadingProtReply;
  UInt32 fGSSMajor;
  UInt32 fGSSMinor;
  // 2. Modification date of the file being downloaded.
  UInt64 fDownloadDate;
  UInt64 fRestartFrom;  // where the running retrieve starts, after the resume check
  // 3. Data-connection preferences of this connection.
  bool fUsePassive;
  bool fUseEpsv;
  // The stream log the connection's streams share while recording or
  // playing back (kept before the streams, so that it outlives them).
  std::shared_ptr<CStreamLogFile> fStreamLog;
  // 4. The connections.
  std::unique_ptr<ControlConnection> fControl;
  std::unique_ptr<ControlConnection> fListingData;
  CStreamPtr fFileData;
  // 5, 6. The host as given, and the server messages window.
  char fHostName[kHostNameSize];
  ServerMessagesWindowHolder* fMessagesWindow;
  // 7. The reply being read.
  SInt16 fReplyCode;
  char fReplyLine[kLineSize + 1];
  SInt16 fMultilineDigit;  // 0 when no multi-line reply is open
  SInt16 fMultilineCode;   // the code that opened it, which alone ends it
  int fReplyLines;         // lines of the reply being read so far
  size_t fReplyBytes = 0;  // and its bytes
  UInt32 fReplyStartTime = 0;  // when its first line came
  UInt32 fHeardAt = 0;         // the last sign of life of the server (see silence_expired)
  char fAwaitedVerb[8] = "";   // the command whose answer is awaited; empty for the greeting
  bool fPreliminarySeen = false;  // that command was answered 1yz: its data is awaited
  UInt64 fPendingSeen = 0;        // upload bytes queued when last looked at
  bool fUploadTimedOut = false;   // the upload's output stayed queued past the silence limit
  SInt16 fRepliesOutstanding;
  // 8. Command flags.
  bool fTypeMustBeSent;
  bool fTypeIsBinary;
  bool fMacbMustBeSent;
  bool fMacbModeOn;
  bool fUseXPWD;
  bool fUseXCWD;
  bool fUseXCUP;
  bool fUseXMKD;
  bool fUseXRMD;
  bool fTypeL8Refused;
  bool fKnownLongFormat;
  // 9. Data connections and listings.
  DataConnectionLogic fDataLogic;
  bool fListingStyleUnknown;
  bool fFirewallProxyInUse;
  // 10. The parser of this connection's listings (reset at every connect).
  std::unique_ptr<ListingParser> fListingParser;
  bool fListDashAlSent;
  bool fListDashAlRefused;  // in this listing
  bool fFirstListingLine;
  SInt32 fListingEntries = 0;  // entries of the listing being read, for the limit
  UInt32 fListingLineTime;
  item_rec fListingEntry;
  // 10b. The running transfer.
  bool fSizeKnown;
  SInt64 fAnnouncedSize;     // -1 unknown
  bool fSizeFromListing = false;  // the announced size is the listing's, not yet the server's word
  SInt64 fReplyByteCount = -1;    // the count the reply to RETR gave, while the size is the listing's
  UInt64 fBytesTransferred;  // of a download, the restart offset included
  UInt64 fUploadRemoteSize;
  UInt32 fFinalReplyTime;
  UInt32 fTickleTime;
  UInt32 fTicklesOutstanding;
  bool fFinalReplySeen;
  bool fUploadEnded;
  SInt16 fWriteFailure;  // of the upload's data, reported with the final reply
  char fServerAssignedName[256];
  // 11. Operation steps: see the step machines below.
  bool fSiteIndexFirstLineSkipped;
  // 12. Protection buffer sizes.
  UInt32 fAgreedBufferSize;
  UInt32 fLargestProtectedPayload;
  // 13. Log-in and security flags that a closed session clears.
  bool fUserSentAgain;
  bool fSecurityProbe;
  // 14. Log-in state.
  char fCanonicalHostName[kHostNameSize];  // the security principal's host
  SInt16 fProxyType;
  UInt8 fRequestedMechanism;
  bool fProtectData;
  bool fAuthenticated;
  bool fServerSupportsSecurity;
  // This connection's names travel in UTF-8: its FEAT reply lists UTF8, or
  // its listings showed names in UTF-8 although it did not say so.
  bool fServerSaysUTF8 = false;
  bool fNamesSeenInUTF8 = false;
  // The parts of working folders (UTF-8) and the other bytes the server
  // named them in, for this log-in; at most kRememberedNamesLimit of them.
  static constexpr size_t kRememberedNamesLimit = 100000;
  std::unordered_map<std::string, std::string> fNameBytes;
  // The names of the working folder's last listing (as shown) and their
  // bytes, until the working folder changes. Plain names (IsPlainName) are
  // left out: they read as their own bytes, and no other row can read like
  // them, so a listing of such names keeps nothing per row.
  std::unordered_map<std::string, std::string> fListingNames;
  // Paths as given (UTF-8) whose bytes a listing confirmed, until the
  // working folder changes.
  std::unordered_map<std::string, std::string> fConfirmedPaths;
  // The check of check_other_form under way.
  struct OtherFormCheck {
    std::string argument;                       // the path as given
    std::vector<std::string> sent, other;       // its parts in both forms
    std::vector<std::string> chosen;            // the parts decided so far
    size_t part = 0;                            // the part being looked for
    bool awaiting = false;                      // its folder's STAT was sent
    SInt16 reply_code = 0;                      // the refusal, restored when it stands
    std::string reply_text, reply_line;
  };
  std::optional<OtherFormCheck> fOtherFormCheck;
  // The name bytes of the STAT listing being read, while one is.
  bool fReadingStatusListing = false;
  std::unordered_set<std::string> fStatusListingNames;
  std::unique_ptr<ListingParser> fStatusListingParser;
  // The retrieve under way was sent again in bytes a listing confirmed.
  bool fRetrieveInOtherForm = false;
  bool fReadingFeatures = false;  // the lines of the FEAT reply are being read
  std::string fLoginReplyText;    // the log-in's reply, kept across FEAT
  char fLoginText[kLineSize];                         // the USER or PASS argument being built; wiped once sent
  std::shared_ptr<ChallengeAnswer> fChallengeAnswer;  // the user's answer to a challenge, while one is asked for
  // 15. Data-connection pacing and abort.
  UInt32 fLastDataOpenTime;
  UInt32 fAbortTime;
  // 16. Where the control connection goes. Through a SOCKS gateway the
  // stream may not know the server's address: its data connections are
  // held to the host it was opened to.
  std::string fControlDestination;
  bool fControlThroughGateway = false;

 private:
  // Log-in helpers.
  SInt16 login_fail(SInt16 code);
  SInt16 redial_or_fail(SInt16 code);
  bool dropped_after_probe();
  SInt16 send_login_text(const char* verb);
  SInt16 send_user_after_auth(const char* user);
  // The stream of a data connection, and the address the server is reached at.
  CStream* data_stream(bool for_listing);
  SInt16 connect_data_stream(bool for_listing, SInt32 buffer_size, const std::string& host, StreamPort port,
                             StreamPort local_port, bool active);
  std::string passive_target(UInt32 reply_address);
  // The numeric address a listening data connection is accepted from;
  // never empty through a gateway.
  std::string active_data_peer();
  SInt16 listing_getline(char* line);
  // How a listing ends once its data is read: 0, or kFTPErrorListingUnreadable
  // when the parser could read none of its long-format lines.
  SInt16 finish_listing();
  SInt16 tickle();
  SInt16 file_data_read(UInt8* buffer, UInt32* count);
  SInt16 transfer_reply_failure() const;
  // Whether the download is whole: 0, a failure, or (with a size that came
  // from the listing and more than the bytes that came) no result yet, the
  // step set to ask the server for the size before judging.
  std::optional<SInt16> download_complete(bool binary, bool macbinary);
  bool past_resume_total() const;
  // The final reply of a listing or download, read while its data is
  // awaited: kLineIncomplete while none has come, 0 with the reply, or the
  // control connection's failure.
  SInt16 reply_while_awaiting_data();
  // Ends the data connection after a failure reply to it; the status for
  // the reply, whose text stays.
  SInt16 data_reply_failure(bool for_listing);
  // The listing's last line when it had no line end: 0 with a line once
  // the data connection has closed, kLineTooLong when it was cut, else
  // kLineIncomplete.
  SInt16 listing_last_line(char* line);
  SInt16 verify_resumed_upload(char* name, size_t name_capacity);

  // ==== Data-side step machines: data connections, listings, transfers ====
 protected:
  // The steps of each data-side operation. The numbers are the order in
  // which the steps were first laid out, and stay as they are.
  enum class TypeStep : SInt16 { kSendType = 0, kTypeReply = 1, kMacb = 2 };
  // PORT, PASV and EPSV: one command and its reply.
  enum class CommandStep : SInt16 { kSendCommand = 0, kReadReply = 1, kCheckOtherForm = 2, kReadRetryReply = 3 };
  enum class OpenDataStep : SInt16 {
    kPacing = 0,
    kPassiveConnect = 1,
    kAnnounce = 2,
    kMode = 3,
    kPassiveWait = 4,
    kPassiveRequest = 5,
    kActiveListen = 6,
    kProtection = 7,
    kPort = 8
  };
  enum class AbortStep : SInt16 { kInterrupt = 0, kSendAbor = 1, kAborReplies = 2 };
  // list_setup and list_read take the same steps; only list_setup stops at
  // the entry limit.
  enum class ListStep : SInt16 {
    kType = 0,
    kOpenData = 1,
    kBeginTransfer = 2,
    kSendCommand = 3,
    kCommandReply = 4,
    kAbort = 5,
    kAwaitData = 6,
    kReadLines = 7,
    kFinalReply = 8,
    kDrain = 9,
    kStopAtLimit = 10
  };
  enum class RetrieveStep : SInt16 {
    kType = 0,
    kSize = 1,
    kMdtm = 2,
    kBeginTransfer = 3,
    kOpenData = 4,
    kSendRest = 5,
    kRestReply = 6,
    kSendCommand = 7,  // RETR
    kPreparedConnect = 8,
    kCommandReply = 9,
    kAbort = 10,
    kAwaitData = 11,
    kReadData = 12,
    kFinalReply = 13,
    kDrain = 14,
    kStopOverrun = 15,
    kConfirmSize = 16,
    kCheckOtherForm = 17
  };
  enum class StoreStep : SInt16 {
    kType = 0,
    kSize = 1,
    kBeginTransfer = 2,
    kOpenData = 3,
    kSendRest = 4,
    kRestReply = 5,
    kSendCommand = 6,  // STOR or STOU
    kCommandReply = 7,
    kAbort = 8,
    kAwaitData = 9
  };
  enum class TransferDoneStep : SInt16 { kSendData = 0, kCheckResumedSize = 1 };
  enum class SendTransferStep : SInt16 { kSendCommand = 0, kFirstReply = 1, kFinalReply = 2 };
  friend const char* step_name(TypeStep step);
  friend const char* step_name(OpenDataStep step);
  friend const char* step_name(AbortStep step);
  friend const char* step_name(ListStep step);
  friend const char* step_name(RetrieveStep step);
  friend const char* step_name(StoreStep step);
  friend const char* step_name(TransferDoneStep step);
  friend const char* step_name(SendTransferStep step);

  StepCounter<TypeStep> fTypeStep{"FTP", "type", TypeStep::kSendType};
  StepCounter<CommandStep> fPortStep{"FTP", "port", CommandStep::kSendCommand};
  StepCounter<CommandStep> fPasvStep{"FTP", "pasv", CommandStep::kSendCommand};
  StepCounter<CommandStep> fEpsvStep{"FTP", "epsv", CommandStep::kSendCommand};
  StepCounter<OpenDataStep> fOpenDataStep{"FTP", "open_data_connection", OpenDataStep::kPacing};
  StepCounter<AbortStep> fAbortStep{"FTP", "abort", AbortStep::kInterrupt};
  StepCounter<ListStep> fListSetupStep{"FTP", "list_setup", ListStep::kType};
  StepCounter<ListStep> fListReadStep{"FTP", "list_read", ListStep::kType};
  StepCounter<RetrieveStep> fRetrieveStep{"FTP", "retrieve", RetrieveStep::kType};
  StepCounter<StoreStep> fStoreSetupStep{"FTP", "store_setup", StoreStep::kType};
  StepCounter<TransferDoneStep> fTransferDoneStep{"FTP", "transfer_done", TransferDoneStep::kSendData};
  StepCounter<SendTransferStep> fSendTransferStep{"FTP", "send_transfer_cmd", SendTransferStep::kSendCommand};

  // Every data-side operation back at its first step, as a closed session
  // or a finished abort leaves them.
  void reset_data_steps() {
    fTypeStep.reset();
    fPortStep.reset();
    fPasvStep.reset();
    fEpsvStep.reset();
    fOpenDataStep.reset();
    fAbortStep.reset();
    fListSetupStep.reset();
    fListReadStep.reset();
    fRetrieveStep.reset();
    fStoreSetupStep.reset();
    fTransferDoneStep.reset();
    fSendTransferStep.reset();
  }

  // Ends an operation: its step back at the first, the result passed on.
  template <typename S>
  static SInt16 finish(StepCounter<S>& step, SInt16 result) {
    step.reset();
    return result;
  }

 private:
  // What one step leaves: nothing when the next step is to run at once (the
  // step is then set), else the result of this call, kProtocolWaiting to be
  // called again at the same step, anything else to end the operation.
  using StepOutcome = std::optional<SInt16>;
  template <typename S, typename RunStep>
  static SInt16 run_steps(StepCounter<S>& step, RunStep run_step) {
    for (;;) {
      StepOutcome outcome = run_step();
      if (!outcome) continue;
      return *outcome == kProtocolWaiting ? *outcome : finish(step, *outcome);
    }
  }

  static constexpr SInt32 kDataBufferSize = 65536;

  // The steps that a listing, a download and an upload share, named alike
  // in their step enums: kBeginTransfer (a new set of attempts), kOpenData
  // (with the deadline and the retry), kSendRest and kRestReply when the
  // transfer goes on at restart (not 0), and kAbort after a missed deadline.
  // The connection made, they go on to kSendCommand; restart_accepted runs
  // when the server takes the restart point.
  template <typename S>
  StepOutcome data_setup_step(StepCounter<S>& step, bool for_listing, UInt64 restart = 0,
                              void (FTP::*restart_accepted)() = nullptr);

  // The attempt protocol of data connections. The deadline: kProtocolWaiting
  // while there is time (a wake-up is set), else 0 with the attempt failed
  // and the step at abort_step.
  template <typename S>
  SInt16 attempt_deadline(StepCounter<S>& step, S abort_step, bool for_listing) {
    if (!attempt_missed_deadline(for_listing)) return kProtocolWaiting;
    step = abort_step;
    return 0;
  }
  bool attempt_missed_deadline(bool for_listing);
  // The retry: true when the attempt is to be made again, else false with
  // the first failure in *result.
  bool attempt_retry(SInt16 status, bool close, bool for_listing, SInt16* result);
  // The abort of a failed attempt: kProtocolWaiting while it runs; 0 with
  // *again when the attempt is made again from retry_step; else the failure
  // that ends the operation.
  template <typename S>
  SInt16 attempt_abort(StepCounter<S>& step, S retry_step, bool* again) {
    SInt16 status = abort_attempt(again);
    if (*again) step = retry_step;
    return status;
  }
  SInt16 abort_attempt(bool* again);

  // PASV and EPSV: sends the verb, then reads the reply (as command_step).

  // list_setup, one member function per step.
  StepOutcome list_setup_step(RecordList* items);
  StepOutcome list_setup_type();
  StepOutcome list_setup_send_command();
  StepOutcome list_setup_command_reply();
  StepOutcome list_setup_await_data();
  StepOutcome list_setup_read_lines(RecordList* items, bool draining);
  StepOutcome list_setup_final_reply();
  StepOutcome list_setup_stop_at_limit();
  StepOutcome list_read_step(const char* command, std::optional<std::string>* out);

  // ftp_retrieve, one member function per step, over one call's arguments.
  struct RetrieveCall {
    const char* name;
    bool binary;
    bool macbinary;
    UInt8* buffer;
    UInt64 restart_offset;
    UInt64* length;
    UInt64* announced_size;
    SInt64* modification_date;
    bool prepared;
    UInt64 room;  // what this call may deliver: the caller's room, at most kDownloadBytesPerStep
    UInt64 delivered = 0;
  };
  StepOutcome retrieve_step(RetrieveCall& call);
  StepOutcome retrieve_type(const RetrieveCall& call);
  StepOutcome retrieve_size(const RetrieveCall& call);
  StepOutcome retrieve_mdtm(const RetrieveCall& call);
  StepOutcome retrieve_begin_transfer(const RetrieveCall& call);
  StepOutcome retrieve_send_command(const RetrieveCall& call);
  StepOutcome retrieve_prepared_connect();
  StepOutcome retrieve_command_reply(const RetrieveCall& call);
  StepOutcome retrieve_check_other_form(const RetrieveCall& call);
  StepOutcome retrieve_await_data();
  StepOutcome retrieve_read_data(RetrieveCall& call);
  StepOutcome retrieve_final_reply(const RetrieveCall& call);
  StepOutcome retrieve_drain(RetrieveCall& call);
  StepOutcome retrieve_stop_overrun(const RetrieveCall& call);
  StepOutcome retrieve_confirm_size(const RetrieveCall& call);
  // The retry rule of a download; a prepared download has no attempts of its own to retry.
  bool retrieve_retry(const RetrieveCall& call, SInt16 failure, SInt16* result);
  // A download that goes on at its restart point counts the bytes before it.
  // Set, not added: a retried data connection hears 350 to REST again.
  void count_restart_bytes() { fBytesTransferred = fRestartFrom; }
  // An upload that goes on at the server's size: the bytes before it are there.
  void resume_upload_accepted() {
    fUploadResumed = true;
    fBytesTransferred = fUploadRemoteSize;
  }
  // ==== End of the data-side step machines ====

  bool fListingReplySeen = false;  // the listing's final reply came before its data ended
  SInt64 fResumeTotal = -1;        // the whole file's size when a resumed download can be checked, else -1
  bool fUploadResumed = false;     // the upload continues at a restart point the server accepted
  std::string fUploadName;
  bool fUploadUnique = false;  // the upload was sent with STOU
  // The name a reply to STOU gave into fServerAssignedName, when it gave a
  // readable one that fits.
  void take_unique_name();
  std::string fUploadReportedName;  // what the final reply named, until the size check is done

  // ==== RFC 2228 security: ftp_security.cpp (exchange, commands, replies) and
  // ftp_protected_data.cpp (data blocks) ====
 public:
  // Slot 38: the data connections are confidential (data level 2 or 3).
  bool data_private() override;
  // Slot 57: the most data one protected block carries; 0 until PBSZ set it.
  UInt32 protected_buffer_size() override;
  bool authenticated() const { return fAuthenticated; }
  UInt8 security_mechanism() const { return fSecurityMechanism; }
  SInt32 command_protection_level() const { return fCommandProtLevel; }
  // The text of the last failed GSS-API call, from its major and minor status.
  std::string gss_error_text() const;

 protected:
  SInt16 sec_gss_get_auth_data(const char* host, const UInt8* input, size_t input_length, UInt8* output,
                               size_t* output_length);
  SInt16 sec_krbv4_get_auth_data(const char* host, const UInt8* input, size_t input_length, UInt8* output,
                                 size_t* output_length);
  // The log-in's ADAT exchange: the first token (after 334), the next one
  // (after 335 or 535), and the server's last data (after 235).
  SInt16 sec_send_first_adat();
  SInt16 sec_send_next_adat(bool fresh);
  SInt16 sec_accept_final_adat();
  // The line send_cmd writes for a plain command line at the command level.
  SInt16 sec_protect_command(const char* line, std::string* wire);
  bool sec_warning(SInt16 code);
  // The largest plaintext of a block, from the agreed buffer size.
  SInt16 sec_set_payload_size();
  void sec_set_channel_bindings();
  SInt16 sec_data_conn_read(UInt8* buffer, UInt32* length);
  SInt16 sec_data_conn_getline(char* buffer, size_t room);
  SInt16 sec_data_conn_protect_write(const UInt8* data, UInt32 length, bool end_of_message);
  // An upload's data in blocks no larger than the largest plaintext.
  SInt16 sec_upload(const UInt8* data, UInt64 length, bool finished);
  // Each data connection starts with empty readers and no end block sent.
  void sec_begin_transfer();
  // Back to no security: a new log-in, or a closed session.
  void sec_reset();
  bool data_protected() const { return fSecurityMechanism != 0 && fDataProtLevel != 0; }
  FTPSecurityState& sec();

 private:
  struct SecurityStateDeleter {
    void operator()(FTPSecurityState* state) const;
  };
  std::unique_ptr<FTPSecurityState, SecurityStateDeleter> fSec;
  SInt16 sec_gss_failure(UInt32 major, UInt32 minor, const char* call);
  // The next unwrapped block of a reader: 0 with data to deliver,
  // kLineIncomplete when none has come yet, 1 at the end of the data, or a failure.
  SInt16 sec_next_block(bool listing);
  SInt16 sec_unwrap_block(bool listing);
  // ==== End of RFC 2228 security ====

  // ==== Control-side step machines: log-in, server type, protection, item commands ====
 public:
  // A reply table: the first row whose code (or code class) matches the
  // reply code decides; the last row, kAnyReply, takes every other code.
  static constexpr SInt16 kAnyReply = 0;
  enum class ReplyText : UInt8 {
    kIgnored,
    kPermissionWords,  // the status turns into kFTPErrorPermissionDenied when the text says so of the item
    kRedial            // the log-in dials again when it may, and fails with the status otherwise
  };
  struct ReplyRule {
    SInt16 reply;  // a code, a class 1 to 5, or kAnyReply
    SInt16 status;
    ReplyText text = ReplyText::kIgnored;
  };

 protected:
  // The log-in's steps. The values are the log-in step numbers that the
  // connection engine and the redial rely on (18 is not used).
  enum class LoginStep : SInt16 {
    kStart = 0,
    kConnecting = 1,
    kGreeting = 2,
    kSendOpen = 3,
    kOpenReply = 4,
    kSendFirewallUser = 5,
    kFirewallUserReply = 6,
    kSendFirewallPassword = 7,
    kFirewallPasswordReply = 8,
    kSendSiteHost = 9,
    kSiteHostReply = 10,
    kSecurity = 11,
    kSendUser = 12,
    kUserReply = 13,
    kBeforePassword = 14,
    kPassReply = 15,
    kAuthReply = 16,
    kAdatReply = 17,
    kSendPass = 19,
    kChallengeWait = 20,
    kProbeAdatReply = 21,
    kProbeAuthReply = 22,
    kRedialWait = 23,
    kSendFeatures = 24,
    kFeaturesReply = 25,
    kOptsUTF8Reply = 26
  };
  // FTP::login, the plain log-in on an open connection.
  enum class LoginCommandStep : SInt16 {
    kSendUser = 0,
    kUserReply = 1,
    kSendPass = 2,
    kChallengeWait = 3,
    kPassReply = 4
  };
  enum class SystStep : SInt16 { kSendSyst = 0, kSystReply = 1, kWorkingFolder = 2, kMacb = 3, kDone = 4 };
  enum class RenameStep : SInt16 { kSendRnfr = 0, kRnfrReply = 1, kRntoReply = 2 };
  enum class SizeAndDateStep : SInt16 { kSize = 0, kDate = 1 };
  enum class SiteIndexStep : SInt16 { kSendSiteIndex = 0, kReadResults = 1 };
  // The operations of one command and its reply; the log names the operation.
  friend const char* step_name(LoginStep step);
  friend const char* step_name(LoginCommandStep step);
  friend const char* step_name(SystStep step);
  friend const char* step_name(RenameStep step);
  friend const char* step_name(SizeAndDateStep step);
  friend const char* step_name(SiteIndexStep step);
  friend const char* step_name(CommandStep step);

  StepCounter<LoginStep> fLoginStep{"FTP", "login", LoginStep::kStart};
  StepCounter<LoginCommandStep> fLoginCommandsStep{"FTP", "login commands", LoginCommandStep::kSendUser};
  StepCounter<SystStep> fSystStep{"FTP", "syst", SystStep::kSendSyst};
  StepCounter<CommandStep> fAcctStep{"FTP", "acct", CommandStep::kSendCommand};
  StepCounter<CommandStep> fPbszStep{"FTP", "pbsz", CommandStep::kSendCommand};
  StepCounter<CommandStep> fProtStep{"FTP", "prot", CommandStep::kSendCommand};
  StepCounter<CommandStep> fNoopStep{"FTP", "noop", CommandStep::kSendCommand};
  StepCounter<CommandStep> fPwdStep{"FTP", "pwd", CommandStep::kSendCommand};
  StepCounter<CommandStep> fCwdStep{"FTP", "cwd", CommandStep::kSendCommand};
  StepCounter<CommandStep> fCdupStep{"FTP", "cdup", CommandStep::kSendCommand};
  StepCounter<RenameStep> fRenameStep{"FTP", "rename", RenameStep::kSendRnfr};
  StepCounter<CommandStep> fDeleStep{"FTP", "dele", CommandStep::kSendCommand};
  StepCounter<CommandStep> fMkdStep{"FTP", "mkd", CommandStep::kSendCommand};
  StepCounter<CommandStep> fRmdStep{"FTP", "rmd", CommandStep::kSendCommand};
  StepCounter<CommandStep> fMacbStep{"FTP", "macb", CommandStep::kSendCommand};
  StepCounter<CommandStep> fSiteDirstyleStep{"FTP", "site_dirstyle", CommandStep::kSendCommand};
  StepCounter<CommandStep> fSizeStep{"FTP", "size", CommandStep::kSendCommand};
  StepCounter<CommandStep> fMdtmStep{"FTP", "mdtm", CommandStep::kSendCommand};
  StepCounter<SizeAndDateStep> fSizeAndDateStep{"FTP", "size_and_date", SizeAndDateStep::kSize};
  StepCounter<CommandStep> fQuoteStep{"FTP", "quote", CommandStep::kSendCommand};
  StepCounter<SiteIndexStep> fSiteIndexStep{"FTP", "site_index", SiteIndexStep::kSendSiteIndex};
  StepCounter<CommandStep> fQuitStep{"FTP", "quit", CommandStep::kSendCommand};

  // Every control-side operation back at its first step, as a closed
  // session or an abort leaves them.
  void reset_control_steps() {
    fLoginStep.reset();
    fLoginCommandsStep.reset();
    fSystStep.reset();
    for (auto* step :
         {&fAcctStep, &fPbszStep, &fProtStep, &fNoopStep, &fPwdStep, &fCwdStep, &fCdupStep, &fDeleStep, &fMkdStep,
          &fRmdStep, &fMacbStep, &fSiteDirstyleStep, &fSizeStep, &fMdtmStep, &fQuoteStep, &fQuitStep})
      step->reset();
    fRenameStep.reset();
    fSizeAndDateStep.reset();
    fSiteIndexStep.reset();
  }

  // A one-command operation: sends verb + argument at its first step, then
  // reads the reply. 1 while waiting, 0 with a complete reply, or a failure
  // (the step is then back at the first).
  SInt16 command_step(StepCounter<CommandStep>& step, const char* verb, const char* argument, bool encoded);
  // A quoted command, its argument (when there is one) sent in the
  // connection's encoding when encoded is set.
  SInt16 quote_step(const char* command, const char* argument, bool encoded, char* reply, size_t reply_capacity);

  const ReplyRule& reply_rule(std::span<const ReplyRule> rules) const;
  // The status a table gives the reply just read; name is the item that
  // kPermissionWords looks for in the reply text.
  SInt16 reply_status(std::span<const ReplyRule> rules, const char* name = "") const;
  // After a 500 or 502 to the plain form of a command: true the first time,
  // with the X form switched on for the rest of the connection.
  bool retry_with_x_form(bool* use_x);

 private:
  // The arguments of one call of connect_and_login, for its steps.
  struct LoginRequest {
    const char* host;
    const char* user;
    char* password;
    size_t password_capacity;
    UInt8 mechanism;
  };
  // What a log-in step leaves: nothing to go on at once with the step now
  // set, or the result of this call.
  using LoginOutcome = std::optional<SInt16>;
  LoginOutcome login_step(const LoginRequest& request);
  LoginOutcome login_start(const LoginRequest& request);
  LoginOutcome login_connecting();
  LoginOutcome login_greeting(const LoginRequest& request);
  LoginOutcome login_send_open();
  LoginOutcome login_open_reply();
  LoginOutcome login_send_firewall_user();
  LoginOutcome login_firewall_reply(bool after_password);
  LoginOutcome login_send_firewall_password();
  LoginOutcome login_send_site_host();
  LoginOutcome login_site_host_reply();
  LoginOutcome login_security(const LoginRequest& request);
  LoginOutcome login_probe_reply(const LoginRequest& request, bool auth_probe);
  LoginOutcome login_send_user(const LoginRequest& request);
  LoginOutcome login_user_reply();
  LoginOutcome login_before_password(const LoginRequest& request);
  LoginOutcome login_send_pass(const LoginRequest& request);
  LoginOutcome login_pass_reply(const LoginRequest& request);
  LoginOutcome login_auth_reply(const LoginRequest& request);
  LoginOutcome login_adat_reply(const LoginRequest& request);
  LoginOutcome login_redial_wait();
  // After the log-in: FEAT, and OPTS UTF8 ON when the server lists UTF8.
  LoginOutcome login_succeeded();
  LoginOutcome login_send_features();
  LoginOutcome login_features_reply();
  LoginOutcome login_opts_utf8_reply();
  // One-time password challenges that the user answers.
  bool show_challenge_prompt();
  LoginOutcome login_challenge_wait(const LoginRequest& request);
  // The reply of a log-in step: true when it is there; else false with what
  // the step returns in *result.
  bool login_read_reply(SInt16* result);
  SInt16 login_reply_failure(SInt16 status);
  // The log-in's result for a reply by a table whose kRedial rows redial.
  SInt16 login_reply_by_table(std::span<const ReplyRule> rules);
  // The firewall proxy type in force, or 0 without a proxy.
  SInt16 login_proxy() const { return fFirewallProxyInUse ? fProxyType : 0; }
  // ==== End of the control-side step machines ====
};
