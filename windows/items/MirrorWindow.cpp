/*
 * Sets up, shows and tracks the one Mirror window in which two sides are picked for a mirror run.
 * The public openers pass a configuring callback to OpenWith, which reuses the open window or has
 * CreateMirrorWindow build one, and runs the callback with the window flagged as being configured.
 * What a side holds is stored as properties on its control, written by the Set and Clear
 * functions, which then redo the layout, the button states and the preview. The connection pop-ups
 * are rebuilt from the open transfer windows, both when a menu is about to open and when the
 * engine reports a change. install_mirror_window connects all this to the engine and the
 * documents, so it has to run before they can reach the window.
 */
#include "windows/items/MirrorWindow.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/MirrorDocuments.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/Cursors.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "shortcuts/NewConnection.h"
#include "ui/AutoSize.h"
#include "ui/CommandIDs.h"
#include "ui/DataTag.h"
#include "ui/Drag.h"
#include "ui/EngineControls.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/NavigationServices.h"
#include "ui/ScriptRecorders.h"
#include "ui/SecurityLockView.h"
#include "ui/WindowUtilities.h"
#include "windows/items/MirrorCommands.h"
#include "windows/transfer/TransferWindowCommands.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QToolButton>

namespace {

using Utilities::ControlRef;
using Utilities::WindowRef;

constexpr OSType kCreator = Utilities::kApplicationPropertyCreator;
// Serve both as command IDs and, spelled out, as the titles of two hidden items.
// FillConnectionMenu finds its section by these IDs, so both markers must stay in the menu.
constexpr MenuCommand kSectionStart = FOUR_CHAR_CODE("MRR{");
constexpr MenuCommand kSectionEnd = FOUR_CHAR_CODE("}MRR");
constexpr MenuCommand kChooseConnection = FOUR_CHAR_CODE("MIRS");
// This command and the next are handled by each side's own control, so the same ID works in both
// sides and the handler knows which one it serves. The three after them are installed on the
// window.
constexpr UInt32 kChooseLocalFolder = FOUR_CHAR_CODE("CHSE");
constexpr UInt32 kChooseServerFolder = FOUR_CHAR_CODE("CHSR");
constexpr UInt32 kStartCommand = FOUR_CHAR_CODE("ok  ");
constexpr UInt32 kSaveAsCommand = FOUR_CHAR_CODE("svas");
constexpr UInt32 kCompareCommand = FOUR_CHAR_CODE("MRcp");

using LocalFolderTag = Utilities::ControlPropertyTag<Utilities::FileRef>;
using RemoteFolderTag = Utilities::ControlPropertyTag<ItemAccessSpec>;
using FlagTag = Utilities::WindowPropertyTag<Boolean>;
using ConnectionItemTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("IASP"), ItemAccessSpec>;

// The tag is just an accessor built on demand; the folder itself lives in a property of the side
// control. An absent property means that no folder is chosen, and the validity check relies on
// that.
LocalFolderTag LocalOf(const ControlRef& side) { return LocalFolderTag(side, kCreator, FOUR_CHAR_CODE("LCAL")); }
RemoteFolderTag RemoteOf(const ControlRef& side) { return RemoteFolderTag(side, kCreator, FOUR_CHAR_CODE("RMTE")); }
FlagTag ConfiguringOf(const WindowRef& window) { return FlagTag(window, kCreator, FOUR_CHAR_CODE("SPDW")); }
// Belongs to the connection windows, not to the Mirror window: it marks those that already have
// the close handler of NoteConnectionWindowChanged.
FlagTag WatchedOf(const WindowRef& window) { return FlagTag(window, kCreator, FOUR_CHAR_CODE("HMWC")); }

// Assigned as the last step of OpenWith and emptied by the close handler. While a new window is
// being created and configured this is still empty, so code that runs then must use the window it
// is handed, not mirror_window().
std::optional<WindowRef> g_mirror_window;
MirrorWindowShell g_shell;
// Set while PopulateConnectionMenu fills a menu. A populate event that comes in meanwhile is
// turned away, since a nested fill would erase the items the outer one is still counting from.
bool g_filling_menu = false;
// Menu contexts in which a menu is searched, not shown.
constexpr UInt32 kKeyMatchingContext = 1u << 18;
constexpr UInt32 kCommandIDSearchContext = 1u << 20;

bool IsLeft(const ControlRef& side) { return side.GetID().id == kMirrorLeftSide; }
// The search starts at the side, which lets both sides use the same numbers, such as 2 for the
// host label. The connection pop-ups have a number per side instead.
ControlRef Inside(const ControlRef& side, SInt32 id) { return side.FindByID(Utilities::ControlID(id)); }

std::string NoneText() { return Localize("None", "Mirror window: no item selected"); }

void Fill(const ControlRef& label, const std::string& text) { Utilities::ControlFormat(label, true) % text; }

// The program sets the controls: the stray-items box warns of nothing
// meanwhile.
class ConfiguringScope {
 public:
  // The flag is a plain Boolean, not a counter: the end of an inner scope on the same window would
  // clear it for the outer one too, so scopes must not be nested.
  explicit ConfiguringScope(const WindowRef& window) : window_(window) { ConfiguringOf(window_).Set(true); }
  ~ConfiguringScope() {
    try {
      // A destructor may not let an exception out: it would end the program, even more so while
      // another exception is unwinding. A failure here is therefore logged.
      ConfiguringOf(window_).Set(false);
    } catch (...) {
      LogCurrentException();
    }
  }
  ConfiguringScope(const ConfiguringScope&) = delete;
  ConfiguringScope& operator=(const ConfiguringScope&) = delete;

 private:
  WindowRef window_;
};

// Call this inside a ConfiguringScope, as the openers do, because setting the strays box runs the
// same change handler as a click. The two direction buttons get opposite values, which agrees with
// what their own handlers enforce.
void SetDirection(const WindowRef& window, bool upload, bool deleteStrays) {
  mirror_control(window, kMirrorDownloadButton).SetValue(upload ? 0 : 1);
  mirror_control(window, kMirrorUploadButton).SetValue(upload ? 1 : 0);
  mirror_control(window, kMirrorDeleteStraysBox).SetValue(deleteStrays ? 1 : 0);
}

// ---- The connection pop-ups ----

// A window of the connection engine whose connection shows host and folder.
std::optional<ItemAccessSpec> ConnectedFolderOf(const WindowRef& window) {
  // The kind has to be checked before the cast: the window's reference value is a TransferWindow
  // pointer for this kind, and reading it as one for another kind would be undefined.
  if (window.GetKind() != kTransferWindowKind) return std::nullopt;
  auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window.Get()));
  if (tw == nullptr || !tw->window) return std::nullopt;
  // A window that is disconnected, or whose working directory is not valid yet, has no folder to
  // offer and is left out of the menu.
  if (tw->quolt_state == NOT_CONNECTED || tw->quolt_state == IDLE_DISC || !tw->work_dir_valid) return std::nullopt;
  return OptionalItemAccessSpecForTransferWindowLocation(tw, true);
}

void FillConnectionMenu(const Utilities::MenuRef& menu) {
  Utilities::MenuItemRef start = menu.GetItemWithCommandID(kSectionStart);
  Utilities::MenuItemRef end = menu.GetItemWithCommandID(kSectionEnd);
  // Positions are subtracted, so adjacent markers give 1 and an empty section needs no erasing.
  // With the start at 2 and the end at 5 the difference is 3, and the items at 3 and 4 go. The end
  // marker itself must survive for the next fill.
  if (end - start > 1) menu.erase(start + 1, end);
  // Each new item goes right behind the one before it, so the menu lists the windows in the order
  // they are walked, from front to back. Inserting at start + 1 every time would reverse them.
  Utilities::MenuItemRef previous = start;
  for (std::optional<WindowRef> window = Utilities::GetFrontWindowOfClass(kDocumentWindowClass, true); window;
       window = window->GetNextWindowOfSameClass(true)) {
    std::optional<ItemAccessSpec> folder = ConnectedFolderOf(*window);
    if (!folder) continue;
    // A title made of a server's names is shown as it is.
    Utilities::MenuItemRef item = menu.insert(previous + 1, window->GetTitle(), false);
    item.SetCommandID(kChooseConnection);
    // The item carries the folder itself, so the command handler can use the choice without going
    // back to the connection window it came from.
    ConnectionItemTag(item).Set(*folder);
    previous = item;
  }
  menu.HideRedundantSeparators();
}

Utilities::MenuRef ConnectionMenuOf(const ControlRef& popup) { return popup.GetMenu(); }

// Rebuilds the section just before the menu is shown. Looking up an item by command ID can itself
// raise a populate event, and FillConnectionMenu does such lookups, so search contexts are
// refused: a context of 1 << 20 meets the mask and returns false. An event without a context
// counts as 0 and fills the menu.
bool PopulateConnectionMenu(const Utilities::MenuRef& menu, Utilities::EventRef event) {
  const UInt32 context = event.GetOptionalParameter<Utilities::eventParamMenuContext>().value_or(0);
  if ((context & (kKeyMatchingContext | kCommandIDSearchContext)) != 0 || g_filling_menu) return false;
  g_filling_menu = true;
  try {
    FillConnectionMenu(menu);
  } catch (...) {
    // Without this reset a single failure would leave the flag set, and no later populate event
    // would fill either menu again.
    g_filling_menu = false;
    throw;
  }
  g_filling_menu = false;
  return true;
}

// The menu of a side's pop-up: the connection section between its markers.
void MakeConnectionMenu(const ControlRef& popup) {
  // Both sides get a menu of their own, holding nothing but the two markers at first. They are
  // adjacent then, which RefreshConnectionMenus reads as an empty section.
  Utilities::Menu menu(0, 0);
  // The markers only bound the section; nobody sees them.
  Utilities::MenuItemRef start = menu.Append("MRR{", false);
  start.SetCommandID(kSectionStart);
  start.Hide();
  Utilities::MenuItemRef end = menu.Append("}MRR", false);
  end.SetCommandID(kSectionEnd);
  end.Hide();
  // QToolButton::setMenu does not take ownership of the menu. The dispose action below keeps it
  // alive by holding a shared_ptr in its capture; nothing calls that lambda for its effect.
  if (auto* button = qobject_cast<QToolButton*>(QuoltWidgetOfControl(popup.Get())))
    button->setMenu(QuoltQMenuOfMenu(menu.Get()));
  // The button holds the menu from now on.
  popup.AddDisposeAction([held = std::make_shared<Utilities::Menu>(menu)] {});
}

// ---- Sides ----

void ChooseLocalFolder(const ControlRef& side) {
  // The callback captures the side by value because it may run after this function has returned.
  // The choice goes through SetPaneLocalFolder like any other, so the label, the tab and the
  // buttons follow.
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  Utilities::ChooseFolder(
      side.GetOwner(), Localize("Choose a folder for mirroring:", "Mirror window choose folder prompt"),
      [side](const Utilities::FileRef& folder) { SetPaneLocalFolder(side, folder); }, {}, options);
}

void ChooseServerFolder(const ControlRef& side) {
  // The sheet is given the side's present server folder, or an empty optional when there is none.
  ShowNewConnectionSheet(side.GetOwner(), RemoteOf(side).Get(),
                         [side](const ItemAccessSpec& chosen) { SetPaneRemoteFolder(side, chosen); });
}

// An alias to a folder counts as a folder, since the reference is resolved in place before the
// answer is taken. The no-UI flag matters because this runs while a drag is over the window, where
// a dialog would get in the way. An item that cannot be found or resolved is refused.
bool IsFolderFlavor(const HFSFlavor& flavor) {
  FSRef ref;
  if (FSpMakeFSRef(&flavor.fileSpec, &ref) != noErr) return false;
  Boolean folder = false, aliased = false;
  if (FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI) != noErr) return false;
  return folder;
}

// Shared by the enter and the receive handler, so the cursor promises what the drop will do. A
// file flavor is looked at first and settles the matter: an item that has one is judged as a local
// folder, for the left side alone, even if it is a shortcut as well. Shortcuts are accepted on
// both sides.
bool AcceptsDrag(const ControlRef& side, const Utilities::DragRef& drag) {
  if (drag.CountItems() != 1) return false;
  Utilities::DragItem item = drag.GetItem(1);
  if (item.HasFlavor(kDragFlavorTypeHFS)) return IsLeft(side) && IsFolderFlavor(item.GetHFSFlavor());
  if (item.HasFlavor(kShortcutDragFlavor)) {
    ShortcutRecord record = get_curl_flavor(drag, item.GetItemRef());
    const SInt16 kind = record.item_kind;
    return kind == -1 || kind == 1;
  }
  return false;
}

bool ReceiveDrag(const ControlRef& side, const Utilities::DragRef& drag) {
  if (!AcceptsDrag(side, drag)) return false;
  if (drag.CountItemsWithFlavor(kDragFlavorTypeHFS) == 1) {
    HFSFlavor flavor = drag.GetItemWithFlavor(1, kDragFlavorTypeHFS).GetHFSFlavor();
    // If the item carries a shortcut flavor too, the server folder is set after this one, so on
    // the left the server tab ends up in front.
    SetPaneLocalFolder(side, Utilities::FileRef(flavor.fileSpec, true));
  }
  if (drag.CountItemsWithFlavor(kShortcutDragFlavor) == 1) {
    Utilities::DragItem item = drag.GetItemWithFlavor(1, kShortcutDragFlavor);
    SetPaneRemoteFolder(side, ItemAccessSpecForShortcutRecord(get_curl_flavor(drag, item.GetItemRef())));
  }
  SetThemeCursor(kThemeArrowCursor);
  return true;
}

void SetUpSide(const WindowRef& window, const ControlRef& side) {
  WindowRef owner = window;
  // A click on a tab changes which of the left side's two folders counts, so the layout and the
  // Start and Save buttons have to be worked out again even though no folder changed.
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlHit>(side, [owner, side](ControlRef hit) {
    if (hit != side) return false;
    LayOutMirrorWindow(owner);
    UpdateMirrorButtons(owner);
    return false;
  });
  // A tab's pane carries its number.
  for (UInt16 tab = 1; tab <= side.CountTabs(); ++tab) {
    const SInt32 number = tab;
    side.GetSubControl(tab).SetProperty(Utilities::kToolkitPropertyCreator, FOUR_CHAR_CODE("TAB#"), sizeof number,
                                        &number);
  }
  side.InitializeTabs();
  // The clears give the labels their first text. They also update the whole window while the right
  // side may not be set up yet; that works because mirror_setup_valid finds no server folder there
  // and returns false.
  ClearPaneRemoteFolder(side);
  ClearPaneLocalFolder(side);
  side.InstallCommandHandler(kChooseLocalFolder, [side](const HICommandExtended&) {
    ChooseLocalFolder(side);
    return true;
  });
  side.InstallCommandHandler(kChooseServerFolder, [side](const HICommandExtended&) {
    ChooseServerFolder(side);
    return true;
  });
  ControlRef popup = Inside(side, IsLeft(side) ? kMirrorLeftConnections : kMirrorRightConnections);
  MakeConnectionMenu(popup);
  Utilities::MenuRef menu = ConnectionMenuOf(popup);
  Utilities::InstallMenuPopulateHandler(menu, menu, PopulateConnectionMenu);
  // An item without a stored folder is not handled. Otherwise the folder is put into the side
  // whose pop-up was used, which the capture remembers.
  Utilities::InstallMenuCommandHandler(menu, kChooseConnection,
                                       [side](const HICommandExtended&, const Utilities::MenuItemRef& item) {
                                         std::optional<ItemAccessSpec> spec = ConnectionItemTag(item).Get();
                                         if (!spec) return false;
                                         SetPaneRemoteFolder(side, *spec);
                                         return true;
                                       });
  side.SetDragTrackingEnabled(true);
  Utilities::InstallDragEnterHandler(side, [](const ControlRef& target, const Utilities::DragRef& drag) {
    if (!AcceptsDrag(target, drag)) return false;
    SetThemeCursor(kThemeAliasArrowCursor);
    return true;
  });
  Utilities::InstallDragLeaveHandler(side, [] {
    SetThemeCursor(kThemeArrowCursor);
    return true;
  });
  Utilities::InstallDragReceiveHandler(side, ReceiveDrag);
}

Utilities::Window CreateMirrorWindow() {
  CapturedErrorHandlerScope errors(ErrorHandler([] { show_current_exception_alert(); }));
  Utilities::Window window = IBNib("Mirror").CreateWindow("Mirror Window");
  if (g_shell.install_window_commands) g_shell.install_window_commands(window);
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, window.Get());
  // Help > Window Help opens the page the window's own Help button opens.
  Utilities::WindowPropertyTag<std::string>(window, kCreator, FOUR_CHAR_CODE("HLPB")).Set("Quolt Help");
  Utilities::WindowPropertyTag<std::string>(window, kCreator, FOUR_CHAR_CODE("HLPA")).Set("Concepts/Mirroring");
  Utilities::WindowPropertyTag<std::string>(window, kCreator, FOUR_CHAR_CODE("HLPT"))
      .Set(Localize("Mirror Help", "Help menu: Window Help item's text in the Mirror window"));
  window.SetAutomaticDragTracking();
  window.InstallCursorHandler();
  // The layout takes back its own growth only from the second pass on.
  ControlRef left = mirror_control(window, kMirrorLeftSide);
  ControlRef right = mirror_control(window, kMirrorRightSide);
  // The panes of a tab view live in coordinates of their own, which the
  // window's auto-size pass cannot follow: a side keeps the size the nib
  // gives it, and the layout aligns what is inside.
  // The direction buttons keep theirs too: nothing beside them inside their
  // pane would stop the pass from stretching them.
  // So does the preview below them: its text area is as wide as the window,
  // and its caption wraps beside the Compare button.
  for (const ControlRef& kept :
       {left, right, mirror_control(window, kMirrorDirectionPane), mirror_control(window, kMirrorPreviewCaption),
        mirror_control(window, kMirrorPreviewList), mirror_control(window, kMirrorCompareButton)})
    Utilities::ControlPropertyTag<bool>(kept, Utilities::kToolkitPropertyCreator, Utilities::kIgnoreInAutoSizeTag)
        .Set(true);
  SetUpSide(window, left);
  SetUpSide(window, right);

  // Function-local statics: the icons are loaded when the first window is created and reused by
  // later ones. If loading throws, the next creation tries again.
  static const Utilities::Icon left_icon =
      Utilities::Icon::FromBundleResource(kCreator, FOUR_CHAR_CODE("mirl"), "mirrordirection_left");
  static const Utilities::Icon right_icon =
      Utilities::Icon::FromBundleResource(kCreator, FOUR_CHAR_CODE("mirr"), "mirrordirection_right");
  mirror_control(window, kMirrorDownloadButton).SetIcon(left_icon);
  mirror_control(window, kMirrorUploadButton).SetIcon(right_icon);

  // The handlers capture a WindowRef, not the Window object, because that object owns the window
  // and leaves this function by being returned.
  WindowRef owner = window;
  window.InstallCommandHandler(kStartCommand, [owner](const HICommandExtended&) { return StartMirrorCommand(owner); });
  window.InstallCommandHandler(kSaveAsCommand,
                               [owner](const HICommandExtended&) { return SaveMirrorDocumentCommand(owner); });
  window.InstallCommandHandler(kCompareCommand,
                               [owner](const HICommandExtended&) { return CompareMirrorCommand(owner); });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](const WindowRef& closed) {
    // The comparison keeps the record intact if the window that closes is not the recorded one,
    // for instance one that was never recorded because its opening failed. Once emptied, the next
    // opener creates a new window.
    if (g_mirror_window && *g_mirror_window == closed) g_mirror_window.reset();
    return false;
  });
  // Couples the two buttons so that one is on and the other off. Turning Upload from 0 to 1 sets
  // Download to 0; Download's handler then wants 1 for Upload, finds it there and stops. Without
  // the comparison before SetValue the two could keep triggering each other.
  for (auto [id, other] :
       {std::pair{kMirrorUploadButton, kMirrorDownloadButton}, std::pair{kMirrorDownloadButton, kMirrorUploadButton}}) {
    ControlRef button = mirror_control(window, id);
    ControlRef partner = mirror_control(window, other);
    Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
        button, [button, partner](const ControlRef& changed) {
          if (changed != button) return false;
          const SInt32 opposite = button.GetValue() != 0 ? 0 : 1;
          if (partner.GetValue() != opposite) partner.SetValue(opposite);
          ShowMirrorPreview(button.GetOwner());
          return true;
        });
  }
  ControlRef box = mirror_control(window, kMirrorDeleteStraysBox);
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
      box, [owner, box](const ControlRef& changed) {
        if (changed != box) return false;
        // The preview depends on the box, so it is redrawn before DeleteStraysChanged deals with
        // the change and decides the handler's result.
        ShowMirrorPreview(owner);
        return DeleteStraysChanged(owner, box);
      });
  return window;
}

// The callback must set whatever it depends on, since it may meet a window that still holds an
// earlier setup. The menus are refreshed after it, and the configuring flag is dropped before the
// window comes forward, so that later changes count as the user's. For a window that is already
// open, addToWindowMenu has no effect.
template <class Configure>
void OpenWith(bool addToWindowMenu, Configure configure) {
  if (g_mirror_window) {
    {
      ConfiguringScope scope(*g_mirror_window);
      configure(*g_mirror_window);
      RefreshConnectionMenus(*g_mirror_window);
    }
    g_mirror_window->Select();
    return;
  }
  Utilities::Window window = CreateMirrorWindow();
  {
    ConfiguringScope scope(window);
    configure(window);
    RefreshConnectionMenus(window);
  }
  // The stored bounds are applied while the window is still hidden, so it appears at its place
  // instead of jumping there.
  window.SetBoundsOnScreen(MirrorWindowPosition.Get());
  window.Show();
  bindWindowBoundsToPreference(window, MirrorWindowPosition);
  if (addToWindowMenu && g_shell.add_window_item) g_shell.add_window_item(window);
  // Ownership passes to the record only after every step has succeeded. If an earlier one throws,
  // the local object still owns the window and the next opener starts afresh.
  g_mirror_window = window.Release();
}

// The transfer window's 'MRƒ!'. A window without a connection leaves the
// command to the application.
void MirrorCommandOfTransferWindow(TransferWindow* tw, UInt32, bool) {
  // The engine calls this through its command table, so failures end here instead of passing
  // through the engine. A cancel by the user is logged but shows no alert; for other errors the
  // connection window is brought forward first, so the alert appears with the window it concerns.
  try {
    OpenMirrorWindowForTransferWindow(tw, true, false);
  } catch (...) {
    const OSStatus status = LogCurrentExceptionAndGetStatus();
    if (status == userCanceledErr) return;
    if (auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get())) object->nib_window.Select();
    show_error_alert(status, nullptr);
  }
}

// Picks the opener by what the request contains, and the order of the tests matters: with a second
// server folder a local one is ignored. A request without a first server folder gives paramErr,
// even if it names a local folder. Exceptions become an OSErr because the hook reports by return
// value.
OSErr OpenForDocument(const MirrorWindowRequest& request) {
  try {
    if (request.first && request.second)
      OpenMirrorWindowForTwoRemotes(*request.first, *request.second, request.upload, request.delete_strays);
    else if (request.first && request.local_folder)
      OpenMirrorWindowForLocalAndRemote(Utilities::FileRef(*request.local_folder, true), *request.first, request.upload,
                                        request.delete_strays);
    else if (request.first)
      OpenMirrorWindowForRemoteItem(*request.first, request.upload, request.delete_strays);
    else
      return paramErr;
    return noErr;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

}  // namespace

// ---- Entry points ----

void OpenMirrorWindow(bool upload, bool deleteStrays) {
  // Leaves the folders alone: in a window that is already open both sides keep what they hold, and
  // a new one shows none. Just the left tab, the direction and the strays box are set.
  OpenWith(true, [&](const Utilities::WindowRef& window) {
    mirror_control(window, kMirrorLeftSide).SwitchToTab(1);
    SetDirection(window, upload, deleteStrays);
  });
}

void OpenMirrorWindowForTransferWindow(TransferWindow* tw, bool upload, bool deleteStrays) {
  // Worked out before OpenWith, so a failure here leaves an open Mirror window untouched. Exactly
  // one selected item that is a folder becomes the right side; with two folders selected, or just
  // files, it is the directory the window lists. Without a location the right side is cleared.
  std::optional<ItemAccessSpec> right;
  if (std::optional<ItemAccessSpec> listed = OptionalItemAccessSpecForTransferWindowLocation(tw, true)) {
    if (selection_has_folder(tw) && !multiple_items_selected(tw))
      right = ItemAccessSpecForSelectedTransferWindowItem(tw, true);
    else
      right = listed;
  }
  OpenWith(true, [&](const Utilities::WindowRef& window) {
    Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
    left.SwitchToTab(1);
    SetDirection(window, upload, deleteStrays);
    Utilities::ControlRef rightSide = mirror_control(window, kMirrorRightSide);
    if (right)
      SetPaneRemoteFolder(rightSide, *right);
    else
      ClearPaneRemoteFolder(rightSide);
    // Clearing does not switch tabs, so the left side stays on its local tab with no folder. Start
    // and Save therefore remain disabled until one is chosen.
    ClearPaneRemoteFolder(left);
    ClearPaneLocalFolder(left);
  });
}

void OpenMirrorWindowForRemoteItem(const ItemAccessSpec& right, bool upload, bool deleteStrays) {
  OpenWith(true, [&](const Utilities::WindowRef& window) {
    Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
    left.SwitchToTab(1);
    SetDirection(window, upload, deleteStrays);
    SetPaneRemoteFolder(mirror_control(window, kMirrorRightSide), right);
    ClearPaneRemoteFolder(left);
    ClearPaneLocalFolder(left);
  });
}

void OpenMirrorWindowForLocalAndRemote(const Utilities::FileRef& local, const ItemAccessSpec& right, bool upload,
                                       bool deleteStrays) {
  // SetPaneLocalFolder brings the local tab forward, so no tab switch is needed. The server folder
  // is cleared first so that nothing from an earlier setup remains behind the other tab.
  OpenWith(false, [&](const Utilities::WindowRef& window) {
    Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
    SetDirection(window, upload, deleteStrays);
    ClearPaneRemoteFolder(left);
    SetPaneLocalFolder(left, local);
    SetPaneRemoteFolder(mirror_control(window, kMirrorRightSide), right);
  });
}

void OpenMirrorWindowForTwoRemotes(const ItemAccessSpec& leftSpec, const ItemAccessSpec& right, bool upload,
                                   bool deleteStrays) {
  // The counterpart with a server on the left: SetPaneRemoteFolder turns that side to tab 2, the
  // one for which mirror_setup_valid compares both server folders.
  OpenWith(false, [&](const Utilities::WindowRef& window) {
    Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
    SetDirection(window, upload, deleteStrays);
    ClearPaneLocalFolder(left);
    SetPaneRemoteFolder(left, leftSpec);
    SetPaneRemoteFolder(mirror_control(window, kMirrorRightSide), right);
  });
}

void NoteConnectionWindowChanged(const Utilities::WindowRef& connectionWindow) {
  FlagTag watched = WatchedOf(connectionWindow);
  if (!watched.Get().value_or(false)) {
    Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(connectionWindow, [] {
      // The closed window still counts as visible while its handlers run.
      if (g_mirror_window) RefreshConnectionMenus(*g_mirror_window);
      return false;
    });
    // Set after the handler is installed: if installing throws, the next state change tries again,
    // and once it has worked no second handler is added.
    watched.Set(true);
  }
  if (g_mirror_window) RefreshConnectionMenus(*g_mirror_window);
}

std::optional<Utilities::WindowRef> mirror_window() { return g_mirror_window; }

std::optional<Utilities::FileRef> side_local_folder(const Utilities::ControlRef& side) { return LocalOf(side).Get(); }
std::optional<ItemAccessSpec> side_remote_folder(const Utilities::ControlRef& side) { return RemoteOf(side).Get(); }

ItemAccessSpec required_remote_folder(const Utilities::ControlRef& side) {
  std::optional<ItemAccessSpec> spec = side_remote_folder(side);
  if (!spec) throw OSError(paramErr);
  return *spec;
}

Utilities::ControlRef mirror_control(const Utilities::WindowRef& window, SInt32 id) {
  return window.GetControlByID(Utilities::ControlID(id));
}

bool mirror_window_being_configured(const Utilities::WindowRef& window) {
  return ConfiguringOf(window).Get().value_or(false);
}

// ---- Side operations ----

void SetPaneLocalFolder(const Utilities::ControlRef& side, const Utilities::FileRef& folder) {
  Utilities::ControlRef label = Inside(side, kMirrorLocalLabel);
  label.Enable();
  Fill(label, folder.GetPath());
  if (IsLeft(side)) side.SwitchToTab(1);
  // The tab and the property must both be in place before UpdateMirrorButtons runs, because the
  // validity check reads them from the control and not from arguments.
  LocalOf(side).Set(folder);
  LayOutMirrorWindow(side.GetOwner());
  UpdateMirrorButtons(side.GetOwner());
}

void ClearPaneLocalFolder(const Utilities::ControlRef& side) {
  // The right side has no local folder to clear, so for it this amounts to a fresh layout and
  // button update.
  if (IsLeft(side)) {
    Utilities::ControlRef label = Inside(side, kMirrorLocalLabel);
    label.Disable();
    Fill(label, NoneText());
    LocalOf(side).Remove();
  }
  LayOutMirrorWindow(side.GetOwner());
  UpdateMirrorButtons(side.GetOwner());
}

void SetPaneRemoteFolder(const Utilities::ControlRef& side, const ItemAccessSpec& spec) {
  // Works on a copy marked as a folder, whatever the given item was, and that copy is what gets
  // stored with the session options. Readers of the side can thus rely on the folder mark.
  RemoteItemSpec folder(spec.GetRemoteItemSpec());
  folder.GetInfo().SetIsFolder(true);
  for (SInt32 id : {kMirrorHostLabel, kMirrorUserLabel, kMirrorPathLabel}) Inside(side, id).Enable();
  Fill(Inside(side, kMirrorHostLabel), folder.GetHostText());
  Fill(Inside(side, kMirrorUserLabel), folder.GetUser());
  // An empty path is shown as "/", but the stored item keeps it empty.
  Fill(Inside(side, kMirrorPathLabel), folder.GetPath().empty() ? std::string("/") : folder.GetPath());
  const SessionOptions& options = spec.GetSessionOptions();
  security_help_tags(Inside(side, kMirrorSecurityIcon), folder.GetProtocol(), options.GetAuthentication(),
                     options.GetProtection());
  RemoteOf(side).Set(ItemAccessSpec(folder, options));
  // The left side has its local folder on tab 1 and its server on tab 2; the right side shows its
  // server on tab 1.
  side.SwitchToTab(IsLeft(side) ? 2 : 1);
  LayOutMirrorWindow(side.GetOwner());
  UpdateMirrorButtons(side.GetOwner());
}

void ClearPaneRemoteFolder(const Utilities::ControlRef& side) {
  for (SInt32 id : {kMirrorHostLabel, kMirrorUserLabel, kMirrorPathLabel}) {
    Utilities::ControlRef label = Inside(side, id);
    label.Disable();
    Fill(label, NoneText());
  }
  // Resets the icon to plain FTP without authentication or protection, so it does not go on
  // describing the connection that was just removed.
  security_help_tags(Inside(side, kMirrorSecurityIcon), Protocol::FTP, SessionOptions::kAuthNone,
                     SessionOptions::kProtectionClear);
  RemoteOf(side).Remove();
  LayOutMirrorWindow(side.GetOwner());
  UpdateMirrorButtons(side.GetOwner());
}

bool mirror_setup_valid(const Utilities::WindowRef& window) {
  Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
  std::optional<ItemAccessSpec> right = RemoteOf(mirror_control(window, kMirrorRightSide)).Get();
  if (!right) return false;
  // The left side can hold a local and a server folder at once, and the tab in front decides which
  // one counts. With a local folder set and tab 2 in front, the setup is valid only if a server
  // folder is there too and differs from the right one.
  const SInt16 tab = left.GetCurrentTab();
  if (tab == 1) return LocalOf(left).Exists();
  if (tab != 2) return false;
  std::optional<ItemAccessSpec> server = RemoteOf(left).Get();
  if (!server) return false;
  // Mirroring a folder onto itself would delete what it copies.
  return server->GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false) !=
         right->GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false);
}

// Run this after any change to a side's folder or to the left tab. It also brings the preview up
// to date, so callers need no separate call for that.
void UpdateMirrorButtons(const Utilities::WindowRef& window) {
  const bool valid = mirror_setup_valid(window);
  mirror_control(window, kMirrorStartButton).Enable(valid);
  mirror_control(window, kMirrorSaveButton).Enable(valid);
  ShowMirrorPreview(window);
}

void RefreshConnectionMenus(const Utilities::WindowRef& window) {
  for (auto [sideID, popupID] :
       {std::pair{kMirrorLeftSide, kMirrorLeftConnections}, std::pair{kMirrorRightSide, kMirrorRightConnections}}) {
    Utilities::ControlRef popup = Inside(mirror_control(window, sideID), popupID);
    Utilities::MenuRef menu = ConnectionMenuOf(popup);
    FillConnectionMenu(menu);
    const int between = menu.GetItemWithCommandID(kSectionEnd) - menu.GetItemWithCommandID(kSectionStart);
    // The distance between the markers is 1 for an empty section and 3 for two connections, so
    // anything above 1 enables the pop-up. A disabled pop-up cannot be opened and so cannot fill
    // itself on demand, which is why this must run whenever a connection changes.
    popup.Enable(between > 1);
  }
}

void install_mirror_window(const MirrorWindowShell& shell) {
  g_shell = shell;
  mirror_document_hooks().open_mirror_window = OpenForDocument;
  connection_engine_hooks().connection_window_changed = [](TransferWindow* tw) {
    // A transfer window that is not backed by a TransferWindowObject with a real window has
    // nothing to watch or list, so the change is passed over.
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    if (object == nullptr || object->nib_window.Get() == nullptr) return;
    // The engine's step goes on whatever the pop-ups make of it.
    try {
      note_mirror_preview_connection(tw);
      NoteConnectionWindowChanged(object->nib_window);
    } catch (...) {
      LogCurrentException();
    }
  };
  // The table ends with an entry whose command is 0. The routine is put in place in the engine's
  // own table, so it holds for every transfer window that dispatches through it.
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
    if (entry->command == command_ids::kMirror) entry->routine = MirrorCommandOfTransferWindow;
}
