#include "ApplicationRef.h"

#include "Assertions.h"
#include "LaunchServices.h"
#include "TextEncodings.h"

#include <ostream>

namespace {

constexpr const char kDesktopEntrySuffix[] = ".desktop";

}  // namespace

ApplicationRef::ApplicationRef(const Utilities::FileRef& file) : file_(file) {
  QUOLT_ASSERT(GetFileRefIfExists());
  signature_ = file_.GetCreator();
}

std::optional<Utilities::FileRef> ApplicationRef::GetFileRefIfExists() const {
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&file_.Get(), kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr) return std::nullopt;
  return file_;
}

std::string ApplicationRef::GetName() {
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
      if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kDesktopEntrySuffix) == 0)
        bundle_id_ = name.substr(0, name.size() - suffix);
    }
  }
  return bundle_id_.value_or(std::string());
}

bool ApplicationRef::operator==(const ApplicationRef& other) const {
  auto mine = GetFileRefIfExists();
  auto theirs = other.GetFileRefIfExists();
  if (mine && theirs) return *mine == *theirs;
  return !mine && !theirs;
}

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
  if (application_ && application_->GetSignature() != 0) signature_ = application_->GetSignature();
  return signature_;
}

std::optional<std::string> ApplicationSpec::GetBundleID() {
  if (application_) bundle_id_ = application_->GetBundleID();
  return bundle_id_;
}

std::optional<std::string> ApplicationSpec::GetName() {
  if (application_) name_ = application_->GetName();
  return name_;
}

std::optional<ApplicationRef> ApplicationSpec::Resolve() {
  if (application_ && !application_->GetFileRefIfExists()) application_.reset();
  return application_;
}

std::ostream& operator<<(std::ostream& stream, ApplicationSpec& spec) {
  if (auto name = spec.GetName()) stream << *name;
  if (auto bundle_id = spec.GetBundleID()) stream << " ID = " << *bundle_id;
  if (auto signature = spec.GetSignature()) stream << " Signature = " << FourCharCodeToString(*signature);
  return stream;
}
