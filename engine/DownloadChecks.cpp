/*
 * Asks for and prepares the folder a recursive download goes into, starts the download record of a
 * single file, and compares a local folder with a server listing for mirrors. The folder question
 * is answered through callbacks that end in a state change, so the state machine carries the walk
 * on from there. The mirror checks share two helpers, one that judges whether a local copy is
 * current and one that collects strays. The real mirror and its preview both go through them, so a
 * change to either helper changes what is done and what is announced together.
 */
#include "engine/DownloadChecks.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/TransferWindow.h"
#include "files/FileNameExtensions.h"
#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/ItemRecords.h"
#include "platform/Files/AppleDouble.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "transfer/Download.h"
#include "transfer/TransferStatus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Twenty-three hours: a listing read in another time zone is off by this
// much exactly when the server's zone is not known.
constexpr SInt64 kUncertainZoneOffset = 82800;
// Transfer actions of the type registry.
constexpr SInt32 kActionOpen = 2;
constexpr SInt32 kActionEdit = 3;

std::string DateText(SInt64 seconds) { return dateTimeText(seconds); }

// Packs the name into a Pascal string, whose single length byte is why 255 bytes is the limit.
// FSMakeFSSpec answers fnfErr for an item that does not exist, so true also means that the item is
// there.
bool MakeSpec(FSVolumeRefNum vref, SInt32 dirid, const std::string& name, FSSpec* spec) {
  if (name.empty() || name.size() > 255) return false;
  Str255 pascal;
  pascal[0] = UInt8(name.size());
  std::memcpy(pascal + 1, name.data(), name.size());
  return FSMakeFSSpec(vref, dirid, pascal, spec) == noErr;
}

// The check of one candidate name in the folder; true when the local copy
// is current. remote is the server's name, for the transcript.
bool CandidateIsCurrent(FSVolumeRefNum vref, SInt32 dirid, const char* remote, const std::string& local,
                        SInt64 remote_date, bool uncertain) {
  FSSpec spec;
  if (!fileExistsUnicode(vref, dirid, local.c_str(), &spec)) return false;
  OSType type = 0, creator = 0;
  // An unfinished download may carry a recent date, so its type and creator rule it out before
  // dates are compared. When they cannot be read, the dates alone decide.
  if (getFileTypeAndCreator(&spec, &type, &creator) == noErr && type == kPartialFileType &&
      creator == kPartialFileCreator) {
    transcript_printf("Local file %s is partial download, need to download again\n", local.c_str());
    return false;
  }
  const SInt64 utc = getModificationDateUTC(&spec);
  // Without a readable date the copy counts as outdated, so the file is fetched again rather than
  // left out.
  if (utc < 0) return false;
  // The listing's dates are local times; so is the comparison.
  const SInt64 local_date = utcToLocalSeconds(utc);
  const std::string remote_text = DateText(remote_date), local_text = DateText(local_date);
  // With uncertain set and a remote date of 3000082800, a local date of exactly 3000000000 is
  // current, while 3000000001 is not; from 3000082800 on every date is. Without uncertain only the
  // last rule holds.
  if (local_date >= remote_date || (uncertain && local_date == remote_date - kUncertainZoneOffset)) {
    transcript_printf(uncertain ? "Remote file %s modified %s, local file %s modified %s, unsure of time zone, will "
                                  "not download\n"
                                : "Remote file %s modified %s, local file %s modified %s, will not download\n",
                      remote, remote_text.c_str(), local.c_str(), local_text.c_str());
    return true;
  }
  transcript_printf(uncertain ? "Remote file %s modified %s, local file %s modified %s, unsure of time zone\n"
                              : "Remote file %s modified %s, local file %s modified %s\n",
                    remote, remote_text.c_str(), local.c_str(), local_text.c_str());
  return false;
}

// Whether the folder holds a current copy of the server's file: under its
// local name, or that name without ".bin", or ".hqx".
bool CopyIsCurrent(FSVolumeRefNum vref, SInt32 dirid, const char* remote, SInt32 server_type, SInt64 remote_date,
                   bool uncertain) {
  std::string candidate;
  try {
    // A server name with no local form cannot have a local copy, so the failure means "not
    // current".
    candidate = serverNameToLocalName(remote, server_type);
  } catch (const std::exception&) {
    return false;
  }
  if (CandidateIsCurrent(vref, dirid, remote, candidate, remote_date, uncertain)) return true;
  // The candidate is shortened in place, so the two steps build on each other: for "a.hqx.bin" the
  // names tried are "a.hqx.bin", "a.hqx" and "a".
  if (GetExtension(candidate) == "bin") {
    candidate = RemoveExtension(candidate);
    if (CandidateIsCurrent(vref, dirid, remote, candidate, remote_date, uncertain)) return true;
  }
  if (GetExtension(candidate) == "hqx") {
    candidate = RemoveExtension(candidate);
    if (CandidateIsCurrent(vref, dirid, remote, candidate, remote_date, uncertain)) return true;
  }
  return false;
}

// Rows count from 1 and the first row that cannot be read ends the search. Case is ignored, so a
// local "Readme" is matched by "README" on the server. A null or empty list matches nothing, which
// makes every visible local item a stray to the caller.
bool InNameList(const RecordList* list, const std::string& name) {
  if (list == nullptr) return false;
  item_rec item;
  for (SInt32 row = 1; get_item_at_row(list, row, &item); ++row)
    if (compareCaseless(item.name, name.c_str()) == 0) return true;
  return false;
}

// One chooser serves all windows. Being a local static it is constructed on first use, so it can
// be installed at any point of the start-up.
DownloadFolderChooser& Chooser() {
  static DownloadFolderChooser chooser;
  return chooser;
}

}  // namespace

DownloadFolderChooser SetDownloadFolderChooser(DownloadFolderChooser chooser) {
  // The swap leaves the former chooser in the parameter, which is handed back. AskForFolder relies
  // on this: it installs null to read the current chooser, then puts it back.
  std::swap(Chooser(), chooser);
  return chooser;
}

void ask_download_folder(TransferWindow* tw) {
  std::string name;
  try {
    // The name is worked out before the question and captured by value, so the answer uses the
    // folder that was asked about even if cur_name has changed by then.
    name = serverNameToLocalName(tw->cur_name.name, window_server_type(tw));
  } catch (const std::exception&) {
    name = "untitled folder";
  }
  bring_window_forward(tw);
  if (!Chooser()) {
    download_folder_cancelled(tw);
    return;
  }
  Chooser()(
      tw, Localize("Save the downloaded items in:", "Choose-folder sheet message of a folder download"),
      [tw, name](FSVolumeRefNum vref, SInt32 dirid) { create_download_folder(tw, vref, dirid, name); },
      [tw] { download_folder_cancelled(tw); });
}

OSErr create_download_folder(TransferWindow* tw, FSVolumeRefNum vref, SInt32 dirid, const std::string& name) {
  SInt32 folder = 0;
  OSErr status = noErr;
  // A folder already there is used as it is, so the download merges into it; the lookup fills in
  // its ID just as creating it would.
  if (!folderExistsUnicode(vref, dirid, name.c_str(), &folder))
    status = createFolderUnicode(vref, dirid, name.c_str(), &folder, false);
  if (status == noErr) {
    tw->download_folder.volume = vref;
    tw->download_folder.folder_id = folder;
    set_conn_state(tw, RGET_GET_LIST);
    return noErr;
  }
  // The walk is over before the error is shown: showing it leaves here.
  transcript_printf("create_dir: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
  abandon_walk(tw);
  set_conn_state(tw, GETTING_WD);
  report_conn_error(tw, status != noErr ? status : SInt16(paramErr), nullptr, false, false);
  return status;
}

// Ends the walk like a failed folder creation, but reports no error, since the user chose this.
void download_folder_cancelled(TransferWindow* tw) {
  abandon_walk(tw);
  set_conn_state(tw, GETTING_WD);
}

// The download record must exist already. It is set up before the state changes, because the
// retrieving step feeds its data straight into it.
void download_to_chosen_file(TransferWindow* tw, FSVolumeRefNum vref, SInt32 dirid, bool replace, SInt16 state) {
  QUOLT_ASSERT(tw->dnld != nullptr);
  tw->auto_decode = tw->mirror_xfer ? 0 : 1;
  try {
    const AbstractType type = TypeForFilename(tw->cur_name.name, WellKnownTypes().data);
    const SInt32 action = type.GetTransferAction();
    // A type marked for opening turns decoding off for a double-click, a Get or a URL; one marked
    // for editing does so only for a double-click. Fetched by Get, an edit type therefore still
    // decodes unless this is a mirror.
    if (action == kActionEdit && tw->command_options[kOptionDoubleClickDownload])
      tw->auto_decode = 0;
    else if (action == kActionOpen &&
             (tw->command_options[kOptionDoubleClickDownload] || tw->command_options[kOptionGetDownload] ||
              tw->command_options[kOptionURLDownload]))
      tw->auto_decode = 0;
  } catch (const std::exception& error) {
    transcript_printf("Type of %s not known: %s\n", tw->cur_name.name, error.what());
  }
  const bool user_started = tw->command_options[kOptionDoubleClickDownload] ||
                            tw->command_options[kOptionGetDownload] || tw->command_options[kOptionURLDownload];
  dnld_init(tw->dnld, tw->cur_name.name, tw->status, tw->binary_xfer != 0, tw->binary_xfer ? false : replace,
            OverwriteFiles.Get() || tw->mirror_xfer, vref, dirid, window_server_type(tw), user_started,
            tw->auto_decode != 0);
  // Dated a full save interval back, so that the first resume record is due at once: at tick 10000
  // this stores 6400, and the retrieving step saves when the difference reaches 3600.
  tw->save_tick = TickCount() - 3600;
  if (tw->status != nullptr) txstatus_start(tw->status, tw->cur_name.name, 0);
  // A retry goes to the same retrieving state as the first attempt. Any other state is left
  // unchanged.
  switch (state) {
    case RGET_FILE_START:
    case RGET_FILE_START_RETRY: set_conn_state(tw, RGET_RETRIEVING); break;
    case EDIT_START:
    case EDIT_START_RETRY: set_conn_state(tw, EDIT_RETRIEVING); break;
    case GET_NO_CHNG_DIR:
    case GET_NO_CHNG_DIR_RETRY: set_conn_state(tw, GET_RETRIEVING); break;
    default: break;
  }
}

bool local_copy_is_current(TransferWindow* tw, SInt64 remote_date, bool uncertain) {
  return CopyIsCurrent(tw->download_folder.volume, tw->download_folder.folder_id, tw->cur_name.name,
                       window_server_type(tw), remote_date, uncertain);
}

namespace {

struct Stray {
  FSSpec spec;
  bool is_folder;
  std::string name;
};

// The visible items of the folder that have no counterpart in the listing
// (a file also keeps its place when the server has it with ".bin"
// appended, or ".hqx"), by name. 0 or the first failure.
OSErr LocalStrays(FSVolumeRefNum vref, SInt32 dirid, const RecordList* listing, SInt32 server_type,
                  std::vector<Stray>& strays) {
  const std::string folder = QuoltPathForDirID(vref, dirid);
  if (folder.empty()) return dirNFErr;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return QuoltFileErrorFromErrno(errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // A sidecar belongs to the file beside it and must not be judged as an item of its own.
    if (name == "." || name == ".." || AppleDouble::IsSidecarName(name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // Directory order is arbitrary; sorting gives the preview and the trashing the same fixed order.
  std::sort(names.begin(), names.end());

  for (const std::string& disk_name : names) {
    // On disk a Mac name's "/" is a ":".
    std::string name = disk_name;
    std::replace(name.begin(), name.end(), ':', '/');
    FSSpec spec;
    // One unusable name ends the whole check, and so does an item that vanished since the folder
    // was read.
    if (!MakeSpec(vref, dirid, name, &spec)) return bdNamErr;
    FSRef ref;
    OSErr status = FSpMakeFSRef(&spec, &ref);
    if (status != noErr) return status;
    FSCatalogInfo info;
    status = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
    if (status != noErr) return status;
    UInt16 flags;
    // The Finder flags follow eight bytes of other data in both the file and the folder layout, so
    // one offset serves both.
    std::memcpy(&flags, info.finderInfo + 8, sizeof flags);
    // Invisible items are the system's or the user's own, never strays;
    // a name beginning with "." is this system's way of hiding one.
    if ((flags & kIsInvisible) != 0 || name[0] == '.') continue;
    const bool is_folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    std::string remote;
    try {
      remote = localNameToServerName(name, server_type);
    } catch (const std::exception&) {
      // Without a server name nobody can tell whether the item is a stray, so the check fails
      // instead of guessing.
      return bdNamErr;
    }
    if (InNameList(listing, remote)) continue;
    if (!is_folder) {
      // A local file "report" stays when the server lists "report.bin" or "report.hqx", since
      // decoding drops that ending. Folders are never encoded, so they need their own name in the
      // listing.
      const std::string with_bin = AppendExtension(remote, "bin");
      if (InNameList(listing, with_bin)) continue;
      if (InNameList(listing, ReplaceExtension(with_bin, "hqx"))) continue;
    }
    strays.push_back({spec, is_folder, name});
  }
  return noErr;
}

}  // namespace

// The strays are collected completely before the first one moves, so a failed check trashes
// nothing. A failure while moving leaves the earlier items in the Trash. The name list must be the
// full listing of this folder, because whatever it lacks is moved.
OSErr trash_local_strays(TransferWindow* tw) {
  std::vector<Stray> strays;
  OSErr status = LocalStrays(tw->download_folder.volume, tw->download_folder.folder_id, tw->namelist,
                             window_server_type(tw), strays);
  if (status != noErr) return status;
  for (Stray& stray : strays) {
    status = TrashItem(&stray.spec, stray.is_folder);
    if (status != noErr) return status;
  }
  return noErr;
}

OSErr preview_get_mirror(FSVolumeRefNum vref, SInt32 dirid, const RecordList* listing, SInt32 server_type,
                         bool delete_strays, GetMirrorPreview& preview) {
  preview = {};
  item_rec item;
  for (SInt32 row = 1; listing != nullptr && get_item_at_row(listing, row, &item); ++row) {
    if (std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) continue;
    std::string local;
    try {
      local = serverNameToLocalName(item.name, server_type);
    } catch (const std::exception&) {
      continue;  // the mirror leaves such a name out too
    }
    if (item.code == kItemFolder) {
      SInt32 inside = 0;
      // Only the folder itself is noted; its contents are not compared, as the listing covers one
      // level.
      if (folderExistsUnicode(vref, dirid, local.c_str(), &inside)) preview.merged_folders.push_back(local);
      continue;
    }
    // The walk's own fallback when the server tells no date: the listing's,
    // a time zone off at most.
    const SInt64 date = item.mod_date != 0 ? SInt64(item.mod_date) + kUncertainZoneOffset : 0;
    FSSpec spec;
    if (!fileExistsUnicode(vref, dirid, local.c_str(), &spec)) continue;
    // The added 23 hours cancel against the allowance in the check: for a listed date D, a copy
    // dated exactly D is current, and so is one from D + 82800 on. With no listed date the remote
    // date is 0, and only a partial or undated copy counts as replaced.
    if (!CopyIsCurrent(vref, dirid, item.name, server_type, date, item.mod_date != 0)) preview.replaced.push_back(local);
  }
  if (!delete_strays) return noErr;
  std::vector<Stray> strays;
  OSErr status = LocalStrays(vref, dirid, listing, server_type, strays);
  // Strays found before a failure are still passed on, so the deleted list is complete only when
  // the result is noErr.
  for (const Stray& stray : strays) preview.deleted.push_back(stray.name);
  return status;
}
