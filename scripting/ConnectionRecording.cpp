/*
 * Turns queued connection commands, and transfers between two places, into Apple events that the
 * application sends to itself for recording. RecordItemCommand settles the container and the login
 * parameters, then hands over to RecordItemEvents for listed items, RecordPut for uploads or
 * RecordCommands for raw lines; RecordItemsTransfer builds its own events. An item is named by an
 * object specifier: a complete URL, or a plain name that may sit inside a window's specifier.
 * Steps run on a chained OSErr, and a failure quietly ends the recording at that point. The engine
 * reaches these functions through the hooks that InstallConnectionRecorders fills.
 */
#include "scripting/ConnectionRecording.h"

#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenTyped.h"
#include "net/ItemRecords.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerFileNames.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/RemoteItemConversions.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/ScriptRecording.h"
#include "scripting/SelfEvents.h"

#include <strings.h>

#include <optional>
#include <vector>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr AEEventClass kProgramSuite = FOUR_CHAR_CODE("QuLT");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kURLClass = FOUR_CHAR_CODE("pURL");

using Desc = ScopedDesc;

// The data of a 'bool' descriptor is a single byte, so the value is written out as exactly 1 or 0.
OSErr MakeBoolean(bool value, AEDesc* result) {
  const UInt8 byte = value ? 1 : 0;
  return MakeDescFromBytes(&byte, 1, kBooleanType, result);
}

OSErr MakeEnumerated(OSType value, AEDesc* result) { return MakeOSTypeDesc(value, typeEnumerated, result); }

// The insertion location at the beginning of the object (null: no container).
OSErr MakeBeginningOf(const AEDesc* object, AEDesc* result) {
  Desc location;
  OSErr status = AECreateList(nullptr, 0, true, &location);
  // A null object is stored like any other, which gives an insertion location that names no
  // container.
  if (status == noErr) status = AEPutParamDesc(&location, FOUR_CHAR_CODE("kobj"), object);
  const OSType position = FOUR_CHAR_CODE("bgng");
  if (status == noErr) status = AEPutParamPtr(&location, FOUR_CHAR_CODE("kpos"), typeEnumerated, &position, 4);
  if (status == noErr) {
    *result = location.desc;
    // An insertion location has the layout of a record under another type code, so relabelling the
    // finished record is enough and nothing is copied.
    result->descriptorType = FOUR_CHAR_CODE("insl");
    // The result owns the data from here on; location is nulled so that the two descriptors do not
    // both hold one handle.
    InitNullDesc(&location.desc);
  }
  return status;
}

// The text decodes as an ftp or sftp URL in UTF-8.
std::optional<RemoteItemSpec> AsURL(const std::string& text) {
  // Empty text counts as no URL before any parsing, so PlaceURL and NameInsidePlace return false
  // for an empty place.
  if (text.empty()) return std::nullopt;
  return RemoteItemSpec::TryParseURL(text, MakeEncodingList(kCFStringEncodingUTF8));
}

// A URL as scripts get it: without its password. False when it cannot be
// written so.
bool WithoutPassword(const std::string& url, std::string* result) {
  // Composing can throw, while the callers work with plain results, so the exception ends here as
  // false. A caller must stop on false: ItemOf and RecordItemsTransfer pass the same string as
  // input and output, and after a throw it still holds the text it came with.
  try {
    *result = URLWithoutPassword(url);
    return true;
  } catch (...) {
    return false;
  }
}

// The URL of the command's place, parsed and composed again as URLs are
// given out, without password.
bool PlaceURL(const std::string& url, std::string* result) {
  std::optional<RemoteItemSpec> place = AsURL(url);
  if (!place) return false;
  try {
    *result = URLInChosenEncoding(*place);
    return true;
  } catch (...) {
    return false;
  }
}

// The URL of a plain name inside the place's URL, without password.
bool NameInsidePlace(const std::string& place_url, const std::string& name, std::string* result) {
  std::optional<RemoteItemSpec> place = AsURL(place_url);
  if (!place) return false;
  // Callers may pass one string as both name and result, since the whole URL is composed before it
  // is assigned.
  try {
    *result = URLInChosenEncoding(RemoteItemSpec(*place, name));
    return true;
  } catch (...) {
    return false;
  }
}

// The container stays null because a URL is complete in itself and needs no object around it.
OSErr MakeURLSpecifier(const std::string& url, AEDesc* result) {
  Desc key;
  Desc container;
  OSErr status = MakeStringDesc(url, typeChar, &key);
  if (status == noErr) status = CreateObjSpecifier(kURLClass, &container, formName, &key, false, result);
  return status;
}

OSErr MakeTransferWindowSpecifier(const TransferWindow* tw, AEDesc* result) {
  WindowRef window = WindowOfTransferWindow(tw);
  if (window == nullptr) return errAENoSuchObject;
  return MakeWindowSpecifier(window, true, result);
}

// Names an item by class and name. The container is duplicated and the inputs are not handed over
// (the false argument), so the caller keeps its descriptor and can use one window specifier for a
// whole list of items. A null container leaves the holder null, and the item then stands by
// itself.
OSErr MakeItemSpecifier(SInt16 kind, const std::string& name, const AEDesc* container, AEDesc* result) {
  Desc key;
  Desc holder;
  OSErr status = MakeStringDesc(name, typeChar, &key);
  if (status == noErr && container != nullptr) status = AEDuplicateDesc(container, &holder);
  if (status == noErr)
    status = CreateObjSpecifier(RemoteItemClassForItemKind(kind), &holder, formName, &key, false, result);
  return status;
}

// No window at all counts as not connected, which sends the recorders down the path that names
// things by URL.
bool Connected(const TransferWindow* tw) { return tw != nullptr && tw->quolt_state != NOT_CONNECTED; }

// The window the user works in: the frontmost visible one that floats over
// nothing.
bool IsFrontNonFloating(const TransferWindow* tw) {
  WindowRef window = WindowOfTransferWindow(tw);
  if (window == nullptr) return false;
  // Walks the visible windows from front to back and passes over palettes, sheets, drawers and the
  // like, as well as windows whose class cannot be read.
  for (WindowRef front = GetFrontWindowOfClass(kAllWindowClasses, true); front != nullptr;
       front = GetNextWindowOfClass(front, kAllWindowClasses, true)) {
    WindowClass kind = 0;
    if (GetWindowClass(front, &kind) != noErr) continue;
    switch (kind) {
      case kFloatingWindowClass:
      case kUtilityWindowClass:
      case kHelpWindowClass:
      case kToolbarWindowClass:
      case kOverlayWindowClass:
      case kSheetWindowClass:
      case kSheetAlertWindowClass:
      case kDrawerWindowClass: continue;
      // The first window of another class decides. With a palette before window A and A before B,
      // the answer is true for A and false for B.
      default: return front == window;
    }
  }
  return false;
}

std::vector<FSSpec> FilesOf(Handle files) {
  std::vector<FSSpec> specs;
  if (files == nullptr) return specs;
  // The handle's size gives the count; trailing bytes too few for a whole FSSpec are dropped by
  // the division.
  const Size count = GetHandleSize(files) / Size(sizeof(FSSpec));
  for (Size i = 0; i < count; ++i) specs.push_back(reinterpret_cast<const FSSpec*>(*files)[i]);
  return specs;
}

// Copies the rows into a vector so that the recorders can look ahead, as the pairs of a rename
// require. A null list gives an empty vector.
std::vector<item_rec> RecordsOf(const RecordList* names) {
  std::vector<item_rec> records;
  if (names == nullptr) return records;
  item_rec item;
  // Rows are numbered from 1, and the first row that cannot be fetched ends the list.
  for (SInt32 row = 1; get_item_at_row(names, row, &item); ++row) records.push_back(item);
  return records;
}

// One event under construction, begun by one of the self-event builders
// and given the parameters that vary (the log-in's, a put's formats); sent
// when it is complete.
class RecordedEvent {
 public:
  template <class Build>
  explicit RecordedEvent(Build build) {
    // The destructor releases the event even when the builder failed, so it has to be a valid null
    // descriptor before the builder runs.
    InitNullDesc(&event_);
    status_ = build(&event_);
  }
  // An event with no direct object when the object is null.
  RecordedEvent(AEEventClass event_class, AEEventID id, const AEDesc* direct) {
    InitNullDesc(&event_);
    status_ = direct != nullptr && !IsNullDesc(direct) ? CreateSelfEventWithObject(event_class, id, direct, &event_)
                                                       : CreateSelfEvent(event_class, id, &event_);
  }
  ~RecordedEvent() { ReleaseDesc(&event_); }
  // Each object owns its event; a copy would release the same descriptor a second time.
  RecordedEvent(const RecordedEvent&) = delete;
  RecordedEvent& operator=(const RecordedEvent&) = delete;

  // The first failure stays in status_ and turns the later puts and the sending into no-ops.
  // Callers can therefore add parameters one after another without checks and look only at what
  // Send returns.
  void Put(AEKeyword key, const AEDesc* value) {
    if (status_ == noErr) status_ = PutParam(&event_, key, value);
  }
  void PutBoolean(AEKeyword key, bool value) {
    Desc desc;
    if (status_ == noErr) status_ = MakeBoolean(value, &desc);
    Put(key, desc.get());
  }
  void PutEnumerated(AEKeyword key, OSType value) {
    Desc desc;
    if (status_ == noErr) status_ = MakeEnumerated(value, &desc);
    Put(key, desc.get());
  }
  void PutFiles(AEKeyword key, const std::vector<FSSpec>& files) {
    Desc desc;
    if (status_ == noErr) status_ = MakeAliasListDesc(files, &desc);
    // The list can come back null without an error. That is made a failure here, so that no event
    // goes out lacking its files.
    if (status_ == noErr && desc.null()) status_ = fnfErr;
    Put(key, desc.get());
  }
  OSErr Send() {
    if (status_ == noErr) status_ = SendEventForRecording(&event_);
    return status_;
  }

 private:
  AppleEvent event_;
  OSErr status_ = noErr;
};

// 'pAut' and 'pEnc' of a command without a connected window: only GSS-API
// and Kerberos IV logins name their authentication.
struct LoginParameters {
  bool any = false;
  OSType authentication = 0;
  bool unprotected = false;
};

// Only the first record is consulted, so its login stands for the whole command. With no records,
// or a connection kind other than 1 and 2, nothing is set and SendWithLogin adds no parameters.
LoginParameters LoginOf(const std::vector<item_rec>& records) {
  LoginParameters login;
  if (records.empty()) return login;
  const item_rec& first = records.front();
  if (first.conn_kind == 1 || first.conn_kind == 2) {
    login.any = true;
    login.authentication = AuthenticationEnumForConnectionKind(first.conn_kind);
    login.unprotected = first.protect == 0;
  }
  return login;
}

// The last step for an event, since it also sends it. Encryption is mentioned only when it is off:
// kind 1 with protect 0 gives 'pAut' and a false 'pEnc', while kind 1 with protect 1 gives 'pAut'
// alone.
OSErr SendWithLogin(RecordedEvent& event, const LoginParameters& login) {
  if (login.any) {
    event.PutEnumerated(FOUR_CHAR_CODE("pAut"), login.authentication);
    if (login.unprotected) event.PutBoolean(FOUR_CHAR_CODE("pEnc"), false);
  }
  return event.Send();
}

// The transfer formats of a put: 'UFmt' when both are one, else 'TFmt' and
// 'BFmt'.
void PutFormats(RecordedEvent& event, SInt16 text_format, SInt16 binary_format) {
  // Formats 4 and 4 become one 'UFmt' of 'tBin'; formats 1 and 4 become 'TFmt' of 'Text' and
  // 'BFmt' of 'tBin'.
  if (text_format == binary_format) {
    event.PutEnumerated(FOUR_CHAR_CODE("UFmt"), FormatCodeToEnum(text_format));
  } else {
    event.PutEnumerated(FOUR_CHAR_CODE("TFmt"), FormatCodeToEnum(text_format));
    event.PutEnumerated(FOUR_CHAR_CODE("BFmt"), FormatCodeToEnum(binary_format));
  }
}

// The order of the tests matters when both bits are set: viewing by type wins over viewing as
// media.
AEEventID ViewEvent(UInt32 word) {
  if (word & kWordViewByType) return FOUR_CHAR_CODE("VwAn");
  if (word & kWordViewAsMedia) return FOUR_CHAR_CODE("VwMd");
  return FOUR_CHAR_CODE("VwFi");
}

// The new-file bit is tested first, so for a new file the by-type bit has no effect and only the
// image bit chooses between 'EdIF' and 'EdFi'. For an existing file by-type wins over the image
// bit.
AEEventID EditEvent(UInt32 word) {
  if (word & kWordEditNewFile) return (word & kWordImageEditor) ? FOUR_CHAR_CODE("EdIF") : FOUR_CHAR_CODE("EdFi");
  if (word & kWordEditorByType) return FOUR_CHAR_CODE("EdAn");
  if (word & kWordImageEditor) return FOUR_CHAR_CODE("EdIF");
  return FOUR_CHAR_CODE("EdFi");
}

// Must agree with the cases in RecordItemEvents: a command missing here never gets there, and one
// listed here without a case there records nothing.
bool IsItemCommand(SInt32 cmd) {
  switch (cmd) {
    case CMD_CHANGE_FOLDER:
    case CMD_CHANGE_FOLDER_OR_GET:
    case CMD_GET:
    case CMD_VIEW:
    case CMD_RENAME:
    case CMD_DELETE:
    case CMD_EDIT:
    case CMD_GET_INFO:
    case CMD_SET_PERMISSIONS:
    case CMD_MOVE: return true;
    default: return false;
  }
}

// These commands act in a folder rather than on an existing remote item, so their events need a
// container even when the window is the front one.
bool UsesPlace(SInt32 cmd) {
  return cmd == CMD_PUT || cmd == CMD_PUT_LIST || cmd == CMD_SEND_COMMAND || cmd == CMD_SEARCH;
}

// The specifier of one record's item. A URL is named without its password;
// in a connected window a plain name stays plain (inside the window's
// specifier when one was made); without one it becomes the URL of the name
// inside the command's place.
OSErr ItemOf(const item_rec& record, bool connected, const AEDesc* window, const std::string& place_url,
             AEDesc* result) {
  std::string name = record.name;
  // Tested before the connection, because a URL is absolute and must not be placed inside the
  // window's specifier.
  if (AsURL(name)) {
    if (!WithoutPassword(name, &name)) return paramErr;
    return MakeItemSpecifier(record.code, name, nullptr, result);
  }
  if (connected) return MakeItemSpecifier(record.code, name, window, result);
  if (!NameInsidePlace(place_url, name, &name)) return paramErr;
  return MakeItemSpecifier(record.code, name, nullptr, result);
}

void RecordItemEvents(SInt32 cmd, const std::vector<item_rec>& records, bool connected, const AEDesc* window,
                      const std::string& place_url, const std::vector<FSSpec>& files, UInt32 word,
                      const LoginParameters& login) {
  // Sends one event for each record, or for each pair of records in a rename or move. A failure
  // returns at once, and the events already sent stay recorded.
  for (size_t at = 0; at < records.size(); ++at) {
    Desc item;
    if (ItemOf(records[at], connected, window, place_url, &item) != noErr) return;
    OSErr status = noErr;
    switch (cmd) {
      case CMD_CHANGE_FOLDER:
      case CMD_CHANGE_FOLDER_OR_GET: {
        RecordedEvent event(kRequiredSuite, FOUR_CHAR_CODE("odoc"), item.get());
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_GET: {
        // Without local files there is no destination to name, so the plain download event is
        // used.
        if (files.empty()) {
          RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("Dnld"), item.get());
          status = SendWithLogin(event, login);
        } else if (word & kWordGetMirror) {
          Desc destination;
          Desc destructive;
          // In this direction the remote item is the direct object and the local folder goes under
          // 'Dest'; RecordPut sends the same event with the two roles exchanged.
          status = MakeAliasListDesc(files, &destination);
          if (status == noErr && destination.null()) status = fnfErr;
          if (status == noErr) status = MakeBoolean((word & kWordGetDestructive) != 0, &destructive);
          if (status != noErr) return;
          RecordedEvent event([&](AppleEvent* e) {
            return CreateSelfEvent2Params(kProgramSuite, FOUR_CHAR_CODE("Mror"), item.get(), FOUR_CHAR_CODE("Dest"),
                                          destination.get(), FOUR_CHAR_CODE("Dtru"), destructive.get(), e);
          });
          status = SendWithLogin(event, login);
        } else {
          Desc folder;
          Desc location;
          // Only the first file is used; it is the folder that receives the copy.
          status = MakeFileDesc(files.front(), typeAlias, &folder);
          // Without its alias the location would read as no container.
          if (status == noErr && folder.null()) status = fnfErr;
          if (status == noErr) status = MakeBeginningOf(folder.get(), &location);
          if (status != noErr) return;
          RecordedEvent event([&](AppleEvent* e) {
            return CreateSelfEvent1Param(kCoreSuite, FOUR_CHAR_CODE("clon"), item.get(), FOUR_CHAR_CODE("insh"),
                                         location.get(), e);
          });
          status = SendWithLogin(event, login);
        }
        break;
      }
      case CMD_VIEW: {
        RecordedEvent event(kProgramSuite, ViewEvent(word), item.get());
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_RENAME:
      case CMD_MOVE: {
        // Pairs of old and new names; an unpaired last record ends it.
        if (at + 1 >= records.size()) return;
        // The increment consumes the partner as well, so the loop goes on with the next pair.
        // Records a, b, c, d set the name of a to b and that of c to d; with a, b, c the last one
        // is left out.
        const std::string new_name = records[++at].name;
        Desc code;
        Desc property;
        Desc text;
        status = MakeOSTypeDesc(FOUR_CHAR_CODE("pnam"), typeType, &code);
        // The change is recorded as setting the name property of the item, so the specifier made
        // above becomes the container of a property specifier.
        if (status == noErr) status = CreateObjSpecifier(cProperty, &item, formPropertyID, &code, false, &property);
        if (status == noErr) status = MakeStringDesc(new_name, typeChar, &text);
        if (status != noErr) return;
        RecordedEvent event([&](AppleEvent* e) { return CreateSetDataEvent(property.get(), text.get(), e); });
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_DELETE: {
        RecordedEvent event(kCoreSuite, FOUR_CHAR_CODE("delo"), item.get());
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_EDIT: {
        RecordedEvent event(kProgramSuite, EditEvent(word), item.get());
        // Added only for a new file; for an existing one the parameter is left out rather than
        // sent as false.
        if (word & kWordEditNewFile) event.PutBoolean(FOUR_CHAR_CODE("CrFl"), true);
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_GET_INFO: {
        RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("GInf"), item.get());
        status = SendWithLogin(event, login);
        break;
      }
      case CMD_SET_PERMISSIONS: {
        Desc code;
        Desc property;
        Desc value;
        status = MakeOSTypeDesc(FOUR_CHAR_CODE("pPrm"), typeType, &code);
        if (status == noErr) status = CreateObjSpecifier(cProperty, &item, formPropertyID, &code, false, &property);
        // The mask keeps the permission bits with setuid, setgid and sticky and drops the file
        // type, so a mode of 0100644 is converted as 0644.
        if (status == noErr) status = MakeLongDesc(PermissionsToDecimal(records[at].mode & 07777), typeSInt32, &value);
        if (status != noErr) return;
        RecordedEvent event([&](AppleEvent* e) { return CreateSetDataEvent(property.get(), value.get(), e); });
        status = SendWithLogin(event, login);
        break;
      }
      default: return;
    }
    if (status != noErr) return;
  }
}

void RecordPut(const TransferWindow* window, const AEDesc* container, const std::vector<FSSpec>& files, UInt32 word,
               const LoginParameters& login) {
  if (files.empty()) return;
  // A zero word carries no upload options, so the event names just the files and the place and
  // says nothing about formats.
  if (word == 0) {
    RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("PutI"), container);
    event.PutFiles(FOUR_CHAR_CODE("Itms"), files);
    SendWithLogin(event, login);
    return;
  }
  SInt16 text_format = 0;
  SInt16 binary_format = 0;
  bool unique = false, mirror = false, destructive = false, archive = false, to_parent = false, resume = false;
  decode_upload_args(window, word, &text_format, &binary_format, &unique, &mirror, &destructive, &archive, &to_parent,
                     &resume);
  if (!mirror) {
    RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("PutI"), container);
    event.PutFiles(FOUR_CHAR_CODE("Itms"), files);
    PutFormats(event, text_format, binary_format);
    // Sent whether true or false, unlike the resume flag below, which appears only when it is set.
    event.PutBoolean(FOUR_CHAR_CODE("Uniq"), unique);
    if (resume) event.PutBoolean(FOUR_CHAR_CODE("RsUp"), true);
    SendWithLogin(event, login);
    return;
  }
  Desc items;
  // A mirror has the local files as its direct object, so without their aliases there is nothing
  // to send.
  if (MakeAliasListDesc(files, &items) != noErr || items.null()) return;
  RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("Mror"), items.get());
  if (container != nullptr && !IsNullDesc(container)) event.Put(FOUR_CHAR_CODE("Dest"), container);
  PutFormats(event, text_format, binary_format);
  event.PutBoolean(FOUR_CHAR_CODE("Dtru"), destructive);
  SendWithLogin(event, login);
}

// A raw command line as recorded: the argument of PASS (the Send Commands
// sheet sends the password the user typed for a USER line) and of ACCT (an
// account password just as secret) is replaced by the placeholder.
std::string RecordedCommandLine(const std::string& line) {
  // Leading spaces are skipped to find the verb but kept in the result, and case does not matter:
  // "  pass abc" becomes "  pass", a space and the placeholder. The verb must end at a space or at
  // the end of the line, so "PASSIVE" comes back unchanged.
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line.size() < start + 4) return line;
  const char* verb = line.c_str() + start;
  if (strncasecmp(verb, "PASS", 4) != 0 && strncasecmp(verb, "ACCT", 4) != 0) return line;
  const size_t after = start + 4;
  if (after < line.size() && line[after] != ' ') return line;
  return line.substr(0, after) + " " + RecordedPasswordPlaceholder();
}

void RecordCommands(SInt32 cmd, const AEDesc* container, const std::vector<item_rec>& records,
                    const LoginParameters& login) {
  Desc list;
  if (AECreateList(nullptr, 0, false, &list) != noErr) return;
  for (const item_rec& record : records) {
    Desc text;
    const std::string command =
        cmd == CMD_SEARCH ? "SITE INDEX " + std::string(record.name) : RecordedCommandLine(record.name);
    // Index 0 appends to the list, which keeps the commands in the order of the records.
    if (MakeStringDesc(command, typeChar, &text) != noErr || AEPutDesc(&list, 0, &text) != noErr) return;
    // A search has one record.
    if (cmd == CMD_SEARCH) break;
  }
  RecordedEvent event(kProgramSuite, FOUR_CHAR_CODE("SndC"), container);
  event.Put(FOUR_CHAR_CODE("Cmds"), list.get());
  SendWithLogin(event, login);
}

}  // namespace

OSErr RecordMakeRemoteFolder(const std::string& name) {
  if (!CanRecord()) return noErr;
  Desc nothing;
  Desc location;
  Desc properties;
  Desc text;
  // The null object makes a location without a container, so the event does not say which window
  // is meant.
  OSErr status = MakeBeginningOf(nothing.get(), &location);
  if (status == noErr) status = AECreateList(nullptr, 0, true, &properties);
  if (status == noErr) status = MakeStringDesc(name, typeChar, &text);
  // The name travels as the initial 'pnam' property of the new object, which is why it is wrapped
  // in a record.
  if (status == noErr) status = AEPutParamDesc(&properties, FOUR_CHAR_CODE("pnam"), &text);
  if (status == noErr) status = RecordMakeNew(cQHC, &location, nullptr, &properties);
  return status;
}

void RecordItemCommand(SInt32 cmd, TransferWindow* window, const std::string& url, const RecordList* names,
                       Handle files, UInt32 word) {
  if (!CanRecord()) return;
  const std::vector<item_rec> records = RecordsOf(names);
  switch (cmd) {
    // Refresh and resume are not script commands; the halves of a server
    // transfer are recorded whole where it starts; encryption is a property.
    case CMD_REFRESH:
    case CMD_SERVER_GET:
    case CMD_SERVER_PUT:
    case CMD_RESUME_GET:
    case CMD_ENCRYPTION: return;
    case CMD_MAKE_FOLDER:
      if (!records.empty()) RecordMakeRemoteFolder(records.front().name);
      return;
    case CMD_PARENT_FOLDER: RecordOpenParentFolder(); return;
    case CMD_VIEW_FILE_LIST: RecordViewFileList(); return;
    default: break;
  }

  // The container.
  const bool connected = Connected(window);
  Desc container;
  LoginParameters login;
  if (!connected) {
    // A command without a connected window has to carry its login in the event; for a connected
    // window the parameters stay unset and none are added.
    login = LoginOf(records);
    if (UsesPlace(cmd)) {
      std::string place;
      // A place that does not parse as a URL cannot be named in a script, so nothing is recorded.
      if (!PlaceURL(url, &place) || MakeURLSpecifier(place, &container) != noErr) return;
    }
  } else if (UsesPlace(cmd) || !IsFrontNonFloating(window)) {
    // Reached for a command that needs a place, or for a window that is not the front one. For an
    // item command in the front window the container stays null, and the items are recorded by
    // their plain names.
    if (MakeTransferWindowSpecifier(window, &container) != noErr) return;
  }

  if (IsItemCommand(cmd)) {
    // The URL is passed on unparsed; ItemOf parses it only for plain names without a connected
    // window, so records that are URLs themselves do not depend on it.
    RecordItemEvents(cmd, records, connected, container.get(), url, FilesOf(files), word, login);
    return;
  }
  switch (cmd) {
    case CMD_PUT:
    case CMD_PUT_LIST: RecordPut(window, container.get(), FilesOf(files), word, login); return;
    case CMD_SEND_COMMAND:
    case CMD_SEARCH: RecordCommands(cmd, container.get(), records, login); return;
    default: return;
  }
}

void RecordItemsTransfer(TransferWindow* source, const std::string& source_url, const RecordList* names,
                         TransferWindow* destination, const std::string& destination_url, UInt32 word) {
  if (!CanRecord()) return;
  // The source.
  const bool from_window = Connected(source);
  Desc source_window;
  // A source that is the front window gets no specifier, and its items are then recorded by plain
  // name.
  if (from_window && !IsFrontNonFloating(source) && MakeTransferWindowSpecifier(source, &source_window) != noErr)
    return;
  // The destination.
  Desc target;
  std::string place;
  // The URL takes precedence; the window is named only when the URL does not parse, and with
  // neither there is nothing to record.
  if (PlaceURL(destination_url, &place)) {
    if (MakeURLSpecifier(place, &target) != noErr) return;
  } else if (destination != nullptr) {
    if (MakeTransferWindowSpecifier(destination, &target) != noErr) return;
  } else {
    return;
  }

  for (const item_rec& record : RecordsOf(names)) {
    std::string name = record.name;
    // Taken before the name is rewritten, since a plain name may become a URL on the next line and
    // the choice of container below depends on what it was at first.
    const bool is_url = AsURL(name).has_value();
    // Without a connected source a plain name means something only inside the source URL. If that
    // cannot be composed, the rest of the list is given up too.
    if (!is_url && !from_window && !NameInsidePlace(source_url, name, &name)) return;
    if (AsURL(name) && !WithoutPassword(name, &name)) return;
    Desc item;
    // The window becomes the container only for a plain name from a connected source that is not
    // in front.
    const bool in_window = from_window && !is_url && !source_window.null();
    if (MakeItemSpecifier(record.code, name, in_window ? source_window.get() : nullptr, &item) != noErr) return;
    OSErr status = noErr;
    // The bits of the word are read as for a download in RecordItemEvents, but the destination
    // here is a URL or a window instead of a local alias.
    if (word & kWordGetMirror) {
      Desc destructive;
      status = MakeBoolean((word & kWordGetDestructive) != 0, &destructive);
      if (status == noErr)
        status = RecordEvent2Params(kProgramSuite, FOUR_CHAR_CODE("Mror"), item.get(), FOUR_CHAR_CODE("Dest"),
                                    target.get(), FOUR_CHAR_CODE("Dtru"), destructive.get());
    } else {
      Desc location;
      // The copy goes to the beginning of the target, the same form that a download into a local
      // folder is given.
      status = MakeBeginningOf(target.get(), &location);
      if (status != noErr) return;
      status =
          RecordEvent1Param(kCoreSuite, FOUR_CHAR_CODE("clon"), item.get(), FOUR_CHAR_CODE("insh"), location.get());
    }
    if (status != noErr) return;
  }
}

void InstallConnectionRecorders() {
  CommandHooks& commands = command_hooks();
  commands.record_command = [](SInt32 cmd, TransferWindow* window, const std::string& url, const RecordList* names,
                               Handle files, UInt32 word) { RecordItemCommand(cmd, window, url, names, files, word); };
  commands.record_encryption_change = [](TransferWindow* tw, UInt8 value) {
    WindowRef window = WindowOfTransferWindow(tw);
    const bool encrypted = value != 0;
    // RecordItemCommand ignores the encryption command, so this hook is where the change gets
    // recorded, as a property of the window. A transfer window without a window of its own is
    // skipped.
    if (window != nullptr) RecordWindowPropertyChange(window, cQWA, FOUR_CHAR_CODE("pEnc"), &encrypted, true);
  };
  commands.record_items_transfer = [](TransferWindow* source, const std::string& source_url, const RecordList* names,
                                      TransferWindow* destination, const std::string& destination_url, UInt32 word) {
    RecordItemsTransfer(source, source_url, names, destination, destination_url, word);
  };
  // This hook supplies windows only, so the destination is named by its window. The word is 0,
  // hence the events are copies and never mirrors. If the source is not connected, only names that
  // are URLs themselves can be recorded, and the first plain name ends the list.
  open_typed_hooks().record_items_transfer = [](TransferWindow* source, TransferWindow* destination,
                                                const RecordList* names) {
    RecordItemsTransfer(source, std::string(), names, destination, std::string(), 0);
  };
}
