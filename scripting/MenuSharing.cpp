/*
 * Keeps a script server's menus in the program's menu bar. MenuSharingStart resets the state and
 * installs two notices; after that MenuSharingIdle does the work, removing the old menus, asking
 * the server for its list and for each menu, and inserting what came back. An update notice merely
 * marks the menus as stale for the next idle call. All of this shares one ClientState, and the
 * host supplies the sending of requests and the checks on processes through the client hooks.
 */
#include "scripting/MenuSharing.h"

#include "core/ErrorHandling.h"
#include "core/UCarbon.h"
#include "scripting/AEDescriptors.h"

#include <QMenu>

#include <cstring>

namespace {

constexpr AEEventClass kOwnSignature = FOUR_CHAR_CODE("QuLT");
constexpr AEEventID kGetMenuArray = FOUR_CHAR_CODE("gmry");
constexpr AEEventID kGetMenuHandle = FOUR_CHAR_CODE("gmhd");
constexpr AEEventID kUpdateMenus = FOUR_CHAR_CODE("updm");
constexpr AEEventID kScriptDone = FOUR_CHAR_CODE("done");
constexpr AEKeyword kMenuProcess = FOUR_CHAR_CODE("menp");
constexpr AEKeyword kFirstMenuID = FOUR_CHAR_CODE("res1");
constexpr AEKeyword kMenuIndex = FOUR_CHAR_CODE("idix");
// This bit comes from the server's record. The next one is set and cleared here alone, to remember
// which menus InsertMenus has dealt with.
constexpr UInt16 kSubmenuFlag = 0x8000;
constexpr UInt16 kInMenuBarFlag = 0x4000;
// A server's answers are outside input: these bound what is taken of them.
constexpr size_t kMaxSharedMenus = 32;
constexpr long kMaxSharedMenuItems = 256;
constexpr size_t kMaxMenuTextBytes = 255;

// One record of the shared menu list.
struct SharedMenu {
  MenuID id = 0;
  UInt16 flags = 0;
  // Holds a reference that DisposeList releases. Copying the record adds none, so just one list at
  // a time may own it.
  MenuRef menu = nullptr;
};

struct ClientState {
  bool initialized = false;
  // Set while the server is asked: the wait runs the event loop, whose idle
  // timer must not ask again.
  bool retrieving = false;
  // True from the start, so that the first idle call in front fetches the menus.
  bool menus_need_updating = true;
  bool script_running = false;
  bool cancel_requested = false;
  UInt32 script_id = 0;
  bool has_list = false;
  std::vector<SharedMenu> list;
  MenuSharingErrorProc error_proc;
};

ClientState& State() {
  static ClientState state;
  return state;
}

// The record of the menu bar item whose submenu is the menu, 0 for none.
MenuItemIndex MenuBarItemOf(MenuRef root, MenuRef menu) {
  // Menu items count from 1, which leaves 0 free for "none". The item is looked up by its submenu,
  // since a stored index would go wrong as soon as an item before it is removed.
  for (MenuItemIndex i = 1; i <= CountMenuItems(root); ++i) {
    MenuRef sub = nullptr;
    if (GetMenuItemHierarchicalMenu(root, i, &sub) == noErr && sub == menu) return i;
  }
  return 0;
}

void InsertMenus(std::vector<SharedMenu>& list) {
  MenuRef root = AcquireRootMenu();
  for (SharedMenu& shared : list) {
    // A submenu belongs to an item of another shared menu, not to the bar.
    if (root != nullptr && !(shared.flags & kSubmenuFlag)) {
      CFStringRef title = nullptr;
      CopyMenuTitleAsCFString(shared.menu, &title);
      MenuItemIndex item = 0;
      if (AppendMenuItemTextWithCFString(root, title != nullptr ? title : CFSTR(""), kMenuItemAttrIgnoreMeta, 0,
                                         &item) == noErr)
        SetMenuItemHierarchicalMenu(root, item, shared.menu);
      if (title != nullptr) CFRelease(title);
    }
    // Set for submenus too, and even if the append failed. DeleteMenus copes with that: it finds
    // no item in the bar and just clears the flag.
    shared.flags |= kInMenuBarFlag;
  }
  if (root != nullptr) ReleaseMenu(root);
}

void DeleteMenus(std::vector<SharedMenu>& list) {
  MenuRef root = AcquireRootMenu();
  for (SharedMenu& shared : list) {
    if (!(shared.flags & kInMenuBarFlag)) continue;
    if (root != nullptr)
      if (MenuItemIndex item = MenuBarItemOf(root, shared.menu)) DeleteMenuItems(root, item, 1);
    shared.flags &= UInt16(~kInMenuBarFlag);
  }
  if (root != nullptr) ReleaseMenu(root);
}

// Call this after DeleteMenus, which needs the menu references to find their items in the bar.
void DisposeList(std::vector<SharedMenu>& list) {
  for (SharedMenu& shared : list)
    if (shared.menu != nullptr) ReleaseMenu(shared.menu);
  list.clear();
}

// A request of the direct protocol, answered by the server; its direct
// object into *result.
OSErr SendServerRequest(AEEventID event_id, AEKeyword keyword, const void* data, Size size, DescType type,
                        AEDesc* result) {
  // Set to null first, so a caller may release the result after an early failure as well.
  InitNullDesc(result);
  MenuSharingClientHooks& hooks = menu_sharing_client_hooks();
  if (!hooks.send_request) return procNotFound;
  AEDesc target;
  InitNullDesc(&target);
  AppleEvent event;
  OSErr status = AECreateAppleEvent(kMenuSharingServerSignature, event_id, &target, kAutoGenerateReturnID,
                                    kAnyTransactionID, &event);
  if (status != noErr) return status;
  const SInt32 own = SInt32(kOwnSignature);
  status = AEPutParamPtr(&event, kMenuProcess, typeSInt32, &own, sizeof own);
  if (status == noErr && data != nullptr) status = AEPutParamPtr(&event, keyword, type, data, size);
  AppleEvent reply;
  InitNullDesc(&reply);
  if (status == noErr) status = hooks.send_request(kMenuSharingServerSignature, event, &reply);
  AEDisposeDesc(&event);
  if (status == noErr) {
    // A request can be delivered and still be refused: the server then puts its error in the
    // reply. Taking that over as the status keeps the direct object of such a reply from being
    // read.
    SInt16 error = 0;
    DescType got = 0;
    Size actual = 0;
    if (AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, &got, &error, sizeof error, &actual) == noErr &&
        error != noErr)
      status = error;
  }
  if (status == noErr) status = AEGetParamDesc(&reply, keyDirectObject, typeWildCard, result);
  ReleaseDesc(&reply);
  return status;
}

// One menu as the server describes it: a list of texts, the title and then
// the items.
OSErr MakeMenu(const AEDesc& described, MenuID id, MenuRef* menu) {
  *menu = nullptr;
  long count = 0;
  OSErr status = AECountItems(&described, &count);
  if (status != noErr) return status;
  // The title counts as one text, so 257 is the most for 256 items, and a list without even a
  // title is refused.
  if (count < 1 || count > kMaxSharedMenuItems + 1) return errAEWrongDataType;
  // All the texts are read and checked before the menu is created, so a bad one leaves no
  // half-built menu to release.
  std::vector<std::string> texts;
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    status = AEGetNthDesc(&described, i, typeWildCard, nullptr, &item);
    std::string text;
    if (status == noErr) status = GetUTF8StringFromDesc(&item, &text);
    if (status == noErr && text.size() > kMaxMenuTextBytes) status = errAEWrongDataType;
    if (status == noErr) texts.push_back(text);
    ReleaseDesc(&item);
  }
  if (status != noErr) return status;
  status = CreateNewMenu(id, 0, menu);
  if (status != noErr) return status;
  for (size_t i = 0; i < texts.size(); ++i) {
    CFStringRef text = CFStringCreateWithCString(nullptr, texts[i].c_str(), kCFStringEncodingUTF8);
    if (text == nullptr) continue;
    if (i == 0)
      SetMenuTitleWithCFString(*menu, text);
    else
      AppendMenuItemTextWithCFString(*menu, text, kMenuItemAttrIgnoreMeta, 0, nullptr);
    CFRelease(text);
  }
  return noErr;
}

// The server's menu list and each of its menus; false, with nothing kept,
// on any failure.
bool RetrieveMenus(MenuID base, std::vector<SharedMenu>* list) {
  AEDesc answer;
  const SInt16 first = base;
  if (SendServerRequest(kGetMenuArray, kFirstMenuID, &first, sizeof first, typeSInt16, &answer) != noErr) return false;
  const Size size = UCarbon::AEGetDescDataSize(&answer);
  std::vector<UInt8> bytes(size_t(size > 0 ? size : 0));
  // The answer is a row of 8-byte records: 24 bytes describe three menus, 20 bytes are malformed,
  // and 32 menus make the limit 256 bytes. A negative size reserves nothing and fails here.
  bool ok = size >= 0 && size % 8 == 0 && size_t(size / 8) <= kMaxSharedMenus &&
            (bytes.empty() || UCarbon::AEGetDescData(&answer, bytes.data(), size) == noErr);
  ReleaseDesc(&answer);
  for (size_t i = 0; ok && i < bytes.size() / 8; ++i) {
    SharedMenu shared;
    // Bytes 0 and 1 of a record are the ID, bytes 2 and 3 the flags, both in this machine's byte
    // order; the last four are not used. Copying avoids reading through a misaligned pointer.
    std::memcpy(&shared.id, &bytes[i * 8], 2);
    std::memcpy(&shared.flags, &bytes[i * 8 + 2], 2);
    // The server's value for this bit is dropped, because here it must mean that InsertMenus has
    // run on the record.
    shared.flags &= UInt16(~kInMenuBarFlag);
    // The server is asked by position, counted from 0, not by menu ID.
    const SInt16 index = SInt16(i);
    AEDesc described;
    ok = SendServerRequest(kGetMenuHandle, kMenuIndex, &index, sizeof index, typeSInt16, &described) == noErr &&
         MakeMenu(described, shared.id, &shared.menu) == noErr;
    ReleaseDesc(&described);
    if (ok) list->push_back(shared);
  }
  // All or nothing: if the third of five menus fails, the two already built are released as well.
  if (!ok) DisposeList(*list);
  return ok;
}

}  // namespace

MenuSharingClientHooks& menu_sharing_client_hooks() {
  static MenuSharingClientHooks hooks;
  return hooks;
}

// The result speaks for the notices alone. The client counts as initialized even when they could
// not be installed, so idle calls still fetch menus.
Boolean MenuSharingStart(MenuSharingErrorProc error_proc) {
  ClientState& state = State();
  state.initialized = false;
  state.error_proc = std::move(error_proc);
  state.has_list = false;
  state.list.clear();
  state.menus_need_updating = true;
  state.script_running = false;
  state.cancel_requested = false;
  state.initialized = true;
  return MenuSharingInstallNotices();
}

// Answers false just when MenuSharingStart has not run; having nothing to do, or getting no menus,
// still counts as true. The base is passed to the server as the first menu ID.
Boolean MenuSharingIdle(MenuID base) {
  ClientState& state = State();
  if (!state.initialized) return false;
  MenuSharingClientHooks& hooks = menu_sharing_client_hooks();
  const bool in_front = hooks.application_in_front && hooks.application_in_front();
  if (!in_front || !state.menus_need_updating || state.retrieving) return true;
  // The old menus go before the server is asked, so they also vanish when it has quit. This call
  // marks the menus as stale again, which is why the mark is cleared at the very end.
  MenuSharingRemoveMenus();
  if (hooks.process_running && hooks.process_running(kMenuSharingServerSignature)) {
    std::vector<SharedMenu> list;
    state.retrieving = true;
    const bool retrieved = RetrieveMenus(base, &list);
    state.retrieving = false;
    if (retrieved) {
      InsertMenus(list);
      state.list = std::move(list);
      state.has_list = true;
    }
  }
  // Cleared after a failed or skipped retrieval too. Otherwise each idle call would ask again; now
  // the next attempt waits for an update notice or a call that removes the menus.
  state.menus_need_updating = false;
  return true;
}

Boolean MenuSharingNeedsIdle() {
  const ClientState& state = State();
  return state.initialized && state.menus_need_updating;
}

Boolean MenuSharingScriptRunning() { return State().script_running; }

Boolean MenuSharingCancelScript() {
  ClientState& state = State();
  if (!state.script_running) return true;
  // The server's handlers never live in this process, so no 'kill' is
  // sent: the flag asks the script to stop.
  state.cancel_requested = true;
  return true;
}

Boolean MenuSharingRemoveMenus() {
  ClientState& state = State();
  // Set even when there is no list, so the next idle call in front fetches afresh.
  state.menus_need_updating = true;
  if (state.has_list) {
    DeleteMenus(state.list);
    DisposeList(state.list);
    state.has_list = false;
  }
  return true;
}

Boolean MenuSharingEnableMenus(Boolean enable) {
  // The menu as a whole, as its title in the menu bar shows it.
  for (SharedMenu& shared : State().list)
    if (QMenu* menu = QuoltQMenuOfMenu(shared.menu)) menu->setEnabled(enable);
  return true;
}

Boolean MenuSharingInstallNotices() {
  // Both installations are tried even if the first fails, and true needs both.
  OSErr update =
      AEInstallEventHandler(kOwnSignature, kUpdateMenus, NewAEEventHandlerUPP(MenuSharingUpdateNotice), nullptr, false);
  OSErr done =
      AEInstallEventHandler(kOwnSignature, kScriptDone, NewAEEventHandlerUPP(MenuSharingDoneNotice), nullptr, false);
  return update == noErr && done == noErr;
}

void MenuSharingRemoveNotices() {
  AERemoveEventHandler(kOwnSignature, kUpdateMenus, NewAEEventHandlerUPP(MenuSharingUpdateNotice), false);
  AERemoveEventHandler(kOwnSignature, kScriptDone, NewAEEventHandlerUPP(MenuSharingDoneNotice), false);
}

OSErr MenuSharingUpdateNotice(const AppleEvent*, AppleEvent*, SRefCon) {
  // Nothing is fetched here: asking the server from inside its own notice would nest one exchange
  // in another. The idle call does it later.
  State().menus_need_updating = true;
  if (menu_sharing_client_hooks().menus_need_updating) menu_sharing_client_hooks().menus_need_updating();
  return noErr;
}

OSErr MenuSharingDoneNotice(const AppleEvent* event, AppleEvent*, SRefCon) {
  ClientState& state = State();
  state.script_running = false;
  state.cancel_requested = false;
  // The menus are enabled before the error text is looked at, so they come back whether or not
  // there is a message.
  MenuSharingEnableMenus(true);
  if (!state.error_proc) return noErr;
  AEDesc errs;
  // No error text in the notice means there is nothing to show, and the notice is still answered
  // without error.
  if (AEGetParamDesc(event, keyErrorString, typeWildCard, &errs) != noErr) return noErr;
  std::string text;
  OSErr status = GetUTF8StringFromDesc(&errs, &text);
  ReleaseDesc(&errs);
  // The text is shown whole: a script's message is not cut at 255 bytes.
  if (status == noErr && !text.empty()) {
    // The callback is the host's code; if it throws, the exception is logged and the server still
    // gets its answer.
    try {
      state.error_proc(text);
    } catch (...) {
      LogCurrentException();
    }
  }
  return noErr;
}

std::vector<MenuRef> MenuSharingMenus() {
  std::vector<MenuRef> menus;
  // The references are lent, not retained: they hold until MenuSharingRemoveMenus releases the
  // list, which an idle call may also do.
  for (const SharedMenu& shared : State().list) menus.push_back(shared.menu);
  return menus;
}
