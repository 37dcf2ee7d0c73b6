/*
 * Drives the list routines of a window directly on its record and checks the fields they leave
 * behind. The folder stack tests follow dir_stack, dir_stack_top and namelist, which have to move
 * together on a push or a pop. The file list tests put items in through put_item_in_list and look
 * them up again by row or by name. Where a routine only logs a problem, a TranscriptCapture is
 * made before the call so that the message can be found afterwards.
 */
#include "engine/ItemListRoutines.h"
#include "tests/engine/connection_test_support.h"

namespace {

class ItemListRoutines : public ConnectionTest {};

TEST_F(ItemListRoutines, TheFolderStackRefusesAPushPastItsLastEntry) {
  TransferWindow* tw = Window();
  RecordList* walk_list = tw->namelist;
  // The bottom entry is given the window's own list by hand, because the pops at the end have to
  // lead back to it.
  tw->dir_stack[0].list = walk_list;
  // Entry 0 is already in use, so the pushes fill levels 1 to 63 and the next one is the first
  // without room.
  for (int level = 1; level < int(kDirStackDepth); ++level) {
    std::string name = "level" + std::to_string(level);
    ASSERT_EQ(push_dir_stack(tw, name.c_str()), 0) << level;
    EXPECT_EQ(tw->namelist, tw->dir_stack[level].list);
    EXPECT_STREQ(*tw->dir_stack[level].path, name.c_str());
  }
  EXPECT_EQ(tw->dir_stack_top, SInt16(kDirStackDepth - 1));
  RecordList* top_list = tw->namelist;
  // A refused push must change nothing: the top, the current list and the last entry's path are
  // all checked again after it.
  EXPECT_EQ(push_dir_stack(tw, "one too deep"), kFolderNestingTooDeep);
  EXPECT_EQ(tw->dir_stack_top, SInt16(kDirStackDepth - 1));
  EXPECT_EQ(tw->namelist, top_list);
  EXPECT_STREQ(*tw->dir_stack[kDirStackDepth - 1].path, "level63");
  while (tw->dir_stack_top > 0) pop_dir_stack(tw);
  EXPECT_EQ(tw->namelist, walk_list);
  // At the bottom only the name goes; the walk's own list stays.
  pop_dir_stack(tw);
  EXPECT_EQ(tw->namelist, walk_list);
  EXPECT_EQ(tw->dir_stack[0].path, nullptr);
}

TEST_F(ItemListRoutines, APopBelowTheBaseIsLoggedAndNotRepaired) {
  TransferWindow* tw = Window();
  TranscriptCapture transcript;
  // Raises the base above the top, which is still 0, so the next pop is already below it. The top
  // then stays at 0, neither lowered to -1 nor lifted to the base.
  tw->dir_stack_base = 1;
  pop_dir_stack(tw);
  EXPECT_NE(transcript.text.find("pop_dir_stack tw->dir_stack_top < dir_stack_base!!!!"), std::string::npos);
  EXPECT_EQ(tw->dir_stack_top, 0);
}

// The connection reads the name from the server's replies; the engine takes
// it as it stands, and only when there is one.
TEST_F(ItemListRoutines, AUniqueNameIsTakenAsTheConnectionReadItFromItsFirstLineOnly) {
  // The buffer starts with the name sent, and name is what it must hold afterwards. When nothing
  // is taken, the two are equal.
  struct Case {
    const char* reply;
    const char* sent;
    bool taken;
    const char* name;
  };
  // The name ends at the first CR or LF, so "evil\r\n/etc/passwd" gives "evil". Spaces are kept,
  // even a leading one, and an empty first line counts as no name even if more text follows.
  const Case cases[] = {
      {"README.ktf0l_0w", "README", true, "README.ktf0l_0w"},
      {" report.txt.1", "report.txt", true, " report.txt.1"},
      {"report 1.txt", "report.txt", true, "report 1.txt"},
      {"evil\r\n/etc/passwd", "x", true, "evil"},
      {"x1\nsecond line", "x", true, "x1"},
      {"", "report.txt", false, "report.txt"},
      {"\r\nlater", "y", false, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    char name[512];
    std::snprintf(name, sizeof name, "%s", c.sent);
    EXPECT_EQ(unique_name_from_reply(c.reply, name, sizeof name), c.taken);
    EXPECT_STREQ(name, c.name);
  }
  // A name cut short would name another file: the one sent stays.
  char small[8] = "ab";
  // The name has 13 characters and needs 14 bytes with its terminator, but the buffer has 8.
  EXPECT_FALSE(unique_name_from_reply("a.long.name.1", small, sizeof small));
  EXPECT_STREQ(small, "ab");
}

TEST_F(ItemListRoutines, NamesLookAlikeWhenOnlyAShortMiddleDiffers) {
  struct Case {
    const char* a;
    const char* b;
    SInt16 b_code;
    bool alike;
  };
  // The first three rows share "report" and ".pdf" and differ only by an insertion such as " 2".
  // The item's kind counts too: the same pair is no longer alike once the second is a folder.
  const Case cases[] = {
      {"report.pdf", "report 2.pdf", kItemFile, true},
      {"report.pdf", "report copy.pdf", kItemUnknown, true},
      {"report.pdf", "report 2.pdf", kItemFolder, false},
      {"alpha.txt", "omega.doc", kItemFile, false},
      {"a", "b", kItemFile, true},  // half of one character is none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    item_rec a = Item(c.a, kItemFile), b = Item(c.b, c.b_code);
    EXPECT_EQ(names_look_alike(&a, &b), c.alike);
  }
}

TEST_F(ItemListRoutines, SelectionTestsReadTheSelectedItemsInRowOrder) {
  struct Case {
    std::vector<item_rec> selection;
    bool any, many, folder, link, nonfile, lacks_folder, lacks_file;
  };
  // The two "lacks" columns are true for an empty selection. A link is neither file nor folder, so
  // a lone link sets nonfile and both of them.
  const Case cases[] = {
      {{}, false, false, false, false, false, true, true},
      {{Item("a", kItemFile)}, true, false, false, false, false, true, false},
      {{Item("a", kItemFile), Item("d", kItemFolder)}, true, true, true, false, true, false, false},
      {{Item("l", kItemLink)}, true, false, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection.size());
    TransferWindow* tw = take_free_window(std::make_unique<TestView>(c.selection));
    EXPECT_EQ(items_selected(tw), c.any);
    EXPECT_EQ(multiple_items_selected(tw), c.many);
    EXPECT_EQ(selection_has_folder(tw), c.folder);
    EXPECT_EQ(selection_has_link(tw), c.link);
    EXPECT_EQ(selection_has_nonfile(tw), c.nonfile);
    EXPECT_EQ(selection_lacks_folder(tw), c.lacks_folder);
    EXPECT_EQ(selection_lacks_file(tw), c.lacks_file);
    RecordList* list = nullptr;
    new_item_list(&list);
    selected_items_to_list(tw, list);
    EXPECT_EQ(size_t(list->count), c.selection.size());
    dispose_item_list(&list);
    // The windows are taken in the loop, so each is given back before the next row takes its own.
    free_window_record(tw);
  }
}

TEST_F(ItemListRoutines, AnItemReplacesItsNamesakeUnlessAdded) {
  TransferWindow* tw = Window();
  item_rec a = Item("a.txt", kItemFile);
  EXPECT_EQ(put_item_in_list(tw, &a, false), 0);
  a.size = 42;
  EXPECT_EQ(put_item_in_list(tw, &a, false), 0);
  EXPECT_EQ(tw->file_list->count, 1);
  item_rec stored;
  // Rows are counted from 1 here, while put_item_in_list and row_of_item count from 0, so this
  // reads the item just stored at row 0.
  ASSERT_TRUE(get_item_at_row(tw->file_list, 1, &stored));
  EXPECT_EQ(stored.size, 42);
  EXPECT_EQ(put_item_in_list(tw, &a, true), 1);
  EXPECT_EQ(tw->file_list->count, 2);
  // Two rows now carry the same name, and the look-up answers with the later one, row 1.
  EXPECT_EQ(row_of_item(tw, &a), 1);
  clear_file_list(tw);
  EXPECT_EQ(tw->file_list->count, 0);
  EXPECT_EQ(row_of_item(tw, &a), -1);

  tw->conn_kind = kConnSFTP;
  tw->protect = 1;
  stamp_item_security(tw, &a);
  EXPECT_EQ(a.conn_kind, 3);
  EXPECT_EQ(a.protect, 1);
}

TEST_F(ItemListRoutines, ADraggedItemLeavesTheWindowItCameFrom) {
  TransferWindow* source = Window();
  item_rec kept = Item("kept.txt", kItemFile), moved = Item("moved.txt", kItemFile);
  put_item_in_list(source, &kept, false);
  put_item_in_list(source, &moved, false);
  TranscriptCapture transcript;
  // The dragged item carries a full path, while the window lists the bare name. It is matched by
  // the last part, "moved.txt".
  item_rec dragged = Item("/home/user/moved.txt", kItemFile);
  clear_drag_source(source, &dragged);
  EXPECT_EQ(source->file_list->count, 1);
  EXPECT_EQ(row_of_item(source, &moved), -1);
  // The item is already gone, so the repeated call only logs that it was not found.
  clear_drag_source(source, &dragged);
  EXPECT_NE(transcript.text.find("clear_drag_source moved.txt not found"), std::string::npos);
  free_window_record(source);
  // The record has been freed by now, and the call must answer with a log line that the window is
  // not found.
  clear_drag_source(source, &dragged);
  EXPECT_NE(transcript.text.find("clear_drag_source -- tw not found"), std::string::npos);
}

}  // namespace
