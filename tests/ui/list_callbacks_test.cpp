// The rows of the transfer and shortcuts windows' lists (texts, widths,
// icons, column tables and sort keys) and the Open dialog that reopens
// where it was last accepted.
#include "ui/ListCallbacks.h"

#include "core/DateUtilities.h"
#include "core/NumberUtilities.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/IconServices/Icons.h"
#include "prefs/InternetConfig.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"

#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QTableView>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// init_item runs first, so that the fields not set here have defined values. In the tests below a
// size of -1 means unknown and a date of 0 means none; both are shown as a dash.
item_rec Item(const char* name, SInt16 code, SInt64 size, SInt64 date) {
  item_rec item;
  init_item(&item);
  std::snprintf(item.name, sizeof item.name, "%s", name);
  item.code = code;
  item.size = size;
  item.mod_date = date;
  return item;
}

// The name is the same for all records, and the width test counts on it being "Example". The date
// is unsigned here, unlike the one in item_rec.
ShortcutRecord Shortcut(const char* url, SInt16 kind, SInt64 size, UInt64 date) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, "Example");
  shortcut_record_set_url(&record, url);
  record.item_kind = kind;
  record.size = size;
  record.date = date;
  return record;
}

// Measures with the toolkit itself, so the expected widths follow the font in use and are not
// fixed numbers.
UInt16 Width(const std::string& text) { return QuoltDataBrowserTextWidth(Whisper::MakeCFString(text).Get()); }

// Builds the expected text with the program's own formatter, so the tests do not depend on the
// date format of the machine.
std::string DateText(SInt64 date, bool century, bool time) {
  char text[64];
  formatDateTime(date, century, time, text, sizeof text);
  return text;
}

// 2004-03-05 14:07:09, local time.
SInt64 SomeDate() {
  DateTimeRec fields{2004, 3, 5, 14, 7, 9, 0};
  SInt64 seconds = 0;
  dateTimeToSeconds(fields, &seconds);
  return seconds;
}

// The program's own bundle, with its file types and images, in place of the
// test bundle with its windows for the scope's time.
class ApplicationBundle {
 public:
  // Images and file types looked up while this object lives come from the program's resources, so
  // a test window has to be loaded before it is made.
  ApplicationBundle() { QuoltSetMainBundlePath((Data() + "/../../resources").c_str()); }
  // Goes back to the test bundle by its fixed path and not to whatever was set before, so these
  // scopes are not meant to be nested.
  ~ApplicationBundle() { QuoltSetMainBundlePath((Data() + "/bundle").c_str()); }
  // A copy would switch the bundle back when it is destroyed, while the original is still in
  // scope.
  ApplicationBundle(const ApplicationBundle&) = delete;
  ApplicationBundle& operator=(const ApplicationBundle&) = delete;

 private:
  static std::string Data() { return std::getenv("QUOLT_TEST_DATA"); }
};

class ListCallbacksTest : public testing::Test {
 protected:
  // The file types read the desktop's settings, as at the program's start.
  static void SetUpTestSuite() {
    // Runs once before the first test of the suite. The check allows for other tests in the same
    // program having started it already.
    if (!InternetConfigStarted()) {
      ASSERT_EQ(StartInternetConfig(), noErr);
    }
  }
  void TearDown() override { FlushDeletions(); }
};

}  // namespace

TEST_F(ListCallbacksTest, TransferWindowRowTexts) {
  ApplicationBundle bundle;
  const SInt64 date = SomeDate();
  // A size is shown for files alone: the folder with 4096 and the link with 10 both give a dash,
  // as does a file of unknown size. The name column and the unknown column 7 give an empty text.
  struct Case {
    item_rec item;
    SInt16 column;
    std::string text;
  } cases[] = {
      {Item("notes.txt", kItemFile, -1, date), kItemColumnSize, "-"},
      {Item("pub", kItemFolder, 4096, date), kItemColumnSize, "-"},
      {Item("pub", kItemFolder, -1, date), kItemColumnSize, "-"},
      {Item("link", kItemLink, 10, date), kItemColumnSize, "-"},
      {Item("notes.txt", kItemFile, 1025, date), kItemColumnSize, formatByteCountShort(1025)},
      {Item("notes.txt", kItemFile, 0, 0), kItemColumnDate, "-"},
      {Item("notes.txt", kItemFile, 0, date), kItemColumnName, ""},
      {Item("notes.txt", kItemFile, 0, date), 7, ""},
  };
  // The reference is not const because item_column_text takes a record that it may change.
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.item.name) + " column " + std::to_string(c.column));
    EXPECT_EQ(item_column_text(c.item, c.column), c.text);
  }

  // The program's one date form, the Info window's: the date with its
  // century and the time without seconds.
  item_rec dated = Item("notes.txt", kItemFile, 0, date);
  std::string text = item_column_text(dated, kItemColumnDate);
  EXPECT_NE(text.find("2004"), std::string::npos) << text;
  EXPECT_NE(text.find("07"), std::string::npos) << text;
  // The sample time has 9 seconds, so ":09" would appear if the seconds were shown.
  EXPECT_EQ(text.find(":09"), std::string::npos) << text;
  EXPECT_EQ(text, DateText(date, true, true));

  // The kind comes from the file's type; working it out once changes the
  // record, which the caller stores back.
  item_rec file = Item("notes.txt", kItemFile, 10, date);
  bool changed = false;
  std::string kind = item_column_text(file, kItemColumnKind, &changed);
  EXPECT_FALSE(kind.empty());
  EXPECT_TRUE(changed);
  // The flag is still true from the first call, so finding it false afterwards shows that the
  // function writes it both ways, and that the kind was taken from the record this time.
  EXPECT_EQ(item_column_text(file, kItemColumnKind, &changed), kind);
  EXPECT_FALSE(changed);
}

TEST_F(ListCallbacksTest, ShortcutRowTexts) {
  const SInt64 date = SomeDate();
  // Sizes are rounded up to whole K: 1024 gives 1K, 1025 gives 2K, and 2000000 / 1024 = 1953.1
  // gives 1,954K. The host column yields no text from this function although the record has a
  // host.
  struct Case {
    ShortcutRecord record;
    SInt16 column;
    std::string text;
  } cases[] = {
      {Shortcut("ftp://host/a", kItemFile, 1025, 0), kShortcutColumnSize, "2K"},
      {Shortcut("ftp://host/a", kItemFile, 1024, 0), kShortcutColumnSize, "1K"},
      {Shortcut("ftp://host/a", kItemFile, 0, 0), kShortcutColumnSize, "0K"},
      {Shortcut("ftp://host/a", kItemFile, 2000000, 0), kShortcutColumnSize, "1,954K"},
      {Shortcut("ftp://host/a", kItemFile, -1, 0), kShortcutColumnSize, "-"},
      {Shortcut("ftp://host/a/", kItemFolder, 4096, 0), kShortcutColumnSize, "-"},
      {Shortcut("ftp://host/a", kItemFile, 10, 0), kShortcutColumnDate, "-"},
      {Shortcut("ftp://host/a", kItemFile, 10, UInt64(date)), kShortcutColumnHost, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(shortcut_record_url(&c.record)) + " column " + std::to_string(c.column));
    // The limit of 1000 is wide enough that no text here is shortened.
    EXPECT_EQ(shortcut_column_text(c.record, c.column, 1000), c.text);
  }

  // A narrower column drops the time, then the century.
  ShortcutRecord dated = Shortcut("ftp://host/a", kItemFile, 10, UInt64(date));
  const std::string full = DateText(date, true, true), day = DateText(date, true, false),
                    shortest = DateText(date, false, false);
  // The limits below tell the three forms apart only if each is strictly narrower than the one
  // before.
  ASSERT_GT(Width(full), Width(day));
  ASSERT_GT(Width(day), Width(shortest));
  // A text exactly as wide as the limit still fits, and one pixel less moves on to the next
  // shorter form. After the shortest there is nothing left to drop, so it is used even for a limit
  // of 1.
  struct Limit {
    UInt16 limit;
    std::string text;
  } limits[] = {{1000, full},
                {Width(full), full},
                {UInt16(Width(full) - 1), day},
                {Width(day), day},
                {UInt16(Width(day) - 1), shortest},
                {1, shortest}};
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.limit);
    EXPECT_EQ(shortcut_column_text(dated, kShortcutColumnDate, l.limit), l.text);
  }
}

// The expected width is that of the text plus a fixed margin, 76 for the name column and 56 for
// the other text columns. A column number outside the table gets 32.
TEST_F(ListCallbacksTest, ColumnWidthsLeaveRoomAroundTheText) {
  item_rec item = Item("a rather long file name.txt", kItemFile, 1025, SomeDate());
  EXPECT_EQ(item_column_width(item, kItemColumnName), Width(item.name) + 76);
  EXPECT_EQ(item_column_width(item, kItemColumnSize), Width(formatByteCountShort(1025)) + 56);
  EXPECT_EQ(item_column_width(item, kItemColumnDate), Width(item_column_text(item, kItemColumnDate)) + 56);
  EXPECT_EQ(item_column_width(item, 9), 32);

  // The URL carries a user, a host and a path, which the three columns show apart. The path is
  // expected without its leading slash.
  ShortcutRecord record = Shortcut("ftp://anna@files.example.org/pub/incoming/", kItemFile, 1025, UInt64(SomeDate()));
  struct Case {
    SInt16 column;
    UInt16 width;
  } cases[] = {
      {kShortcutColumnName, UInt16(Width("Example") + 76)},
      {kShortcutColumnSize, UInt16(Width("2K") + 56)},
      {kShortcutColumnDate, UInt16(Width(DateText(SomeDate(), true, true)) + 56)},
      {kShortcutColumnHost, UInt16(Width("files.example.org") + 56)},
      {kShortcutColumnUser, UInt16(Width("anna") + 56)},
      {kShortcutColumnPath, UInt16(Width("pub/incoming/") + 56)},
      {kShortcutColumnConnection, 86},
      {12, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(shortcut_column_width(record, c.column), c.width);
  }
}

// The first number of a table entry is the column's code, the second its width. An entry with a
// negative code adds nothing to the left edge but still counts as a position.
TEST_F(ListCallbacksTest, ColumnTablesAndSortKeys) {
  const list_column shortcuts[kShortcutColumnCount] = {{0, 100}, {-1, 50}, {1, 60}, {2, 80},
                                                       {3, 90},  {-5, 10}, {6, 40}};
  const list_column items[kItemColumnCount] = {{0, 200}, {1, 100}, {2, 60}, {3, 120}};
  struct Case {
    bool shortcutTable;
    SInt16 code;
    bool found;
    // In the shortcuts table code 2 is the fourth entry, so its position is 3, and its left edge
    // is 100 + 60 = 160 because the 50 of the entry with code -1 is skipped. Code 6 starts at 100
    // + 60 + 80 + 90 = 330. In the items table code 3 starts at 200 + 100 + 60 = 360.
    SInt16 position, left;
  } cases[] = {
      {true, 0, true, 0, 0},  {true, 2, true, 3, 160}, {true, 6, true, 6, 330},  {true, -1, false, 0, 0},
      {true, 5, false, 0, 0}, {false, 0, true, 0, 0},  {false, 3, true, 3, 360}, {false, 4, false, 0, 0},
  };
  // Code -1 is not found although an entry holds it, and 5 is not matched by the entry with -5.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.shortcutTable ? " in the shortcuts table" : " in the items table"));
    SInt16 position = -7, left = -7;
    bool found = c.shortcutTable ? find_column_index(shortcuts, c.code, &position, &left)
                                 : find_item_column_index(items, c.code, &position, &left);
    EXPECT_EQ(found, c.found);
    if (found) {
      EXPECT_EQ(position, c.position);
      EXPECT_EQ(left, c.left);
    }
  }

  // The index is the sort key and the value is the column it selects. Keys 0 and 8 select no
  // column and give -1, while 4, 6 and 7 fall on column 0 like key 1.
  const SInt16 itemColumns[] = {-1, 0, 3, 2, 0, 1, 0, 0, -1};
  for (SInt32 key = 0; key <= 8; ++key) EXPECT_EQ(item_sort_key_to_column(key), itemColumns[key]) << key;
  EXPECT_EQ(item_sort_key_to_column(-3), -1);
  // Here keys 7 and 8 both select column 6, and a key outside the table gives column 0 instead of
  // -1.
  const SInt16 shortcutColumns[] = {0, 0, 4, 1, 0, 3, 5, 6, 6, 2, 0};
  for (SInt32 key = 0; key <= 10; ++key) EXPECT_EQ(shortcut_sort_key_to_column(key), shortcutColumns[key]) << key;
  EXPECT_EQ(shortcut_sort_key_to_column(-1), 0);
}

TEST_F(ListCallbacksTest, RowIcons) {
  // Needed for the last part of the test, where the application's own image is read from its
  // bundle.
  ApplicationBundle bundle;
  Utilities::Icon file = item_icon(Item("notes.txt", kItemFile, 1, 0));
  Utilities::Icon link = item_icon(Item("notes.txt", kItemLink, 1, 0));
  Utilities::Icon folder = item_icon(Item("pub", kItemFolder, 1, 0));
  // A plain file's icon is not a composite. A link's icon is one, made of the file's icon as base
  // and the link emblem as badge.
  EXPECT_EQ(QuoltIconRefGetCompositeBase(file.Get()), nullptr);
  ASSERT_NE(QuoltIconRefGetCompositeBadge(link.Get()), nullptr);
  EXPECT_STREQ(QuoltIconRefGetThemeName(QuoltIconRefGetCompositeBadge(link.Get())), "emblem-symbolic-link");
  // Compares the drawn images, since equal icons need not share one reference. Both items are
  // named notes.txt, so their base images should match.
  EXPECT_EQ(QuoltIconRefCreateImage(QuoltIconRefGetCompositeBase(link.Get()), 32),
            QuoltIconRefCreateImage(file.Get(), 32));
  EXPECT_NE(folder.Get(), file.Get());

  // In the shortcuts list a link is drawn with the folder icon and has no badge of its own to
  // check.
  struct Case {
    SInt16 type;
    const char* theme;
  } cases[] = {{kItemFolder, "folder"}, {kItemLink, "folder"}, {kItemFile, "text-x-generic"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    IconRef icon = nullptr;
    ASSERT_EQ(shortcut_item_icon(c.type, &icon), noErr);
    EXPECT_STREQ(QuoltIconRefGetThemeName(icon), c.theme);
    // The icon is handed over with a reference that the caller has to release.
    ReleaseIconRef(icon);
  }
  // Anything else: the application's own image, from its bundle.
  IconRef unknown = nullptr;
  ASSERT_EQ(shortcut_item_icon(kItemUnknown, &unknown), noErr);
  // No theme name means that the icon was not taken from the desktop's theme.
  EXPECT_EQ(QuoltIconRefGetThemeName(unknown), nullptr);
  QImage image = QuoltIconRefCreateImage(unknown, 32);
  // A centre pixel that is not fully transparent shows that an image was really loaded.
  EXPECT_GT(qAlpha(image.pixel(16, 16)), 0);
  ReleaseIconRef(unknown);
}

namespace {

// The Open command's dialog as the application runs it: its user data says
// kind 7, and its owner disposes of it at the end.
void OpenDialogEvents(NavEventCallbackMessage message, NavCBRecPtr record, void* context) {
  // The program's handler sees each message first, the terminating one included, and the dialog is
  // disposed of after that. Disposing first would hand the handler a record about a dialog that is
  // gone.
  handle_nav_event(message, record, context);
  if (message == kNavCBTerminate) NavDialogDispose(record->context);
}

}  // namespace

TEST_F(ListCallbacksTest, TheOpenDialogReopensWhereItWasLastAccepted) {
  // Remembered folders outlast a dialog, so one left by an earlier test would change where the
  // first dialog opens.
  forget_nav_locations();
  testpeers::TempFolder temp;
  for (const char* folder : {"first", "second"}) ASSERT_EQ(mkdir((temp / folder).c_str(), 0700), 0);
  testpeers::WriteFile(temp / "first/one.txt", "1");
  Utilities::Window parent = LoadWindow("Connection");
  parent.Show();
  // The dialogs get the address of this one object. The test later assigns to it to change the
  // kind that the next dialog reports.
  nav_dialog_context context{kNavContextOpenChoose, nullptr, 0, false};
  auto open = [&] {
    NavDialogCreationOptions options;
    NavGetDefaultDialogCreationOptions(&options);
    // Window modality lets NavDialogRun return while the dialog is still up, so the test can work
    // it through Qt afterwards.
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = parent.Get();
    NavDialogRef dialog = nullptr;
    EXPECT_EQ(NavCreateChooseFileDialog(&options, nullptr, OpenDialogEvents, nullptr, nullptr, &context, &dialog),
              noErr);
    EXPECT_EQ(NavDialogRun(dialog), noErr);
    return QuoltFileDialogOf(dialog);
  };
  auto shown = [](QFileDialog* dialog) { return dialog->directory().absolutePath().toStdString(); };

  QFileDialog* first = open();
  // The folder used when nothing is remembered, kept to compare with the later dialogs.
  const std::string home = shown(first);
  first->setDirectory(QString::fromStdString(temp / "first"));
  first->selectFile(QString::fromStdString(temp / "first/one.txt"));
  // QFileDialog declares accept as protected, but it is public in QDialog; the call is virtual, so
  // the file dialog's own version still runs.
  static_cast<QDialog*>(first)->accept();

  QFileDialog* second = open();
  EXPECT_EQ(shown(second), temp / "first");
  second->setDirectory(QString::fromStdString(temp / "second"));
  second->reject();  // changes nothing

  QFileDialog* third = open();
  // The second dialog had moved to another folder before it was cancelled, so opening in the first
  // one shows that only accepting stores a place.
  EXPECT_EQ(shown(third), temp / "first");
  third->reject();

  // Another kind of dialog is none of its business.
  forget_nav_locations();
  nav_dialog_context other{2, nullptr, 0, false};
  context = other;
  QFileDialog* fourth = open();
  // With the memory cleared and another kind in the context, the dialog opens in the default
  // folder.
  EXPECT_EQ(shown(fourth), home);
  fourth->setDirectory(QString::fromStdString(temp / "second"));
  fourth->selectFile(QString::fromStdString(temp / "second"));
  fourth->reject();
  context = nav_dialog_context{kNavContextOpenChoose, nullptr, 0, false};
  QFileDialog* fifth = open();
  EXPECT_EQ(shown(fifth), home);
  fifth->reject();
}

namespace {

// The data browser callbacks below are plain functions without a context argument, so the rows
// they serve are kept in this static map, keyed by item ID.
std::map<DataBrowserItemID, item_rec>& Rows() {
  static std::map<DataBrowserItemID, item_rec> rows;
  return rows;
}

OSStatus RowData(ControlRef, DataBrowserItemID id, DataBrowserPropertyID property, DataBrowserItemDataRef data,
                 Boolean setValue) {
  // The list is read only: a request to store a value is refused.
  if (setValue) return errDataBrowserPropertyNotSupported;
  // Taken by reference, so a kind that item_column_text works out is kept in the map for the next
  // request. An unknown ID would add an empty record.
  item_rec& item = Rows()[id];
  // Column properties are numbered upwards from 'QLC0', so 'QLC2' gives column 2. The column setup
  // in the test uses the same numbering.
  SInt16 column = SInt16(property - FOUR_CHAR_CODE("QLC0"));
  // item_column_text gives an empty text for the name column, so the name is taken from the
  // record.
  std::string text = column == kItemColumnName ? std::string(item.name) : item_column_text(item, column);
  if (column == kItemColumnName) {
    Utilities::Icon icon = item_icon(item);
    QuoltSetDataBrowserItemDataImage(data, QuoltIconRefCreateImage(icon.Get(), 16));
  }
  return SetDataBrowserItemDataText(data, Whisper::MakeCFString(text).Get());
}

// Orders by ID whatever the sort column, so rows 0 to 3 hold the IDs 1 to 4. The row numbers used
// in the checks rely on it.
Boolean RowOrder(ControlRef, DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID) { return a < b; }

}  // namespace

TEST_F(ListCallbacksTest, ScreenshotOfTransferWindowRows) {
  const SInt64 date = SomeDate();
  Rows() = {{1, Item("incoming", kItemFolder, -1, date)},
            {2, Item("notes.txt", kItemFile, 1025, date)},
            {3, Item("latest.txt", kItemLink, 20, 0)},
            {4, Item("empty.dat", kItemFile, -1, date)}};
  // Loaded while the test bundle is still set, because the program's bundle that replaces it
  // further down does not stand for the test windows.
  Utilities::Window window = LoadWindow("Connection");
  QuoltWidgetOfWindow(window.Get())->resize(620, 200);
  window.Show();
  ApplicationBundle bundle;
  // The order is top, left, bottom, right: 200 high and 620 wide, as the window was sized.
  Rect bounds{0, 0, 200, 620};
  ::ControlRef list = nullptr;
  ASSERT_EQ(CreateDataBrowserControl(window.Get(), &bounds, kDataBrowserListView, &list), noErr);
  DataBrowserCallbacks callbacks{};
  InitDataBrowserCallbacks(&callbacks);
  callbacks.u.v1.itemDataCallback = RowData;
  callbacks.u.v1.itemCompareCallback = RowOrder;
  SetDataBrowserCallbacks(list, &callbacks);
  const char* titles[] = {"Name", "Kind", "Size", "Date"};
  const UInt16 widths[] = {160, 150, 80, 220};
  for (SInt16 column = 0; column < 4; ++column) {
    // The header description refers to this string without owning it, so it has to live until the
    // column has been added.
    Whisper::MCFObject<CFStringRef> title = Whisper::MakeCFString(titles[column]);
    DataBrowserListViewColumnDesc desc{};
    desc.propertyDesc = {DataBrowserPropertyID(FOUR_CHAR_CODE("QLC0") + column), kDataBrowserTextType, 0};
    desc.headerBtnDesc = {kDataBrowserListViewLatestHeaderDesc, 40, 400, 0, title.Get(), kDataBrowserOrderIncreasing};
    ASSERT_EQ(AddDataBrowserListViewColumn(list, &desc, kDataBrowserListViewAppendColumn), noErr);
    SetDataBrowserTableViewNamedColumnWidth(list, desc.propertyDesc.propertyID, widths[column]);
  }
  const DataBrowserItemID ids[] = {1, 2, 3, 4};
  ASSERT_EQ(AddDataBrowserItems(list, kDataBrowserNoItem, 4, ids, 0), noErr);
  SetDataBrowserSortProperty(list, FOUR_CHAR_CODE("QLC0"));

  auto* view = static_cast<QTableView*>(QuoltWidgetOfControl(list));
  // Row 2 is ID 3, the link. Its record holds a size of 20, yet the cell has to show the dash.
  QModelIndex linkSize = view->model()->index(2, kItemColumnSize);
  EXPECT_EQ(view->model()->data(linkSize).toString(), "-");
  EXPECT_EQ(view->model()->data(view->model()->index(3, kItemColumnDate)).toString().toStdString(),
            item_column_text(Rows()[4], kItemColumnDate));
  QImage shot = view->grab().toImage();
  std::string path = "list_rows.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(shot.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());

  // The link's row: its name starts after the room for its icon, and its
  // size cell shows the dash.
  auto inkIn = [&](int row, int column, int fromX, int toX) {
    // Counts the dark pixels between two x positions of a cell. The cell's rectangle is relative
    // to the viewport, while the screenshot covers the whole view with its header, so the corner
    // is mapped first.
    QRect cell = view->visualRect(view->model()->index(row, column));
    QPoint origin = view->viewport()->mapTo(view, cell.topLeft());
    int ink = 0;
    // The right end is cut to the cell's width, so a generous toX such as 200 does not count
    // pixels of the next column.
    for (int x = fromX; x < std::min(toX, cell.width()); ++x)
      for (int y = 0; y < cell.height(); ++y)
        if (shot.pixelColor(origin + QPoint(x, y)).lightness() < 128) ++ink;
    return ink;
  };
  // Dark text that began within the first 18 pixels would run into the room kept for the icon.
  EXPECT_EQ(inkIn(2, kItemColumnName, 0, 18), 0);
  EXPECT_GT(inkIn(2, kItemColumnName, 18, 200), 20);
  EXPECT_GT(inkIn(2, kItemColumnSize, 0, 200), 0);
  // Row 1 is the file of 1025 bytes. Its size text has to leave more ink than the link's single
  // dash.
  EXPECT_GT(inkIn(1, kItemColumnSize, 0, 200), inkIn(2, kItemColumnSize, 0, 200));
}
