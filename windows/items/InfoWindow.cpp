#include "windows/items/InfoWindow.h"

#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "engine/Commands.h"
#include "engine/WindowAccessSpecs.h"
#include "net/ItemRecords.h"
#include "net/ListingRowConversions.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/ServerFileNames.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"
#include "windows/items/InfoWindowParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>

#include <boost/format.hpp>

#include <cstring>

using namespace info_window;

namespace info_window {

Preference<bool> GeneralPaneOpen(CoreFoundationPreferenceStorage<bool>("InfoWindow:GeneralPaneOpen"),
                                 ConstantDefaultPreferenceStorage<bool>(true), AlwaysValid<bool>);
Preference<bool> NamePaneOpen(CoreFoundationPreferenceStorage<bool>("InfoWindow:NamePaneOpen"),
                              ConstantDefaultPreferenceStorage<bool>(true), AlwaysValid<bool>);
Preference<bool> OwnershipPaneOpen(CoreFoundationPreferenceStorage<bool>("InfoWindow:OwnershipPaneOpen"),
                                   ConstantDefaultPreferenceStorage<bool>(false), AlwaysValid<bool>);
Preference<bool> TransferPaneOpen(CoreFoundationPreferenceStorage<bool>("InfoWindow:TransferPaneOpen"),
                                  ConstantDefaultPreferenceStorage<bool>(false), AlwaysValid<bool>);
Preference<SInt32> UnixPermissionsStyle(CoreFoundationPreferenceStorage<SInt32>("InfoWindow:UnixPermissionsStyle"),
                                        ConstantDefaultPreferenceStorage<SInt32>(0),
                                        [](SInt32 value) { return InRange32(0, 2, value); });

const Utilities::Icon& MultipleItemsIcon() {
  static const Utilities::Icon icon = NewMultipleItemsIcon();
  return icon;
}

Utilities::Icon NewMultipleItemsIcon() {
  return Utilities::Icon::FromBundleResource(kCreator, FOUR_CHAR_CODE("MLTS"), "multiselection");
}

}  // namespace info_window

namespace {

// The longest new name: the item record's name area less its terminating
// NUL.
constexpr size_t kLongestName = sizeof(item_rec::name) - 1;

QCheckBox* BoxOf(const Utilities::WindowRef& window, SInt32 number) {
  return qobject_cast<QCheckBox*>(QuoltWidgetOfControl(ControlOf(window, number).Get()));
}

// A box's value as the window reads it: 1 set, 0 clear, 2 mixed.
SInt32 BoxValue(QCheckBox* box) {
  switch (box->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
  }
}

// Sets a box without its change reaching the window's handlers: only the
// user's clicks are changes of the state. A mixed box takes the mixed state
// only from here; a click leaves it set or clear.
void SetBoxValue(QCheckBox* box, SInt32 value) {
  QSignalBlocker quiet(box);
  box->setTristate(value == 2);
  box->setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

std::string Formatted(const std::string& format, const std::string& value) {
  return (boost::format(format) % value).str();
}

bool IsTopFolder(const ItemAccessSpec& item) { return !item.GetRemoteItemSpec().GetParentSpec(); }

UInt32 PackState(PermissionState state) { return UInt32(state.bits) << 16 | state.mask; }
PermissionState UnpackState(UInt32 packed) { return PermissionState{UInt16(packed >> 16), UInt16(packed & 0xffff)}; }

// The special bits (setuid, setgid, sticky) all items with known
// permissions share; none when they differ.
UInt16 SharedSpecialBits(const std::vector<ItemAccessSpec>& items) {
  std::optional<UInt16> shared;
  for (const ItemAccessSpec& item : items) {
    std::optional<UInt16> permissions = item.GetRemoteItemSpec().GetInfo().GetPermissions();
    if (!permissions) return 0;
    UInt16 special = UInt16(*permissions & 07000);
    if (shared && *shared != special) return 0;
    shared = special;
  }
  return shared.value_or(0);
}

SInt32 StyleOf(const Utilities::WindowRef& window) {
  return Utilities::ControlPropertyTag<SInt32>(ControlOf(window, kPermissionsField), kCreator, kStyleTag)
      .Get()
      .value_or(0);
}

void SetStyle(const Utilities::WindowRef& window, SInt32 style) {
  Utilities::ControlPropertyTag<SInt32>(ControlOf(window, kPermissionsField), kCreator, kStyleTag).Set(style);
}

void SavePanePreferences(const Utilities::WindowRef& window) {
  GeneralPaneOpen.Set(ControlOf(window, kGeneralTriangle).GetValue() != 0);
  NamePaneOpen.Set(ControlOf(window, kNameTriangle).GetValue() != 0);
  OwnershipPaneOpen.Set(ControlOf(window, kOwnershipTriangle).GetValue() != 0);
  TransferPaneOpen.Set(ControlOf(window, kTransferTriangle).GetValue() != 0);
}

// The window's "several items" title: the counted text, looked up once more
// so that a translation can give the count its proper form.
std::string SeveralItemsTitle(size_t count) {
  return LocalizeKey(Formatted(Localize("%1% items", "Info window: General/Name, number of items; %1% = item count"),
                               std::to_string(count)));
}

void FillItemCountAndSize(const Utilities::WindowRef& window, const std::optional<UInt64>& total, SInt64 files,
                          SInt64 folders) {
  const std::string files_text =
      LocalizeKey(Formatted(Localize("%1% files", "Info window: General/Contents, number of files; %1% = file count"),
                            std::to_string(files)));
  const std::string folders_text = LocalizeKey(
      Formatted(Localize("%1% folders", "Info window: General/Contents, number of folders; %1% = folder count"),
                std::to_string(folders)));
  std::string items;
  if (folders == 0)
    items = files_text;
  else if (files != 0)
    items = (boost::format(Localize("%1% and %2%", "Info window: General/Contents; %1% = files, %2% = folders")) %
             files_text % folders_text)
                .str();
  else
    items = folders_text;
  Utilities::ControlRef size = ControlOf(window, kSizeText);
  if (total) {
    Utilities::ControlFormat(size, true) % formatByteCount(*total) % items;
  } else {
    size.SetText(Formatted(Localize("%1% of unknown size", "Info window: info for items of unknown size"), items));
  }
}

// Owner or group of several items: the first known one, unless a later
// walked item has another or none.
struct SharedName {
  std::optional<std::string> reference;
  bool mixed = false;
  void Add(const std::optional<std::string>& name) {
    if (!reference) {
      if (name) reference = name;
      return;
    }
    if (!name || *name != *reference) mixed = true;
  }
};

void FillOneItem(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  const ItemAccessSpec& item = contents.items.front();
  const RemoteItemSpec& spec = item.GetRemoteItemSpec();
  const RemoteItemInfo& info = spec.GetInfo();
  const bool top = IsTopFolder(item);
  const std::string name = top ? spec.GetHost() : spec.GetName();
  const std::string title = Formatted(Localize("%1% Info", "Info Window: window title for single-item info"), name);
  window.SetTitle(title);
  Utilities::ControlFormat(ControlOf(window, kNameText), true) % name;

  const std::string kind =
      top && info.IsFolder().value_or(false) ? Localize("Server", "Info window: General/Kind") : info.GetKindString();
  Utilities::ControlFormat(ControlOf(window, kKindText), true) % kind;

  const Utilities::Icon icon = top ? spec.GetProtocol().GetIconRef() : info.GetIconRef();
  ControlOf(window, kIcon).SetIcon(icon);
  window.SetProxyIcon(icon);

  if (std::optional<UInt64> size = info.GetSize())
    ControlOf(window, kSizeText).SetText(formatByteCount(*size));
  else if (contents.folder_count != 0)
    FillItemCountAndSize(window, contents.total_size, contents.file_count, contents.folder_count);
  else
    ControlOf(window, kSizeText).SetText(Localize("Unknown", "Info window: General/size, unknown size"));

  if (std::optional<SInt64> date = info.GetDate()) {
    Utilities::ControlFormat(ControlOf(window, kDateText), true) % dateTimeText(*date + kUnixEpochIn1904Seconds);
    ShowCollapsible(ControlOf(window, kDateRow), true);
  } else {
    ShowCollapsible(ControlOf(window, kDateRow), false);
  }

  if (top) {
    ShowCollapsible(ControlOf(window, kNamePane), false);
    ShowCollapsible(ControlOf(window, kNameSeparator), false);
  } else {
    ControlOf(window, kNameField).SetText(spec.GetName());
  }

  std::optional<UInt16> permissions = info.GetPermissions();
  if (!top && permissions) {
    PermissionState state{UInt16(*permissions & kAllPermissionBits), kAllPermissionBits};
    Property<UInt32>(window, kPermissionsTag).Set(PackState(state));
    SetPermissionControls(window, state);
  } else {
    Utilities::ControlRef triangle = ControlOf(window, kOwnershipTriangle);
    if (triangle.GetValue() != 0) triangle.SimulateClick(kControlButtonPart, 0);
    ShowCollapsible(ControlOf(window, kOwnershipPane), false);
    ShowCollapsible(ControlOf(window, kOwnershipSeparator), false);
  }

  if (top) {
    ShowCollapsible(ControlOf(window, kApplyRow), false);
    for (SInt32 separator : {kApplySeparator, kTransferSeparator, kGeneralSeparator})
      ShowCollapsible(ControlOf(window, separator), false);
  }

  Utilities::ControlFormat(ControlOf(window, kOwnerText), true) %
      info.GetOwner().value_or(Localize("unknown", "Info window: unknown owner string"));
  Utilities::ControlFormat(ControlOf(window, kGroupText), true) %
      info.GetGroup().value_or(Localize("unknown", "Info window: unknown group string"));

  FillTransferPane(window, contents);
  FillPathMenu(window, contents, title);
}

void FillSeveralItems(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  const std::string title = SeveralItemsTitle(contents.items.size());
  window.SetTitle(title);
  Utilities::ControlFormat(ControlOf(window, kNameText), true) % title;
  Utilities::ControlFormat(ControlOf(window, kKindText), true) %
      Localize("Multiple items", "Info window: General/Kind");
  ControlOf(window, kIcon).SetIcon(MultipleItemsIcon());
  window.SetProxyIcon(NewMultipleItemsIcon());
  FillItemCountAndSize(window, contents.total_size, contents.file_count, contents.folder_count);
  for (SInt32 number : {kDateRow, kNamePane, kNameSeparator}) ShowCollapsible(ControlOf(window, number), false);

  // One walk for permissions, owners and groups; an item of unknown
  // permissions ends it before its owner and group are read.
  PermissionState state;
  SharedName owners, groups;
  bool first = true;
  for (const ItemAccessSpec& item : contents.items) {
    const RemoteItemInfo& info = item.GetRemoteItemSpec().GetInfo();
    std::optional<UInt16> permissions = info.GetPermissions();
    if (!permissions) {
      state.mask = 0;
      break;
    }
    const UInt16 bits = UInt16(*permissions & kAllPermissionBits);
    if (first)
      state = PermissionState{bits, kAllPermissionBits};
    else
      state = MergePermissions(state, bits);
    first = false;
    owners.Add(info.GetOwner());
    groups.Add(info.GetGroup());
  }
  SetPermissionControls(window, state);
  Property<UInt32>(window, kPermissionsTag).Set(PackState(state));

  Utilities::ControlFormat(ControlOf(window, kOwnerText), true) %
      (!owners.reference ? Localize("unknown", "Info window for multiple items: unknown owner string")
       : owners.mixed    ? Localize("multiple owners", "Info window for multiple items: owners differ")
                         : *owners.reference);
  Utilities::ControlFormat(ControlOf(window, kGroupText), true) %
      (!groups.reference ? Localize("unknown", "Info window for multiple items: unknown group string")
       : groups.mixed    ? Localize("multiple groups", "Info window for multiple items: groups differ")
                         : *groups.reference);

  FillTransferPane(window, contents);
  FillPathMenu(window, contents, title);
}

bool WindowMatches(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  if (window.GetKind() != kItemInfoWindowKind) return false;
  std::optional<ItemAccessSpec> location = Property<ItemAccessSpec>(window, kLocationTag).Get();
  if (!location || *location != contents.location) return false;
  std::optional<std::vector<ItemAccessSpec>> items = Property<std::vector<ItemAccessSpec>>(window, kItemsTag).Get();
  return items && *items == contents.items;
}

void ShowInvalidPermissionsSheet(const Utilities::WindowRef& window) {
  Utilities::Window sheet = Utilities::CreateStandardSheet(
      kAlertStopAlert, Localize("The UNIX permissions you entered are not valid.", "Info window: invalid permissions"),
      Localize(
          "UNIX permissions have to be in the numeric format (e.g., 755), the chmod format (e.g., u=rwx,g=rw,o=rw), "
          "or the ls format (e.g., rwxrw-rw-).",
          "Info window: invalid permissions explanation"),
      Utilities::AlertParams());
  sheet.Show(window);
  sheet.Release();  // the platform disposes of it when its button ends it
}

void ShowNameTooLongSheet(const Utilities::WindowRef& window) {
  Utilities::Window sheet = Utilities::CreateStandardSheet(
      kAlertStopAlert,
      Localize("The new name is too long.", "Info window: a new name longer than an item record holds"),
      Formatted(Localize("A name can have at most %1% bytes. The item was not renamed.",
                         "Info window: rename refused; %1% = the limit in bytes"),
                std::to_string(kLongestName)),
      Utilities::AlertParams());
  sheet.Show(window);
  sheet.Release();
}

// Whether the window is still there when a command it queued ends.
std::function<bool()> AliveCheck(const Utilities::WindowRef& window) {
  auto alive = std::make_shared<bool>(true);
  window.AddDisposeAction([alive] { *alive = false; });
  return [alive] { return *alive; };
}

bool RenamePending(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  if (contents.items.size() != 1 || IsTopFolder(contents.items.front())) return false;
  const std::string text = ControlOf(window, kNameField).GetText();
  return !text.empty() && text != contents.items.front().GetRemoteItemSpec().GetName();
}

bool PermissionChangePending(const Utilities::WindowRef& window) {
  std::optional<PermissionState> stored = StoredPermissionState(window);
  return stored && ReadPermissionControls(window) != *stored;
}

void QueueItemsCommand(SInt32 command, const InfoWindowContents& contents, const RecordList* names,
                       std::function<void()> completion) {
  std::optional<ItemAccessSpec> spec = contents.location_relative;
  // 0x10000: the connection window stays where it is.
  OSErr status = queue_command(command, nullptr, spec, names, nullptr, 0x10000, nullptr, nullptr, nullptr, false,
                               std::move(completion));
  if (status != noErr) ThrowWithReport(OSError(status));
}

void OnRenameDone(const Utilities::WindowRef& window, const std::function<bool()>& alive,
                  const InfoWindowContents& renamed) {
  if (!alive()) return;
  const PermissionState pending = ReadPermissionControls(window);
  const std::optional<PermissionState> stored = StoredPermissionState(window);
  FillInfoWindow(window, renamed);
  // A permission change made together with the rename follows it.
  if (stored && pending != *stored) ApplyPermissions(window, pending);
}

void RenameItem(const Utilities::WindowRef& window) {
  const InfoWindowContents contents = InfoWindowContentsOf(window);
  const std::string name = ControlOf(window, kNameField).GetText();
  // A cut name would rename the item to something the user never typed.
  if (name.size() > kLongestName) {
    ShowNameTooLongSheet(window);
    return;
  }
  item_rec old{};
  ItemRecordForItemAccessSpec(&old, contents.items_relative.front());
  item_rec renamed = old;
  std::memset(renamed.name, 0, sizeof renamed.name);
  std::memcpy(renamed.name, name.data(), name.size());

  InfoWindowContents after = contents;
  after.items.front() = ItemAccessSpecForFolderEntry(contents.location, renamed);
  after.items_relative.front() = ItemAccessSpecForFolderEntry(contents.location_relative, renamed);
  for (auto [item, location] : {std::make_pair(&after.items.front(), &after.location),
                                std::make_pair(&after.items_relative.front(), &after.location_relative)}) {
    if (std::optional<RemoteItemSpec> parent = item->GetRemoteItemSpec().GetParentSpec())
      *location = ItemAccessSpec(*parent, item->GetSessionOptions());
  }

  RecordList* names = nullptr;
  new_item_list(&names);
  append_item(names, &old, nullptr);
  append_item(names, &renamed, nullptr);
  std::function<bool()> alive = AliveCheck(window);
  try {
    QueueItemsCommand(CMD_RENAME, contents, names, [window, alive, after] { OnRenameDone(window, alive, after); });
  } catch (...) {
    dispose_item_list(&names);
    throw;
  }
  dispose_item_list(&names);
}

void Apply(const Utilities::WindowRef& window) {
  const std::string text = ControlOf(window, kPermissionsField).GetText();
  if (StoredPermissionState(window) && !text.empty() && !IsPermissionsTextValid(text)) {
    ShowInvalidPermissionsSheet(window);
    return;
  }
  const InfoWindowContents contents = InfoWindowContentsOf(window);
  if (RenamePending(window, contents))
    RenameItem(window);
  else if (PermissionChangePending(window))
    ApplyPermissions(window, ReadPermissionControls(window));
}

void OnTriangleChanged(const Utilities::WindowRef& window, SInt32 contents_number,
                       const Utilities::ControlRef& triangle) {
  ShowCollapsible(ControlOf(window, contents_number), triangle.GetValue() != 0);
  std::optional<Utilities::ControlRef> focus = window.GetKeyboardFocus();
  if (!focus || !focus->IsVisible()) {
    try {
      window.AdvanceFocus();
    } catch (const OSError&) {
      // Nothing left that takes the focus.
    }
  }
  SavePanePreferences(window);
  UpdateApplyControls(window);
}

void OnPermissionsTyped(const Utilities::WindowRef& window) {
  std::optional<std::pair<SInt32, UInt16>> parsed =
      ParsePermissionsText(ControlOf(window, kPermissionsField).GetText());
  if (!parsed) return;
  SetStyle(window, parsed->first);
  SetPermissionControls(window, PermissionState{UInt16(parsed->second & kAllPermissionBits), kAllPermissionBits});
  UpdateApplyControls(window);
}

void OnStyleButton(const Utilities::WindowRef& window, UInt32 modifiers) {
  Utilities::ControlRef field = ControlOf(window, kPermissionsField);
  const std::string text = field.GetText();
  if (!text.empty() && !IsPermissionsTextValid(text)) {
    if (info_window_shell_hooks().beep)
      info_window_shell_hooks().beep();
    else
      QApplication::beep();
    field.SelectAllText(true);
    return;
  }
  const SInt32 style = (StyleOf(window) + ((modifiers & optionKey) ? 2 : 1)) % 3;
  SetStyle(window, style);
  ShowPermissionsText(window, ReadPermissionControls(window));
  UnixPermissionsStyle.Set(style);
}

void InstallHandlers(const Utilities::WindowRef& window) {
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](Utilities::WindowRef closed) {
    std::optional<Utilities::WindowRef> front = Utilities::FindFrontWindowOfKind(kItemInfoWindowKind, true);
    if (front && *front == closed) SavePanePreferences(closed);
    return false;
  });
  window.InstallProxyIconHandler();
  InstallTitleBarHandlers(window);
  InstallTransferPaneHandlers(window);
  window.InstallCommandHandler(kApplyCommand, [window](const HICommandExtended&) {
    Apply(window);
    return true;
  });

  Utilities::ControlRef name = ControlOf(window, kNameField);
  name.InstallTextFilterProcs();
  name.InstallUTLSHandler([window](Utilities::ControlRef, Utilities::EventRef) {
    UpdateApplyControls(window);
    return false;
  });
  for (SInt32 number : kPermissionBoxes) {
    QCheckBox* box = BoxOf(window, number);
    // Any change the user makes, a mixed box's first click included.
    QObject::connect(box, &QCheckBox::stateChanged, box, [window, box](int state) {
      if (state != Qt::PartiallyChecked) box->setTristate(false);
      try {
        ShowPermissionsText(window, ReadPermissionControls(window));
        UpdateApplyControls(window);
      } catch (...) {
        LogCurrentException();
      }
    });
  }
  Utilities::ControlRef style = ControlOf(window, kStyleButton);
  window.InstallControlHitHandler(style, [window](Utilities::ControlRef, Utilities::EventRef event) {
    OnStyleButton(window, event.GetOptionalParameter<Utilities::eventParamKeyModifiers>().value_or(0));
    return true;
  });
  Utilities::ControlRef field = ControlOf(window, kPermissionsField);
  field.InstallTextFilterProcs();
  field.InstallUTLSHandler([window](Utilities::ControlRef, Utilities::EventRef) {
    OnPermissionsTyped(window);
    return false;
  });
}

void InstallTriangleHandlers(const Utilities::WindowRef& window) {
  const std::pair<SInt32, SInt32> panes[] = {{kGeneralTriangle, kGeneralContents},
                                             {kNameTriangle, kNameContents},
                                             {kOwnershipTriangle, kOwnershipContents},
                                             {kTransferTriangle, kTransferContents}};
  for (auto [triangle, contents] : panes)
    Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
        ControlOf(window, triangle), [window, contents = contents](Utilities::ControlRef changed) {
          OnTriangleChanged(window, contents, changed);
          return true;
        });
}

// Closes a pane the user left closed; the triangle's handler is not there
// yet, so nothing is saved.
void ClosePane(const Utilities::WindowRef& window, SInt32 group, SInt32 triangle, SInt32 contents, bool open) {
  if (open) return;
  if (group != 0 && ControlOf(window, group).IsCollapsed()) return;
  ShowCollapsible(ControlOf(window, contents), false);
  ControlOf(window, triangle).SetValue(0);
}

Utilities::WindowRef MakeInfoWindow(const InfoWindowContents& contents) {
  Utilities::Window window = IBNib("Info").CreateWindow("Info Window");
  window.SetKind(kItemInfoWindowKind);
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, window.Get());
  const InfoWindowShellHooks& shell = info_window_shell_hooks();
  if (shell.install_window_commands) shell.install_window_commands(window.Get());
  SetStyle(window, UnixPermissionsStyle.Get());
  AttachTransferPaneMenus(window);
  FillInfoWindow(window, contents);
  InstallHandlers(window);
  window.AutoSize();
  ClosePane(window, 0, kGeneralTriangle, kGeneralContents, GeneralPaneOpen.Get());
  ClosePane(window, kNamePane, kNameTriangle, kNameContents, NamePaneOpen.Get());
  ClosePane(window, kOwnershipPane, kOwnershipTriangle, kOwnershipContents, OwnershipPaneOpen.Get());
  ClosePane(window, kTransferPane, kTransferTriangle, kTransferContents, TransferPaneOpen.Get());
  InstallTriangleHandlers(window);
  UpdateApplyControls(window);
  if (shell.add_window_item) shell.add_window_item(window.Get());

  std::optional<Utilities::WindowRef> front = Utilities::FindFrontWindowOfKind(kItemInfoWindowKind, true);
  // The place is the stored one; the size is what the panes need.
  const Rect saved = InfoWindowPosition.Get();
  Rect place = window.GetBounds(kWindowContentRgn);
  if (saved.bottom > saved.top && saved.right > saved.left) {
    place.bottom = SInt16(saved.top + (place.bottom - place.top));
    place.right = SInt16(saved.left + (place.right - place.left));
    place.top = saved.top;
    place.left = saved.left;
  }
  window.Position(front, kWindowCascadeOnParentWindow, place);
  window.Show();
  window.Select();
  bindWindowBoundsToPreference(window, InfoWindowPosition);
  return window.Release();
}

}  // namespace

InfoWindowShellHooks& info_window_shell_hooks() {
  static InfoWindowShellHooks hooks;
  return hooks;
}

InfoWindowContents InfoWindowContentsOf(const Utilities::WindowRef& window) {
  InfoWindowContents contents{Property<ItemAccessSpec>(window, kHomeTag).GetValue(),
                              Property<ItemAccessSpec>(window, kLocationTag).GetValue(),
                              Property<ItemAccessSpec>(window, kLocationRelativeTag).GetValue(),
                              Property<std::vector<ItemAccessSpec>>(window, kItemsTag).GetValue(),
                              Property<std::vector<ItemAccessSpec>>(window, kItemsRelativeTag).GetValue(),
                              Property<UInt64>(window, kTotalTag).Get(),
                              Property<SInt64>(window, kFilesTag).GetValue(),
                              Property<SInt64>(window, kFoldersTag).GetValue()};
  return contents;
}

Utilities::WindowRef OpenInfoWindow(const InfoWindowContents& contents) {
  for (std::optional<Utilities::WindowRef> window = Utilities::GetFrontWindowOfClass(kDocumentWindowClass, true);
       window; window = window->GetNextWindowOfSameClass(true)) {
    if (!WindowMatches(*window, contents)) continue;
    FillInfoWindow(*window, contents);
    window->Select();
    return *window;
  }
  return MakeInfoWindow(contents);
}

void FillInfoWindow(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  QUOLT_ASSERT(!contents.items.empty() && contents.items.size() == contents.items_relative.size());
  Utilities::ControlFormat(ControlOf(window, kURLText), true) %
      URLToShow(contents.location_relative.GetRemoteItemSpec());
  Property<ItemAccessSpec>(window, kHomeTag).Set(contents.home);
  Property<ItemAccessSpec>(window, kLocationTag).Set(contents.location);
  Property<ItemAccessSpec>(window, kLocationRelativeTag).Set(contents.location_relative);
  Property<std::vector<ItemAccessSpec>>(window, kItemsTag).Set(contents.items);
  Property<std::vector<ItemAccessSpec>>(window, kItemsRelativeTag).Set(contents.items_relative);
  if (contents.total_size)
    Property<UInt64>(window, kTotalTag).Set(*contents.total_size);
  else
    Property<UInt64>(window, kTotalTag).Remove();
  Property<SInt64>(window, kFilesTag).Set(contents.file_count);
  Property<SInt64>(window, kFoldersTag).Set(contents.folder_count);
  if (contents.items.size() == 1)
    FillOneItem(window, contents);
  else
    FillSeveralItems(window, contents);
  UpdateApplyControls(window);
}

void RefreshAllInfoWindows() {
  std::vector<Utilities::WindowRef> windows;
  for (std::optional<Utilities::WindowRef> window = Utilities::FindFrontWindowOfKind(kItemInfoWindowKind, true); window;
       window = Utilities::FindNextWindowOfKind(*window, kItemInfoWindowKind, true))
    windows.push_back(*window);
  for (const Utilities::WindowRef& window : windows) FillInfoWindow(window, InfoWindowContentsOf(window));
}

void UpdateApplyControls(const Utilities::WindowRef& window) {
  std::optional<std::vector<ItemAccessSpec>> items = Property<std::vector<ItemAccessSpec>>(window, kItemsTag).Get();
  if (!items || items->empty()) return;
  const InfoWindowContents contents = InfoWindowContentsOf(window);
  ControlOf(window, kApplyButton).Enable(RenamePending(window, contents) || PermissionChangePending(window));
  const bool shown = !IsTopFolder(items->front()) && (ControlOf(window, kNameTriangle).GetValue() != 0 ||
                                                      ControlOf(window, kOwnershipTriangle).GetValue() != 0);
  ShowCollapsible(ControlOf(window, kApplyRow), shown);
  ShowCollapsible(ControlOf(window, kApplySeparator), shown && !ControlOf(window, kTransferPane).IsCollapsed());
}

std::optional<PermissionState> StoredPermissionState(const Utilities::WindowRef& window) {
  std::optional<UInt32> packed = Property<UInt32>(window, kPermissionsTag).Get();
  if (!packed) return std::nullopt;
  return UnpackState(*packed);
}

void SetPermissionControls(const Utilities::WindowRef& window, PermissionState state) {
  for (int index = 0; index < 9; ++index) {
    const UInt16 bit = kPermissionBoxBits[index];
    SetBoxValue(BoxOf(window, kPermissionBoxes[index]), (state.mask & bit) == 0 ? 2 : (state.bits & bit) ? 1 : 0);
  }
  ShowPermissionsText(window, state);
}

void ShowPermissionsText(const Utilities::WindowRef& window, PermissionState state) {
  std::optional<std::vector<ItemAccessSpec>> items = Property<std::vector<ItemAccessSpec>>(window, kItemsTag).Get();
  const UInt16 special = items ? SharedSpecialBits(*items) : 0;
  ControlOf(window, kPermissionsField).SetText(PermissionsText(state, StyleOf(window), special));
}

PermissionState ReadPermissionControls(const Utilities::WindowRef& window) {
  PermissionState state;
  for (int index = 0; index < 9; ++index) {
    const SInt32 value = BoxValue(BoxOf(window, kPermissionBoxes[index]));
    if (value == 1) state.bits |= kPermissionBoxBits[index];
    if (value != 2) state.mask |= kPermissionBoxBits[index];
  }
  return state;
}

void ApplyPermissions(const Utilities::WindowRef& window, PermissionState state) {
  InfoWindowContents contents = InfoWindowContentsOf(window);
  RecordList* names = nullptr;
  new_item_list(&names);
  // An item whose permissions are unknown is left out: a mode merged with
  // unknown bits would set bits nobody chose.
  auto merge = [&state](ItemAccessSpec& item) {
    RemoteItemInfo& info = item.GetRemoteItemSpec().GetInfo();
    std::optional<UInt16> old = info.GetPermissions();
    if (!old) return false;
    info.SetPermissions(ApplyPermissionState(state, *old));
    return true;
  };
  for (ItemAccessSpec& item : contents.items_relative) {
    if (!merge(item)) continue;
    item_rec record{};
    ItemRecordForItemAccessSpec(&record, item);
    append_item(names, &record, nullptr);
  }
  for (ItemAccessSpec& item : contents.items) merge(item);
  Property<std::vector<ItemAccessSpec>>(window, kItemsRelativeTag).Set(contents.items_relative);
  Property<std::vector<ItemAccessSpec>>(window, kItemsTag).Set(contents.items);
  Property<UInt32>(window, kPermissionsTag).Set(PackState(state));
  // A refill since the user set the boxes (a rename's) showed the items'
  // old permissions: the boxes show what is sent.
  SetPermissionControls(window, state);
  if (names->count == 0) {
    dispose_item_list(&names);
    UpdateApplyControls(window);
    return;
  }
  std::function<bool()> alive = AliveCheck(window);
  try {
    QueueItemsCommand(CMD_SET_PERMISSIONS, contents, names, [window, alive, contents] {
      if (alive()) FillInfoWindow(window, contents);
    });
  } catch (...) {
    dispose_item_list(&names);
    throw;
  }
  dispose_item_list(&names);
  UpdateApplyControls(window);
}
