// Script recording: what the user does by hand is sent to the application
// itself as the event a script would send, marked not to be executed, so
// that a recording script editor writes the matching line. Nothing is built
// while the recording gate (CanRecord) is closed, and a failure only ends
// the recording of that one event.
#pragma once

#include "files/ApplicationRef.h"

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/ScriptRecorders.h"

#include <functional>
#include <string>

struct TransferWindow;

// The password text recorded in its place.
std::string RecordedPasswordPlaceholder();

// Setting an application property; the value is read as the property's kind
// (see ApplicationProperties): a bool, an SInt16 for 16-bit numbers and the
// 16-bit enumerated settings, an SInt32 for 32-bit numbers and NotifyOptions
// and PreferredEncoding, a std::string for texts, an FSSpec for folders.
// A code without a rule records nothing.
OSErr RecordSetPropertyEvent(DescType property, const void* value);
OSErr RecordSetPropertyEvent(DescType property, bool value);
OSErr RecordSetPropertyEvent(DescType property, const std::string& value);
OSErr RecordSetPropertyEvent(DescType property, const FSSpec& value);
OSErr RecordSetPropertyEvent(DescType property, SInt16 value);
OSErr RecordSetPropertyEvent(DescType property, SInt32 value);
// An editor or helper property, the application named as scripts name it.
OSErr RecordSetPropertyEvent(DescType property, const ApplicationRef& application);

OSErr RecordQuit();
OSErr RecordWindowClose(WindowRef window);
// 'pbnd' a Rect, 'pidx' and 'Indx' an SInt32, 'pzum' and 'pvis' a bool,
// 'pnam' a Pascal string; by name or by position among the windows.
OSErr RecordWindowProperty(WindowRef window, DescType property, const void* value, bool by_name);
OSErr RecordWindowSave(WindowRef window, DescType window_class, const FSSpec& file);
// 'pEnc' and 'pITx' a bool, 'pTxM' and 'pUpF' an enumerator (UInt32), 'pWDr'
// a C string; others as RecordWindowProperty.
OSErr RecordWindowPropertyChange(WindowRef window, DescType window_class, DescType property, const void* value,
                                 bool by_name);
// The program window: a transfer window by its host, others by title; else
// by position among the visible windows of its kind.
OSErr MakeWindowSpecifier(WindowRef window, bool by_name, AEDesc* result);
OSErr RecordWindowCommand(AEEventClass event_class, AEEventID event_id, DescType window_class);
OSErr RecordOpenWindow(DescType window_class);
OSErr RecordViewFileList();
OSErr RecordRefresh();
OSErr RecordOpenParentFolder();
OSErr RecordNewShortcutList();
OSErr RecordNewConnection(const TransferWindow& connection);
OSErr RecordNewConnection(const NewConnectionRecording& connection);

// Records the window's drags and resizes (when RecordWindowMovement is on),
// zooms and closes.
void InstallWindowRecordingHandlers(WindowRef window);
void RecordWindowBounds(WindowRef window);
void RecordWindowZoom(WindowRef window, EventRef event);
void RecordWindowClosing(WindowRef window, EventRef event);

// Whether the quit sequence is closing the windows (their closes are not
// recorded). Set by the application shell.
std::function<bool()>& quit_sequence_running();

// Fills the recorders that the windows call (ui/ScriptRecorders.h).
void InstallScriptRecorders();
