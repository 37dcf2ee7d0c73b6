// Saving the Mirror window's setup as a mirror document: CR-ended lines,
// read back by the engine's document opener.
#include "windows/items/MirrorCommands.h"
#include "windows/items/MirrorWindow.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/MirrorDocumentRecords.h"
#include "engine/MirrorDocuments.h"
#include "files/Keychain.h"
#include "platform/Files/Mounts.h"
#include "remote/Protocol.h"
#include "ui/CarbonStatus.h"
#include "ui/IBNib.h"
#include "ui/NavigationServices.h"

#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

using Utilities::ControlRef;
using Utilities::WindowRef;

enum : SInt32 { kCustomArea = 1, kCustomNote = 2, kSavePasswordBox = 3, kNoPromptBox = 4 };

// The password goes to the keyring, under the server, account, port and
// protocol the connection looks it up by; a document never holds it.
void KeepPassword(const RemoteItemSpec& spec) {
  // With no password, or an empty one, nothing is stored and the document is still written.
  std::optional<std::string> password = spec.GetPassword();
  if (!password || password->empty()) return;
  std::optional<KeychainItemHolder> item =
      AddInternetPassword(CopyDefaultKeychain(), spec.GetHost(), spec.GetUser(), "", spec.GetPort(),
                          spec.GetProtocol().GetKeychainProtocol(), kSecAuthenticationTypeDefault, *password, true);
  // This exception leaves WriteMirrorDocument before ReplaceFile runs, so a password that could
  // not be kept means no document is written either.
  if (!item) throw OSError(errSecAuthFailed);
  SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
}

// Appends one server to the text: the keyword line first, then for FTP the lines for its security.
// A second server under URL2 with GSS-API and protection set adds a "URL2" line, "AUTHMETHOD2 1"
// and "ENCRYPT2", each ended by CR.
void WriteMirrorURLLines(std::string& out, const std::string& keyword, const ItemAccessSpec& spec, bool withPassword) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  if (withPassword) KeepPassword(item);
  // Without its password the URL reads as one whose password is not given,
  // which the connection looks for in the keyring.
  out += keyword + " " + item.GetURL(kCFStringEncodingUTF8, false, false) + "\r";
  if (item.GetProtocol() != Protocol::FTP) return;
  const bool second = keyword == "URL2";
  const SInt32 auth = spec.GetSessionOptions().GetAuthentication();
  // Documents code GSS-API as 1 and Kerberos IV as 2.
  if (auth == SessionOptions::kAuthGSSAPI) out += std::string(second ? "AUTHMETHOD2 " : "AUTHMETHOD ") + "1\r";
  if (auth == SessionOptions::kAuthKerberosIV) out += std::string(second ? "AUTHMETHOD2 " : "AUTHMETHOD ") + "2\r";
  if (auth != SessionOptions::kAuthNone && spec.GetSessionOptions().GetProtection() != 0)
    out += second ? "ENCRYPT2\r" : "ENCRYPT\r";
}

void WriteMirrorPathLine(std::string& out, const Utilities::FileRef& folder) { out += MirrorPathLines(folder); }

std::string NameOf(const HFSUniStr255& name) {
  char text[256];
  UniCharsToUTF8CString(name.length, name.unicode, text);
  // A name that had characters but converts to an empty string is taken as a failed conversion.
  // Throwing here keeps MirrorHFSPath from building a path with an empty component.
  if (name.length != 0 && text[0] == '\0') throw OSError(bdNamErr);
  return text;
}

// The name on disk of a name the user typed; OSError bdNamErr for one that
// would leave the folder or is no name.
std::string DiskName(const std::string& name) {
  // The colon must be refused before the loop below turns slashes into colons: otherwise a typed
  // "a:b" and a typed "a/b" would both end up as "a:b" on disk.
  if (name.empty() || name == "." || name == ".." || name.rfind("._", 0) == 0 || name.find('\0') != std::string::npos ||
      name.find(':') != std::string::npos)
    throw OSError(bdNamErr);
  std::string disk = name;
  for (char& c : disk)
    if (c == '/') c = ':';
  return disk;
}

OSErr StatusOfErrno(int error) {
  switch (error) {
    case ENOENT: return fnfErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case ENAMETOOLONG: return bdNamErr;
    case EISDIR: return notAFileErr;
    default: return ioErr;
  }
}

// The whole text lands under the name at once: written beside it first, so
// that a failure leaves an older document as it was.
void ReplaceFile(const std::string& folder, const std::string& diskName, const std::string& text) {
  const std::string target = folder + "/" + diskName;
  // The temporary file sits in the target's own folder because rename works only within one file
  // system.
  std::string pattern = folder + "/.quolt-mirror-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw OSError(StatusOfErrno(errno));
  // The error comes in as an argument, read from errno before close and unlink can change it. The
  // call throws and never returns, so the code after it can rely on the step having worked.
  auto fail = [&](int error) {
    close(fd);
    unlink(temp.data());
    throw OSError(StatusOfErrno(error));
  };
  struct stat old {};
  // mkstemp creates the file for its owner alone, so the mode is set explicitly: a replaced
  // document keeps its permission bits, a new one gets 0644.
  const mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : mode_t(0644);
  // When stat fails for a new name, old is still zeroed from its initializer and this test is
  // false.
  if (S_ISDIR(old.st_mode)) fail(EISDIR);
  if (fchmod(fd, mode) != 0) fail(errno);
  // write may take fewer bytes than asked, so done moves on by what was taken; an interrupted call
  // is tried again.
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += size_t(wrote);
  }
  // The data is flushed before the rename, so that the document's name is not given to contents
  // that have yet to reach the disk.
  if (fsync(fd) != 0) fail(errno);
  // close can still report a write error. fail is not used from here on, as it would close the
  // descriptor a second time.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temp.data());
    throw OSError(StatusOfErrno(error));
  }
  if (rename(temp.data(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temp.data());
    throw OSError(StatusOfErrno(error));
  }
}

}  // namespace

// Walks from the folder up to the volume's root, collecting names innermost first, then joins them
// in reverse after the volume's name. A folder Web in Projects on the volume Data gives
// "Data:Projects:Web:", and the root itself gives "Data:".
std::string MirrorHFSPath(const Utilities::FileRef& folder) {
  std::vector<std::string> names;
  FSRef ref = folder.Get();
  FSCatalogInfo info{};
  for (int depth = 0;; ++depth) {
    HFSUniStr255 name{};
    FSRef parent;
    Utilities::ThrowIfOSStatus(
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, &name, nullptr, &parent));
    // The root's own name is not collected, since the volume's name is added below. The depth
    // limit keeps the walk finite.
    if (info.nodeID == fsRtDirID || depth > 4096) break;
    names.push_back(NameOf(name));
    ref = parent;
  }
  HParamBlockRec pb{};
  Str255 volume;
  pb.ioNamePtr = volume;
  pb.ioVRefNum = info.volume;
  // Index 0 makes the call look the volume up by ioVRefNum, here the volume of the last item the
  // walk reached.
  pb.ioVolIndex = 0;
  Utilities::ThrowIfOSStatus(PBHGetVInfoSync(&pb));
  std::string path(reinterpret_cast<const char*>(volume + 1), volume[0]);
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += ":" + *it;
  if (path.empty() || path.back() != ':') path += ":";
  return path;
}

std::string MirrorPathLines(const Utilities::FileRef& folder) {
  // The volume's name alone may stand for two mounts (/media/a/data and
  // /media/b/data): the line before says which.
  FSRef ref = folder.Get();
  FSCatalogInfo info{};
  std::string lines;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) == noErr) {
    const std::string mount = QuoltVolumeMountPoint(info.volume);
    if (!mount.empty()) lines += mirror_volume_line(mount, QuoltVolumeMountSource(info.volume));
  }
  return lines + "PATH " + MirrorHFSPath(folder) + "\r";
}

// The whole text is built in memory and the name checked before ReplaceFile touches the disk, so a
// missing local folder or a refused name leaves an older document alone.
void WriteMirrorDocument(const Utilities::WindowRef& window, const Utilities::FileRef& folder, const std::string& name,
                         bool deleteStrays, const Utilities::ControlRef& customArea) {
  const bool noPrompt = customArea.FindByID(Utilities::ControlID(kNoPromptBox)).GetValue() != 0;
  const bool savePassword = customArea.FindByID(Utilities::ControlID(kSavePasswordBox)).GetValue() != 0;
  Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
  Utilities::ControlRef right = mirror_control(window, kMirrorRightSide);
  std::string text;
  // Two servers are written left first as URL and right as URL2. With a local left side, the right
  // server becomes URL and the folder follows as PATH. The UPLOAD or DOWNLOAD line tells which way
  // the files go, since this order does not.
  if (std::optional<ItemAccessSpec> leftServer = side_remote_folder(left)) {
    WriteMirrorURLLines(text, "URL", *leftServer, savePassword);
    WriteMirrorURLLines(text, "URL2", required_remote_folder(right), savePassword);
  } else {
    WriteMirrorURLLines(text, "URL", required_remote_folder(right), savePassword);
    std::optional<Utilities::FileRef> local = side_local_folder(left);
    if (!local) throw OSError(paramErr);
    WriteMirrorPathLine(text, *local);
  }
  text += mirror_control(window, kMirrorUploadButton).GetValue() != 0 ? "UPLOAD\r" : "DOWNLOAD\r";
  if (deleteStrays) text += "DELETESTRAYS\r";
  if (noPrompt) text += "NOPROMPT\r";

  const std::string disk = DiskName(name);
  ReplaceFile(folder.GetPath(), disk, text);
  Utilities::FileRef(folder, name, false).SetCreatorAndType(kQuoltCreator, kMirrorDocumentType);
  // Opened again, this very document may start at once as it says.
  note_mirror_document_saved(folder.GetPath() + "/" + disk, text);
}

bool SaveMirrorDocumentCommand(const Utilities::WindowRef& window) {
  IBNib nib("Mirror");
  // Both callbacks below hold this pointer, so the nib's window lives until the last of them is
  // gone and the custom area has a home to return to.
  auto items = std::make_shared<Utilities::Window>(nib.CreateWindow("Save Mirror Document Custom Items"));
  items->ClearAttributes(kWindowCompositingAttribute);
  Utilities::ControlRef area = items->GetControlByID(Utilities::ControlID(kCustomArea));
  area.FindByID(Utilities::ControlID(kCustomNote)).Collapse(true, true);
  area.AutoSize();
  // This option is read when the command is given, while WriteMirrorDocument reads the other
  // settings at the moment of saving.
  const bool deleteStrays = mirror_control(window, kMirrorDeleteStraysBox).GetValue() != 0;

  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  Utilities::PutFileWithCustomItems(
      window, Localize("Mirror document", "Mirror window: default mirror document name"),
      Localize("Save mirror settings as:", "Mirror window: save sheet caption"), kMirrorDocumentType, kQuoltCreator,
      [window, deleteStrays, area, items](const Utilities::FileRef& folder, const std::string& name) {
        WriteMirrorDocument(window, folder, name, deleteStrays, area);
      },
      area,
      [area, items](NavEventCallbackMessage message, NavCBRecPtr) {
        if (message != kNavCBTerminate) return;
        // The custom area goes back to its own window, which disposes of it.
        QWidget* widget = QuoltWidgetOfControl(area.Get());
        QWidget* home = QuoltWidgetOfWindow(items->Get());
        if (widget != nullptr && home != nullptr) {
          widget->hide();
          widget->setParent(home);
        }
      },
      options);
  return true;
}
