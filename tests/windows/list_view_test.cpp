// The transfer window's list: what its cells show, its sort orders, renaming
// in place, double-clicks, redrawing after the type settings change, the
// stored column layout and the path menu.
#include "tests/windows/transfer_window_support.h"

#include "files/types/FileTypes.h"
#include "files/types/TypeDefinitions.h"
#include "platform/HIToolbox/Menus.h"
#include "prefs/Preferences.h"

#include <QAction>
#include <QColor>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <map>
#include <optional>
#include <set>

namespace {

// A size of -1 means none is known and shows as "-", while 0 is a real size and shows as "0
// bytes"; a date of 0 shows as an empty cell. Dates rise by a day per entry, except the last. The
// screenshot test reaches the last entry as kListing[6] and loops over 7 rows, so adding or moving
// entries means changing it too.
const std::vector<FixtureItem> kListing = {
    {"Folder with spaces", kItemFolder, -1, kFixtureDate},
    {"empty file.txt", kItemFile, 0, kFixtureDate + kDay},
    {"notes.txt", kItemFile, 1500, kFixtureDate + 2 * kDay},
    {"disk image.iso", kItemFile, 3LL * 1024 * 1024 * 1024, kFixtureDate + 3 * kDay},
    {"link to docs", kItemLink, -1, kFixtureDate + 4 * kDay},
    {"unknown size.bin", kItemFile, -1, kFixtureDate + 5 * kDay},
    {"Zeit f\xC3\xBCr Caf\xC3\xA9 \xE2\x98\x95.txt", kItemFile, 42, 0},
};

// An unset variable and an empty one both mean the current directory. The folder is not created
// here, and saving an image does not create it either, so it has to exist beforehand.
std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// Pixels of the rectangle that differ clearly from the image's colour at
// the rectangle's top-left corner.
int MarkedPixels(const QImage& image, const QRect& area) {
  // The corner pixel sets the ground colour for the whole count, so callers pass areas whose
  // top-left pixel lies inside the image and is not itself part of a drawing.
  QColor ground = image.pixelColor(area.topLeft());
  int marked = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
  // both loops.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor c = image.pixelColor(x, y);
      // The three channel differences are added up: a pixel off by 20 in each channel totals 60
      // and is not counted, one off by 21, 20 and 20 totals 61 and is.
      if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) >
          60)
        ++marked;
    }
  return marked;
}

// Searches the names as shown, so the row returned holds only for the current sort order. The
// first of several equal names wins; -1 means the name is not shown and must not be used as a row.
int RowOfName(TransferWindow* tw, const std::string& name) {
  std::vector<std::string> names = TransferWindowTest::Column(tw, 0);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  return -1;
}

class ListViewTest : public TransferWindowTest {};

TEST_F(ListViewTest, ScreenshotOfAWindowWithItsToolbarAndAListing) {
  TransferWindow* tw = Open();
  Fill(tw, kListing);
  QWidget* window = WidgetOf(tw);
  FlushEvents();

  // Sorted by name, case ignored.
  EXPECT_EQ(Column(tw, 0),
            (std::vector<std::string>{"disk image.iso", "empty file.txt", "Folder with spaces", "link to docs",
                                      "notes.txt", "unknown size.bin", kListing[6].name}));
  // Cells are collected by name, so the checks on sizes and dates below do not depend on which row
  // an item was sorted to.
  std::map<std::string, std::string> sizes, dates;
  for (int row = 0; row < 7; ++row) {
    sizes[Column(tw, 0)[size_t(row)]] = Column(tw, 2)[size_t(row)];
    dates[Column(tw, 0)[size_t(row)]] = Column(tw, 3)[size_t(row)];
  }
  EXPECT_EQ(sizes["Folder with spaces"], "-");
  EXPECT_EQ(sizes["unknown size.bin"], "-");
  EXPECT_EQ(sizes["link to docs"], "-");
  EXPECT_EQ(sizes["empty file.txt"], "0 bytes");
  // Units step by 1024: 1500 / 1024 is 1.46 and rounds to 1.5, and 3 * 1024 * 1024 * 1024 bytes
  // read exactly 3.00 GB, where steps of 1000 would give 3.22.
  EXPECT_EQ(sizes["notes.txt"], "1.5 KB");
  EXPECT_EQ(sizes["disk image.iso"], "3.00 GB");
  EXPECT_EQ(dates[kListing[6].name], "");
  EXPECT_FALSE(dates["notes.txt"].empty());
  // The locale's short form shows the year's last digits.
  EXPECT_NE(dates["notes.txt"].find("24"), std::string::npos) << dates["notes.txt"];

  // The pixel checks below read this one image with positions in the window's own coordinates.
  // That works while one widget unit is one image pixel, so a scaled display would shift them.
  QImage shot = window->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("transfer-window.png"))));

  // The toolbar shows the Back image's blue near its left end.
  QToolBar* bar = window->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  // The count covers everything added to the bar as an action, separators included. The Back
  // button must stay the first action, since the next line takes the action at index 0.
  EXPECT_EQ(bar->actions().size(), 15);
  // actionGeometry() is relative to the toolbar, so the bar's offset in the window is added to get
  // a rectangle that fits the grabbed image.
  QRect backArea = bar->actionGeometry(bar->actions().at(0)).translated(bar->mapTo(window, QPoint(0, 0)));
  int blue = 0;
  for (int y = backArea.top(); y <= backArea.bottom(); ++y)
    for (int x = backArea.left(); x <= backArea.right(); ++x) {
      QColor c = shot.pixelColor(x, y);
      // Strong blue with little red: white or grey cannot count, because their red equals their
      // blue, so a plain button background adds nothing.
      if (c.blue() > 150 && c.red() < 90) ++blue;
    }
  EXPECT_GT(blue, 40);

  QTableView* view = ViewOf(tw);
  // visualRect() is relative to the table's viewport, which starts below the header, so the
  // viewport's offset in the window is added before the cell is looked up in the image.
  auto cell = [&](int row, int column) {
    QRect r = view->visualRect(view->model()->index(row, column));
    return r.translated(view->viewport()->mapTo(window, QPoint(0, 0)));
  };
  // The folder's and the link's names have icons before them: the cell's
  // first pixels are drawn on; the date 0 cell is blank, a dated one is not.
  for (const char* name : {"Folder with spaces", "link to docs"}) {
    QRect r = cell(RowOfName(tw, name), 0);
    // A strip 20 pixels wide starting one pixel inside the cell. Leaving out the outermost rows
    // and the left column keeps a line along the cell's edge out of the count.
    EXPECT_GT(MarkedPixels(shot, QRect(r.left() + 1, r.top() + 1, 20, r.height() - 2)), 20) << name;
  }
  QRect undated = cell(RowOfName(tw, kListing[6].name), 3);
  QRect dated = cell(RowOfName(tw, "notes.txt"), 3);
  // The blank cell must have no differing pixel at all, so the area is first shrunk by one pixel
  // on each side to leave out lines along its edges.
  EXPECT_EQ(MarkedPixels(shot, undated.adjusted(1, 1, -1, -1)), 0);
  EXPECT_GT(MarkedPixels(shot, dated.adjusted(1, 1, -1, -1)), 20);
}

// Items whose orders differ in every column.
const std::vector<FixtureItem> kSortItems = {
    {"Zeta", kItemFolder, -1, kFixtureDate},
    {"apple.txt", kItemFile, 100, kFixtureDate + 3 * kDay},
    {"Banana.pdf", kItemFile, 100, kFixtureDate + kDay},
    {"cherry.txt", kItemFile, 50, kFixtureDate + 4 * kDay},
    {"date.jpg", kItemFile, 300, kFixtureDate + 2 * kDay},
};

// The column is given by its logical index, which stays the same when columns are moved. The click
// goes to the header's viewport, where a scroll area receives its mouse events, and to the middle
// of the section, away from the edges where a press would start resizing.
void ClickHeader(TransferWindow* tw, int logical) {
  QHeaderView* header = TransferWindowTest::ViewOf(tw)->horizontalHeader();
  QTest::mouseClick(
      header->viewport(), Qt::LeftButton, {},
      QPoint(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2, header->height() / 2));
}

TEST_F(ListViewTest, HeaderClicksOrderRowsByTheColumnsKeys) {
  struct Case {
    // Logical index: 0 is the name, 1 the kind, 2 the size and 3 the date.
    int column;
    bool case_sensitive;
    bool folders_first;
    int clicks;  // 1 ascending, 2 descending
    std::vector<std::string> names;
  };
  // With case respected, capitals come before small letters, so Banana.pdf and Zeta precede
  // apple.txt. In the size cases the folder's -1 is the smallest value, which puts Zeta first
  // going up and last going down, while apple.txt stays before Banana.pdf both ways, as both have
  // 100 bytes.
  const Case cases[] = {
      {0, false, false, 1, {"apple.txt", "Banana.pdf", "cherry.txt", "date.jpg", "Zeta"}},
      {0, false, false, 2, {"Zeta", "date.jpg", "cherry.txt", "Banana.pdf", "apple.txt"}},
      {0, true, false, 1, {"Banana.pdf", "Zeta", "apple.txt", "cherry.txt", "date.jpg"}},
      {0, false, true, 1, {"Zeta", "apple.txt", "Banana.pdf", "cherry.txt", "date.jpg"}},
      {0, true, true, 1, {"Zeta", "Banana.pdf", "apple.txt", "cherry.txt", "date.jpg"}},
      // Equal sizes: by name, A to Z, whichever way the sizes go.
      {2, false, false, 1, {"Zeta", "cherry.txt", "apple.txt", "Banana.pdf", "date.jpg"}},
      {2, false, false, 2, {"date.jpg", "apple.txt", "Banana.pdf", "cherry.txt", "Zeta"}},
      {3, false, false, 1, {"Zeta", "Banana.pdf", "date.jpg", "apple.txt", "cherry.txt"}},
      {3, false, false, 2, {"cherry.txt", "apple.txt", "date.jpg", "Banana.pdf", "Zeta"}},
  };
  for (const Case& c : cases) {
    // Both preferences are set for each case before its window opens, so no case inherits a value
    // from the one before.
    CaseSensitiveNames.Set(c.case_sensitive);
    FoldersFirstSorting.Set(c.folders_first);
    TransferWindow* tw = Open();
    Fill(tw, kSortItems);
    // First away from the column, so that the clicks start it afresh.
    ClickHeader(tw, c.column == 1 ? 0 : 1);
    for (int i = 0; i < c.clicks; ++i) ClickHeader(tw, c.column);
    EXPECT_EQ(Column(tw, 0), c.names) << "column " << c.column << " clicks " << c.clicks << " case " << c.case_sensitive
                                      << " folders first " << c.folders_first;
    CloseAll();
  }
  // The preferences outlive the windows, so they are put back to false for the kind check below
  // and for later tests.
  CaseSensitiveNames.Set(false);
  FoldersFirstSorting.Set(false);

  // Kind: by the kind texts, case ignored, then by name.
  TransferWindow* tw = Open();
  Fill(tw, kSortItems);
  ClickHeader(tw, 1);
  // The kind texts are not compared with fixed strings; the loop below checks the order of
  // neighbouring rows, which is enough to prove the order of the whole list.
  std::vector<std::string> kinds = Column(tw, 1), names = Column(tw, 0);
  for (size_t i = 1; i < kinds.size(); ++i) {
    int order =
        QString::compare(QString::fromStdString(kinds[i - 1]), QString::fromStdString(kinds[i]), Qt::CaseInsensitive);
    EXPECT_LE(order, 0) << kinds[i - 1] << " before " << kinds[i];
    if (order == 0) {
      EXPECT_LT(
          QString::compare(QString::fromStdString(names[i - 1]), QString::fromStdString(names[i]), Qt::CaseInsensitive),
          0);
    }
  }
  // With one single kind in every row the loop above would check nothing but the names, so at
  // least two different kinds are required.
  EXPECT_NE(std::set<std::string>(kinds.begin(), kinds.end()).size(), 1u);
}

// What the rename command was given.
struct RenameRecorder {
  // One entry per command issued, holding the names found in shared_name_list at that moment: the
  // old name, then the new one.
  std::vector<std::vector<std::string>> calls;
  // Handed back as the command's result. The rename tests treat 0 as accepted; the refusal test
  // sets another value.
  SInt16 answer = 0;
};

// RecordRename is a plain function with no access to the fixture, so it finds the running test's
// recorder here. Set in SetUp, null again after TearDown.
RenameRecorder* g_recorder = nullptr;

SInt16 RecordRename(TransferWindow*) {
  std::vector<std::string> names;
  item_rec item;
  // Rows count from 1, and the loop stops at the first row for which no item is returned. The
  // names are copied out at once, so the record does not depend on what later happens to the
  // shared list.
  for (SInt32 row = 1; get_item_at_row(shared_name_list, row, &item); ++row) names.push_back(item.name);
  g_recorder->calls.push_back(names);
  return g_recorder->answer;
}

class RenameTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    g_recorder = &recorder_;
    previous_ = SetRenameCommandIssuer(RecordRename);
  }
  void TearDown() override {
    // The earlier issuer goes back in before the pointer is cleared, so RecordRename is no longer
    // installed when there is no recorder to write to.
    SetRenameCommandIssuer(previous_);
    g_recorder = nullptr;
    ListViewTest::TearDown();
  }
  // Writes the name through the model's edit role, as a cell editor does when it commits its text.
  // The tests look at the recorder and the cell rather than at the returned flag.
  static bool Edit(TransferWindow* tw, int row, const std::string& text) {
    QAbstractItemModel* model = ViewOf(tw)->model();
    return model->setData(model->index(row, 0), QString::fromStdString(text), Qt::EditRole);
  }
  RenameRecorder recorder_;
  RenameCommandIssuer previous_;
};

TEST_F(RenameTest, InPlaceRenameIssuesTheOldThenTheNewRecord) {
  struct Case {
    std::string typed;
    std::optional<std::string> issued;  // the new name, when a command goes out
  };
  // A line feed and a carriage return each become one space, so "two\nlines\r.txt" goes out as
  // "two lines .txt". An empty name and an unchanged one issue no command.
  const Case cases[] = {
      {"renamed.txt", "renamed.txt"},
      {"two\nlines\r.txt", "two lines .txt"},
      {"", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    recorder_.calls.clear();
    TransferWindow* tw = Open();
    Fill(tw, {{"notes.txt", kItemFile, 10, kFixtureDate}});
    Edit(tw, 0, c.typed);
    if (c.issued) {
      // Has to be an ASSERT, since the next line reads the first call and would run off an empty
      // vector.
      ASSERT_EQ(recorder_.calls.size(), 1u) << c.typed;
      EXPECT_EQ(recorder_.calls[0], (std::vector<std::string>{"notes.txt", *c.issued}));
      // Accepted: the cell shows the new name until the listing is read again.
      EXPECT_EQ(Column(tw, 0)[0], *c.issued);
    } else {
      EXPECT_TRUE(recorder_.calls.empty()) << c.typed;
      EXPECT_EQ(Column(tw, 0)[0], "notes.txt");
    }
    CloseAll();
  }
}

TEST_F(RenameTest, ARefusedRenameKeepsTheOldNameShowing) {
  // The command still goes out, as the single recorded call shows; only its result differs. The
  // typed name must therefore not reach the cell before the result is known.
  recorder_.answer = -30102;
  TransferWindow* tw = Open();
  Fill(tw, {{"notes.txt", kItemFile, 10, kFixtureDate}});
  Edit(tw, 0, "other.txt");
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(Column(tw, 0)[0], "notes.txt");
}

TEST_F(RenameTest, NamesAreEditableOnlyWhileTheConnectionIsIdle) {
  struct Case {
    SInt16 state;
    bool editable;
  };
  const Case cases[] = {{kStateIdle, true}, {kIdleDisconnected, true}, {114, false}, {kStateChangingFolder, false}};
  for (const Case& c : cases) {
    recorder_.calls.clear();
    TransferWindow* tw = Open();
    Fill(tw, {{"notes.txt", kItemFile, 10, kFixtureDate}});
    // The state is written straight into the window without any notice to the model, so flags()
    // and setData() have to look at it when they are called.
    tw->quolt_state = c.state;
    QAbstractItemModel* model = ViewOf(tw)->model();
    EXPECT_EQ(bool(model->flags(model->index(0, 0)) & Qt::ItemIsEditable), c.editable) << c.state;
    // Other columns never are.
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
    // A value set anyway is ignored while busy.
    Edit(tw, 0, "other.txt");
    // The same edit goes out once in the two editable states, which shows that the zero in the
    // others comes from the state and not from the name typed.
    EXPECT_EQ(recorder_.calls.size(), c.editable ? 1u : 0u) << c.state;
    CloseAll();
  }
}

TEST_F(ListViewTest, WritingTheUsersTypeSettingsRedrawsEveryWindowsRows) {
  TransferWindow* first = Open();
  TransferWindow* second = Open();
  Fill(first, kSortItems);
  Fill(second, kListing);
  // The kinds were worked out for the rows shown.
  Column(first, 1);
  Column(second, 1);
  // Counts the items whose kind_index is not 0, the value an item has while its kind is not worked
  // out. Reading the kind column fills it in.
  auto kinds_known = [](TransferWindow* tw) {
    item_rec item;
    int known = 0;
    for (SInt32 row = 1; get_item_at_row(tw->file_list, row, &item); ++row) known += item.kind_index != 0;
    return known;
  };
  // Without kinds known beforehand, the zeros expected after the write would prove nothing.
  ASSERT_GT(kinds_known(first), 0);
  ASSERT_GT(kinds_known(second), 0);
  // The spies start after the kind columns were read, so signals sent while the kinds were first
  // worked out are not counted.
  QSignalSpy firstRedrawn(ViewOf(first)->model(), &QAbstractItemModel::dataChanged);
  QSignalSpy secondRedrawn(ViewOf(second)->model(), &QAbstractItemModel::dataChanged);

  // The hook under test is installed for this one write and taken out right after it, so that type
  // settings written by later tests do not call into the window lists.
  SetTypeSettingsRefreshHooks(TypeSettingsRefreshHooks{RefreshTransferWindowLists, nullptr});
  // The type is written back as it was read: the write itself has to set off the refresh, whether
  // or not a setting differs.
  WriteUserTypes(LazyType("public.plain-text").GetType());
  SetTypeSettingsRefreshHooks(TypeSettingsRefreshHooks{});

  EXPECT_EQ(kinds_known(first), 0);
  EXPECT_EQ(kinds_known(second), 0);
  EXPECT_GE(firstRedrawn.count(), 1);
  EXPECT_GE(secondRedrawn.count(), 1);
  // Asked again, the rows type their items anew.
  EXPECT_EQ(Column(first, 1).size(), kSortItems.size());
  EXPECT_GT(kinds_known(first), 0);
}

struct OpenRecorder {
  std::vector<bool> opened;  // the Command-key flag of each
  std::vector<std::string> paths;
};
// The action lambdas capture nothing and reach the running test's recorder through this pointer,
// which is valid from SetUp until TearDown clears it.
OpenRecorder* g_opened = nullptr;

class ActionsTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    g_opened = &opened_;
    TransferListActions actions;
    actions.open_selected_items = [](TransferWindow*, bool command) { g_opened->opened.push_back(command); };
    actions.open_path_or_url = [](TransferWindow*, const std::string& path) { g_opened->paths.push_back(path); };
    SetTransferListActions(actions);
  }
  void TearDown() override {
    // Empty actions replace the recording ones before the pointer is cleared, because those would
    // write through it.
    SetTransferListActions(TransferListActions{});
    g_opened = nullptr;
    ListViewTest::TearDown();
  }
  OpenRecorder opened_;
};

TEST_F(ActionsTest, ADoubleClickDuringATransferOpensOnlyForPowerUsersOrWithCtrl) {
  struct Case {
    SInt16 state;
    bool power_user;
    bool ctrl;
    bool opens;
  };
  // In the two idle states neither the preference nor Ctrl is needed. In state 114 either of them
  // is enough, and with neither the double-click does nothing.
  const Case cases[] = {
      {kStateIdle, false, false, true}, {kIdleDisconnected, false, false, true},
      {114, false, false, false},       {114, true, false, true},
      {114, false, true, true},
  };
  for (const Case& c : cases) {
    opened_.opened.clear();
    PowerUserAsync.Set(c.power_user);
    TransferWindow* tw = Open();
    Fill(tw, {{"notes.txt", kItemFile, 10, kFixtureDate}, {"other.txt", kItemFile, 20, kFixtureDate}});
    tw->quolt_state = c.state;
    QTableView* view = ViewOf(tw);
    // Row 1, column 1 is a kind cell. That column is never editable, so the double-click cannot
    // open a name editor instead.
    QRect cell = view->visualRect(view->model()->index(1, 1));
    // The click is sent to the native window, so Qt itself finds the widget under the point; this
    // is why the position is mapped to window coordinates. The handle is null until the native
    // window exists.
    QWindow* handle = WidgetOf(tw)->windowHandle();
    ASSERT_NE(handle, nullptr);
    QPoint at = view->viewport()->mapTo(WidgetOf(tw), cell.center());
    QTest::mouseDClick(handle, Qt::LeftButton, c.ctrl ? Qt::ControlModifier : Qt::NoModifier, at);
    FlushEvents();
    if (c.opens) {
      ASSERT_EQ(opened_.opened.size(), 1u) << c.state << c.power_user << c.ctrl;
      // Ctrl plays the part of the Command key, so the flag passed on has to match the modifier.
      EXPECT_EQ(opened_.opened[0], c.ctrl);
    } else {
      EXPECT_TRUE(opened_.opened.empty()) << c.state << c.power_user << c.ctrl;
    }
    CloseAll();
  }
  PowerUserAsync.Set(false);
}

// A double-click on a row shown while the rest of the folder is still being
// listed opens the selection once the listing ends in an idle window, and
// only while that row is still chosen.
TEST_F(ActionsTest, ADoubleClickWhileTheFolderIsListedOpensWhenTheListingEnds) {
  struct Case {
    const char* what;
    SInt16 ends_in;
    bool other_chosen;
    bool opens;
  };
  const Case cases[] = {
      {"the listing ends", kStateIdle, false, true},
      {"another row chosen before the end", kStateIdle, true, false},
      {"the connection lost at the end", kNotConnected, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.opened.clear();
    TransferWindow* tw = Open();
    Fill(tw, {{"notes.txt", kItemFile, 10, kFixtureDate}, {"other.txt", kItemFile, 20, kFixtureDate}});
    tw->quolt_state = kStateChangingFolder;
    QTableView* view = ViewOf(tw);
    QRect cell = view->visualRect(view->model()->index(1, 1));
    QWindow* handle = WidgetOf(tw)->windowHandle();
    ASSERT_NE(handle, nullptr);
    QTest::mouseDClick(handle, Qt::LeftButton, Qt::NoModifier, view->viewport()->mapTo(WidgetOf(tw), cell.center()));
    FlushEvents();
    // Nothing may open while the folder is still being listed; the double-click has to be
    // remembered until the state changes.
    EXPECT_TRUE(opened_.opened.empty());
    // Replaces the whole selection with row 0, so the double-clicked row 1 is no longer chosen
    // when the listing ends.
    if (c.other_chosen)
      view->selectionModel()->select(view->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tw->quolt_state = c.ends_in;
    // The window is told of the change by hand, old state first. The field is set beforehand, so
    // code that reads it during the call already sees the new state.
    ObjectOf(tw)->StateChanged(kStateChangingFolder, c.ends_in);
    FlushEvents();
    EXPECT_EQ(opened_.opened.size(), c.opens ? 1u : 0u);
    CloseAll();
  }
}

TEST_F(ActionsTest, ChoosingAPathMenuLevelOpensItsAbsolutePath) {
  TransferWindow* tw = Open("/home/user");
  // The path and its valid flag are filled in by hand, because no folder is listed in this test.
  std::strcpy(tw->work_dir, "/home/user/docs/sub");
  tw->work_dir_valid = 1;
  update_path_menu(tw, tw->work_dir, tw->home_dir);
  Utilities::MenuRef menu = ObjectOf(tw)->path_menu;
  ASSERT_EQ(menu.CountItems(), 6);  // five levels and the server
  EXPECT_EQ(menu.GetItem(1).GetText(), "sub");
  EXPECT_EQ(menu.GetItem(5).GetText(), "/");
  // Menu items count from 1, deepest folder first. Item 6, the server, is left out because it is
  // not a path level. Each path is expected with a closing slash, and the root stays a single "/".
  for (MenuItemIndex index = 1; index <= 5; ++index) QuoltActionOfMenuItem(menu.Get(), index)->trigger();
  FlushEvents();
  EXPECT_EQ(opened_.paths,
            (std::vector<std::string>{"/home/user/docs/sub/", "/home/user/docs/", "/home/user/", "/home/", "/"}));
}

TEST_F(ListViewTest, StoredColumnLayoutsWithoutEachColumnOnceAndWideAreRefused) {
  struct Column {
    const char* id;
    int width;
  };
  struct Case {
    std::vector<Column> columns;
    bool valid;
  };
  // An extra column with an unknown id is accepted even at width 0, while width 0 for one of the
  // four QLC columns is refused. So are a repeated id, a missing one and an empty list.
  const Case cases[] = {
      {{{"QLC0", 200}, {"QLC1", 100}, {"QLC2", 80}, {"QLC3", 120}}, true},
      {{{"QLC0", 200}, {"QLC1", 100}, {"QLC2", 80}, {"QLC3", 120}, {"ownr", 0}}, true},
      {{{"QLC0", 200}, {"QLC1", 0}, {"QLC2", 80}, {"QLC3", 120}}, false},
      {{{"QLC0", 200}, {"QLC1", 100}, {"QLC2", 80}, {"QLC3", 120}, {"QLC2", 90}}, false},
      {{{"QLC0", 200}, {"QLC1", 100}, {"QLC3", 120}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    CFMutableArrayRef columns = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const Column& column : c.columns) {
      CFMutableDictionaryRef entry =
          CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
      // The dictionary's callbacks retain what is stored, so the temporary string may go away at
      // the end of this statement, and the number, entries and arrays below are released once they
      // are handed over.
      CFDictionarySetValue(entry, CFSTR("ID"), Whisper::MakeCFString(column.id).Get());
      SInt16 width = SInt16(column.width);
      CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt16Type, &width);
      CFDictionarySetValue(entry, CFSTR("Width"), number);
      CFRelease(number);
      CFArrayAppendValue(columns, entry);
      CFRelease(entry);
    }
    CFMutableDictionaryRef layout =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(layout, CFSTR("Columns"), columns);
    CFRelease(columns);
    CFPreferencesSetAppValue(CFSTR("TransferWindowColumnLayout"), layout, kCFPreferencesCurrentApplication);
    CFRelease(layout);
    EXPECT_EQ(column_layout_is_valid(), c.valid) << c.columns.size() << " columns";
  }
  // A null value removes the key, which keeps the last layout from later tests and lets the next
  // line check that no stored layout at all counts as not valid.
  CFPreferencesSetAppValue(CFSTR("TransferWindowColumnLayout"), nullptr, kCFPreferencesCurrentApplication);
  EXPECT_FALSE(column_layout_is_valid());
}

}  // namespace
