// Selecting in a transfer window by typing a name, with Tab and Shift-Tab
// and with a space, selecting all or nothing, and the item count text.
#include "tests/windows/transfer_window_support.h"

#include "core/SystemSettings.h"
#include "platform/OSUtils/OSUtils.h"
#include "windows/transfer/TransferWindowOpen.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <QLabel>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::vector<FixtureItem> kItems = {
    {"Cobalt", kItemFile, 1, kFixtureDate},    {"abacus", kItemFile, 2, kFixtureDate},
    {"Banana", kItemFolder, -1, kFixtureDate}, {"a b.txt", kItemFile, 3, kFixtureDate},
    {"abc.txt", kItemFile, 4, kFixtureDate},   {"Apple", kItemFile, 5, kFixtureDate},
    {"cherry", kItemFile, 6, kFixtureDate},
};

class WindowSelection : public TransferWindowTest {
 protected:
  // The names of the selected items in row order.
  static std::vector<std::string> Selected(TransferWindow* tw) {
    std::vector<std::string> names;
    for (int row = 0; row < int(Column(tw, 0).size()); ++row)
      if (IsDataBrowserItemSelected(ObjectOf(tw)->List().Get(), IDAtRow(tw, row))) names.push_back(Column(tw, 0)[row]);
    return names;
  }
  static void SelectNamed(TransferWindow* tw, const std::string& name) {
    std::vector<std::string> names = Column(tw, 0);
    for (int row = 0; row < int(names.size()); ++row)
      if (names[size_t(row)] == name) {
        DataBrowserItemID id = IDAtRow(tw, row);
        ASSERT_EQ(SetDataBrowserSelectedItems(ObjectOf(tw)->List().Get(), 1, &id, kDataBrowserItemsAssign), noErr);
        return;
      }
    FAIL() << name;
  }
  static bool Type(TransferWindow* tw, const std::u16string& keys, UInt32 tick, UInt32 modifiers = 0) {
    return type_select(tw, reinterpret_cast<const UniChar*>(keys.data()), UInt32(keys.size()), tick, modifiers);
  }
};

TEST_F(WindowSelection, TypingANameSelectsTheNearestItemAtOrAfterIt) {
  TransferWindow* tw = Open();
  Fill(tw, kItems);
  const UInt32 pause = type_select_pause_ticks() + 1;
  // Each case starts after a pause; its keys follow each other at once or
  // after a pause.
  struct Key {
    std::u16string text;
    bool after_pause;
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    const char* selected;
  };
  const Case cases[] = {
      {"two keys at once", {{u"a", true}, {u"b", false}}, "abacus"},
      {"three keys at once", {{u"a", true}, {u"b", false}, {u"c", false}}, "abc.txt"},
      {"a pause starts again", {{u"a", true}, {u"b", false}, {u"c", true}}, "cherry"},
      {"case is ignored", {{u"C", true}, {u"O", false}}, "Cobalt"},
      {"a quick space is typed", {{u"a", true}, {u" ", false}}, "a b.txt"},
      {"past the last name", {{u"z", true}}, "Cobalt"},
      {"several characters in one key", {{u"ap", true}}, "Apple"},
  };
  UInt32 tick = TickCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Key& key : c.keys) {
      tick += key.after_pause ? pause : 1;
      EXPECT_TRUE(Type(tw, key.text, tick));
    }
    EXPECT_EQ(Selected(tw), std::vector<std::string>{c.selected});
  }

  // Keys with the command key, control characters and keys in a window that
  // is not connected go elsewhere.
  select_no_items(tw);
  tick += pause;
  EXPECT_FALSE(Type(tw, u"a", tick, cmdKey));
  EXPECT_FALSE(Type(tw, u"\x1B", tick + 1));
  tw->quolt_state = kNotConnected;
  EXPECT_FALSE(Type(tw, u"a", tick + 2));
  EXPECT_TRUE(Selected(tw).empty());
}

// A listing shown in a window has its names indexed between events, so
// that the first key finds the index made; the key then selects as before.
TEST_F(WindowSelection, AShownListingsNamesAreIndexedBeforeTheFirstKey) {
  TransferWindow* tw = Open();
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) names.push_back("item-" + std::to_string((i * 7919) % 700));
  std::vector<FixtureItem> items;
  for (const std::string& name : names) items.push_back({name.c_str(), kItemFile, 1, kFixtureDate});
  Fill(tw, items);
  EXPECT_FALSE(typed_name_index_made(tw->file_list));
  // As the listing's last step does.
  ObjectOf(tw)->UpdateItemCount();
  EXPECT_TRUE(RunLoopUntil([&] { return bool(typed_name_index_made(tw->file_list)); }));
  EXPECT_TRUE(Type(tw, u"item-699", TickCount() + type_select_pause_ticks() + 1));
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"item-699"});
}

TEST_F(WindowSelection, TabAndShiftTabGoToTheNextAndThePreviousName) {
  TransferWindow* tw = Open();
  Fill(tw, kItems);
  struct Case {
    const char* from;  // null: nothing selected
    UInt32 modifiers;
    const char* selected;
  };
  const Case cases[] = {
      {nullptr, 0, "a b.txt"},       {nullptr, shiftKey, "Cobalt"}, {"Banana", 0, "cherry"},
      {"Banana", shiftKey, "Apple"}, {"cherry", 0, "Cobalt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from ? c.from : "nothing") + (c.modifiers ? " shift" : ""));
    if (c.from != nullptr)
      SelectNamed(tw, c.from);
    else
      select_no_items(tw);
    EXPECT_TRUE(Type(tw, u"\t", TickCount(), c.modifiers));
    EXPECT_EQ(Selected(tw), std::vector<std::string>{c.selected});
  }
  select_all_items(tw);
  EXPECT_EQ(Selected(tw).size(), kItems.size());
}

TEST_F(WindowSelection, ASpaceAfterAPauseShowsTheSelection) {
  TransferWindow* tw = Open();
  std::vector<FixtureItem> many;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("item " + std::to_string(1000 + i));
  for (const std::string& name : names) many.push_back({name.c_str(), kItemFile, 1, kFixtureDate});
  Fill(tw, many);
  FlushEvents();
  SelectNamed(tw, "item 1250");
  QTableView* view = ViewOf(tw);
  view->scrollToTop();
  FlushEvents();
  QModelIndex selected = view->selectionModel()->selectedRows().value(0);
  ASSERT_TRUE(selected.isValid());
  ASSERT_FALSE(view->viewport()->rect().intersects(view->visualRect(selected)));

  EXPECT_TRUE(Type(tw, u" ", TickCount() + type_select_pause_ticks() + 1));
  FlushEvents();
  EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(selected)));
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"item 1250"});
}

TEST_F(WindowSelection, KeysTypedInAnOpenWindowSelect) {
  TransferWindow* tw = nullptr;
  ASSERT_EQ(open_transfer_window("keys.example.com", "", 0, Rect{100, 100, 500, 700}, true, &tw), noErr);
  Fill(tw, kItems);
  tw->quolt_state = kStateIdle;
  // Another key empties the typing buffer that earlier typing left.
  EXPECT_FALSE(Type(tw, u"\x1B", TickCount()));
  QTableView* view = ViewOf(tw);
  WidgetOf(tw)->activateWindow();
  view->setFocus();
  ASSERT_TRUE(RunLoopUntil([&] { return view->hasFocus(); }));
  QTest::keyClicks(view, "ch");
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"cherry"});
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"Cobalt"});
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"cherry"});
  close_transfer_window_now(tw);
}

TEST_F(WindowSelection, TheCountNamesTheItemsAndTheSelectionWithTheLocalesSeparators) {
  struct Case {
    SInt32 total, selected;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, ',', "0 items"},
      {1234, 0, ',', "1,234 items"},
      {1234, 2, ',', "2 of 1,234 selected"},
      {1234567, 1000, '.', "1.000 of 1.234.567 selected"},
  };
  const char saved = InternationalSettings.thousandsSeparator;
  for (const Case& c : cases) {
    InternationalSettings.thousandsSeparator = c.separator;
    EXPECT_EQ(item_count_text(c.total, c.selected), c.text);
  }
  InternationalSettings.thousandsSeparator = saved;

  // In the window: the count follows the list and its selection.
  TransferWindow* tw = Open();
  std::vector<std::string> names;
  for (int i = 0; i < 1234; ++i) names.push_back("file " + std::to_string(10000 + i));
  std::vector<FixtureItem> items;
  for (const std::string& name : names) items.push_back({name.c_str(), kItemFile, 1, kFixtureDate});
  std::vector<UInt32> ids = Fill(tw, items);
  QLabel* count = WidgetOf(tw)->findChild<QLabel*>("itemCount");
  ObjectOf(tw)->UpdateItemCount();
  EXPECT_EQ(count->text().toStdString(), "1,234 items");
  ASSERT_EQ(SetDataBrowserSelectedItems(ObjectOf(tw)->List().Get(), 2, ids.data(), kDataBrowserItemsAssign), noErr);
  ObjectOf(tw)->UpdateItemCount();
  EXPECT_EQ(count->text().toStdString(), "2 of 1,234 selected");
  select_no_items(tw);
  ObjectOf(tw)->UpdateItemCount();
  EXPECT_EQ(count->text().toStdString(), "1,234 items");
}

}  // namespace

// The index that typing searches finds, for every text, the row the plain
// search over every name finds, and follows the list when its names change.
TEST(TypedNameRow, FindsWhatTheSearchOverEveryNameFindsAndFollowsTheNamesChanges) {
  // Case twins and duplicates, accents, full-width letters, digits that
  // sort as text, punctuation and names past every text.
  const char* const names[] = {
      "beta",    "Beta",    "BETA",    "alpha",   "Alpha2",    "alpha10", "alpha9", "älpha",  "Ａlpha",
      "item-01", "item_01", "item 01", "item.01", "item-0987", "item-1",  "beta",   "~tilde", "-dash",
      "Zeta",    "zeta",    "ζήτα",    "日本語",  "a",         "A",       "ab",     "zz top", "Ölkanne",
  };
  RecordList* list = nullptr;
  new_item_list(&list);
  std::vector<UInt32> ids;
  for (const char* name : names) {
    item_rec item;
    init_item(&item);
    std::snprintf(item.name, sizeof item.name, "%s", name);
    item.code = kItemFile;
    UInt32 id = 0;
    ASSERT_GT(append_item(list, &item, &id), 0);
    ids.push_back(id);
  }
  std::vector<std::string> texts = {"",  "a", "A",    "al",    "ALPHA",   "alpha1", "b",  "bet",  "BETA",    "beta",
                                    "c", "i", "item", "item-", "item-09", "item-2", "z",  "ZZ",   "zz top ", "~",
                                    "-", "ä", "Ａ",   "ζ",     "日",      "ö",      "Öl", "\x7f", "zzzz"};
  for (const char* name : names) texts.push_back(name);
  auto name_at = [&](SInt32 row) {
    item_rec item;
    return row > 0 && get_item_at_row(list, row, &item) ? std::string(item.name) : std::string();
  };
  auto agree = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const SInt32 expected = nearest_item_at_or_after(list, text.c_str(), false);
      const SInt32 found = typed_name_row(list, text.c_str());
      ASSERT_EQ(found, expected) << "found \"" << name_at(found) << "\", not \"" << name_at(expected) << "\"";
    }
  };
  agree("as listed");
  // A renamed item: the same count, other names.
  item_rec renamed;
  ASSERT_TRUE(get_item_by_id(list, ids[3], &renamed));
  std::snprintf(renamed.name, sizeof renamed.name, "%s", "zzzz last");
  replace_item(list, ids[3], &renamed);
  agree("after a rename");
  item_rec added;
  init_item(&added);
  std::snprintf(added.name, sizeof added.name, "%s", "aaa first");
  ASSERT_GT(append_item(list, &added, nullptr), 0);
  agree("after an addition");
  clear_item_list(list);
  EXPECT_EQ(typed_name_row(list, "a"), -1);
  dispose_item_list(&list);
}

// The index made in steps, however short, while the list changes between
// them, finds what the search over every name finds: a long list's runs are
// sorted and merged across many steps, and a rename between steps (the same
// count) or an addition starts it anew.
TEST(TypedNameRow, AnIndexMadeInStepsFindsWhatTheSearchOverEveryNameFinds) {
  // More names than one run holds, with case twins, duplicates and digits
  // that sort as text.
  const char* const stems[] = {"item-", "Item-", "ITEM_", "photo ", "Ölkanne", "zeta.", "a"};
  auto make_list = [&](std::vector<UInt32>& ids) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (int i = 0; i < 2100; ++i) {
      item_rec item;
      init_item(&item);
      std::snprintf(item.name, sizeof item.name, "%s%d", stems[i % 7], (i * 7919) % 1500);
      item.code = kItemFile;
      UInt32 id = 0;
      EXPECT_GT(append_item(list, &item, &id), 0);
      ids.push_back(id);
    }
    return list;
  };
  auto rename = [](RecordList* list, UInt32 id, const char* name) {
    item_rec item;
    ASSERT_TRUE(get_item_by_id(list, id, &item));
    std::snprintf(item.name, sizeof item.name, "%s", name);
    replace_item(list, id, &item);
  };
  const std::vector<std::string> texts = {"",        "a",         "A1",  "item-1", "ITEM-14", "item_",
                                          "photo 9", "Ö",         "zeta.", "zeta.1499", "zzz", "Item-0",
                                          "b",       "photo",     "aaaa", "ITEM-00 r"};
  struct Change {
    const char* what;
    int after_steps;  // the change comes after this many steps
    std::function<void(RecordList*, const std::vector<UInt32>&)> make;
  };
  const Change changes[] = {
      {"no change", 0, [](RecordList*, const std::vector<UInt32>&) {}},
      {"a rename while keys are made", 1,
       [&](RecordList* list, const std::vector<UInt32>& ids) { rename(list, ids[5], "aaaa renamed"); }},
      {"a rename while runs are sorted", 35,
       [&](RecordList* list, const std::vector<UInt32>& ids) { rename(list, ids[900], "ITEM-00 renamed"); }},
      {"a rename while runs are merged", 40,
       [&](RecordList* list, const std::vector<UInt32>& ids) { rename(list, ids[1400], "zeta.0 renamed"); }},
      {"an addition", 20,
       [](RecordList* list, const std::vector<UInt32>&) {
         item_rec item;
         init_item(&item);
         std::snprintf(item.name, sizeof item.name, "%s", "item-1 added");
         ASSERT_GT(append_item(list, &item, nullptr), 0);
       }},
  };
  // Each change's list is kept to the end, so that no list is made where
  // the last one was.
  std::vector<RecordList*> lists;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::vector<UInt32> ids;
    RecordList* list = lists.emplace_back(make_list(ids));
    int steps = 0;
    for (;; ++steps) {
      if (steps == change.after_steps) change.make(list, ids);
      if (make_typed_name_index(list, 0)) break;
    }
    // Made in more steps than the change waited for: it came while the index
    // was being made; made from the names as they are now, it stays made.
    EXPECT_GT(steps, change.after_steps);
    EXPECT_TRUE(make_typed_name_index(list, 0));
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      EXPECT_EQ(typed_name_row(list, text.c_str()), nearest_item_at_or_after(list, text.c_str(), false));
    }
  }
  for (RecordList* list : lists) dispose_item_list(&list);
}

// Names alike for a long start are ordered in the index as the search over
// every name orders them: every name of the folder, and the start of each,
// finds the row that search finds. A few keys spread over the rows tell how
// far they are alike; the folders here are alike for longer than those
// keys' windows, or less far than the few keys looked at suggest, with case
// twins, accents, names that are other names' starts and names in other
// scripts.
TEST(TypedNameRow, NamesAlikeForALongStartAreFoundAsByTheSearchOverEveryName) {
  const std::string camera = "Holiday photos from the summer of 2024, camera two - ";
  auto number = [](int i) { return std::to_string((i * 7919) % 1000); };
  struct Folder {
    const char* what;
    std::function<std::string(int)> name;
  };
  const Folder folders[] = {
      {"every name alike for a long start", [&](int i) { return camera + number(i); }},
      // The rows the few keys are taken from are the first, the last and
      // every seventh of the way between: none of these is one of them.
      {"names parting sooner than the sampled ones",
       [&](int i) { return i % 31 == 5 ? "Holiday photos from the winter " + number(i) : camera + number(i); }},
      {"case twins and accents",
       [&](int i) {
         const char* const starts[] = {"Ölkanne und Ölkrug, ", "ölkanne und ölkrug, ", "OLKANNE UND OLKRUG, ",
                                       "Olkanne und Olkrug, "};
         return starts[i % 4] + number(i / 4);
       }},
      {"other scripts",
       [&](int i) { return (i % 2 ? "日本語のとても長い名前の始まり " : "ζήτα και άλλα πολλά ") + number(i); }},
      {"names that are other names' starts",
       [](int i) {
         const char* const endings[] = {"", "b", "A"};
         return std::string(size_t(20 + i % 30), 'a') + endings[i % 3];
       }},
  };
  constexpr int kNames = 100;
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.what);
    RecordList* list = nullptr;
    new_item_list(&list);
    std::vector<std::string> texts;
    for (int i = 0; i < kNames; ++i) {
      item_rec item;
      init_item(&item);
      std::snprintf(item.name, sizeof item.name, "%s", folder.name(i).c_str());
      item.code = kItemFile;
      ASSERT_GT(append_item(list, &item, nullptr), 0);
      // The name and its start, cut between characters.
      const std::string name = item.name;
      size_t cut = name.size() * 2 / 3;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      texts.push_back(name);
      texts.push_back(name.substr(0, cut));
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      ASSERT_EQ(typed_name_row(list, text.c_str()), nearest_item_at_or_after(list, text.c_str(), false));
    }
    dispose_item_list(&list);
  }
}
