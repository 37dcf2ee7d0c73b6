#include "core/Icon.h"

#include "core/Errors.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace Utilities {

namespace {

void ThrowIfError(OSErr status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// Each file icon copy is registered under a type of its own, so that no
// later copy replaces one still in use.
std::atomic<UInt32> file_copy_types{0};

// The image formats a bundle image may have, tried in this order.
constexpr const char* kImageExtensions[] = {".svg", ".png", ".icns"};

// Registered when a creator is given; composite parts are not, since
// registered icons stay for the run and links ask for a composite each time.
::IconRef DetachedCopy(::IconRef icon, OSType creator, UInt32 type) {
  IconFamilyHandle family = nullptr;
  ThrowIfError(IconRefToIconFamily(icon, kSelectorAllAvailableData, &family));
  ::IconRef copy = nullptr;
  OSErr status = creator != 0 ? RegisterIconRefFromIconFamily(creator, type, family, &copy)
                              : QuoltCreateIconRefFromIconFamily(family, &copy);
  QuoltDisposeIconFamily(family);
  ThrowIfError(status);
  return copy;
}

}  // namespace

Icon Icon::FromIconRef(::IconRef icon) {
  ThrowIfError(AcquireIconRef(icon));
  return Icon(icon);
}

Icon Icon::FromCreatorAndType(OSType creator, OSType type) {
  ::IconRef icon = nullptr;
  ThrowIfError(GetIconRef(kOnSystemDisk, creator, type, &icon));
  return Icon(icon);
}

Icon Icon::FromSystemType(OSType type) { return FromCreatorAndType(FOUR_CHAR_CODE("macs"), type); }

Icon Icon::FromBundleResource(OSType creator, OSType type, const std::string& name) {
  const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
  if (bundle == nullptr) ThrowWithReport(OSError(fnfErr));
  for (const char* extension : kImageExtensions) {
    std::filesystem::path path = std::filesystem::path(bundle) / (name + extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    FSRef file;
    file.path = path.string();
    ::IconRef icon = nullptr;
    ThrowIfError(RegisterIconRefFromFSRef(creator, type, &file, &icon));
    return Icon(icon);
  }
  ThrowWithReport(std::runtime_error("Icon resource " + name + " not found"));
}

Icon Icon::ForFile(const FSRef& file) {
  ::IconRef icon = nullptr;
  ThrowIfError(GetIconRefFromFileInfo(&file, 0, nullptr, 0, nullptr, 0, &icon, nullptr));
  return Icon(icon);
}

Icon Icon::DetachedCopyForFile(const FSRef& file) {
  Icon original = ForFile(file);
  return Icon(DetachedCopy(original.Get(), FOUR_CHAR_CODE("QLMP"), ++file_copy_types));
}

Icon Icon::Composite(const Icon& background, const Icon& foreground) {
  Icon badge(DetachedCopy(foreground.Get(), 0, 0));
  Icon base(DetachedCopy(background.Get(), 0, 0));
  ::IconRef composite = nullptr;
  ThrowIfError(CompositeIconRef(base.Get(), badge.Get(), &composite));
  return Icon(composite);
}

Icon::Icon(const Icon& other) : icon_(other.icon_) { AcquireIconRef(icon_); }

Icon& Icon::operator=(const Icon& other) {
  if (other.icon_ != icon_) {
    AcquireIconRef(other.icon_);
    ReleaseIconRef(icon_);
    icon_ = other.icon_;
  }
  return *this;
}

Icon::~Icon() { ReleaseIconRef(icon_); }

}  // namespace Utilities
