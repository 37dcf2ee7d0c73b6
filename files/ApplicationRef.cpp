#include "ApplicationRef.h"

#include "Assertions.h"
#include "LaunchServices.h"

#include <sys/stat.h>

ApplicationRef::ApplicationRef(const Utilities::FileRef& file) : file_(file), signature_(0) {
  QUOLT_ASSERT(GetFileRefIfExists());
  signature_ = file_.GetCreator();
}

std::optional<Utilities::FileRef> ApplicationRef::GetFileRefIfExists() const {
  struct stat info;
  if (stat(file_.GetPath().c_str(), &info) != 0) return std::nullopt;
  return file_;
}

std::string ApplicationRef::GetName() const {
  std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(file_.GetPath());
  if (entry && !entry->name.empty()) return entry->name;
  return file_.GetName();
}

std::string ApplicationRef::GetBundleID() const { return file_.GetName(); }

bool ApplicationRef::operator==(const ApplicationRef& other) const {
  std::optional<Utilities::FileRef> mine = GetFileRefIfExists(), theirs = other.GetFileRefIfExists();
  if (!mine || !theirs) return !mine && !theirs;
  return mine->GetVolume() == theirs->GetVolume() && mine->GetNodeID() == theirs->GetNodeID();
}
