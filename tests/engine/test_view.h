// The window a record belongs to, as the engine's tests see it.
#pragma once

#include "core/RecordList.h"
#include "engine/TransferWindow.h"
#include "net/ItemRecords.h"

#include <cstdio>
#include <vector>

// A window on screen as the record sees it: a list whose selection the test
// sets.
class TestView : public TransferWindowView {
 public:
  explicit TestView(std::vector<item_rec> selection = {}) : selection_(std::move(selection)) {}
  void CopySelectedItems(RecordList* list) const override {
    clear_item_list(list);
    for (const item_rec& item : selection_) append_item(list, &item, nullptr);
  }

 private:
  std::vector<item_rec> selection_;
};

inline item_rec Item(const char* name, SInt16 code) {
  item_rec item;
  init_item(&item);
  std::snprintf(item.name, sizeof item.name, "%s", name);
  item.code = code;
  return item;
}
