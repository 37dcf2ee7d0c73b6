/*
 * Answers reads and writes of a few named settings by translating between the desktop's own
 * sources and the byte records that callers expect. ICGetPref picks a source by key, builds the
 * record and hands it to Give, which settles sizes and truncation. ICGetPrefHandle calls it twice,
 * for the length and then the bytes, but builds the download folder record itself. ICSetPref takes
 * only the ftp and sftp helpers and makes the change through xdg-mime, writing a desktop entry
 * first when this program is the helper. An instance lives from ICStart until ICStop frees it.
 */
#include "platform/InternetConfig/InternetConfig.h"

#include "platform/Files/Aliases.h"

#include "platform/Files/Folders.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/MemoryManager/MacMemory.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

struct QuoltICInstance {
  OSType creator;
  bool in_session = false;
  ICPerm permission = icNoPerm;
};

namespace {

constexpr OSType kQuoltCreator = FOUR_CHAR_CODE("QuLT");
constexpr size_t kMaxCommandOutput = 64 * 1024;

// A Pascal string holds its length in the first byte, so the text is taken by count and needs no
// closing zero.
std::string KeyText(const unsigned char* key) { return std::string(reinterpret_cast<const char*>(key + 1), key[0]); }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// A relative or empty value counts as unset. The fallback is appended as it stands, so it must
// begin with a slash.
std::string XDGFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return HomeFolder() + fallback;
}

// Runs a program found on PATH and gives its standard output; nothing when
// it cannot run or exits with a failure. The child is waited for by its pid.
std::optional<std::string> Run(const std::vector<std::string>& arguments) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
  // output does not inherit the flag and stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading, or the read below would never see the
  // end of the output.
  close(out[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    while (true) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Output past the limit is still read but dropped, so a talkative child does not block on a
      // full pipe. The test comes before the append, so the text can pass 64 KiB by less than one
      // buffer.
      if (output.size() < kMaxCommandOutput) output.append(buffer, size_t(n));
    }
  }
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// The desktop's download folder (XDG_DOWNLOAD_DIR), when it exists.
std::optional<std::string> DownloadFolder() {
  FSRef ref;
  Boolean is_folder = false;
  if (FSFindFolder(kUserDomain, kDownloadsFolderType, kDontCreateFolder, &ref) != noErr ||
      FSPathMakeRef(reinterpret_cast<const UInt8*>(ref.path.c_str()), &ref, &is_folder) != noErr || !is_folder)
    return std::nullopt;
  return ref.path;
}

std::optional<std::string> SchemeHandler(const std::string& scheme) {
  std::optional<std::string> out = Run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
  // The answer is one line: "vendor-app.desktop\n" becomes "vendor-app.desktop". Empty output
  // means no handler is set, and a line break left inside means more than one line; both give
  // nothing.
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  if (out->empty() || out->find('\n') != std::string::npos) return std::nullopt;
  return out;
}

// A desktop file ID as xdg-mime takes it: never a path or an option.
bool IsDesktopFileID(const std::string& id) {
  constexpr std::string_view kSuffix = ".desktop";
  // The name must be longer than the suffix, so ".desktop" alone is refused.
  if (id.size() <= kSuffix.size() || id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  if (id[0] == '-' || id[0] == '.') return false;
  // Read as unsigned, the bytes of UTF-8 letters are 0x80 or more and pass; as signed values they
  // would fall below 0x20 and be refused.
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

// The application record of the desktop's default handler of the first of
// the MIME types that has one: creator 0, the handler's desktop file ID as
// name. An ID too long for the record is not given cut short.
std::optional<std::vector<UInt8>> DefaultHandlerRecord(std::initializer_list<const char*> mimeTypes) {
  for (const char* type : mimeTypes) {
    std::vector<LSDesktopEntry> entries = LSDesktopEntriesForMIMEType(type);
    if (entries.empty()) continue;
    const std::string& id = entries.front().id;
    // This ends the whole search: a later MIME type is not tried once an earlier one has a
    // handler.
    if (id.size() > 63) return std::nullopt;
    // Four creator bytes stay zero, byte 4 is the name's length and the name starts at byte 5: 4 +
    // 1 + 63 = 68.
    std::vector<UInt8> bytes(kICAppSpecSize, 0);
    bytes[4] = UInt8(id.size());
    std::memcpy(bytes.data() + 5, id.data(), id.size());
    return bytes;
  }
  return std::nullopt;
}

// The font record of the desktop's fixed-width font: 16-bit size, style,
// a pad byte, then its family as a Pascal string of UTF-8. Fonts are known
// only to a running graphical application.
std::optional<std::vector<UInt8>> ScreenFontRecord() {
  // The cast also gives null when no application object exists at all.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pointSize() is -1 for a font whose size was set in pixels; QFontInfo then gives the size in
  // points of the font really used.
  int size = font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
  std::string family = font.family().toStdString();
  if (family.empty() || size <= 0 || size > 32767) return std::nullopt;
  if (family.size() > 255) {
    // Byte 255 is the first one dropped. If a three-byte character starts at 254, byte 255 is a
    // continuation byte, so the cut moves back to 254 and the whole character goes.
    size_t cut = 255;
    while (cut > 0 && (UInt8(family[cut]) & 0xC0) == 0x80) --cut;  // never inside a character
    family.resize(cut);
  }
  // 2 bytes of size, 1 of style, 1 of padding and 256 for the family make 260. A size of 12 is
  // stored as 0, 12, and bold italic as style 3.
  std::vector<UInt8> bytes(260, 0);
  bytes[0] = UInt8(size >> 8);
  bytes[1] = UInt8(size);
  bytes[2] = UInt8((font.bold() ? 1 : 0) | (font.italic() ? 2 : 0));
  bytes[4] = UInt8(family.size());
  std::memcpy(bytes.data() + 5, family.data(), family.size());
  return bytes;
}

// Hands a value to the caller. *size receives the full length even when the buffer is null, which
// is how a caller asks for the length, or too small: 68 bytes into room for 10 copies 10, sets
// *size to 68 and returns icTruncatedErr.
OSStatus Give(const void* bytes, long length, void* buffer, long* size) {
  if (size == nullptr) return paramErr;
  long room = *size;
  *size = length;
  if (buffer == nullptr) return noErr;
  std::memcpy(buffer, bytes, size_t(std::min(room, length)));
  return room < length ? OSStatus(icTruncatedErr) : OSStatus(noErr);
}

// A desktop entry that starts this very program with the URLs.
OSStatus WriteDesktopEntry(const std::string& name) {
  std::string folder = XDGFolder("XDG_DATA_HOME", "/.local/share") + "/applications";
  std::string partial;
  // Creates each missing parent in turn: "/home", then "/home/u", and so on. The last search finds
  // no slash, so substr gives the whole path and the loop ends. A folder that already exists is no
  // error.
  for (size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    partial = folder.substr(0, at);
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return ioErr;
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ioErr;
  // readlink adds no closing zero, so the length it returned bounds the string.
  std::string program(exe, size_t(n));
  // Quoted as the desktop entry format asks when the path needs it. A plain
  // path stays bare: xdg-mime only honours a default whose Exec program it
  // can find, and it does not unquote.
  std::string quoted = program;
  if (program.find_first_of(" \t\"'`$\\<>~|&;*?#()") != std::string::npos) {
    quoted = "\"";
    for (char c : program) {
      // Two backslashes are written because the file is unescaped twice, first as a string value
      // and then as a quoted argument: a$b is stored as a\\$b and read back as a$b.
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
      quoted += c;
    }
    quoted += "\"";
  }
  std::string path = folder + "/" + kQuoltDesktopEntry;
  // The entry is written beside its final place and renamed over it, so a reader finds the old
  // entry or the new one, not a half-written one.
  std::string temp = path + ".tmp";
  {
    // The stream's block ends before the rename, so the file is flushed and closed by then.
    std::ofstream file(temp, std::ios::trunc);
    // The name must hold no line break, which would start another line of the entry; ICSetPref
    // replaces them beforehand. Both schemes are listed whichever one is being registered.
    file << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << quoted
         << " %U\nNoDisplay=true\nMimeType=x-scheme-handler/ftp;x-scheme-handler/sftp;\n";
    if (!file) return ioErr;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) return ioErr;
  return noErr;
}

}  // namespace

OSStatus ICStart(ICInstance* instance, OSType creator) {
  if (instance == nullptr) return paramErr;
  *instance = new QuoltICInstance{creator};
  return noErr;
}

// A null instance is accepted here, unlike in the other calls, since deleting null does nothing.
OSStatus ICStop(ICInstance instance) {
  delete instance;
  return noErr;
}

OSStatus ICBegin(ICInstance instance, ICPerm permission) {
  if (instance == nullptr) return paramErr;
  instance->in_session = true;
  instance->permission = permission;
  return noErr;
}

OSStatus ICEnd(ICInstance instance) {
  if (instance == nullptr) return paramErr;
  instance->in_session = false;
  return noErr;
}

OSStatus ICGetPref(ICInstance instance, const unsigned char* key, ICAttr* attr, void* buffer, long* size) {
  if (instance == nullptr || key == nullptr) return paramErr;
  if (attr != nullptr) *attr = 0;
  std::string name = KeyText(key);
  // Only the presence of a non-empty ftp_proxy counts, not its text. There is no "off" value:
  // without a proxy the key is not found.
  if (name == "UseFTPProxy") {
    const char* proxy = std::getenv("ftp_proxy");
    if (proxy == nullptr || proxy[0] == '\0') return icPrefNotFoundErr;
    UInt8 on = 1;
    return Give(&on, 1, buffer, size);
  }
  // The literal is split after \xA5 because a hex escape takes in every hex digit that follows,
  // and the "f" of "ftp" is one.
  if (name ==
          "Helper\xA5"
          "ftp" ||
      name ==
          "Helper\xA5"
          "sftp") {
    // "Helper" and the byte 0xA5 take 7 bytes; the rest of the key is the URL scheme.
    std::optional<std::string> handler = SchemeHandler(name.substr(7));
    if (!handler) return icPrefNotFoundErr;
    ICAppSpec spec{};
    spec.fCreator = *handler == kQuoltDesktopEntry ? kQuoltCreator : 0;
    size_t length = std::min<size_t>(handler->size(), 63);
    spec.name[0] = UInt8(length);
    std::memcpy(spec.name + 1, handler->data(), length);
    UInt8 bytes[kICAppSpecSize];
    // The creator goes out highest byte first whatever the processor's own order, with shifts of
    // 24, 16, 8 and 0. ICSetPref reads it back the same way.
    for (int i = 0; i < 4; ++i) bytes[i] = UInt8(spec.fCreator >> (24 - 8 * i));
    std::memcpy(bytes + 4, spec.name, 64);
    return Give(bytes, kICAppSpecSize, buffer, size);
  }
  std::optional<std::vector<UInt8>> record;
  if (name == "ScreenFont")
    record = ScreenFontRecord();
  else if (name ==
           "Helper\xA5"
           "ftp-editor")
    record = DefaultHandlerRecord({"text/plain"});
  else if (name ==
           "Helper\xA5"
           "ftp-image-editor")
    // The desktop keeps one default per image kind: the commonest kinds ask.
    record = DefaultHandlerRecord({"image/png", "image/jpeg", "image/gif"});
  // An unknown key and a known one that the desktop has no answer for both end here.
  if (!record) return icPrefNotFoundErr;
  return Give(record->data(), long(record->size()), buffer, size);
}

// Gives the values of ICGetPref in a handle sized to fit, and also "DownloadFolder", which
// ICGetPref does not find.
OSStatus ICGetPrefHandle(ICInstance instance, const unsigned char* key, ICAttr* attr, Handle value) {
  if (instance == nullptr || key == nullptr || value == nullptr) return paramErr;
  if (attr != nullptr) *attr = 0;
  if (KeyText(key) != "DownloadFolder") {
    // The null buffer makes the first call a length query. The second call passes that length as
    // its room, so a value that grew in between gives icTruncatedErr. *value is read only after
    // the resize, which may move the block.
    long size = 0;
    OSStatus status = ICGetPref(instance, key, attr, nullptr, &size);
    if (status != noErr) return status;
    SetHandleSize(value, Size(size));
    if (MemError() != noErr) return MemError();
    return ICGetPref(instance, key, attr, *value, &size);
  }
  std::optional<std::string> folder = DownloadFolder();
  if (!folder) return icPrefNotFoundErr;
  // The file specification record: volume name (Str31), volume date, FSSpec
  // (70 bytes), then the folder's alias record.
  FSRef folder_ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder->c_str()), &folder_ref, nullptr) != noErr)
    return icPrefNotFoundErr;
  AliasHandle alias = nullptr;
  if (OSErr status = FSNewAlias(nullptr, &folder_ref, &alias); status != noErr) return status;
  // 32 bytes of volume name, 4 of date and 70 of FSSpec make 106, all left zero. Only the alias
  // record, from byte 106 on, says where the folder is.
  std::vector<UInt8> record(106, 0);
  record.insert(record.end(), reinterpret_cast<const UInt8*>(*alias),
                reinterpret_cast<const UInt8*>(*alias) + GetHandleSize(alias));
  DisposeHandle(alias);
  SetHandleSize(value, Size(record.size()));
  if (MemError() != noErr) return MemError();
  std::memcpy(*value, record.data(), record.size());
  return noErr;
}

OSStatus ICSetPref(ICInstance instance, const unsigned char* key, ICAttr, const void* buffer, long size) {
  if (instance == nullptr || key == nullptr) return paramErr;
  std::string name = KeyText(key);
  if (name !=
          "Helper\xA5"
          "ftp" &&
      name !=
          "Helper\xA5"
          "sftp")
    return icPermErr;
  // A longer buffer is accepted and what follows the 68 bytes is ignored.
  if (buffer == nullptr || size < kICAppSpecSize) return icPrefDataErr;
  const auto* bytes = static_cast<const UInt8*>(buffer);
  OSType creator = OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | bytes[3];
  // The length byte is capped at 63, so the name ends at byte 68 at the latest, within the size
  // just checked.
  std::string app_name(reinterpret_cast<const char*>(bytes + 5), std::min<size_t>(bytes[4], 63));
  const std::string scheme = "x-scheme-handler/" + name.substr(7);
  // Another application has no creator here: its name is its desktop file ID.
  if (creator == 0) {
    // The form is checked before the name is looked up or becomes an argument of xdg-mime.
    if (!IsDesktopFileID(app_name) || !LSFindDesktopEntry(app_name)) return icPrefDataErr;
    if (!Run({"xdg-mime", "default", app_name, scheme})) return ioErr;
    return noErr;
  }
  if (creator != kQuoltCreator) return icPermErr;
  for (char& c : app_name)
    if (c == '\n' || c == '\r') c = ' ';
  // The entry has to be in place before xdg-mime is told to use it. It stays there if that command
  // then fails.
  OSStatus status = WriteDesktopEntry(app_name);
  if (status != noErr) return status;
  if (!Run({"xdg-mime", "default", kQuoltDesktopEntry, scheme})) return ioErr;
  return noErr;
}
