/*
 * Builds the Apple events that stand for what the user does by hand and hands them to
 * RecordSetData, RecordEvent, RecordEvent1Param or RecordMakeNew. The window code gets here
 * through the hooks that InstallScriptRecorders fills and through the Carbon event handler that
 * InstallWindowRecordingHandlers attaches. A typical recorder makes a value descriptor, then a
 * specifier for the target, then sends both; a status is carried along, so after the first failure
 * the remaining steps are skipped and no half-built event is sent. Between calls only two things
 * are kept: the last recorded bounds, stored on the window itself, and the function behind
 * quit_sequence_running.
 */
#include "scripting/ScriptRecording.h"

#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/TransferWindow.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "prefs/Preferences.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/ApplicationObject.h"
#include "scripting/EnumMaps.h"
#include "scripting/SelfEvents.h"
#include "scripting/ShortcutObjects.h"
#include "scripting/WindowList.h"
#include "ui/ScriptRecorders.h"

#include <cstring>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr AEEventClass kProgramSuite = FOUR_CHAR_CODE("QuLT");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kShortType = FOUR_CHAR_CODE("shor");
constexpr DescType kGenericWindow = FOUR_CHAR_CODE("cwin");
constexpr OSType kBoundsTagCreator = FOUR_CHAR_CODE("QuLT");
constexpr OSType kBoundsTag = FOUR_CHAR_CODE("PvRB");
constexpr EventParamName kCloseNotRecorded = FOUR_CHAR_CODE("Qnor");

using Desc = ScopedDesc;

// The value is copied into a single byte first, because the descriptor's data is one byte long
// while the size of a C++ bool is up to the compiler.
OSErr MakeBoolean(bool value, AEDesc* result) {
  const UInt8 byte = value ? 1 : 0;
  return MakeDescFromBytes(&byte, 1, kBooleanType, result);
}

// The property of an object (the application when the object is null).
OSErr MakePropertySpecifier(DescType property, const AEDesc* object, AEDesc* result) {
  // Key and container stay owned by these locals: CreateObjSpecifier is told not to dispose its
  // inputs (the false argument), here and in the other specifier builders. The container is a
  // duplicate, so the caller keeps its object and can go on using it.
  Desc code;
  Desc container;
  OSErr status = MakeOSTypeDesc(property, typeType, &code);
  if (status == noErr) status = AEDuplicateDesc(object, &container);
  if (status == noErr) status = CreateObjSpecifier(cProperty, &container, formPropertyID, &code, false, result);
  return status;
}

// The first window of a class.
OSErr MakeFirstWindowSpecifier(DescType window_class, AEDesc* result) {
  Desc index;
  // A container left null stands for the application, the outermost object of a specifier.
  Desc container;
  OSErr status = MakeLongDesc(1, typeSInt32, &index);
  if (status == noErr)
    status = CreateObjSpecifier(window_class, &container, formAbsolutePosition, &index, false, result);
  return status;
}

// Answers an empty string when the title can't be read. The title comes from a Copy call, so it is
// ours to release once its text is converted.
std::string WindowTitle(WindowRef window) {
  CFStringRef title = nullptr;
  if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) return std::string();
  std::string text = CFStringToUTF8String(title);
  CFRelease(title);
  return text;
}

// A generic window: by title or by position among the visible windows.
OSErr MakeGenericWindowSpecifier(WindowRef window, bool by_name, AEDesc* result) {
  Desc key;
  Desc container;
  // Kind 0 is passed here to count across kinds, while MakeWindowSpecifier passes the window's own
  // kind. A window that is third overall but first of its kind is therefore 3 here and 1 there.
  OSErr status = by_name ? MakeStringDesc(WindowTitle(window), typeChar, &key)
                         : MakeLongDesc(SInt32(IndexOfWindow(window, 0)), typeSInt32, &key);
  if (status == noErr)
    status =
        CreateObjSpecifier(kGenericWindow, &container, by_name ? formName : formAbsolutePosition, &key, false, result);
  return status;
}

// The transfer window record of a window, when it is one.
const TransferWindow* TransferWindowOf(WindowRef window) {
  // The reference constant is only an address until it is found in the window table; windows that
  // are not transfer windows may keep something else there. It is compared and not dereferenced,
  // and null is returned when no table entry matches.
  auto* record = reinterpret_cast<const TransferWindow*>(GetWRefCon(window));
  if (record == nullptr) return nullptr;
  for (int i = 0; i < kWindowTableSize; ++i)
    if (window_table_record(i) == record) return record;
  return nullptr;
}

// The insertion location at the beginning of the application.
OSErr MakeBeginningLocation(AEDesc* result) {
  // An insertion location is built as a record with an object ('kobj', here the null descriptor
  // for the application) and a position ('kpos', here the beginning), and is then retyped as
  // 'insl'.
  Desc location;
  OSErr status = AECreateList(nullptr, 0, true, &location);
  Desc null_object;
  if (status == noErr) status = AEPutParamDesc(&location, FOUR_CHAR_CODE("kobj"), &null_object);
  const OSType position = FOUR_CHAR_CODE("bgng");
  if (status == noErr) status = AEPutParamPtr(&location, FOUR_CHAR_CODE("kpos"), typeEnumerated, &position, 4);
  if (status == noErr) {
    *result = location.desc;
    // The type is changed only after both parameters are in, since AEPutParamDesc and
    // AEPutParamPtr need a record to write to.
    result->descriptorType = FOUR_CHAR_CODE("insl");
    // The data now belongs to the result. The local is set to null so that it no longer refers to
    // the same data when it goes out of scope.
    InitNullDesc(&location.desc);
  }
  return status;
}

// Kinds other than 1, 2 and 3 give 'aClr'. RecordNewConnection doesn't ask for kConnFTP at all,
// because it leaves the authentication out for that kind.
OSType AuthenticationEnumerator(SInt32 connection_kind) {
  switch (connection_kind) {
    case 1: return FOUR_CHAR_CODE("aGSS");
    case 2: return FOUR_CHAR_CODE("aKCl");
    case 3: return FOUR_CHAR_CODE("aSFT");
    default: return FOUR_CHAR_CODE("aClr");
  }
}

// The value descriptor of an application property, or none (a null
// descriptor) when the property has no recording rule.
OSErr MakePropertyValue(DescType property, const void* value, AEDesc* result) {
  // The row's kind decides how many bytes are read through the untyped pointer, so a caller must
  // pass exactly the type that belongs to that kind. An unknown code leaves the result null with
  // noErr, which RecordSetPropertyEvent takes as nothing to record.
  const ApplicationProperty* row = FindApplicationProperty(property);
  if (row == nullptr) return noErr;
  switch (row->kind) {
    case ApplicationValueKind::kBoolean:
    case ApplicationValueKind::kFileTypeFlag: return MakeBoolean(*static_cast<const bool*>(value), result);
    case ApplicationValueKind::kShort: return MakeShortDesc(*static_cast<const SInt16*>(value), kShortType, result);
    case ApplicationValueKind::kUShort:
      // Going through UInt16 keeps large values positive: 40000 is held in an SInt16 as -25536,
      // and is written as 40000 again rather than as a negative number.
      return MakeLongDesc(SInt32(UInt16(*static_cast<const SInt16*>(value))), typeSInt32, result);
    case ApplicationValueKind::kLong: return MakeLongDesc(*static_cast<const SInt32*>(value), typeSInt32, result);
    case ApplicationValueKind::kText:
      // The proxy password never goes into a script: its place is shown.
      if (property == FOUR_CHAR_CODE("pPPw")) return MakeStringDesc(RecordedPasswordPlaceholder(), typeChar, result);
      return MakeStringDesc(*static_cast<const std::string*>(value), typeChar, result);
    case ApplicationValueKind::kEnumerated: {
      // These two enumerated settings are read as 32 bits and the others as 16. The same two codes
      // are listed in the set_number_property recorder, which picks the width it passes; the two
      // places must agree.
      const bool wide = property == FOUR_CHAR_CODE("pNfO") || property == FOUR_CHAR_CODE("pPEc");
      const SInt32 number = wide ? *static_cast<const SInt32*>(value) : *static_cast<const SInt16*>(value);
      return MakeOSTypeDesc(ApplicationEnumeratorOf(property, number), typeEnumerated, result);
    }
    case ApplicationValueKind::kFile: return MakeFileDesc(*static_cast<const FSSpec*>(value), typeAlias, result);
    default: return noErr;
  }
}

// The window arrives as the handler's user data, set in InstallWindowRecordingHandlers. Handling
// only observes: whatever the recorders do, the event is passed on.
OSStatus RecordingEventHandler(EventHandlerCallRef, EventRef event, void* data) {
  auto window = static_cast<WindowRef>(data);
  switch (GetEventKind(event)) {
    case kEventWindowDragCompleted:
    case kEventWindowResizeCompleted: RecordWindowBounds(window); break;
    case kEventWindowZoomed: RecordWindowZoom(window, event); break;
    case kEventWindowClose: RecordWindowClosing(window, event); break;
    default: break;
  }
  // The window's own handlers still run.
  return eventNotHandledErr;
}

}  // namespace

// Used both for the proxy password and for the password of a new connection, so that neither value
// reaches a recorded script.
std::string RecordedPasswordPlaceholder() {
  return Localize("TYPE THE REAL PASSWORD HERE", "Password in recorded AppleScripts");
}

// Holds an empty function until one is assigned, so callers must test it before calling it;
// calling an empty std::function throws. Being a local static, it is constructed on first use,
// whatever the order in which other globals are initialized.
std::function<bool()>& quit_sequence_running() {
  static std::function<bool()> running;
  return running;
}

OSErr RecordSetPropertyEvent(DescType property, const void* value) {
  if (!CanRecord()) return noErr;
  Desc data;
  OSErr status = MakePropertyValue(property, value, &data);
  // A null descriptor with noErr means the property has no recording rule, so this returns success
  // without sending anything.
  if (status != noErr || IsNullDesc(&data.desc)) return status;
  // Left null on purpose: the property then belongs to the application itself.
  Desc application;
  Desc specifier;
  status = MakePropertySpecifier(property, &application, &specifier);
  if (status == noErr) status = RecordSetData(&specifier, &data);
  return status;
}

// The address of the value converts to const void* in preference to bool, so this reaches the
// untyped overload and does not call itself.
OSErr RecordSetPropertyEvent(DescType property, bool value) { return RecordSetPropertyEvent(property, &value); }
// Callers need a real std::string here. A plain C string would match the const void* overload
// instead, and its characters would then be read as if they were the property's own type.
OSErr RecordSetPropertyEvent(DescType property, const std::string& value) {
  return RecordSetPropertyEvent(property, static_cast<const void*>(&value));
}
OSErr RecordSetPropertyEvent(DescType property, const FSSpec& value) {
  return RecordSetPropertyEvent(property, static_cast<const void*>(&value));
}
OSErr RecordSetPropertyEvent(DescType property, SInt16 value) {
  return RecordSetPropertyEvent(property, static_cast<const void*>(&value));
}
OSErr RecordSetPropertyEvent(DescType property, SInt32 value) {
  return RecordSetPropertyEvent(property, static_cast<const void*>(&value));
}
// Goes past MakePropertyValue and its property table, since the value is an application and
// MakeApplicationDesc builds its descriptor. No kind is checked for the property code here.
OSErr RecordSetPropertyEvent(DescType property, const ApplicationRef& application) {
  if (!CanRecord()) return noErr;
  Desc data;
  OSErr status = MakeApplicationDesc(application, &data);
  if (status != noErr) return status;
  Desc container;
  Desc specifier;
  status = MakePropertySpecifier(property, &container, &specifier);
  if (status == noErr) status = RecordSetData(&specifier, &data);
  return status;
}

OSErr RecordQuit() {
  if (!CanRecord()) return noErr;
  // The quit event is sent with a null direct object, which stands for the application.
  Desc none;
  return RecordEvent(kRequiredSuite, FOUR_CHAR_CODE("quit"), &none);
}

OSErr RecordWindowClose(WindowRef window) {
  if (!CanRecord()) return noErr;
  Desc specifier;
  // The window is named by its title, which is read now, so the window must still exist when this
  // is called.
  OSErr status = MakeGenericWindowSpecifier(window, true, &specifier);
  if (status == noErr) status = RecordEvent(kCoreSuite, FOUR_CHAR_CODE("clos"), &specifier);
  return status;
}

// The value's type follows from the property code and can't be checked here, so a wrong pairing
// reads the wrong bytes. Codes outside the switch record nothing and answer noErr. The window is
// described as a generic 'cwin', whatever its kind.
OSErr RecordWindowProperty(WindowRef window, DescType property, const void* value, bool by_name) {
  if (!CanRecord()) return noErr;
  Desc data;
  OSErr status = noErr;
  switch (property) {
    case FOUR_CHAR_CODE("pbnd"): status = MakeDescFromBytes(value, sizeof(Rect), typeQDRectangle, &data); break;
    case FOUR_CHAR_CODE("pidx"):
    case FOUR_CHAR_CODE("Indx"): status = MakeLongDesc(*static_cast<const SInt32*>(value), typeSInt32, &data); break;
    case FOUR_CHAR_CODE("pzum"):
    case FOUR_CHAR_CODE("pvis"): status = MakeBoolean(*static_cast<const bool*>(value), &data); break;
    case FOUR_CHAR_CODE("pnam"): {
      // The first byte is the length and the text follows it: the bytes 3, 'a', 'b', 'c' give
      // "abc".
      const auto* text = static_cast<const UInt8*>(value);
      status = MakeStringDesc(std::string(reinterpret_cast<const char*>(text + 1), text[0]), typeChar, &data);
      break;
    }
    default: return noErr;
  }
  Desc window_specifier;
  Desc specifier;
  if (status == noErr) status = MakeGenericWindowSpecifier(window, by_name, &window_specifier);
  // Nesting the window's specifier as the container makes the target read as a property of that
  // window, such as the bounds of window 1.
  if (status == noErr) status = MakePropertySpecifier(property, &window_specifier, &specifier);
  if (status == noErr) status = RecordSetData(&specifier, &data);
  return status;
}

OSErr MakeWindowSpecifier(WindowRef window, bool by_name, AEDesc* result) {
  // Set to null first, so that the caller holds a valid empty descriptor even when a later step
  // fails.
  InitNullDesc(result);
  const SInt16 kind = UCarbon::GetWindowKind(window);
  Desc key;
  Desc container;
  OSErr status = noErr;
  if (by_name) {
    // Only kind 9 is looked up in the window table. If no record is found there, the name falls
    // back to the window's title, as for the other kinds.
    const TransferWindow* connection = kind == 9 ? TransferWindowOf(window) : nullptr;
    status =
        MakeStringDesc(connection != nullptr ? std::string(connection->host) : WindowTitle(window), typeChar, &key);
  } else {
    // Counted among windows of the same kind, to match the class that WindowKindToClass puts in
    // the specifier below.
    status = MakeLongDesc(SInt32(IndexOfWindow(window, kind)), typeSInt32, &key);
  }
  if (status == noErr)
    status = CreateObjSpecifier(WindowKindToClass(kind), &container, by_name ? formName : formAbsolutePosition, &key,
                                false, result);
  return status;
}

OSErr RecordWindowSave(WindowRef window, DescType, const FSSpec& file) {
  if (!CanRecord()) return noErr;
  Desc specifier;
  Desc target;
  OSErr status = MakeWindowSpecifier(window, true, &specifier);
  // The destination goes into the event's 'kfil' parameter, while the window is the direct object.
  if (status == noErr) status = MakeFileDesc(file, typeFSS, &target);
  if (status == noErr)
    status = RecordEvent1Param(kCoreSuite, FOUR_CHAR_CODE("save"), &specifier, FOUR_CHAR_CODE("kfil"), &target);
  return status;
}

// The window class argument is ignored: MakeWindowSpecifier works out the class from the window's
// kind. Codes handled in this switch name the window by its program class; those passed on to
// RecordWindowProperty name it as a generic window.
OSErr RecordWindowPropertyChange(WindowRef window, DescType, DescType property, const void* value, bool by_name) {
  if (!CanRecord()) return noErr;
  Desc data;
  OSErr status = noErr;
  switch (property) {
    case FOUR_CHAR_CODE("pEnc"):
    case FOUR_CHAR_CODE("pITx"): status = MakeBoolean(*static_cast<const bool*>(value), &data); break;
    case FOUR_CHAR_CODE("pTxM"):
    case FOUR_CHAR_CODE("pUpF"):
      status = MakeOSTypeDesc(*static_cast<const UInt32*>(value), typeEnumerated, &data);
      break;
    case FOUR_CHAR_CODE("pWDr"): status = MakeCStringDesc(static_cast<const char*>(value), typeChar, &data); break;
    // The sort column needs the window classes' column names, which scripts
    // do not have yet.
    case FOUR_CHAR_CODE("pVOr"): return noErr;
    default: return RecordWindowProperty(window, property, value, by_name);
  }
  Desc window_specifier;
  Desc specifier;
  if (status == noErr) status = MakeWindowSpecifier(window, by_name, &window_specifier);
  if (status == noErr) status = MakePropertySpecifier(property, &window_specifier, &specifier);
  if (status == noErr) status = RecordSetData(&specifier, &data);
  return status;
}

// Takes a class and not a window, so the recorded command is aimed at window 1 of that class,
// whichever window the user acted on. It suits commands that apply to the first window.
OSErr RecordWindowCommand(AEEventClass event_class, AEEventID event_id, DescType window_class) {
  if (!CanRecord()) return noErr;
  Desc specifier;
  OSErr status = MakeFirstWindowSpecifier(window_class, &specifier);
  if (status == noErr) status = RecordEvent(event_class, event_id, &specifier);
  return status;
}

OSErr RecordOpenWindow(DescType window_class) {
  return RecordWindowCommand(kRequiredSuite, FOUR_CHAR_CODE("odoc"), window_class);
}

OSErr RecordViewFileList() { return RecordWindowCommand(kProgramSuite, FOUR_CHAR_CODE("VwFL"), cQWA); }

OSErr RecordRefresh() { return RecordWindowCommand(kProgramSuite, FOUR_CHAR_CODE("Rfsh"), cQWA); }

// Unlike the other window commands, the direct object is not the window but its 'pPDr' property,
// so the specifier is built in two steps before the open event is sent.
OSErr RecordOpenParentFolder() {
  if (!CanRecord()) return noErr;
  Desc window;
  Desc specifier;
  OSErr status = MakeFirstWindowSpecifier(cQWA, &window);
  if (status == noErr) status = MakePropertySpecifier(FOUR_CHAR_CODE("pPDr"), &window, &specifier);
  if (status == noErr) status = RecordEvent(kRequiredSuite, FOUR_CHAR_CODE("odoc"), &specifier);
  return status;
}

OSErr RecordNewShortcutList() {
  if (!CanRecord()) return noErr;
  Desc location;
  OSErr status = MakeBeginningLocation(&location);
  // Making a new object needs a class and a place to put it; the two null arguments leave out the
  // optional parts, of which RecordNewConnection fills in the properties.
  if (status == noErr) status = RecordMakeNew(FOUR_CHAR_CODE("cQWD"), &location, nullptr, nullptr);
  return status;
}

// Copies the fields out of the window's record and passes them to the other overload, which does
// the recording. Of the password only its presence is carried over, so its text goes no further
// than this function.
OSErr RecordNewConnection(const TransferWindow& connection) {
  NewConnectionRecording recording;
  recording.host = connection.host;
  recording.user = connection.user;
  recording.has_password = connection.password[0] != '\0';
  recording.folder = connection.initial_path;
  recording.connection_kind = connection.conn_kind;
  recording.protect = connection.protect != 0;
  return RecordNewConnection(recording);
}

OSErr RecordNewConnection(const NewConnectionRecording& connection) {
  if (!CanRecord()) return noErr;
  Desc location;
  Desc properties;
  OSErr status = MakeBeginningLocation(&location);
  if (status == noErr) status = AECreateList(nullptr, 0, true, &properties);
  // Does nothing once a step has failed, so the calls below can follow each other without checks.
  // An empty text leaves its key out of the record: a connection without a user name gets no
  // 'pUid' instead of an empty one.
  auto put_text = [&](AEKeyword key, const std::string& text) {
    if (status != noErr || text.empty()) return;
    Desc value;
    status = MakeStringDesc(text, typeChar, &value);
    if (status == noErr) status = AEPutParamDesc(&properties, key, &value);
  };
  put_text(FOUR_CHAR_CODE("pHNm"), connection.host);
  put_text(FOUR_CHAR_CODE("pUid"), connection.user);
  // Never the password itself.
  if (connection.has_password) put_text(FOUR_CHAR_CODE("pPwd"), RecordedPasswordPlaceholder());
  put_text(FOUR_CHAR_CODE("pSDr"), connection.folder);
  // Plain FTP gets neither key. Any other kind gets both, even when protection is off: kind 3
  // without protection writes 'pAut' as 'aSFT' and 'pEnc' as 0.
  if (status == noErr && connection.connection_kind != kConnFTP) {
    const OSType authentication = AuthenticationEnumerator(connection.connection_kind);
    status = AEPutParamPtr(&properties, FOUR_CHAR_CODE("pAut"), typeEnumerated, &authentication, 4);
    const UInt8 protect = connection.protect ? 1 : 0;
    if (status == noErr) status = AEPutParamPtr(&properties, FOUR_CHAR_CODE("pEnc"), kBooleanType, &protect, 1);
  }
  if (status == noErr) status = RecordMakeNew(cQWA, &location, nullptr, &properties);
  return status;
}

// Runs at the end of a drag or resize, and only when the RecordWindowMovement setting is on as
// well as the recording gate.
void RecordWindowBounds(WindowRef window) {
  if (!CanRecord() || !RecordWindowMovement.Get()) return;
  Rect bounds;
  if (GetWindowBounds(window, kWindowGlobalPortRgn, &bounds) != noErr) return;
  Rect previous;
  // The comparison is with the bounds last recorded for this window, kept as a window property.
  // While none are stored, known is false and the bounds are recorded whatever they are.
  const bool known =
      GetWindowProperty(window, kBoundsTagCreator, kBoundsTag, sizeof previous, nullptr, &previous) == noErr;
  // A drag that ends where it began records nothing.
  if (known && std::memcmp(&previous, &bounds, sizeof bounds) == 0) return;
  // Sent before the new bounds are stored, by position rather than by title. Storing doesn't
  // depend on the result, so a failed recording is not repeated for the same bounds.
  RecordWindowProperty(window, FOUR_CHAR_CODE("pbnd"), &bounds, false);
  SetWindowProperty(window, kBoundsTagCreator, kBoundsTag, sizeof bounds, &bounds);
}

// The event may be null or lack the part code; the window's present state is then asked instead.
// With a part code, inZoomOut records true and any other part records false.
void RecordWindowZoom(WindowRef window, EventRef event) {
  if (!CanRecord() || !RecordWindowMovement.Get()) return;
  WindowPartCode part = 0;
  bool zoomed = false;
  if (event != nullptr && GetEventParameter(event, kEventParamWindowPartCode, typeWindowPartCode, nullptr, sizeof part,
                                            nullptr, &part) == noErr)
    zoomed = part == inZoomOut;
  else
    zoomed = IsWindowInStandardState(window, nullptr, nullptr);
  RecordWindowProperty(window, FOUR_CHAR_CODE("pzum"), &zoomed, false);
}

void RecordWindowClosing(WindowRef window, EventRef event) {
  const SInt16 kind = UCarbon::GetWindowKind(window);
  // Only kinds 9 to 12 have their closing recorded; other windows close without a line in the
  // script.
  if (kind < 9 || kind > 12) return;
  // The first test is for an unset function, the second calls it. During a quit the closings
  // follow from the quit itself, which RecordQuit records as one event.
  if (quit_sequence_running() && quit_sequence_running()()) return;
  Boolean not_recorded = false;
  // Whoever sends the close event can attach 'Qnor' as true to keep it out of the script. A
  // missing or false parameter, or no event at all, lets the closing be recorded.
  if (event != nullptr &&
      GetEventParameter(event, kCloseNotRecorded, typeBoolean, nullptr, sizeof not_recorded, nullptr, &not_recorded) ==
          noErr &&
      not_recorded)
    return;
  RecordWindowClose(window);
}

void InstallWindowRecordingHandlers(WindowRef window) {
  static const EventTypeSpec kEvents[] = {{kEventClassWindow, kEventWindowDragCompleted},
                                          {kEventClassWindow, kEventWindowResizeCompleted},
                                          {kEventClassWindow, kEventWindowZoomed},
                                          {kEventClassWindow, kEventWindowClose}};
  // The window is passed as user data, because RecordingEventHandler takes the window from there
  // and not from the event.
  InstallEventHandler(GetWindowEventTarget(window), NewEventHandlerUPP(RecordingEventHandler),
                      UInt32(sizeof kEvents / sizeof kEvents[0]), kEvents, window, nullptr);
}

// Connects the user interface's hooks to the recorders. The results are dropped in the lambdas, so
// a recording that fails does not disturb the action the user took. Until this has run, the hooks
// assigned here do not lead to this code.
void InstallScriptRecorders() {
  ScriptRecorders& recorders = script_recorders();
  recorders.install_window_handlers = InstallWindowRecordingHandlers;
  recorders.window_closed = RecordWindowClosing;
  recorders.set_bool_property = [](OSType property, bool value) { RecordSetPropertyEvent(property, value); };
  recorders.set_number_property = [](OSType property, SInt32 value) {
    // 16-bit settings are passed as their 16-bit value.
    const ApplicationProperty* row = FindApplicationProperty(property);
    // Decides which overload is called, and so how many bytes MakePropertyValue finds behind the
    // pointer. A code without a row takes the 16-bit path, where the missing row means nothing is
    // recorded.
    const bool wide = row != nullptr && (row->kind == ApplicationValueKind::kLong ||
                                         property == FOUR_CHAR_CODE("pNfO") || property == FOUR_CHAR_CODE("pPEc"));
    if (wide)
      RecordSetPropertyEvent(property, value);
    else
      RecordSetPropertyEvent(property, SInt16(value));
  };
  recorders.set_text_property = [](OSType property, const std::string& value) {
    RecordSetPropertyEvent(property, value);
  };
  recorders.download_mode_chosen = [](WindowRef window, OSType enumerator) {
    // RecordWindowPropertyChange reads an enumerator through a const UInt32 pointer, so the value
    // needs a variable of exactly that type.
    const UInt32 value = enumerator;
    RecordWindowPropertyChange(window, cQWA, FOUR_CHAR_CODE("pTxM"), &value, true);
  };
  recorders.upload_format_chosen = [](WindowRef window, SInt32 format_code) {
    // The window hands over a format code; scripts use the enumerator, so it is translated before
    // recording.
    const UInt32 value = FormatCodeToEnum(SInt16(format_code));
    RecordWindowPropertyChange(window, cQWA, FOUR_CHAR_CODE("pUpF"), &value, true);
  };
  recorders.window_save = [](WindowRef window, const FSSpec& file) { RecordWindowSave(window, 0, file); };
  recorders.window_selected = [](WindowRef window) {
    // Selecting is recorded as setting the window's index to 1. The window goes by name, because
    // its position is the very thing that changes: once in front it would be recorded as window 1
    // being moved to 1.
    const SInt32 front = 1;
    RecordWindowProperty(window, FOUR_CHAR_CODE("pidx"), &front, true);
  };
  recorders.open_window = [](OSType window_class) { RecordOpenWindow(window_class); };
  recorders.refresh = [] { RecordRefresh(); };
  recorders.quit = [] { RecordQuit(); };
  recorders.new_connection = [](const NewConnectionRecording& connection) { RecordNewConnection(connection); };
  recorders.shortcut_created = [](WindowRef window, const ShortcutRecord& record) {
    RecordShortcutCreation(window, record);
  };
  recorders.shortcut_text_changed = [](WindowRef window, const std::string& name, OSType property,
                                       const std::string& text) {
    // The text is passed as a C string that belongs to the caller's string, so it is valid only
    // for the length of this call.
    RecordShortcutPropertyChange(window, name, property, text.c_str());
  };
  // The old name is passed along with the record, because an edit may have changed the name that
  // scripts would find the shortcut by.
  recorders.shortcut_edited = [](WindowRef window, const std::string& old_name, const ShortcutRecord& record) {
    RecordShortcutEdit(window, old_name, record);
  };
  recorders.shortcut_deleted = [](WindowRef window, const std::string& name) { RecordShortcutDelete(window, name); };
}
