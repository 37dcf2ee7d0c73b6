#include "app/OneRunningCopy.h"

#include "app/AppStartup.h"
#include "core/AppleEventPort.h"
#include "app/QuitSequence.h"
#include "core/MessageFields.h"
#include "engine/EngineUtilities.h"
#include "engine/TransferWindow.h"
#include "files/FileRef.h"
#include "files/Launching.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/ApplicationObject.h"
#include "scripting/ScriptRecording.h"
#include "scripting/SelfEvents.h"
#include "scripting/SuspendedEvents.h"
#include "scripting/WindowObjects.h"
#include "scripting/ProgramWindowObjects.h"
#include "app/TextWindows.h"
#include "app/MediaWindow.h"
#include "transfer/FormatCodes.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/MessagePorts.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/MirrorDocuments.h"
#include "engine/OpenConnections.h"
#include "engine/ShortcutDocuments.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/AppleEvents/AEFlatten.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFMessagePortControl.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "prefs/Preferences.h"
#include "windows/prefs/PreferencesWindow.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerFileNames.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

// Event classes, IDs and keywords of the events handed over.
constexpr OSType kCoreEventClass = FOUR_CHAR_CODE("aevt");
constexpr OSType kOpenDocumentsEvent = FOUR_CHAR_CODE("odoc");
constexpr OSType kReopenApplicationEvent = FOUR_CHAR_CODE("rapp");
constexpr OSType kInternetEventClass = FOUR_CHAR_CODE("GURL");
constexpr OSType kGetURLEvent = FOUR_CHAR_CODE("GURL");
constexpr DescType kAppleEventType = FOUR_CHAR_CODE("aevt");
constexpr DescType kUTF8TextType = FOUR_CHAR_CODE("utf8");
constexpr AEKeyword kEventClassKeyword = FOUR_CHAR_CODE("evcl");
constexpr AEKeyword kEventIDKeyword = FOUR_CHAR_CODE("evid");
constexpr AEKeyword kDirectObjectKeyword = FOUR_CHAR_CODE("----");
constexpr OSType kPreferencesFileType = FOUR_CHAR_CODE("QulP");
constexpr OSType kTextFileType = FOUR_CHAR_CODE("TEXT");
constexpr OSErr kUserCanceled = -128;


// The longest URL an event may hand over; a longer one is refused rather
// than cut, which would name another place.
constexpr size_t kMaxHandedURL = 255;

CFMessagePortRef g_port = nullptr;

CFStringRef PortName() { return CFStringCreateWithCString(nullptr, kApplicationPortName, kCFStringEncodingUTF8); }

OSErr MakeEvent(OSType event_class, OSType event_id, AppleEvent* event) {
  OSErr status = AECreateList(nullptr, 0, true, event);
  if (status != noErr) return status;
  event->descriptorType = kAppleEventType;
  status = AEPutParamPtr(event, kEventClassKeyword, typeType, &event_class, sizeof event_class);
  if (status == noErr) status = AEPutParamPtr(event, kEventIDKeyword, typeType, &event_id, sizeof event_id);
  if (status != noErr) AEDisposeDesc(event);
  return status;
}

OSType ReadType(const AppleEvent& event, AEKeyword keyword) {
  AEDesc desc;
  AEInitializeDesc(&desc);
  OSType value = 0;
  if (AEGetParamDesc(&event, keyword, typeType, &desc) != noErr ||
      UCarbon::AEGetDescDataSize(&desc) != Size(sizeof value) ||
      UCarbon::AEGetDescData(&desc, &value, sizeof value) != noErr)
    value = 0;
  AEDisposeDesc(&desc);
  return value;
}

// The bytes of a text descriptor, UTF-16 text made UTF-8.
std::optional<std::string> ReadText(const AEDesc& desc) {
  AEDesc text;
  AEInitializeDesc(&text);
  const AEDesc* source = &desc;
  if (desc.descriptorType != typeChar && desc.descriptorType != kUTF8TextType) {
    if (AECoerceDesc(&desc, typeChar, &text) != noErr) return std::nullopt;
    source = &text;
  }
  std::string bytes(size_t(UCarbon::AEGetDescDataSize(source)), '\0');
  OSErr status = bytes.empty() ? OSErr(noErr) : UCarbon::AEGetDescData(source, bytes.data(), Size(bytes.size()));
  AEDisposeDesc(&text);
  if (status != noErr) return std::nullopt;
  return bytes;
}

std::string TypeText(OSType type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char(type >> shift);
    text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return text;
}

bool IsURL(const std::string& text) {
  size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a local file URL ("file:///a%20b" or "file://localhost/a"),
// or nothing for another host or a bad escape.
std::optional<std::string> FileURLPath(const std::string& url) {
  std::string rest = url.substr(std::strlen("file://"));
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || HexValue(rest[i + 1]) < 0 || HexValue(rest[i + 2]) < 0) return std::nullopt;
    char c = char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  return path;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// HandleOpenURL: a URL ending in "/" is a folder to go to; anything else
// names an item, which is gone into when it is a folder and got otherwise.
OSErr HandleOpenURL(const AppleEvent& event, OSType event_id, const AppleEvent* answered, AppleEvent* reply) {
  if (event_id != kGetURLEvent) return errAEEventNotHandled;
  AEDesc direct;
  AEInitializeDesc(&direct);
  OSErr status = AEGetParamDesc(&event, kDirectObjectKeyword, typeWildCard, &direct);
  if (status != noErr) return status;
  std::optional<std::string> text = ReadText(direct);
  AEDisposeDesc(&direct);
  if (!text) return errAECoercionFail;
  if (text->size() > kMaxHandedURL || text->find('\0') != std::string::npos) return errAEEventNotHandled;
  const CFStringEncoding encoding = CFStringEncoding(PreferredEncoding.Get());
  if (!canDecodeInEncoding(text->c_str(), encoding)) return errAEEventNotHandled;

  item_rec item;
  init_item(&item);
  item.size = -1;
  SInt32 command = CMD_CHANGE_FOLDER;
  std::string url = *text;
  if (url.empty() || url.back() != '/') {
    command = CMD_CHANGE_FOLDER_OR_GET;
    try {
      RemoteItemSpec spec;
      RemoteItemSpec::ParseURLOrThrow(url, MakeEncodingList(encoding), spec);
      std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
      url = (parent ? *parent : spec).GetURL(kCFStringEncodingUTF8, true, false);
      std::string name = spec.GetName();
      if (name.size() >= sizeof item.name) return paramErr;
      std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
      item.conn_kind = UInt8(spec.GetProtocol() == Protocol::SFTP ? kConnSFTP : kConnFTP);
    } catch (...) {
      return OSErr(LogCurrentExceptionAndGetStatus());
    }
    item.code = kItemUnknown;
  } else {
    item.code = kItemFolder;
  }
  // The command layer refuses what it must not send on (kMaxCommandURL).
  if (url.size() > 511) return paramErr;
  RecordList* names = nullptr;
  new_item_list(&names);
  append_item(names, &item, nullptr);
  status = issue_command(command, nullptr, url.c_str(), names, nullptr,
                         encode_download_args(false, false, false, false, true), answered, reply, nullptr, false);
  dispose_item_list(&names);
  if (status == noErr) RecordOpenURL(text->c_str());
  return status;
}

// HandleReopenApplication: with no window in sight, the New Connection
// dialog when the windows provide it, else the transcript window, so that
// the user always gets a window back.
bool AWindowIsShown() {
  for (WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    WindowClass window_class = kDocumentWindowClass;
    GetWindowClass(window, &window_class);
    if (UCarbon::IsWindowVisible(window) && window_class != kFloatingWindowClass) return true;
  }
  return false;
}

OSErr HandleReopenApplication() {
  if (AWindowIsShown()) return noErr;
  if (ShowConnectWindow.Get() && open_connection_hooks().run_new_connection_dialog) {
    // The dialog waits for the user: it comes on the loop's next pass, so
    // that the sender has its answer now and an event sent meanwhile (a URL)
    // reaches the dialog, which it closes.
    QuoltRunLoopPerform([] {
      if (!quit_in_progress && !AWindowIsShown()) show_new_connection_dialog(nullptr, nullptr, 0, false);
      show_a_window_when_none_shows();
    });
    return noErr;
  }
  TextWindowRef transcript = transcript_window();
  ShowWindow(transcript.Get());
  transcript.Select();
  return noErr;
}

// A failure's text in the reply, for a sender that reads it (quolt-script
// prints it, a second start of the program writes it out).
void PutFailureText(AppleEvent* reply, const std::string& text) {
  if (reply == nullptr || reply->dataHandle == nullptr || text.empty()) return;
  AEDesc desc;
  if (MakeStringDesc(text, typeChar, &desc) != noErr) return;
  AEPutParamDesc(reply, keyErrorString, &desc);
  ReleaseDesc(&desc);
}

std::string Formatted(const std::string& pattern, const std::string& first) {
  return (boost::format(pattern) % first).str();
}

// The path of one item of the documents to open: a file reference, or a
// text holding a full path or a file URL, as a script writes it.
OSErr DocumentPath(const AEDescList& list, long index, std::string* path, std::string* failure) {
  FSRef ref;
  DescType type = 0;
  Size size = 0;
  if (AEGetNthPtr(&list, index, typeFSRef, nullptr, &type, &ref, Size(sizeof ref), &size) == noErr &&
      type == typeFSRef) {
    UInt8 bytes[4096] = {};
    if (FSRefMakePath(&ref, bytes, sizeof bytes) == noErr) {
      *path = reinterpret_cast<const char*>(bytes);
      return noErr;
    }
  }
  AEDesc item;
  AEInitializeDesc(&item);
  std::optional<std::string> text;
  if (AEGetNthDesc(&list, index, typeWildCard, nullptr, &item) == noErr &&
      (item.descriptorType == typeChar || item.descriptorType == kUTF8TextType ||
       item.descriptorType == typeUnicodeText))
    text = ReadText(item);
  AEDisposeDesc(&item);
  if (text && StartsWithNoCase(*text, "file://")) text = FileURLPath(*text);
  if (text && !text->empty() && (*text)[0] == '/' && text->find('\0') == std::string::npos) {
    *path = *text;
    return noErr;
  }
  *failure = Formatted(Localize("Item %1% of the documents to open is not a file: name a file by a file reference, "
                                "a full path or a file URL.",
                                "Error text of a script's open-documents event; %1% = item number"),
                       std::to_string(index));
  return errAECoercionFail;
}

// Takes the documents of an open-documents event: each is a file that is
// there and can be read. The first that is not is answered with its error
// and a text that names it.
OSErr TakeDocuments(const AppleEvent& event, std::vector<FSSpec>* specs, std::string* failure) {
  AEDescList list;
  AEInitializeDesc(&list);
  AEDesc direct;
  AEInitializeDesc(&direct);
  OSErr status = AEGetParamDesc(&event, kDirectObjectKeyword, typeWildCard, &direct);
  if (status != noErr) {
    *failure = Localize("The open-documents event names no documents to open.",
                        "Error text of a script's open-documents event without its list");
    return status;
  }
  // One item alone stands for a list of it.
  if (direct.descriptorType == typeAEList) {
    list = direct;
  } else {
    status = AECreateList(nullptr, 0, false, &list);
    if (status == noErr) status = AEPutDesc(&list, 0, &direct);
    AEDisposeDesc(&direct);
    if (status != noErr) return status;
  }
  long count = 0;
  status = AECountItems(&list, &count);
  for (long index = 1; index <= count && status == noErr; ++index) {
    std::string path;
    status = DocumentPath(list, index, &path, failure);
    if (status != noErr) break;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      const int error = errno;
      status = error == ENOENT || error == ENOTDIR ? OSErr(fnfErr) : OSErr(ioErr);
      *failure = error == ENOENT || error == ENOTDIR
                     ? Formatted(Localize("\"%1%\" was not opened: there is no such file.",
                                          "Transcript; %1% = argument"),
                                 path)
                     : (boost::format(Localize("\"%1%\" was not opened: %2%.",
                                               "Error text of an open-documents event; %1% = file path, %2% = the "
                                               "system's reason")) %
                        path % std::strerror(error))
                           .str();
      break;
    }
    if (S_ISDIR(info.st_mode)) {
      status = notAFileErr;
      *failure = Formatted(Localize("\"%1%\" was not opened: it is a folder, and Quolt opens documents, not folders.",
                                    "Error text of an open-documents event naming a folder; %1% = folder path"),
                           path);
      break;
    }
    if (access(path.c_str(), R_OK) != 0) {
      status = permErr;
      *failure = (boost::format(Localize("\"%1%\" was not opened: %2%.",
                                         "Error text of an open-documents event; %1% = file path, %2% = the system's "
                                         "reason")) %
                  path % std::strerror(errno))
                     .str();
      break;
    }
    FSRef ref;
    FSSpec spec;
    status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (status == noErr) status = FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr);
    if (status != noErr) {
      *failure = Formatted(Localize("\"%1%\" was not opened: there is no such file.", "Transcript; %1% = argument"),
                           path);
      break;
    }
    specs->push_back(spec);
  }
  AEDisposeDesc(&list);
  return status;
}

// HandleOpenDocuments, for files. The event is answered once the documents
// are taken, and a failure to take them is answered with its error and
// its text, never shown in an alert: the sender (a script, a second start
// from a shell) says it, and the program's scripting goes on. The
// documents then open in turn on the loop's next pass, where a question
// they ask (many windows, stray items to delete) waits for the person
// without holding the sender; a failure there is the person's, shown in
// the error alert.
OSErr HandleOpenDocuments(const AppleEvent& event, AppleEvent* reply, std::string* failure_text) {
  std::vector<FSSpec> specs;
  std::string failure;
  OSErr status = TakeDocuments(event, &specs, &failure);
  if (status != noErr) {
    PutFailureText(reply, failure);
    if (failure_text != nullptr) *failure_text = failure;
    return status;
  }
  QuoltRunLoopPerform([specs] {
    for (const FSSpec& spec : specs) {
      OSErr opened = open_document(spec);
      if (opened == noErr) continue;
      if (opened != kUserCanceled) show_error_alert(opened, nullptr);
      break;
    }
  });
  return noErr;
}

// The reply of an event from another process names the port its answer
// goes to; the keyword never leaves this process.
constexpr AEKeyword kReplyPortKeyword = FOUR_CHAR_CODE("Qrpt");

std::string ReplyPortOf(const AppleEvent* reply) {
  AEDesc port;
  if (reply == nullptr || AEGetParamDesc(reply, kReplyPortKeyword, typeChar, &port) != noErr) return {};
  std::string name(size_t(UCarbon::AEGetDescDataSize(&port)), '\0');
  if (!name.empty()) UCarbon::AEGetDescData(&port, name.data(), Size(name.size()));
  AEDisposeDesc(&port);
  return name;
}

// The reply sink: an answered event of another process goes back to its
// reply port, without the port's name.
void SendReplyToSender(const AppleEvent&, const AppleEvent& reply) {
  std::string port = ReplyPortOf(&reply);
  if (port.empty()) return;
  AppleEvent answer;
  if (AEDuplicateDesc(&reply, &answer) != noErr) return;
  AEDeleteParam(&answer, kReplyPortKeyword);
  SendEventAnswer(port, answer);
  AEDisposeDesc(&answer);
}

void AnswerRefused(const std::string& port, OSErr status) {
  if (port.empty()) return;
  AppleEvent reply;
  AECreateList(nullptr, 0, true, &reply);
  reply.descriptorType = kAppleEventType;
  SInt16 number = status;
  AEPutParamPtr(&reply, keyErrorNumber, typeSInt16, &number, sizeof number);
  SendDescToPort(port, kEventReplyMessage, reply);
  AEDisposeDesc(&reply);
}

// A request: the sender's reply address (an empty port name when it wants
// no answer), the message key, then the flattened event. The event is
// raised on the application as any other; its answer goes to the reply
// port when its handler returns or, for a suspended event, when it is
// resumed.
CFDataRef HandedEventArrived(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void*) {
  SInt32 process = 0;
  UInt32 user = UINT32_MAX;
  if (!QuoltMessagePortGetSender(local, &process, &user) || !handed_event_sender_allowed(uid_t(user), geteuid()))
    return nullptr;
  if (msgid != kHandedEventMessage || data == nullptr) return nullptr;
  MessageReplyAddress address;
  std::string flattened;
  try {
    std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    std::istringstream in(bytes);
    address = ReadMessageReplyAddress(in);
    if (ReadMessageString(in) != kAppleEventMessageKey) throw std::runtime_error("not an Apple event");
    flattened = ReadMessageString(in);
  } catch (...) {
    // Not a request of ours: there is nobody known to answer.
    AnswerRefused(address.port_name, errAECorruptData);
    return nullptr;
  }
  AppleEvent event;
  OSErr status = AEUnflattenDesc(flattened.data(), Size(flattened.size()), &event);
  if (status == noErr && event.descriptorType != kAppleEventType) {
    AEDisposeDesc(&event);
    status = errAECorruptData;
  }
  if (status != noErr) {
    AnswerRefused(address.port_name, status);
    return nullptr;
  }
  AppleEvent reply;
  AEInitializeDesc(&reply);
  if (!address.port_name.empty()) {
    AECreateList(nullptr, 0, true, &reply);
    reply.descriptorType = kAppleEventType;
    AEPutParamPtr(&reply, kReplyPortKeyword, typeChar, address.port_name.data(), Size(address.port_name.size()));
  }
  // Raised on the loop's next pass, outside this callback: a handler may
  // run a loop of its own (a question to the person) for as long as the
  // person takes. An event still waiting when the loop ends goes unanswered.
  struct Held {
    AppleEvent event, reply;
    bool raised = false;
    ~Held() {
      if (raised) return;
      AEDisposeDesc(&event);
      AEDisposeDesc(&reply);
    }
  };
  auto held = std::make_shared<Held>();
  held->event = event;
  held->reply = reply;
  QuoltRunLoopPerform([held] {
    held->raised = true;
    // Told to the application first, so that a modal loop's filter sees it.
    const OSType event_class = ReadType(held->event, kEventClassKeyword);
    const OSType event_id = ReadType(held->event, kEventIDKeyword);
    QuoltAERaiseAppleEvent(&held->event, &held->reply, kAECanInteract, [event_class, event_id] {
      EventRef notice = nullptr;
      if (CreateEvent(nullptr, kEventClassAppleEvent, kEventAppleEvent, GetCurrentEventTime(), kEventAttributeNone,
                      &notice) != noErr)
        return false;
      SetEventParameter(notice, kEventParamAEEventClass, typeType, sizeof event_class, &event_class);
      SetEventParameter(notice, kEventParamAEEventID, typeType, sizeof event_id, &event_id);
      const OSStatus status = SendEventToEventTarget(notice, GetApplicationEventTarget());
      ReleaseEvent(notice);
      return status != eventNotHandledErr;
    });
  });
  return nullptr;
}

// The status in a running copy's reply; an answer we cannot read counts as
// a failure.
OSErr AnswerStatus(const AppleEvent& reply) {
  AEDesc number;
  AEInitializeDesc(&number);
  SInt16 value = 0;
  if (AEGetParamDesc(&reply, keyErrorNumber, typeSInt16, &number) == noErr &&
      (UCarbon::AEGetDescDataSize(&number) != Size(sizeof value) ||
       UCarbon::AEGetDescData(&number, &value, sizeof value) != noErr))
    value = errAECorruptData;
  AEDisposeDesc(&number);
  return value;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// Qt takes its options out of argv as the application object is made and
// ends the shorter list with a null.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

// The toolkit's options that take the next argument as their value.
bool TakesValue(const std::string& option) {
  static const char* const kOptions[] = {
      "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry", "-qwindowtitle",
      "-title",    "-qwindowicon",        "-icon",          "-style",  "-stylesheet",      "-session",  "-display"};
  std::string name = option.compare(0, 2, "--") == 0 ? option.substr(1) : option;
  for (const char* known : kOptions)
    if (name == known) return true;
  return false;
}

void DisposeAll(std::vector<AppleEvent>& events) {
  for (AppleEvent& event : events) AEDisposeDesc(&event);
  events.clear();
}

}  // namespace

std::map<OSType, std::function<OSErr(const FSSpec& file)>>& handed_document_openers() {
  static std::map<OSType, std::function<OSErr(const FSSpec&)>> openers{
      {kShortcutDocumentType, [](const FSSpec& file) { return open_shortcut_document_file(&file); }},
      {kMirrorDocumentType, [](const FSSpec& file) { return open_mirror_document(&file); }},
      {kTextFileType, [](const FSSpec& file) { return OSErr(OpenTextFileWindow(file, TextWindowPosition.Get())); }},
  };
  return openers;
}

OSErr open_document(const FSSpec& spec) {
  // A recording script editor writes the line of what was opened.
  RecordOpenDocument(spec);
  OSType file_type = 0, creator = 0;
  OSErr status = getFileTypeAndCreator(&spec, &file_type, &creator);
  if (status != noErr) return status;
  FSRef ref;
  UInt8 path[4096] = {};
  if (FSpMakeFSRef(&spec, &ref) == noErr) FSRefMakePath(&ref, path, sizeof path);
  // A file that carries no type of its own is text when the desktop says so.
  if (file_type == 0 && creator == 0 && LSMIMETypeForFile(reinterpret_cast<const char*>(path)) == "text/plain")
    file_type = kTextFileType;
  // The running copy knows its preferences file already.
  if (file_type == kPreferencesFileType && (creator == FOUR_CHAR_CODE("QuLT") || creator == FOUR_CHAR_CODE("QULT")))
    return noErr;
  auto opener = handed_document_openers().find(file_type);
  if (opener != handed_document_openers().end() && opener->second) return opener->second(spec);
  std::string line = (boost::format(Localize("\"%1%\" was not opened: Quolt does not open documents of type '%2%'.",
                                             "Transcript; %1% = file path, %2% = file type")) %
                      reinterpret_cast<const char*>(path) % TypeText(file_type))
                         .str();
  transcript_printf("%s\n", line.c_str());
  return noErr;
}

bool handed_event_sender_allowed(uid_t sender, uid_t own) { return sender == own; }

std::vector<AppleEvent> events_for_arguments(const std::vector<std::string>& arguments,
                                             const std::string& current_folder, std::vector<std::string>* missing) {
  std::vector<AppleEvent> events;
  AEDescList files;
  AECreateList(nullptr, 0, false, &files);
  bool asked = false;
  bool value = false;
  for (const std::string& argument : arguments) {
    if (value) {
      value = false;
      continue;
    }
    if (!argument.empty() && argument[0] == '-') {
      value = TakesValue(argument);
      continue;
    }
    if (argument.empty()) continue;
    asked = true;
    std::string path;
    if (IsURL(argument) && !StartsWithNoCase(argument, "file://")) {
      AppleEvent event;
      if (MakeEvent(kInternetEventClass, kGetURLEvent, &event) != noErr) continue;
      AEPutParamPtr(&event, kDirectObjectKeyword, typeChar, argument.data(), Size(argument.size()));
      events.push_back(event);
      continue;
    }
    if (IsURL(argument)) {
      std::optional<std::string> local = FileURLPath(argument);
      if (!local) {
        if (missing != nullptr) missing->push_back(argument);
        continue;
      }
      path = *local;
    } else {
      path = argument[0] == '/' ? argument : current_folder + "/" + argument;
    }
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) {
      if (missing != nullptr) missing->push_back(argument);
      continue;
    }
    AEPutPtr(&files, 0, typeFSRef, &ref, Size(sizeof ref));
  }
  long count = 0;
  AECountItems(&files, &count);
  if (count > 0) {
    AppleEvent event;
    if (MakeEvent(kCoreEventClass, kOpenDocumentsEvent, &event) == noErr) {
      AEPutParamDesc(&event, kDirectObjectKeyword, &files);
      events.push_back(event);
    }
  }
  AEDisposeDesc(&files);
  if (!asked) {
    AppleEvent event;
    if (MakeEvent(kCoreEventClass, kReopenApplicationEvent, &event) == noErr) events.push_back(event);
  }
  return events;
}

OSErr send_event_to_running_copy(const AppleEvent& event, bool wants_reply, double timeout, AppleEvent* reply) {
  return send_event_to_port(kApplicationPortName, event, wants_reply, timeout, reply);
}

OSErr send_event_to_port(const std::string& port, const AppleEvent& event, bool wants_reply, double timeout,
                         AppleEvent* reply) {
  if (reply != nullptr) AEInitializeDesc(reply);
  // The answers reach a reply port of this process alone, heard while we
  // wait; the first one is the answer.
  bool answered = false;
  AppleEvent answer{typeNull, nullptr};
  AppleEventReplyPort reply_port([&](SInt32 message, AppleEvent& desc) {
    if (message != kEventReplyMessage || answered) {
      AEDisposeDesc(&desc);
      return;
    }
    answer = desc;
    answered = true;
  });
  if (wants_reply && !reply_port.Open()) return procNotFound;
  OSErr status = SendEventRequest(port, event, wants_reply ? reply_port.Name() : std::string());
  if (status == noErr && wants_reply) {
    QElapsedTimer timer;
    timer.start();
    while (!answered && timer.elapsed() < qint64(timeout * 1000)) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    if (!answered) status = errAETimeout;
  }
  if (answered) {
    if (reply != nullptr)
      *reply = answer;
    else
      AEDisposeDesc(&answer);
  }
  return status;
}

int hand_arguments_to_running_copy(int argc, char** argv) {
  CFStringRef name = PortName();
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  CFRelease(name);
  if (remote == nullptr) return -1;
  CFRelease(remote);
  std::vector<std::string> missing;
  std::vector<AppleEvent> events = events_for_arguments(Arguments(argc, argv), CurrentFolder(), &missing);
  int result = 0;
  for (const std::string& argument : missing) {
    std::fprintf(stderr, "quolt: %s: no such file\n", argument.c_str());
    result = 1;
  }
  for (const AppleEvent& event : events) {
    AppleEvent reply;
    OSErr sent = send_event_to_running_copy(event, true, kHandOverAnswerSeconds, &reply);
    OSErr status = sent == noErr ? AnswerStatus(reply) : OSErr(noErr);
    AEDesc text;
    std::optional<std::string> failure;
    if (status != noErr && AEGetParamDesc(&reply, keyErrorString, typeWildCard, &text) == noErr) {
      failure = ReadText(text);
      AEDisposeDesc(&text);
    }
    AEDisposeDesc(&reply);
    if (sent != noErr) {
      std::fprintf(stderr, "quolt: the running copy did not answer (%d)\n", int(sent));
      result = 1;
    } else if (status != noErr && failure && !failure->empty()) {
      // The running copy's own words, made safe for the terminal.
      for (char& c : *failure)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      std::fprintf(stderr, "quolt: %s (error %d)\n", failure->c_str(), int(status));
      result = 1;
    } else if (status != noErr) {
      std::fprintf(stderr, "quolt: the running copy answered with error %d\n", int(status));
      result = 1;
    }
  }
  DisposeAll(events);
  return result;
}

namespace {

// Started by quolt-script, this copy has said what it had to say about its
// start: its standard error, which the script reads, goes where it went
// before, nowhere, so that nothing later waits on a reader that is gone.
void EndStartReport() {
  const char* marker = std::getenv(kStartReportVariable);
  if (marker == nullptr || std::strcmp(marker, "1") != 0) return;
  unsetenv(kStartReportVariable);
  std::fflush(stderr);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDERR_FILENO);
  close(null);
}

}  // namespace

// QUOLT_PORT_IDLE_SECONDS shortens the time a sender has to send its whole
// message to the running copy, so that a test can pass it without waiting
// half a minute; never made longer.
void ShortenIdleLimitForTests() {
  const char* given = std::getenv("QUOLT_PORT_IDLE_SECONDS");
  if (given == nullptr) return;
  char* end = nullptr;
  const double seconds = std::strtod(given, &end);
  int max_connections = 0;
  CFTimeInterval idle = 0;
  QuoltMessagePortSetLimits(32, 30, &max_connections, &idle);
  QuoltMessagePortSetLimits(max_connections,
                            end != given && *end == '\0' && seconds >= 0.1 && seconds < idle ? seconds : idle);
}

bool take_application_port() {
  if (g_port != nullptr) return true;
  ShortenIdleLimitForTests();
  CFStringRef name = PortName();
  g_port = CFMessagePortCreateLocal(nullptr, name, HandedEventArrived, nullptr, nullptr);
  CFRelease(name);
  if (g_port == nullptr) return false;
  EndStartReport();
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, g_port, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  return true;
}

void release_application_port() {
  if (g_port == nullptr) return;
  CFMessagePortInvalidate(g_port);
  CFRelease(g_port);
  g_port = nullptr;
}

void open_startup_arguments(int argc, char** argv) {
  std::vector<std::string> missing;
  std::vector<AppleEvent> events = events_for_arguments(Arguments(argc, argv), CurrentFolder(), &missing);
  // A start without arguments opens nothing: the windows of start-up show.
  if (events.size() == 1 && ReadType(events[0], kEventIDKeyword) == kReopenApplicationEvent) DisposeAll(events);
  for (const std::string& argument : missing) {
    std::string line =
        (boost::format(Localize("\"%1%\" was not opened: there is no such file.", "Transcript; %1% = argument")) %
         argument)
            .str();
    transcript_printf("%s\n", line.c_str());
  }
  for (const AppleEvent& event : events) {
    std::string failure;
    OSErr status = handle_handed_event(event, &failure);
    if (status == noErr || status == kUserCanceled) continue;
    std::string line =
        !failure.empty()
            ? failure
            : (boost::format(Localize("A start-up argument could not be opened (error %1%).", "Transcript; %1% = status")) %
               status)
                  .str();
    transcript_printf("%s\n", line.c_str());
    std::fprintf(stderr, "quolt: %s\n", line.c_str());
  }
  DisposeAll(events);
}

bool become_running_copy(int argc, char** argv) {
  if (take_application_port()) {
    qAddPostRoutine(release_application_port);
  } else if (hand_arguments_to_running_copy(argc, argv) >= 0) {
    return false;
  } else {
    // No port can be had here (an unsafe folder): this copy runs alone.
    const std::string problem = MessagePortFolderProblem();
    std::fprintf(stderr, "quolt: the port %s cannot be taken; later starts and scripts will not reach this copy%s%s\n",
                 kApplicationPortName, problem.empty() ? "" : ". ", problem.c_str());
  }
  EndStartReport();
  open_startup_arguments(argc, argv);
  return true;
}

OSErr handle_handed_event(const AppleEvent& event, std::string* failure_text) {
  try {
    OSType event_class = ReadType(event, kEventClassKeyword);
    OSType event_id = ReadType(event, kEventIDKeyword);
    if (event_class == kInternetEventClass) return HandleOpenURL(event, event_id, nullptr, nullptr);
    if (event_class == kCoreEventClass && event_id == kOpenDocumentsEvent)
      return HandleOpenDocuments(event, nullptr, failure_text);
    if (event_class == kCoreEventClass && event_id == kReopenApplicationEvent) return HandleReopenApplication();
    return errAEEventNotHandled;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

namespace {

OSErr OpenApplicationEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
  CheckRequiredParams(event);
  return noErr;
}

OSErr ReopenApplicationEvent(const AppleEvent*, AppleEvent*, SRefCon) {
  try {
    return HandleReopenApplication();
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr OpenDocumentsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  try {
    return HandleOpenDocuments(*event, reply, nullptr);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

// The application prints no files: they are accepted and left.
OSErr PrintDocumentsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  AEDescList list;
  OSErr status = AEGetParamDesc(event, kDirectObjectKeyword, typeAEList, &list);
  if (status != noErr) return status;
  AEDisposeDesc(&list);
  return CheckRequiredParams(event);
}

// Answered when the quit sequence ends: 0, or -128 when the user kept a
// window open.
OSErr QuitEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  OSType save = kSaveOptionAsk;
  DescType type = 0;
  Size size = 0;
  OSType given = 0;
  if (AEGetParamPtr(event, FOUR_CHAR_CODE("savo"), typeEnumerated, &type, &given, sizeof given, &size) == noErr &&
      size == 4)
    save = given;
  CheckRequiredParams(event);
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  OSErr status = AESuspendTheCurrentEvent(event);
  if (status != noErr) return status;
  AppleEvent held_event = *event;
  AppleEvent held_reply = *reply;
  do_quit(
      save,
      [held_event, held_reply](OSStatus result) mutable {
        ResumeQuitEvent(&held_event, &held_reply, ScriptReplyDispatcher, OSErr(result));
      },
      true);
  return noErr;
}

OSErr OpenURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  try {
    return HandleOpenURL(*event, ReadType(*event, kEventIDKeyword), event, reply);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

// The notices of an external editor about a file it was given to edit: a
// save uploads the file to where it came from, answered when the upload
// ends; a close, or a save under another name, ends the edit.
OSErr EditorEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  const OSType event_id = ReadType(*event, kEventIDKeyword);
  if (event_id != FOUR_CHAR_CODE("FMod") && event_id != FOUR_CHAR_CODE("FCls")) return errAEEventNotHandled;
  AEDesc direct;
  OSErr status = AEGetParamDesc(event, kDirectObjectKeyword, typeWildCard, &direct);
  if (status != noErr) return status;
  FSSpec spec;
  status = GetFSSpecFromDesc(&direct, &spec);
  AEDisposeDesc(&direct);
  if (status != noErr) return status;
  AEDesc moved;
  const bool elsewhere = AEGetParamDesc(event, FOUR_CHAR_CODE("New?"), typeWildCard, &moved) == noErr;
  AEDisposeDesc(&moved);
  if (event_id == FOUR_CHAR_CODE("FCls") || elsewhere) {
    remove_edited_file(spec);
    return noErr;
  }
  const EditedFile* edited = find_edited_file(spec);
  if (edited == nullptr) return errAENoSuchObject;
  // The upload reads a copy, so that the editor's next save cannot change
  // the file while it goes.
  std::string copy;
  try {
    FSRef ref;
    status = FSpMakeFSRef(&spec, &ref);
    if (status != noErr) return status;
    std::string name = std::filesystem::path(ref.path).filename().string();
    FSVolumeRefNum volume = 0;
    SInt32 folder_id = 0;
    status = chooseTemporaryFolder(name.c_str(), &volume, &folder_id);
    if (status != noErr) return status;
    copy = (std::filesystem::path(Utilities::FileRef(volume, folder_id, false).GetPath()) / name).string();
    std::filesystem::copy_file(ref.path, copy, std::filesystem::copy_options::overwrite_existing);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
  FSRef copy_ref;
  FSSpec copy_spec;
  status = FSPathMakeRef(reinterpret_cast<const UInt8*>(copy.c_str()), &copy_ref, nullptr);
  if (status == noErr) status = FSGetCatalogInfo(&copy_ref, 0, nullptr, nullptr, &copy_spec, nullptr);
  Handle files = status == noErr ? NewHandle(Size(sizeof copy_spec)) : nullptr;
  if (status == noErr && files == nullptr) status = memFullErr;
  if (status == noErr) {
    std::memcpy(*files, &copy_spec, sizeof copy_spec);
    const UInt32 word = edited->command_word;
    SInt16 format = kFormatBinary;
    if ((word & 0x2) == 0 && (word & 0x20) == 0 && TextModeEditTransfers.Get() && edited->item.conn_kind != kConnSFTP)
      format = kFormatText;
    RecordList* names = nullptr;
    new_item_list(&names);
    append_item(names, &edited->item, nullptr);
    // The file goes into the folder it came from.
    std::string url = edited->url;
    try {
      RemoteItemSpec item_spec;
      RemoteItemSpec::ParseURLOrThrow(url, MakeEncodingList(kCFStringEncodingUTF8), item_spec);
      if (std::optional<RemoteItemSpec> parent = item_spec.GetParentSpec())
        url = parent->GetURL(kCFStringEncodingUTF8, true, false);
    } catch (...) {
      status = OSErr(LogCurrentExceptionAndGetStatus());
    }
    if (status == noErr)
      status = issue_command(CMD_PUT, nullptr, url.c_str(), names, files,
                             encode_upload_args(format, format, false, false, false, false, false, false), event, reply,
                             nullptr, false);
    dispose_item_list(&names);
    DisposeHandle(files);
  }
  if (status != noErr) std::filesystem::remove(copy);
  return status;
}

}  // namespace

void edited_file_saved(const std::string& path) {
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return;
  ScopedDesc file;
  if (AECreateDesc(typeFSRef, &ref, Size(sizeof ref), &file) != noErr) return;
  // The editor's notice, sent to this program to be carried out.
  ScopedDesc event;
  if (CreateSelfEventWithObject(FOUR_CHAR_CODE("R*ch"), FOUR_CHAR_CODE("FMod"), file.get(), &event) != noErr) return;
  ScopedDesc reply;
  AESend(event.get(), &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
}

void install_apple_event_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ApplicationEventHandlers handlers;
  handlers.open_application = OpenApplicationEvent;
  handlers.reopen_application = ReopenApplicationEvent;
  handlers.open_documents = OpenDocumentsEvent;
  handlers.print_documents = PrintDocumentsEvent;
  handlers.quit = QuitEvent;
  handlers.open_url = OpenURLEvent;
  handlers.show_preferences = [](const AppleEvent*, AppleEvent*, SRefCon) -> OSErr {
    ShowPreferencesWindow();
    return noErr;
  };
  handlers.editor_event = EditorEvent;
  InstallAppleEventHandlers(handlers);
  AESetReplySink(SendReplyToSender);
  // No editor here tells of its saves: the watcher of the edited files does.
  setEditedFileSavedHandler([](const std::string& path, const std::string&) { edited_file_saved(path); });
  recording_hooks().sender_port = ReplyPortOf;
  recording_hooks().send_recorded = [](const std::string& port, const AppleEvent& event) {
    return SendDescToPort(port, kRecordedEventMessage, event);
  };
  // What the application object answers of the shell's windows.
  ApplicationObjectHooks& application = application_object_hooks();
  application.process_name = [] { return std::string(application_name); };
  application.frontmost = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  application.transcript_visible = [] { return transcript_window_visible(); };
  application.shortcuts_window_visible = [] {
    return sShortcutsWindow != nullptr && UCarbon::IsWindowVisible(sShortcutsWindow);
  };
  application.shortcut_count = []() -> long {
    BookmarkWindow* main = sShortcutsWindow != nullptr ? shortcut_list_window_record(sShortcutsWindow) : nullptr;
    return main != nullptr && main->shortcuts != nullptr ? long(record_list_count(main->shortcuts)) : 0;
  };
  // Windows the quit sequence closes are not recorded as closed.
  quit_sequence_running() = [] { return quit_in_progress; };
  // Windows that scripts close, save and print.
  window_object_hooks().request_close = [](WindowRef window, OSType save_option) {
    return request_window_close(Utilities::WindowRef(window), save_option, false, nullptr, nullptr);
  };
  ProgramWindowHooks& program_windows = program_window_hooks();
  program_windows.save_text = [](WindowRef window, const Utilities::FileRef& folder, const std::string& name) {
    SaveTextWindowToFile(TextWindowRef(window), folder, name);
    return OSErr(noErr);
  };
  program_windows.print_text = [](WindowRef window) {
    PrintTextWindow(TextWindowRef(window));
    return OSErr(noErr);
  };
  program_windows.save_media = [](WindowRef window, const Utilities::FileRef& folder, const std::string& name) {
    MediaWindow* record = MediaWindowRecord(window);
    return record != nullptr ? OSErr(CopyMediaFile(record, folder, name)) : OSErr(errAENoSuchObject);
  };
  program_windows.print_media = [](WindowRef window) {
    MediaWindow* record = MediaWindowRecord(window);
    if (record == nullptr) return OSErr(errAENoSuchObject);
    PrintMediaWindow(record);
    return OSErr(noErr);
  };
  front_transfer_window_token() = [](TokenRecord* record) {
    std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
    for (TransferWindow* tw : windows) {
      auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
      if (object != nullptr && UCarbon::IsWindowVisible(object->nib_window.Get())) {
        record->window = object->nib_window.Get();
        return true;
      }
    }
    return false;
  };
}
