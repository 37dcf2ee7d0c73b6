/*
 * Wraps Carbon menus and items in C++ objects that turn failing statuses into exceptions, except
 * where a failure is itself the answer. An item is addressed by its menu and its index, counted
 * from 1, so inserting or deleting shifts what later references name. Data attached to items lives
 * in a map outside the Toolbox; the item itself carries just an ID as a property. Creating a
 * record also hooks up its cleanup, through a removal callback on the item and a dispose handler
 * on the menu. The rest populates menu trees, tidies separators and describes menus on a stream.
 */
#include "ui/Menu.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "ui/CarbonStatus.h"
#include "ui/Event.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace Utilities {

namespace {

// Creator and tag together name the one Toolbox property that ties an item to its record; both
// must stay the same wherever the ID is read or written.
constexpr OSType kToolkitCreator = FOUR_CHAR_CODE("UTLS");
constexpr OSType kStorageIDTag = FOUR_CHAR_CODE("EPKY");

// Counts up from 0, so 0 is a real ID. An item without an ID is therefore told by nullopt and not
// by a zero.
UInt32 gNextStorageID = 0;

// Menus whose disposal discards their items' records. A menu leaves the set
// when it is disposed, so a later menu at the same address gets a handler too.
std::set<::MenuRef>& MenusWithDisposeHandler() {
  // Allocated once and not destroyed, so that a menu disposed of while the program ends still
  // finds the set.
  static auto* menus = new std::set<::MenuRef>;
  return *menus;
}

std::optional<UInt32> ReadStorageID(const MenuItemRef& item) {
  MenuItemProperty property(item, kToolkitCreator, kStorageIDTag);
  if (!property.Exists()) return std::nullopt;
  UInt32 id = 0;
  property.Get(sizeof id, &id);
  return id;
}

// The record stays in the map while its actions run, so they can still reach its data by ID. It is
// erased after the last one, and an ID without a record is passed over, which makes a second
// discard harmless.
void DiscardRecord(UInt32 id) {
  auto& storage = GetExternalPropertyStorage();
  // An action may add actions, or records of other items: look again each time.
  for (size_t i = 0;; ++i) {
    auto found = storage.find(id);
    if (found == storage.end() || i >= found->second.disposeActions.size()) break;
    // Copied before the call, because an action that adds another may make the vector move its
    // elements while this one is still running.
    std::function<void()> action = found->second.disposeActions[i];
    action();
  }
  storage.erase(id);
}

// The item's QAction went without an erase (its menu was deleted, or the
// item by other code): its record goes with it.
void DiscardRecordOfRemovedItem(void* refCon) { DiscardRecord(UInt32(reinterpret_cast<uintptr_t>(refCon))); }

void EnsureDisposeHandler(const MenuRef& menu) {
  if (MenusWithDisposeHandler().count(menu.Get()) != 0) return;
  static const EventTypeSpec type = {kEventClassMenu, kEventMenuDispose};
  ::MenuRef raw = menu.Get();
  // The handler captures the plain menu pointer and builds a MenuRef from it when the event comes,
  // while the items can still be walked for their IDs.
  menu.InstallHandler(1, &type, [raw](EventRef event, EventHandlerCallRef, EventHandlerRef) {
    if (event.GetClass() != kEventClassMenu || event.GetKind() != kEventMenuDispose) return false;
    MenusWithDisposeHandler().erase(raw);
    DiscardMenuExternalProperties(MenuRef(raw));
    return false;  // other handlers of the disposed menu still run
  });
  // Entered after the handler is installed: if that throws, the set does not claim a handler the
  // menu lacks, and a later call tries again.
  MenusWithDisposeHandler().insert(raw);
}

}  // namespace

// ---- Menus -------------------------------------------------------------------------

MenuRef::MenuRef(::MenuRef menu) : EventTarget(GetMenuEventTarget(menu)), mMenu(menu) { QUOLT_ASSERT(Get()); }

MenuRef::MenuRef(const MenuRef& other) : EventTarget(other), mMenu(other.mMenu) { QUOLT_ASSERT(Get()); }

MenuItemRef MenuRef::begin() const { return MenuItemRef(*this, 1); }

// One past the last item: a menu of 3 items ends at index 4, and in an empty menu begin and end
// are both 1. The count is read at each call, so a loop that calls end() again sees items added
// meanwhile.
MenuItemRef MenuRef::end() const { return MenuItemRef(*this, MenuItemIndex(CountItems() + 1)); }

MenuItemRef MenuRef::GetItem(MenuItemIndex index) const { return MenuItemRef(*this, index); }

// The search covers submenus too, so the result is built on the menu the call reports, which may
// differ from this one. The count n starts at 1 for the first match. A command that is not found
// throws here, while FindItemWithCommandID returns nullopt.
MenuItemRef MenuRef::GetItemWithCommandID(MenuCommand command, UInt32 n) const {
  ::MenuRef menu = nullptr;
  MenuItemIndex index = 0;
  ThrowIfOSStatus(GetIndMenuItemWithCommandID(mMenu, command, n, &menu, &index));
  return MenuItemRef(MenuRef(menu), index);
}

std::optional<MenuItemRef> MenuRef::FindItemWithCommandID(MenuCommand command, UInt32 n) const {
  ::MenuRef menu = nullptr;
  MenuItemIndex index = 0;
  if (GetIndMenuItemWithCommandID(mMenu, command, n, &menu, &index) != noErr) return std::nullopt;
  return MenuItemRef(MenuRef(menu), index);
}

MenuRef MenuRef::GetSubmenuOfCommand(MenuCommand command, UInt32 n) const {
  return GetItemWithCommandID(command, n).GetSubmenu();
}

MenuItemRef MenuRef::insert(const MenuItemRef& position, const std::string& text, bool interpretMetaCharacters) const {
  const MenuItemRef* inInsertAt = &position;
  QUOLT_ASSERT(*this == inInsertAt->GetMenu());
  // The Toolbox inserts after the index it is given, hence the minus 1: position 1 becomes 0 and
  // puts the item first, and end() of a 3-item menu becomes 3 and appends. The new item then
  // stands at the position's own index.
  ThrowIfOSStatus(InsertMenuItemTextWithCFString(
      mMenu, Whisper::MakeCFString(text).Get(), MenuItemIndex(position.GetIndex() - 1),
      interpretMetaCharacters ? MenuItemAttributes(0) : MenuItemAttributes(kMenuItemAttrIgnoreMeta), 0));
  return MenuItemRef(*this, position.GetIndex());
}

MenuItemRef MenuRef::Append(const std::string& text, bool interpretMetaCharacters) const {
  return insert(end(), text, interpretMetaCharacters);
}

// Copies the half-open range before position, which may lie in another menu: first 2 and last 5
// copy items 2, 3 and 4. An empty or reversed range does nothing.
void MenuRef::copy(const MenuItemRef& first, const MenuItemRef& last, const MenuItemRef& position) const {
  const MenuItemRef* inFirst = &first;
  const MenuItemRef* inLast = &last;
  QUOLT_ASSERT(inFirst->GetMenu() == inLast->GetMenu());
  if (last.GetIndex() <= first.GetIndex()) return;
  ThrowIfOSStatus(CopyMenuItems(first.GetMenu().Get(), first.GetIndex(), ItemCount(last.GetIndex() - first.GetIndex()),
                                position.GetMenu().Get(), MenuItemIndex(position.GetIndex() - 1)));
}

void MenuRef::erase(const MenuItemRef& first, const MenuItemRef& last) const {
  QUOLT_ASSERT(first.GetMenu() == *this && last.GetMenu() == *this);
  if (last.GetIndex() <= first.GetIndex()) return;
  // The records must go while the indexes still name these items, since deleting moves later items
  // up. A removal callback that fires during the deletion then finds no record left and does
  // nothing.
  for (MenuItemRef item = first; item != last; ++item) DiscardItemExternalProperties(item);
  ThrowIfOSStatus(DeleteMenuItems(mMenu, first.GetIndex(), ItemCount(last.GetIndex() - first.GetIndex())));
}

void MenuRef::erase(const MenuItemRef& item) const { erase(item, item + 1); }

void MenuRef::clear() const { erase(begin(), end()); }

MenuAttributes MenuRef::GetAttributes() const {
  MenuAttributes attributes = 0;
  ThrowIfOSStatus(GetMenuAttributes(mMenu, &attributes));
  return attributes;
}

void MenuRef::ChangeAttributes(MenuAttributes set, MenuAttributes clear) const {
  ThrowIfOSStatus(ChangeMenuAttributes(mMenu, set, clear));
}

void MenuRef::SetAttributes(MenuAttributes attributes, bool on) const {
  // The same bits go into either the set or the clear mask, and the other mask is 0, so attributes
  // not named keep their state.
  ChangeAttributes(on ? attributes : 0, on ? 0 : attributes);
}

// True when all of the given bits are set, not just one of them.
bool MenuRef::TestAttributes(MenuAttributes attributes) const { return (GetAttributes() & attributes) == attributes; }

void MenuRef::Show(bool show) const { SetAttributes(kMenuAttrHidden, !show); }

std::string MenuRef::GetTitle() const {
  CFStringRef title = nullptr;
  ThrowIfOSStatus(CopyMenuTitleAsCFString(mMenu, &title));
  Whisper::MCFObject<CFStringRef> held(title, true);
  return CFStringToUTF8(held.Get());
}

namespace {

// Sends the populate event by hand, with the menu and a menu bar tracking context as parameters,
// so that handlers fill the menu without the user opening it. The submenus are walked after the
// handlers ran, so those a handler has just attached are populated too.
void Populate(const MenuRef& menu) {
  Event event = Event::Create(kEventClassMenu, kEventMenuPopulate);
  ::MenuRef raw = menu.Get();
  ThrowIfOSStatus(SetEventParameter(event.Get(), kEventParamDirectObject, typeMenuRef, sizeof raw, &raw));
  UInt32 context = kMenuContextMenuBarTracking;
  ThrowIfOSStatus(SetEventParameter(event.Get(), kEventParamMenuContext, typeUInt32, sizeof context, &context));
  menu.SendEvent(event);  // whether a handler answered does not matter
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item)
    if (item.HasSubmenu()) Populate(item.GetSubmenu());
}

}  // namespace

void MenuRef::Update() const {
  Populate(*this);
  // Comes after the whole tree is filled, so the enabling state is worked out anew for the items
  // now in the menu.
  InvalidateMenuEnabling(mMenu);
}

void MenuRef::HideRedundantSeparators() const {
  // Shown ordinary items and every separator, in menu order.
  std::vector<MenuItemRef> candidates;
  // Hidden separators are candidates again, so a separator hidden by an earlier call can come back
  // once the items around it are shown. Hidden ordinary items are left out and stay hidden.
  for (MenuItemRef item = begin(); item != end(); ++item)
    if (item.TestAttributes(kMenuItemAttrSeparator) || !item.TestAttributes(kMenuItemAttrHidden))
      candidates.push_back(item);
  auto isSeparator = [](const MenuItemRef& item) { return item.TestAttributes(kMenuItemAttrSeparator); };
  while (!candidates.empty() && isSeparator(candidates.front())) candidates.erase(candidates.begin());
  while (!candidates.empty() && isSeparator(candidates.back())) candidates.pop_back();
  // Keeps the first separator of each run. From separator, A, separator, hidden B, separator, C,
  // the trimming leaves A, two separators and C, and this pass leaves A, separator, C.
  std::vector<MenuItemRef> kept;
  for (const MenuItemRef& item : candidates)
    if (!(isSeparator(item) && !kept.empty() && isSeparator(kept.back()))) kept.push_back(item);
  for (MenuItemRef item = begin(); item != end(); ++item) {
    bool shown = std::find(kept.begin(), kept.end(), item) != kept.end();
    item.SetAttributes(kMenuItemAttrHidden, !shown);
  }
}

Menu::Menu(MenuID id, MenuAttributes attributes)
    : MenuRef([&] {
        ::MenuRef menu = nullptr;
        ThrowIfOSStatus(CreateNewMenu(id, attributes, &menu));
        return menu;
      }()) {}

// Does not retain: the caller hands over a reference it already holds, as RootMenu does with the
// one AcquireRootMenu returns.
Menu::Menu(::MenuRef menu) : MenuRef(menu) {}

Menu::Menu(const Menu& other) : MenuRef(other), owned_(other.owned_) {
  // Each owning copy holds a reference of its own to match its own release; a copy of a Menu that
  // gave up its ownership owns nothing either.
  if (owned_) ThrowIfOSStatus(RetainMenu(mMenu));
}

Menu::~Menu() {
  if (!owned_) return;
  // A destructor must not throw: a failing release is logged.
  try {
    ThrowIfOSStatus(ReleaseMenu(mMenu));
  } catch (...) {
    LogCurrentException();
  }
}

// Gives up ownership without releasing, so the reference count stays as it is and the destructor
// leaves the menu alone. The reference is now the caller's to account for.
MenuRef Menu::Release() {
  owned_ = false;
  return MenuRef(mMenu);
}

Menu Menu::RootMenu() { return Menu(AcquireRootMenu()); }

// Indexes are converted to int first, so the distance can be negative; it means something within
// one menu alone, hence the assertion.
int operator-(const MenuItemRef& left, const MenuItemRef& right) {
  const MenuItemRef* inLeft = &left;
  const MenuItemRef* inRight = &right;
  QUOLT_ASSERT(inLeft->GetMenu() == inRight->GetMenu());
  return int(left.GetIndex()) - int(right.GetIndex());
}

void MenuItemRef::SetCommandID(MenuCommand command) const {
  ThrowIfOSStatus(SetMenuItemCommandID(mMenu.Get(), mIndex, command));
}

MenuItemAttributes MenuItemRef::GetAttributes() const {
  MenuItemAttributes attributes = 0;
  ThrowIfOSStatus(GetMenuItemAttributes(mMenu.Get(), mIndex, &attributes));
  return attributes;
}

void MenuItemRef::ChangeAttributes(MenuItemAttributes set, MenuItemAttributes clear) const {
  ThrowIfOSStatus(ChangeMenuItemAttributes(mMenu.Get(), mIndex, set, clear));
}

void MenuItemRef::SetAttributes(MenuItemAttributes attributes, bool on) const {
  ChangeAttributes(on ? attributes : 0, on ? 0 : attributes);
}

bool MenuItemRef::TestAttributes(MenuItemAttributes attributes) const {
  return (GetAttributes() & attributes) == attributes;
}

void MenuItemRef::Enable(bool enable) const {
  // The item must exist: the plain calls say nothing of a missing one.
  GetAttributes();
  if (enable)
    EnableMenuItem(mMenu.Get(), mIndex);
  else
    DisableMenuItem(mMenu.Get(), mIndex);
}

bool MenuItemRef::IsEnabled() const { return !TestAttributes(kMenuItemAttrDisabled); }

void MenuItemRef::Show(bool show) const { SetAttributes(kMenuItemAttrHidden, !show); }

void MenuItemRef::SetText(const std::string& text, bool interpretMetaCharacters) const {
  // Set before the text, so that the Toolbox already knows whether to read characters such as "/"
  // and "(" as instructions when the text arrives.
  SetAttributes(kMenuItemAttrIgnoreMeta, !interpretMetaCharacters);
  ThrowIfOSStatus(SetMenuItemTextWithCFString(mMenu.Get(), mIndex, Whisper::MakeCFString(text).Get()));
}

CharParameter MenuItemRef::GetMark() const {
  // GetItemMark returns no status, so this call is what throws when the item does not exist;
  // SetMark does the same.
  GetAttributes();
  CharParameter mark = noMark;
  GetItemMark(mMenu.Get(), mIndex, &mark);
  return mark;
}

void MenuItemRef::SetMark(CharParameter mark) const {
  GetAttributes();
  SetItemMark(mMenu.Get(), mIndex, mark);
}

void MenuItemRef::SetChecked(bool checked) const { SetMark(checked ? checkMark : noMark); }

bool MenuItemRef::IsChecked() const {
  CharParameter mark = GetMark();
  // An item with another mark, such as a bullet, is neither checked nor unchecked and trips the
  // assertion; use GetMark for those.
  QUOLT_ASSERT(mark == noMark or mark == checkMark);
  return mark == checkMark;
}

UInt16 MenuItemRef::GetCommandKey() const {
  UInt16 key = 0;
  // The attribute decides whether the number is a virtual key code or a character. SetCommandKey
  // reads it the same way, so the attribute must be set before the key.
  ThrowIfOSStatus(GetMenuItemCommandKey(mMenu.Get(), mIndex, TestAttributes(kMenuItemAttrUseVirtualKey), &key));
  return key;
}

void MenuItemRef::SetCommandKey(UInt16 key) const {
  ThrowIfOSStatus(SetMenuItemCommandKey(mMenu.Get(), mIndex, TestAttributes(kMenuItemAttrUseVirtualKey), key));
}

UInt8 MenuItemRef::GetModifiers() const {
  UInt8 modifiers = 0;
  ThrowIfOSStatus(GetMenuItemModifiers(mMenu.Get(), mIndex, &modifiers));
  return modifiers;
}

void MenuItemRef::SetModifiers(UInt8 modifiers) const {
  ThrowIfOSStatus(SetMenuItemModifiers(mMenu.Get(), mIndex, modifiers));
}

MenuRef MenuItemRef::GetSubmenu() const {
  ::MenuRef submenu = nullptr;
  ThrowIfOSStatus(GetMenuItemHierarchicalMenu(mMenu.Get(), mIndex, &submenu));
  return MenuRef(submenu);
}

void MenuItemRef::SetSubmenu(const MenuRef& submenu) const {
  ThrowIfOSStatus(SetMenuItemHierarchicalMenu(mMenu.Get(), mIndex, submenu.Get()));
}

bool MenuItemRef::HasSubmenu() const {
  ::MenuRef submenu = nullptr;
  // A failing call counts as no submenu and does not throw. GetSubmenu throws or asserts instead,
  // so callers ask here first.
  return GetMenuItemHierarchicalMenu(mMenu.Get(), mIndex, &submenu) == noErr && submenu != nullptr;
}

bool MenuItemRef::HasProperty(OSType creator, OSType tag) const {
  return MenuItemProperty(*this, creator, tag).Exists();
}

void MenuItemRef::RemoveProperty(OSType creator, OSType tag) const { MenuItemProperty(*this, creator, tag).Remove(); }

// ---- Description and the enabling shortcut -----------------------------------------

namespace {

int NestingSlot() {
  // Reserves one slot in the per-stream storage of the standard library; its value starts at 0 on
  // each stream.
  static const int slot = std::ios_base::xalloc();
  return slot;
}

std::string FourChars(UInt32 code) {
  std::string text;
  // Takes the bytes from the highest down: 0x71756974 gives "quit".
  for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
  return text;
}

// Names the bits found in the list, joined by commas, and writes no line when none of them is set.
template <class Attributes>
void WriteAttributes(std::ostream& stream, const std::string& indent, Attributes attributes,
                     std::initializer_list<std::pair<Attributes, const char*>> names) {
  std::string joined;
  for (const auto& [bit, name] : names)
    if (attributes & bit) joined += (joined.empty() ? "" : ", ") + std::string(name);
  if (!joined.empty()) stream << indent << "  (" << joined << ")\n";
}

}  // namespace

void WriteMenuDescription(std::ostream& stream, const MenuRef& menu) {
  // The depth is kept on the stream, so the recursive call indents further without an extra
  // parameter: 0 spaces at the top, 4 in a submenu, 8 in the next.
  long& level = stream.iword(NestingSlot());
  const std::string indent(size_t(level) * 4, ' ');
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    stream << indent << '"' << item.GetText() << "\"\n";
    UInt8 modifiers = item.GetModifiers();
    UInt16 key = item.GetCommandKey();
    if (key != 0) {
      std::string text;
      if (modifiers & kMenuShiftModifier) text += "shift + ";
      if (modifiers & kMenuOptionModifier) text += "option + ";
      if (modifiers & kMenuControlModifier) text += "control + ";
      if (!(modifiers & kMenuNoCommandModifier)) text += "command + ";
      // Virtual key codes and characters that do not print are written as numbers: 0x41 appears as
      // A, but 0x1B as 27 and a space as 32.
      if (item.TestAttributes(kMenuItemAttrUseVirtualKey) || !(key > 0x20 && key < 0x7F))
        text += std::to_string(key);
      else
        text += char(key);
      stream << indent << text << "\n";
    }
    if (MenuCommand command = item.GetCommandID()) stream << indent << "Command ID: " << FourChars(command) << "\n";
    WriteAttributes<MenuItemAttributes>(stream, indent, item.GetAttributes(),
                                        {{kMenuItemAttrDynamic, "kMenuItemAttrDynamic"},
                                         {kMenuItemAttrHidden, "kMenuItemAttrHidden"},
                                         {kMenuItemAttrIncludeInCmdKeyMatching, "kMenuItemAttrIncludeInCmdKeyMatching"},
                                         {kMenuItemAttrDisabled, "kMenuItemAttrDisabled"},
                                         {kMenuItemAttrSeparator, "kMenuItemAttrSeparator"},
                                         {kMenuItemAttrUseVirtualKey, "kMenuItemAttrUseVirtualKey"},
                                         {kMenuItemAttrUpdateSingleItem, "kMenuItemAttrUpdateSingleItem"},
                                         {kMenuItemAttrNotPreviousAlternate, "kMenuItemAttrNotPreviousAlternate"}});
    if (item.HasSubmenu()) {
      MenuRef submenu = item.GetSubmenu();
      stream << indent << "Submenu: " << static_cast<const void*>(submenu.Get()) << "\n";
      WriteAttributes<MenuAttributes>(
          stream, indent, submenu.GetAttributes(),
          {{kMenuAttrHidden, "kMenuAttrHidden"}, {kMenuAttrAutoDisable, "kMenuAttrAutoDisable"}});
      ++level;
      try {
        WriteMenuDescription(stream, submenu);
      } catch (...) {
        // The depth must be restored on the way out of a failure too, or later output on this
        // stream would stay indented.
        --level;
        throw;
      }
      --level;
    }
  }
}

namespace {

std::map<::MenuRef, bool>& EnabledOnce() {
  static auto* map = new std::map<::MenuRef, bool>;
  return *map;
}

std::map<::MenuRef, int>& EnableCount() {
  static auto* map = new std::map<::MenuRef, int>;
  return *map;
}

}  // namespace

void InstallMenuEnablingShortcut(const MenuRef& menu) {
  bool keyWithoutCommand = false;
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.HasSubmenu())
      InstallMenuEnablingShortcut(item.GetSubmenu());
    else if (item.GetModifiers() & kMenuNoCommandModifier)
      keyWithoutCommand = true;
  }
  // Tested after the loop, so submenus get their handlers even when this menu gets none. One item
  // with a command-less key is enough to leave the menu without a handler.
  if (keyWithoutCommand) return;
  static const EventTypeSpec type = {kEventClassMenu, kEventMenuEnableItems};
  ::MenuRef raw = menu.Get();
  menu.InstallHandler(1, &type, [raw](EventRef, EventHandlerCallRef, EventHandlerRef) {
    // Looking up a menu not seen before creates its entries, false and 0, so no separate setup is
    // needed.
    bool firstTime = !EnabledOnce()[raw];
    int previous = EnableCount()[raw];
    EnableCount()[raw] = previous + 1;
    EnabledOnce()[raw] = true;
    // At the first event previous is 0 but firstTime is true, so the result is false; at the
    // second previous is 1, which gives false again. False lets the other handlers of the event
    // run.
    return previous < 1 && !firstTime;
  });
  // The key filter that clears the counts serves systems before 10.3 only,
  // which ask for enabling at every key; this one never does, so a count
  // once raised stays and nothing is swallowed.
}

std::string MenuItemRef::GetText() const {
  CFStringRef text = nullptr;
  ThrowIfOSStatus(CopyMenuItemTextAsCFString(mMenu.Get(), mIndex, &text));
  Whisper::MCFObject<CFStringRef> held(text, true);
  return CFStringToUTF8(held.Get());
}

MenuCommand MenuItemRef::GetCommandID() const {
  MenuCommand command = 0;
  ThrowIfOSStatus(GetMenuItemCommandID(mMenu.Get(), mIndex, &command));
  return command;
}

// ---- Item properties ---------------------------------------------------------------

void MenuItemProperty::Set(ByteCount size, const void* data) const {
  ThrowIfOSStatus(SetMenuItemProperty(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_, size, data));
}

void MenuItemProperty::Get(ByteCount size, void* buffer) const {
  ThrowIfOSStatus(GetMenuItemProperty(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_, size, nullptr, buffer));
}

ByteCount MenuItemProperty::GetSize() const {
  ByteCount size = 0;
  ThrowIfOSStatus(GetMenuItemPropertySize(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_, &size));
  return size;
}

void MenuItemProperty::Remove() const {
  OSStatus status = RemoveMenuItemProperty(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_);
  // Removing a property that is not there counts as done; other failures still throw.
  if (status != menuPropertyNotFoundErr) ThrowIfOSStatus(status);
}

bool MenuItemProperty::Exists() const {
  ByteCount size = 0;
  // Any failing status reads as absent, including that of an item that does not exist.
  return GetMenuItemPropertySize(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_, &size) == noErr;
}

// ---- The item storage --------------------------------------------------------------

std::map<UInt32, MenuItemStorage>& GetExternalPropertyStorage() {
  // Never destroyed: records may be discarded while the program ends.
  static auto* storage = new std::map<UInt32, MenuItemStorage>;
  return *storage;
}

UInt32 GetItemStorageID(const MenuItemRef& item) {
  auto& storage = GetExternalPropertyStorage();
  // An ID on the item is trusted when its record exists and names this same menu. If item 7's
  // property was copied into another menu, the record still names the first menu, and the copy
  // falls through to an ID of its own, which overwrites the copied one.
  if (std::optional<UInt32> id = ReadStorageID(item)) {
    auto found = storage.find(*id);
    if (found != storage.end() && found->second.menu == item.GetMenu()) return *id;
  }
  UInt32 id = gNextStorageID++;
  storage.emplace(id, MenuItemStorage{item.GetMenu(), {}, {}});
  try {
    MenuItemProperty(item, kToolkitCreator, kStorageIDTag).Set(sizeof id, &id);
    // Records never outlive their items or menus.
    ThrowIfOSStatus(QuoltSetMenuItemRemovalProc(item.GetMenu().Get(), item.GetIndex(), DiscardRecordOfRemovedItem,
                                                reinterpret_cast<void*>(uintptr_t(id))));
    EnsureDisposeHandler(item.GetMenu());
  } catch (...) {
    // After a failure the item may still carry the new ID, but without a record the next call
    // treats it as stale and assigns another.
    storage.erase(id);
    throw;
  }
  return id;
}

// The record must exist: an ID kept after its item was erased trips the assertion.
MenuItemStorage& GetItemExternalPropertyData(UInt32 id) {
  auto found = GetExternalPropertyStorage().find(id);
  QUOLT_ASSERT(found != GetExternalPropertyStorage().end());
  return found->second;
}

// Creates the ID and an empty record when the item has none, so even a lookup through here can
// write to the item.
MenuItemStorage& GetItemExternalPropertyData(const MenuItemRef& item) {
  return GetItemExternalPropertyData(GetItemStorageID(item));
}

void DiscardItemExternalProperties(const MenuItemRef& item) {
  std::optional<UInt32> id = ReadStorageID(item);
  if (!id) return;
  auto& storage = GetExternalPropertyStorage();
  auto found = storage.find(*id);
  // A copy's ID names the record of the item it was copied from.
  if (found == storage.end() || found->second.menu != item.GetMenu()) return;
  DiscardRecord(*id);
}

void DiscardMenuExternalProperties(const MenuRef& menu) {
  // The items themselves stay in the menu; their records go, and the dispose actions run.
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) DiscardItemExternalProperties(item);
}

void MenuItemExternalProperty::Set(ByteCount size, const void* data) const {
  // The bytes go into a new buffer that replaces the earlier one, so the size may change from one
  // Set to the next. With size 0 data is not read and may be null, and the property still exists.
  auto bytes = std::make_shared<std::vector<char>>(size);
  if (size > 0) std::memcpy(bytes->data(), data, size);
  GetItemExternalPropertyData(id_).properties[{creator_, tag_}] = std::move(bytes);
}

void MenuItemExternalProperty::Get(ByteCount size, void* buffer) const {
  QUOLT_ASSERT(Exists());
  const auto& bytes = *GetItemExternalPropertyData(id_).properties.at({creator_, tag_});
  // Copies the smaller of the two sizes: asking for 8 bytes of a 4-byte property fills 4 and
  // leaves the rest of the buffer as it was.
  size_t n = std::min<size_t>(size, bytes.size());
  if (n > 0) std::memcpy(buffer, bytes.data(), n);
}

bool MenuItemExternalProperty::Exists() const {
  return GetItemExternalPropertyData(id_).properties.count({creator_, tag_}) != 0;
}

bool MenuItemExternalProperty::Remove() const {
  return GetItemExternalPropertyData(id_).properties.erase({creator_, tag_}) != 0;
}

// Actions run in the order they were added, when the record is discarded; one added by a running
// action still gets its turn.
void MenuItemExternalProperty::AddDisposeAction(const std::function<void()>& action) const {
  GetItemExternalPropertyData(id_).disposeActions.push_back(action);
}

// ---- Item icons ----

void MenuItemRef::SetIcon(const IconRef& icon) const {
  // The Toolbox takes each kind of icon through a Handle parameter, and the type constant tells it
  // that this one is really an IconRef.
  ThrowIfOSStatus(SetMenuItemIconHandle(mMenu.Get(), mIndex, kMenuIconRefType, reinterpret_cast<Handle>(icon.Get())));
}

std::optional<IconRef> MenuItemRef::GetIcon() const {
  UInt8 type = kMenuNoIcon;
  Handle handle = nullptr;
  ThrowIfOSStatus(GetMenuItemIconHandle(mMenu.Get(), mIndex, &type, &handle));
  // Icons of other types are reported as none, since their handle must not be read as an IconRef.
  if (type != kMenuIconRefType || handle == nullptr) return std::nullopt;
  return IconRef(reinterpret_cast<::IconRef>(handle));
}

}  // namespace Utilities
