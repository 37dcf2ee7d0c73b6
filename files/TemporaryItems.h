// A folder or file of a unique name in the private temporary items folder,
// made on first use and deleted with its owner.
#pragma once

#include "files/FileRef.h"

#include <optional>
#include <string>

namespace Utilities {

template <bool kFolder>
class TemporaryItem {
 public:
  // volume: the volume of a related file, or kOnAppropriateDisk.
  TemporaryItem(std::string name, FSVolumeRefNum volume) : name_(std::move(name)), volume_(volume) {}
  ~TemporaryItem();
  TemporaryItem(const TemporaryItem&) = delete;
  TemporaryItem& operator=(const TemporaryItem&) = delete;

  // Makes the item when it was never made or has vanished (under a new name
  // then); throws OSError when it cannot be made.
  const FileRef& Get();
  // Gives the item (made first when needed) a new name; it stays this one's.
  void Rename(const std::string& name);

 private:
  std::string name_;
  FSVolumeRefNum volume_;
  std::optional<FileRef> item_;
};

class TemporaryFolder : public TemporaryItem<true> {
 public:
  using TemporaryItem::TemporaryItem;
};

class TemporaryFile : public TemporaryItem<false> {
 public:
  using TemporaryItem::TemporaryItem;
};

extern template class TemporaryItem<true>;
extern template class TemporaryItem<false>;

}  // namespace Utilities
