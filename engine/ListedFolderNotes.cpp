/*
 * Decides how a remote name is viewed, turns a window's name list into shortcut records for
 * display, and records visited folders among the recent connections. The type questions go through
 * the type registry, with a binary data type as the fallback. Search results leave through a hook
 * that another module fills, so control passes out of the engine there. Noting a folder loads the
 * shared recent list once, replaces the entry for the same account, trims the list and saves it.
 */
#include "engine/ListedFolderNotes.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionErrors.h"
#include "engine/WindowAccessSpecs.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "prefs/Preferences.h"
#include "remote/ItemAccessSpec.h"
#include "remote/RecentConnections.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kSearchTitleSize = 256;

bool Conforms(const AbstractType& type, const char* identifier) {
  return type.ConformsTo(LazyType(identifier).Resolve());
}

std::string FormatText(const char* key, const char* comment, const std::string& first, const std::string& second = "") {
  // With the error bits off, a text that uses only %1% can still be fed both arguments; boost
  // would otherwise throw over the surplus one.
  boost::format format(Localize(key, comment));
  format.exceptions(boost::io::no_error_bits);
  return (format % first % second).str();
}

// What makes two recent connections the same one.
struct Account {
  UInt8 kind = 0;
  std::string host;
  // The port counts too: the same user and host on ports 21 and 2121 stay two separate entries.
  UInt16 port = 0;
  std::string user;
  bool operator==(const Account& other) const = default;
};

std::optional<Account> AccountOf(const ShortcutRecord& record) {
  try {
    RemoteItemSpec item(record);
    return Account{record.connection_kind, item.GetHost(), item.GetPort(), item.GetUser()};
  } catch (...) {
    // A record whose URL no longer reads is nobody's account.
    return std::nullopt;
  }
}

// The list on disk is read in before the first change, so that a note
// never replaces the saved list with this run's alone.
void LoadOnce() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  LoadRecentConnections();
}

}  // namespace

std::string view_type_for_name(const std::string& name) {
  AbstractType type = TypeForFilename(name, LazyType("public.data"));
  if (Conforms(type, "public.text")) return "public.text";
  // Tested before the media types, so audio, video or image is answered only for a type
  // transferred as binary.
  if (type.GetTransferMode() != kBinaryTransferMode) return "public.text";
  for (const char* media : {"public.audio", "public.video", "public.image"})
    if (Conforms(type, media)) return media;
  return "public.data";
}

bool is_media_name(const std::string& name) {
  try {
    std::string item_name = name;
    // For a URL, only the item's own name is classified, not the whole address.
    if (std::optional<RemoteItemSpec> url = RemoteItemSpec::TryParseURL(name, MakeEncodingList(kCFStringEncodingUTF8)))
      item_name = url->GetName();
    std::string type = view_type_for_name(item_name);
    return type == "public.audio" || type == "public.video" || type == "public.image";
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

void show_search_results(TransferWindow* tw) {
  std::string title = std::string(tw->host) + ":" + tw->cur_name.name;
  if (title.size() >= kSearchTitleSize) title.resize(kSearchTitleSize - 1);
  SInt32 status = 0;
  std::vector<ShortcutRecord> records;
  try {
    item_rec entry;
    // Rows count from 1 and the first missing row ends the loop. A null name list gives no
    // records, yet the hook is still called.
    for (SInt32 row = 1; tw->namelist != nullptr && get_item_at_row(tw->namelist, row, &entry); ++row) {
      ShortcutRecord record;
      shortcut_record_for_folder_entry(entry, tw, &record);
      records.push_back(record);
    }
    ListedFolderHooks& hooks = listed_folder_hooks();
    if (hooks.open_shortcut_list_window) status = hooks.open_shortcut_list_window(title, records);
  } catch (...) {
    status = LogCurrentExceptionAndGetStatus();
  }
  // Reached by both a caught exception and a status the hook returned; with no hook installed the
  // status stays 0 and nothing is shown.
  if (status != 0) show_error_alert(status, nullptr);
}

std::string recent_connection_title(const RemoteItemSpec& item) {
  const std::string host = item.GetHostText();
  std::string title = item.GetUser().empty() ? FormatText("%1%", "Recent connection name; %1% = host", host)
                                             : FormatText("%1%@%2%", "Recent connection name; %1% = user, %2% = host",
                                                          item.GetUser(), host);
  if (!item.GetName().empty())
    title = FormatText("%1% -- %2%", "Recent connection name; %1% = connection, %2% = folder", title, item.GetName());
  return title;
}

void note_listed_folder(TransferWindow* tw) {
  try {
    LoadOnce();
    ItemAccessSpec spec = ItemAccessSpecForTransferWindowLocation(tw, false);
    const std::string title = recent_connection_title(spec.GetRemoteItemSpec());
    ShortcutRecord record;
    ShortcutRecordForItemAccessSpec(record, spec, false);
    shortcut_record_set_name(&record, title.c_str());
    SInt64 now = 0;
    getLocalDateTime(&now);
    record.date = UInt64(now);

    ShortcutRecordList& list = RecentConnectionsList();
    std::optional<Account> account = AccountOf(record);
    ShortcutRecord existing;
    // Testing account first matters: two empty optionals compare equal, so an unreadable new
    // record would otherwise remove an unreadable old one.
    for (SInt32 position = 1; account && shortcut_list_get(&list, position, &existing); ++position) {
      if (AccountOf(existing) == account) {
        shortcut_list_remove(&list, position, nullptr);
        break;
      }
    }
    shortcut_list_add(&list, &record, nullptr);
    // The cap keeps the cast from turning negative. With a limit of 10 and 11 records, position 11
    // is removed.
    const SInt32 most = SInt32(std::min<PrefULong>(MaxRecentConnections.Get(), 0x7FFFFFFF));
    while (record_list_count(&list) > most) shortcut_list_remove(&list, most + 1, nullptr);
    SaveRecentConnections();
  } catch (...) {
    LogCurrentException();
  }
}

ListedFolderHooks& listed_folder_hooks() {
  // Built on the first call, so a module can fill the hooks at start-up whatever the order of
  // static initialisation.
  static ListedFolderHooks hooks;
  return hooks;
}
