// The value types of preferences that come from subsystems built later: the
// least that the settings need of them.
#pragma once

#include "files/Alias.h"
#include "platform/Files/Files.h"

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
  // The same sort column and the same columns at the same widths and
  // places. The sort order and the limits do not count: a list sorted the
  // other way round is not worth writing the preferences for.
  bool operator==(const DataBrowserLayout& other) const {
    if (sort_column != other.sort_column || columns.size() != other.columns.size()) return false;
    for (const auto& [property, column] : columns) {
      auto found = other.columns.find(property);
      if (found == other.columns.end() || found->second.width != column.width ||
          found->second.position != column.position)
        return false;
    }
    return true;
  }

  UInt32 sort_column;
  UInt16 sort_order = 1;
  std::map<UInt32, Column> columns;
};

}  // namespace Utilities
