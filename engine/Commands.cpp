/*
 * Turns a command, given as a code with names, files and a packed option word, into work for a
 * connection window. issue_command reads a URL and goes through queue_command to QueueCommand,
 * which settles the place, the connection kind and the window, and copies the arguments into the
 * window's record. The command then runs at once, or stays in the record while the window's state
 * is set to connect or change folder first. queue_command_at_url does the like for a given window
 * and an item named by a URL. Refusals travel as exceptions, which issue_command and queue_command
 * turn into status codes.
 */
#include "engine/Commands.h"
#include "transfer/FormatCodes.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/ItemListRoutines.h"
#include "engine/ProtocolObjects.h"
#include "engine/RemotePathRules.h"
#include "engine/StartCommand.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/Keychain.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

// A command's window until windows are shown: a record without a view.
class UnshownWindow : public TransferWindowView {
 public:
  // With no view there is no selection, so the caller's list comes back empty.
  void CopySelectedItems(RecordList* list) const override { clear_item_list(list); }
};

const char kSource[] = "Commands";

bool HasUnsafeByte(const std::string& text) {
  // The length 3 is given because a string built from the bare literal would end before its zero
  // byte, and zero bytes would then go unnoticed.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

[[noreturn]] void Refuse(OSErr status) { ThrowWithReport(OSError(status)); }

// The connection kind that a spec's options name for FTP.
void KindOfOptions(const ItemAccessSpec& spec, SInt32* kind, UInt8* protect) {
  const SessionOptions& options = spec.GetSessionOptions();
  // SFTP is not decided here: QueueCommand overrides the kind by the URL's protocol.
  switch (options.GetAuthentication()) {
    case SessionOptions::kAuthGSSAPI: *kind = kConnFTPGSSAPI; break;
    case SessionOptions::kAuthKerberosIV: *kind = kConnFTPKerberosIV; break;
    default: *kind = kConnFTP; break;
  }
  *protect = options.GetProtection() != SessionOptions::kProtectionClear ? 1 : 0;
}

std::string HostText(const RemoteItemSpec& item) {
  // StartConnecting stores this same text as the window's host, and Qualifies and SameAccount
  // compare against it, so both sides are spelled alike.
  return HostAddress(item.GetProtocol(), item.GetHost(), item.GetPort()).GetDisplayText();
}

bool IsSFTP(const RemoteItemSpec& item) { return item.GetProtocol() == Protocol::SFTP; }

// A window with a command still recorded does not qualify, even when its state looks idle. The
// host is compared without regard to case, the user name exactly.
bool Qualifies(TransferWindow* tw, const std::string& host, const std::string& user, SInt32 kind) {
  return tw->window && tw->in_use && tw->command == 0 && strcasecmp(tw->host, host.c_str()) == 0 && user == tw->user &&
         tw->conn_kind == kind;
}

bool Idle(TransferWindow* tw) { return tw->quolt_state == IDLE && ftp_idle(tw); }

void CopyNames(TransferWindow* tw, const RecordList* names) {
  if (tw->namelist == nullptr) new_item_list(&tw->namelist);
  // Emptied even when no names are given, so that the names of an earlier command do not stay
  // behind. The list passed in must not be the window's own, which this line would empty before
  // the copy.
  clear_item_list(tw->namelist);
  if (names != nullptr) copy_item_list(tw->namelist, names);
}

void CopyFiles(TransferWindow* tw, Handle files) {
  if (tw->fsspec_handle != nullptr) DisposeHandle(tw->fsspec_handle);
  // Cleared before the copy is tried: if HandToHand fails and Refuse throws, the record must not
  // keep a handle that was disposed of.
  tw->fsspec_handle = nullptr;
  if (files == nullptr) return;
  Handle copy = files;
  // HandToHand replaces the handle in its argument with that of the duplicate, so it is given a
  // local variable. The caller's handle stays the caller's.
  OSErr status = HandToHand(&copy);
  if (status != noErr) Refuse(status);
  tw->fsspec_handle = copy;
}

void ReleaseEvent(TransferWindow* tw) {
  if (tw->event.dataHandle != nullptr) AEDisposeDesc(&tw->event);
  if (tw->reply.dataHandle != nullptr) AEDisposeDesc(&tw->reply);
  // An empty descriptor is the mark for "no event held", which the dataHandle tests here and in
  // KeepEvent rely on.
  tw->event = AEDesc{};
  tw->reply = AEDesc{};
}

// The window takes the scripted event over: suspended, it is answered when
// the command ends. An event that is not the one being handled is copied.
// The event of the command this one displaces is answered as cancelled, so
// that its script does not wait for an answer that would never come; the
// event this command carries is never that one.
void KeepEvent(TransferWindow* tw, const AppleEvent* event, AppleEvent* reply) {
  // The fields are emptied without disposing of anything. Otherwise the two calls after this block
  // would answer the event as cancelled and dispose of the data it still needs.
  if (event != nullptr && tw->event.dataHandle != nullptr && tw->event.dataHandle == event->dataHandle) {
    // Handed in again: the window's copy is that very event.
    tw->event = AEDesc{};
    tw->reply = AEDesc{};
  }
  answer_script_command(tw, SInt16(kUserCancelled));
  ReleaseEvent(tw);
  if (event == nullptr || reply == nullptr) return;
  if (AESuspendTheCurrentEvent(event) == noErr) {
    // The record shares the data of the suspended event from here on; no duplicate is made in this
    // case.
    tw->event = *event;
    tw->reply = *reply;
    return;
  }
  OSErr status = AEDuplicateDesc(event, &tw->event);
  if (status == noErr) status = AEDuplicateDesc(reply, &tw->reply);
  if (status != noErr) {
    // A failed reply copy leaves an event without its reply, so the pair is released together.
    ReleaseEvent(tw);
    Refuse(status);
  }
}

void SetPath(char* field, size_t size, const std::string& path) {
  // The terminating zero needs a byte as well: a 256-byte field takes a path of 255 bytes and
  // refuses one of 256. Refusing is better than cutting, since a cut path names another place.
  if (path.size() >= size) Refuse(paramErr);
  copyCStringBounded(field, path.c_str(), size);
}

// Where a connected window goes to reach a folder: relative to the working
// folder when that is the login folder, else from the login folder.
void ChangeToFolder(TransferWindow* tw, const std::string& path) {
  init_item(&tw->cur_name);
  SetPath(tw->cur_name.name, sizeof tw->cur_name.name, path);
  tw->cur_name.code = kItemFolder;
  // A working folder that is not known to be valid counts as a different one, and the path is then
  // taken from the login folder.
  bool from_home = tw->work_dir_valid && std::strcmp(tw->work_dir, tw->home_dir) == 0;
  // Set last, because SetPath can throw and the state must then still be the old one.
  set_conn_state(tw, from_home ? CHANGING_DIR : CHANGING_DIR_HOMEREL);
}

// Fills the connection fields of a window that is not connected, makes its
// protocol object, and sets it connecting, asking first for a password when
// none is known.
void StartConnecting(TransferWindow* tw, const RemoteItemSpec& item, const std::optional<std::string>& password,
                     bool ask_password) {
  set_window_host(tw, HostText(item).c_str());
  set_window_user(tw, item.GetUser().c_str());
  // Without a password the one already in the record is left alone. A window that reconnects to
  // the same account depends on this, and queue_command_at_url wipes the field first when the
  // account changes.
  if (password) set_window_password(tw, password->c_str());
  tw->offered_saved_password = 0;
  SetPath(tw->initial_path, sizeof tw->initial_path, item.GetPath());
  SInt16 status = make_protocol_object(tw);
  if (status != 0) {
    ConnectionEngineHooks& hooks = connection_engine_hooks();
    // The hook may do away with the window, so tw is not touched after this call.
    if (hooks.close_window) hooks.close_window(tw);
    Refuse(status);
  }
  if (!ask_password) {
    set_conn_state(tw, CONNECTING);
    return;
  }
  // Cleared before the hook runs, since a hook that answers at once would otherwise have its
  // answer wiped.
  tw->answer_ready = 0;
  tw->answer_status = 0;
  set_conn_state(tw, CONNECTING_ASK_PASS_FIRST);
  CommandHooks& hooks = command_hooks();
  if (hooks.ask_connection_password) {
    hooks.ask_connection_password(tw);
  } else {
    // Nobody can ask: as a cancelled question.
    tw->answer_status = -128;
    // Raised after the status is in place, so that whoever sees the flag finds the matching
    // status.
    tw->answer_ready = 1;
    post_window_idle(tw);
  }
}

OSErr QueueCommand(SInt32 cmd, TransferWindow* window, std::optional<ItemAccessSpec>& spec, const RecordList* names,
                   Handle files, UInt32 word, const AppleEvent* event, AppleEvent* reply, TransferWindow** chosen,
                   bool new_window, std::function<void()>& completion) {
  if (chosen != nullptr) *chosen = nullptr;
  // A listed name that was cut to fit its record names another item, or
  // none: it is never sent.
  item_rec named;
  // Rows count from 1. The check comes before a window is chosen or changed, so a refused list
  // leaves the windows as they were.
  for (SInt32 row = 1; names != nullptr && row <= names->count; ++row)
    if (get_item_at_row(names, row, &named) && (named.protect & kItemNameCut) != 0) {
      transcript_printf("not sent: the name \"%s\" was cut to fit\n", named.name);
      Refuse(errFSNameTooLong);
    }
  // 1. The place.
  if (!spec && window != nullptr) {
    // The place is looked for in order: the location of the shown file list, the current location,
    // and last the bare connection settings. What is found is stored in the caller's spec.
    if (window->file_list_valid) spec = OptionalItemAccessSpecForTransferWindowLocation(window, true);
    if (!spec) spec = OptionalItemAccessSpecForTransferWindowCurrentLocation(window, true);
    if (!spec)
      spec = ItemAccessSpecForConnection(
          ConnectionSettings{window->host, window->user, window->password, window->conn_kind, window->protect});
  }
  if (!spec) Refuse(paramErr);
  // This refers into spec, which must therefore not be replaced for the rest of the function.
  const RemoteItemSpec& item = spec->GetRemoteItemSpec();

  // 2. The connection kind and protection.
  SInt32 kind = kConnFTP;
  UInt8 protect = 0;
  KindOfOptions(*spec, &kind, &protect);
  item_rec first;
  // A window's own kind and protection win over those of the first name, and these win over the
  // spec's options.
  if (window != nullptr) {
    kind = window->conn_kind;
    // On a live connection the actual state counts, and it is protected only when both the control
    // and the data channel are private. Without a protocol object the stored setting is used.
    protect =
        window->gftp ? (window->gftp->control_private() && window->gftp->data_private() ? 1 : 0) : window->protect;
  } else if (names != nullptr && get_item_at_row(names, 1, &first)) {
    kind = first.conn_kind;
    // This field also carries bits about the name, which must not end up in the window's
    // protection setting.
    protect = first.protect & UInt8(~kItemNameBytes);
  }
  if (IsSFTP(item)) {
    kind = kConnSFTP;
    protect = 1;
  }
  // 3. A kind of the other protocol is only reported; the URL's protocol
  // wins.
  QUOLT_INLINE_CHECK((kind == kConnSFTP) == IsSFTP(item), kSource);
  // An SFTP window given an FTP URL, for example, arrives here with kConnSFTP; its kind and
  // protection are then taken anew from the spec's options.
  if (kind == kConnSFTP && !IsSFTP(item)) KindOfOptions(*spec, &kind, &protect);
  // 4. What SFTP cannot do, and codes that name no command.
  if (cmd < 0 || cmd > kLastCommand) Refuse(paramErr);
  // Refused before step 5, so that no window is opened for a command that cannot run.
  if (IsSFTP(item) && (cmd == CMD_SEND_COMMAND || cmd == CMD_SEARCH || cmd == CMD_ENCRYPTION)) Refuse(paramErr);

  // 5. The window.
  TransferWindow* tw = find_or_open_transfer_window(*spec, kind, protect, window, new_window);
  // Stored before the steps that can still fail, so a caller may receive a window together with an
  // error status.
  if (chosen != nullptr) *chosen = tw;
  // 6, 7.
  if (!(word & kWordStayBehind)) bring_window_forward(tw);
  // The window holds the completion from here on. A command refused earlier drops it uncalled.
  tw->completion = std::move(completion);
  // 8. Settings.
  if (window != nullptr && window != tw) {
    // The command moves to another window than the one it was given in, so that window takes over
    // the settings of the first.
    tw->conn_kind = kind;
    tw->protect = window->protect;
    tw->encrypt = window->encrypt;
    tw->download_mode = window->download_mode;
    tw->upload_format = window->upload_format;
    tw->font_family = window->font_family;
    tw->font_size = window->font_size;
    CommandHooks& hooks = command_hooks();
    if (hooks.place_window) hooks.place_window(window, tw);
  } else if (window == nullptr) {
    // These values also go into an open window that is being reused, not just into a new one.
    tw->conn_kind = kind;
    tw->protect = protect;
    tw->encrypt = 1;
  }
  // 9. The password.
  std::optional<std::string> password = item.GetPassword();
  bool ask_password = false;
  // A window in another state, such as IDLE_DISC, skips the search and reconnects with the
  // password in its record unless the URL brings one. An empty user name leads to neither a search
  // nor a question.
  if (tw->quolt_state == NOT_CONNECTED) {
    if (!item.GetUser().empty() && !password && kind != kConnFTPGSSAPI && kind != kConnFTPKerberosIV) {
      password = keychain_password_for(item, kind);
      ask_password = !password;
    }
  }
  // 10. Script recording.
  if (event == nullptr) {
    // Without an event the command did not come from a script, and only such commands are
    // recorded.
    CommandHooks& hooks = command_hooks();
    if (cmd == CMD_ENCRYPTION) {
      if (hooks.record_encryption_change) hooks.record_encryption_change(tw, UInt8(word & 0xFF));
    } else if (!(word & kWordNotRecorded) && hooks.record_command) {
      std::string url = item.GetURL(kCFStringEncodingUTF8, false, false);
      if (names != nullptr) {
        hooks.record_command(cmd, window, url, names, files, word);
      } else {
        // A command without names is recorded with one blank row, which carries the connection
        // kind and protection to the recorder. The list is disposed of right after the call, so
        // the hook must copy what it wants to keep.
        RecordList* one = nullptr;
        new_item_list(&one);
        item_rec empty;
        init_item(&empty);
        empty.conn_kind = UInt8(kind);
        empty.protect = protect;
        append_item(one, &empty, nullptr);
        hooks.record_command(cmd, window, url, one, files, word);
        dispose_item_list(&one);
      }
    }
  }
  // 11. A busy window ends what it does.
  if (tw->quolt_state != IDLE && tw->quolt_state != IDLE_DISC) disconnect_window(tw, true, false);
  // 12. The command.
  tw->folder_error = 0;
  tw->folder_error_detail.clear();
  CopyNames(tw, names);
  CopyFiles(tw, files);
  KeepEvent(tw, event, reply);
  // Recorded after the copies, since CopyFiles and KeepEvent can throw and the window must not be
  // left with a new command whose arguments are incomplete.
  tw->command = cmd;
  tw->command_word = word;
  // 13. Connecting first.
  if (!Idle(tw)) {
    StartConnecting(tw, item, password, ask_password);
    // Zero means that the command was accepted, not that it is done: it waits in the record until
    // the connection stands.
    return 0;
  }
  // 14. Connected: here or after changing folder.
  if (tw->work_dir_valid && same_remote_path(tw, tw->work_dir, item.GetPath(), true)) return do_command_now(tw);
  transcript_printf("work_dir_valid: %d work_dir: %s item.GetPath(): %s\n", int(tw->work_dir_valid), tw->work_dir,
                    item.GetPath().c_str());
  // The command stays in tw->command while the window changes folder.
  ChangeToFolder(tw, item.GetPath());
  return 0;
}

bool SameAccount(const TransferWindow* tw, const RemoteItemSpec& item) {
  // Only SFTP is told apart from FTP here: a GSSAPI window and a plain FTP URL with the same host
  // and user count as the same account.
  return (tw->conn_kind == kConnSFTP) == IsSFTP(item) && strcasecmp(HostText(item).c_str(), tw->host) == 0 &&
         strcasecmp(item.GetUser().c_str(), tw->user) == 0;
}

}  // namespace

// Packing.

UInt32 encode_download_args(bool mirror, bool destructive, bool double_click_dnld, bool get_dnld, bool gurl_dnld) {
  // The flags depend on each other: destructive needs mirror, and of mirror, double-click, get and
  // opened URL at most one may be set.
  QUOLT_ASSERT(!destructive || mirror);
  QUOLT_ASSERT(!mirror || (!double_click_dnld && !get_dnld && !gurl_dnld));
  QUOLT_ASSERT(!double_click_dnld || (!get_dnld && !gurl_dnld));
  QUOLT_ASSERT(!get_dnld || !gurl_dnld);
  UInt32 word = 0;
  if (mirror) word |= kWordGetMirror;
  if (destructive) word |= kWordGetDestructive;
  if (double_click_dnld) word |= kWordDoubleClick;
  if (get_dnld) word |= kWordGetCommand;
  if (gurl_dnld) word |= kWordOpenedURL;
  return word;
}

void decode_download_args(UInt32 word, bool* mirror, bool* destructive, bool* double_click_dnld, bool* get_dnld,
                          bool* gurl_dnld) {
  // A caller that does not want a value passes null for it; decode_upload_args works the same way.
  if (mirror) *mirror = (word & kWordGetMirror) != 0;
  if (destructive) *destructive = (word & kWordGetDestructive) != 0;
  if (double_click_dnld) *double_click_dnld = (word & kWordDoubleClick) != 0;
  if (get_dnld) *get_dnld = (word & kWordGetCommand) != 0;
  if (gurl_dnld) *gurl_dnld = (word & kWordOpenedURL) != 0;
}

UInt32 encode_upload_args(SInt16 text_format, SInt16 binary_format, bool unique_names, bool mirror, bool destructive,
                          bool archive_put, bool return_to_parent, bool resume_put) {
  // The binary format takes all bits from its shift upwards, so reading it back needs no mask. The
  // text format lies below it and is masked to keep it out of its neighbours. A format of 0 stands
  // for "not given".
  UInt32 word = UInt32(binary_format) << kWordBinaryFormatShift;
  word |= (UInt32(text_format) << kWordTextFormatShift) & kWordTextFormatMask;
  if (unique_names) word |= kWordUniqueNames;
  if (mirror) word |= kWordPutMirror;
  if (destructive) word |= kWordPutDestructive;
  if (archive_put) word |= kWordArchivePut;
  if (return_to_parent) word |= kWordReturnToParent;
  if (resume_put) word |= kWordResumePut;
  return word;
}

void decode_upload_args(const TransferWindow* tw, UInt32 word, SInt16* text_format, SInt16* binary_format,
                        bool* unique_names, bool* mirror, bool* destructive, bool* archive_put, bool* return_to_parent,
                        bool* resume_put) {
  // One fallback serves both formats: the window's upload format or, without a window, the
  // preference. A word with text 0 and binary 3 gives the fallback for text and 3 for binary.
  SInt16 fallback = tw != nullptr ? CommandToFormatCode(tw->upload_format) : DefaultBinaryUploadFormat.Get();
  SInt16 text = SInt16((word & kWordTextFormatMask) >> kWordTextFormatShift);
  SInt16 binary = SInt16(word >> kWordBinaryFormatShift);
  if (text == 0) text = fallback;
  if (binary == 0) binary = fallback;
  if (text_format) *text_format = text;
  if (binary_format) *binary_format = binary;
  if (unique_names) *unique_names = (word & kWordUniqueNames) != 0;
  if (mirror) *mirror = (word & kWordPutMirror) != 0;
  if (destructive) *destructive = (word & kWordPutDestructive) != 0;
  // Not a plain reading of the flag: an archive format also sets it, including one that came from
  // the fallback. Encoding false can therefore decode as true.
  if (archive_put) *archive_put = (word & kWordArchivePut) != 0 || IsArchiveFormatCode(binary);
  if (return_to_parent) *return_to_parent = (word & kWordReturnToParent) != 0;
  if (resume_put) *resume_put = (word & kWordResumePut) != 0;
}

// Safety and passwords.

void check_url_text(const std::string& url) {
  std::string text = url;
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  text.erase(0, start);
  if (StartsWithIgnoringCase(text, "<URL:"))
    text.erase(0, 5);
  else if (StartsWithIgnoringCase(text, "<"))
    text.erase(0, 1);
  bool ours = StartsWithIgnoringCase(text, "ftp://") || StartsWithIgnoringCase(text, "sftp://");
  if (!ours) return;
  if (HasUnsafeByte(url)) Refuse(paramErr);
  // A text that says it is one of our URLs and is not one is refused too:
  // read as no URL, it would act on the window's own folder instead.
  URLParts parts;
  // ParseURLParts returns true when the text could not be parsed.
  if (ParseURLParts(url, parts)) Refuse(paramErr);
  std::string user, password, path, host;
  try {
    // The parts are decoded because an escaped line end passes the test of the raw text:
    // "a%0D%0Ab" holds no unsafe byte until it becomes "a", CR, LF, "b". In an FTP command those
    // bytes would end the line early.
    user = PercentDecode(parts.user);
    if (parts.password) password = PercentDecode(*parts.password);
    path = PercentDecode(parts.path);
    host = PercentDecode(parts.host);
  } catch (const std::runtime_error&) {
    return;
  }
  if (HasUnsafeByte(user) || HasUnsafeByte(password) || HasUnsafeByte(path) || HasUnsafeByte(host)) Refuse(paramErr);
  // A leading "-" could be read as an option where the user or host becomes an argument of ssh.
  // The test uses the decoded text, so "%2D" counts as well.
  if ((!user.empty() && user[0] == '-') || (!host.empty() && host[0] == '-')) Refuse(paramErr);
}

std::optional<std::string> keychain_password_for(const RemoteItemSpec& item, SInt32 conn_kind) {
  // These kinds authenticate with tickets, so a stored password is of no use to them.
  if (conn_kind == kConnFTPGSSAPI || conn_kind == kConnFTPKerberosIV) return std::nullopt;
  if (item.GetUser().empty()) return std::nullopt;
  const OSType protocol = item.GetProtocol().GetKeychainProtocol();
  std::optional<KeychainItemHolder> found;
  if (protocol == kSecProtocolTypeSSH) {
    // Only an item saved for ssh: the general search would also take an FTP
    // account's item of the same host and port.
    try {
      found = FindInternetPasswordInKeychain(CopyDefaultKeychain(), item.GetHost(), item.GetUser(), "", item.GetPort(),
                                             protocol, kSecAuthenticationTypeDefault);
    } catch (const OSError&) {
      // A failed search counts as no password found, and the callers in this file then ask for
      // one.
      return std::nullopt;
    }
  } else {
    found = FindInternetPassword(item.GetHost(), item.GetUser(), "", item.GetPort(), protocol,
                                 kSecAuthenticationTypeDefault);
  }
  if (!found) return std::nullopt;
  return CopyKeychainItemPassword(*found);
}

void keep_window_password(TransferWindow* tw) {
  try {
    const Protocol& protocol = ProtocolForConnectionType(tw->conn_kind);
    // The window keeps host and port as one text; HostAddress takes it apart again for the
    // keychain's separate fields.
    HostAddress address(protocol, std::string(tw->host));
    std::optional<KeychainItemHolder> item =
        AddInternetPassword(CopyDefaultKeychain(), address.GetHost(), tw->user, "", address.GetPort(),
                            protocol.GetKeychainProtocol(), kSecAuthenticationTypeDefault, tw->password, true);
    // Thrown to reach the handler below, so that a missing item is logged like any other failure.
    // Nothing leaves this function: the connection goes on without a kept password.
    if (!item) throw OSError(errSecAuthFailed);
    SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
  } catch (...) {
    LogCurrentException();
    transcript_printf("The password could not be kept in the keychain.\n");
  }
}

// Choosing the window.

TransferWindow* find_or_open_transfer_window(const ItemAccessSpec& spec, SInt32 conn_kind, UInt8 protect,
                                             TransferWindow* given, bool new_window) {
  (void)protect;
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  const std::string host = HostText(item);
  const std::string& user = item.GetUser();
  CommandHooks& hooks = command_hooks();
  if (!new_window) {
    // The given window has first claim, whether it is connected and idle or in IDLE_DISC.
    if (given != nullptr && Qualifies(given, host, user, conn_kind) && (given->quolt_state == IDLE_DISC || Idle(given)))
      return given;
    std::vector<TransferWindow*> order;
    if (hooks.windows_front_to_back) {
      order = hooks.windows_front_to_back();
    } else {
      for (int i = 0; i < kWindowTableSize; ++i)
        if (TransferWindow* tw = window_table_record(i)) order.push_back(tw);
    }
    // Two passes, so that a connected idle window further back is preferred to a disconnected one
    // in front, which would have to log in again.
    for (TransferWindow* tw : order)
      if (Qualifies(tw, host, user, conn_kind) && Idle(tw)) return tw;
    for (TransferWindow* tw : order)
      if (Qualifies(tw, host, user, conn_kind) && tw->quolt_state == IDLE_DISC) return tw;
  }
  if (hooks.open_window) return hooks.open_window(host);
  TransferWindow* tw = take_free_window(std::make_unique<UnshownWindow>());
  // Without the hook the record is made ready here. Qualifies requires in_use and a command of 0,
  // so without these a later command could not find the window again.
  tw->in_use = 1;
  tw->command = 0;
  new_item_list(&tw->file_list);
  new_item_list(&tw->namelist);
  return tw;
}

// The entries.

OSErr issue_command(SInt32 cmd, TransferWindow* window, const char* url, const RecordList* names, Handle files,
                    UInt32 word, const AppleEvent* event, AppleEvent* reply, TransferWindow** chosen, bool new_window) {
  try {
    // Cleared here as well as in QueueCommand, because a refused URL never gets that far.
    if (chosen != nullptr) *chosen = nullptr;
    std::optional<ItemAccessSpec> spec;
    if (url != nullptr) {
      check_url_text(url);
      // A text that is no URL leaves the spec empty, and QueueCommand then uses the window's own
      // place, or refuses when there is no window.
      if (auto item = RemoteItemSpec::TryParseURL(url, MakeEncodingList(kCFStringEncodingUTF8)))
        spec.emplace(*item, SessionOptions());
    }
    return queue_command(cmd, window, spec, names, files, word, event, reply, chosen, new_window, {});
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr queue_command(SInt32 cmd, TransferWindow* window, std::optional<ItemAccessSpec>& spec, const RecordList* names,
                    Handle files, UInt32 word, const AppleEvent* event, AppleEvent* reply, TransferWindow** chosen,
                    bool new_window, std::function<void()> completion) {
  try {
    return QueueCommand(cmd, window, spec, names, files, word, event, reply, chosen, new_window, completion);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr queue_command_at_url(SInt32 cmd, TransferWindow* tw, RecordList* names) {
  item_rec first;
  // Unlike the two functions above, this one lets its exceptions through, so the caller has to
  // catch them.
  if (names == nullptr || !get_item_at_row(names, 1, &first)) Refuse(paramErr);
  check_url_text(first.name);
  RemoteItemSpec item(first.name, MakeEncodingList(kCFStringEncodingUTF8));
  std::optional<RemoteItemSpec> parent = item.GetParentSpec();
  if (!parent) Refuse(paramErr);

  bool reconnect = !SameAccount(tw, item);
  std::optional<std::string> password = item.GetPassword();
  bool ask_password = false;
  if (reconnect && !item.GetUser().empty() && !password && tw->conn_kind != kConnFTPGSSAPI &&
      tw->conn_kind != kConnFTPKerberosIV) {
    password = keychain_password_for(item, tw->conn_kind);
    ask_password = !password;
  }

  tw->command = cmd;
  item_rec renamed = first;
  SetPath(renamed.name, sizeof renamed.name, item.GetName());
  UInt32 id = item_id_at(names, 1);
  // The row is changed in the caller's own list, with the plain name in place of the URL; its
  // other fields stay as they were.
  replace_item(names, id, &renamed);

  if (!reconnect) {
    if (tw->work_dir_valid && same_remote_path(tw, tw->work_dir, parent->GetPath(), true)) return do_command_now(tw);
    transcript_printf("cur_relpath: %s work_dir: %s parent.GetPath(): %s\n", tw->work_dir, tw->work_dir,
                      parent->GetPath().c_str());
    ChangeToFolder(tw, parent->GetPath());
    return 0;
  }
  disconnect_window(tw, true, false);
  free_dir_stack(tw);
  tw->command = cmd;  // the disconnection forgot it
  // The password of the previous account never goes to another one.
  explicit_bzero(tw->password, sizeof tw->password);
  // The parent is passed, not the item, because StartConnecting takes the spec's path as the
  // folder to begin in.
  StartConnecting(tw, *parent, password, ask_password);
  return 0;
}

CommandHooks& command_hooks() {
  // One set of hooks for the whole program, reached by reference; whoever fills in a member
  // installs it for all later commands.
  static CommandHooks hooks;
  return hooks;
}

void complete_suspended_command(AEDesc* event, AEDesc* reply, SInt16 code) {
  // Success adds no error number to the reply, since its presence is what tells the script of a
  // failure.
  if (code != 0) AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &code, sizeof code);
  // With a null handler the event is not dispatched a second time; the reply goes back as it
  // stands.
  AEResumeTheCurrentEvent(event, reply, nullptr, nullptr);
}
