// What the Mirror window's mirror would replace at its destination, shown
// below the sides before the person clicks Mirror. A local destination is
// read at once; the server's side only when the person clicks Compare,
// over a connection window as any listing is read, so that opening a
// document reaches no server by itself.
#include "windows/items/MirrorCommands.h"
#include "windows/items/MirrorWindow.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/FolderWalk.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "platform/Files/AppleDouble.h"
#include "platform/HIToolbox/Controls.h"
#include "ui/EventHandlers.h"

#include <QPlainTextEdit>

#include <boost/format.hpp>

#include <dirent.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Utilities::ControlRef;
using Utilities::WindowRef;

// A list longer than this ends in a count of the rest.
constexpr size_t kShownLines = 400;

// The server folder being read for the window, while it is.
struct Reading {
  // Looked up in the window table before it is followed, as the record may have gone since; see
  // ReadingWindow.
  TransferWindow* tw = nullptr;
  UInt32 key = 0;  // the record's, so that a closed window's reuse is told apart
  ItemAccessSpec folder;
};
// Holds at most one reading. While it is set, the Compare button reads Stop and
// CompareMirrorCommand stops instead of starting.
std::optional<Reading> g_reading;

// Where the setup's mirror goes, and what it reads.
struct Sides {
  std::optional<Utilities::FileRef> local;      // the local side, whichever way
  std::optional<ItemAccessSpec> source_server;  // the server side the files come from
  std::optional<ItemAccessSpec> destination_server;
  bool local_destination = false;
  bool delete_strays = false;
};

// Turns the controls into source and destination. Tab 1 of the left side is the local folder, and
// upload runs from left to right: with that tab and download chosen, source_server is the right
// server and local_destination is true. A side that yields no folder leaves its optional empty.
Sides SidesOf(const WindowRef& window) {
  Sides sides;
  const ControlRef left = mirror_control(window, kMirrorLeftSide);
  const ControlRef right = mirror_control(window, kMirrorRightSide);
  const bool upload = mirror_control(window, kMirrorUploadButton).GetValue() != 0;
  sides.delete_strays = mirror_control(window, kMirrorDeleteStraysBox).GetValue() != 0;
  const std::optional<ItemAccessSpec> right_server = side_remote_folder(right);
  if (left.GetCurrentTab() == 1) {
    sides.local = side_local_folder(left);
    sides.local_destination = !upload;
    (upload ? sides.destination_server : sides.source_server) = right_server;
  } else {
    const std::optional<ItemAccessSpec> left_server = side_remote_folder(left);
    sides.source_server = upload ? left_server : right_server;
    sides.destination_server = upload ? right_server : left_server;
  }
  return sides;
}

std::string FolderOnServer(const ItemAccessSpec& spec) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  return (boost::format(Localize("\"%1%\" on %2%", "Mirror window: a server folder; %1% = path, %2% = host")) %
          (item.GetPath().empty() ? std::string("/") : item.GetPath()) % item.GetHost())
      .str();
}

QPlainTextEdit* ListOf(const WindowRef& window) {
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(mirror_control(window, kMirrorPreviewList).Get()));
}

void Show(const WindowRef& window, const std::string& caption, const std::vector<std::string>& lines) {
  mirror_control(window, kMirrorPreviewCaption).SetText(caption);
  // A name may hold a line end: each line shows one item, escaped.
  std::string text;
  // With 403 lines, the first 400 are shown and the last line reads "and 3 more".
  for (size_t i = 0; i < lines.size() && i < kShownLines; ++i) text += name_shown_escaped(lines[i]) + "\n";
  if (lines.size() > kShownLines)
    text += (boost::format(Localize("and %1% more", "Mirror window: the rest of a long list; %1% = count")) %
             (lines.size() - kShownLines))
                .str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Names from a server or a folder are shown as they are, never as markup.
  if (QPlainTextEdit* list = ListOf(window)) list->setPlainText(QString::fromStdString(text));
}

void SetCompareTitle(const WindowRef& window, bool reading) {
  ControlRef button = mirror_control(window, kMirrorCompareButton);
  button.SetText(reading ? Localize("Stop", "Mirror window: stops reading the server's folder")
                         : Localize("Compare", "Mirror window: reads the server's folder to show what is replaced"));
}

// The items a local folder holds now, as a person sees them in it; the
// sidecars that carry another item's information are that item's.
std::vector<std::string> LocalItems(const Utilities::FileRef& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.GetPath().c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || AppleDouble::IsSidecarName(name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no set order, so the names are sorted, by bytes: "Zebra" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}

// Shows what can be told without reaching a server: a local destination's items at once, but of a
// server destination only its name. A setup that is not valid blanks the preview and disables
// Compare.
void ShowBeforeReading(const WindowRef& window, const Sides& sides) {
  if (!mirror_setup_valid(window)) {
    Show(window, "", {});
    mirror_control(window, kMirrorCompareButton).Disable();
    return;
  }
  mirror_control(window, kMirrorCompareButton).Enable();
  if (sides.local_destination && sides.local) {
    const std::vector<std::string> items = LocalItems(*sides.local);
    if (items.empty()) {
      Show(window,
           (boost::format(Localize("\"%1%\" is empty: this mirror replaces nothing there.",
                                   "Mirror window: empty local destination; %1% = folder path")) %
            sides.local->GetPath())
               .str(),
           {});
      return;
    }
    Show(window,
         (boost::format(sides.delete_strays
                            ? Localize("Now in \"%1%\": this mirror may replace these items, and deletes those the "
                                       "server lacks. Compare reads the server's folder to tell which.",
                                       "Mirror window: local destination deleting strays; %1% = folder path")
                            : Localize("Now in \"%1%\": this mirror may replace these items. Compare reads the "
                                       "server's folder to tell which.",
                                       "Mirror window: local destination; %1% = folder path")) %
          sides.local->GetPath())
             .str(),
         items);
    return;
  }
  if (sides.destination_server)
    Show(window,
         (boost::format(Localize("Compare reads the folder %1% to show what this mirror replaces there.",
                                 "Mirror window: server destination not read yet; %1% = folder on server")) %
          FolderOnServer(*sides.destination_server))
             .str(),
         {});
}

// The record of a reading, while its window is still the same connection.
TransferWindow* ReadingWindow() {
  if (!g_reading) return nullptr;
  // The pointer is looked for in the table first and dereferenced only when found there. A record
  // in use under another stream_key belongs to a different connection and counts as gone.
  for (int i = 0; i < kWindowTableSize; ++i)
    if (window_table_record(i) == g_reading->tw)
      return g_reading->tw->in_use && g_reading->tw->stream_key == g_reading->key ? g_reading->tw : nullptr;
  return nullptr;
}

// Makes two spellings of one folder compare equal: "/pub/" becomes "/pub", while "/" and an empty
// path both give "/". The result is never empty.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? std::string("/") : path;
}

// Shows the answer once the listing is in. For a local destination, tw lists the source and is
// compared with the folder on disk; otherwise tw lists the destination itself. g_reading must
// still be set, for the captions name its folder.
void ShowRead(const WindowRef& window, const Sides& sides, TransferWindow* tw) {
  if (sides.local_destination && sides.local) {
    GetMirrorPreview preview;
    const OSErr status = preview_get_mirror(sides.local->GetVolume(), SInt32(sides.local->GetNodeID()), tw->file_list,
                                            window_server_type(tw), sides.delete_strays, preview);
    if (status != noErr) {
      Show(window,
           (boost::format(Localize("\"%1%\" could not be read (error %2%).",
                                   "Mirror window: local destination unreadable; %1% = path, %2% = error number")) %
            sides.local->GetPath() % status)
               .str(),
           {});
      return;
    }
    // The groups follow each other in a fixed order: replaced, deleted, then folders found on both
    // sides. Such a folder gets one line for itself, not one for each item in it, which is why the
    // line says only that its files may be replaced.
    std::vector<std::string> lines;
    for (const std::string& name : preview.replaced)
      lines.push_back(
          (boost::format(Localize("Replaced: %1%", "Mirror window: a file replaced; %1% = name")) % name).str());
    for (const std::string& name : preview.deleted)
      lines.push_back(
          (boost::format(Localize("Deleted: %1%", "Mirror window: a stray item deleted; %1% = name")) % name).str());
    for (const std::string& name : preview.merged_folders)
      lines.push_back((boost::format(Localize("Folder gone into, its files may be replaced: %1%/",
                                              "Mirror window: a folder of both sides; %1% = name")) %
                       name)
                          .str());
    Show(window,
         lines.empty() ? (boost::format(Localize("This mirror replaces nothing in \"%1%\".",
                                                 "Mirror window: nothing replaced; %1% = folder path")) %
                          sides.local->GetPath())
                             .str()
                       : (boost::format(Localize("What this mirror does to \"%1%\", by the dates %2% lists:",
                                                 "Mirror window: the replaced items; %1% = local folder, "
                                                 "%2% = folder on server")) %
                          sides.local->GetPath() % FolderOnServer(g_reading->folder))
                             .str(),
         lines);
    return;
  }
  // Only the destination has been read here, so its items are listed without telling which will be
  // replaced; the caption gives the rule in words instead.
  std::vector<std::string> lines;
  item_rec item;
  // Rows count from 1, and the loop ends at the first row get_item_at_row does not deliver. A
  // folder's name gets a slash at its end.
  for (SInt32 row = 1; tw->file_list != nullptr && get_item_at_row(tw->file_list, row, &item); ++row)
    if (std::string(item.name) != "." && std::string(item.name) != "..")
      lines.push_back(item.code == kItemFolder ? std::string(item.name) + "/" : std::string(item.name));
  std::sort(lines.begin(), lines.end());
  Show(window,
       lines.empty()
           ? (boost::format(Localize("The folder %1% is empty: this mirror replaces nothing there.",
                                     "Mirror window: empty server destination; %1% = folder on server")) %
              FolderOnServer(g_reading->folder))
                 .str()
           : (boost::format(sides.delete_strays
                                ? Localize("Now in %1%: this mirror replaces each item its source has a newer copy "
                                           "of, and deletes those its source lacks.",
                                           "Mirror window: server destination deleting strays; %1% = folder on "
                                           "server")
                                : Localize("Now in %1%: this mirror replaces each item its source has a newer copy "
                                           "of.",
                                           "Mirror window: server destination; %1% = folder on server")) %
              FolderOnServer(g_reading->folder))
                 .str(),
       lines);
}

void EndReading(const WindowRef& window) {
  g_reading.reset();
  SetCompareTitle(window, false);
}

}  // namespace

// Ending the reading here does not stop the connection window: its listing may go on, but
// note_mirror_preview_connection ignores it from then on. Stopping it is left to
// CompareMirrorCommand.
void ShowMirrorPreview(const Utilities::WindowRef& window) {
  // What was read was for the setup as it was.
  if (g_reading) EndReading(window);
  ShowBeforeReading(window, SidesOf(window));
}

// One button both starts and stops. Starting queues a refresh in a connection window and notes the
// reading; the answer is shown later, when note_mirror_preview_connection is called for that
// window.
bool CompareMirrorCommand(const Utilities::WindowRef& window) {
  if (g_reading) {
    // Stop: the window's listing ends where it is.
    if (TransferWindow* tw = ReadingWindow(); tw != nullptr && !conn_state_is_quiet(tw->quolt_state))
      stop_current_operation(tw);
    // As g_reading is set, this call ends the reading, restores the button's title and goes back
    // to what can be shown without a server.
    ShowMirrorPreview(window);
    return true;
  }
  const Sides sides = SidesOf(window);
  if (!mirror_setup_valid(window)) return true;
  // One folder is read, whichever way the mirror goes: the source when the destination is local,
  // to compare with the items on disk, or else the destination, to list what is there. Between two
  // servers the source is not read.
  const std::optional<ItemAccessSpec> folder = sides.local_destination ? sides.source_server : sides.destination_server;
  if (!folder) return true;
  std::optional<ItemAccessSpec> target = *folder;
  TransferWindow* tw = nullptr;
  // On success tw receives the record of the window that took the command. A null tw is handled as
  // a failure too, for the reading could not be followed without it.
  const OSErr status =
      queue_command(CMD_REFRESH, nullptr, target, nullptr, nullptr, kWordNotRecorded, nullptr, nullptr, &tw, false, {});
  if (status != noErr || tw == nullptr) {
    Show(window,
         (boost::format(Localize("The folder %1% could not be read (error %2%).",
                                 "Mirror window: server folder unreadable; %1% = folder on server, %2% = error "
                                 "number")) %
          FolderOnServer(*folder) % status)
             .str(),
         {});
    return true;
  }
  // Set only once the command is queued. Until then note_mirror_preview_connection returns at its
  // first test; from here on it looks at each notice about this window.
  g_reading = Reading{tw, tw->stream_key, *folder};
  SetCompareTitle(window, true);
  Show(window,
       (boost::format(Localize("Reading %1%…", "Mirror window: reading a server folder; %1% = folder on server")) %
        FolderOnServer(*folder))
           .str(),
       {});
  return true;
}

// May run many times during one reading. Each call for the window being read either ends the
// reading, as lost, refused or shown, or returns to wait for the next notice.
void note_mirror_preview_connection(TransferWindow* changed) {
  if (!g_reading || changed != g_reading->tw) return;
  std::optional<Utilities::WindowRef> window = mirror_window();
  if (!window) {
    // With the Mirror window gone there is no title or list to restore, so the reading is dropped
    // without EndReading.
    g_reading.reset();
    return;
  }
  TransferWindow* tw = ReadingWindow();
  // ReadingWindow gives null for a closed or reused window, which is reported like a dropped
  // connection.
  if (tw == nullptr || tw->quolt_state == NOT_CONNECTED || tw->quolt_state == IDLE_DISC) {
    // Copied because EndReading resets g_reading and the caption below still names the folder.
    const ItemAccessSpec folder = g_reading->folder;
    EndReading(*window);
    Show(*window,
         (boost::format(Localize("The folder %1% could not be read: the connection ended.",
                                 "Mirror window: server folder not read; %1% = folder on server")) %
          FolderOnServer(folder))
             .str(),
         {});
    return;
  }
  // A listing counts only once the window has come to rest with both its directory and its file
  // list valid; until then the reading stays open for a later notice.
  if (!conn_state_is_quiet(tw->quolt_state) || !tw->work_dir_valid || !tw->file_list_valid) return;
  const std::string wanted = Trimmed(g_reading->folder.GetRemoteItemSpec().GetPath());
  // The first character may be read because Trimmed never returns an empty string. A path without
  // a leading slash is not compared, as it does not name a place from the root. A wanted "/pub/"
  // matches a work_dir of "/pub".
  if (wanted[0] == '/' && Trimmed(tw->work_dir) != wanted) {
    // The window rests in another folder: the one asked for was refused.
    const ItemAccessSpec folder = g_reading->folder;
    EndReading(*window);
    Show(*window,
         (boost::format(Localize("The folder %1% could not be read.",
                                 "Mirror window: server folder refused; %1% = folder on server")) %
          FolderOnServer(folder))
             .str(),
         {});
    return;
  }
  // An exception while showing is logged and goes no further, so that EndReading below still runs
  // and the button does not stay at Stop.
  try {
    ShowRead(*window, SidesOf(*window), tw);
    // The connection window came forward to read; the answer is here.
    window->Select();
  } catch (...) {
    LogCurrentException();
  }
  // Comes after ShowRead, which still needs g_reading's folder. One Compare shows one listing;
  // later changes in the connection window are ignored.
  EndReading(*window);
}
