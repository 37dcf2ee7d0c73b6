// Walking a window's items in the order its list shows them, and the rows'
// translation to records.
#include "tests/windows/transfer_window_support.h"

#include "core/Transcript.h"
#include "windows/transfer/ItemIteration.h"

#include <QHeaderView>

namespace {

class ItemIterationTest : public TransferWindowTest {};

const std::vector<FixtureItem> kItems = {
    {"small", kItemFile, 10, kFixtureDate},   {"large", kItemFile, 9000, kFixtureDate},
    {"medium", kItemFile, 500, kFixtureDate}, {"huge", kItemFile, 70000, kFixtureDate},
    {"tiny", kItemFile, 1, kFixtureDate},
};

std::vector<std::string> Walk(TransferWindow* tw, bool selected_only, std::vector<SInt32>* rows = nullptr) {
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, selected_only);
  std::vector<std::string> names;
  item_rec item;
  SInt32 row = 0;
  UInt32 id = 0;
  while (next_item(&iterator, &row, &id, &item)) {
    names.push_back(item.name);
    if (rows) rows->push_back(row);
  }
  end_item_iteration(&iterator);
  return names;
}

TEST_F(ItemIterationTest, TheSelectionOfAListSortedBySizeDescendingComesTopRowFirst) {
  TransferWindow* tw = Open();
  Fill(tw, kItems);
  ControlRef list = ObjectOf(tw)->List().Get();
  ASSERT_EQ(SetDataBrowserSortProperty(list, kSizeColumnProperty), noErr);
  ASSERT_EQ(SetDataBrowserSortOrder(list, kDataBrowserOrderDecreasing), noErr);
  ASSERT_EQ(Column(tw, 0), (std::vector<std::string>{"huge", "large", "medium", "small", "tiny"}));

  // Nothing selected: nothing to walk.
  EXPECT_TRUE(Walk(tw, true).empty());

  // Chosen bottom-up and out of list order; walked top-down.
  for (SInt32 row : {5, 2, 4}) select_item_at_row(true, row, tw);
  std::vector<SInt32> rows;
  EXPECT_EQ(Walk(tw, true, &rows), (std::vector<std::string>{"large", "small", "tiny"}));
  EXPECT_EQ(rows, (std::vector<SInt32>{2, 4, 5}));
  EXPECT_EQ(Walk(tw, false), (std::vector<std::string>{"huge", "large", "medium", "small", "tiny"}));

  // The record view of the selection, as the engine reads it.
  RecordList* selection = nullptr;
  new_item_list(&selection);
  tw->window->CopySelectedItems(selection);
  item_rec first;
  ASSERT_TRUE(get_item_at_row(selection, 1, &first));
  EXPECT_STREQ(first.name, "large");
  dispose_item_list(&selection);

  EXPECT_TRUE(is_row_selected(2, tw));
  EXPECT_FALSE(is_row_selected(1, tw));
  select_item_at_row(false, 2, tw);
  EXPECT_FALSE(is_row_selected(2, tw));

  item_rec item;
  ASSERT_TRUE(get_item_at_view_row(1, &item, tw));
  EXPECT_STREQ(item.name, "huge");
  // "huge" is the list's fourth record.
  EXPECT_EQ(item_row_of_position(4, tw), 1);
  EXPECT_EQ(item_row_of_position(9, tw), -1);

  // Past the last row there is nothing.
  EXPECT_FALSE(is_row_selected(6, tw));
  EXPECT_FALSE(get_item_at_view_row(6, &item, tw));
  select_item_at_row(true, 6, tw);
  EXPECT_EQ(Walk(tw, true), (std::vector<std::string>{"small", "tiny"}));
}

TEST_F(ItemIterationTest, RemovingTheLastItemLeavesBothListsEmptyWithoutComplaint) {
  std::vector<std::string> lines;
  TranscriptSink previous = SetTranscriptSink([&](const std::string& entry) { lines.push_back(entry); });
  TransferWindow* tw = Open();
  Fill(tw, {{"only one", kItemFile, 5, kFixtureDate}});
  select_item_at_row(true, 1, tw);
  remove_item_at_row(1, tw);
  SetTranscriptSink(previous);

  UInt32 count = 99;
  ASSERT_EQ(
      GetDataBrowserItemCount(ObjectOf(tw)->List().Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count),
      noErr);
  EXPECT_EQ(count, 0u);
  item_rec item;
  EXPECT_FALSE(get_item_at_row(tw->file_list, 1, &item));
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("#1", 0), 0u) << line;
    EXPECT_NE(line.rfind("#2", 0), 0u) << line;
  }
  EXPECT_TRUE(lines.empty());
}

}  // namespace
