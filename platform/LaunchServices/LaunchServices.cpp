/*
 * Decides which application opens a file or URL, working from desktop entries and mimeapps.list
 * files, and starts it. A lookup by document or URL is reduced to a MIME type, with
 * x-scheme-handler/ types standing for URL schemes, and LSDesktopEntriesForMIMEType answers with a
 * ranked list whose front is the default. A binding resource on a document comes before that list.
 * To launch, LSOpenURL picks an entry and LSOpenApplication expands its Exec line into an argument
 * list. Nothing is cached here: the files and environment variables are read again on each call.
 */
#include "platform/LaunchServices/LaunchServices.h"

#include "platform/Files/AppleDouble.h"
#include "platform/LaunchServices/UTTypes.h"
#include "platform/ResourceManager/ResourceFork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A variable that is set but empty counts as unset, so XDG_DATA_HOME="" still gives the default
// folder.
std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : fallback;
}

// Empty parts are dropped, so the closing separator of "text/plain;text/html;" adds no third
// entry.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Keys of one group of an ini-style file (desktop entries, mimeapps.list);
// values are left as written. Localised keys ("Name[de]") are skipped.
std::vector<std::pair<std::string, std::string>> ReadGroup(const std::string& path, const std::string& group) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::ifstream in(path);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The whole line must match, so another header, such as "[Desktop Action new]", ends the
      // group.
      inside = line == "[" + group + "]";
      continue;
    }
    size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    // The first '=' splits, which keeps later ones in the value: "Exec=env A=1 prog" gives "env
    // A=1 prog".
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (key.find('[') != std::string::npos) continue;
    keys.emplace_back(key, value);
  }
  return keys;
}

// The first of several equal keys wins. A missing key and an empty value look the same to the
// caller.
std::string Lookup(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& key) {
  for (const auto& [k, v] : keys)
    if (k == key) return v;
  return "";
}

// mimeapps.list files, most important first.
std::vector<std::string> MimeAppsLists() {
  std::vector<std::string> lists;
  std::string home = Env("HOME", "");
  lists.push_back(Env("XDG_CONFIG_HOME", home + "/.config") + "/mimeapps.list");
  for (const std::string& dir : SplitList(Env("XDG_CONFIG_DIRS", "/etc/xdg"), ':'))
    lists.push_back(dir + "/mimeapps.list");
  // In each applications folder mimeapps.list ranks above defaults.list, and the user's folder
  // comes ahead of the system's.
  for (const std::string& dir : LSApplicationFolders()) {
    lists.push_back(dir + "/mimeapps.list");
    lists.push_back(dir + "/defaults.list");
  }
  return lists;
}

// Entries are compared by ID and the earlier one stays, so an application keeps the best rank it
// was given.
void AddUnique(std::vector<LSDesktopEntry>& entries, std::optional<LSDesktopEntry> entry) {
  if (!entry) return;
  for (const LSDesktopEntry& e : entries)
    if (e.id == entry->id) return;
  entries.push_back(*entry);
}

// The MIME type and its parents, most specific first.
std::vector<std::string> TypeAndParents(const std::string& mimeType) {
  std::vector<std::string> types{mimeType};
  QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
  if (type.isValid())
    for (const QString& parent : type.allAncestors()) types.push_back(parent.toStdString());
  return types;
}

OSStatus FoundApplication(const LSDesktopEntry& entry, FSRef* outAppRef, std::string* outPath) {
  if (outPath) *outPath = entry.path;
  if (outAppRef) return FSPathMakeRef(reinterpret_cast<const UInt8*>(entry.path.c_str()), outAppRef, nullptr);
  return noErr;
}

// Runs argv[0] with the rest as separate arguments and no shell of its own, so spaces or quotes in
// a document's name need no escaping here. An empty argv fails without touching pid.
bool StartDetached(const std::vector<std::string>& argv, SInt64* pid) {
  if (argv.empty()) return false;
  QStringList arguments;
  for (size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
  qint64 started = 0;
  bool ok = QProcess::startDetached(QString::fromStdString(argv[0]), arguments, QString(), &started);
  if (pid) *pid = started;
  return ok;
}

}  // namespace

// The user's folder comes first, which lets an entry there shadow one of the same ID in the system
// folders.
std::vector<std::string> LSApplicationFolders() {
  std::string home = Env("HOME", "");
  std::vector<std::string> folders{Env("XDG_DATA_HOME", home + "/.local/share") + "/applications"};
  for (const std::string& dir : SplitList(Env("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    folders.push_back(dir + "/applications");
  return folders;
}

std::optional<LSDesktopEntry> LSReadDesktopEntry(const std::string& path) {
  auto keys = ReadGroup(path, "Desktop Entry");
  // Hidden=true marks an entry as deleted, so it reads as if there were no file.
  if (Lookup(keys, "Type") != "Application" || Lookup(keys, "Hidden") == "true") return std::nullopt;
  LSDesktopEntry entry;
  entry.path = path;
  entry.id = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
  entry.name = Lookup(keys, "Name");
  entry.exec = Lookup(keys, "Exec");
  entry.mimeTypes = SplitList(Lookup(keys, "MimeType"), ';');
  entry.keys = keys;
  if (entry.exec.empty()) return std::nullopt;
  return entry;
}

std::optional<LSDesktopEntry> LSFindDesktopEntry(const std::string& id) {
  std::string file = id;
  // "vim" becomes "vim.desktop". The size test comes first because size() - 8 would wrap around
  // for a shorter ID.
  if (file.size() < 8 || file.compare(file.size() - 8, 8, ".desktop") != 0) file += ".desktop";
  // IDs also come from mimeapps.list files; a slash or leading dot is refused so that the path
  // built below stays directly inside an applications folder. An empty ID has become ".desktop" by
  // now and is refused with them.
  if (file.find('/') != std::string::npos || file[0] == '.') return std::nullopt;
  for (const std::string& folder : LSApplicationFolders()) {
    std::string path = folder + "/" + file;
    struct stat info;
    // The first folder that has the file decides, even when it hides it.
    if (stat(path.c_str(), &info) == 0) return LSReadDesktopEntry(path);
  }
  return std::nullopt;
}

std::vector<LSDesktopEntry> LSDesktopEntriesForMIMEType(const std::string& mimeType) {
  // Ranks in two passes: first what the mimeapps.list files say for the type and then its parents,
  // after that the entries that declare the type themselves. AddUnique keeps the first place, so
  // an explicit choice outranks a mere declaration.
  std::vector<LSDesktopEntry> entries;
  std::vector<std::string> removed;
  std::vector<std::string> types = TypeAndParents(mimeType);
  for (const std::string& type : types) {
    for (const std::string& list : MimeAppsLists()) {
      // Removals pile up as the lists are read. One holds for its own list, for those read later
      // and for the second pass, but does not take out an application that a more important list
      // has already added.
      for (const std::string& id : SplitList(Lookup(ReadGroup(list, "Removed Associations"), type), ';'))
        removed.push_back(id);
      // Defaults are added before the other associations of the same list, and so rank above them.
      for (const char* group : {"Default Applications", "Added Associations"})
        for (const std::string& id : SplitList(Lookup(ReadGroup(list, group), type), ';'))
          if (std::find(removed.begin(), removed.end(), id) == removed.end())
            AddUnique(entries, LSFindDesktopEntry(id));
    }
  }
  for (const std::string& type : types) {
    for (const std::string& folder : LSApplicationFolders()) {
      QDir dir(QString::fromStdString(folder));
      for (const QString& name : dir.entryList({"*.desktop"}, QDir::Files, QDir::Name)) {
        if (std::find(removed.begin(), removed.end(), name.toStdString()) != removed.end()) continue;
        // Found again by ID instead of read from this folder, so that the first folder with the
        // file decides which copy is judged.
        std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(name.toStdString());
        if (entry && std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), type) != entry->mimeTypes.end())
          AddUnique(entries, entry);
      }
    }
  }
  return entries;
}

std::vector<LSDesktopEntry> LSDesktopEntryCopiesForMIMEType(const std::string& mimeType) {
  // Follows each preferred entry with the entries of the same ID in the other folders, so the
  // result holds the shadowed copies that LSDesktopEntriesForMIMEType leaves out. IDs repeat here;
  // paths tell the copies apart.
  std::vector<LSDesktopEntry> copies;
  for (const LSDesktopEntry& preferred : LSDesktopEntriesForMIMEType(mimeType)) {
    copies.push_back(preferred);
    for (const std::string& folder : LSApplicationFolders()) {
      std::string path = folder + "/" + preferred.id;
      if (path == preferred.path) continue;
      if (std::optional<LSDesktopEntry> copy = LSReadDesktopEntry(path)) copies.push_back(*copy);
    }
  }
  return copies;
}

namespace {

// The first <release version="..."> of a component's <releases>: AppStream
// lists releases newest first.
std::string NewestRelease(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "";
  QXmlStreamReader xml(&file);
  bool inReleases = false;
  // Malformed XML also ends the loop, since the reader reports its end after an error; the result
  // is then empty.
  while (!xml.atEnd()) {
    QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == QLatin1String("releases")) inReleases = true;
      if (inReleases && xml.name() == QLatin1String("release")) {
        QString version = xml.attributes().value("version").toString().trimmed();
        // Bounded, one line: it ends up in menus and lists.
        if (!version.isEmpty() && version.size() <= 64 && !version.contains('\n')) return version.toStdString();
      }
    } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("releases")) {
      inReleases = false;
    }
  }
  return "";
}

}  // namespace

std::string LSApplicationVersion(const std::string& desktopFileID) {
  std::string id = desktopFileID;
  // "org.example.App.desktop" becomes "org.example.App", from which the four metadata file names
  // are built. A bare ".desktop" is not cut and fails the leading-dot test below.
  if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
  if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return "";
  std::string home = Env("HOME", "");
  std::vector<std::string> dataFolders{Env("XDG_DATA_HOME", home + "/.local/share")};
  for (const std::string& dir : SplitList(Env("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    dataFolders.push_back(dir);
  for (const std::string& folder : dataFolders)
    for (const char* sub : {"/metainfo/", "/appdata/"})
      for (const std::string& name :
           {id + ".desktop.metainfo.xml", id + ".metainfo.xml", id + ".desktop.appdata.xml", id + ".appdata.xml"}) {
        QString path = QString::fromStdString(folder + sub + name);
        // The first file that exists decides, even when no version can be read from it; a user's
        // file thus covers the system's.
        if (QFileInfo::exists(path)) return NewestRelease(path);
      }
  return "";
}

std::string LSMIMETypeForExtension(const std::string& extension) {
  QMimeType type =
      QMimeDatabase().mimeTypeForFile("x." + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
  // The default type means nothing matched; empty lets a caller try another way, as
  // LSGetApplicationForInfo does with the file type.
  return type.isDefault() ? "" : type.name().toStdString();
}

std::string LSMIMETypeForFile(const std::string& path) {
  // Unlike the extension lookup, this may read the file's content, and it answers with the default
  // type rather than empty when nothing matches.
  return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
}

std::string LSMIMETypeForFileType(OSType fileType) { return QuoltMIMETypeForOSType(fileType); }

// ---- Binding overrides ----

std::optional<std::string> LSCopyItemResource(const std::string& path, ResType type, SInt16 id) {
  AppleDouble::Sidecar sidecar;
  if (AppleDouble::Read(path, sidecar) != noErr || !sidecar.resource_fork) return std::nullopt;
  std::vector<UInt8> bytes(sidecar.resource_fork->begin(), sidecar.resource_fork->end());
  std::vector<ResourceFork::Resource> resources;
  if (ResourceFork::Parse(bytes, resources) != noErr) return std::nullopt;
  // Both type and ID must match, and the first match is returned. The data is raw bytes in a
  // string and may hold NULs.
  for (const auto& resource : resources)
    if (resource.type == type && resource.id == id) return std::string(resource.data.begin(), resource.data.end());
  return std::nullopt;
}

std::optional<std::string> LSBindingOverrideApplication(const std::string& documentPath) {
  std::optional<std::string> binding = LSCopyItemResource(documentPath, kLSBindingOverrideResource, 0);
  if (!binding || binding->size() < 4) return std::nullopt;
  // The resource starts with a big-endian length, followed by the path: 00 00 00 10 announces 16
  // bytes. The UInt8 casts keep high bytes from sign-extending.
  UInt32 length = (UInt32(UInt8((*binding)[0])) << 24) | (UInt32(UInt8((*binding)[1])) << 16) |
                  (UInt32(UInt8((*binding)[2])) << 8) | UInt32(UInt8((*binding)[3]));
  // A resource of 20 bytes has room for a path of up to 16; a larger length is refused before it
  // is used. Bytes after the path are ignored.
  if (length == 0 || length > binding->size() - 4) return std::nullopt;
  std::string application = binding->substr(4, length);
  // The application may have gone since the document was bound to it.
  if (LSReadDesktopEntry(application)) return application;
  struct stat info;
  // The binding may also name a program directly; it must be a regular file with its owner's
  // execute bit set.
  if (stat(application.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0)
    return application;
  return std::nullopt;
}

bool LSIsExecutableDocument(const std::string& path) {
  struct stat info;
  // One execute bit on a regular file is enough, whatever its type. stat follows links, so a link
  // is judged by its target.
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return true;
  // Without that bit the type decides; inherits also catches types derived from the listed ones.
  QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
  for (const char* risky :
       {"application/x-executable", "application/x-sharedlib", "application/x-shellscript", "application/x-desktop",
        "application/x-ms-dos-executable", "application/x-msdownload", "application/vnd.microsoft.portable-executable",
        "application/x-perl", "text/x-python", "application/x-ruby", "text/x-python3", "application/x-java-archive",
        "application/x-pie-executable", "application/x-msi"})
    if (type.inherits(risky)) return true;
  return false;
}

OSStatus LSGetApplicationForInfo(OSType type, OSType creator, const char* extension, LSRolesMask, FSRef* outAppRef,
                                 std::string* outPath) {
  (void)creator;  // desktop entries carry no creator codes
  std::string mimeType;
  if (extension && *extension) mimeType = LSMIMETypeForExtension(extension);
  if (mimeType.empty()) mimeType = LSMIMETypeForFileType(type);
  if (mimeType.empty()) return kLSApplicationNotFoundErr;
  std::vector<LSDesktopEntry> entries = LSDesktopEntriesForMIMEType(mimeType);
  if (entries.empty()) return kLSApplicationNotFoundErr;
  return FoundApplication(entries.front(), outAppRef, outPath);
}

OSStatus LSFindApplicationForInfo(OSType, const char* bundleID, const char* name, FSRef* outAppRef,
                                  std::string* outPath) {
  // An ID that is given but not found falls through to the name.
  if (bundleID && *bundleID) {
    // An application's identifier is its desktop file's ID, with or without
    // the ".desktop" ending.
    std::string id = bundleID;
    if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
    std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(id);
    if (entry) return FoundApplication(*entry, outAppRef, outPath);
  }
  if (name && *name) {
    // A name is tried as an ID first, then against the Name key of the entries, which must be
    // equal to the letter; translated names are not considered.
    std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(name);
    if (entry) return FoundApplication(*entry, outAppRef, outPath);
    for (const std::string& folder : LSApplicationFolders()) {
      QDir dir(QString::fromStdString(folder));
      for (const QString& file : dir.entryList({"*.desktop"}, QDir::Files, QDir::Name)) {
        entry = LSFindDesktopEntry(file.toStdString());
        if (entry && entry->name == name) return FoundApplication(*entry, outAppRef, outPath);
      }
    }
  }
  return kLSApplicationNotFoundErr;
}

OSStatus LSCopyApplicationPathsForURL(const std::string& text, LSRolesMask, std::vector<std::string>& paths) {
  paths.clear();
  // A bare path such as "/tmp/a" has no scheme and is refused along with text that strict parsing
  // rejects.
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return paramErr;
  std::string mimeType = url.isLocalFile() ? LSMIMETypeForFile(url.toLocalFile().toStdString())
                                           : "x-scheme-handler/" + url.scheme().toLower().toStdString();
  for (const LSDesktopEntry& entry : LSDesktopEntriesForMIMEType(mimeType)) paths.push_back(entry.path);
  return noErr;
}

OSStatus LSGetApplicationForURL(const std::string& url, LSRolesMask roles, FSRef* outAppRef, std::string* outPath) {
  std::vector<std::string> paths;
  OSStatus status = LSCopyApplicationPathsForURL(url, roles, paths);
  if (status != noErr) return status;
  if (paths.empty()) return kLSApplicationNotFoundErr;
  std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(paths.front());
  if (!entry) return kLSApplicationNotFoundErr;
  return FoundApplication(*entry, outAppRef, outPath);
}

OSStatus LSGetApplicationForItem(const FSRef* item, LSRolesMask, FSRef* outAppRef, std::string* outPath) {
  if (item == nullptr) return paramErr;
  struct stat info;
  if (stat(item->path.c_str(), &info) != 0) return fnfErr;
  if (S_ISDIR(info.st_mode)) return kLSApplicationNotFoundErr;
  // The document's own binding outranks the type's default. It may name a plain program, so the
  // path is returned as it stands and not through FoundApplication, which takes an entry.
  if (std::optional<std::string> bound = LSBindingOverrideApplication(item->path)) {
    if (outPath) *outPath = *bound;
    if (outAppRef) return FSPathMakeRef(reinterpret_cast<const UInt8*>(bound->c_str()), outAppRef, nullptr);
    return noErr;
  }
  std::string mimeType = LSMIMETypeForFile(item->path);
  std::vector<LSDesktopEntry> entries = LSDesktopEntriesForMIMEType(mimeType);
  if (entries.empty()) return kLSApplicationNotFoundErr;
  return FoundApplication(entries.front(), outAppRef, outPath);
}

OSStatus LSCopyItemInfoForRef(const FSRef* item, LSRequestedInfo whichInfo, LSItemInfoRecord* info) {
  if (item == nullptr || info == nullptr) return paramErr;
  *info = LSItemInfoRecord();
  struct stat status;
  // lstat sees the link itself, so a link with a missing target is still described instead of
  // failing with fnfErr.
  if (lstat(item->path.c_str(), &status) != 0) return fnfErr;
  std::string name = QFileInfo(QString::fromStdString(item->path)).fileName().toStdString();
  bool folder = S_ISDIR(status.st_mode);
  if (S_ISLNK(status.st_mode)) info->flags |= kLSItemInfoIsSymlink;
  // Now the target is examined: on success status describes it and the folder flag follows it, so
  // a link to a folder counts as a container.
  if (stat(item->path.c_str(), &status) == 0) folder = S_ISDIR(status.st_mode);
  info->flags |= folder ? kLSItemInfoIsContainer : kLSItemInfoIsPlainFile;
  if (!name.empty() && name[0] == '.') info->flags |= kLSItemInfoIsInvisible;
  bool desktopEntry =
      !folder && name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0 && LSReadDesktopEntry(item->path);
  bool program = !folder && S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
  if (desktopEntry || program) info->flags |= kLSItemInfoIsApplication | kLSItemInfoIsNativeApp;
  if (whichInfo & kLSRequestTypeCreator) {
    FSCatalogInfo catalog;
    OSErr error = FSGetCatalogInfo(item, kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr);
    if (error != noErr) return error;
    FileInfo finder;
    std::memcpy(&finder, catalog.finderInfo, sizeof finder);
    // The Finder info of a folder has another layout, so type and creator are taken from files
    // only.
    if (!folder) {
      info->filetype = finder.fileType;
      info->creator = finder.fileCreator;
    }
  }
  if ((whichInfo & kLSRequestExtension) && !folder) {
    size_t dot = name.rfind('.');
    // The dot must have text on both sides: ".profile" and "name." have no extension, "a.tar.gz"
    // has "gz".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
      std::string extension = name.substr(dot + 1);
      info->extension = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(extension.data()),
                                                CFIndex(extension.size()), kCFStringEncodingUTF8, false);
    }
  }
  return noErr;
}

// The caller releases the array. It is null for a bad URL and empty when no application is known.
extern "C" CFArrayRef LSCopyApplicationURLsForURL(CFURLRef url, LSRolesMask roles) {
  if (url == nullptr) return nullptr;
  CFStringRef text = CFURLGetString(url);
  if (text == nullptr) return nullptr;
  CFIndex length = CFStringGetLength(text);
  // Sized for the longest UTF-8 form the text could take; the conversion reports how much it used
  // and the rest is cut off.
  std::string bytes(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) + 1, '\0');
  CFIndex used = 0;
  CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                   reinterpret_cast<UInt8*>(bytes.data()), CFIndex(bytes.size()), &used);
  bytes.resize(size_t(used));
  QUrl parsed(QString::fromStdString(bytes), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return nullptr;
  (void)roles;  // every entry may view and edit what it lists
  std::string mimeType = parsed.isLocalFile() ? LSMIMETypeForFile(parsed.toLocalFile().toStdString())
                                              : "x-scheme-handler/" + parsed.scheme().toLower().toStdString();
  CFMutableArrayRef urls = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const LSDesktopEntry& entry : LSDesktopEntryCopiesForMIMEType(mimeType)) {
    CFURLRef entryURL = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(entry.path.data()), CFIndex(entry.path.size()), false);
    if (entryURL == nullptr) continue;
    CFArrayAppendValue(urls, entryURL);
    // The array has retained the URL, so the reference from the Create call is dropped.
    CFRelease(entryURL);
  }
  return urls;
}

OSStatus LSOpenURL(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return paramErr;
  std::vector<std::string> paths;
  // The status may be ignored: the only failure is a bad URL, and the same test has just passed.
  LSCopyApplicationPathsForURL(text, kLSRolesAll, paths);
  std::string document = url.isLocalFile() ? url.toLocalFile().toStdString() : text;
  if (url.isLocalFile()) {
    // A bound desktop entry is launched through its Exec line; a bound program has none and gets
    // the document as its one argument.
    if (std::optional<std::string> bound = LSBindingOverrideApplication(document)) {
      if (LSReadDesktopEntry(*bound)) return LSOpenApplication(*bound, {document});
      return StartDetached({*bound, document}, nullptr) ? OSStatus(noErr) : OSStatus(kLSNoExecutableErr);
    }
  }
  if (!paths.empty()) return LSOpenApplication(paths.front(), {document});
  // No entry of our own finding: the desktop's opener may know more.
  return StartDetached({"xdg-open", document}, nullptr) ? OSStatus(noErr) : OSStatus(kLSApplicationNotFoundErr);
}

namespace {

// One word for a POSIX shell, whatever it holds: single quotes, with each
// single quote of the text closed, escaped and reopened.
std::string ShellQuoted(const std::string& text) {
  // For example, it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The quoting a shell would be inside at the end of a command line's text,
// innermost last: enough of its grammar to place a word there safely.
enum class ShellContext { kPlain, kSingle, kDouble, kBackquote, kParentheses };

std::vector<ShellContext> ShellContextAtEnd(const std::string& text) {
  // The bottom entry stays kPlain: the pops below remove a context only where it is known to be
  // open, so back() is valid throughout. For the text cat "a the result is kPlain, kDouble.
  std::vector<ShellContext> stack{ShellContext::kPlain};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const ShellContext top = stack.back();
    // A backquoted command ends at the next backquote, whatever it quotes.
    if (c == '`' && std::find(stack.begin(), stack.end(), ShellContext::kBackquote) != stack.end()) {
      while (stack.back() != ShellContext::kBackquote) stack.pop_back();
      // What was opened inside the command has been unwound; the backquote itself goes now and the
      // context around it is current again.
      stack.pop_back();
      continue;
    }
    // Between single quotes a backslash is plain text and only the next single quote counts, so
    // this has to come before the backslash test.
    if (top == ShellContext::kSingle) {
      if (c == '\'') stack.pop_back();
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '`') {
      stack.push_back(ShellContext::kBackquote);
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
      // Tested ahead of the double-quote case because a command substitution opens inside double
      // quotes as well.
      stack.push_back(ShellContext::kParentheses);
      ++i;
    } else if (top == ShellContext::kDouble) {
      if (c == '"') stack.pop_back();
    } else if (c == '\'') {
      stack.push_back(ShellContext::kSingle);
    } else if (c == '"') {
      stack.push_back(ShellContext::kDouble);
    } else if (c == '(') {
      stack.push_back(ShellContext::kParentheses);
    } else if (c == ')' && top == ShellContext::kParentheses) {
      stack.pop_back();
    }
  }
  return stack;
}

// The text that a shell reading `line` from its start reads back as
// `value` exactly, and then stands where it stood.
std::string ShellWordAfter(const std::string& line, const std::string& value) {
  const std::vector<ShellContext> stack = ShellContextAtEnd(line);
  std::string out;
  switch (stack.back()) {
    // The word closes the open quote, adds the value in quotes of its own and opens the quote
    // again, so the text after it is still inside one.
    case ShellContext::kSingle: out = "'" + ShellQuoted(value) + "'"; break;
    case ShellContext::kDouble:
      for (char c : value) {
        if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
        out += c;
      }
      break;
    default: out = ShellQuoted(value); break;
  }
  // Each backquoted command around it loses one level of these backslashes
  // before it is read.
  for (ShellContext context : stack) {
    if (context != ShellContext::kBackquote) continue;
    // One level of escaping makes up for one level of reading: \$a becomes \\\$a, which the shell
    // turns back into \$a.
    std::string escaped;
    for (char c : out) {
      if (c == '$' || c == '`' || c == '\\') escaped += '\\';
      escaped += c;
    }
    out = escaped;
  }
  return out;
}

// The escapes of a key file's string value: \s \n \t \r \\. Any other
// backslash stays for the Exec line's own quoting to read.
std::string DecodeKeyFileValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    switch (value[i + 1]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // The backslash is kept alone and the next character is handled in its own turn, so \"
      // reaches the Exec line's quoting unchanged.
      default: out += value[i]; continue;
    }
    ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> LSExpandExecLine(const std::string& written, const std::vector<std::string>& documents,
                                          const std::string& name) {
  // A NUL ends the value, as it would for any reader of the file in C.
  std::string exec = DecodeKeyFileValue(written.substr(0, written.find('\0')));
  // Split into arguments by the desktop entry rules: double quotes group,
  // and inside them a backslash escapes " ` $ and \. Each character keeps
  // whether it stood inside the quotes: a field code there is in an argument
  // that a shell may read ("sh -c \"cat %f\"").
  struct Word {
    // text and quotedAt grow together through Add, so one index serves both.
    std::string text;
    std::vector<bool> quotedAt;
    void Add(char c, bool quoted) {
      text += c;
      quotedAt.push_back(quoted);
    }
  };
  std::vector<Word> words;
  Word word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        // The character after a backslash is taken as it is and counts as quoted, so \" does not
        // end the quotes.
        word.Add(exec[++i], true);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.Add(c, true);
      }
    } else if (c == '"') {
      // inWord is set with the quote so that "" yields an empty argument instead of nothing.
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word = Word();
      inWord = false;
    } else {
      word.Add(c, false);
      inWord = true;
    }
  }
  // An unclosed quote makes the line unreadable, and nothing is returned rather than a guess at
  // its arguments.
  if (quoted) return {};
  if (inWord) words.push_back(word);

  std::vector<std::string> argv;
  for (const Word& word : words) {
    const std::string& text = word.text;
    // Standing alone and unquoted, these give each document an argument of its own; with three
    // documents, prog %F makes four arguments, with none just prog.
    if ((text == "%F" || text == "%U") && !word.quotedAt[0]) {
      argv.insert(argv.end(), documents.begin(), documents.end());
      continue;
    }
    // Codes expand in place, also inside an argument ("--file=%f"); an
    // argument whose file is missing, or made only of codes that give
    // nothing (%i %k, the deprecated %d %D %n %N %v %m), is left out.
    // Inside quotes the value is quoted for the shell, so that a name a
    // server gave ("$(rm -r ~).txt") stays one literal word there too.
    std::string out;
    // dropped is set when a code needs a document and there is none; onlyCodes stays true while
    // nothing but codes without a value has been met.
    bool dropped = false, onlyCodes = true;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%' || i + 1 >= text.size()) {
        out += text[i];
        onlyCodes = false;
        continue;
      }
      const bool inQuotes = word.quotedAt[i];
      // out is captured by reference, so each value is quoted for the text before it: "cat %f"
      // with the file a b gives cat 'a b'. Outside quotes the value goes in unchanged.
      auto value = [inQuotes, &out](const std::string& v) { return inQuotes ? ShellWordAfter(out, v) : v; };
      switch (text[++i]) {
        case '%':
          out += '%';
          onlyCodes = false;
          break;
        case 'f':
        case 'u':
          if (documents.empty())
            dropped = true;
          else
            out += value(documents.front());
          onlyCodes = false;
          break;
        case 'F':
        case 'U':
          // A shell reads each document as a word of its own; elsewhere the
          // argument has room for one.
          if (documents.empty()) {
            dropped = true;
          } else if (inQuotes) {
            for (size_t d = 0; d < documents.size(); ++d) {
              if (d > 0) out += ' ';
              out += value(documents[d]);
            }
          } else {
            out += documents.front();
          }
          onlyCodes = false;
          break;
        case 'c':
          out += value(name);
          onlyCodes = false;
          break;
        default:  // %i %k and the deprecated or unknown codes give nothing
          break;
      }
    }
    // A word that was empty from the start ("") is kept, while an argument such as %i is left out.
    if (dropped || (onlyCodes && !text.empty())) continue;
    argv.push_back(out);
  }
  // Without a program name there is nothing to start; LSOpenApplication turns the empty list into
  // kLSNoExecutableErr.
  if (argv.empty() || argv.front().empty()) return {};
  return argv;
}

namespace {

// A program of that name in a folder of PATH, or the path itself when it
// names one; empty when there is none.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  auto runnable = [](const std::string& path) {
    struct stat info;
    // access asks for this user, and the regular-file test keeps out folders, whose execute bit
    // only means they may be entered.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
  for (const std::string& folder : SplitList(Env("PATH", "/usr/local/bin:/usr/bin:/bin"), ':'))
    if (runnable(folder + "/" + name)) return folder + "/" + name;
  return "";
}

// How each terminal takes a command with its arguments: "-e" takes the
// rest of the line for most; some take one text after "-e" and want "-x"
// or "--" for the rest; some take the command with no option at all.
const char* CommandOption(const std::string& program) {
  static const std::pair<const char*, const char*> kOptions[] = {
      {"gnome-terminal", "--"}, {"xfce4-terminal", "-x"}, {"mate-terminal", "-x"}, {"terminator", "-x"},
      {"kitty", ""},            {"foot", ""},             {"wezterm", "start"},
  };
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  std::string name = program.substr(program.rfind('/') + 1);
  for (const auto& [terminal, option] : kOptions)
    if (name == terminal) return option;
  return "-e";  // xterm, konsole, urxvt, alacritty, x-terminal-emulator, ...
}

}  // namespace

std::optional<std::vector<std::string>> LSTerminalCommand() {
  // The user's TERMINAL comes first, then x-terminal-emulator, then common names. An unset
  // TERMINAL is an empty candidate, which FindProgram rejects. The value is taken as one program
  // name and is not split at spaces.
  std::vector<std::string> candidates{Env("TERMINAL", ""), "x-terminal-emulator"};
  for (const char* common : {"gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal", "terminator",
                             "alacritty", "kitty", "foot", "wezterm", "urxvt", "xterm"})
    candidates.push_back(common);
  for (const std::string& candidate : candidates) {
    std::string program = FindProgram(candidate);
    if (program.empty()) continue;
    std::vector<std::string> command{program};
    // xterm gives {"/usr/bin/xterm", "-e"}; kitty takes no option, and pushing an empty one would
    // add an argument of its own.
    if (const char* option = CommandOption(program); *option != '\0') command.push_back(option);
    return command;
  }
  return std::nullopt;
}

OSStatus LSOpenApplication(const std::string& desktopEntryPath, const std::vector<std::string>& documents,
                           SInt64* pid) {
  std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(desktopEntryPath);
  if (!entry) return kLSApplicationNotFoundErr;
  std::vector<std::string> argv = LSExpandExecLine(entry->exec, documents, entry->name);
  if (argv.empty()) return kLSNoExecutableErr;
  // A program for a terminal (vim, nano) started without one would have no
  // window at all.
  if (Lookup(entry->keys, "Terminal") == "true") {
    std::optional<std::vector<std::string>> terminal = LSTerminalCommand();
    if (!terminal) return kLSNoTerminalErr;
    // The terminal goes in front of the finished arguments: vim a.txt becomes xterm -e vim a.txt.
    // The pid reported is then the terminal's.
    argv.insert(argv.begin(), terminal->begin(), terminal->end());
  }
  return StartDetached(argv, pid) ? OSStatus(noErr) : OSStatus(kLSNoExecutableErr);
}
