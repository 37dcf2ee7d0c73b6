// What a listing or a stored record tells of a remote item beyond its place:
// size, owner, group, permissions, date and kind. Every attribute may be
// unknown. An info lives inside the RemoteItemSpec it describes and names
// it, so that what depends on the item's name can reach it.
#pragma once

#include "core/MessageFields.h"
#include "files/types/FileTypes.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <optional>
#include <string>

class RemoteItemSpec;

class RemoteItemInfo {
 public:
  // The low 12 bits of a mode: read, write and execute for owner, group and
  // others, and setuid, setgid and sticky, so that a later change of mode
  // built from what was listed does not clear them unasked.
  static constexpr UInt16 kPermissionBits = 07777;

  explicit RemoteItemInfo(const RemoteItemSpec& holder);
  // The attributes of the original, held by another spec.
  RemoteItemInfo(const RemoteItemSpec& holder, const RemoteItemInfo& original);
  // Copies the attributes between two infos of the same spec only; an info
  // of another spec throws std::logic_error (an assertion).
  RemoteItemInfo& operator=(const RemoteItemInfo& original);

  const RemoteItemSpec& GetRemoteItem() const { return mRemoteItem; }

  std::optional<UInt64> GetSize() const { return size_; }
  void SetSize(UInt64 size) { size_ = size; }
  std::optional<std::string> GetOwner() const { return owner_; }
  void SetOwner(const std::string& owner) { owner_ = owner; }
  std::optional<std::string> GetGroup() const { return group_; }
  void SetGroup(const std::string& group) { group_ = group; }
  std::optional<UInt16> GetPermissions() const { return permissions_; }
  // Keeps the low 12 bits (kPermissionBits) of any number.
  void SetPermissions(UInt32 permissions) { permissions_ = UInt16(permissions & kPermissionBits); }
  // Seconds since 1970-01-01 UTC, signed and 64 bits wide so that dates
  // before 1970 and after 2038 keep their value.
  std::optional<SInt64> GetDate() const { return date_; }
  void SetDate(SInt64 seconds) { date_ = seconds; }

  // At most one kind is true: making one true makes the other two known
  // false; making one false changes nothing else.
  std::optional<bool> IsFolder() const { return folder_; }
  std::optional<bool> IsLink() const { return link_; }
  std::optional<bool> IsFile() const { return file_; }
  void SetIsFolder(bool folder);
  void SetIsLink(bool link);
  void SetIsFile(bool file);
  void ClearKind();

  // The file type that the item's name gives, among folders when the item
  // is known to be one and among data files otherwise.
  AbstractType GetType() const;
  // The kind line of the info window: "Alias" for a link, "Unknown" unless
  // the item is known to be a file or a folder, else the description of its
  // type. Lookup failures throw OSError.
  std::string GetKindString() const;
  // The icon of the item's type, with the alias badge for a link; the
  // unknown-item icon unless the item is known to be a file or a folder.
  // Lookup failures throw.
  Utilities::Icon GetIconRef() const;

  // Every attribute and the kind alike, the holder aside.
  bool HasSameAttributes(const RemoteItemInfo& other) const;

  // The item stream form (ItemStreamFormat.h): eight optional values in
  // the order size, owner, group, permissions, date, folder, link, file.
  // Reading replaces every attribute, or none when the stream fails.
  static void Write(MessageOutStream& stream, const RemoteItemInfo& info);
  static void Read(MessageInStream& stream, RemoteItemInfo& info);

 private:
  void SetKind(std::optional<bool> RemoteItemInfo::*kind, bool value);

  const RemoteItemSpec& mRemoteItem;
  std::optional<UInt64> size_;
  std::optional<std::string> owner_;
  std::optional<std::string> group_;
  std::optional<UInt16> permissions_;
  std::optional<SInt64> date_;
  std::optional<bool> folder_;
  std::optional<bool> link_;
  std::optional<bool> file_;
};
