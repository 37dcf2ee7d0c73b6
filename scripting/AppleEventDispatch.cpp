/*
 * Routes Apple events to the objects they name. An event's direct object is resolved to a token,
 * the token's class picks a handler through DispatchToClass, and a failed event's reply gets words
 * for the status if the handler gave none. Events that make something new take the class from a
 * parameter and pass the token of a container instead. The handler map, the recording hooks, the
 * recorder list and the shell's two saved handlers outlive a single event.
 * InstallAppleEventHandlers has to run first, since it fills the map and registers the entry
 * points.
 */
#include "scripting/AppleEventDispatch.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "scripting/AEDescriptors.h"
#include "scripting/ApplicationObject.h"
#include "scripting/CompatibilitySuite.h"
#include "scripting/EnumMaps.h"
#include "scripting/ConnectionRecording.h"
#include "scripting/FileObjects.h"
#include "scripting/ImportEvents.h"
#include "scripting/ProgramWindowObjects.h"
#include "scripting/RemoteItemCommands.h"
#include "scripting/ScriptRecording.h"
#include "scripting/SelfEvents.h"
#include "scripting/ShortcutObjects.h"
#include "scripting/SuspendedEvents.h"
#include "scripting/WindowObjects.h"

#include "platform/AppleEvents/AEBuild.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr AEEventClass kMiscSuite = FOUR_CHAR_CODE("misc");
constexpr AEEventID kExists = FOUR_CHAR_CODE("doex");
constexpr AEEventID kGetData = FOUR_CHAR_CODE("getd");
constexpr AEEventID kDataSize = FOUR_CHAR_CODE("dsiz");
constexpr AEEventID kGetInfo = FOUR_CHAR_CODE("GInf");
// The class assumed until a token tells another: an object that did not resolve and an empty list
// of objects both keep it.
constexpr DescType kUnknownClass = FOUR_CHAR_CODE("????");
constexpr DescType kFileClass = FOUR_CHAR_CODE("alis");

// Callers that route by the code must check status first, as a failed read can return 0.
// StatusText ignores the status because it wants the codes only for wording.
OSType ReadAttributeCode(const AppleEvent* event, AEKeyword keyword, OSErr* status) {
  OSType code = 0;
  DescType type = 0;
  Size size = 0;
  *status = AEGetAttributePtr(event, keyword, typeType, &type, &code, sizeof code, &size);
  // The manager reports the attribute's real size, which can differ from the buffer's, so a code
  // that is not exactly four bytes is turned into an error here.
  if (*status == noErr && size != 4) *status = errAEWrongDataType;
  return code;
}

// The peers recording the application's actions, by reply port.
std::vector<std::string>& Recorders() {
  static std::vector<std::string> recorders;
  return recorders;
}

// Sends the event and prunes the list in one pass: remove_if calls the predicate once for each
// port, so each recorder gets the event once, and a false answer drops its port. Without a
// send_recorded hook the list stays as it is.
void SendToRecorders(const AppleEvent& event) {
  std::vector<std::string>& recorders = Recorders();
  const RecordingHooks& hooks = recording_hooks();
  if (!hooks.send_recorded) return;
  // A recorder whose port has gone hears nothing more.
  recorders.erase(std::remove_if(recorders.begin(), recorders.end(),
                                 [&](const std::string& port) { return !hooks.send_recorded(port, event); }),
                  recorders.end());
}

// A list whose items are all object specifiers, as a script writes
// {item "a" of window 1, item "b" of window 1}.
bool IsSpecifierList(const AEDesc* desc) {
  if (desc->descriptorType != typeAEList) return false;
  long count = 0;
  // An empty list does not count, so ResolveDirectObject gives it to AEResolve like any other
  // descriptor.
  if (AECountItems(desc, &count) != noErr || count == 0) return false;
  for (long i = 1; i <= count; ++i) {
    ScopedDesc item;
    // Apple event lists count from 1. The wild card fetches the item in its own type; asking for
    // typeObjectSpecifier could coerce it and hide what the script really sent.
    if (AEGetNthDesc(desc, i, typeWildCard, nullptr, &item) != noErr ||
        item.get()->descriptorType != typeObjectSpecifier)
      return false;
  }
  return true;
}

// The direct object's token: a list of separate specifiers gives the list
// of their tokens, as one specifier of several objects does; the first that
// names nothing fails the whole.
OSErr ResolveDirectObject(const AEDesc* direct, AEDesc* token) {
  // Collects into a local list, so the caller's token is left untouched when a specifier fails,
  // and the partial list is released on the way out.
  if (!IsSpecifierList(direct)) return AEResolve(direct, 0, token);
  ScopedDesc tokens;
  OSErr status = AECreateList(nullptr, 0, false, &tokens);
  long count = 0;
  if (status == noErr) status = AECountItems(direct, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    ScopedDesc specifier;
    ScopedDesc resolved;
    status = AEGetNthDesc(direct, i, typeWildCard, nullptr, &specifier);
    if (status == noErr) status = AEResolve(specifier.get(), 0, &resolved);
    if (status != noErr) break;
    // A specifier that resolves to one object adds one token; one that resolves to several is
    // unpacked below, so the result stays flat. For example, a specifier of one item followed by
    // one of three gives four tokens, not a token and a nested list.
    if (resolved.get()->descriptorType != typeAEList) {
      status = AEPutDesc(&tokens, 0, resolved.get());
      continue;
    }
    long inner = 0;
    status = AECountItems(resolved.get(), &inner);
    for (long j = 1; j <= inner && status == noErr; ++j) {
      ScopedDesc one;
      status = AEGetNthDesc(resolved.get(), j, typeWildCard, nullptr, &one);
      if (status == noErr) status = AEPutDesc(&tokens, 0, one.get());
    }
  }
  if (status != noErr) return status;
  *token = tokens.desc;
  // The caller now owns the list. Nulling the local descriptor keeps the ScopedDesc destructor
  // from releasing the same data a second time.
  InitNullDesc(&tokens.desc);
  return noErr;
}

// The shell opens files; remote items, named by object specifiers, are
// opened by their class.
AEEventHandlerUPP shell_open_documents = nullptr;

// Decides by the direct object's type alone: a single object specifier goes through
// HandleObjectEvent, everything else, a list or a missing direct object included, to the shell's
// saved handler. The descriptor is fetched just for this test and released before the event is
// passed on whole.
OSErr OpenDocumentsOrItems(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  AEDesc direct;
  bool items = false;
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &direct) == noErr) {
    items = direct.descriptorType == typeObjectSpecifier;
    ReleaseDesc(&direct);
  }
  if (items) return HandleObjectEvent(event, reply, refcon);
  return shell_open_documents != nullptr ? shell_open_documents(event, reply, refcon) : OSErr(errAEEventNotHandled);
}

// Printing files is the shell's; windows named by object specifiers print
// through their class.
AEEventHandlerUPP shell_print_documents = nullptr;

// Makes the same choice as OpenDocumentsOrItems, with the shell's print handler as the other way
// out.
OSErr PrintDocumentsOrWindows(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  AEDesc direct;
  bool objects = false;
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &direct) == noErr) {
    objects = direct.descriptorType == typeObjectSpecifier;
    ReleaseDesc(&direct);
  }
  if (objects) return HandleObjectEvent(event, reply, refcon);
  return shell_print_documents != nullptr ? shell_print_documents(event, reply, refcon) : OSErr(errAEEventNotHandled);
}

// Declared ahead because HandleObjectEvent and HandleMakeNew, which wrap them, come before their
// definitions.
OSErr HandleObjectEventNow(const AppleEvent* event, AppleEvent* reply);
OSErr MakeNewNow(const AppleEvent* event, AppleEvent* reply);

// The words of a status that no handler explained: what the event was and
// the status's text from the error table.
std::string StatusText(const AppleEvent* event, OSErr status) {
  OSErr read = noErr;
  const AEEventClass event_class = ReadAttributeCode(event, keyEventClassAttr, &read);
  const AEEventID event_id = ReadAttributeCode(event, keyEventIDAttr, &read);
  const std::string name = CodeText(event_class) + "\\" + CodeText(event_id);
  // The object can be named only when the event has a specifier that prints as something;
  // otherwise the general wording below serves for this status too.
  if (status == errAENoSuchObject) {
    AEDesc direct;
    if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &direct) == noErr) {
      const std::string object = direct.descriptorType == typeObjectSpecifier ? QuoltAEPrintDesc(&direct) : "";
      ReleaseDesc(&direct);
      if (!object.empty())
        return (boost::format(Localize("Quolt has no such object: %1%.", "Script error; %1% = the object the event names")) %
                object)
            .str();
    }
  }
  // The scope is a named variable so that it is still alive while the return expression below is
  // evaluated.
  FailureDescriptionScope scope(
      (boost::format(Localize("The event %1% failed", "Script error; %1% = the event's class and id")) % name).str());
  return error_text_for_code(status, std::string());
}

}  // namespace

// Chooses the error text in this order: what the handler already put in the reply, the reason
// noted with NoteEventFailure, the words StatusText builds. The noted reason is taken before the
// early return, so that one noted during an event that succeeded in the end cannot turn up in a
// later event's reply.
void PutEventFailureText(const AppleEvent* event, AppleEvent* reply, OSErr status) {
  std::string text = TakeEventFailure();
  if (status == noErr || reply == nullptr || IsNullDesc(reply)) return;
  AEDesc given;
  if (AEGetParamDesc(reply, keyErrorString, typeWildCard, &given) == noErr) {
    // The handler's own words stay.
    ReleaseDesc(&given);
    return;
  }
  if (text.empty()) text = StatusText(event, status);
  AEDesc desc;
  if (MakeStringDesc(text, typeChar, &desc) == noErr) AEPutParamDesc(reply, keyErrorString, &desc);
  ReleaseDesc(&desc);
}

// A static inside the function exists from the first call on, so other source files can register
// handlers without depending on the order in which globals are initialized.
std::map<DescType, ClassHandler>& class_handlers() {
  static std::map<DescType, ClassHandler> handlers;
  return handlers;
}

// Empty until someone assigns a finder through the reference; DispatchToClass tests for that
// before calling it.
std::function<bool(TokenRecord*)>& front_transfer_window_token() {
  static std::function<bool(TokenRecord*)> find;
  return find;
}

RecordingHooks& recording_hooks() {
  static RecordingHooks hooks;
  return hooks;
}

// Several classes share one handler: cQWA to cQWG go to the one under cQWA, and the four remote
// item classes to the one under cQHA. The token is passed unchanged, so the handler can still tell
// the classes apart. The range test relies on the codes from cQWA to cQWG being in order with no
// other routed class between them. A class without a route, or a route with no handler registered,
// gives errAEEventNotHandled.
OSErr DispatchToClass(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                      DescType object_class, const AEDesc* token, SInt32 extra) {
  auto call = [&](DescType handler_class, const AEDesc* with) -> OSErr {
    auto found = class_handlers().find(handler_class);
    if (found == class_handlers().end() || !found->second) return errAEEventNotHandled;
    return found->second(event, reply, event_class, event_id, with, extra);
  };
  if (object_class == typeNull || object_class == cApplication) {
    OSErr status = call(cApplication, token);
    // Only an event without an object may move on to the front window, and only when the
    // application answered errAENoSuchObject. An event addressed to the application itself keeps
    // that status, and any other result, success or failure, is final.
    if (object_class != typeNull || status != errAENoSuchObject) return status;
    // An event the application does not know goes to the front transfer
    // window.
    TokenRecord record;
    // The finder gets a record already read from the original token. Class and kind are set after
    // it has run, so they hold whatever it wrote there.
    GetTokenRecord(token, &record);
    if (!front_transfer_window_token() || !front_transfer_window_token()(&record)) return errAENoSuchObject;
    record.object_class = cQWA;
    record.window_kind = 9;
    AEDesc window;
    status = MakeToken(record, &window);
    if (status == noErr) status = call(cQWA, &window);
    ReleaseDesc(&window);
    return status;
  }
  if (object_class == cWindow) return call(cWindow, token);
  if (object_class >= cQWA && object_class <= cQWG) return call(cQWA, token);
  if (object_class == cQHA || object_class == cQHB || object_class == cQHC || object_class == cRemoteURL)
    return call(cQHA, token);
  if (object_class == cShortcut) return call(cShortcut, token);
  if (object_class == kFileClass) return call(kFileClass, token);
  return errAEEventNotHandled;
}

// Runs a handler's work and delivers its result as the reply's direct object. A std::exception is
// stopped here and becomes errAEEventFailed, with its message in the transcript and, if a reply is
// wanted, in the error text, which PutEventFailureText then finds and keeps.
OSErr RunClassRoute(AppleEvent* reply, const std::function<OSErr(AEDesc* result)>& route) {
  AEDesc result;
  InitNullDesc(&result);
  OSErr status = noErr;
  try {
    status = route(&result);
  } catch (const std::exception& error) {
    transcript_printf("%s\n", error.what());
    status = errAEEventFailed;
    if (reply != nullptr && reply->descriptorType != typeNull) {
      AEDesc text;
      if (MakeStringDesc(error.what(), typeChar, &text) == noErr) {
        AEPutParamDesc(reply, keyErrorString, &text);
        ReleaseDesc(&text);
      }
    }
  }
  // A null result means the event succeeded with nothing to return, and a null reply means the
  // sender wants no answer; neither is an error.
  if (status == noErr && !IsNullDesc(&result) && reply != nullptr && reply->descriptorType != typeNull)
    status = AEPutParamDesc(reply, keyDirectObject, &result);
  // Adding the parameter copies the data, so the result is released on success as well as on
  // failure.
  ReleaseDesc(&result);
  return status;
}

// Gets a value without a real event by sending the class handler a "getd" and reading the direct
// object of its answer. On success the caller owns the result. A null specifier is not resolved
// and leaves the token null.
OSErr GetObjectValue(const AEDesc* specifier, AEDesc* result) {
  InitNullDesc(result);
  if (!has_object_support) return errAEEventFailed;
  AEDesc token;
  InitNullDesc(&token);
  OSErr status = specifier->descriptorType == typeNull ? OSErr(noErr) : AEResolve(specifier, 0, &token);
  if (status != noErr) return status;
  DescType object_class = GetTokenClass(&token);
  AppleEvent answer;
  AECreateList(nullptr, 0, true, &answer);
  // A record relabelled as an Apple event lets handlers fill it with the same calls as a real
  // reply. Its type is no longer typeNull, which is what makes RunClassRoute store the value in
  // it.
  answer.descriptorType = typeAppleEvent;
  AppleEvent none;
  InitNullDesc(&none);
  // The event passed is a null descriptor, so a "getd" handler reached this way finds no
  // parameters or attributes to read.
  status = DispatchToClass(&none, &answer, kCoreSuite, kGetData, object_class, &token, 0);
  if (status == noErr) status = AEGetParamDesc(&answer, keyDirectObject, typeWildCard, result);
  ReleaseDesc(&answer);
  ReleaseDesc(&token);
  return status;
}

// Call this after reading the parameters: the manager supplies the attribute while a required one
// is still unread. Finding it is therefore the failure, and errAEDescNotFound the good outcome.
OSErr CheckRequiredParams(const AppleEvent* event) {
  AEDesc missed;
  OSErr status = AEGetAttributeDesc(event, keyMissedKeywordAttr, typeWildCard, &missed);
  ReleaseDesc(&missed);
  if (status == errAEDescNotFound) return noErr;
  return status == noErr ? OSErr(errAEEventNotHandled) : status;
}

// When no interaction is needed the answer is true without asking the manager; otherwise false
// means the user may not or could not be reached, and the caller should show nothing.
Boolean InteractWithUser(Boolean needed) {
  if (!needed) return true;
  return AEInteractWithUser(kAEDefaultTimeout, nullptr, nullptr) == noErr;
}

OSErr HandleObjectEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  // Drops a reason left from earlier work. The first reason noted is the one kept, so a stale one
  // would otherwise win over this event's own.
  TakeEventFailure();
  const OSErr status = HandleObjectEventNow(event, reply);
  PutEventFailureText(event, reply, status);
  return status;
}

namespace {

// Resolves the direct object, settles what the resolution alone can answer (existence, failure, an
// empty list) and leaves the rest to the class handler.
OSErr HandleObjectEventNow(const AppleEvent* event, AppleEvent* reply) {
  OSErr status = noErr;
  AEEventClass event_class = ReadAttributeCode(event, keyEventClassAttr, &status);
  if (status != noErr) return status;
  AEEventID event_id = ReadAttributeCode(event, keyEventIDAttr, &status);
  if (status != noErr) return status;
  AEDesc direct;
  status = AEGetParamDesc(event, keyDirectObject, typeWildCard, &direct);
  // No direct object: the event is the application's.
  if (status == errAEDescNotFound) status = noErr;
  if (status != noErr) return status;
  AEDesc token;
  InitNullDesc(&token);
  OSErr resolved = noErr;
  if (IsLocalFileDesc(&direct))
    resolved = MakeFileTokens(&direct, &token);  // local files come as files, not specifiers
  else if (direct.descriptorType != typeNull)
    resolved = ResolveDirectObject(&direct, &token);
  // A list is dispatched whole under the single class GetTokenClass gives for it, so one handler
  // call covers all its tokens.
  DescType object_class = kUnknownClass;
  bool empty = false;
  if (resolved == noErr) {
    if (token.descriptorType == typeAEList) {
      long count = 0;
      AECountItems(&token, &count);
      empty = count == 0;
      if (!empty) object_class = GetTokenClass(&token);
    } else {
      TokenRecord record;
      GetTokenRecord(&token, &record);
      object_class = record.object_class;
    }
  }
  // An object that did not resolve still has kUnknownClass, so it passes the class tests and is
  // answered false with status noErr, not an error. A remote item that did resolve is excluded:
  // its token does not settle the question, and the event goes on to the class handler below.
  if (event_id == kExists && (resolved == noErr || resolved == errAENoSuchObject) && object_class != cQHA &&
      object_class != cQHB && object_class != cQHC && object_class != cRemoteURL) {
    Boolean exists = resolved == noErr;
    status = AEPutParamPtr(reply, keyDirectObject, FOUR_CHAR_CODE("bool"), &exists, 1);
  } else if (resolved != noErr) {
    status = resolved;
  } else if (empty) {
    // No matching objects is a success with nothing to do. Asked for data or info, the reply is
    // the empty list itself; asked for the size, it is 0; other events of the core and scripting
    // suites do nothing and return noErr. Events of other suites are still dispatched, under
    // kUnknownClass.
    status = noErr;
    if (event_class == kCoreSuite && event_id == kGetData) {
      status = AEPutParamDesc(reply, keyDirectObject, &token);
    } else if (event_class == kCoreSuite && event_id == kDataSize) {
      SInt32 zero = 0;
      status = AEPutParamPtr(reply, keyDirectObject, typeSInt32, &zero, sizeof zero);
    } else if (event_class == cScriptingSuite && event_id == kGetInfo) {
      status = AEPutParamDesc(reply, keyDirectObject, &token);
    } else if (event_class != kCoreSuite && event_class != cScriptingSuite) {
      status = DispatchToClass(event, reply, event_class, event_id, kUnknownClass, &token, 0);
    }
  } else {
    status = DispatchToClass(event, reply, event_class, event_id, object_class, &token, 0);
  }
  ReleaseDesc(&direct);
  ReleaseDesc(&token);
  return status;
}

}  // namespace

// Kept apart from HandleObjectEvent because the class that decides the route is the one to be
// made, given in the "kocl" parameter, not that of an existing object.
OSErr HandleMakeNew(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  TakeEventFailure();
  const OSErr status = MakeNewNow(event, reply);
  PutEventFailureText(event, reply, status);
  return status;
}

namespace {

OSErr MakeNewNow(const AppleEvent* event, AppleEvent* reply) {
  DescType new_class = 0;
  DescType type = 0;
  Size size = 0;
  OSErr status = AEGetParamPtr(event, FOUR_CHAR_CODE("kocl"), typeType, &type, &new_class, sizeof new_class, &size);
  if (status != noErr) return status;
  DescType position = 0;
  AEDesc container;
  status = GetInsertionLocation(event, &position, &container);
  // The token passed is the container's, not the new object's, and the insertion position travels
  // in the extra argument, which the other dispatches here leave at 0.
  if (status == noErr)
    status = DispatchToClass(event, reply, kCoreSuite, FOUR_CHAR_CODE("crel"), new_class, &container, SInt32(position));
  ReleaseDesc(&container);
  return status;
}

}  // namespace

OSErr HandleRecordingStarted(const AppleEvent*, AppleEvent* reply, SRefCon) {
  transcript_printf("%s", "AppleScript recording started\n");
  if (recording_hooks().sender_port) {
    std::string port = recording_hooks().sender_port(reply);
    // A peer that starts recording twice is listed once; a second entry would send it each action
    // twice. An empty port is not listed, as nothing could be sent to it.
    if (!port.empty() && std::find(Recorders().begin(), Recorders().end(), port) == Recorders().end())
      Recorders().push_back(port);
  }
  return noErr;
}

OSErr HandleRecordingStopped(const AppleEvent*, AppleEvent* reply, SRefCon) {
  transcript_printf("%s", "AppleScript recording stopped\n");
  if (recording_hooks().sender_port) {
    std::string port = recording_hooks().sender_port(reply);
    // Stopping for a port that was never listed, or was already dropped by SendToRecorders,
    // changes nothing.
    Recorders().erase(std::remove(Recorders().begin(), Recorders().end(), port), Recorders().end());
  }
  return noErr;
}

void InstallAppleEventHandlers(const ApplicationEventHandlers& handlers) {
  // A handler the shell left null is skipped, so its event stays unregistered.
  auto install = [](AEEventClass c, AEEventID i, AEEventHandlerUPP h) {
    if (h != nullptr) AEInstallEventHandler(c, i, h, nullptr, false);
  };
  install(kRequiredSuite, FOUR_CHAR_CODE("oapp"), handlers.open_application);
  install(kRequiredSuite, FOUR_CHAR_CODE("rapp"), handlers.reopen_application);
  // This and the print handler below are registered directly first, so files still open and print
  // if object support turns out to be missing. With support, the routing handlers replace them
  // further down.
  install(kRequiredSuite, FOUR_CHAR_CODE("odoc"), handlers.open_documents);
  install(kRequiredSuite, FOUR_CHAR_CODE("pdoc"), handlers.print_documents);
  install(kRequiredSuite, FOUR_CHAR_CODE("quit"), handlers.quit);
  install(kRequiredSuite, FOUR_CHAR_CODE("rec1"), HandleRecordingStarted);
  install(kRequiredSuite, FOUR_CHAR_CODE("rec0"), HandleRecordingStopped);
  install(kRequiredSuite, FOUR_CHAR_CODE("pref"), handlers.show_preferences);
  class_handlers()[cApplication] = HandleApplicationEvent;
  InstallScriptRecorders();
  InstallConnectionRecorders();
  long version = 0;
  apple_event_manager_version = AEManagerInfo(keyAEVersion, &version) == noErr ? version : 0x01008000;
  has_object_support = AEObjectInit() == noErr;
  // Everything below needs object specifiers. Without them the required events, the recording
  // notices and the application's entry in the class map remain.
  if (!has_object_support) return;
  // The manager prefers a handler registered for an exact event id to a wild card, so "crel",
  // "ImTr" and "ImIn" below reach their own handlers although their suites are covered here.
  install(kCoreSuite, typeWildCard, HandleObjectEvent);
  install(cScriptingSuite, typeWildCard, HandleObjectEvent);
  install(kMiscSuite, FOUR_CHAR_CODE("slct"), HandleObjectEvent);
  install(kCoreSuite, FOUR_CHAR_CODE("crel"), HandleMakeNew);
  install(kCompatSuite, typeWildCard, HandleCompatEvent);
  install(FOUR_CHAR_CODE("GURL"), typeWildCard, handlers.open_url);
  install(FOUR_CHAR_CODE("R*ch"), typeWildCard, handlers.editor_event);
  install(cScriptingSuite, FOUR_CHAR_CODE("ImTr"), HandleImportFavorites);
  install(cScriptingSuite, FOUR_CHAR_CODE("ImIn"), HandleImportBookmarks);
  InstallGenericAccessors();
  InstallRemoteItemClasses();
  class_handlers()[cWindow] = HandleWindowEvent;
  class_handlers()[cQWA] = HandleProgramWindowEvent;
  InstallWindowAccessor();
  InstallProgramWindowAccessor();
  // The shell's handler is saved before the router is registered, because the router finds it only
  // through this variable and would answer errAEEventNotHandled without it.
  shell_print_documents = handlers.print_documents;
  install(kRequiredSuite, FOUR_CHAR_CODE("pdoc"), PrintDocumentsOrWindows);
  InstallShortcutClasses();
  InstallFileAccessors();
  shell_open_documents = handlers.open_documents;
  install(kRequiredSuite, FOUR_CHAR_CODE("odoc"), OpenDocumentsOrItems);
  // A script's command is answered when the connection command ends.
  SetScriptCommandCompleter([](AEDesc* event, AEDesc* reply, SInt16 code) {
    // With either descriptor null there is no suspended command to complete, so whichever one does
    // hold data is released here.
    if (IsNullDesc(event) || IsNullDesc(reply)) {
      ReleaseDesc(event);
      ReleaseDesc(reply);
      return;
    }
    CompleteScriptCommand(event, reply, ScriptReplyDispatcher, code);
  });
  // Reached only with object support, so without it SendToRecorders is not registered, even if a
  // peer has announced that it is recording.
  QuoltAESetRecorder(SendToRecorders);
}
