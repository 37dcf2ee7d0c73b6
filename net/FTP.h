// The FTP protocol object: a control connection on which command lines go
// out and replies come back, and the operations built on it. Every operation
// is a step machine over its own step counter (see protocol.h).
#pragma once

#include "ControlConnection.h"
#include "DataConnectionLogic.h"
#include "protocol.h"

#include <memory>
#include <string>

// Status codes of the FTP engine (the line layer's are in ControlConnection.h).
enum : SInt16 {
  kFTPErrorUnexpectedReply = -30000,  // a reply the operation does not accept
  kFTPErrorServiceNotAvailable = -30001,  // 421
  kFTPErrorRefused = -30006,              // the server refused the operation on the item
  kFTPErrorPermissionDenied = -30008,     // ... for lack of permission
  kFTPErrorAccountNeeded = -30012,        // 332
  kFTPErrorConnectionLost = -30014,
  kFTPErrorLineBreakInCommand = -30030,   // a name or argument held CR, LF or NUL: nothing was sent
  kFTPErrorNoSiteIndex = -30054,
  kFTPErrorGSSAPI = -30102,
  kFTPErrorNotConfidential = -30104,
  kFTPErrorFolderTooLong = -21018         // the working folder does not fit the caller's buffer
};

// Item permissions that report none known (see protocol.h).
constexpr UInt32 kPermissionsMarker = 0xFFFFF000;

class FTP : public GFTP {
 public:
  FTP();
  ~FTP() override;

  pid_t child_pid() override { return -1; }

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

  SInt16 reply_code() const { return fReplyCode; }
  SInt16 replies_outstanding() const { return fRepliesOutstanding; }

 protected:
  static constexpr size_t kLineSize = 4096;
  static constexpr size_t kHostNameSize = 256;

  // One step counter per operation, in this order; close_session resets
  // those from log-in to QUIT.
  enum Step {
    kStepLogin,
    kStepSyst,
    kStepAcct,
    kStepNoop,
    kStepPwd,
    kStepListSetup,
    kStepListRead,
    kStepCdup,
    kStepCwd,
    kStepRename,
    kStepDelete,
    kStepMkd,
    kStepRmd,
    kStepMacb,
    kStepSiteDirstyle,
    kStepSize,
    kStepMdtm,
    kStepSizeAndDate,
    kStepType,
    kStepPort,
    kStepPasv,
    kStepEpsv,
    kStepOpenData,
    kStepRetrieve,
    kStepStoreSetup,
    kStepTransferDone,
    kStepSendTransfer,
    kStepAbort,
    kStepQuote,
    kStepLoginCommands,
    kStepSiteIndex,
    kStepQuit,
    kStepProt,
    kStepPbsz,
    kStepSpare1,
    kStepSpare2,
    kStepCount
  };

  // The command and reply routines every operation uses: one send, then
  // get_reply until it stops answering kLineIncomplete.
  // Verb and argument as they are (fixed commands, or text already in the
  // server's encoding).
  SInt16 send_ftp_cmd(const char* verb, const char* argument);
  // The argument is UTF-8 and is converted to the server's encoding.
  SInt16 send_ftp_cmd_encoded(const char* verb, const char* argument);
  SInt16 send_cmd(const char* line);
  // Names the refused command in the transcript and the reply text.
  SInt16 refuse_line_break(const char* verb);
  SInt16 get_reply();
  // One reply line, unwrapped when it is protected.
  SInt16 sec_reply_getline(char* buffer, size_t room);

  // A simple operation: sends verb + argument at step 0, then reads the
  // reply. 1 while waiting, 0 with a complete reply, or a failure (the
  // step counter is then back at 0).
  SInt16 command_step(Step step, const char* verb, const char* argument, bool encoded);
  // Ends an operation: its step counter back at 0, the result passed on.
  SInt16 finish(Step step, SInt16 result) {
    fSteps[step] = 0;
    return result;
  }
  SInt16 permission_status(const char* name) const {
    return reply_says_permission_denied(fReplyText, name) ? kFTPErrorPermissionDenied : kFTPErrorRefused;
  }

  // Conversions at the wire, in the encoding chosen for servers (falling
  // back to Mac Roman for replies that the encoding cannot read).
  static std::string to_server_encoding(const std::string& utf8);
  static std::string from_server_encoding(const std::string& bytes);

  // 1. Security state of the command and data channels.
  UInt8 fSecurityMechanism;  // 0 none, 1 GSS-API, 2 Kerberos IV
  SInt32 fCommandProtLevel;  // 0 clear, 1 safe, 2 private, 3 confidential
  SInt32 fDataProtLevel;
  bool fReadingProtReply;
  UInt32 fGSSMajor;
  UInt32 fGSSMinor;
  // 2. Modification date of the file being downloaded.
  UInt64 fDownloadDate;
  // 3. Data-connection preferences of this connection.
  bool fUsePassive;
  bool fUseEpsv;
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
  // 11. Operation steps.
  SInt16 fSteps[kStepCount];
  bool fSiteIndexFirstLineSkipped;
  // 12. Protection buffer sizes.
  UInt32 fAgreedBufferSize;
  UInt32 fLargestProtectedPayload;
  // 13. Log-in and security flags that a closed session clears.
  bool fUserSentAgain;
  bool fSecurityProbe;
};
