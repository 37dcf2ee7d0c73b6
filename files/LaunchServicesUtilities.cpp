/*
 * Opens URLs and finds applications by creator, bundle identifier, name, file type, URL or MIME
 * type. A lookup of one application passes its status through Found, which gives an application,
 * nothing or a thrown OSError; the list functions skip entries whose path gives no file reference.
 * Text meant as a URL goes through CheckURL before any other request. Whether the holder of the
 * system's list function is present decides between a full list and the default application alone.
 */
#include "files/LaunchServicesUtilities.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/Files/FileURLs.h"
#include "platform/LaunchServices/LaunchServices.h"

namespace {

constexpr OSType kNoCreator = FOUR_CHAR_CODE("????");
constexpr OSStatus kNoSuchProcess = -600;
constexpr OSStatus kFolderNotFound = -120;

// Tells a search without a match from a real error: a status missing here, other than noErr, is
// thrown by Found.
bool IsNothingFound(OSStatus status) {
  return status == kLSApplicationNotFoundErr || status == kFolderNotFound || status == kNoSuchProcess;
}

// The URL as the platform takes it; a text that is not one is a missing URL.
void CheckURL(const std::string& url, std::vector<std::string>* paths, LSRolesMask roles) {
  std::vector<std::string> found;
  // Only paramErr counts as text that is not a URL. Other statuses are ignored, so a well-formed
  // URL that no application handles passes, and the caller's own request then reports that.
  if (LSCopyApplicationPathsForURL(url, roles, found) == paramErr) ThrowNilResult();
  if (paths) *paths = found;
}

// The status is checked before ref is touched, because a failed lookup may not have filled it.
std::optional<ApplicationRef> Found(OSStatus status, const FSRef& ref) {
  if (IsNothingFound(status)) return std::nullopt;
  if (status != noErr) ThrowWithReport(OSError(status));
  return ApplicationRef(Utilities::FileRef(ref, true));
}

std::optional<ApplicationRef> FindForInfo(OSType creator, const std::optional<std::string>& bundleID,
                                          const std::optional<std::string>& name) {
  FSRef ref;
  // Empty text is passed as null, just like a missing one, so it does not take part in the search:
  // an identifier of "" with the name "Editor" searches by creator and name.
  OSStatus status = LSFindApplicationForInfo(creator, bundleID && !bundleID->empty() ? bundleID->c_str() : nullptr,
                                             name && !name->empty() ? name->c_str() : nullptr, &ref, nullptr);
  return Found(status, ref);
}

bool Empty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

void OpenURL(const std::string& url) {
  CheckURL(url, nullptr, kLSRolesAll);
  // Every failure throws here, including that no application was found, since there is no result
  // that could be empty.
  OSStatus status = LSOpenURL(url);
  if (status != noErr) ThrowWithReport(OSError(status));
}

std::optional<ApplicationRef> ApplicationRef::ForTypeAndCreator(OSType type, OSType creator,
                                                                const std::optional<std::string>& extension) {
  if (type == 0 && creator == 0 && Empty(extension)) return std::nullopt;
  FSRef ref;
  OSStatus status =
      LSGetApplicationForInfo(type, creator, extension ? extension->c_str() : nullptr, kLSRolesAll, &ref, nullptr);
  return Found(status, ref);
}

std::optional<ApplicationRef> FindApplication(OSType creator, const std::optional<std::string>& bundleID,
                                              const std::optional<std::string>& name) {
  bool hasCreator = creator != 0 && creator != kNoCreator;
  if (!hasCreator && Empty(bundleID) && Empty(name)) return std::nullopt;
  // The narrowest search comes first and each later one drops criteria. With a creator, an
  // identifier and no name, the order is both together, the creator alone, then the identifier
  // alone. Only an empty result moves on; an OSError from any step ends the whole search.
  if (auto found = FindForInfo(creator, bundleID, name)) return found;
  if (hasCreator)
    if (auto found = FindApplicationByCreatorOrProcess(creator)) return found;
  if (!Empty(bundleID))
    if (auto found = FindForInfo(0, bundleID, std::nullopt)) return found;
  if (!Empty(name))
    if (auto found = FindForInfo(0, std::nullopt, name)) return found;
  return std::nullopt;
}

std::optional<ApplicationRef> FindApplicationByCreator(OSType creator) {
  return FindApplication(creator, std::nullopt, std::nullopt);
}

std::optional<ApplicationRef> FindApplicationByCreatorOrProcess(OSType creator) {
  // Processes here carry no creator signature: the search by process finds
  // none (-600), which is nothing found.
  return FindForInfo(creator, std::nullopt, std::nullopt);
}

ApplicationURLsFunction& LSCopyApplicationURLsForURLFunction() {
  // Built on the first call and then shared: every caller gets a reference to this one holder.
  static ApplicationURLsFunction function("com.apple.ApplicationServices", "LSCopyApplicationURLsForURL");
  return function;
}

std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, LSRolesMask roles) {
  return ApplicationsForURL(url, roles, LSCopyApplicationURLsForURLFunction());
}

std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, LSRolesMask roles,
                                               ApplicationURLsFunction& copyApplicationURLs) {
  CheckURL(url, nullptr, roles);
  std::vector<ApplicationRef> applications;
  // Without the list function the result has at most one entry, and a status other than nothing
  // found throws through Found.
  if (!copyApplicationURLs) {
    FSRef ref;
    OSStatus status = LSGetApplicationForURL(url, roles, &ref, nullptr);
    if (auto found = Found(status, ref)) applications.push_back(*found);
    return applications;
  }
  Whisper::MCFObject<CFStringRef> text = Whisper::MakeCFString(url);
  // CFURLCreateWithString judges the text by its own rules and can return null after CheckURL has
  // passed; ThrowIfNil turns that into an exception.
  Whisper::MCFObject<CFURLRef> cfURL(ThrowIfNil(CFURLCreateWithString(nullptr, text.Get(), nullptr)), true);
  CFArrayRef found = copyApplicationURLs(cfURL.Get(), roles);
  if (found == nullptr) return applications;
  // The array follows the Copy rule and is owned here. The holder releases it on every way out,
  // also when adding an application throws.
  Whisper::MCFObject<CFArrayRef> held(found, true);
  for (CFIndex i = 0, n = CFArrayGetCount(found); i < n; ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(found, i);
    // Elements are borrowed from the array and must not be released. The type is compared first
    // because the cast below checks nothing itself.
    if (element == nullptr || CFGetTypeID(element) != CFURLGetTypeID()) continue;
    FSRef ref;
    // An entry whose file is gone is skipped.
    if (CFURLGetFSRef(static_cast<CFURLRef>(element), &ref)) applications.emplace_back(Utilities::FileRef(ref, true));
  }
  return applications;
}

std::vector<ApplicationRef> ApplicationsForMIMEType(const std::string& mimeType, LSRolesMask roles) {
  return ApplicationsForMIMEType(mimeType, roles, LSCopyApplicationURLsForURLFunction());
}

std::vector<ApplicationRef> ApplicationsForMIMEType(const std::string& mimeType, LSRolesMask,
                                                    ApplicationURLsFunction& copyApplicationURLs) {
  // The holder is not called here; its presence only selects the list that includes every
  // installed copy.
  std::vector<LSDesktopEntry> entries =
      copyApplicationURLs ? LSDesktopEntryCopiesForMIMEType(mimeType) : LSDesktopEntriesForMIMEType(mimeType);
  // Cut to the first entry before the paths are checked: of three entries one is left, and if its
  // path gives no reference the result is empty.
  if (!copyApplicationURLs && entries.size() > 1) entries.resize(1);
  std::vector<ApplicationRef> applications;
  for (const LSDesktopEntry& entry : entries) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(entry.path.c_str()), &ref, nullptr) == noErr)
      applications.emplace_back(Utilities::FileRef(ref, true));
  }
  return applications;
}
