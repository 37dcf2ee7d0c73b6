#include "app/TextWindows.h"

#include "platform/HIToolbox/ApplicationEvents.h"

#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "core/LocalizedText.h"
#include "engine/ChildProcesses.h"
#include "engine/DownloadStates.h"
#include "engine/StartCommand.h"
#include "net/ServerMessages.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/TextWindow.h"
#include "ui/WindowUtilities.h"

#include <boost/format.hpp>

#include <optional>

namespace {

std::optional<Utilities::WindowRef> FrontNonFloatingWindow() {
  if (::WindowRef front = frontNonFloatingWindowRef()) return Utilities::WindowRef(front);
  return std::nullopt;
}

// A hidden window that shows itself with its first text, cascaded on the
// front text window, which runs closed when it closes.
TextWindowRef MakeTextWindow(const std::string& title, void (*closed)(WindowRef)) {
  std::optional<TextWindowRef> window;
  Utilities::ThrowIfOSStatus(
      NewTextWindow(window, title.c_str(), TextWindowPosition.Get(), true, FrontNonFloatingWindow()));
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(*window, [closed](Utilities::WindowRef w) {
    closed(w.Get());
    return false;
  });
  return *window;
}

// The holder is the connection's optional server messages window.
void ShowServerMessage(ServerMessagesWindowHolder* holder, const char* host, const char* line, bool end_of_reply) {
  auto* slot = reinterpret_cast<std::optional<WindowRef>*>(holder);
  if (slot == nullptr) return;
  if (!*slot || !IsValidWindowPtr(**slot))
    *slot = MakeTextWindow(server_messages_title(host != nullptr ? host : ""), messages_window_closed).Get();
  TextWindowRef window(**slot);
  window.Show();
  std::string text = std::string(line != nullptr ? line : "") + "\r";
  if (end_of_reply) text += "\r";
  window.AppendText(text.data(), text.size());
  window.SetSelection(kTXNEndOffset, kTXNEndOffset);
  window.ShowSelection();
}

}  // namespace

std::string server_messages_title(const std::string& host) {
  return (boost::format(Localize("%1% messages", "Server messages window name, %1% is hostname")) % host).str();
}

void install_text_windows() {
  TextWindowHooks& hooks = text_window_hooks();
  hooks.add_window_item = AddWindowItem;
  hooks.install_window_commands = InstallWindowCommandHandlers;
  hooks.set_transcript_window = SetTranscriptWindow;

  SetServerMessagesHandler(ShowServerMessage);

  start_command_hooks().make_listing_window = [](TransferWindow* tw,
                                                 const std::string& title) -> std::optional<WindowRef> {
    TextWindowRef window = MakeTextWindow(title, view_window_closed);
    tw->file_list_window = window.Get();
    return window.Get();
  };
  DownloadStateHooks& download = download_state_hooks();
  download.append_text = [](WindowRef window, const std::string& text) {
    if (IsValidWindowPtr(window)) TextWindowRef(window).AppendText(text.data(), text.size());
  };
  download.show_text_from_start = [](WindowRef window) {
    if (!IsValidWindowPtr(window)) return;
    TextWindowRef text(window);
    text.Show();
    text.SetSelection(0, 0);
    text.ShowSelection();
  };
}
