// Windows as scripts name them ('cwin'): found by position or title, their
// bounds, position in the window list, visibility and zoom read and set.
#pragma once

#include "scripting/Tokens.h"

#include <functional>

// A window's properties; a token that is no property answers the window by
// name.
OSErr GetWindowProperty(const TokenRecord& token, AEDesc* result);
OSErr SetWindowProperty(const TokenRecord& token, const AEDesc* data);
// Moves the window to the position among what CountWindows(kind) counts:
// 1 selects it, a later position sends it behind that window (past the end:
// to the back), an earlier one brings it just behind the one before.
void MoveWindowToIndex(WindowRef window, long index, SInt16 kind);

// The window's content bounds in global coordinates.
OSStatus GetWindowContentBounds(WindowRef window, Rect* bounds);

// The accessor of 'cwin' in the application, and the class handler.
OSErr InstallWindowAccessor();
OSErr AccessWindow(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                   const AEDesc* keyData, AEDesc* token, SRefCon refcon);
OSErr HandleWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                        const AEDesc* token, SInt32 extra);

// The routines that program windows share with plain ones.
OSErr DuplicateWindow(const TokenRecord& token, AEDesc* result);
OSErr CloseWindowCommand(const TokenRecord& token, OSType save_option);
OSErr DeleteWindowCommand(const TokenRecord& token);
// Runs each for every single token of a token or (nested) list; with
// collect, the results come back as a list of the same shape, else the one
// result of a single token. The first failure stops the walk.
OSErr ForEachToken(const AEDesc* token, bool collect, AEDesc* result,
                   const std::function<OSErr(const AEDesc* token, AEDesc* result)>& each);
// The call's status; an exception from below is logged and answered as its
// status (errAEEventFailed when it has none).
OSErr GuardedScriptCall(const std::function<OSErr()>& call);
// Get data ('getd') or its size ('dsiz') of every token, each value coerced
// to the event's 'rtyp' by the getter.
OSErr GetDataOfEachToken(const AppleEvent* event, AEEventID event_id, const AEDesc* token, AEDesc* result,
                         OSErr (*get)(const AEDesc* token, const AEDesc* requested, AEDesc* value));
// Duplicate ('clon') of every window token, beside itself.
OSErr DuplicateEachWindow(const AppleEvent* event, const AEDesc* token, AEDesc* result);
// The reply's '----' when the handler succeeded with a result.
OSErr PutResultInReply(OSErr status, AppleEvent* reply, AEDesc* result);

// What only the application shell can do for the windows of scripts: asking
// a window to close as its close box would (not recorded again).
struct WindowObjectHooks {
  std::function<OSStatus(WindowRef window, OSType save_option)> request_close;
};
WindowObjectHooks& window_object_hooks();
