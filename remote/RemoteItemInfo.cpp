#include "remote/RemoteItemInfo.h"

#include "core/Assertions.h"
#include "core/LocalizedText.h"
#include "files/types/TypeRegistry.h"
#include "remote/RemoteItemSpec.h"

RemoteItemInfo::RemoteItemInfo(const RemoteItemSpec& holder) : mRemoteItem(holder) {}

RemoteItemInfo::RemoteItemInfo(const RemoteItemSpec& holder, const RemoteItemInfo& original)
    : mRemoteItem(holder),
      size_(original.size_),
      owner_(original.owner_),
      group_(original.group_),
      permissions_(original.permissions_),
      date_(original.date_),
      folder_(original.folder_),
      link_(original.link_),
      file_(original.file_) {}

RemoteItemInfo& RemoteItemInfo::operator=(const RemoteItemInfo& original) {
  // An info always names the spec that holds it; taking over another
  // spec's info would leave it naming the wrong item.
  QUOLT_ASSERT(&original.mRemoteItem == &mRemoteItem);
  size_ = original.size_;
  owner_ = original.owner_;
  group_ = original.group_;
  permissions_ = original.permissions_;
  date_ = original.date_;
  folder_ = original.folder_;
  link_ = original.link_;
  file_ = original.file_;
  return *this;
}

void RemoteItemInfo::SetKind(std::optional<bool> RemoteItemInfo::*kind, bool value) {
  if (value) {
    folder_ = false;
    link_ = false;
    file_ = false;
  }
  this->*kind = value;
}

void RemoteItemInfo::SetIsFolder(bool folder) { SetKind(&RemoteItemInfo::folder_, folder); }
void RemoteItemInfo::SetIsLink(bool link) { SetKind(&RemoteItemInfo::link_, link); }
void RemoteItemInfo::SetIsFile(bool file) { SetKind(&RemoteItemInfo::file_, file); }

void RemoteItemInfo::ClearKind() {
  folder_.reset();
  link_.reset();
  file_.reset();
}

bool RemoteItemInfo::HasSameAttributes(const RemoteItemInfo& other) const {
  return size_ == other.size_ && owner_ == other.owner_ && group_ == other.group_ &&
         permissions_ == other.permissions_ && date_ == other.date_ && folder_ == other.folder_ &&
         link_ == other.link_ && file_ == other.file_;
}

AbstractType RemoteItemInfo::GetType() const {
  const LazyType& base = folder_ == true ? WellKnownTypes().folder : WellKnownTypes().data;
  return TypeForFilename(mRemoteItem.GetName(), base);
}

Utilities::Icon RemoteItemInfo::GetIconRef() const {
  // Checked in the order of the kind line, so that icon and kind agree.
  if (link_ == true) {
    static const Utilities::Icon badge = Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("abdg"));
    return Utilities::Icon::Composite(GetType().GetIcon(), badge);
  }
  if (file_ != true && folder_ != true) {
    static const Utilities::Icon unknown =
        Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("Unkn"), "mysteryitem");
    return unknown;
  }
  return GetType().GetIcon();
}

std::string RemoteItemInfo::GetKindString() const {
  if (link_ == true) return WellKnownTypes().alias.Resolve().GetDescription();
  // Known not to be a folder says no more than nothing known: only a known
  // file or folder has a type to describe.
  if (file_ != true && folder_ != true) {
    return Localize("Unknown", "Kind string for item that is not a file, not a folder, not an alias");
  }
  return GetType().GetDescription();
}
