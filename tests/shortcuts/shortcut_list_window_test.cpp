#include "tests/shortcuts/shortcut_list_test_support.h"

#include "core/LocalizedText.h"
#include "platform/MemoryManager/MacMemory.h"
#include "ui/Event.h"
#include "ui/EventTarget.h"
#include "ui/Window.h"

#include <QHeaderView>
#include <QImage>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ShortcutListWindows = ShortcutListTest;

std::string TitleOf(BookmarkWindow* window) { return Utilities::WindowRef(window->window).GetTitle(); }

std::vector<BookmarkWindow*> OpenRecords() {
  std::vector<BookmarkWindow*> open;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i)
    if (shortcut_list_window_slot(i)->window != nullptr) open.push_back(shortcut_list_window_slot(i));
  return open;
}

ColumnEntry Saved(SInt16 kind, SInt16 width, const char* title = "") {
  ColumnEntry entry{};
  std::strncpy(entry.title, title, sizeof entry.title - 1);
  entry.kind = kind;
  entry.width = width;
  return entry;
}

// A handle holding the entries back to back, as list files give them.
struct SavedColumns {
  explicit SavedColumns(const std::vector<ColumnEntry>& entries)
      : handle(NewHandle(Size(entries.size() * sizeof(ColumnEntry)))) {
    if (!entries.empty()) std::memcpy(*handle, entries.data(), entries.size() * sizeof(ColumnEntry));
  }
  ~SavedColumns() { DisposeHandle(handle); }
  SavedColumns(const SavedColumns&) = delete;
  SavedColumns& operator=(const SavedColumns&) = delete;
  Handle handle;
};

TEST_F(ShortcutListWindows, NewListCommandNumbersUntitledListsAndATitledListLeavesTheCounter) {
  auto new_list = [] { EXPECT_EQ(new_shortcut_list_window(), noErr); };
  new_list();
  new_list();
  ASSERT_EQ(OpenRecords().size(), 2u);
  EXPECT_EQ(TitleOf(OpenRecords()[0]), "untitled shortcut list 0");
  EXPECT_EQ(TitleOf(OpenRecords()[1]), "untitled shortcut list 1");
  for (BookmarkWindow* window : OpenRecords()) {
    EXPECT_EQ(Utilities::WindowRef(window->window).GetKind(), kShortcutListWindowKind);
    EXPECT_EQ(shortcut_list_window_record(window->window), window);
    EXPECT_EQ(window->modified, 0);
  }

  BookmarkWindow* titled = Open("Work Servers");
  EXPECT_EQ(TitleOf(titled), "Work Servers");
  new_list();
  ASSERT_EQ(OpenRecords().size(), 4u);
  EXPECT_EQ(TitleOf(OpenRecords()[3]), "untitled shortcut list 2");
}

TEST_F(ShortcutListWindows, TitlesAreCutAtWholeCharacters) {
  struct Case {
    std::string title;
    size_t bytes;
  };
  const Case cases[] = {
      {std::string(300, 'a'), 255},
      {std::string(255, 'b'), 255},
      // Two-byte characters: the 128th would end at byte 256.
      {[] {
         std::string text;
         for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
         return text;
       }(),
       254},
      // A four-byte character across the limit goes whole.
      {std::string(253, 'c') + "\xF0\x9F\x94\x92", 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.size());
    BookmarkWindow* window = Open(c.title.c_str(), false);
    ASSERT_NE(window, nullptr);
    std::string shown = TitleOf(window);
    EXPECT_EQ(shown.size(), c.bytes);
    EXPECT_EQ(shown, c.title.substr(0, c.bytes));
    close_shortcut_list_window(window);
  }
}

TEST_F(ShortcutListWindows, TheWindowShowsFiveHeadersWithTheClosedLock) {
  BookmarkWindow* window = Open();
  ShortcutRecord sftp = MakeShortcut("Build Server", "sftp://builder@build.example.com/srv/builds");
  sftp.connection_kind = kShortcutConnectionSFTP;
  add_shortcut_record(&sftp, window);
  Fill(window, {"Mirror", "Archive"}, kFileShortcut);
  QTableView* view = ViewOf(window);
  ASSERT_NE(view, nullptr);
  QWidget* top = view->window();
  top->resize(640, 240);
  FlushEvents();

  const std::vector<std::pair<DataBrowserPropertyID, std::string>> expected = {{FOUR_CHAR_CODE("ULC0"), "Name"},
                                                                               {FOUR_CHAR_CODE("ULC3"), "Hostname"},
                                                                               {FOUR_CHAR_CODE("ULC4"), ""},
                                                                               {FOUR_CHAR_CODE("ULC5"), "Username"},
                                                                               {FOUR_CHAR_CODE("ULC6"), "Path"}};
  UInt32 count = 0;
  ASSERT_EQ(GetDataBrowserTableViewColumnCount(window->browser, &count), noErr);
  ASSERT_EQ(count, expected.size());
  QHeaderView* header = view->horizontalHeader();
  for (UInt32 i = 0; i < count; ++i) {
    DataBrowserPropertyID property = 0;
    ASSERT_EQ(GetDataBrowserTableViewColumnProperty(window->browser, i, &property), noErr);
    EXPECT_EQ(property, expected[i].first);
    int logical = header->logicalIndex(int(i));
    EXPECT_EQ(view->model()->headerData(logical, Qt::Horizontal).toString().toStdString(), expected[i].second);
  }
  UInt16 lock_width = 0;
  ASSERT_EQ(GetDataBrowserTableViewNamedColumnWidth(window->browser, FOUR_CHAR_CODE("ULC4"), &lock_width), noErr);
  EXPECT_EQ(lock_width, 54);
  EXPECT_EQ(window->columns[2].kind, kShortcutListLockKind);
  EXPECT_EQ(window->columns[2].flags[0], 1);
  EXPECT_EQ(window->columns[5].kind, kShortcutListNoKind);

  // The rows show the host, user and path of each shortcut's URL.
  EXPECT_EQ(view->model()->data(view->model()->index(0, 1)).toString().toStdString(), "build.example.com");
  EXPECT_EQ(view->model()->data(view->model()->index(0, 3)).toString().toStdString(), "builder");

  QImage shot = top->grab().toImage();
  std::string path = "shortcut_list_window.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(shot.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());

  // The lock's header shows the golden lock at its start and nothing after
  // it; the Hostname header shows its title's dark strokes.
  auto ink_in = [&](int logical, int from_x, int to_x, auto&& is_ink) {
    const QPoint origin = header->mapTo(top, QPoint(header->sectionViewportPosition(logical), 0));
    int ink = 0;
    for (int x = from_x; x < to_x; ++x)
      for (int y = 2; y < header->height() - 2; ++y)
        if (is_ink(shot.pixelColor(origin + QPoint(x, y)))) ++ink;
    return ink;
  };
  auto golden = [](const QColor& color) {
    return color.hsvSaturation() > 90 && color.hue() >= 25 && color.hue() <= 60;
  };
  auto dark = [](const QColor& color) { return color.lightness() < 110; };
  const int lock = 2;
  const int lock_section = header->sectionSize(lock);
  EXPECT_GT(ink_in(lock, 0, 24, golden), 10);
  EXPECT_EQ(ink_in(lock, 26, lock_section - 4, golden), 0);
  EXPECT_EQ(ink_in(lock, 26, lock_section - 4, dark), 0);
  EXPECT_GT(ink_in(1, 2, 60, dark), 10);
  EXPECT_EQ(ink_in(1, 2, 60, golden), 0);
  // A row of the SFTP shortcut shows its lock too.
  const QRect cell = view->visualRect(view->model()->index(0, 2));
  int row_ink = 0;
  const QPoint cell_origin = view->viewport()->mapTo(top, cell.topLeft());
  for (int x = 0; x < cell.width(); ++x)
    for (int y = 0; y < cell.height(); ++y)
      if (golden(shot.pixelColor(cell_origin + QPoint(x, y)))) ++row_ink;
  EXPECT_GT(row_ink, 10);
}

TEST_F(ShortcutListWindows, SavedColumnsAreMadeSafeAndComplete) {
  struct Case {
    const char* what;
    std::vector<ColumnEntry> saved;
    std::vector<std::pair<SInt16, SInt16>> columns;  // kind, width
  };
  const Case cases[] = {
      {"size and date are dropped",
       {Saved(0, 150), Saved(1, 60), Saved(2, 90), Saved(3, 120), Saved(4, 60), Saved(5, 80), Saved(6, 200)},
       {{0, 150}, {3, 120}, {4, 60}, {5, 80}, {6, 200}}},
      {"a missing lock goes before Path",
       {Saved(0, 150), Saved(6, 200), Saved(3, 120)},
       {{0, 150}, {4, 54}, {6, 200}, {3, 120}}},
      {"a missing lock without Path goes last", {Saved(0, 150), Saved(3, 120)}, {{0, 150}, {3, 120}, {4, 54}}},
      {"a narrow lock is widened to 54", {Saved(4, 20), Saved(0, 150)}, {{4, 54}, {0, 150}}},
      {"kinds outside 0..6 are left out", {Saved(9, 30), Saved(-3, 40), Saved(0, 150)}, {{0, 150}, {4, 54}}},
      {"never more than the seven slots",
       {Saved(0, 10), Saved(3, 11), Saved(5, 12), Saved(0, 13), Saved(3, 14), Saved(5, 15), Saved(0, 16), Saved(3, 17),
        Saved(6, 18)},
       {{0, 10}, {3, 11}, {5, 12}, {0, 13}, {3, 14}, {5, 15}, {4, 54}}},
  };
  auto measure = [](const std::string& text) { return int(text.size()) * 7; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedColumns saved(c.saved);
    ColumnEntry columns[kShortcutListColumnSlots];
    make_shortcut_list_columns(saved.handle, measure, columns);
    std::vector<std::pair<SInt16, SInt16>> made;
    for (const ColumnEntry& entry : columns)
      if (entry.kind >= 0) made.emplace_back(entry.kind, entry.width);
    EXPECT_EQ(made, c.columns);
    for (size_t i = made.size(); i < kShortcutListColumnSlots; ++i) EXPECT_EQ(columns[i].kind, kShortcutListNoKind);
  }

  // In a window the titles are today's texts, whatever the list file held;
  // a title that fills its 64 bytes without an end is read no further.
  ColumnEntry unended = Saved(5, 90);
  std::memset(unended.title, 'x', sizeof unended.title);
  SavedColumns saved({Saved(0, 150, "Old Name"), Saved(3, 120, "Server"), unended, Saved(6, 200, "Folder")});
  BookmarkWindow* window = nullptr;
  ASSERT_EQ(open_shortcut_list_window("Saved", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, saved.handle, true, &window),
            noErr);
  const char* titles[] = {"Name", "Hostname", "Username", "", "Path"};
  const SInt16 kinds[] = {0, 3, 5, 4, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(window->columns[i].kind, kinds[i]);
    EXPECT_STREQ(window->columns[i].title,
                 kinds[i] == 4 ? "" : Localize(titles[i], "Shortcut List Column Title").c_str());
  }
  UInt16 width = 0;
  ASSERT_EQ(GetDataBrowserTableViewNamedColumnWidth(window->browser, FOUR_CHAR_CODE("ULC3"), &width), noErr);
  EXPECT_EQ(width, 120);
}

TEST_F(ShortcutListWindows, CheckSavedColumnsRefusesRepeatedKindsAndEmptyWidths) {
  struct Case {
    const char* what;
    std::vector<ColumnEntry> saved;
    bool accepted;
  };
  const Case cases[] = {
      {"the defaults", {Saved(0, 150), Saved(3, 120), Saved(4, 54), Saved(5, 80), Saved(6, 200)}, true},
      {"none at all", {}, true},
      {"a repeated kind", {Saved(0, 150), Saved(3, 120), Saved(0, 90)}, false},
      {"a repeated size column", {Saved(1, 50), Saved(1, 50)}, false},
      {"a width of 0", {Saved(0, 150), Saved(5, 0)}, false},
      {"a negative width", {Saved(6, -20)}, false},
      {"kinds outside 0..6 do not count", {Saved(7, 0), Saved(7, 0), Saved(-1, -5), Saved(0, 1)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedColumns saved(c.saved);
    EXPECT_EQ(check_saved_columns(saved.handle), c.accepted);
  }
}

TEST_F(ShortcutListWindows, TheTableHolds256WindowsAndThe257thFailsWithoutHarm) {
  std::vector<BookmarkWindow*> opened;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i) {
    BookmarkWindow* window = nullptr;
    const std::string title = "List " + std::to_string(i);
    ASSERT_EQ(
        open_shortcut_list_window(title.c_str(), Rect{80, 80, 300, 480}, "DejaVu Sans", 10, nullptr, false, &window),
        noErr);
    opened.push_back(window);
  }
  BookmarkWindow* untouched = reinterpret_cast<BookmarkWindow*>(0x1);
  EXPECT_EQ(
      open_shortcut_list_window("One too many", Rect{80, 80, 300, 480}, "DejaVu Sans", 10, nullptr, false, &untouched),
      memFullErr);
  EXPECT_EQ(untouched, reinterpret_cast<BookmarkWindow*>(0x1));
  for (int i = 0; i < kShortcutListWindowTableSize; ++i) {
    ASSERT_EQ(opened[size_t(i)], shortcut_list_window_slot(i));
    EXPECT_EQ(TitleOf(opened[size_t(i)]), "List " + std::to_string(i));
    EXPECT_EQ(shortcut_list_window_record(opened[size_t(i)]->window), opened[size_t(i)]);
  }

  // Closing one frees its slot for the next window.
  close_shortcut_list_window(opened[100]);
  EXPECT_EQ(opened[100]->window, nullptr);
  BookmarkWindow* again = nullptr;
  ASSERT_EQ(open_shortcut_list_window("Again", Rect{80, 80, 300, 480}, "DejaVu Sans", 10, nullptr, false, &again),
            noErr);
  EXPECT_EQ(again, opened[100]);
  EXPECT_EQ(TitleOf(opened[99]), "List 99");
}

TEST_F(ShortcutListWindows, ACreationFailingPartWayFreesItsSlot) {
  BookmarkWindow* first = Open("First");
  // The shell's window set-up fails after the slot was taken.
  shortcut_list_window_hooks().install_window_commands = [](::WindowRef) { throw std::runtime_error("refused"); };
  BookmarkWindow* untouched = reinterpret_cast<BookmarkWindow*>(0x1);
  const OSStatus status =
      open_shortcut_list_window("Second", Rect{80, 80, 300, 480}, "DejaVu Sans", 10, nullptr, true, &untouched);
  shortcut_list_window_hooks().install_window_commands = nullptr;
  EXPECT_EQ(status, paramErr);
  EXPECT_EQ(untouched, reinterpret_cast<BookmarkWindow*>(0x1));
  EXPECT_EQ(shortcut_list_window_slot(1)->window, nullptr);
  EXPECT_EQ(shortcut_list_window_slot(1)->shortcuts, nullptr);
  ASSERT_EQ(OpenRecords().size(), 1u);
  EXPECT_EQ(OpenRecords()[0], first);

  BookmarkWindow* second = Open("Second");
  EXPECT_EQ(second, shortcut_list_window_slot(1));
  EXPECT_EQ(TitleOf(second), "Second");
}

TEST_F(ShortcutListWindows, ClosingTheWindowFreesItsSlot) {
  BookmarkWindow* window = Open("Closing");
  ::WindowRef ref = window->window;
  ASSERT_EQ(shortcut_list_window_record(ref), window);
  Utilities::Event close = Utilities::Event::Create(kEventClassWindow, kEventWindowClose);
  ASSERT_EQ(SetEventParameter(close.Get(), kEventParamDirectObject, typeWindowRef, sizeof ref, &ref), noErr);
  EXPECT_TRUE(Utilities::WindowRef(ref).SendEvent(close));
  EXPECT_TRUE(RunLoopUntil([&] { return window->window == nullptr; }));
  EXPECT_EQ(shortcut_list_window_record(ref), nullptr);
}

}  // namespace
