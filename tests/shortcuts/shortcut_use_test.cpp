// Shortcuts used on a real FTP server (pyftpdlib): a double-click opens a
// folder shortcut's folder and downloads a file shortcut's file, every
// selected shortcut connects and a failing one is reported on its own; Open
// Shortcuts runs one command per kind; deleting with the remote items
// removes them on the server first; files dropped on a folder shortcut are
// uploaded there.
#include "tests/shortcuts/shortcut_live_support.h"

#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutListCommands.h"
#include "shortcuts/ShortcutListDrags.h"
#include "shortcuts/ShortcutListItems.h"
#include "ui/CommandIDs.h"
#include "ui/Window.h"

#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class UsingShortcuts : public ShortcutLiveTest {
 protected:
  // /pub/docs/ with a file, /pub/data.dat, and /pub/link pointing at docs.
  static void MakeItems(const std::string& root, const std::string& data) {
    fs::create_directories(root + "/pub/docs");
    Write(root + "/pub/docs/inside.txt", "inside");
    Write(root + "/pub/data.dat", data);
    fs::create_directory_symlink("docs", root + "/pub/link");
  }

  static DataBrowserItemID ItemAtRow(BookmarkWindow* window, SInt32 row) {
    ShortcutRecord record;
    EXPECT_TRUE(shortcut_record_at_row(row, &record, window));
    Handle ids = NewHandle(0);
    GetDataBrowserItems(window->browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, ids);
    DataBrowserItemID id = 0;
    std::memcpy(&id, *ids + (row - 1) * sizeof id, sizeof id);
    DisposeHandle(ids);
    return id;
  }

  static std::string Listing(const std::string& folder) {
    std::string names = "in " + folder + ":";
    for (const auto& entry : fs::directory_iterator(folder)) names += " " + entry.path().filename().string();
    return names + "\n";
  }

  static void Add(BookmarkWindow* window, const std::string& name, const std::string& url, SInt16 kind) {
    ShortcutRecord record = MakeShortcut(name, url, kind);
    add_shortcut_record(&record, window);
  }
};

TEST_F(UsingShortcuts, DoubleClickOpensTheFolderAndDownloadsTheFile) {
  testpeers::PyFtpServer server;
  const std::string data = Binary(300000);
  MakeItems(server.Root(), data);
  BookmarkWindow* window = Open();
  Add(window, "a folder", Base(server) + "/pub/docs/", kFolderShortcut);
  Add(window, "b file", Base(server) + "/pub/data.dat", kFileShortcut);
  // The list's double-click on the folder's row reaches its callback.
  QTableView* view = ViewOf(window);
  SelectRows(window, {1});
  emit view->doubleClicked(view->model()->index(0, 0));
  TransferWindow* folder = WindowIn("/pub/docs");
  ASSERT_NE(folder, nullptr) << server.Log();
  EXPECT_GT(find_item_row(folder->file_list, "inside.txt", true), 0);

  // Both rows selected: each connects; the file lands whole.
  SelectRows(window, {1, 2});
  shortcut_item_double_clicked(window, ItemAtRow(window, 1), 0);
  const std::string got = downloads_ / "data.dat";
  ASSERT_TRUE(RunLoopUntil([&] { return fs::exists(got) && Read(got).size() == data.size(); }, 30000))
      << Listing(downloads_.Path()) << server.Log();
  EXPECT_EQ(Sha256(Read(got)), Sha256(data));
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(UsingShortcuts, AShortcutThatCannotBeQueuedAlertsAndTheOthersStillConnect) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root(), "x");
  BookmarkWindow* window = Open();
  Add(window, "a broken", "ftp://[nothing", kFolderShortcut);
  Add(window, "b folder", Base(server) + "/pub/docs/", kFolderShortcut);
  SelectRows(window, {1, 2});
  shortcut_item_double_clicked(window, ItemAtRow(window, 2), 0);
  EXPECT_EQ(alerts_.size(), 1u);
  ASSERT_NE(WindowIn("/pub/docs"), nullptr) << server.Log();
}

TEST_F(UsingShortcuts, CtrlOpensANewWindowBesideAnIdleOne) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root(), "x");
  BookmarkWindow* window = Open();
  Add(window, "folder", Base(server) + "/pub/", kFolderShortcut);
  SelectRows(window, {1});
  shortcut_item_double_clicked(window, ItemAtRow(window, 1), 0);
  TransferWindow* first = WindowIn("/pub");
  ASSERT_NE(first, nullptr) << server.Log();
  // Without Ctrl the idle window of the same account takes it again.
  shortcut_item_double_clicked(window, ItemAtRow(window, 1), 0);
  ASSERT_TRUE(Rests(first));
  EXPECT_EQ(TransferWindows().size(), 1u);
  shortcut_item_double_clicked(window, ItemAtRow(window, 1), cmdKey);
  ASSERT_TRUE(RunLoopUntil([&] { return TransferWindows().size() == 2; }));
  for (TransferWindow* tw : TransferWindows()) ASSERT_TRUE(Rests(tw)) << server.Log();
}

TEST_F(UsingShortcuts, OpenShortcutsRunsOneCommandPerKind) {
  testpeers::PyFtpServer server;
  const std::string data = Binary(5000);
  MakeItems(server.Root(), data);
  BookmarkWindow* window = Open();
  Add(window, "a folder", Base(server) + "/pub/docs/", kFolderShortcut);
  Add(window, "b file", Base(server) + "/pub/data.dat", kFileShortcut);
  Add(window, "c link", Base(server) + "/pub/link", 4);
  select_all_shortcuts(window);
  ShortcutListCommandRoutine open = shortcut_list_command_routine(command_ids::kOpenShortcuts);
  ASSERT_NE(open, nullptr);
  open(window, command_ids::kOpenShortcuts);
  std::vector<SInt32> commands;
  for (TransferWindow* tw : TransferWindows()) commands.push_back(tw->command);
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<SInt32>{CMD_CHANGE_FOLDER, CMD_CHANGE_FOLDER_OR_GET, CMD_GET}));
  const std::string got = downloads_ / "data.dat";
  ASSERT_TRUE(RunLoopUntil([&] { return Read(got) == data; }, 30000)) << Listing(downloads_.Path()) << server.Log();
  // The link to a folder is entered, as the folder shortcut's folder is.
  EXPECT_NE(WindowIn("/pub/link"), nullptr) << server.Log();
  EXPECT_NE(WindowIn("/pub/docs"), nullptr) << server.Log();
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(UsingShortcuts, DeletingWithTheRemoteItemsRemovesThemBeforeTheRows) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root(), "x");
  fs::create_directories(server.Root() + "/pub/gone/deeper");
  Write(server.Root() + "/pub/gone/deeper/f.txt", "f");
  BookmarkWindow* window = Open();
  Add(window, "gone", Base(server) + "/pub/gone/", kFolderShortcut);
  Add(window, "kept", Base(server) + "/pub/docs/", kFolderShortcut);
  Add(window, "server", Base(server) + "/", kFolderShortcut);
  // A server's own shortcut beside it has no remote item to delete.
  SelectRows(window, {1, 3});
  ShortcutListCommandRoutine ask = shortcut_list_command_routine(command_ids::kDelete);
  ASSERT_NE(ask, nullptr);
  ask(window, command_ids::kDelete);
  std::optional<Utilities::WindowRef> sheet = Utilities::WindowRef(window->window).GetSheet();
  ASSERT_TRUE(sheet);
  QWidget* widget = QuoltWidgetOfWindow(sheet->Get());
  ASSERT_NE(widget, nullptr);
  QPushButton* remote = nullptr;
  for (QPushButton* button : widget->findChildren<QPushButton*>())
    if (button->text() == "Delete shortcuts and remote items") remote = button;
  ASSERT_NE(remote, nullptr);
  remote->click();
  EXPECT_EQ(ShownNames(window), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(window->modified, 1);
  ASSERT_TRUE(RunLoopUntil([&] { return !fs::exists(server.Root() + "/pub/gone"); }, 30000)) << server.Log();
  EXPECT_TRUE(fs::exists(server.Root() + "/pub/docs/inside.txt"));
}

TEST_F(UsingShortcuts, FilesDroppedOnAFolderShortcutAreUploadedThere) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root(), "x");
  testpeers::TempFolder local{"upload"};
  const std::string one = Binary(70000), two = "second file";
  Write(local / "one.bin", one);
  Write(local / "two.txt", two);
  BookmarkWindow* window = Open();
  Add(window, "a docs", Base(server) + "/pub/docs/", kFolderShortcut);
  Add(window, "b file", Base(server) + "/pub/data.dat", kFileShortcut);

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(local / "one.bin")),
                QUrl::fromLocalFile(QString::fromStdString(local / "two.txt"))});
  DragRef drag = QuoltNewDragFromMimeData(&data);
  bool files = false, from_transfer = true;
  ASSERT_TRUE(classify_shortcut_drag(drag, &files, &from_transfer));
  EXPECT_TRUE(files);
  EXPECT_FALSE(from_transfer);
  // Refused on the file shortcut, taken while dragging over the background
  // but failing there at the drop, taken by the folder shortcut.
  EXPECT_FALSE(shortcut_list_accept_drag(window, drag, ItemAtRow(window, 2)));
  EXPECT_TRUE(shortcut_list_accept_drag(window, drag, 0));
  OSStatus status = noErr;
  EXPECT_FALSE(shortcut_list_receive_drag(window, drag, 0, &status));
  EXPECT_EQ(status, dragNotAcceptedErr);
  ASSERT_TRUE(shortcut_list_accept_drag(window, drag, ItemAtRow(window, 1)));
  ASSERT_TRUE(shortcut_list_receive_drag(window, drag, ItemAtRow(window, 1), &status)) << status;
  QuoltDisposeDrag(drag);
  const std::string root = server.Root() + "/pub/docs/";
  ASSERT_TRUE(RunLoopUntil([&] { return Read(root + "one.bin") == one && Read(root + "two.txt") == two; }, 30000))
      << server.Log();
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
