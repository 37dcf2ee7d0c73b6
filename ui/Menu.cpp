#include "ui/Menu.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "ui/CarbonStatus.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace Utilities {

namespace {

constexpr OSType kToolkitCreator = FOUR_CHAR_CODE("UTLS");
constexpr OSType kStorageIDTag = FOUR_CHAR_CODE("EPKY");

UInt32 gNextStorageID = 0;

// Menus whose disposal discards their items' records. A menu leaves the set
// when it is disposed, so a later menu at the same address gets a handler too.
std::set<::MenuRef>& MenusWithDisposeHandler() {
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

void DiscardRecord(UInt32 id) {
  auto& storage = GetExternalPropertyStorage();
  // An action may add actions, or records of other items: look again each time.
  for (size_t i = 0;; ++i) {
    auto found = storage.find(id);
    if (found == storage.end() || i >= found->second.disposeActions.size()) break;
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
  menu.InstallHandler(1, &type, [raw](EventRef event, EventHandlerCallRef, EventHandlerRef) {
    if (event.GetClass() != kEventClassMenu || event.GetKind() != kEventMenuDispose) return false;
    MenusWithDisposeHandler().erase(raw);
    DiscardMenuExternalProperties(MenuRef(raw));
    return false;  // other handlers of the disposed menu still run
  });
  MenusWithDisposeHandler().insert(raw);
}

}  // namespace

// ---- Menus -------------------------------------------------------------------------

MenuRef::MenuRef(::MenuRef menu) : EventTarget(GetMenuEventTarget(menu)), mMenu(menu) { QUOLT_ASSERT(Get()); }

MenuRef::MenuRef(const MenuRef& other) : EventTarget(other), mMenu(other.mMenu) { QUOLT_ASSERT(Get()); }

MenuItemRef MenuRef::begin() const { return MenuItemRef(*this, 1); }

MenuItemRef MenuRef::end() const { return MenuItemRef(*this, MenuItemIndex(CountItems() + 1)); }

MenuItemRef MenuRef::GetItem(MenuItemIndex index) const { return MenuItemRef(*this, index); }

MenuItemRef MenuRef::Append(const std::string& text, MenuCommand command) const {
  MenuItemIndex index = 0;
  ThrowIfOSStatus(AppendMenuItemTextWithCFString(mMenu, Whisper::MakeCFString(text).Get(), 0, command, &index));
  return MenuItemRef(*this, index);
}

void MenuRef::erase(const MenuItemRef& first, const MenuItemRef& last) const {
  QUOLT_ASSERT(first.GetMenu() == *this && last.GetMenu() == *this);
  if (last.GetIndex() <= first.GetIndex()) return;
  for (MenuItemRef item = first; item != last; ++item) DiscardItemExternalProperties(item);
  ThrowIfOSStatus(DeleteMenuItems(mMenu, first.GetIndex(), ItemCount(last.GetIndex() - first.GetIndex())));
}

Menu::Menu(MenuID id, MenuAttributes attributes)
    : MenuRef([&] {
        ::MenuRef menu = nullptr;
        ThrowIfOSStatus(CreateNewMenu(id, attributes, &menu));
        return menu;
      }()) {}

Menu::Menu(::MenuRef menu) : MenuRef(menu) {}

Menu::Menu(const Menu& other) : MenuRef(other), owned_(other.owned_) {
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

MenuRef Menu::Release() {
  owned_ = false;
  return MenuRef(mMenu);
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

void MenuItemProperty::Remove() const {
  OSStatus status = RemoveMenuItemProperty(item_.GetMenu().Get(), item_.GetIndex(), creator_, tag_);
  if (status != menuPropertyNotFoundErr) ThrowIfOSStatus(status);
}

bool MenuItemProperty::Exists() const {
  ByteCount size = 0;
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
    storage.erase(id);
    throw;
  }
  return id;
}

MenuItemStorage& GetItemExternalPropertyData(UInt32 id) {
  auto found = GetExternalPropertyStorage().find(id);
  QUOLT_ASSERT(found != GetExternalPropertyStorage().end());
  return found->second;
}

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
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) DiscardItemExternalProperties(item);
}

void MenuItemExternalProperty::Set(ByteCount size, const void* data) const {
  auto bytes = std::make_shared<std::vector<char>>(size);
  if (size > 0) std::memcpy(bytes->data(), data, size);
  GetItemExternalPropertyData(id_).properties[{creator_, tag_}] = std::move(bytes);
}

void MenuItemExternalProperty::Get(ByteCount size, void* buffer) const {
  QUOLT_ASSERT(Exists());
  const auto& bytes = *GetItemExternalPropertyData(id_).properties.at({creator_, tag_});
  size_t n = std::min<size_t>(size, bytes.size());
  if (n > 0) std::memcpy(buffer, bytes.data(), n);
}

bool MenuItemExternalProperty::Exists() const {
  return GetItemExternalPropertyData(id_).properties.count({creator_, tag_}) != 0;
}

bool MenuItemExternalProperty::Remove() const {
  return GetItemExternalPropertyData(id_).properties.erase({creator_, tag_}) != 0;
}

void MenuItemExternalProperty::AddDisposeAction(const std::function<void()>& action) const {
  GetItemExternalPropertyData(id_).disposeActions.push_back(action);
}

}  // namespace Utilities
