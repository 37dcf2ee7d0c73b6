/*
 * Opens documents in other applications, moves items to the trash and reads or writes file
 * comments, reporting by status. FSSpecs and signatures are first turned into paths, where an
 * empty string means failure. launchAppBySignature and openInImageEditor meet in OpenDocument,
 * which picks the signature's application or else the document's default one. Files opened for
 * editing enter one shared table of paths and remote URLs; a change notice looks its path up there
 * and calls the saved handler, until stopWatchingEditedFile removes the entry.
 */
#include "files/Launching.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "files/ApplicationRef.h"
#include "files/FileUtilities.h"
#include "files/FilesAndForks.h"
#include "files/LaunchServicesUtilities.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/Files/FileWatch.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace {

constexpr OSType kApplicationType = FOUR_CHAR_CODE("APPL");
constexpr OSType kBlankSignature = FOUR_CHAR_CODE("    ");
constexpr OSStatus kFinderNotRunning = paramErr;

// A null spec, an item that gives no FSRef and a path that does not fit 4096 bytes with its
// terminator all end as the empty string, which callers turn into fnfErr.
std::string PathOf(const FSSpec* spec) {
  FSRef ref;
  if (!spec || FSpMakeFSRef(spec, &ref) != noErr) return "";
  UInt8 path[4096];
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return "";
  return reinterpret_cast<const char*>(path);
}

std::string NameOf(const FSSpec* spec) {
  return std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
}

// The application's desktop entry for a signature, or empty.
std::string ApplicationPath(OSType signature) {
  FSRef ref;
  if (findApplicationFSRef(signature, &ref) != noErr) return "";
  UInt8 path[4096];
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return "";
  return reinterpret_cast<const char*>(path);
}

// The edited files being watched, with the remote URL each came from.
struct EditWatch {
  std::map<std::string, std::string> urls;  // path -> remote URL
  EditedFileSavedHandler handler;
};

EditWatch& Watch() {
  // Allocated once and never deleted, so a change notice that comes while the program exits still
  // finds the table.
  static auto* watch = new EditWatch;
  return *watch;
}

// The callback holds no URL but looks it up at each change. Opening the same path again therefore
// reports the newer URL, and a path that was erased is passed over.
void WatchEditedFile(const std::string& path, const std::string& url) {
  Watch().urls[path] = url;
  WatchFileChanges(path, [](const std::string& changed) {
    EditWatch& watch = Watch();
    auto found = watch.urls.find(changed);
    if (found != watch.urls.end() && watch.handler) watch.handler(changed, found->second);
  });
}

// The escaped file URL of a path ("file:///a%20b"), or empty.
std::string FileURLText(const std::string& path) {
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                         CFIndex(path.size()), false);
  if (url == nullptr) return "";
  std::string text = Utilities::CFStringToUTF8(CFURLGetString(url));
  CFRelease(url);
  return text;
}

OSStatus OpenWith(const std::string& application, const std::string& document) {
  return LSOpenApplication(application, {document});
}

// Opens the document with its default application, unless running it is
// what that would amount to.
OSStatus OpenWithDefaultApplication(const std::string& path) {
  if (LSIsExecutableDocument(path)) {
    std::fprintf(stderr, "launchAppBySignature refuses to open the program \"%s\"\n", path.c_str());
    return permErr;
  }
  std::vector<LSDesktopEntry> entries = LSDesktopEntriesForMIMEType(LSMIMETypeForFile(path));
  if (!entries.empty()) return OpenWith(entries.front().path, path);
  return LSOpenURL(FileURLText(path));
}

OSStatus OpenDocument(const FSSpec* document, OSType signature, bool watch, const char* url) {
  std::string path = PathOf(document);
  if (path.empty()) return fnfErr;
  std::string application = signature ? ApplicationPath(signature) : "";
  OSStatus status = application.empty() ? OpenWithDefaultApplication(path) : OpenWith(application, path);
  if (status != noErr) {
    std::fprintf(stderr, "launchAppBySignature returns %d\n", int(status));
    return status;
  }
  if (watch) WatchEditedFile(path, url ? url : "");
  return noErr;
}

// Claims a free name by creating its info file: O_EXCL makes the test and the creation one step,
// so two programs cannot take the same name. For "a.txt" the tries are "a.txt", "a.txt.1", up to
// "a.txt.9999". On success infoFd is open and the caller must close it; an empty result means that
// no file was made.
std::string TrashName(const std::string& folder, const std::string& name, int& infoFd) {
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
    std::string info = folder + "/info/" + candidate + ".trashinfo";
    infoFd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (infoFd >= 0) return candidate;
    if (errno != EEXIST) return "";
  }
  return "";
}

// The trash of the item's file system: the home trash, or a top folder's
// .Trash-UID (the freedesktop trash specification).
std::string TrashFolderFor(const std::string& path) {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string homeTrash = (dataHome && *dataHome) ? std::string(dataHome) + "/Trash"
                                                  : std::string(home ? home : "") + "/.local/share/Trash";
  mkdir((homeTrash.substr(0, homeTrash.rfind('/'))).c_str(), 0700);
  mkdir(homeTrash.c_str(), 0700);
  struct stat item, trash;
  if (lstat(path.c_str(), &item) != 0) return "";
  // rename works only within one file system, so the home trash serves only items on its own
  // device.
  if (stat(homeTrash.c_str(), &trash) == 0 && trash.st_dev == item.st_dev) return homeTrash;
  // Walk up to the top folder of the item's file system.
  std::string top = path.substr(0, path.rfind('/'));
  // With a disk mounted at /mnt/usb, /mnt/usb/a/b.txt starts at /mnt/usb/a, climbs to /mnt/usb and
  // stops there because /mnt is on another device: /mnt/usb/.Trash-1000 for user 1000. If the
  // climb reaches the root, top is empty and the result is /.Trash-1000.
  while (!top.empty()) {
    std::string parent = top.substr(0, top.rfind('/'));
    struct stat up;
    if (stat(parent.empty() ? "/" : parent.c_str(), &up) != 0 || up.st_dev != item.st_dev) break;
    top = parent;
  }
  return (top.empty() ? "" : top) + "/.Trash-" + std::to_string(getuid());
}

// The info file is complete before the item moves, and it is removed again when the move fails, so
// that a failed move leaves no entry behind. The item itself stays in place on every failure.
OSStatus MoveToTrash(const std::string& path) {
  std::string folder = TrashFolderFor(path);
  if (folder.empty()) return fnfErr;
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/files").c_str(), 0700);
  mkdir((folder + "/info").c_str(), 0700);
  int infoFd = -1;
  std::string name = TrashName(folder, path.substr(path.rfind('/') + 1), infoFd);
  if (name.empty()) return QuoltFileErrorFromErrno(errno ? errno : EIO);
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // The path as a file URL escapes it; an absolute path always has one.
  std::string encoded = FileURLText(path);
  encoded.erase(0, std::min(encoded.size(), std::strlen("file://")));
  std::string info = "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n";
  // A short write counts as a failure, since a cut-off record could not lead the item back.
  bool written = write(infoFd, info.data(), info.size()) == ssize_t(info.size());
  close(infoFd);
  std::string infoPath = folder + "/info/" + name + ".trashinfo";
  if (!written || rename(path.c_str(), (folder + "/files/" + name).c_str()) != 0) {
    // Read before unlink, which may set errno itself.
    int error = errno ? errno : EIO;
    unlink(infoPath.c_str());
    return QuoltFileErrorFromErrno(error);
  }
  return noErr;
}

}  // namespace

bool findProcess(OSType, OSType, ProcessSerialNumber* psn, UInt32* mode) {
  if (psn) *psn = {0, 0};
  if (mode) *mode = 0;
  return false;
}

void waitForProcess(OSType) {}

// Exceptions stop here and become statuses. The ref is written only on success, and an application
// whose file is gone counts as not found.
OSStatus findApplicationFSRef(OSType creator, FSRef* ref) {
  std::optional<ApplicationRef> application;
  try {
    application = FindApplicationByCreator(creator);
  } catch (...) {
    return LogCurrentExceptionAndGetStatus();
  }
  std::optional<Utilities::FileRef> file = application ? application->GetFileRefIfExists() : std::nullopt;
  if (!file) return kLSApplicationNotFoundErr;
  *ref = file->Get();
  return noErr;
}

bool findApplicationSpec(OSType creator, FSSpec* spec) {
  FSRef ref;
  if (findApplicationFSRef(creator, &ref) != noErr) return false;
  return !spec || FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr) == noErr;
}

OSStatus launchApp(OSType creator, bool) {
  std::string application = ApplicationPath(creator);
  if (application.empty()) return fnfErr;
  return LSOpenApplication(application, {});
}

OSStatus launchAppWithDocument(OSType creator, const FSSpec* document) {
  std::string application = ApplicationPath(creator), path = PathOf(document);
  if (application.empty() || path.empty()) return fnfErr;
  OSStatus status = OpenWith(application, path);
  if (status != noErr) std::fprintf(stderr, "LaunchApplication returns: %d\r", int(status));
  return status;
}

OSStatus launchAppBySignature(const FSSpec* document, OSType signature, bool editMode, const char* url) {
  OSType fileType = 0, creator = 0;
  OSStatus status = getFileTypeAndCreator(document, &fileType, &creator);
  if (status != noErr) return status;
  // Signature 0 on a document of creator 'ABCD' looks for the application of 'ABCD'. If the
  // creator is 0 as well, OpenDocument goes straight to the default application.
  if (signature == 0 || signature == kBlankSignature) {
    // A downloaded application is never started from here.
    if (fileType == kApplicationType) {
      std::fprintf(stderr, "launchAppBySignature refuses to launch the application \"%s\"\n", NameOf(document).c_str());
      return permErr;
    }
    signature = creator;
  }
  return OpenDocument(document, signature, editMode, url);
}

// The file is always watched after a successful open, and a signature of 0 goes to the default
// application without asking for the document's creator.
OSStatus openInImageEditor(const FSSpec* image, OSType signature, const char* url) {
  return OpenDocument(image, signature, true, url);
}

OSStatus launchEditor(const FSSpec* document, const ApplicationRef& editor, const char* url) {
  std::string path = PathOf(document);
  if (path.empty()) return fnfErr;
  std::optional<Utilities::FileRef> application = editor.GetFileRefIfExists();
  if (!application) return kLSApplicationNotFoundErr;
  // Watched before the editor starts: one that saves at once, or a machine
  // slow to come back from starting it, must not save unseen.
  const bool watched_already = Watch().urls.count(path) != 0;
  WatchEditedFile(path, url ? url : "");
  OSStatus status = OpenWith(application->GetPath(), path);
  if (status != noErr) {
    // An earlier edit session of the same file keeps its watch when this start fails.
    if (!watched_already) stopWatchingEditedFile(path);
    std::fprintf(stderr, "launchEditor returns %d\n", int(status));
    return status;
  }
  return noErr;
}

// The watch callback reads the handler at each change, so a new one also serves files already
// watched.
void setEditedFileSavedHandler(const EditedFileSavedHandler& handler) { Watch().handler = handler; }

// With the entry erased first, a notice that still arrives finds no URL and is dropped.
void stopWatchingEditedFile(const std::string& path) {
  Watch().urls.erase(path);
  StopWatchingFileChanges(path);
}

OSStatus finderUpdate(const FSSpec*) { return kFinderNotRunning; }

OSStatus TrashItem(const FSSpec* spec, bool) {
  std::string path = PathOf(spec);
  if (path.empty()) return fnfErr;
  OSStatus status = MoveToTrash(path);
  if (status != noErr) {
    std::fprintf(stderr, "TrashItem returns: %d\n", int(status));
    return status;
  }
  // The sidecar goes with its file.
  std::string sidecar = path.substr(0, path.rfind('/') + 1) + "._" + path.substr(path.rfind('/') + 1);
  struct stat info;
  // For /d/a.txt this is /d/._a.txt. Its own failure does not change the result, since the item
  // itself has already moved.
  if (lstat(sidecar.c_str(), &info) == 0) MoveToTrash(sidecar);
  return noErr;
}

OSStatus getFinderCommentByName(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, char (&comment)[256]) {
  comment[0] = 0;
  Str255 pascal = {0};
  OSStatus status = get_comment(vRefNum, dirID, name, pascal);
  if (status == afpItemNotFound) return noErr;  // no comment: the empty text
  if (status != noErr) return status;
  std::memcpy(comment, pascal + 1, pascal[0]);
  // A length of 255 puts the terminator at index 255, the last of the array.
  comment[pascal[0]] = 0;
  return noErr;
}

OSStatus setFinderCommentByName(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, const char* comment) {
  Str255 pascal;
  // Null is stored like the empty text; 255 is the most that a Pascal length byte can count.
  StringToPascal(comment ? comment : "", pascal, 255);
  return set_comment(vRefNum, dirID, name, pascal);
}

OSStatus getFinderComment(const FSSpec* spec, char (&comment)[256]) {
  return getFinderCommentByName(spec->vRefNum, spec->parID, spec->name, comment);
}

OSStatus setFinderComment(const FSSpec* spec, const char* comment) {
  return setFinderCommentByName(spec->vRefNum, spec->parID, spec->name, comment);
}

void consoleUserName(std::string& name) {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) ThrowNilResult();
  // pw_name points into the local buffer and must be copied before returning.
  name = found->pw_name;
}
