// Scripts' events on program windows (transfer windows of real servers, the
// transcript, shortcut list windows): tokens of the windows, events built
// here and dispatched as the message port does, and their answers.
#pragma once

#include "tests/scripting/items/remote_item_scripts_support.h"

#include "core/TextEncodings.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/ProgramWindowProperties.h"
#include "scripting/WindowList.h"
#include "shortcuts/ShortcutListWindow.h"

#include <set>

namespace program_window_scripts {

using namespace remote_item_scripts;

// Supports tests that script program windows, with a fixture and helpers that turn windows and
// replies into values a test can compare. MakeNew sends a creation event; SpecifiersOf and
// AnsweredSpecifier then reduce a reply to Specified records, both by way of NamedOf. OpenWindows
// and OpenLists read the window tables afresh at each call. The fixture calls OpenLists before and
// after a test, so that TearDown closes just the shortcut lists the test added.
constexpr DescType cQWD = FOUR_CHAR_CODE("cQWD");
constexpr DescType cQWF = FOUR_CHAR_CODE("cQWF");
constexpr DescType kObjectSpecifier = FOUR_CHAR_CODE("obj ");

// A program window's token, the container a window specifier gives.
inline AEDesc WindowToken(DescType object_class, WindowRef window) {
  TokenRecord record;
  record.object_class = object_class;
  record.window = window;
  record.window_kind = ClassToWindowKind(object_class);
  AEDesc token;
  MakeToken(record, &token);
  return token;
}

inline std::string TitleOf(WindowRef window) {
  CFStringRef title = nullptr;
  if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) return "<none>";
  std::string text = CFStringToUTF8String(title);
  CFRelease(title);
  return text;
}

// What an object specifier names: its class, its key as text and, for one
// inside a named container, the container's key.
struct Specified {
  DescType object_class = 0;
  std::string name;
  std::string container;
  // Compares class, name and container together, which lets whole vectors of answers be checked
  // with one EXPECT_EQ.
  bool operator==(const Specified&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Specified& n) {
  // Shifting takes the code's high byte first, so cQHC prints as those four letters whatever the
  // machine's byte order.
  const char code[5] = {char(n.object_class >> 24), char(n.object_class >> 16), char(n.object_class >> 8),
                        char(n.object_class), 0};
  return out << code << " \"" << n.name << "\" of \"" << n.container << "\"";
}
// A descriptor that cannot be read as a record gives an empty Specified, and a missing part leaves
// its field at the default, so a malformed answer shows up as a mismatch.
inline Specified NamedOf(const AEDesc* specifier) {
  Specified named;
  AEDesc record;
  if (AECoerceDesc(specifier, typeAERecord, &record) != noErr) return named;
  DescType type = 0;
  Size size = 0;
  AEGetParamPtr(&record, FOUR_CHAR_CODE("want"), typeType, &type, &named.object_class, 4, &size);
  AEDesc key;
  if (AEGetParamDesc(&record, FOUR_CHAR_CODE("seld"), typeWildCard, &key) == noErr) {
    GetUTF8StringFromDesc(&key, &named.name);
    AEDisposeDesc(&key);
  }
  AEDesc container;
  if (AEGetParamDesc(&record, FOUR_CHAR_CODE("from"), typeWildCard, &container) == noErr) {
    // The recursion walks the whole chain of containers, but just the nearest one's key is kept. A
    // container that is no object specifier leaves the text empty.
    if (container.descriptorType == kObjectSpecifier) named.container = NamedOf(&container).name;
    AEDisposeDesc(&container);
  }
  AEDisposeDesc(&record);
  return named;
}
// The answer's list of specifiers.
inline std::vector<Specified> SpecifiersOf(const AppleEvent& reply) {
  std::vector<Specified> all;
  AEDesc list;
  if (AEGetParamDesc(&reply, keyDirectObject, typeAEList, &list) != noErr) return all;
  long count = 0;
  AECountItems(&list, &count);
  // Apple event lists count from 1. An item that cannot be fetched is skipped, so the result may
  // be shorter than the list.
  for (long i = 1; i <= count; ++i) {
    AEKeyword key = 0;
    AEDesc item;
    if (AEGetNthDesc(&list, i, typeWildCard, &key, &item) != noErr) continue;
    all.push_back(NamedOf(&item));
    AEDisposeDesc(&item);
  }
  AEDisposeDesc(&list);
  return all;
}
inline Specified AnsweredSpecifier(const AppleEvent& reply) {
  AEDesc d;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return Specified{};
  Specified named = NamedOf(&d);
  AEDisposeDesc(&d);
  return named;
}

class ProgramWindowScripts : public RemoteItemScripts {
 protected:
  void SetUp() override {
    RemoteItemScripts::SetUp();
    init_shortcut_list_windows();
    // Taken after the tables are set up; lists already open here are left alone by TearDown.
    lists_before_ = OpenLists();
  }
  void TearDown() override {
    // OpenLists returns its own set, so closing a window does not disturb the loop.
    for (BookmarkWindow* list : OpenLists())
      if (lists_before_.count(list) == 0) close_shortcut_list_window(list);
    RemoteItemScripts::TearDown();
  }

  const AppleEvent& MakeNew(DescType object_class, std::vector<std::pair<AEKeyword, AEDesc>> parameters) {
    parameters.insert(parameters.begin(), {FOUR_CHAR_CODE("insh"), InsertionAt(FOUR_CHAR_CODE("end "), App())});
    // Inserted at the front after the insertion location, so the class comes first, then the
    // location, then the caller's parameters.
    parameters.insert(parameters.begin(), {FOUR_CHAR_CODE("kocl"), Code(typeType, object_class)});
    return Send(Event(kCore, FOUR_CHAR_CODE("crel"), App(), std::move(parameters)));
  }

  // The transfer windows open now.
  static std::set<TransferWindow*> OpenWindows() {
    std::set<TransferWindow*> open;
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      // A slot may be empty or hold a record without a window; neither counts as open.
      if (tw != nullptr && tw->window) open.insert(tw);
    }
    return open;
  }
  static std::set<BookmarkWindow*> OpenLists() {
    std::set<BookmarkWindow*> open;
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) {
      BookmarkWindow* list = shortcut_list_window_slot(i);
      if (list != nullptr && list->window != nullptr) open.insert(list);
    }
    return open;
  }

 private:
  std::set<BookmarkWindow*> lists_before_;
};

}  // namespace program_window_scripts
