#include "windows/transfer/TransferWindowOpen.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/OpenConnections.h"
#include "engine/OpenTyped.h"
#include "engine/ProtocolObjects.h"
#include "engine/SecurityLock.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "platform/HIToolbox/MacWindows.h"
#include "prefs/Preferences.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowDrag.h"
#include "windows/transfer/TransferWindowEvents.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

bool IsOpenTransferWindow(const TransferWindow* tw) { return tw->in_use && ObjectOf(tw) != nullptr; }

bool HasFreeRecord() {
  for (int i = 0; i < kWindowTableSize; ++i)
    if (const TransferWindow* tw = window_table_record(i); tw == nullptr || !tw->window) return true;
  return false;
}

// The host text cut to 99 bytes, and " n" after it for the nth window open
// on that host, again within 99 bytes.
std::string TitleForHost(const std::string& host, const TransferWindow* opening) {
  int others = 0;
  for (int i = 0; i < kWindowTableSize; ++i) {
    const TransferWindow* tw = window_table_record(i);
    if (tw != nullptr && tw != opening && IsOpenTransferWindow(tw) && compareCaseless(tw->host, host.c_str()) == 0)
      ++others;
  }
  char title[100];
  copyCStringBounded(title, host.c_str(), sizeof title);
  if (others > 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %d", others + 1);
    // The number is kept whole: the host gives way to it.
    size_t room = sizeof title - 1 - std::strlen(suffix);
    if (std::strlen(title) > room) {
      char shorter[100];
      copyCStringBounded(shorter, title, room + 1);
      std::strcpy(title, shorter);
    }
    std::strcat(title, suffix);
  }
  return title;
}

// The front visible transfer window other than this one: new windows
// cascade from it.
std::optional<Utilities::WindowRef> FrontTransferWindow(::WindowRef except) {
  for (::WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window))
    if (window != except && UCarbon::GetWindowKind(window) == kTransferWindowKind && UCarbon::IsWindowVisible(window))
      return Utilities::WindowRef(window);
  return std::nullopt;
}

// The list of one window sorted as another's.
void CopySortOrder(const TransferWindow* from, TransferWindow* to) {
  TransferWindowObject* from_object = ObjectOf(from);
  TransferWindowObject* to_object = ObjectOf(to);
  if (from_object == nullptr || to_object == nullptr) return;
  DataBrowserPropertyID property = 0;
  DataBrowserSortOrder order = kDataBrowserOrderIncreasing;
  if (GetDataBrowserSortProperty(from_object->List().Get(), &property) == noErr &&
      GetDataBrowserSortOrder(from_object->List().Get(), &order) == noErr) {
    Utilities::ThrowIfOSStatus(SetDataBrowserSortProperty(to_object->List().Get(), property));
    Utilities::ThrowIfOSStatus(SetDataBrowserSortOrder(to_object->List().Get(), order));
  }
  to_object->List().Invalidate();
}

void InstallHandlers(TransferWindow* tw, TransferWindowObject* object) {
  const Utilities::WindowRef& window = object->nib_window;
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(window, [tw] {
    set_window_active(tw, true);
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowDeactivated>(window, [tw] {
    set_window_active(tw, false);
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassTextInput, kEventTextInputUnicodeForKeyEvent>(
      window, [tw](const Utilities::EventRef& event) { return text_input_handler(tw, event); });
  install_transfer_window_close_handlers(tw, window);
  install_transfer_window_event_handlers(tw);
  install_list_drag_source(tw);
}

// The list grows with the window; the status views keep to the bottom, the
// count, date and status text on the left, the transfer's figures, progress,
// Stop and the lock on the right.
void BindToEdges(const TransferWindowObject& object) {
  for (size_t i = 0; i < object.controls.size() && i < kTransferWindowControlCount; ++i) {
    const SInt32 number = kTransferWindowControlNumbers[i];
    if (number == 0) {
      object.controls[i].BindToParent(true, true, true, true);
      continue;
    }
    // The state line and the progress line below it (beside the bar) take
    // the width the window gains, so that a long name or a rate with its
    // time left is not cut.
    if (number == 6 || number == 12) {
      object.controls[i].BindToParent(false, true, true, true);
      continue;
    }
    const bool on_left = number == 3 || number == 4;
    object.controls[i].BindToParent(false, on_left, true, !on_left);
  }
}

void SetUp(TransferWindow* tw, TransferWindowObject* object, const std::string& host, const std::string& font_name,
           SInt16 font_size, const Rect& saved_bounds, bool show) {
  const Utilities::WindowRef& window = object->nib_window;
  SetWRefCon(window.Get(), reinterpret_cast<SRefCon>(tw));
  window.SetKind(kTransferWindowKind);
  window.SetTitle(TitleForHost(host, tw));
  set_window_host(tw, host.c_str());

  object->Attach(tw);
  BindToEdges(*object);
  InstallHandlers(tw, object);
  install_layout_handlers(tw);
  const TransferWindowShellHooks& shell = transfer_window_shell_hooks();
  if (shell.install_window_commands) shell.install_window_commands(window.Get());
  if (shell.add_window_item) shell.add_window_item(window.Get());
  if (!font_name.empty() && font_size > 0) set_window_font(tw, font_name, font_size);
  set_upload_format(tw, FormatCodeToCommand(DefaultBinaryUploadFormat.Get()));
  set_download_mode(tw, WithCode(DefaultDownloadMode.Get()));
  update_list_date_text(tw, 0);

  new_item_list(&tw->file_list);
  new_item_list(&tw->namelist);
  // The status line draws into the window's status views from the start,
  // so that every state and transfer shows there.
  tw->status = new txstatus_rec;
  txstatus_init(tw->status, tw->quolt_state, &object->StatusView());
  update_item_count_text(tw);
  set_conn_state(tw, kNotConnected);

  // Whole rows, then cascade on the front transfer window at the stored
  // size.
  window.SetBounds(kWindowContentRgn, snap_to_rows(tw, window.GetBounds(kWindowContentRgn)));
  window.Position(FrontTransferWindow(window.Get()), kWindowCascadeOnParentWindow, saved_bounds);
  if (show) window.Show();
  bindWindowBoundsToPreference(window, TransferWindowPosition);
  tw->in_use = 1;
  tw->command = 0;
  // Last, so that a close is seen before the window's own handler takes it.
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, window.Get());
}

}  // namespace

TransferWindowShellHooks& transfer_window_shell_hooks() {
  static TransferWindowShellHooks hooks;
  return hooks;
}

OSErr open_transfer_window(const std::string& host, const std::string& font_name, SInt16 font_size,
                           const Rect& saved_bounds, bool show, TransferWindow** out) {
  *out = nullptr;
  make_window_table();
  // No window is built for a table that has no room for it.
  if (!HasFreeRecord()) return memFullErr;
  auto made = std::make_unique<TransferWindowObject>();
  TransferWindowObject* object = made.get();
  TransferWindow* tw = take_free_window(std::move(made));
  try {
    SetUp(tw, object, host, font_name, font_size, saved_bounds, show);
  } catch (...) {
    // What was built goes with the record, which is free again.
    free_window_record(tw);
    throw;
  }
  *out = tw;
  return noErr;
}

void copy_window_settings(const TransferWindow* from, TransferWindow* to) {
  to->conn_kind = from->conn_kind;
  to->protect = from->protect;
  to->encrypt = from->encrypt;
  TransferWindow* source = const_cast<TransferWindow*>(from);
  set_download_mode(to, get_download_mode(source));
  set_upload_format(to, get_upload_format(source));
  CopySortOrder(from, to);
}

OSErr duplicate_transfer_window(TransferWindow* source, TransferWindow** out) {
  *out = nullptr;
  if (source->quolt_state == kNotConnected) return paramErr;
  TransferWindowObject* source_object = ObjectOf(source);
  std::string font_name;
  if (source_object != nullptr)
    font_name = QuoltWidgetOfControl(source_object->List().Get())->font().family().toStdString();
  TransferWindow* tw = nullptr;
  OSErr status =
      open_transfer_window(source->host, font_name, source->font_size, TransferWindowPosition.Get(), false, &tw);
  if (status != noErr) return status;
  try {
    copy_window_settings(source, tw);
    set_window_user(tw, source->user);
    set_window_password(tw, source->password);
    copyCStringBounded(tw->initial_path, source->work_dir, sizeof tw->initial_path);
    tw->conn_kind = source->conn_kind;
    tw->protect = source->protect;
    tw->encrypt = source->encrypt;
    status = make_protocol_object(tw);
  } catch (...) {
    close_transfer_window_now(tw);
    throw;
  }
  if (status != noErr) {
    close_transfer_window_now(tw);
    return status;
  }
  set_conn_state(tw, CONNECTING);
  ObjectOf(tw)->nib_window.Show();
  *out = tw;
  return noErr;
}

void close_transfer_window_now(TransferWindow* tw) { close_transfer_window_record(tw); }

std::vector<TransferWindow*> transfer_windows_front_to_back() {
  std::vector<TransferWindow*> order;
  for (::WindowRef window = UCarbon::GetWindowList(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    if (UCarbon::GetWindowKind(window) != kTransferWindowKind) continue;
    auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window));
    if (tw != nullptr && tw->stream_key != 0 && IsOpenTransferWindow(tw)) order.push_back(tw);
  }
  return order;
}

void place_window_beside(TransferWindow* given, TransferWindow* chosen) {
  if (ObjectOf(chosen) == nullptr) return;
  // The connection kind and protection are the command's: the place's
  // protocol decides them. The toolbar shows the choices taken over.
  set_download_mode(chosen, get_download_mode(given));
  set_upload_format(chosen, get_upload_format(given));
  CopySortOrder(given, chosen);
  // A window the command reuses stays where the user put it.
  TransferWindowObject* parent = ObjectOf(given);
  if (parent == nullptr || chosen->quolt_state != kNotConnected) return;
  ObjectOf(chosen)->nib_window.Position(parent->nib_window, kWindowCascadeOnParentWindow,
                                        TransferWindowPosition.Get());
}

void install_transfer_window_opening() {
  CommandHooks& hooks = command_hooks();
  hooks.open_window = [](const std::string& host) {
    TransferWindow* tw = nullptr;
    OSErr status = open_transfer_window(host, DefaultTransferWindowFont.Get(), DefaultTransferWindowFontSize.Get(),
                                        TransferWindowPosition.Get(), true, &tw);
    if (status != noErr) throw OSError(status);
    return tw;
  };
  hooks.place_window = place_window_beside;
  // The New Connection dialog's window: the same as a command's new one.
  open_connection_hooks().open_transfer_window = hooks.open_window;
  hooks.windows_front_to_back = transfer_windows_front_to_back;
  connection_engine_hooks().close_window = close_transfer_window_now;

  // What the list's clicks, menus and selection do in an opened window.
  TransferListActions actions;
  actions.open_selected_items = [](TransferWindow* tw, bool command_key) { open_selected_items(tw, command_key); };
  actions.open_path_or_url = [](TransferWindow* tw, const std::string& path) {
    try {
      open_path_or_url(tw, path, false, false, false);
    } catch (...) {
      show_error_alert(LogCurrentExceptionAndGetStatus(), nullptr);
    }
  };
  actions.update_item_count_text = update_item_count_text;
  actions.update_security_icon = update_security_icon;
  actions.show_command_error = [](TransferWindow*, SInt16 status) { show_error_alert(status, nullptr); };
  SetTransferListActions(actions);
}
