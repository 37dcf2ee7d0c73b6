/*
 * Describes applications on disk and finds them again once their file is gone. An ApplicationRef
 * wraps one file and reads its name, version, icon and information dictionary from a desktop entry
 * or from the file and its resource fork. An ApplicationSpec may hold such a reference beside a
 * signature, bundle identifier and name; its getters copy the held application's facts into those
 * fields, and Resolve searches with the fields when no live application is held. The name and
 * bundle identifier getters fill caches, so they are not const.
 */
#include "files/ApplicationRef.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/TextEncodings.h"
#include "files/LaunchServicesUtilities.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

constexpr const char kDesktopEntrySuffix[] = ".desktop";

}  // namespace

ApplicationRef::ApplicationRef(const Utilities::FileRef& file) : file_(file) {
  QUOLT_ASSERT(GetFileRefIfExists());
  OSType creator = file_.GetItemInfo(kLSRequestTypeCreator).creator;
  signature_ = creator == FOUR_CHAR_CODE("????") ? 0 : creator;
}

std::optional<Utilities::FileRef> ApplicationRef::GetFileRefIfExists() const {
  FSCatalogInfo info;
  // Asking for just the node ID is enough to learn whether the item is still there.
  if (FSGetCatalogInfo(&file_.Get(), kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr) return std::nullopt;
  return file_;
}

std::string ApplicationRef::GetName() {
  // The name is kept only when the file was found, so a missing file is tried again on the next
  // call; a kept name outlives the file.
  if (!name_) {
    if (auto file = GetFileRefIfExists()) {
      // A desktop entry names its application in its Name= line.
      std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(file->GetPath());
      name_ = entry && !entry->name.empty() ? entry->name : file->GetDisplayName();
    }
  }
  return name_.value_or(std::string());
}

std::string ApplicationRef::GetBundleID() {
  // A desktop application is known by its desktop entry's name, as a
  // bundle by its identifier; a single program file has none.
  if (!bundle_id_) {
    if (auto file = GetFileRefIfExists()) {
      std::string name = file->GetName();
      size_t suffix = sizeof kDesktopEntrySuffix - 1;
      // The length test is strict: "editor.desktop" gives "editor", while a file named just
      // ".desktop" has no identifier.
      if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kDesktopEntrySuffix) == 0)
        bundle_id_ = name.substr(0, name.size() - suffix);
    }
  }
  return bundle_id_.value_or(std::string());
}

namespace {

// The entry of a file whose name ends in the suffix with something before it; otherwise nothing,
// without reading the file.
std::optional<LSDesktopEntry> DesktopEntryOf(const Utilities::FileRef& file) {
  std::string name = file.GetName();
  size_t suffix = sizeof kDesktopEntrySuffix - 1;
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kDesktopEntrySuffix) != 0)
    return std::nullopt;
  return LSReadDesktopEntry(file.GetPath());
}

// A resource of the application's own fork, read while the fork is the
// current resource file; the earlier current file is current again after.
std::optional<std::string> OwnResource(const Utilities::FileRef& file, ResType type, short id) {
  // Most programs here have no resource fork at all: that is no resource,
  // not a failure. A fork that is there but cannot be read throws.
  if (file.GetCatalogInfo(kFSCatInfoRsrcSizes).rsrcLogicalSize == 0) return std::nullopt;
  Utilities::FileRef::ResourceFile fork(file, fsRdPerm, false);
  if (fork.GetRefNum() == -1) return std::nullopt;
  Handle resource = Get1Resource(type, id);
  if (resource == nullptr || *resource == nullptr) return std::nullopt;
  // Copied while the fork is open, because closing a resource file frees the handles of its
  // resources.
  return std::string(*resource, size_t(GetHandleSize(resource)));
}

}  // namespace

std::string ApplicationRef::GetVersion() {
  if (auto file = GetFileRefIfExists()) {
    if (std::optional<LSDesktopEntry> entry = DesktopEntryOf(*file)) {
      // An entry without a version falls through to the name; its resource fork is not looked at.
      std::string version = LSApplicationVersion(entry->id);
      if (!version.empty()) return version;
    } else if (file->IsFile()) {
      // 'vers': 4 bytes of numeric version, 2 of region, then the short
      // version string as a Pascal string.
      if (std::optional<std::string> vers = OwnResource(*file, FOUR_CHAR_CODE("vers"), 1)) {
        if (vers->size() > 6) {
          // The stored length is cut to the bytes present: a 10-byte resource claiming 9
          // characters yields min(9, 10 - 7) = 3. More than 6 bytes are required above, so the
          // subtraction cannot wrap.
          size_t length = std::min<size_t>(UInt8((*vers)[6]), vers->size() - 7);
          std::string text = vers->substr(7, length);
          Str255 pascal;
          pascal[0] = UInt8(text.size());
          std::memcpy(pascal + 1, text.data(), text.size());
          return PascalToUTF8String(pascal);
        }
      }
    }
  }
  return GetName();
}

std::optional<Whisper::MCFObject<CFDictionaryRef>> ApplicationRef::GetInfoDictionary() {
  auto file = GetFileRefIfExists();
  if (!file) return std::nullopt;
  if (std::optional<LSDesktopEntry> entry = DesktopEntryOf(*file)) {
    Whisper::MCFObject<CFMutableDictionaryRef> info(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks), true);
    for (const auto& [key, value] : entry->keys)
      CFDictionarySetValue(info.Get(), Whisper::MakeCFString(key).Get(), Whisper::MakeCFString(value).Get());
    return Whisper::MCFObject<CFDictionaryRef>(info.Get(), false);
  }
  if (!file->IsFile()) return std::nullopt;
  // A single program keeps its dictionary as an XML property list in
  // 'plst' 0. Nothing here may fail the caller: a damaged fork gives none.
  try {
    std::optional<std::string> bytes = OwnResource(*file, FOUR_CHAR_CODE("plst"), 0);
    if (!bytes) return std::nullopt;
    Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes->data()), CFIndex(bytes->size())), true);
    CFPropertyListRef parsed =
        CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr);
    if (parsed == nullptr) return std::nullopt;
    Whisper::MCFObject<CFTypeRef> held(parsed, true);
    // A property list may have an array or string at its root, so the type is checked before it is
    // used as a dictionary.
    Utilities::CheckCFType(parsed, CFDictionaryGetTypeID());
    return Whisper::MCFObject<CFDictionaryRef>(parsed, false);
  } catch (...) {
    LogCurrentException();
    return std::nullopt;
  }
}

Utilities::Icon ApplicationRef::GetIcon() const {
  if (std::optional<Utilities::FileRef> file = GetFileRefIfExists()) return file->GetIcon();
  // Made on first need and kept; each caller gets an Icon of its own made from it.
  static const Utilities::Icon generic = Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("APPL"));
  return Utilities::Icon::FromIconRef(generic.Get());
}

bool ApplicationRef::operator==(const ApplicationRef& other) const {
  auto mine = GetFileRefIfExists();
  auto theirs = other.GetFileRefIfExists();
  if (mine && theirs) return *mine == *theirs;
  return !mine && !theirs;
}

// Taken by value because the getters fill caches; the caller's object stays unchanged.
std::ostream& operator<<(std::ostream& stream, ApplicationRef application) {
  stream << application.GetName();
  std::string bundle_id = application.GetBundleID();
  if (!bundle_id.empty()) stream << " ID = " << bundle_id;
  if (application.GetSignature() != 0) stream << " Signature = " << FourCharCodeToString(application.GetSignature());
  return stream;
}

ApplicationSpec::ApplicationSpec(OSType signature) {
  if (signature != 0) signature_ = signature;
}

ApplicationSpec::ApplicationSpec(OSType signature, std::optional<std::string> bundle_id,
                                 std::optional<std::string> name)
    : name_(std::move(name)), bundle_id_(std::move(bundle_id)) {
  if (signature != 0) signature_ = signature;
}

ApplicationSpec::ApplicationSpec(const Utilities::FileRef& file) : application_(ApplicationRef(file)) {}

ApplicationSpec::ApplicationSpec(const ApplicationRef& application) : application_(application) {}

std::optional<OSType> ApplicationSpec::GetSignature() {
  // A held application without a creator leaves the earlier signature in place.
  if (application_ && application_->GetSignature() != 0) signature_ = application_->GetSignature();
  return signature_;
}

std::optional<std::string> ApplicationSpec::GetBundleID() {
  // Here the held application replaces the stored value even when it has none, which gives an
  // empty string rather than no value.
  if (application_) bundle_id_ = application_->GetBundleID();
  return bundle_id_;
}

std::optional<std::string> ApplicationSpec::GetName() {
  if (application_) name_ = application_->GetName();
  return name_;
}

std::optional<ApplicationRef> ApplicationSpec::Resolve() {
  // A reference whose file is gone is dropped first, and the search then uses the stored fields,
  // with 0 standing for no signature. What it finds is held, so later calls return it without
  // searching while its file exists.
  if (application_ && !application_->GetFileRefIfExists()) application_.reset();
  if (!application_) application_ = FindApplication(signature_.value_or(0), bundle_id_, name_);
  return application_;
}

std::ostream& operator<<(std::ostream& stream, ApplicationSpec& spec) {
  if (auto name = spec.GetName()) stream << *name;
  if (auto bundle_id = spec.GetBundleID()) stream << " ID = " << *bundle_id;
  if (auto signature = spec.GetSignature()) stream << " Signature = " << FourCharCodeToString(*signature);
  return stream;
}
