// One running copy of the program. The first copy takes the message port of
// the program's signature; a later start hands its command line over that
// port as Apple events (a URL as 'GURL', files as one 'odoc', nothing as
// 'rapp') and ends. The running copy opens what it was handed as it opens the
// first copy's own arguments.
#pragma once

#include "core/AppleEventPort.h"
#include "platform/AppleEvents/AEDataModel.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>


// How long a later start waits for the running copy's answer.
constexpr double kHandOverAnswerSeconds = 30;

// The events that a start with these arguments (argv[1] on) asks for. An
// argument "scheme://..." is a URL, except a file URL, which names a file;
// anything else not starting with "-" is a file, relative to
// current_folder. Files that do not exist are left out and named in
// *missing. The caller disposes of the events.
std::vector<AppleEvent> events_for_arguments(const std::vector<std::string>& arguments,
                                             const std::string& current_folder, std::vector<std::string>* missing);

// Run before anything else at start: when another copy of the program holds
// the port, hands it the arguments and returns the exit status for this
// process (0 when every event was answered without error, 1 otherwise);
// -1 when no copy runs, so this one should start.
int hand_arguments_to_running_copy(int argc, char** argv);

// Makes this process the running copy: takes the port (replacing a socket
// left by a copy that ended) and hears it on the main run loop. False when
// another copy holds it or the port's folder is unsafe.
bool take_application_port();
// Stops hearing the port and removes its socket.
void release_application_port();

// The first copy's own arguments, handled like those of a later start once
// start-up is over.
void open_startup_arguments(int argc, char** argv);

// At the end of start-up: takes the port and opens the program's own
// arguments. When another copy took the port meanwhile, hands it the
// arguments instead and returns false: this copy should end. The port is
// released as the application object goes.
bool become_running_copy(int argc, char** argv);

// The running copy's answer to one handed event: the status it puts into
// the reply, and the text of a failure to take what it names.
OSErr handle_handed_event(const AppleEvent& event, std::string* failure_text = nullptr);

// Whether a message comes from a process that may hand us arguments: only
// our own user's.
bool handed_event_sender_allowed(uid_t sender, uid_t own);

// Openers of handed documents by file type. A type without one gets a line
// in the transcript; no document is ever run.
std::map<OSType, std::function<OSErr(const FSSpec& file)>>& handed_document_openers();
// Opens one document by its type, as handed documents and File > Open do:
// shortcut and mirror documents start what they name.
OSErr open_document(const FSSpec& spec);

// Sends an event to the running copy over its port; with wants_reply, waits
// up to timeout seconds for its answer, put into *reply. procNotFound when
// no copy runs, errAETimeout when it did not answer in time.
OSErr send_event_to_running_copy(const AppleEvent& event, bool wants_reply, double timeout, AppleEvent* reply);
// The same to the process that keeps the port of that name (a signature).
OSErr send_event_to_port(const std::string& port, const AppleEvent& event, bool wants_reply, double timeout,
                         AppleEvent* reply);
// The message ID of an event that a recording peer receives on its port.
constexpr SInt32 kRecordedEventMessageID = 3;

// Installs the application's Apple event handlers, the answers of events
// from other processes and the recorders' hooks; once.
void install_apple_event_handlers();
// A file given to an external editor was saved: the application sends
// itself the editor's 'FMod' notice, which uploads it.
void edited_file_saved(const std::string& path);
