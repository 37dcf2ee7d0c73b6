/*
 * Checks the shortcut list as calling code sees it: walking its rows with an iterator, changing
 * records by row, summarizing the selection and choosing a sort key. Rows count from 1 in
 * displayed order, which can differ from the order in which the window's list holds the records,
 * and several tests depend on that difference. An iteration runs from begin through repeated next
 * calls to end, and a rewind may come between. Sort key 0 means unsorted.
 */
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "prefs/Preferences.h"

#include <string>
#include <vector>

namespace {

using ShortcutIteration = ShortcutListTest;

using Names = std::vector<std::string>;

// Sets the preference for the scope and puts the old value back.
class CaseSensitiveNamesScope {
 public:
  // The old value is read in the initializer list, before the body overwrites it.
  explicit CaseSensitiveNamesScope(bool on) : saved_(CaseSensitiveNames.Get()) { CaseSensitiveNames.Set(on); }
  // Also runs when a failed ASSERT leaves the test early, so the preference does not leak into the
  // next one.
  ~CaseSensitiveNamesScope() { CaseSensitiveNames.Set(saved_); }

 private:
  bool saved_;
};

TEST_F(ShortcutIteration, WalksInDisplayedOrderSortedAndAfterAnInsertUnsorted) {
  BookmarkWindow* window = Open();
  Fill(window, {"delta", "alpha", "charlie", "bravo"});
  set_shortcut_list_sort_key(window, 0);
  EXPECT_EQ(ShownNames(window), (Names{"delta", "alpha", "charlie", "bravo"}));

  set_shortcut_list_sort_key(window, 1);
  EXPECT_EQ(get_shortcut_list_sort_key(window), 1);
  EXPECT_EQ(ShownNames(window), (Names{"alpha", "bravo", "charlie", "delta"}));
  // By host, the same order here; by user, all equal: the list keeps a stable order.
  SelectRows(window, {2, 4});
  EXPECT_EQ(ShownNames(window, true), (Names{"bravo", "delta"}));
  EXPECT_TRUE(is_shortcut_row_selected(2, window));
  EXPECT_FALSE(is_shortcut_row_selected(3, window));
  // Row 9 does not exist in a list of four; asking about it gives false.
  EXPECT_FALSE(is_shortcut_row_selected(9, window));

  // Rows as they are at each step, and again after a rewind.
  shortcut_iterator iterator;
  // False walks all rows; true, as in the deletion test below, walks only the selected ones.
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  std::vector<SInt32> rows;
  SInt32 row = 0;
  while (next_shortcut(&iterator, &row, &record)) rows.push_back(row);
  EXPECT_EQ(rows, (std::vector<SInt32>{1, 2, 3, 4}));
  rewind_shortcut_iteration(&iterator);
  ASSERT_TRUE(next_shortcut(&iterator, &row, &record));
  EXPECT_STREQ(shortcut_record_name(&record), "alpha");
  end_shortcut_iteration(&iterator);
  EXPECT_EQ(iterator.item_ids, nullptr);

  ShortcutRecord zulu = MakeShortcut("zulu", "ftp://zulu.example.com/");
  // Inserting at a row only makes sense in a fixed order, so the list becomes unsorted. The rows
  // stay as they were last shown, "alpha" first, and do not fall back to the order of adding,
  // "delta" first.
  insert_shortcut_at_row(2, &zulu, window);
  EXPECT_EQ(get_shortcut_list_sort_key(window), 0);
  EXPECT_EQ(ShownNames(window), (Names{"alpha", "zulu", "bravo", "charlie", "delta"}));
  EXPECT_EQ(window->modified, 1);
  ShortcutRecord yankee = MakeShortcut("yankee", "ftp://yankee.example.com/");
  EXPECT_EQ(add_shortcut_record(&yankee, window), 6);
  EXPECT_EQ(ShownNames(window), (Names{"alpha", "zulu", "bravo", "charlie", "delta", "yankee"}));
  ASSERT_TRUE(shortcut_record_at_row(2, &record, window));
  EXPECT_STREQ(shortcut_record_name(&record), "zulu");
  EXPECT_FALSE(shortcut_record_at_row(7, &record, window));
  // "zulu" is the fifth record of the list's own order and shows in row 2.
  EXPECT_EQ(shortcut_row_at_position(5, window), 2);
  // A position past the end gives -1, which is never a row.
  EXPECT_EQ(shortcut_row_at_position(40, window), -1);

  set_shortcut_list_sort_key(window, 4);
  EXPECT_EQ(ShownNames(window), (Names{"alpha", "bravo", "charlie", "delta", "yankee", "zulu"}));
  ShortcutRecord renamed = MakeShortcut("aardvark", "ftp://aardvark.example.com/");
  // Row 6 is "zulu". The list is sorted, so its replacement moves to the place of its new name,
  // row 1.
  replace_shortcut_at_row(6, &renamed, window);
  EXPECT_EQ(ShownNames(window), (Names{"aardvark", "alpha", "bravo", "charlie", "delta", "yankee"}));
}

TEST_F(ShortcutIteration, DeletingEachYieldedRowRemovesExactlyThoseShortcuts) {
  BookmarkWindow* window = Open();
  Fill(window, {"a1", "a2", "a3", "a4", "a5", "a6", "a7"});
  set_shortcut_list_sort_key(window, 1);
  SelectRows(window, {2, 3, 5, 7});
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, true);
  ShortcutRecord record;
  SInt32 row = 0;
  Names deleted;
  // Each deletion moves the later rows up, so the iterator has to give the row as it is now: a2 at
  // 2, a3 at 2, a5 at 3 and a7 at 4. With its old row 3, the second step would have deleted a4.
  while (next_shortcut(&iterator, &row, &record)) {
    deleted.push_back(shortcut_record_name(&record));
    delete_shortcut_at_row(row, window);
  }
  end_shortcut_iteration(&iterator);
  EXPECT_EQ(deleted, (Names{"a2", "a3", "a5", "a7"}));
  EXPECT_EQ(ShownNames(window), (Names{"a1", "a4", "a6"}));
  // The records must be gone from the window's list too, not just from the display.
  EXPECT_EQ(record_list_count(window->shortcuts), 3);
}

TEST_F(ShortcutIteration, ARecordDeletedDuringTheWalkEndsIt) {
  BookmarkWindow* window = Open();
  Fill(window, {"one", "three", "two"});
  set_shortcut_list_sort_key(window, 0);
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  // The row may be left out by passing null.
  ASSERT_TRUE(next_shortcut(&iterator, nullptr, &record));
  EXPECT_STREQ(shortcut_record_name(&record), "one");
  // The next record goes from the list behind the iterator's back.
  ASSERT_TRUE(shortcut_record_delete(window->shortcuts, shortcut_record_id_at(window->shortcuts, 2), nullptr));
  // The walk stops here and does not go on to "two", although that record still exists. Asking
  // again gives the same answer.
  EXPECT_FALSE(next_shortcut(&iterator, nullptr, &record));
  EXPECT_FALSE(next_shortcut(&iterator, nullptr, &record));
  end_shortcut_iteration(&iterator);
}

TEST_F(ShortcutIteration, TheSelectionSummaryCountsKinds) {
  BookmarkWindow* window = Open();
  Fill(window, {"folder one", "folder two"}, kFolderShortcut);
  Fill(window, {"file one", "file two"}, kFileShortcut);
  // Unsorted, the folders are rows 1 and 2 and the files rows 3 and 4. Sorting by name would put
  // the files first.
  set_shortcut_list_sort_key(window, 0);
  struct Case {
    std::vector<SInt32> rows;
    bool any, several, any_folder, any_file, all_files;
  };
  // With nothing selected, all_files is true, since no selected row is anything else. Callers that
  // need a file must look at any_file as well.
  const Case cases[] = {
      {{}, false, false, false, false, true},  {{1}, true, false, true, false, false},
      {{3}, true, false, false, true, true},   {{3, 4}, true, true, false, true, true},
      {{2, 3}, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rows));
    SelectRows(window, c.rows);
    // Each result starts as the opposite of what is expected, so one that the call fails to write
    // is noticed.
    bool any = !c.any, several = !c.several, folder = !c.any_folder, file = !c.any_file, files = !c.all_files;
    summarize_shortcut_selection(window, &any, &several, &folder, &file, &files);
    EXPECT_EQ(any, c.any);
    EXPECT_EQ(several, c.several);
    EXPECT_EQ(folder, c.any_folder);
    EXPECT_EQ(file, c.any_file);
    EXPECT_EQ(files, c.all_files);
  }
  // Every out may be left out.
  summarize_shortcut_selection(window, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ShortcutIteration, SortKeysMapToColumnsAndBack) {
  struct Case {
    SInt16 kind;
    SInt32 key, case_sensitive_key;
  };
  // Only kinds 0 and 6 have a separate case-sensitive key, 1 or 4 and 7 or 8. Kinds outside 0 to 6
  // give key 0.
  const Case cases[] = {{0, 1, 4}, {1, 3, 3}, {2, 9, 9},  {3, 5, 5}, {4, 2, 2},
                        {5, 6, 6}, {6, 7, 8}, {-1, 0, 0}, {7, 0, 0}};
  for (bool case_sensitive : {false, true}) {
    CaseSensitiveNamesScope names(case_sensitive);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << (case_sensitive ? " case-sensitive" : ""));
      const SInt32 key = case_sensitive ? c.case_sensitive_key : c.key;
      EXPECT_EQ(sort_key_for_column(c.kind), key);
      // Only real columns survive the way back: kind 7 gives key 0, and key 0 reads as column 0.
      if (c.kind >= 0 && c.kind <= 6) {
        EXPECT_EQ(column_for_sort_key(key), c.kind);
      }
    }
  }
  // Both name keys and both path keys read as their column; others as 0.
  const std::pair<SInt32, SInt16> reads[] = {{1, 0}, {4, 0}, {7, 6}, {8, 6}, {0, 0}, {10, 0}, {-2, 0}};
  // Column 0 is also the answer for unknown keys, so the result alone cannot tell them from a name
  // key.
  for (auto [key, kind] : reads) EXPECT_EQ(column_for_sort_key(key), kind) << key;

  // In a window, the key chosen is the column the list sorts by.
  BookmarkWindow* window = Open();
  Fill(window, {"Beta", "alpha", "Alpha"});
  for (bool case_sensitive : {false, true}) {
    CaseSensitiveNamesScope names(case_sensitive);
    set_shortcut_list_sort_key(window, 7);
    DataBrowserPropertyID property = 0;
    ASSERT_EQ(GetDataBrowserSortProperty(window->browser, &property), noErr);
    EXPECT_EQ(property, FOUR_CHAR_CODE("ULC6"));
    // Key 7 was set both times, yet 8 comes back while names are case-sensitive: the key read
    // follows the sort column and the preference in force at that moment.
    EXPECT_EQ(get_shortcut_list_sort_key(window), case_sensitive ? 8 : 7);
  }
  set_shortcut_list_sort_key(window, 0);
  EXPECT_EQ(get_shortcut_list_sort_key(window), 0);

  // Size and date (which a list file may name) have no column in a list:
  // the list sorts by name, and says so when asked, so that it is saved so.
  for (SInt32 key : {3, 9}) {
    for (bool case_sensitive : {false, true}) {
      SCOPED_TRACE(testing::Message() << "key " << key << (case_sensitive ? " case-sensitive" : ""));
      CaseSensitiveNamesScope names(case_sensitive);
      // Without this reset, the name order left by the previous round would satisfy the checks
      // even if setting the key did nothing.
      set_shortcut_list_sort_key(window, 0);
      set_shortcut_list_sort_key(window, key);
      EXPECT_EQ(get_shortcut_list_sort_key(window), case_sensitive ? 4 : 1);
      EXPECT_NE(ShownNames(window).front(), "Beta");  // first when unsorted
    }
  }
}

}  // namespace
