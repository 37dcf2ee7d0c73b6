/*
 * Reads shortcut list files into windows and writes them back. A list lives in two places: the
 * shortcuts are text lines in the data fork, while window position, sort column, columns, font and
 * text size are resources with one shared ID. Reading takes the state first, because the window is
 * built from it, then parses the text and adds each record to the window's store and its browser.
 * Saving goes the other way: passwords move to the keychain, the text replaces the data fork, and
 * the state is written after it. The window's file field links the two directions; while its name
 * is empty, a save goes to the Save As hook.
 */
#include "shortcuts/ShortcutListFile.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "files/FilesAndForks.h"
#include "files/Keychain.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "shortcuts/ShortcutListSaving.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr short kStateResourceID = 256;
constexpr ResType kWPOS = FOUR_CHAR_CODE("WPOS");
constexpr ResType kSORT = FOUR_CHAR_CODE("SORT");
constexpr ResType kFLDs = FOUR_CHAR_CODE("FLDs");
constexpr ResType kFon2 = FOUR_CHAR_CODE("Fon2");
constexpr ResType kFont = FOUR_CHAR_CODE("Font");
constexpr ResType kFSIZ = FOUR_CHAR_CODE("FSIZ");

// The hook is a local static, built on first use, so it can be installed at any time, even during
// static initialization.
ShortcutListSaveAsHook& SaveAsHook() {
  static ShortcutListSaveAsHook hook;
  return hook;
}

// An empty string means the file could not be resolved; the callers turn that into fnfErr.
std::string PathOf(const FSSpec& spec) {
  FSRef ref;
  return FSpMakeFSRef(&spec, &ref) == noErr ? ref.path : std::string();
}

// Reads a list's whole data fork, bounded by the size of the largest list;
// documents of single shortcuts, which are small, go through read_data_fork.
OSErr ReadDataFork(const FSSpec& file, std::string& data) {
  const std::string path = PathOf(file);
  if (path.empty()) return fnfErr;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QuoltFileErrorFromErrno(errno);
  data.clear();
  char buffer[65536];
  OSErr status = noErr;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is no error, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is taken here, before close can overwrite it.
      status = QuoltFileErrorFromErrno(errno);
      break;
    }
    if (got == 0) break;
    // The size is checked before appending, so data never grows past the limit. A file of exactly
    // the limit is accepted; one byte more ends with memFullErr.
    if (data.size() + size_t(got) > kShortcutListFileLimit) {
      status = memFullErr;
      break;
    }
    data.append(buffer, size_t(got));
  }
  ::close(fd);
  return status;
}

// Get1Resource looks only in the current resource file, so the list's file must have been opened
// just before. The bytes are copied out because closing that file releases its handles. A missing
// resource gives nullopt, which differs from one that is present but empty.
std::optional<std::string> ResourceBytes(ResType type) {
  Handle h = Get1Resource(type, kStateResourceID);
  if (h == nullptr) return std::nullopt;
  return std::string(*h, size_t(GetHandleSize(h)));
}

ShortcutListState ReadState(const FSSpec& file) {
  ShortcutListState state;
  const short previous = CurResFile();
  const short ref = FSpOpenResFile(&file, fsRdPerm);
  // A file whose resources cannot be opened is not an error: the state stays empty and the caller
  // keeps its defaults.
  if (ref == -1) return state;
  if (auto b = ResourceBytes(kWPOS)) state.position = decode_window_position(*b);
  if (auto b = ResourceBytes(kSORT)) state.sort_key = decode_sort_key(*b);
  if (auto b = ResourceBytes(kFLDs)) {
    // Set even when the entries decode to nothing, so the reader can tell damaged columns from a
    // file that never had any.
    state.has_columns = true;
    state.columns = decode_column_entries(*b);
  }
  // Fon2 wins over Font. Saving writes only Fon2, so Font matters just for files without the newer
  // resource.
  std::optional<std::string> font = ResourceBytes(kFon2);
  if (!font) font = ResourceBytes(kFont);
  if (font) {
    std::string name = decode_font_name(*font);
    if (!name.empty()) state.font = name;
  }
  if (auto b = ResourceBytes(kFSIZ)) state.size = decode_text_size(*b);
  CloseResFile(ref);
  // Opening made the list's file current; the previous one is put back so that other resource
  // lookups are not affected.
  UseResFile(previous);
  return state;
}

// Writes one state resource into the current resource file, reusing the handle of an existing one
// so that no second resource of that type and ID appears. The file itself is updated when the
// caller closes it.
OSErr PutResource(ResType type, const std::string& bytes) {
  Handle h = Get1Resource(type, kStateResourceID);
  if (h != nullptr) {
    SetHandleSize(h, Size(bytes.size()));
    if (MemError() != noErr) return MemError();
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ChangedResource(h);
    return ResError();
  }
  h = NewHandle(Size(bytes.size()));
  if (h == nullptr) return memFullErr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  // A Pascal string of length zero: the resource gets no name.
  const unsigned char empty[1] = {0};
  AddResource(h, type, kStateResourceID, empty);
  OSErr status = ResError();
  // Once AddResource succeeds the resource file owns the handle, so it is disposed of here only
  // after a failure.
  if (status != noErr) DisposeHandle(h);
  return status;
}

// Puts the URL's password where the connection code looks for it: an
// internet password of host, user, empty path, port and protocol. False
// when there is no keychain or it refused.
bool StorePassword(const RemoteItemSpec& spec) {
  // The spec must have a password, since it is dereferenced below; StoredURL checks that first. An
  // exception from the keychain calls is logged and becomes false, so a save goes on without the
  // keychain.
  try {
    KeychainHolder keychain = CopyDefaultKeychain();
    std::optional<KeychainItemHolder> item = AddInternetPassword(
        keychain, spec.GetHost(), spec.GetUser(), "", spec.GetPort(), spec.GetProtocol().GetKeychainProtocol(),
        kSecAuthenticationTypeDefault, *spec.GetPassword(), true);
    if (!item) return false;
    SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
    return true;
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// The URL as a list file keeps it: without its password, which moves to the
// keychain. A password that could not be stored stays in this run's record
// only; it is never written.
std::string StoredURL(BookmarkWindow* window, UInt32 id, const ShortcutRecord& record) {
  const std::string url = shortcut_record_url(&record);
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(url, MakeEncodingList(kCFStringEncodingUTF8));
  // A URL that does not parse cannot give the host and user a keychain item needs, so nothing is
  // stored for it and the text goes through URLWithoutStoredPassword instead.
  if (!spec) return URLWithoutStoredPassword(url);
  std::optional<std::string> password = spec->GetPassword();
  if (!password || password->empty()) return url;
  const std::string stripped = URLWithoutPassword(url);
  if (StorePassword(*spec)) {
    // Only after the keychain has the password does the list's own record lose it. After a refusal
    // the record keeps it, and the next save tries again.
    ShortcutRecord kept = record;
    shortcut_record_set_url(&kept, stripped.c_str());
    if (shortcut_record_replace(window->shortcuts, id, &kept) < 0) InlineAssertReport("bwind", __LINE__);
  }
  return stripped;
}

// Writes the text next to the file, syncs it and puts it in the file's
// place; the old file stays whole until then. An alias (a symbolic link)
// is followed: its target is replaced.
OSErr ReplaceDataFork(const std::string& path, const std::string& text) {
  char resolved[PATH_MAX];
  // When the path cannot be resolved, for instance because the file is gone, the path itself is
  // used and the rename creates the file there.
  std::string target = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within a volume.
  std::string temporary = target + ".saving-XXXXXX";
  // mkstemp fills in the X characters in place, so temporary then holds the real name that the
  // rename and the cleanup need.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return QuoltFileErrorFromErrno(errno);
  OSErr status = noErr;
  struct stat old {};
  // mkstemp creates a file only its owner can read and write; the old file's mode is copied so
  // that a save does not change who can open the list.
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  size_t written = 0;
  while (status == noErr && written < text.size()) {
    // A write may take only part of the text. With 100000 bytes and a first write of 65536, the
    // next one starts at offset 65536 and asks for the remaining 34464.
    ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0)
      status = QuoltFileErrorFromErrno(errno);
    else
      written += size_t(put);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name on a
  // file with incomplete contents.
  if (status == noErr && ::fsync(fd) != 0) status = QuoltFileErrorFromErrno(errno);
  // The descriptor is closed on every path, but an earlier error is kept as the one to report.
  if (::close(fd) != 0 && status == noErr) status = QuoltFileErrorFromErrno(errno);
  if (status == noErr && ::rename(temporary.c_str(), target.c_str()) != 0) status = QuoltFileErrorFromErrno(errno);
  if (status != noErr) {
    ::unlink(temporary.c_str());
    return status;
  }
  // Syncing the folder makes the rename itself durable. It is best effort: the new file is already
  // in place, so a failure here is not reported.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return noErr;
}

// Each record goes into the store first, since the ID it gets there is also the browser's item ID.
// A record that cannot be stored is skipped and the rest still go in. With no records, *last keeps
// the value the caller gave it.
void AddRecords(BookmarkWindow* window, const std::vector<ShortcutRecord>& records, OSStatus* last) {
  for (const ShortcutRecord& record : records) {
    UInt32 id = 0;
    if (shortcut_list_add(window->shortcuts, &record, &id) < 1) {
      *last = memFullErr;
      continue;
    }
    *last = AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty);
  }
}

}  // namespace

void set_shortcut_list_save_as_hook(ShortcutListSaveAsHook hook) { SaveAsHook() = std::move(hook); }
bool shortcut_list_save_as_hook_installed() { return bool(SaveAsHook()); }

std::string shortcut_list_file_display_name(const FSSpec& file) {
  char name[256] = {};
  if (getFSSpecUTF8Name(&file, name) == noErr) return name;
  // Without a UTF-8 name, the Pascal name in the spec is used: its first byte is the length and
  // the characters follow.
  return std::string(reinterpret_cast<const char*>(file.name + 1), file.name[0]);
}

// A zero length byte in the name marks a window without a file; read_shortcut_list clears the
// whole spec to get there.
bool shortcut_list_has_file(const BookmarkWindow* window) { return window->file.name[0] != 0; }

BookmarkWindow* find_shortcut_list_window_for_file(const FSSpec& file) {
  FSRef wanted;
  if (FSpMakeFSRef(&file, &wanted) != noErr) return nullptr;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i) {
    BookmarkWindow* window = shortcut_list_window_slot(i);
    if (window == nullptr || window->window == nullptr || !shortcut_list_has_file(window)) continue;
    if (UCarbon::GetWindowKind(window->window) != kShortcutListWindowKind) continue;
    FSRef ref;
    // The reference is made anew from the window's spec on each search. A save puts a new file,
    // with a new inode, at the same path, so a remembered inode would no longer match.
    if (FSpMakeFSRef(&window->file, &ref) == noErr && ref.device == wanted.device && ref.inode == wanted.inode)
      return window;
  }
  return nullptr;
}

OSErr read_shortcut_list(const FSSpec& file, bool show, BookmarkWindow** out) {
  // A file already open is not read again: two windows on one file would overwrite each other's
  // saves.
  if (BookmarkWindow* open = find_shortcut_list_window_for_file(file)) {
    if (show) {
      ShowWindow(open->window);
      SelectWindow(open->window);
    }
    if (out != nullptr) *out = open;
    return noErr;
  }
  OSType type = 0;
  OSErr status = getFileTypeAndCreator(&file, &type, nullptr);
  if (status != noErr) return status;

  // Preferences supply the defaults; each value found in the file then replaces its own default,
  // so a partly filled state still works.
  Rect position = ShortcutListWindowPosition.Get();
  std::string font = DefaultShortcutListFont.Get();
  SInt16 size = DefaultShortcutListFontSize.Get();
  ShortcutListState state;
  if (type == kShortcutListFileType) state = ReadState(file);
  if (state.position) position = *state.position;
  if (state.font) font = *state.font;
  if (state.size) size = *state.size;
  Handle columns = nullptr;
  bool columns_rejected = false;
  if (state.has_columns) {
    columns = NewHandle(Size(state.columns.size() * sizeof(ColumnEntry)));
    if (columns == nullptr) return memFullErr;
    if (!state.columns.empty()) std::memcpy(*columns, state.columns.data(), state.columns.size() * sizeof(ColumnEntry));
    // Empty or implausible columns are dropped and the window opens with default ones;
    // columns_rejected remembers this for the end of the read.
    if (state.columns.empty() || !check_saved_columns(columns)) {
      DisposeHandle(columns);
      columns = nullptr;
      columns_rejected = true;
    }
  }

  const std::string title = shortcut_list_file_display_name(file);
  BookmarkWindow* window = nullptr;
  OSStatus made = open_shortcut_list_window(title.c_str(), position, font, size, columns, false, &window);
  if (columns != nullptr) DisposeHandle(columns);
  if (made != noErr) return OSErr(made);
  if (state.sort_key != 0) set_shortcut_list_sort_key(window, state.sort_key);
  // Only a real list file becomes the window's file. For an old list or a single document it is
  // not set here, so saving does not write the list format over them.
  if (type == kShortcutListFileType) window->file = file;

  std::string data;
  status = ReadDataFork(file, data);
  std::vector<ShortcutRecord> records;
  if (status == noErr) status = parse_shortcut_list_text(type, data, title, records);
  if (status != noErr) {
    // The file's saved state stays as it is: a damaged list is not made
    // worse by closing the window that could not read it.
    window->file = FSSpec{};
    close_shortcut_list_window(window, FOUR_CHAR_CODE("no  "), false);
    return status;
  }
  OSStatus last = noErr;
  AddRecords(window, records, &last);
  if (columns == nullptr || columns_rejected)
    for (const ColumnEntry& entry : window->columns)
      if (entry.kind >= 0)
        SetDataBrowserTableViewNamedColumnWidth(window->browser,
                                                kShortcutColumnPropertyBase + DataBrowserPropertyID(entry.kind),
                                                ideal_column_width(window, entry.kind));
  // Filling the window is not an edit. This must come before the next step, which marks the window
  // modified again when its columns were rejected.
  mark_shortcut_list_saved(window);
  // Good columns are written at the next save.
  if (columns_rejected) mark_shortcut_list_modified(window);
  // Shown last, so the window appears with its rows and column widths in place.
  if (show) ShowWindow(window->window);
  if (out != nullptr) *out = window;
  return OSErr(last);
}

// Brings window->columns in line with the browser, where the user may have resized or moved
// columns: first the widths, then the order. Used slots end up at the front in display order.
// Kinds 0, 2, 1 shown at positions 2, 0, 1 become 2, 1, 0.
void refresh_column_entries(BookmarkWindow* window) {
  for (ColumnEntry& entry : window->columns) {
    if (entry.kind < 0) continue;
    UInt16 width = 0;
    if (GetDataBrowserTableViewNamedColumnWidth(
            window->browser, kShortcutColumnPropertyBase + DataBrowserPropertyID(entry.kind), &width) == noErr)
      entry.width = SInt16(std::min<UInt16>(width, 32767));
  }
  // Collected in a separate vector because the slots are overwritten below. A column whose
  // position the browser cannot give is left out.
  std::vector<std::pair<DataBrowserTableViewColumnIndex, ColumnEntry>> shown;
  for (const ColumnEntry& entry : window->columns) {
    if (entry.kind < 0) continue;
    DataBrowserTableViewColumnIndex position = 0;
    if (GetDataBrowserTableViewColumnPosition(
            window->browser, kShortcutColumnPropertyBase + DataBrowserPropertyID(entry.kind), &position) != noErr)
      continue;
    shown.emplace_back(position, entry);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int i = 0; i < kShortcutListColumnSlots; ++i) {
    if (size_t(i) < shown.size()) {
      window->columns[i] = shown[size_t(i)].second;
    } else {
      // Slots past the shown columns are cleared, so a removed column is not saved again.
      window->columns[i] = ColumnEntry{};
      window->columns[i].kind = kShortcutListNoKind;
    }
  }
}

OSErr write_shortcut_list_state(BookmarkWindow* window) {
  std::string font;
  try {
    font = getFontName(window->fontID, kFontFullName);
  } catch (...) {
    LogCurrentException();
  }
  if (font.empty()) font = DefaultShortcutListFont.Get();
  // Checked before any resource call, so a window without a file leaves the current resource file
  // alone.
  if (!shortcut_list_has_file(window)) return paramErr;
  const short previous = CurResFile();
  short ref = FSpOpenResFile(&window->file, fsRdWrPerm);
  if (ref == -1) {
    // A copy that lost its sidecar gets a new resource fork.
    FSpCreateResFile(&window->file, kShortcutListCreator, kShortcutListFileType, 0);
    FInfo info;
    // Type and creator are set only when both are still zero; a file that already has them keeps
    // them.
    if (FSpGetFInfo(&window->file, &info) == noErr && info.fdType == 0 && info.fdCreator == 0) {
      info.fdType = kShortcutListFileType;
      info.fdCreator = kShortcutListCreator;
      FSpSetFInfo(&window->file, &info);
    }
    ref = FSpOpenResFile(&window->file, fsRdWrPerm);
  }
  if (ref == -1) {
    // The error is read before UseResFile, which sets ResError itself.
    OSErr status = ResError();
    UseResFile(previous);
    return status != noErr ? status : OSErr(ioErr);
  }
  Rect bounds{};
  GetWindowBounds(window->window, kWindowGlobalPortRgn, &bounds);
  SInt32 key = get_shortcut_list_sort_key(window);
  refresh_column_entries(window);
  OSErr status = PutResource(kWPOS, encode_window_position(bounds));
  // No sort column is stored as 0, which the reader takes as nothing to set.
  if (status == noErr) status = PutResource(kSORT, encode_sort_key(key < 0 ? 0 : key));
  if (status == noErr) status = PutResource(kFLDs, encode_column_entries(window->columns));
  // The name is stored with a closing zero byte, so "Geneva" takes 7 bytes.
  if (status == noErr) status = PutResource(kFon2, font + std::string(1, '\0'));
  if (status == noErr) status = PutResource(kFSIZ, encode_text_size(window->fontSize));
  CloseResFile(ref);
  // Closing writes the changed resources out, so its result decides whether the state was really
  // saved. An earlier failure is kept.
  if (status == noErr) status = ResError();
  UseResFile(previous);
  return status;
}

// Order matters here: the text is built in full before the file is touched, the state follows the
// data, and the window counts as saved only when both succeeded. After a failure it is not marked
// saved and done does not run.
OSErr save_shortcut_list(BookmarkWindow* window, const std::function<void()>& done) {
  if (!shortcut_list_has_file(window)) {
    if (!SaveAsHook()) return paramErr;
    return SaveAsHook()(window, done);
  }
  const std::string path = PathOf(window->file);
  if (path.empty()) return fnfErr;
  std::string text;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) {
    UInt32 id = 0;
    // next_shortcut has already moved next past the record it returned, so that record's ID is at
    // next - 1. For the third shortcut next is 3 and the 4-byte ID starts at offset 8.
    std::memcpy(&id, *iterator.item_ids + size_t(iterator.next - 1) * sizeof id, sizeof id);
    // The line is a copy, so the URL without its password goes to the text only; StoredURL decides
    // what happens to the list's own record.
    ShortcutRecord line = record;
    const std::string url = StoredURL(window, id, record);
    shortcut_record_set_url(&line, url.c_str());
    text += format_shortcut_list_line(line);
  }
  end_shortcut_iteration(&iterator);
  OSErr status = ReplaceDataFork(path, text);
  if (status != noErr) return status;
  status = write_shortcut_list_state(window);
  if (status != noErr) return status;
  mark_shortcut_list_saved(window);
  if (done) done();
  return noErr;
}

OSErr add_shortcut_document(BookmarkWindow* window, const FSSpec& document) {
  Handle text = NewHandle(0);
  if (text == nullptr) return memFullErr;
  OSErr status = read_data_fork(document, text);
  // Copied and disposed of before the status is checked, so the handle is released on the failure
  // path too.
  const std::string data(*text, size_t(GetHandleSize(text)));
  DisposeHandle(text);
  if (status != noErr) return status;
  std::vector<ShortcutRecord> records;
  parse_shortcut_document(data, shortcut_list_file_display_name(document), records);
  for (const ShortcutRecord& record : records) {
    UInt32 id = 0;
    // The first failure ends the import; shortcuts added before it stay in the window.
    if (shortcut_list_add(window->shortcuts, &record, &id) < 1) return memFullErr;
    OSStatus added = AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty);
    if (added != noErr) return OSErr(added);
    // Marked for each shortcut rather than after the loop, so that a later failure still leaves
    // the earlier additions to be saved.
    mark_shortcut_list_modified(window);
    RecordIfInstalled(&ScriptRecorders::shortcut_created, window->window, record);
  }
  return noErr;
}
