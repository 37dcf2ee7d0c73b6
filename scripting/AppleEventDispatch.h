// The application's Apple event entry: the object-model handler that
// resolves an event's direct object into a token and routes it to the
// handler of the object's class, the make-new handler, the recording
// notices, and the helpers every handler uses.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "scripting/Tokens.h"

#include <functional>
#include <map>
#include <string>

// Object classes known to the dispatch.
enum : DescType {
  cWindow = FOUR_CHAR_CODE("cwin"),
  cQWA = FOUR_CHAR_CODE("cQWA"),
  cQWG = FOUR_CHAR_CODE("cQWG"),
  cQHA = FOUR_CHAR_CODE("cQHA"),
  cQHB = FOUR_CHAR_CODE("cQHB"),
  cQHC = FOUR_CHAR_CODE("cQHC"),
  cRemoteURL = FOUR_CHAR_CODE("pURL"),
  cShortcut = FOUR_CHAR_CODE("cBmk"),
  cScriptingSuite = FOUR_CHAR_CODE("QuLT")
};

// A class handler: (event, reply, event class, event ID, token, extra).
using ClassHandler = std::function<OSErr(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class,
                                         AEEventID event_id, const AEDesc* token, SInt32 extra)>;
// The handlers of the object classes, as the classes install them: the
// application ('capp'), windows ('cwin'), program windows (cQWA), remote
// items (cQHA), shortcuts ('cBmk'), files ('alis').
std::map<DescType, ClassHandler>& class_handlers();
// The frontmost transfer window as a token of class cQWA, for events of the
// application that the application does not know; false when there is none.
std::function<bool(TokenRecord* record)>& front_transfer_window_token();

OSErr DispatchToClass(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                      DescType object_class, const AEDesc* token, SInt32 extra);
OSErr GetObjectValue(const AEDesc* specifier, AEDesc* result);
// Runs a class handler's routing: a result it leaves goes into the reply's
// '----'; an exception from below (a URL that does not parse, ...) is logged
// and the script hears errAEEventFailed with the reason.
OSErr RunClassRoute(AppleEvent* reply, const std::function<OSErr(AEDesc* result)>& route);
OSErr CheckRequiredParams(const AppleEvent* event);
// A failed event's reply says why in words ('errs'): the reason noted while
// it was handled (NoteEventFailure), else the status's text from the error
// table; words the handler put there already stay.
void PutEventFailureText(const AppleEvent* event, AppleEvent* reply, OSErr status);
Boolean InteractWithUser(Boolean needed);

OSErr HandleObjectEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleMakeNew(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleRecordingStarted(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleRecordingStopped(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// The handlers the application shell provides (open, reopen, quit, URLs,
// the editor's notices, preferences); a missing one is not installed.
struct ApplicationEventHandlers {
  AEEventHandlerUPP open_application = nullptr, reopen_application = nullptr, open_documents = nullptr,
                    print_documents = nullptr, quit = nullptr, show_preferences = nullptr, open_url = nullptr,
                    editor_event = nullptr;
};
// Installs the handler tables, the generic accessors and the answerer of
// scripted commands. Called once at start-up.
void InstallAppleEventHandlers(const ApplicationEventHandlers& handlers);

// Where recording notices and recorded events go: the peer that sent 'rec1'
// (its reply port) hears every event the application sends itself until it
// sends 'rec0' or its port goes. Set by the port's owner.
struct RecordingHooks {
  // The reply port of the event being handled, empty for one of our own.
  std::function<std::string(const AppleEvent* reply)> sender_port;
  // Sends a recorded event to a port; false when the port is gone.
  std::function<bool(const std::string& port, const AppleEvent& event)> send_recorded;
};
RecordingHooks& recording_hooks();
