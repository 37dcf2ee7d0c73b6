// The value types of preferences that come from subsystems built later: the
// least that the settings need of them.
#pragma once

#include "MacTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

inline bool operator==(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
bool operator==(const FSSpec& a, const FSSpec& b);

namespace Utilities {

// An alias record naming a local folder or file. Here the record is its
// header (user type, 4 bytes; record size, 2 bytes; big-endian) followed by
// the item's absolute path in UTF-8.
class Alias {
 public:
  explicit Alias(std::vector<UInt8> record) : record_(std::move(record)) {}
  // Throws OSError (paramErr) for a path that does not fit a record.
  static Alias FromPath(const std::string& absolute_path);
  // The record's bytes, as kept in preferences.
  const std::vector<UInt8>& Record() const { return record_; }
  // The item's path when it exists; empty otherwise.
  std::optional<std::string> Resolve() const;

 private:
  std::vector<UInt8> record_;
};

// Both resolve to the same item, or neither resolves.
bool operator==(const Alias& a, const Alias& b);

// The column layout and sort order of a list.
struct DataBrowserLayout {
  struct Column {
    UInt16 width = 0;
    UInt16 min_width = 0;
    UInt16 max_width = 0;
    UInt32 position = 0;
    bool operator==(const Column&) const = default;
  };

  explicit DataBrowserLayout(UInt32 sort_column = 0) : sort_column(sort_column) {}
  bool operator==(const DataBrowserLayout&) const = default;

  UInt32 sort_column;
  UInt16 sort_order = 1;
  std::map<UInt32, Column> columns;
};

}  // namespace Utilities
