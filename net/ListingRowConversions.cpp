/*
 * Converts listing rows to remote item specs and back. A field that one side does not know is left
 * unset on the other; in a row the marks for this are size -1, pool position 0 for owner and
 * group, and a mode without its upper bits. Owner and group travel as positions in a string pool,
 * so a row must be read with the pool it was filled from.
 */
#include "net/ListingRowConversions.h"

#include "core/StringUtilities.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"

#include <cstring>

namespace {

constexpr UInt32 kKnownPermissions = 0xFFFFF000;

}  // namespace

RemoteItemSpec ItemSpecForListingRow(const RemoteItemSpec& folder, const item_rec& row, const StringPool& names) {
  // A damaged row need not end its name; never read past the field.
  RemoteItemSpec spec(folder, std::string(row.name, strnlen(row.name, sizeof row.name)));
  RemoteItemInfo& info = spec.GetInfo();
  ApplyRecordKind(info, row.code);
  // All twenty upper bits must be set: 0xFFFFF1ED counts as known (0755 in its low bits), while
  // the 0 of a cleared row does not.
  if ((row.mode & kKnownPermissions) == kKnownPermissions) info.SetPermissions(row.mode);
  if (auto date = InfoDateFromRecordDate(row.mod_date)) info.SetDate(*date);
  if (row.size >= 0) info.SetSize(UInt64(row.size));
  if (const char* owner = row.owner != 0 ? StringPool::At(names, row.owner) : nullptr) info.SetOwner(owner);
  if (const char* group = row.group != 0 ? StringPool::At(names, row.group) : nullptr) info.SetGroup(group);
  return spec;
}

void ToItemRecord(item_rec* row, const RemoteItemSpec& spec, StringPool& names) {
  init_item(row);
  row->code = kItemUnknown;
  row->size = -1;
  // Only a spec with neither parent nor name becomes "/"; an empty name below a parent stays
  // empty.
  const std::string name = !spec.GetParentPath() && spec.GetName().empty() ? "/" : spec.GetName();
  copyCStringBounded(row->name, name.c_str(), sizeof row->name);
  const bool sftp = IsSFTPProtocol(spec.GetProtocol());
  row->conn_kind = sftp ? 3 : 0;
  row->protect = sftp ? 1 : 0;
  const RemoteItemInfo& info = spec.GetInfo();
  if (info.IsFolder().value_or(false))
    row->code = kItemFolder;
  else if (info.IsFile().value_or(false) || info.IsLink().value_or(false))
    row->code = kItemFile;
  if (auto permissions = info.GetPermissions()) row->mode = kKnownPermissions | *permissions;
  if (auto date = info.GetDate()) row->mod_date = RecordDateFromInfoDate(*date);
  if (auto size = info.GetSize()) row->size = SInt64(*size);
  if (auto owner = info.GetOwner()) row->owner = StringPool::Intern(names, owner->c_str());
  if (auto group = info.GetGroup()) row->group = StringPool::Intern(names, group->c_str());
}

void ItemRecordForItemAccessSpec(item_rec* row, const ItemAccessSpec& spec, StringPool& names) {
  ToItemRecord(row, spec.GetRemoteItemSpec(), names);
  // Must follow ToItemRecord, which sets both fields from the protocol alone; without a security
  // value those settings stand.
  if (auto security = RecordSecurityForItemAccessSpec(spec)) {
    row->conn_kind = security->first;
    row->protect = security->second;
  }
}
