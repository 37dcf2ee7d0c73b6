// The application object of scripts: its element counts and its properties,
// most of them the user's settings. The property table is shared with the
// preferences window, which edits the same settings by hand.
#pragma once

#include "files/ApplicationRef.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/HIToolbox/MacWindows.h"
#include "prefs/Preferences.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// How a property's value travels.
enum class ApplicationValueKind {
  kBoolean,       // 'bool'
  kShort,         // 'shor', a 16-bit number
  kUShort,        // 'long', an unsigned 16-bit number
  kLong,          // 'long', a 32-bit number
  kText,          // 'TEXT' or 'utf8'
  kEnumerated,    // 'enum', through the property's enumeration map
  kFileTypeFlag,  // 'bool', a flag of a well-known file type
  kFile,          // 'alis' of a folder; an application by desktop ID or 'alis'
  kSetOnly,       // a file that is only set
  kStandard       // the application's own ('pcls', 'pnam', 'pcli', ...)
};

using ApplicationPreferenceSlot =
    std::variant<std::monostate, Preference<bool>*, Preference<SInt16>*, Preference<UInt16>*, Preference<PrefLong>*,
                 Preference<PrefULong>*, Preference<std::string>*>;

struct ApplicationProperty {
  DescType code;
  ApplicationValueKind kind;
  ApplicationPreferenceSlot preference;  // the setting, when the property is one
};

// Every property of the application, in the order scripts find them.
const std::vector<ApplicationProperty>& ApplicationProperties();
// nullptr for a code of no property.
const ApplicationProperty* FindApplicationProperty(DescType code);

// The enumerator of an enumerated property's stored value, and the value an
// enumerator stores (errAEEventFailed when the property refuses it,
// -10006 when the encoding is not available here).
OSType ApplicationEnumeratorOf(DescType code, SInt32 value);
OSErr ApplicationValueOfEnumerator(DescType code, OSType enumerator, SInt32* value);

// Applications as scripts name them, as the Preferences window lists them:
// by desktop file ID ("org.example.Editor.desktop"; this program is
// "quolt.desktop"), and by file ('alis') when one has no desktop entry.
OSErr MakeApplicationDesc(ApplicationRef application, AEDesc* result);
// A desktop file ID as text (errAENoSuchObject when no such entry is
// installed), or a file ('fss ', 'alis', 'fsrf', a path or file URL).
OSErr GetApplicationFromDesc(const AEDesc* desc, std::optional<ApplicationRef>* application);

// What the application shell knows and the scripting layer does not.
struct ApplicationObjectHooks {
  std::function<std::string()> process_name;
  std::function<bool()> frontmost;
  // Whether the main Shortcuts window and the transcript are visible, and the
  // number of shortcuts in the Shortcuts window's list.
  std::function<bool()> shortcuts_window_visible;
  std::function<bool()> transcript_visible;
  std::function<long()> shortcut_count;
};
ApplicationObjectHooks& application_object_hooks();

// The class handler of 'capp' and 'null'.
OSErr HandleApplicationEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                             const AEDesc* token, SInt32 extra);
OSErr CountApplicationElements(DescType element_class, AEDesc* result);
OSErr GetApplicationData(const AEDesc* token, const AEDesc* requested_type, AEDesc* result);
OSErr GetApplicationProperty(const AEDesc* token, AEDesc* result);
OSErr SetApplicationProperty(const AEDesc* token, const AEDesc* data);

// Each reads the descriptor and stores the value when the setting accepts
// it: a value the setting refuses, or a number outside its type, is -10006
// and stores nothing.
OSErr SetBoolPreferenceFromDesc(Preference<bool>& preference, const AEDesc* desc);
OSErr SetShortPreferenceFromDesc(Preference<SInt16>& preference, const AEDesc* desc);
OSErr SetUShortPreferenceFromDesc(Preference<UInt16>& preference, const AEDesc* desc);
OSErr SetLongPreferenceFromDesc(Preference<PrefLong>& preference, const AEDesc* desc);
OSErr SetStringPreferenceFromDesc(Preference<std::string>& preference, const AEDesc* desc);
