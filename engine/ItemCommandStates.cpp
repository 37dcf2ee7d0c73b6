/*
 * Carries out one step of a command on named items each time its handler is called, and the
 * connection state selects the handler. A handler sends the request through tw->gftp and returns
 * false on kProtocolWaiting; the same handler later runs again from its top with the same
 * cur_name, so whatever stands before the request must bear repeating. Success updates file_list,
 * the window's rows and the listing cache, then either takes the next name and returns true to
 * start it at once, or calls advance_connection. Failure reports through the protocol's reply text
 * and gives up the remaining names. cur_name, namelist and target_path carry the command between
 * steps.
 */
#include "engine/ItemCommandStates.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/ItemListRoutines.h"
#include "engine/ListedFolderNotes.h"
#include "engine/RemotePathRules.h"
#include "net/FTP.h"
#include "net/ListingCache.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/TransferStatus.h"

#include <boost/format.hpp>

#include <strings.h>

#include <cstring>
#include <string>

namespace {

// The mark leaves the low 12 bits for the mode itself, the same 07777 that permissions_to_send
// keeps: 0755 with a known mode is 0xFFFFF1ED.
constexpr UInt32 kModeKnown = 0xFFFFF000;
constexpr UInt32 kSpecialBits = 07000;
// How long one search step may read results before the loop gets its turn.
constexpr UInt32 kSearchTicksPerStep = 15;
constexpr size_t kReplySize = 4096;

// Gives null when the window has no protocol object; report_conn_error then gets that null as its
// reply text.
const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

// A failure that leaves the connection usable; the rest of the names go
// with the command.
void Report(TransferWindow* tw, SInt16 code, const char* tag) {
  report_conn_error(tw, code, ReplyText(tw), false, false);
  // Logged before advance_connection, so that the line names the state in which the command
  // failed.
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  advance_connection(tw, false);
}

void StatusName(TransferWindow* tw) {
  if (tw->status != nullptr) txstatus_set_name(tw->status, tw->cur_name.name);
}

void InvalidateWorkFolder(TransferWindow* tw) { invalidate_cached_listing(tw->host, tw->user, tw->work_dir); }

// Joined by the server type's own path rules, so the result fits the paths under which the listing
// cache is searched.
std::string ChildPath(TransferWindow* tw, const char* name) {
  return join_remote_path(tw->work_dir, name, window_server_type(tw));
}

// The next name of the command into cur_name; false when there is none.
bool TakeNextName(TransferWindow* tw) {
  if (tw->namelist == nullptr || tw->namelist->count < 1) return false;
  item_rec next;
  if (!remove_item_at_row(tw->namelist, 1, &next)) return false;
  // cur_name changes only after an item really came off the list; at the end of the list it still
  // holds the last one handled.
  tw->cur_name = next;
  return true;
}

// The command's completion, taken out of the window first so that it runs
// once.
void CallCompletion(TransferWindow* tw) {
  std::function<void()> completion = std::move(tw->completion);
  // A moved-from std::function has no specified value, hence the explicit reset. Doing it before
  // the call also lets the completion set a new one on the window without losing it.
  tw->completion = nullptr;
  if (!completion) return;
  try {
    completion();
  } catch (...) {
    // An exception ends here, so the handler that called still returns normally to the connection
    // loop.
    LogCurrentException();
  }
}

std::string DescribePair(bool move, const std::string& old_name, const std::string& new_name) {
  boost::format text(move ? Localize("Quolt could not move \"%1%\" to \"%2%\"",
                                     "Rename command failure description; %1% = old name, %2% = new name")
                          : Localize("Quolt could not rename \"%1%\" to \"%2%\"",
                                     "Rename command failure description; %1% = old name, %2% = new name"));
  // The format text is a translation; without this, one that lacks %1% or %2% would throw while a
  // failure is being described.
  text.exceptions(boost::io::no_error_bits);
  return (text % old_name % new_name).str();
}

// For an item whose name or origin has just changed: kind_index goes back to 0 and the security
// stamp becomes that of the window's present connection.
void Forget(TransferWindow* tw, item_rec* item) {
  item->kind_index = 0;
  stamp_item_security(tw, item);
}

// ---- Delete and remove folder ----

bool Deleting(TransferWindow* tw) {
  // One handler serves both states, and only quolt_state tells a folder from a file.
  bool folder = tw->quolt_state == DELETING_DIR;
  StatusName(tw);
  // Dropped before the request and not after the reply, so a command that fails or never gets an
  // answer cannot leave an outdated listing in the cache.
  InvalidateWorkFolder(tw);
  SInt16 status = folder ? tw->gftp->rmd(tw->cur_name.name) : tw->gftp->dele(tw->cur_name.name);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Report(tw, status, folder ? "ftp_rmdir" : "ftp_delete");
    return false;
  }
  // A removed folder may have cached listings of its own and of folders below it; the line above
  // only dropped the listing of its parent.
  if (folder) remove_cached_listing_tree(tw->host, tw->user, ChildPath(tw, tw->cur_name.name).c_str());
  // The item need not be listed, in which case there is no row to remove. The row is turned into
  // an id because remove_list_row works by id.
  SInt32 row = row_of_item(tw, &tw->cur_name);
  if (row > 0) remove_list_row(tw, item_id_at(tw->file_list, row));
  // The reply may have come in the step that sent the command, so no arrival
  // would wake the window for the next name: it starts now.
  if (TakeNextName(tw)) return true;
  advance_connection(tw, true);
  return false;
}

// ---- Rename and move ----

// Whether a new name leaves the item in this folder.
bool StaysHere(TransferWindow* tw, const char* name) {
  // A slash anywhere counts as leaving, even where the path would lead back: "b.txt" stays,
  // "../b.txt" and "./b.txt" do not. On VMS a bracketed folder such as "[DIR]B.TXT" leaves too.
  if (std::strchr(name, '/') != nullptr) return false;
  return !(window_server_type(tw) == kServerVMS && std::strchr(name, '[') != nullptr);
}

// Brings the list in line with a finished rename of cur_name to target_path. There are three
// cases: the item was not listed here, it was listed and has left, or it was listed and stays
// under a new name.
void RenamedInList(TransferWindow* tw, const std::string& old_name) {
  item_rec key;
  init_item(&key);
  bool vms_folder = window_server_type(tw) == kServerVMS && tw->cur_name.code == kItemFolder;
  // The key must be spelled as the list spells it, so a VMS folder's name is converted before the
  // search.
  copyCStringBounded(key.name, vms_folder ? vms_folder_name(old_name).c_str() : old_name.c_str(), sizeof key.name);
  SInt32 row = row_of_item(tw, &key);
  bool stays = StaysHere(tw, tw->target_path);
  if (row < 1) {
    // Must come before cur_name takes the new name below, since the source window lists the item
    // under its old one.
    if (tw->move_source != nullptr) clear_drag_source(tw->move_source, &tw->cur_name);
    if (stays) {
      copyCStringBounded(tw->cur_name.name, tw->target_path, sizeof tw->cur_name.name);
      Forget(tw, &tw->cur_name);
      // With add false, an item already listed under the new name is replaced rather than listed
      // twice.
      put_item_in_list(tw, &tw->cur_name, false);
      InvalidateWorkFolder(tw);
    }
    return;
  }
  UInt32 id = item_id_at(tw->file_list, row);
  if (!stays) {
    remove_list_row(tw, id);
    return;
  }
  // Loads the listed record over cur_name, so its other fields carry over and only the name
  // changes. replace_item keeps the id, so the window has just one row to redraw.
  get_item_at_row(tw->file_list, row, &tw->cur_name);
  copyCStringBounded(tw->cur_name.name, tw->target_path, sizeof tw->cur_name.name);
  Forget(tw, &tw->cur_name);
  replace_item(tw->file_list, id, &tw->cur_name);
  if (tw->window) tw->window->UpdateRow(id);
  InvalidateWorkFolder(tw);
}

bool Renaming(TransferWindow* tw) {
  bool move = tw->quolt_state == MOVING_FILE;
  StatusName(tw);
  InvalidateWorkFolder(tw);
  SInt16 status = tw->gftp->rename(tw->cur_name.name, tw->target_path);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    // clear_drag_source works on this window pointer, so it must not outlast the command; the
    // success path resets it only after the last pair, because each pair may need it.
    tw->move_source = nullptr;
    Report(tw, status, "ftp_rename");
    return false;
  }
  transcript_printf("ftp_rename(%s, %s)\n", tw->cur_name.name, tw->target_path);
  // Copied because RenamedInList writes the new name into cur_name.
  std::string old_name = tw->cur_name.name;
  remove_cached_listing_tree(tw->host, tw->user, ChildPath(tw, old_name.c_str()).c_str());
  RenamedInList(tw, old_name);
  // The next pair; a name renamed to itself needs no exchange.
  while (tw->namelist != nullptr && tw->namelist->count >= 2) {
    item_rec second;
    TakeNextName(tw);
    remove_item_at_row(tw->namelist, 1, &second);
    copyCStringBounded(tw->target_path, second.name, sizeof tw->target_path);
    if (remote_paths_equal(window_server_type(tw), tw->cur_name.name, tw->target_path)) continue;
    std::string text = DescribePair(move, tw->cur_name.name, tw->target_path);
    // Both descriptions are renewed for each pair, so that a failure names the pair it happened to
    // and not the one before.
    tw->failure_description = FailureDescription(text);
    tw->command_failure_description = FailureDescription(text);
    // The next pair starts now: nothing else would wake the window for it.
    return true;
  }
  tw->move_source = nullptr;
  advance_connection(tw, true);
  CallCompletion(tw);
  return false;
}

// ---- Make folder ----

bool MakingFolder(TransferWindow* tw) {
  StatusName(tw);
  InvalidateWorkFolder(tw);
  // mkd is given a copy, so cur_name still holds the requested name on every later step.
  char name[sizeof tw->cur_name.name];
  copyCStringBounded(name, tw->cur_name.name, sizeof name);
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->mkd(name, &permissions);
  if (status == kProtocolWaiting) return false;
  if (reply_permissions_known(tw, permissions)) tw->cur_name.mode = permissions;
  if (status != 0) {
    Report(tw, status, "ftp_mkdir");
    return false;
  }
  std::string made = tw->cur_name.name;
  bool unix_listing = tw->gftp->supports_unix_listing();
  // The last character is left out of the search so that a closing slash does not count: "a/" has
  // no inner slash, "a/b" has one at position 1 and names a folder made outside this listing.
  size_t inner_slash = made.empty() ? std::string::npos : made.substr(0, made.size() - 1).find('/');
  bool elsewhere = (tw->gftp->unix_like_server() && made.find("../") != std::string::npos) ||
                   (unix_listing && inner_slash != std::string::npos);
  if (!elsewhere) {
    // The entry is built from what is known without a new listing: the local clock gives the date,
    // and size and owners get placeholder values. The mode is the reply's, if it told one.
    tw->cur_name.code = kItemFolder;
    SInt64 now = 0;
    getLocalDateTime(&now);
    tw->cur_name.mod_date = now;
    tw->cur_name.size = -1;
    tw->cur_name.owner = tw->cur_name.group = 0;
    Forget(tw, &tw->cur_name);
    item_rec listed = tw->cur_name;
    size_t length = std::strlen(listed.name);
    // Only the copy for the list loses its closing slash, and a name that is just "/" keeps it.
    // Listed names carry no slash, so later searches by name find the row.
    if (unix_listing && length > 1 && listed.name[length - 1] == '/') listed.name[length - 1] = '\0';
    put_item_in_list(tw, &listed, false);
    InvalidateWorkFolder(tw);
  }
  advance_connection(tw, true);
  return false;
}

// ---- Permissions ----

bool SettingPermissions(TransferWindow* tw) {
  InvalidateWorkFolder(tw);
  // Stays 0, without the known mark, when the item is not listed; permissions_to_send then adds
  // nothing to the requested mode.
  UInt32 listed = 0;
  SInt32 row = row_of_item(tw, &tw->cur_name);
  item_rec item;
  if (row > 0 && get_item_at_row(tw->file_list, row, &item)) listed = item.mode;
  UInt32 mode = permissions_to_send(tw->cur_name.mode, listed);
  SInt16 status = tw->gftp->chmod(tw->cur_name.name, mode);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Report(tw, status, "ftp_cmd/ftp_user");
    return false;
  }
  if (tw->file_list_valid && row > 0) {
    // The mode actually sent is recorded, not the one requested, and marked as known: 0644 is
    // stored as 0xFFFFF1A4.
    item.mode = kModeKnown | mode;
    UInt32 id = item_id_at(tw->file_list, row);
    replace_item(tw->file_list, id, &item);
    if (tw->window) tw->window->UpdateRow(id);
  }
  if (TakeNextName(tw)) return true;  // as for deletions: nothing else would wake the window
  advance_connection(tw, false);
  CallCompletion(tw);
  return false;
}

// ---- Raw command ----

bool BeginsWith(const char* line, const char* word) { return strncasecmp(line, word, std::strlen(word)) == 0; }

bool SendingCommand(TransferWindow* tw) {
  const char* line = tw->cur_name.name;
  // SITE CHMOD is tested first because the general SITE test would otherwise count it among the
  // commands that change nothing. The comparison ignores case and looks only at the start of the
  // line.
  if (BeginsWith(line, "SITE CHMOD") ||
      !(BeginsWith(line, "HELP") || BeginsWith(line, "SITE") || BeginsWith(line, "QUIT"))) {
    // The command may have changed the folder or what it holds.
    InvalidateWorkFolder(tw);
    // A raw command such as CWD can move the server to another folder, so the working folder has
    // to be asked for again.
    tw->work_dir_valid = 0;
  }
  // A new login may see a different server, so what was learned about it no longer holds.
  if (BeginsWith(line, "USER ")) tw->server_info_valid = 0;
  if (BeginsWith(line, "QUIT")) {
    SInt16 status = tw->gftp->quit();
    if (status == kProtocolWaiting) return false;
    if (status == 0) {
      answer_script_command(tw, 0);
    } else {
      report_conn_error(tw, status, ReplyText(tw), false, false);
      transcript_printf("ftp_quit: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    }
    // Reached whether QUIT succeeded or failed; any commands left in namelist are not sent.
    disconnect_window(tw, false, false);
    return false;
  }
  char reply[kReplySize] = "";
  SInt16 status = tw->gftp->quote(line, reply, sizeof reply);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Report(tw, status, "ftp_cmd/ftp_user");
    return false;
  }
  if (TakeNextName(tw)) return true;
  advance_connection(tw, false);
  return false;
}

// ---- Search ----

bool Searching(TransferWindow* tw) {
  UInt32 start = TickCount();
  SInt16 status;
  // Each call yields at most one result line, which goes into namelist. An empty line ends the
  // loop, and status then tells whether the search is over or more may come. On kProtocolWaiting
  // the next step adds to the same namelist, so nothing collected is lost. The unsigned tick
  // difference stays right even when the counter wraps.
  do {
    char line[kReplySize] = "";
    status = tw->gftp->site_index(tw->cur_name.name, line, sizeof line);
    if (line[0] != '\0') {
      item_rec found;
      init_item(&found);
      copyCStringBounded(found.name, line, sizeof found.name);
      append_item(tw->namelist, &found, nullptr);
    } else {
      break;
    }
  } while (status == kProtocolWaiting && TickCount() - start < kSearchTicksPerStep);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Report(tw, status, "ftp_index");
    return false;
  }
  show_search_results(tw);
  advance_connection(tw, true);
  return false;
}

}  // namespace

// Leading blanks and the verb's own spelling are kept: " pass abc" becomes " pass". The verb must
// be followed by a blank or the end of the line, so "PASSIVE" comes back unchanged.
std::string masked_command_line(const std::string& line) {
  size_t word = line.find_first_not_of(" \t");
  if (word == std::string::npos) return line;
  for (const char* verb : {"PASS", "ACCT", "ADAT"})
    if (strncasecmp(line.c_str() + word, verb, 4) == 0 &&
        (line.size() == word + 4 || line[word + 4] == ' ' || line[word + 4] == '\t'))
      return line.substr(0, word + 4);
  return line;
}

UInt32 permissions_to_send(UInt32 requested, UInt32 listed) {
  UInt32 mode = requested & 07777;
  // Requesting 0644 on an item listed as 0xFFFFF9ED (04755) sends 04644; requesting 02755 sends
  // just that. A listed word without the full mark adds nothing.
  if ((mode & kSpecialBits) == 0 && (listed & kModeKnown) == kModeKnown) mode |= listed & kSpecialBits;
  return mode;
}

bool reply_permissions_known(const TransferWindow* tw, UInt32 permissions) {
  if ((permissions & kModeKnown) != kModeKnown) return false;
  // FTP marks every reply so without knowing the mode: no bits at all.
  return tw->conn_kind == kConnSFTP || permissions != kModeKnown;
}

// Delete and rename each serve two states with one handler. The handlers use tw->gftp without
// testing it, so a new state should go through WithProtocolObject as these do.
void install_item_command_states() {
  SetStateHandler(DELETING_FILE, WithProtocolObject<Deleting>);
  SetStateHandler(DELETING_DIR, WithProtocolObject<Deleting>);
  SetStateHandler(RENAMING_FILE, WithProtocolObject<Renaming>);
  SetStateHandler(MOVING_FILE, WithProtocolObject<Renaming>);
  SetStateHandler(MAKING_DIR, WithProtocolObject<MakingFolder>);
  SetStateHandler(SETTING_PERMS, WithProtocolObject<SettingPermissions>);
  SetStateHandler(QUOTE_CMD, WithProtocolObject<SendingCommand>);
  SetStateHandler(SITE_INDEX_CMD, WithProtocolObject<Searching>);
}
