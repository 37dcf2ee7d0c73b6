// Shortcut list files, shortcut documents, the main shortcuts window and
// the saving and closing of list windows, in a keyring of their own (this
// program runs inside run-in-keyring.sh). The fixtures are written by
// make_list_fixtures.py from the formats' descriptions.
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "files/FilesAndForks.h"
#include "platform/Files/AppleDouble.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "shortcuts/ShortcutListCommands.h"
#include "shortcuts/ShortcutListParsing.h"
#include "shortcuts/ShortcutListSaving.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "ui/CommandIDs.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/EventParameters.h"
#include "ui/Menu.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string SourceDir() { return std::getenv("QUOLT_SOURCE_DIR"); }

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

struct Folder {
  FSVolumeRefNum volume = 0;
  SInt32 id = 0;
};

Folder FolderOf(const std::string& path) {
  FSRef ref;
  FSCatalogInfo info;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  return Folder{info.volume, SInt32(info.nodeID)};
}

std::string Row(const ShortcutRecord& r) {
  std::ostringstream out;
  out << shortcut_record_name(&r) << "|" << shortcut_record_url(&r) << "|" << SInt16(r.item_kind) << "|"
      << SInt64(r.size) << "|" << int(r.connection_kind) << "|" << int(r.protection) << "|"
      << shortcut_record_extra(&r);
  return out.str();
}

std::vector<std::string> Rows(BookmarkWindow* window) {
  std::vector<std::string> rows;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) rows.push_back(Row(record));
  end_shortcut_iteration(&iterator);
  return rows;
}

std::string Columns(BookmarkWindow* window) {
  refresh_column_entries(window);
  std::string out;
  for (const ColumnEntry& entry : window->columns)
    if (entry.kind >= 0) out += std::to_string(entry.kind) + ":" + std::to_string(entry.width) + " ";
  return out;
}

std::string Title(BookmarkWindow* window) { return Utilities::WindowRef(window->window).GetTitle(); }

std::string Fixtures() {
  static testpeers::TempFolder* folder = [] {
    auto* made = new testpeers::TempFolder("list-fixtures");
    EXPECT_EQ(testpeers::RunProgram(
                  {"/usr/bin/python3", SourceDir() + "/tests/shortcuts/files/make_list_fixtures.py", made->Path()}),
              0);
    return made;
  }();
  return folder->Path();
}

// The password the keyring keeps for a server, as secret-tool shows it.
std::string KeyringEntriesFor(const std::string& server) {
  testpeers::TempFolder scratch("secret-tool");
  const std::string log = scratch / "out";
  testpeers::Process({"/usr/bin/secret-tool", "search", "--all", "server", server}, {}, log).Wait();
  return testpeers::ReadFile(log);
}

bool SendCommand(BookmarkWindow* window, UInt32 id) {
  HICommandExtended command{};
  command.commandID = id;
  ::EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  const OSStatus status = SendEventToEventTarget(event, GetWindowEventTarget(window->window));
  ReleaseEvent(event);
  return status == noErr;
}

void SendClose(::WindowRef window, OSType option) {
  Utilities::Event close = Utilities::Event::Create(kEventClassWindow, kEventWindowClose);
  close.SetWindow(Utilities::WindowRef(window));
  close.SetParameter<Utilities::eventParamCloseSaveOption>(option);
  Utilities::WindowRef(window).SendEvent(close);
}

struct MenuState {
  bool enabled = false, shown = false;
};

MenuState MenuStateOf(BookmarkWindow* window, UInt32 id) {
  Utilities::Menu menu(MenuID(9101), 0);
  Utilities::MenuItemRef item = menu.Append("Item", false);
  item.SetCommandID(id);
  HICommandExtended command{};
  command.attributes = kHICommandFromMenu;
  command.commandID = id;
  command.source.menu.menuRef = menu.Get();
  command.source.menu.menuItemIndex = item.GetIndex();
  ::EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, GetCurrentEventTime(), kEventAttributeNone,
              &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  SendEventToEventTarget(event, GetWindowEventTarget(window->window));
  ReleaseEvent(event);
  return MenuState{item.IsEnabled(), !item.TestAttributes(kMenuItemAttrHidden)};
}

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

class ShortcutListFileTest : public ShortcutListTest {
 public:
  void TearDown() override {
    sShortcutsWindow = nullptr;
    ShortcutListTest::TearDown();
  }

  static BookmarkWindow* Read(const std::string& path, OSErr expected = noErr) {
    BookmarkWindow* window = nullptr;
    EXPECT_EQ(read_shortcut_list(SpecOf(path), false, &window), expected) << path;
    FlushEvents();
    return expected == noErr ? window : nullptr;
  }

  static BookmarkWindow* SavedList(const std::string& folder, const std::string& name,
                                   const std::vector<ShortcutRecord>& records) {
    BookmarkWindow* window = Open(name.c_str());
    for (const ShortcutRecord& record : records) add_shortcut_record(&record, window);
    const Folder where = FolderOf(folder);
    EXPECT_EQ(save_shortcut_list_as_file(window, where.volume, where.id, name.c_str()), noErr);
    return window;
  }
};

TEST_F(ShortcutListFileTest, FixturesReadAsTheFileFormatSays) {
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 300; ++i) name += "\xc3\xa9";
    return name;
  }();
  const struct Case {
    const char* file;
    std::vector<std::string> rows;
    bool modified = false;
    bool has_file = true;
  } cases[] = {
      {"five fields", {"Old|ftp://old.example.com/pub/|1|-1|0|1|"}},
      {"crlf", {"A|ftp://a.example.com/|1|-1|0|0|", "B|ftp://b.example.com/x|3|12|0|0|"}},
      {"no final cr", {"A|ftp://a.example.com/|1|-1|0|0|", "B|ftp://b.example.com/x|3|12|3|1|third"}},
      {"sizes", {"Neg|ftp://n.example.com/|-1|-1|0|0|"}},
      {"mac roman", {"Caf\xc3\xa9|ftp://c.example.com/|1|-1|0|0|"}},
      {"scrambled", {"S|ftp://alice:pw1@s.example.com/|1|-1|0|0|"}},
      {"no password", {"U|ftp://bob:@u.example.com/|1|-1|0|0|"}},
      {"bad url", {"Good|ftp://g.example.com/|1|-1|0|0|"}},
      {"repeated kind", {"One|ftp://one.example.com/|1|-1|0|0|"}, true},
      {"zero width", {"One|ftp://one.example.com/|1|-1|0|0|"}, true},
      {"old list",
       {"Doc|ftp://d.example.com/x/|1|-1|0|0|", "Site|ftp://host.example.com/%2Fpub/a%3ab|1|-1|0|0|"},
       false,
       false},
      {"one url", {"one url|ftp://one.example.com/pub/|1|-1|0|0|"}, false, false},
      {"several urls",
       {"a.txt|ftp://two.example.com/a.txt|3|-1|0|0|", "d|sftp://three.example.com/d/|1|-1|3|1|"},
       false,
       false},
      {"unknown type", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BookmarkWindow* window = Read(Fixtures() + "/" + c.file);
    ASSERT_NE(window, nullptr);
    std::vector<std::string> rows = Rows(window);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(window->modified != 0, c.modified);
    EXPECT_EQ(shortcut_list_has_file(window), c.has_file);
    EXPECT_EQ(Title(window), c.file);
    if (c.modified) {
      EXPECT_EQ(Columns(window).substr(0, 2), "0:") << "the default columns, Name first";
    }
    close_shortcut_list_window(window);
  }

  // A name too long for the record keeps its URL and is cut between characters.
  BookmarkWindow* window = Read(Fixtures() + "/long name");
  ASSERT_NE(window, nullptr);
  ShortcutRecord record;
  ASSERT_TRUE(shortcut_record_at_row(1, &record, window));
  EXPECT_STREQ(shortcut_record_url(&record), "ftp://long.example.com/pub/");
  const std::string name = shortcut_record_name(&record);
  EXPECT_GT(name.size(), 400u);
  EXPECT_LT(name.size(), long_name.size());
  EXPECT_EQ(long_name.compare(0, name.size(), name), 0);
  EXPECT_EQ(name.size() % 2, 0u) << "never half a character";

  // A line without its tab ends the read with paramErr and no window.
  const size_t before = [] {
    size_t open = 0;
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) open += shortcut_list_window_slot(i)->window != nullptr;
    return open;
  }();
  const std::string sidecar = testpeers::ReadFile(Fixtures() + "/._no tab");
  Read(Fixtures() + "/no tab", paramErr);
  EXPECT_EQ(testpeers::ReadFile(Fixtures() + "/._no tab"), sidecar) << "nothing of the file is rewritten";
  size_t after = 0;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i) after += shortcut_list_window_slot(i)->window != nullptr;
  EXPECT_EQ(after, before);
}

// The file keeps a URL's high bytes scrambled; 0xBF, 0xBC, 0xBB and 0xB6
// read back as a tab, a LF, a CR and a NUL. Such a line is no shortcut: kept,
// it would be written back with its control character and break the saved
// list.
TEST_F(ShortcutListFileTest, AURLThatReadsBackWithAControlCharacterIsNoShortcutAndTheListSavesWhole) {
  std::string text = "A\tftp://a.example.com/\t1\t-1\t0\t0\t0\r";
  for (const char* scrambled : {"\xbf", "\xbc", "\xbb", "\xb6", "\xc9"})  // 0xC9 reads back as DEL
    text += std::string("Bad\tftp://b.example.com/") + scrambled + "x\t3\t12\t0\t0\t0\r";
  text += "C\tftp://c.example.com/\xe4\t3\t5\t0\t0\t0\r";  // 0xE4 reads back as R
  std::vector<ShortcutRecord> records;
  ASSERT_EQ(parse_shortcut_list_text(kShortcutListFileType, text, "list", records), noErr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(shortcut_record_url(&records[0]), "ftp://a.example.com/");
  EXPECT_STREQ(shortcut_record_url(&records[1]), "ftp://c.example.com/R");

  std::string saved;
  for (const ShortcutRecord& record : records) saved += format_shortcut_list_line(record);
  std::vector<ShortcutRecord> again;
  ASSERT_EQ(parse_shortcut_list_text(kShortcutListFileType, saved, "list", again), noErr);
  ASSERT_EQ(again.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_STREQ(shortcut_record_url(&again[i]), shortcut_record_url(&records[i]));
}

TEST_F(ShortcutListFileTest, SortKeysColumnsFontAndPositionComeFromTheResources) {
  for (const char* file : {"sort 12", "sort -3"}) {
    SCOPED_TRACE(file);
    BookmarkWindow* window = Read(Fixtures() + "/" + file);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(get_shortcut_list_sort_key(window), 0) << "out of range: unsorted";
  }
  BookmarkWindow* host = Read(Fixtures() + "/sort host");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(get_shortcut_list_sort_key(host), 5);

  BookmarkWindow* window = Read(Fixtures() + "/saved state");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->modified);
  // Path, lock, Name, Hostname in the saved order and widths; titles today's.
  EXPECT_EQ(Columns(window), "6:130 4:60 0:210 3:160 ");
  EXPECT_STREQ(window->columns[0].title, "Path");
  EXPECT_EQ(window->fontSize, 14);
  Rect bounds{};
  GetWindowBounds(window->window, kWindowGlobalPortRgn, &bounds);
  EXPECT_EQ(bounds.top, 120);
  EXPECT_EQ(bounds.left, 140);
  // An empty font name leaves the default font.
  EXPECT_EQ(window->fontID, findFontByName(DefaultShortcutListFont.Get()));
}

TEST_F(ShortcutListFileTest, ADocumentAddsItsShortcutsWithItsAuthLines) {
  const struct Case {
    const char* file;
    std::vector<std::string> rows;
  } cases[] = {
      {"doc gssapi", {"g.example.com|ftp://g.example.com/|1|-1|1|0|"}},
      {"doc krb4", {"f.txt|ftp://k.example.com/pub/f.txt|3|-1|2|1|"}},
      {"doc other auth", {"o.example.com|ftp://o.example.com/|1|-1|0|0|"}},
      // Only CR ends a document's line: with the LF inside it is no URL.
      {"doc lf", {}},
      {"doc single", {"doc single|ftp://s.example.com/pub/|1|-1|0|0|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BookmarkWindow* window = Open();
    EXPECT_EQ(add_shortcut_document(window, SpecOf(Fixtures() + "/" + c.file)), noErr);
    EXPECT_EQ(Rows(window), c.rows);
    EXPECT_EQ(window->modified != 0, !c.rows.empty());
    close_shortcut_list_window(window);
  }
  // The list reader takes LF as a line end: the same document gives two.
  BookmarkWindow* read = Read(Fixtures() + "/doc lf");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Rows(read).size(), 2u);
}

// The second half of the next test: reads the list in a process of its own
// and writes what it shows, for the first half to compare.
TEST_F(ShortcutListFileTest, DISABLED_ReadsTheListForTheOtherProcess) {
  const char* file = std::getenv("QUOLT_TEST_LIST");
  const char* dump = std::getenv("QUOLT_TEST_DUMP");
  ASSERT_TRUE(file != nullptr && dump != nullptr);
  OSType type = 0;
  const FSSpec spec = SpecOf(file);
  ASSERT_EQ(getFileTypeAndCreator(&spec, &type, nullptr), noErr);
  BookmarkWindow* window = Read(file);
  ASSERT_NE(window, nullptr);
  Rect bounds{};
  GetWindowBounds(window->window, kWindowGlobalPortRgn, &bounds);
  std::ofstream out(dump);
  out << (type == kShortcutListFileType ? "QLST" : "other") << "\n";
  for (const std::string& row : Rows(window)) out << row << "\n";
  out << get_shortcut_list_sort_key(window) << "\n"
      << Columns(window) << "\n"
      << window->fontSize << "\n"
      << bounds.top << "," << bounds.left << "\n";
}

TEST_F(ShortcutListFileTest, ASavedListReadsBackInANewProcessWithoutItsPassword) {
  testpeers::TempFolder folder("saved-lists");
  ShortcutRecord ftp = MakeShortcut("Uploads", "ftp://alice:s3cret@127.0.0.1:2121/pub/");
  ShortcutRecord sftp = MakeShortcut("Report", "sftp://bob@files.example.net/home/bob/report.pdf", kFileShortcut);
  sftp.connection_kind = kShortcutConnectionSFTP;
  sftp.protection = 1;
  shortcut_record_set_extra(&sftp, "kept as it is");
  ShortcutRecord tabbed = MakeShortcut("Tab\there", "ftp://zed.example.org/");
  BookmarkWindow* window = Open("Mine");
  for (const ShortcutRecord* record : {&ftp, &sftp, &tabbed}) add_shortcut_record(record, window);
  set_shortcut_list_sort_key(window, 5);
  set_shortcut_list_font(window, window->fontID, 13);
  ASSERT_EQ(
      SetDataBrowserTableViewColumnPosition(window->browser, kShortcutColumnPropertyBase + kShortcutListPathKind, 0),
      noErr);
  FlushEvents();
  const Folder where = FolderOf(folder.Path());
  FSSpec saved;
  ASSERT_EQ(save_shortcut_list_as_file(window, where.volume, where.id, "Mine.list", &saved), noErr);
  EXPECT_EQ(Title(window), "Mine.list");
  EXPECT_FALSE(window->modified);

  const std::string path = folder / "Mine.list";
  EXPECT_EQ(testpeers::ReadFile(path),
            "Uploads\tftp://alice:@127.0.0.1:2121/pub/\t1\t-1\t0\t0\t1\r"
            "Report\tsftp://bob@files.example.net/home/bob/report.pdf\t3\t-1\t0\t3\t1kept as it is\r"
            "Tab here\tftp://zed.example.org/\t1\t-1\t0\t0\t1\r");
  EXPECT_EQ(testpeers::ReadFile(path).find("s3cret"), std::string::npos);
  EXPECT_EQ(testpeers::ReadFile(folder / "._Mine.list").find("s3cret"), std::string::npos);
  const std::string keyring = KeyringEntriesFor("127.0.0.1");
  EXPECT_NE(keyring.find("secret = s3cret"), std::string::npos) << keyring;
  EXPECT_NE(keyring.find("attribute.user = alice"), std::string::npos) << keyring;
  EXPECT_NE(keyring.find("attribute.port = 2121"), std::string::npos) << keyring;

  const std::vector<std::string> shown = Rows(window);
  const std::string columns = Columns(window);
  Rect bounds{};
  GetWindowBounds(window->window, kWindowGlobalPortRgn, &bounds);
  auto expected = [&](const char* kind) {
    std::string text = std::string(kind) + "\n";
    // A tab in a name comes back as a blank.
    for (std::string row : shown) text += std::regex_replace(row, std::regex("\t"), " ") + "\n";
    return text + "5\n" + columns + "\n13\n" + std::to_string(bounds.top) + "," + std::to_string(bounds.left) + "\n";
  };
  ASSERT_EQ(columns.substr(0, 2), "6:") << "Path moved to the front";

  const std::string dump = folder / "dump";
  ASSERT_EQ(testpeers::RunTestsInNewProcess("*DISABLED_ReadsTheListForTheOtherProcess",
                                            {{"QUOLT_TEST_LIST", path}, {"QUOLT_TEST_DUMP", dump}}),
            0);
  std::string read_back = testpeers::ReadFile(dump);
  // The password is in the keyring, not in the list: the row shows none.
  EXPECT_EQ(read_back, expected("QLST"));

  // A copy without its sidecar is still known as a list by its contents,
  // once the document types are installed.
  testpeers::TempFolder prefix("types", 0755);
  ASSERT_EQ(testpeers::RunProgram(
                {"/usr/bin/cmake", "--install", QUOLT_BINARY_DIR, "--component", "desktop", "--prefix", prefix.Path()}),
            0);
  ASSERT_TRUE(testpeers::Exists(prefix / "share/mime/mime.cache"));
  const std::string copy = folder / "copied list";
  ASSERT_EQ(testpeers::RunProgram({"/bin/cp", path, copy}), 0);
  ASSERT_FALSE(testpeers::Exists(folder / "._copied list"));
  ASSERT_EQ(testpeers::RunTestsInNewProcess("*DISABLED_ReadsTheListForTheOtherProcess",
                                            {{"QUOLT_TEST_LIST", copy},
                                             {"QUOLT_TEST_DUMP", dump},
                                             {"XDG_DATA_DIRS", prefix.Path() + "/share:/usr/share"}}),
            0);
  read_back = testpeers::ReadFile(dump);
  EXPECT_EQ(read_back.substr(0, read_back.find('\n')), "QLST");
  EXPECT_NE(read_back.find(shown[0]), std::string::npos);
}

TEST_F(ShortcutListFileTest, AScrambledPasswordMovesToTheKeyringAtTheNextSave) {
  testpeers::TempFolder folder("scrambled");
  const std::string path = folder / "scrambled";
  ASSERT_EQ(testpeers::RunProgram({"/bin/cp", "-p", Fixtures() + "/scrambled", path}), 0);
  ASSERT_EQ(testpeers::RunProgram({"/bin/cp", "-p", Fixtures() + "/._scrambled", folder / "._scrambled"}), 0);
  BookmarkWindow* window = Read(path);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(save_shortcut_list(window), noErr);
  EXPECT_EQ(testpeers::ReadFile(path), "S\tftp://alice:@s.example.com/\t1\t-1\t0\t0\t0\r");
  EXPECT_NE(KeyringEntriesFor("s.example.com").find("secret = pw1"), std::string::npos);
}

TEST_F(ShortcutListFileTest, ASaveFailingPartWayReturnsItsStatusAndKeepsTheOldFile) {
  testpeers::TempFolder folder("failing-save");
  BookmarkWindow* window = SavedList(folder.Path(), "big", {MakeShortcut("First", "ftp://first.example.com/")});
  const std::string before = testpeers::ReadFile(folder / "big");
  for (int i = 0; i < 60; ++i) {
    ShortcutRecord record =
        MakeShortcut("Name " + std::to_string(i), "ftp://host" + std::to_string(i) + ".example.com/a/long/path/");
    add_shortcut_record(&record, window);
  }
  ASSERT_TRUE(window->modified);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const OSErr status = save_shortcut_list(window);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_NE(status, noErr);
  EXPECT_EQ(testpeers::ReadFile(folder / "big"), before);
  EXPECT_TRUE(window->modified);
  EXPECT_TRUE(shortcut_list_has_file(window));
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) entries += !entry.path().empty();
  EXPECT_EQ(entries, 2u) << "the list and its sidecar, no temporary file left";
}

TEST_F(ShortcutListFileTest, TheFirstRunFillsTheMainWindowWithTheDefaultsAndSavesEveryChange) {
  ResetOldPreferencesState();
  LoadPreferences();
  auto pstr = [](const std::string& s) { return std::string(1, char(s.size())) + s; };
  const std::string table = pstr("Zeta") + pstr("zeta.example.com") + pstr("") + pstr("") + pstr("pub/") +
                            pstr("Alpha") + pstr("alpha.example.com:2121") + pstr("anna") + pstr("pw") + pstr("") +
                            std::string(1, '\0');
  OldShortcutTable().assign(table.begin(), table.end());
  FSSpec place;
  ASSERT_EQ(locate_shortcuts_file(&place), fnfErr);
  sShortcutsFileCreated = false;
  ASSERT_EQ(open_shortcuts_window(), noErr);
  BookmarkWindow* main = shortcut_list_window_record(sShortcutsWindow);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(sShortcutsFileCreated);
  EXPECT_EQ(Title(main), "Quolt Shortcuts");
  EXPECT_FALSE(IsWindowVisible(main->window));
  EXPECT_EQ(Rows(main), (std::vector<std::string>{"Alpha|ftp://anna:@alpha.example.com:2121/|1|-1|0|0|",
                                                  "Zeta|ftp://zeta.example.com/pub/|1|-1|0|0|"}));
  FSSpec file;
  ASSERT_EQ(locate_shortcuts_file(&file), noErr);
  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&file, &ref), noErr);
  const std::string path = ref.path;
  EXPECT_EQ(testpeers::ReadFile(path),
            "Alpha\tftp://anna:@alpha.example.com:2121/\t1\t-1\t0\t0\t0\r"
            "Zeta\tftp://zeta.example.com/pub/\t1\t-1\t0\t0\t0\r");
  EXPECT_NE(KeyringEntriesFor("alpha.example.com").find("secret = pw"), std::string::npos) << "moved to the keyring";
  OSType type = 0;
  ASSERT_EQ(getFileTypeAndCreator(&file, &type, nullptr), noErr);
  EXPECT_EQ(type, kShortcutListFileType);
  EXPECT_FALSE(main->modified);

  // A change is on disk before the call returns.
  ShortcutRecord added = MakeShortcut("Beta", "ftp://beta.example.com/");
  add_shortcut_record(&added, main);
  EXPECT_NE(testpeers::ReadFile(path).find("Beta\tftp://beta.example.com/"), std::string::npos);
  EXPECT_FALSE(main->modified);

  // Closing hides it and writes its state; the close query never asks.
  ShowWindow(main->window);
  std::filesystem::remove(AppleDouble::SidecarPath(path) + "");
  EXPECT_FALSE(shortcut_list_close_needs_user(main, FOUR_CHAR_CODE("ask ")));
  SendClose(main->window, FOUR_CHAR_CODE("ask "));
  ASSERT_TRUE(RunLoopUntil([&] { return !IsWindowVisible(main->window); }));
  EXPECT_EQ(shortcut_list_window_record(sShortcutsWindow), main);
  EXPECT_NE(testpeers::ReadFile(AppleDouble::SidecarPath(path)).find("WPOS"), std::string::npos);

  // The Save a Copy command belongs to the main list, Save As to the others.
  InstallShortcutListCommandHandlers(Utilities::WindowRef(main->window));
  EXPECT_TRUE(MenuStateOf(main, command_ids::kSaveCopyAs).shown);
  EXPECT_TRUE(MenuStateOf(main, command_ids::kSaveCopyAs).enabled);
  EXPECT_FALSE(MenuStateOf(main, command_ids::kSaveAs).shown);

  // The next start reads the file and creates nothing.
  sShortcutsWindow = nullptr;
  close_shortcut_list_window(main);
  sShortcutsFileCreated = false;
  ASSERT_EQ(open_shortcuts_window(), noErr);
  EXPECT_FALSE(sShortcutsFileCreated);
  EXPECT_EQ(Rows(shortcut_list_window_record(sShortcutsWindow)).size(), 3u);
  close_shortcut_list_window(shortcut_list_window_record(sShortcutsWindow));
  sShortcutsWindow = nullptr;

  // A symbolic link at the file's place is followed; saves go to its target.
  testpeers::TempFolder elsewhere("linked-shortcuts");
  const std::string target = elsewhere / "kept";
  std::filesystem::rename(path, target);
  if (testpeers::Exists(AppleDouble::SidecarPath(path)))
    std::filesystem::rename(AppleDouble::SidecarPath(path), AppleDouble::SidecarPath(target));
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ASSERT_EQ(open_shortcuts_window(), noErr);
  BookmarkWindow* linked = shortcut_list_window_record(sShortcutsWindow);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(Rows(linked).size(), 3u);
  ShortcutRecord more = MakeShortcut("Gamma", "ftp://gamma.example.com/");
  add_shortcut_record(&more, linked);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_NE(testpeers::ReadFile(target).find("Gamma"), std::string::npos);
  std::filesystem::remove(path);
}

TEST_F(ShortcutListFileTest, ClosingAModifiedListAsksAndEachAnswerDoesWhatItSays) {
  testpeers::TempFolder folder("closing");
  const struct Case {
    const char* name;
    UInt32 answer;
    bool closes, saved;
  } cases[] = {
      {"Save", kHICommandOK, true, true},
      {"Don't Save", kHICommandOther, true, false},
      {"Cancel", kHICommandCancel, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookmarkWindow* window = SavedList(folder.Path(), c.name, {MakeShortcut("First", "ftp://first.example.com/")});
    const std::string path = folder / c.name;
    const std::string lines = testpeers::ReadFile(path);
    std::filesystem::remove(AppleDouble::SidecarPath(path));
    ShortcutRecord added = MakeShortcut("Second", "ftp://second.example.com/");
    add_shortcut_record(&added, window);
    ASSERT_TRUE(window->modified);
    EXPECT_TRUE(shortcut_list_close_needs_user(window, FOUR_CHAR_CODE("ask ")));
    EXPECT_FALSE(shortcut_list_close_needs_user(window, FOUR_CHAR_CODE("yes ")));
    EXPECT_FALSE(shortcut_list_close_needs_user(window, FOUR_CHAR_CODE("no  ")));
    bool declined = false;
    EventHandlerRef handler =
        Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltCloseDeclined>(
            Utilities::WindowRef(window->window), [&declined] {
              declined = true;
              return true;
            });
    const ::WindowRef raw = window->window;
    SendClose(raw, FOUR_CHAR_CODE("ask "));
    std::optional<Utilities::WindowRef> sheet;
    ASSERT_TRUE(RunLoopUntil([&] { return (sheet = Utilities::WindowRef(raw).GetSheet()).has_value(); }));
    if (c.answer == kHICommandOK) {
      QImage image = QuoltWidgetOfWindow(sheet->Get())->grab().toImage();
      EXPECT_FALSE(image.isNull());
      EXPECT_TRUE(image.save(QString::fromStdString(ScreenshotPath("shortcut-list-save-changes.png"))));
    }
    EXPECT_TRUE(SendCommand(window, c.answer));
    if (c.closes) {
      ASSERT_TRUE(RunLoopUntil([&] { return shortcut_list_window_record(raw) == nullptr; }));
      const std::string now = testpeers::ReadFile(path);
      EXPECT_EQ(now.find("Second") != std::string::npos, c.saved);
      if (!c.saved) {
        EXPECT_EQ(now, lines);
      }
      EXPECT_NE(testpeers::ReadFile(AppleDouble::SidecarPath(path)).find("FLDs"), std::string::npos)
          << "the state is written";
    } else {
      ASSERT_TRUE(RunLoopUntil([&] { return declined; }));
      EXPECT_EQ(shortcut_list_window_record(raw), window);
      EXPECT_TRUE(window->modified);
      RemoveEventHandler(handler);
    }
  }
}

TEST_F(ShortcutListFileTest, SaveAsACopyAndDuplicateKeepWhatEachShould) {
  testpeers::TempFolder folder("save-as");
  const Folder where = FolderOf(folder.Path());
  BookmarkWindow* window = Open("untitled");
  InstallShortcutListCommandHandlers(Utilities::WindowRef(window->window));
  EXPECT_TRUE(MenuStateOf(window, command_ids::kSave).enabled) << "a list never saved";
  EXPECT_TRUE(MenuStateOf(window, command_ids::kSaveAs).shown);
  EXPECT_FALSE(MenuStateOf(window, command_ids::kSaveCopyAs).shown);
  Fill(window, {"b", "a", "c"});
  set_shortcut_list_sort_key(window, 5);

  ASSERT_EQ(save_shortcut_list_as_file(window, where.volume, where.id, "first"), noErr);
  EXPECT_EQ(Title(window), "first");
  EXPECT_FALSE(MenuStateOf(window, command_ids::kSave).enabled);
  ShortcutRecord added = MakeShortcut("d", "ftp://d.example.com/");
  add_shortcut_record(&added, window);

  FSSpec copy;
  ASSERT_EQ(save_shortcut_list_copy_as_file(window, where.volume, where.id, "copy", &copy), noErr);
  EXPECT_EQ(Title(window), "first");
  EXPECT_TRUE(window->modified);
  EXPECT_EQ(shortcut_list_file_display_name(window->file), "first");
  EXPECT_NE(testpeers::ReadFile(folder / "copy").find("\rd\tftp://d.example.com/"), std::string::npos);
  EXPECT_EQ(testpeers::ReadFile(folder / "first").find("d.example.com"), std::string::npos);
  EXPECT_TRUE(shortcut_list_close_needs_user(window, FOUR_CHAR_CODE("ask ")));

  BookmarkWindow* twin = nullptr;
  ASSERT_EQ(duplicate_shortcut_list_window(window, &twin), noErr);
  EXPECT_EQ(Rows(twin), Rows(window));
  EXPECT_EQ(Columns(twin), Columns(window));
  EXPECT_EQ(get_shortcut_list_sort_key(twin), 5);
  EXPECT_FALSE(shortcut_list_has_file(twin));
  EXPECT_NE(Title(twin), Title(window));

  // Reading a file that is open only hands its window back.
  BookmarkWindow* again = nullptr;
  ASSERT_EQ(read_shortcut_list(SpecOf(folder / "first"), false, &again), noErr);
  EXPECT_EQ(again, window);
}

// The Save As sheet, as a person answers it: a cancel changes nothing and
// shows nothing; a folder that cannot hold the file shows the failure; a
// good one saves and retitles the window.
TEST_F(ShortcutListFileTest, TheSaveAsSheetAlertsOnlyWhenTheSaveFails) {
  ErrorReportSuppressor quiet;
  std::vector<std::string> alerts;
  ErrorHandler recording([&] { alerts.push_back(GetFailureDescription()); });
  ErrorHandlerScope scope(recording);
  testpeers::TempFolder folder("save-as-sheet");
  BookmarkWindow* window = Open("never saved");
  InstallShortcutListCommandHandlers(Utilities::WindowRef(window->window));
  Fill(window, {"a", "b"});
  auto sheet = [&]() -> QFileDialog* {
    EXPECT_TRUE(SendCommand(window, command_ids::kSaveAs));
    for (QFileDialog* dialog : QuoltWidgetOfWindow(window->window)->findChildren<QFileDialog*>())
      if (dialog->isVisible()) return dialog;
    return nullptr;
  };
  auto answer = [](QFileDialog* dialog, const std::string& where, const char* name) {
    dialog->setDirectory(QString::fromStdString(where));
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromUtf8(name));
    if (auto* list = dialog->findChild<QAbstractItemView*>("listView")) list->clearSelection();
    static_cast<QDialog*>(dialog)->accept();
  };

  QFileDialog* cancelled = sheet();
  ASSERT_NE(cancelled, nullptr);
  cancelled->reject();
  FlushEvents();
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(shortcut_list_has_file(window));

  QFileDialog* good = sheet();
  ASSERT_NE(good, nullptr);
  answer(good, folder.Path(), "Saved list");
  FlushEvents();
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(Title(window), "Saved list");
  EXPECT_NE(testpeers::ReadFile(folder / "Saved list").find("a\tftp://user@a.example.com/pub/a"), std::string::npos);

  // A second list, never saved, into the locked folder.
  window = Open("another");
  InstallShortcutListCommandHandlers(Utilities::WindowRef(window->window));
  Fill(window, {"c"});

  // A folder nothing can be made in: read-only. Root is not stopped by
  // permissions, so as root the save is tried with another user's rights
  // for files (this thread's file-system user), which they do stop.
  testpeers::TempFolder locked_parent("save-as-locked", 0755);
  const std::string locked = locked_parent / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  struct AsAnotherUser {
    bool root = testpeers::IsRoot();
    AsAnotherUser() {
      if (root) setfsuid(65534);
    }
    ~AsAnotherUser() {
      if (root) setfsuid(0);
    }
  } as_another_user;
  QFileDialog* refused = sheet();
  ASSERT_NE(refused, nullptr);
  answer(refused, locked, "list");
  FlushEvents();
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(shortcut_list_has_file(window));
  EXPECT_EQ(Title(window), "another");
}

}  // namespace
