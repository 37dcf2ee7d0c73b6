// The one road by which every remote operation starts: a command code, the
// connection it acts on (a URL or a window), the names it acts on and one
// packed argument word. The command layer chooses or opens the connection
// window, stores the command in its record, connects or changes folder
// first, and starts it when the connection is idle (engine/StartCommand.h).
#pragma once

#include "engine/TransferWindow.h"
#include "remote/ItemAccessSpec.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Stored in the record's command field; 0 there also means that no command
// waits.
enum tw_command : SInt32 {
  CMD_REFRESH = 0,
  CMD_PARENT_FOLDER = 1,
  CMD_CHANGE_FOLDER = 2,
  CMD_CHANGE_FOLDER_OR_GET = 3,
  CMD_GET = 4,
  CMD_VIEW = 5,
  CMD_VIEW_FILE_LIST = 6,
  CMD_PUT = 7,
  CMD_PUT_LIST = 8,
  CMD_RENAME = 9,
  CMD_DELETE = 10,
  CMD_MAKE_FOLDER = 11,
  CMD_SEND_COMMAND = 12,
  CMD_SEARCH = 13,
  CMD_RESUME_GET = 14,
  CMD_EDIT = 15,
  CMD_ENCRYPTION = 16,
  CMD_GET_INFO = 17,
  CMD_SERVER_GET = 18,
  CMD_SERVER_PUT = 19,
  CMD_SET_PERMISSIONS = 20,
  CMD_MOVE = 21,
};
constexpr SInt32 kLastCommand = CMD_MOVE;

// The bits of the argument word; each is read only by the commands that
// its comment names.
enum : UInt32 {
  kWordEditNewFile = 0x1,        // CMD_EDIT: create the file when missing
  kWordImageEditor = 0x2,        // CMD_EDIT
  kWordViewAsMedia = 0x4,        // CMD_VIEW
  kWordNotRecorded = 0x8,        // all: no script line
  kWordViewByType = 0x10,        // CMD_VIEW: media types as media
  kWordEditorByType = 0x20,      // CMD_EDIT
  kWordAskForName = 0x40,        // the Other commands
  kWordDeleteConfirmed = 0x80,   // CMD_DELETE
  kWordUniqueNames = 0x100,      // puts
  kWordPutMirror = 0x200,        // CMD_PUT
  kWordPutDestructive = 0x400,   // CMD_PUT
  kWordArchivePut = 0x800,       // puts
  kWordReturnToParent = 0x1000,  // CMD_PUT
  kWordGetMirror = 0x2000,       // downloads and server transfers
  kWordGetDestructive = 0x4000,  // as kWordGetMirror
  kWordResumePut = 0x8000,       // puts
  kWordStayBehind = 0x10000,     // all: the window is not brought forward
  kWordDoubleClick = 0x20000,    // downloads
  kWordGetCommand = 0x40000,     // downloads
  kWordOpenedURL = 0x80000,      // downloads
  kWordTextFormatShift = 22,     // puts: 5 bits
  kWordBinaryFormatShift = 27,   // puts: 5 bits
  kWordTextFormatMask = 0x07C00000,
};

// Which of the record's command_options flag which option of the running
// command. The mirror flag is mirror_xfer, resuming a put is resume_xfer and
// unique names are xfer_flag.
enum : size_t {
  kOptionDestructive = 0,
  kOptionDoubleClickDownload = 1,
  kOptionGetDownload = 2,
  kOptionURLDownload = 3,
  kOptionReturnToParent = 4,
  kOptionArchivePut = 5,
};
// Where the record's command_values keep the totals of a Get Info walk.
enum : size_t { kValueInfoFiles = 0, kValueInfoFolders = 1, kValueInfoSizeHigh = 2, kValueInfoSizeLow = 3 };

// Fail their check (std::logic_error) for flags that exclude each other:
// destructive needs mirror; mirror excludes the three origins; of the
// origins at most one.
UInt32 encode_download_args(bool mirror, bool destructive, bool double_click_dnld, bool get_dnld, bool gurl_dnld);
void decode_download_args(UInt32 word, bool* mirror, bool* destructive, bool* double_click_dnld, bool* get_dnld,
                          bool* gurl_dnld);
UInt32 encode_upload_args(SInt16 text_format, SInt16 binary_format, bool unique_names, bool mirror, bool destructive,
                          bool archive_put, bool return_to_parent, bool resume_put);
// A format field of 0 becomes the window's Format choice, or without a
// window the preference DefaultBinaryUploadFormat. An archive binary format
// implies archive_put.
void decode_upload_args(const TransferWindow* tw, UInt32 word, SInt16* text_format, SInt16* binary_format,
                        bool* unique_names, bool* mirror, bool* destructive, bool* archive_put, bool* return_to_parent,
                        bool* resume_put);

// The entry of every caller. url: an ftp or sftp URL (UTF-8) naming the
// connection and the folder to act in, or a text that is no URL, or null;
// names: item_rec records relative to that folder; files: a handle of FSSpec
// records; event and reply: the scripted command's event, suspended until
// the command ends. 0 when the command was stored or started; otherwise a
// status, and exceptions from below are logged and turned into one.
OSErr issue_command(SInt32 cmd, TransferWindow* window, const char* url, const RecordList* names, Handle files,
                    UInt32 word, const AppleEvent* event, AppleEvent* reply, TransferWindow** chosen, bool new_window);
// The same with a ready spec (filled from the window when empty) and a
// completion function that the chosen window calls once when the command
// ends.
OSErr queue_command(SInt32 cmd, TransferWindow* window, std::optional<ItemAccessSpec>& spec, const RecordList* names,
                    Handle files, UInt32 word, const AppleEvent* event, AppleEvent* reply, TransferWindow** chosen,
                    bool new_window, std::function<void()> completion);
// Runs the command in the window on the item that the first name, a URL,
// names; the window reconnects when the URL names another server or user.
OSErr queue_command_at_url(SInt32 cmd, TransferWindow* tw, RecordList* names);

// The window a command for the spec runs in: an idle one of the same host,
// user and connection kind that has no waiting command, else a new one.
// OSError -108 when no record is free.
TransferWindow* find_or_open_transfer_window(const ItemAccessSpec& spec, SInt32 conn_kind, UInt8 protect,
                                             TransferWindow* given, bool new_window);

// Refuses (OSError -50) a URL text whose user, password or path, once
// decoded, holds CR, LF or NUL, or whose user or host begins with "-":
// such a URL would put another command or option on the connection's way.
// A text that is no ftp or sftp URL passes.
void check_url_text(const std::string& url);

// The password the keychain keeps for exactly this host, user, port and
// protocol; none for Kerberos IV and GSS-API connections, which never read
// it.
std::optional<std::string> keychain_password_for(const RemoteItemSpec& item, SInt32 conn_kind);
// Keeps the window's password in the keychain for its server, account, port
// and protocol, replacing the one kept there. A keychain that refuses is
// named in the transcript; the connection goes on.
void keep_window_password(TransferWindow* tw);

// What later parts of the program provide to the command layer. Each is
// empty until then and the command layer acts as its comment says.
struct CommandHooks {
  // Asks for the password of a new connection in a sheet whose answer goes
  // to answer_text, answer_status and answer_ready and wakes the window.
  // Empty: the question is answered as cancelled.
  std::function<void(TransferWindow*)> ask_connection_password;
  // Records a started command as a script line. Empty: nothing recorded.
  std::function<void(SInt32 cmd, TransferWindow* window, const std::string& url, const RecordList* names, Handle files,
                     UInt32 word)>
      record_command;
  // Records that a window's encryption property was set.
  std::function<void(TransferWindow*, UInt8 value)> record_encryption_change;
  // Records a transfer of remote items between two places that the user
  // started: the source window (or null) and URL text, the items, the
  // destination window (or null) and URL text, and the command word.
  std::function<void(TransferWindow* source, const std::string& source_url, const RecordList* names,
                     TransferWindow* destination, const std::string& destination_url, UInt32 word)>
      record_items_transfer;
  // Places a window opened for another one beside it.
  std::function<void(TransferWindow* given, TransferWindow* chosen)> place_window;
  // Opens the window of a new connection, titled after the host text (the
  // host, and ":port" when not the protocol's default), and gives its record
  // in use with empty lists; throws when it cannot. Empty: a record without
  // a view is taken.
  std::function<TransferWindow*(const std::string& host)> open_window;
  // The open windows in the order the user sees them, front first, which a
  // reused window is looked for in. Empty: the table's order.
  std::function<std::vector<TransferWindow*>()> windows_front_to_back;
};
CommandHooks& command_hooks();

// Answers a suspended scripted command: an error number in the reply when
// the code is not 0, then the event resumes. Takes over both descriptors.
void complete_suspended_command(AEDesc* event, AEDesc* reply, SInt16 code);
