/*
 * Gives windows their standard commands (close, toolbar, help) and keeps an inactive window from
 * answering most menu commands. On deactivation a window gets handlers that run before its own and
 * swap a command's ID for kCommandMasked, keeping the original in the event; its own handlers do
 * not know that ID, and the handlers put in by InstallWindowCommandHandlers restore it for
 * whatever comes next. Handlers installed later run earlier, so that function has to be called
 * before a window's own command handlers go in. The per-kind hooks are read at that moment and
 * have to be set by then.
 */
#include "app/WindowCommands.h"

#include "app/AppGlobals.h"
#include "app/AppStartup.h"
#include "app/QuitSequence.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/Toolbars.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"

#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace {

using Utilities::kApplicationPropertyCreator;
using Utilities::MenuItemRef;
using Utilities::WindowPropertyTag;

constexpr MenuCommand kCommandFindAgain = FOUR_CHAR_CODE("GND!");
constexpr MenuCommand kCommandStop = FOUR_CHAR_CODE("STOP");
constexpr SInt16 kTransferWindowKind = 9;
constexpr SInt16 kShortcutListWindowKind = 11;
constexpr SInt16 kTextWindowKind = 10;
constexpr SInt16 kDialogWindowKind = 2;
constexpr char kEscapeCode = 0x1B;

// The two installations of the mask, kept full-width in the window.
WindowPropertyTag<EventHandlerRef> MaskStatusHandler(const Utilities::WindowRef& window) {
  return WindowPropertyTag<EventHandlerRef>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("MGL1"));
}
WindowPropertyTag<EventHandlerRef> MaskProcessHandler(const Utilities::WindowRef& window) {
  return WindowPropertyTag<EventHandlerRef>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("MGL2"));
}
// Get gives nothing when the property was not set. HLPT is the menu item's text and also marks a
// window that has help; HLPB, HLPA and HLPP are the book, anchor and page passed to open_help.
WindowPropertyTag<std::string> HelpProperty(const Utilities::WindowRef& window, OSType tag) {
  return WindowPropertyTag<std::string>(window, kApplicationPropertyCreator, tag);
}

std::optional<HICommandExtended> CommandOf(EventRef event) {
  HICommandExtended command{};
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) !=
      noErr)
    return std::nullopt;
  return command;
}

// The command comes by value and goes back whole with just the ID changed, so its attributes and
// menu data survive both swaps.
void Rewrite(EventRef event, HICommandExtended command, MenuCommand id) {
  command.commandID = id;
  Utilities::ThrowIfOSStatus(
      SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command));
}

// InstallOnCommands picks from these by position: process first, status second.
const EventTypeSpec kCommandEvents[] = {{kEventClassCommand, kEventCommandProcess},
                                        {kEventClassCommand, kEventCommandUpdateStatus}};

// Runs before the window's own handlers: they see 'MNGL', which none knows.
bool MaskWindowCommand(Utilities::EventRef event) {
  std::optional<HICommandExtended> command = CommandOf(event.Get());
  // An event that is masked already stays as it is: storing kCommandMasked as the original would
  // lose the real ID.
  if (!command || command->commandID == kCommandMasked) return false;
  bool process = event.GetKind() == kEventCommandProcess;
  // An inactive window still carries out Find Again; just its status request is masked.
  if (process && command->commandID == kCommandFindAgain) return false;
  // A sheet's answer reaches its window while the window is still inactive:
  // the handler that waits for it has to see it as it is.
  if (process && (command->attributes & kHICommandFromMenu) == 0 &&
      (command->commandID == kHICommandOK || command->commandID == kHICommandCancel ||
       command->commandID == kHICommandOther))
    return false;
  // A Stop control asking for its own state gets the window's real answer even while inactive; the
  // menu's Stop item does not.
  if (!process && command->commandID == kCommandStop && (command->attributes & kHICommandFromControl) != 0)
    return false;
  UInt32 original = command->commandID;
  // Stored before the ID is replaced, so a failure here leaves the command as it was.
  Utilities::ThrowIfOSStatus(
      SetEventParameter(event.Get(), kEventParamOriginalCommand, typeUInt32, sizeof original, &original));
  Rewrite(event.Get(), *command, kCommandMasked);
  return false;
}

// Runs after the window's own handlers: the application sees the command's own ID.
bool UnmaskWindowCommand(Utilities::EventRef event) {
  std::optional<HICommandExtended> command = CommandOf(event.Get());
  if (!command || command->commandID != kCommandMasked) return false;
  UInt32 original = 0;
  Utilities::ThrowIfOSStatus(GetEventParameter(event.Get(), kEventParamOriginalCommand, typeUInt32, nullptr,
                                               sizeof original, nullptr, &original));
  Rewrite(event.Get(), *command, original);
  return false;
}

// Takes one event kind at a time, so BeginWindowCommandMasking can keep the two references apart
// and EndWindowCommandMasking can remove each. The handler's false result sends the event on to
// the next handler.
EventHandlerRef InstallOnCommands(const Utilities::WindowRef& window, bool (*handler)(Utilities::EventRef),
                                  UInt32 kind) {
  const EventTypeSpec* spec = kind == kEventCommandProcess ? &kCommandEvents[0] : &kCommandEvents[1];
  return window.InstallHandler(
      1, spec, [handler](Utilities::EventRef event, EventHandlerCallRef, EventHandlerRef) { return handler(event); });
}

void RefreshMenuBar() {
  ::MenuRef root = AcquireRootMenu();
  if (root == nullptr) return;  // no menu bar yet
  Utilities::Menu(root).Update();
}

// A window without a book gives noErr, so nothing opens and nothing is thrown.
void ShowWindowHelp(const Utilities::WindowRef& window) {
  Utilities::ThrowIfOSStatus(open_help(HelpProperty(window, FOUR_CHAR_CODE("HLPB")).Get(),
                                       HelpProperty(window, FOUR_CHAR_CODE("HLPA")).Get(),
                                       HelpProperty(window, FOUR_CHAR_CODE("HLPP")).Get()));
}

// F1 in a window with a help page of its own and no menu bar (the Mirror
// window), where no Help menu offers that page: Window Help, as the menu
// item would.
class WindowHelpKey : public QObject {
 public:
  // The widget is the parent and deletes the filter with itself, so the installer keeps no pointer
  // to it.
  WindowHelpKey(QWidget* widget, ::WindowRef window) : QObject(widget), widget_(widget), window_(window) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !widget_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Plain F1 counts, with the keypad flag ignored; Shift+F1 and the like go on to the widget.
    if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (widget_->findChild<QMenuBar*>(QStringLiteral("quoltWindowMenuBar"), Qt::FindDirectChildrenOnly) != nullptr ||
        QuoltExistingWindowOfWidget(widget_) != window_)
      return false;
    const Utilities::WindowRef window(window_);
    if (!HelpProperty(window, FOUR_CHAR_CODE("HLPT")).Get()) return false;
    HICommandExtended help{};
    help.commandID = kCommandWindowHelp;
    EventRef process = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                    &process) != noErr)
      return false;
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof help, &help);
    // Sent through the window's own target, the command takes the same path as the menu item and
    // ends in ShowWindowHelp. The key counts as used whatever comes of it.
    SendEventToEventTarget(process, GetWindowEventTarget(window_));
    ReleaseEvent(process);
    return true;
  }

 private:
  QPointer<QWidget> widget_;
  ::WindowRef window_;
};

// Picks the windows that Escape closes: not the browsing, text and media kinds, and of the rest
// just those of document or floating class.
bool IsDialogLikeWindow(const Utilities::WindowRef& window) {
  switch (window.GetKind()) {
    case kTransferWindowKind:
    case kTextWindowKind:
    case kShortcutListWindowKind:
    case kMediaWindowKind: return false;
    // Dialogs, sheets and alerts have their Cancel on Escape already.
    default: return window.GetClass() == kDocumentWindowClass || window.GetClass() == kFloatingWindowClass;
  }
}

bool IsApplicationWindow(const Utilities::WindowRef& window) {
  SInt16 kind = window.GetKind();
  return kind == kDialogWindowKind || kind >= kApplicationWindowKind;
}

// Walks from the frontmost non-floating window to the back and asks each visible application
// window to close. The walk moves along the list and does not return to the front, so a window
// that stays open cannot hold it in a loop.
void CloseAllWindows() {
  std::optional<Utilities::WindowRef> window;
  for (::WindowRef w = FrontWindow(); w != nullptr; w = UCarbon::GetNextWindow(w)) {
    if (Utilities::WindowRef(w).GetClass() == kFloatingWindowClass) continue;
    window = Utilities::WindowRef(w);
    break;
  }
  while (window) {
    // The next one first: asking may close this one at once.
    std::optional<Utilities::WindowRef> next;
    if (::WindowRef after = UCarbon::GetNextWindow(window->Get())) next = Utilities::WindowRef(after);
    if (window->IsVisible() && window->GetClass() != kFloatingWindowClass && IsApplicationWindow(*window))
      request_window_close(*window, kSaveOptionAsk, true, nullptr, nullptr);
    window = next;
  }
}

// True means handled. False for a toolbar command in a window without a toolbar leaves it to other
// handlers.
bool HandleStandardWindowCommand(const Utilities::WindowRef& window, const HICommandExtended& command) {
  switch (command.commandID) {
    case kCommandWindowHelp: ShowWindowHelp(window); return true;
    case kCommandClose: request_window_close(window, kSaveOptionAsk, true, nullptr, nullptr); return true;
    case kCommandCloseAll: CloseAllWindows(); return true;
    case kCommandShowToolbar:
    case kCommandHideToolbar:
      if (!window.GetToolbar()) return false;
      Utilities::ThrowIfOSStatus(ShowHideWindowToolbar(window.Get(), command.commandID == kCommandShowToolbar, false));
      return true;
    default: return false;
  }
}

bool UpdateStandardWindowItems(const Utilities::WindowRef& window, const HICommandExtended& command,
                               const MenuItemRef& item) {
  switch (command.commandID) {
    case kCommandWindowHelp:
      if (std::optional<std::string> text = HelpProperty(window, FOUR_CHAR_CODE("HLPT")).Get()) {
        item.SetText(*text, false);
        item.Enable();
      } else {
        item.SetText(Localize("Window Help", "Menu item text when no window claims the item"), false);
        item.Disable();
      }
      return true;
    case kCommandClose:
    case kCommandCloseAll:
      // Close All follows the same window's state: an application-modal window, or one without a
      // close box, switches both items off.
      item.Enable(window.GetModality() != kWindowModalityAppModal && window.HasAttributes(kWindowCloseBoxAttribute));
      return true;
    case kCommandShowToolbar: {
      // One of the pair Show and Hide is in the menu at a time. With a visible toolbar it is Hide,
      // with a hidden one Show; without a toolbar Show stays in sight but disabled.
      bool toolbar = window.GetToolbar().has_value(), visible = toolbar && window.IsToolbarVisible();
      item.Show(!visible);
      item.Enable(toolbar && !visible);
      return true;
    }
    case kCommandHideToolbar: {
      bool visible = window.GetToolbar().has_value() && window.IsToolbarVisible();
      item.Show(visible);
      item.Enable(visible);
      return true;
    }
    default: return false;
  }
}

}  // namespace

WindowKindCommandHooks& window_kind_command_hooks() {
  // Built on the first call, so start-up code can fill it in any order. A hook left empty is
  // skipped.
  static WindowKindCommandHooks hooks;
  return hooks;
}

bool IsWindowCommandMasked(const Utilities::WindowRef& window) {
  return MaskStatusHandler(window).Exists() || MaskProcessHandler(window).Exists();
}

void BeginWindowCommandMasking(const Utilities::WindowRef& window) {
  // The tests allow for a second deactivation in a row: another handler would overwrite the stored
  // reference, and the first could then not be removed.
  if (!MaskStatusHandler(window).Exists())
    MaskStatusHandler(window).Set(InstallOnCommands(window, MaskWindowCommand, kEventCommandUpdateStatus));
  if (!MaskProcessHandler(window).Exists())
    MaskProcessHandler(window).Set(InstallOnCommands(window, MaskWindowCommand, kEventCommandProcess));
}

void EndWindowCommandMasking(const Utilities::WindowRef& window) {
  // Reference and property go together; a stale property would make the next deactivation take the
  // mask as still in place.
  if (std::optional<EventHandlerRef> status = MaskStatusHandler(window).Get()) {
    RemoveEventHandler(*status);
    MaskStatusHandler(window).Remove();
  }
  if (std::optional<EventHandlerRef> process = MaskProcessHandler(window).Get()) {
    RemoveEventHandler(*process);
    MaskProcessHandler(window).Remove();
  }
}

void InstallWindowCommandHandlers(const Utilities::WindowRef& window) {
  // First in, so they run last, after the window's own handlers and the mask.
  InstallOnCommands(window, UnmaskWindowCommand, kEventCommandProcess);
  InstallOnCommands(window, UnmaskWindowCommand, kEventCommandUpdateStatus);
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowDeactivated>(window, [](Utilities::WindowRef w) {
    BeginWindowCommandMasking(w);
    return false;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(window, [](Utilities::WindowRef w) {
    EndWindowCommandMasking(w);
    return false;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(window, [] {
    RefreshMenuBar();
    return false;
  });
  // Minimize All is the system's own from 10.4 on.
  const WindowKindCommandHooks& hooks = window_kind_command_hooks();
  // The kind the window has now decides; one set later brings none of these hooks, in contrast to
  // the Escape test below.
  switch (window.GetKind()) {
    case kTransferWindowKind:
      if (hooks.transfer_window) hooks.transfer_window(window);
      if (hooks.recent_folders) hooks.recent_folders(window, window, true);
      break;
    case kShortcutListWindowKind:
      if (hooks.shortcut_list_window) hooks.shortcut_list_window(window);
      break;
    case kMediaWindowKind:
      if (hooks.media_window) hooks.media_window(window);
      break;
    default: break;
  }
  // Escape puts away a window that asks or tells something (About, Find,
  // Mirror, Info, Preferences, Resume Downloads...), as it does a dialog;
  // the browsing and document windows stay. A window's kind is set after
  // it is made, so it is asked when the key comes.
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(
      window, [window](const Utilities::EventRef& event) {
        // Escape with Command, Option, Control or Shift is not taken, and the key goes on.
        if (!IsDialogLikeWindow(window) ||
            event.GetParameter<Utilities::eventParamKeyMacCharCodes>() != kEscapeCode ||
            (event.GetParameter<Utilities::eventParamKeyModifiers>() & (cmdKey | optionKey | controlKey | shiftKey)) != 0)
          return false;
        if (window.GetModality() == kWindowModalityAppModal || !window.HasAttributes(kWindowCloseBoxAttribute))
          return false;
        request_window_close(window, kSaveOptionAsk, true, nullptr, nullptr);
        return true;
      });
  window.InstallCommandHandler(
      [window](const HICommandExtended& command) { return HandleStandardWindowCommand(window, command); });
  if (QWidget* widget = QuoltWidgetOfWindow(window.Get()))
    widget->installEventFilter(new WindowHelpKey(widget, window.Get()));
  Utilities::InstallMenuCommandUpdateHandler(window,
                                             [window](const HICommandExtended& command, const MenuItemRef& item) {
                                               return UpdateStandardWindowItems(window, command, item);
                                             });
}

void InstallSheetCommandHandlers(const Utilities::WindowRef& parent, const Utilities::WindowRef& sheet) {
  InstallWindowCommandHandlers(sheet);
  const WindowKindCommandHooks& hooks = window_kind_command_hooks();
  if (parent.GetKind() == kTransferWindowKind && hooks.recent_folders) hooks.recent_folders(sheet, parent, false);
  // Installed after the standard handlers and so called before them: its true answer keeps
  // UpdateStandardWindowItems from enabling Close on a sheet that has a close box.
  Utilities::InstallMenuCommandUpdateHandler(sheet, kCommandClose,
                                             [](const HICommandExtended&, const MenuItemRef& item) {
                                               item.Disable();
                                               return true;
                                             });
}

// An anchor goes before a page when both are given. Without a book nothing is looked up and the
// result is noErr; the same holds for a book with neither.
OSStatus open_help(const std::optional<std::string>& book, const std::optional<std::string>& anchor,
                   const std::optional<std::string>& page) {
  if (!book) return noErr;
  CFStringRef bookName = CFStringCreateWithCString(nullptr, book->c_str(), kCFStringEncodingUTF8);
  OSStatus status = noErr;
  if (anchor) {
    CFStringRef anchorName = CFStringCreateWithCString(nullptr, anchor->c_str(), kCFStringEncodingUTF8);
    status = AHLookupAnchor(bookName, anchorName);
    CFRelease(anchorName);
  } else if (page) {
    CFStringRef pageName = CFStringCreateWithCString(nullptr, page->c_str(), kCFStringEncodingUTF8);
    status = AHGotoPage(bookName, pageName, nullptr);
    CFRelease(pageName);
  }
  // Create functions hand over ownership, so each string is released once its lookup is done.
  CFRelease(bookName);
  return status;
}
