// The Mirror window against real FTP servers (pyftpdlib, two at once for
// server-to-server mirrors): opening it, its connection pop-ups, starting
// mirrors, the stray-items warning, its layout and its documents.
#include "tests/windows/ftp_windows_fixture.h"

#include "core/TextEncodings.h"
#include "engine/DownloadStates.h"
#include "engine/FolderWalk.h"
#include "engine/ItemCommandStates.h"
#include "engine/MirrorDocuments.h"
#include "engine/PutStates.h"
#include "engine/RecursivePut.h"
#include "engine/ServerTransfer.h"
#include "platform/Files/Mounts.h"
#include "files/FileRef.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "ui/CommandIDs.h"
#include "ui/IBNib.h"
#include "windows/items/MirrorCommands.h"
#include "windows/items/MirrorWindow.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Utilities::ControlRef;

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed * 17) & 0xff);
  return bytes;
}

// Every file below the folder with its checksum, folders as "path/";
// sidecars are the program's own and left out.
std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string inside = fs::relative(entry.path(), folder).string();
    if (entry.path().filename().string().rfind("._", 0) == 0) continue;
    if (entry.is_directory())
      tree[inside + "/"] = "";
    else if (entry.is_regular_file())
      tree[inside] = testpeers::Sha256OfFile(entry.path().string());
  }
  return tree;
}

// The folder where the path's file system is mounted.
std::string MountRootOf(const std::string& path) {
  struct stat own {};
  EXPECT_EQ(::stat(path.c_str(), &own), 0);
  fs::path at = fs::path(path);
  while (at.has_parent_path() && at != at.root_path()) {
    struct stat up {};
    if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != own.st_dev) break;
    at = at.parent_path();
  }
  std::string root = at.string();
  return root == "/" ? std::string() : root;
}

Utilities::FileRef FolderRef(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return Utilities::FileRef(ref, false);
}

std::string URLOf(const testpeers::PyFtpServer& server, const std::string& path, bool password = true) {
  return std::string("ftp://") + server.User() + (password ? std::string(":") + server.Password() : "") +
         "@127.0.0.1:" + std::to_string(server.Port()) + path;
}

ItemAccessSpec SpecOf(const std::string& url, const SessionOptions& options = SessionOptions()) {
  return ItemAccessSpec(RemoteItemSpec(url, MakeEncodingList(kCFStringEncodingUTF8)), options);
}

QWidget* WidgetOf(const ControlRef& control) { return QuoltWidgetOfControl(control.Get()); }

class MirrorWindowTest : public FtpWindows {
 protected:
  void SetUp() override {
    FtpWindows::SetUp();
    saved_mirror_ = mirror_document_hooks();
    install_put_states();
    install_item_command_states();
    install_download_states();
    install_folder_walk_states();
    install_recursive_put_states();
    install_server_transfer_states();
    install_mirror_window({});
  }
  void TearDown() override {
    if (std::optional<Utilities::WindowRef> window = mirror_window()) {
      if (std::optional<Utilities::WindowRef> sheet = window->GetSheet()) QuoltWidgetOfWindow(sheet->Get())->close();
      QuoltWidgetOfWindow(window->Get())->close();
      RunLoopUntil([] { return !mirror_window(); }, 5000);
    }
    EXPECT_FALSE(mirror_window().has_value());
    mirror_document_hooks() = saved_mirror_;
    for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
      if (entry->command == command_ids::kMirror) entry->routine = nullptr;
    FtpWindows::TearDown();
  }

  static Utilities::WindowRef Window() {
    std::optional<Utilities::WindowRef> window = mirror_window();
    EXPECT_TRUE(window.has_value());
    return *window;
  }
  static ControlRef Control(SInt32 id) { return mirror_control(Window(), id); }
  static ControlRef Side(bool left) { return Control(left ? kMirrorLeftSide : kMirrorRightSide); }
  static ControlRef Popup(bool left) {
    return Side(left).FindByID(Utilities::ControlID(left ? kMirrorLeftConnections : kMirrorRightConnections));
  }
  static QMenu* PopupMenu(bool left) { return qobject_cast<QToolButton*>(WidgetOf(Popup(left)))->menu(); }
  // The connection items between the section's markers.
  static std::vector<QAction*> ConnectionItems(bool left) {
    std::vector<QAction*> items;
    for (QAction* action : PopupMenu(left)->actions())
      if (!action->isSeparator() && action->isVisible()) items.push_back(action);
    return items;
  }
  static std::string Label(bool left, SInt32 id) {
    return qobject_cast<QLabel*>(WidgetOf(Side(left).FindByID(Utilities::ControlID(id))))->text().toStdString();
  }
  static bool StartEnabled() { return Control(kMirrorStartButton).IsEnabled(); }
  static bool SaveEnabled() { return Control(kMirrorSaveButton).IsEnabled(); }
  static void Click(SInt32 id) { qobject_cast<QAbstractButton*>(WidgetOf(Control(id)))->click(); }

  // Every connection window comes to rest, with no command left.
  static bool AllRest() {
    FlushEvents();
    return RunLoopUntil(
        [] {
          for (int i = 0; i < kWindowTableSize; ++i) {
            TransferWindow* tw = window_table_record(i);
            if (tw == nullptr || !tw->window) continue;
            if (tw->busy || tw->command != 0 ||
                !(tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED))
              return false;
          }
          return true;
        },
        60000);
  }
  static std::vector<TransferWindow*> OpenWindows() {
    std::vector<TransferWindow*> open;
    for (int i = 0; i < kWindowTableSize; ++i)
      if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) open.push_back(tw);
    return open;
  }
  // Starts the window's mirror as its button does and waits for the end.
  static void StartAndWait() {
    ASSERT_TRUE(StartEnabled());
    Click(kMirrorStartButton);
    ASSERT_TRUE(AllRest());
  }

  static QWidget* ShownSheet() {
    std::optional<Utilities::WindowRef> sheet = Window().GetSheet();
    QWidget* widget = sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
    return widget != nullptr && widget->isVisible() ? widget : nullptr;
  }
  static QPushButton* SheetButton(QWidget* sheet, const char* text) {
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
      if (button->text() == QLatin1String(text)) return button;
    return nullptr;
  }

 private:
  MirrorDocumentHooks saved_mirror_;
};

// The application's command shows an empty window; a connected window
// offers its folder in both pop-ups, which follow its connection and its
// closing. Opening from it puts its one selected folder, else its listed
// folder, on the right, and reconfigures the one window there is.
TEST_F(MirrorWindowTest, OpeningsAndConnectionPopupsFollowTheConnectedWindows) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(::mkdir((server.Root() + "/pub").c_str(), 0755), 0);
  WriteFile(server.Root() + "/readme.txt", "hello\n");

  OpenMirrorWindow(true, false);
  const Utilities::WindowRef first = Window();
  EXPECT_FALSE(Popup(true).IsEnabled());
  EXPECT_FALSE(Popup(false).IsEnabled());
  EXPECT_FALSE(StartEnabled());
  EXPECT_FALSE(SaveEnabled());
  EXPECT_EQ(Label(true, kMirrorLocalLabel), "None");
  EXPECT_EQ(Control(kMirrorUploadButton).GetValue(), 1);
  EXPECT_EQ(Control(kMirrorDownloadButton).GetValue(), 0);

  TransferWindow* tw = Issue(URLOf(server, "/"));
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(Listed(tw));
  ASSERT_TRUE(RunLoopUntil([] { return Popup(true).IsEnabled() && Popup(false).IsEnabled(); }, 5000));
  for (bool left : {true, false}) {
    std::vector<QAction*> items = ConnectionItems(left);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->text().toStdString(), ObjectOf(tw)->nib_window.GetTitle());
  }

  // The transfer window's own command, once the window is installed.
  TransferCommandRoutine routine = transfer_command_routine(command_ids::kMirror);
  ASSERT_NE(routine, nullptr);
  routine(tw, command_ids::kMirror, false);
  EXPECT_TRUE(Window() == first);
  std::optional<ItemAccessSpec> right = side_remote_folder(Side(false));
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->GetRemoteItemSpec().GetPath(), "/");
  // The server is not on FTP's own port, so the line names its port.
  EXPECT_EQ(Label(false, kMirrorHostLabel), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(Label(false, kMirrorUserLabel), server.User());

  // One selected folder: that folder. A selected file: the listed folder.
  for (const auto& [name, expected] : {std::pair{"pub", "/pub/"}, std::pair{"readme.txt", "/"}}) {
    SCOPED_TRACE(name);
    for (SInt32 row = 1; row <= 2; ++row) {
      item_rec item;
      ASSERT_TRUE(get_item_at_view_row(row, &item, tw));
      select_item_at_row(std::string(item.name) == name, row, tw);
    }
    FlushEvents();
    OpenMirrorWindowForTransferWindow(tw, false, false);
    EXPECT_TRUE(Window() == first);
    EXPECT_EQ(side_remote_folder(Side(false))->GetRemoteItemSpec().GetPath(), expected);
    EXPECT_EQ(Control(kMirrorUploadButton).GetValue(), 0);
    EXPECT_EQ(Control(kMirrorDownloadButton).GetValue(), 1);
  }

  // The left pop-up's item: the same folder on both sides is no mirror.
  OpenMirrorWindowForRemoteItem(SpecOf(URLOf(server, "/pub/")), true, false);
  ConnectionItems(false)[0]->trigger();
  FlushEvents();
  EXPECT_EQ(side_remote_folder(Side(false))->GetRemoteItemSpec().GetPath(), "/");
  ConnectionItems(true)[0]->trigger();
  FlushEvents();
  EXPECT_EQ(Side(true).GetCurrentTab(), 2);
  ASSERT_TRUE(side_remote_folder(Side(true)).has_value());
  EXPECT_FALSE(StartEnabled());
  EXPECT_FALSE(SaveEnabled());
  // Another folder on the right makes it one.
  OpenMirrorWindowForTwoRemotes(*side_remote_folder(Side(true)), SpecOf(URLOf(server, "/pub/")), true, false);
  EXPECT_TRUE(StartEnabled());
  EXPECT_TRUE(SaveEnabled());
  // The tab shown decides: the left's server counts only on its tab.
  Side(true).SwitchToTab(1);
  UpdateMirrorButtons(Window());
  EXPECT_FALSE(StartEnabled());

  // The connection window closes: the pop-ups have nothing to offer.
  QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->close();
  ASSERT_TRUE(RunLoopUntil([] { return !Popup(true).IsEnabled() && !Popup(false).IsEnabled(); }, 10000));
  EXPECT_TRUE(ConnectionItems(true).empty());
}

// Upload and download mirrors between a local folder and pyftpdlib, started
// by the window's button: a second run sends nothing, strays go only with
// the box on, local strays to the Trash.
TEST_F(MirrorWindowTest, LocalMirrorsPutAndGetTheTreeAndDeleteStraysOnlyWhenAsked) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(::mkdir((server.Root() + "/site").c_str(), 0755), 0);
  testpeers::TempFolder local("mirror-local");
  WriteFile(local / "index.bin", Bytes(40000, 1));
  WriteFile(local / "sub dir/deep ü.txt", "deep\n");
  const ItemAccessSpec site = SpecOf(URLOf(server, "/site/"));

  OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), site, true, false);
  EXPECT_EQ(Side(true).GetCurrentTab(), 1);
  EXPECT_EQ(Label(true, kMirrorLocalLabel), local.Path());
  EXPECT_EQ(Label(false, kMirrorPathLabel), site.GetRemoteItemSpec().GetPath());
  EXPECT_TRUE(SaveEnabled());
  ASSERT_TRUE(Window().Get() != nullptr);
  ASSERT_TRUE(QuoltWidgetOfWindow(Window().Get())
                  ->grab()
                  .save(QString::fromStdString(ScreenshotPath("mirror-local-and-server.png"))));

  StartAndWait();
  EXPECT_EQ(TreeOf(server.Root() + "/site"), TreeOf(local.Path()));
  EXPECT_EQ(OpenWindows().size(), 1u);

  // Nothing changed: nothing is sent again.
  const size_t seen = server.Log().size();
  StartAndWait();
  EXPECT_EQ(server.Log().substr(seen).find("STOR"), std::string::npos) << server.Log().substr(seen);

  // A stray on the server stays without the box, goes with it.
  WriteFile(server.Root() + "/site/stray.txt", "stray\n");
  StartAndWait();
  EXPECT_TRUE(fs::exists(server.Root() + "/site/stray.txt"));
  OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), site, true, true);
  EXPECT_EQ(ShownSheet(), nullptr);
  StartAndWait();
  EXPECT_FALSE(fs::exists(server.Root() + "/site/stray.txt"));
  EXPECT_EQ(TreeOf(server.Root() + "/site"), TreeOf(local.Path()));

  // Downloading into another folder: its stray goes to the Trash only with
  // the box on.
  testpeers::TempFolder copy("mirror-copy");
  WriteFile(copy / "local stray.txt", "mine\n");
  OpenMirrorWindowForLocalAndRemote(FolderRef(copy.Path()), site, false, false);
  StartAndWait();
  EXPECT_EQ(ReadAll(copy / "index.bin"), Bytes(40000, 1));
  EXPECT_EQ(ReadAll(copy / "sub dir/deep ü.txt"), "deep\n");
  EXPECT_TRUE(fs::exists(copy / "local stray.txt"));
  OpenMirrorWindowForLocalAndRemote(FolderRef(copy.Path()), site, false, true);
  StartAndWait();
  EXPECT_FALSE(fs::exists(copy / "local stray.txt"));
  // Moved, not destroyed: the Trash of the user or of the folder's volume
  // has it (and loses it again here).
  std::vector<std::string> trashes;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
    trashes.push_back(std::string(data) + "/Trash");
  if (const char* home = std::getenv("HOME")) trashes.push_back(std::string(home) + "/.local/share/Trash");
  trashes.push_back(MountRootOf(copy.Path()) + "/.Trash-" + std::to_string(getuid()));
  bool trashed = false;
  for (const std::string& trash : trashes) {
    if (!fs::exists(trash + "/files/local stray.txt")) continue;
    trashed = ReadAll(trash + "/files/local stray.txt") == "mine\n";
    fs::remove(trash + "/files/local stray.txt");
    fs::remove(trash + "/info/local stray.txt.trashinfo");
  }
  EXPECT_TRUE(trashed);
}

// Below the sides, what the mirror would replace: a local destination's
// items at once, with no server reached; Compare reads the server's folder
// and names, by the mirror's own checks, the files it replaces and the
// strays it deletes, changing nothing. Stop ends the reading, and a
// listing that comes after it fills in nothing.
TEST_F(MirrorWindowTest, ThePreviewNamesWhatTheMirrorReplacesOnceTheServerIsRead) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(::mkdir((server.Root() + "/site").c_str(), 0755), 0);
  WriteFile(server.Root() + "/site/old.txt", "server\n");
  WriteFile(server.Root() + "/site/new.txt", "server\n");
  testpeers::TempFolder local("mirror-preview");
  WriteFile(local / "old.txt", "mine\n");
  WriteFile(local / "keep.txt", "mine\n");
  // A day older than the server's copy: the mirror replaces it.
  const time_t day_ago = ::time(nullptr) - 2 * 86400;
  struct timeval times[2] = {{day_ago, 0}, {day_ago, 0}};
  ASSERT_EQ(::utimes((local / "old.txt").c_str(), times), 0);
  const ItemAccessSpec site = SpecOf(URLOf(server, "/site/"));
  auto caption = [] { return Control(kMirrorPreviewCaption).GetText(); };
  auto list = [] {
    return qobject_cast<QPlainTextEdit*>(WidgetOf(Control(kMirrorPreviewList)))->toPlainText().toStdString();
  };
  auto button = [] { return qobject_cast<QAbstractButton*>(WidgetOf(Control(kMirrorCompareButton)))->text(); };

  OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), site, false, true);
  EXPECT_NE(caption().find(local.Path()), std::string::npos) << caption();
  EXPECT_EQ(list(), "keep.txt\nold.txt");
  EXPECT_EQ(server.Log().find("USER"), std::string::npos) << server.Log();

  Click(kMirrorCompareButton);
  EXPECT_NE(caption().find("Reading"), std::string::npos) << caption();
  EXPECT_EQ(button(), "Stop");
  Click(kMirrorCompareButton);
  EXPECT_EQ(button(), "Compare");
  ASSERT_TRUE(AllRest());
  EXPECT_EQ(caption().find("What this mirror does"), std::string::npos) << caption();
  EXPECT_EQ(list(), "keep.txt\nold.txt");

  Click(kMirrorCompareButton);
  ASSERT_TRUE(RunLoopUntil([&] { return caption().find("What this mirror does") != std::string::npos; }, 60000))
      << caption() << "\n" << server.Log();
  EXPECT_EQ(list(), "Replaced: old.txt\nDeleted: keep.txt") << list();
  EXPECT_EQ(button(), "Compare");
  ASSERT_TRUE(QuoltWidgetOfWindow(Window().Get())
                  ->grab()
                  .save(QString::fromStdString(ScreenshotPath("mirror-preview.png"))));
  EXPECT_EQ(ReadAll(local / "old.txt"), "mine\n");
  EXPECT_TRUE(fs::exists(local / "keep.txt"));
  EXPECT_FALSE(fs::exists(local / "new.txt"));
  EXPECT_EQ(server.Log().find("RETR"), std::string::npos) << server.Log();

  // Another direction is another mirror: its destination is the server's.
  Click(kMirrorUploadButton);
  EXPECT_NE(caption().find("Compare reads the folder"), std::string::npos) << caption();
  EXPECT_EQ(list(), "");
  Click(kMirrorCompareButton);
  ASSERT_TRUE(RunLoopUntil([&] { return caption().find("Now in") != std::string::npos; }, 60000)) << caption();
  EXPECT_EQ(list(), "new.txt\nold.txt") << list();
}

// Two servers, left to right: the right gets the left's files, strays go on
// the right only, and the two connection windows are partners.
TEST_F(MirrorWindowTest, TwoServersMirrorLeftToRightAndLinkTheirWindows) {
  testpeers::PyFtpServer leftServer;
  testpeers::PyFtpServer rightServer;
  WriteFile(leftServer.Root() + "/m/a.bin", Bytes(30000, 3));
  WriteFile(leftServer.Root() + "/m/sub/b.txt", "bee\n");
  WriteFile(rightServer.Root() + "/m/stray.txt", "stray\n");
  const std::map<std::string, std::string> source = TreeOf(leftServer.Root());

  OpenMirrorWindowForTwoRemotes(SpecOf(URLOf(leftServer, "/m/")), SpecOf(URLOf(rightServer, "/m/")), true, true);
  EXPECT_EQ(Side(true).GetCurrentTab(), 2);
  EXPECT_EQ(ShownSheet(), nullptr);
  ASSERT_TRUE(QuoltWidgetOfWindow(Window().Get())
                  ->grab()
                  .save(QString::fromStdString(ScreenshotPath("mirror-two-servers.png"))));
  ASSERT_TRUE(StartEnabled());
  Click(kMirrorStartButton);
  // Partners while the pair runs; the engine parts them at the end.
  std::vector<TransferWindow*> open = OpenWindows();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]->partner, open[1]);
  EXPECT_EQ(open[1]->partner, open[0]);
  ASSERT_TRUE(AllRest());
  EXPECT_EQ(TreeOf(rightServer.Root() + "/m"), TreeOf(leftServer.Root() + "/m"));
  EXPECT_FALSE(fs::exists(rightServer.Root() + "/m/stray.txt"));
  EXPECT_EQ(TreeOf(leftServer.Root()), source);
}

// Only a click of the user's on the box brings up the warning: Cancel turns
// the box off, Delete keeps it on; openings never show it.
TEST_F(MirrorWindowTest, TurningStrayDeletionOnByHandAsksFirst) {
  OpenMirrorWindow(true, true);
  EXPECT_EQ(ShownSheet(), nullptr);
  QCheckBox* box = qobject_cast<QCheckBox*>(WidgetOf(Control(kMirrorDeleteStraysBox)));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  box->click();  // off: nothing to warn of
  EXPECT_EQ(ShownSheet(), nullptr);

  box->click();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (sheet = ShownSheet()) != nullptr; }, 5000));
  EXPECT_NE(sheet->findChildren<QLabel*>().size(), 0);
  bool worded = false;
  for (QLabel* label : sheet->findChildren<QLabel*>())
    worded |= label->text().contains("permanently deletes files and folders");
  EXPECT_TRUE(worded);
  ASSERT_TRUE(QuoltWidgetOfWindow(Window().Get())
                  ->grab()
                  .save(QString::fromStdString(ScreenshotPath("mirror-stray-warning-window.png"))));
  ASSERT_TRUE(sheet->grab().save(QString::fromStdString(ScreenshotPath("mirror-stray-warning.png"))));
  QPushButton* cancel = SheetButton(sheet, "Cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(RunLoopUntil([] { return ShownSheet() == nullptr; }, 5000));
  FlushEvents();
  EXPECT_FALSE(box->isChecked());

  box->click();
  ASSERT_TRUE(RunLoopUntil([&] { return (sheet = ShownSheet()) != nullptr; }, 5000));
  QPushButton* remove = SheetButton(sheet, "Delete");
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(RunLoopUntil([] { return ShownSheet() == nullptr; }, 5000));
  FlushEvents();
  EXPECT_TRUE(box->isChecked());

  // Reopening with the box set never asks.
  OpenMirrorWindow(false, false);
  OpenMirrorWindow(true, true);
  EXPECT_EQ(ShownSheet(), nullptr);
  EXPECT_TRUE(box->isChecked());
}

// The window opened for a document naming a local folder, or two servers,
// stays out of the Window menu; the application's opening joins it.
TEST_F(MirrorWindowTest, OnlyTheWindowsOwnOpeningsJoinTheWindowMenu) {
  std::vector<Utilities::WindowRef> added;
  install_mirror_window({{}, [&](const Utilities::WindowRef& window) { added.push_back(window); }});
  testpeers::TempFolder local("mirror-local");
  const ItemAccessSpec right = SpecOf("ftp://u@ftp.example.org/pub/");
  const std::function<void()> openings[] = {
      [&] { OpenMirrorWindowForTwoRemotes(SpecOf("ftp://u@one.example.org/x/"), right, true, false); },
      [&] { OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), right, true, false); },
  };
  for (const auto& open : openings) {
    open();
    ASSERT_TRUE(mirror_window().has_value());
    QuoltWidgetOfWindow(Window().Get())->close();
    ASSERT_TRUE(RunLoopUntil([] { return !mirror_window(); }, 5000));
  }
  EXPECT_TRUE(added.empty());
  OpenMirrorWindowForRemoteItem(right, true, false);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0] == Window());
}

// A dropped folder counts on the left only; a dropped file nowhere.
TEST_F(MirrorWindowTest, ADroppedFolderCountsOnTheLeftOnlyAndAFileNowhere) {
  testpeers::TempFolder local("mirror-dropped");
  WriteFile(local / "file.txt", "x\n");
  OpenMirrorWindow(true, false);
  auto drop = [](bool left, const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWidget* target = WidgetOf(Side(left));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    FlushEvents();
    return dropped.isAccepted();
  };
  EXPECT_FALSE(drop(true, local / "file.txt"));
  EXPECT_FALSE(drop(false, local.Path()));
  EXPECT_FALSE(side_local_folder(Side(true)).has_value());
  EXPECT_FALSE(side_local_folder(Side(false)).has_value());
  EXPECT_TRUE(drop(true, local.Path()));
  std::optional<Utilities::FileRef> folder = side_local_folder(Side(true));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->GetPath(), local.Path());
  EXPECT_EQ(Side(true).GetCurrentTab(), 1);
}

// Long paths and names: the caption columns end at one edge where the
// values start, the lock keeps its width, control 250 its size, and the
// stray box ends at the start button's right edge; a pass taken again
// changes nothing.
TEST_F(MirrorWindowTest, LayoutAlignsCaptionsAndTakesBackItsGrowth) {
  const std::string long_path = "/a rather long folder name/" + std::string(120, 'x') + "/and deeper still/";
  const SessionOptions secure(SessionOptions::kAuthGSSAPI, SessionOptions::kProtectionBoth, 0);
  OpenMirrorWindowForTwoRemotes(SpecOf("ftp://someone.with.a.long.user.name@a.server.example.org" + long_path, secure),
                                SpecOf("ftp://u@b.example.org" + long_path, secure), true, false);
  const Rect box250 = Control(kMirrorDirectionPane).GetBounds();
  const Rect icon_before = Side(true).FindByID(Utilities::ControlID(kMirrorSecurityIcon)).GetBounds();
  LayOutMirrorWindow(Window());

  auto rects = [&] {
    std::vector<Rect> all;
    for (SInt32 id : {21, 31, 41, 22, 32, 42, 901, 902, 903, 250, 300, 301, 302, 303})
      all.push_back(Control(id).GetBounds());
    for (bool left : {true, false})
      for (SInt32 id : {kMirrorLocalLabel, kMirrorHostLabel, kMirrorUserLabel, kMirrorPathLabel, kMirrorSecurityIcon}) {
        if (!left && id == kMirrorLocalLabel) continue;
        all.push_back(Side(left).FindByID(Utilities::ControlID(id)).GetBounds());
      }
    return all;
  };
  for (const auto& [captions, left] :
       {std::pair{std::array<SInt32, 3>{21, 31, 41}, true}, std::pair{std::array<SInt32, 3>{22, 32, 42}, false}}) {
    SCOPED_TRACE(left ? "left" : "right");
    const SInt16 edge = Control(captions[0]).GetBounds().right;
    std::vector<SInt16> starts;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Control(captions[i]).GetBounds().right, edge);
      starts.push_back(Side(left).FindByID(Utilities::ControlID(SInt32(i) + 2)).GetBounds().left);
    }
    EXPECT_EQ(starts[1], starts[2]);
    EXPECT_GE(starts[0], edge);
    const Rect icon = Side(left).FindByID(Utilities::ControlID(kMirrorSecurityIcon)).GetBounds();
    EXPECT_EQ(icon.right - icon.left, icon_before.right - icon_before.left);
    EXPECT_EQ(icon.right, Side(left).FindByID(Utilities::ControlID(kMirrorPathLabel)).GetBounds().right);
    EXPECT_EQ(icon.right, Side(left).FindByID(Utilities::ControlID(kMirrorUserLabel)).GetBounds().right);
  }
  const Rect g = Control(kMirrorDirectionPane).GetBounds();
  EXPECT_EQ(g.bottom - g.top, box250.bottom - box250.top);
  EXPECT_EQ(g.right - g.left, box250.right - box250.left);
  EXPECT_EQ(Control(kMirrorDeleteStraysBox).GetBounds().right, Control(kMirrorStartButton).GetBounds().right);

  const std::vector<Rect> once = rects();
  LayOutMirrorWindow(Window());
  const std::vector<Rect> twice = rects();
  ASSERT_EQ(once.size(), twice.size());
  for (size_t i = 0; i < once.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(once[i].top, twice[i].top);
    EXPECT_EQ(once[i].left, twice[i].left);
    EXPECT_EQ(once[i].bottom, twice[i].bottom);
    EXPECT_EQ(once[i].right, twice[i].right);
  }
  ASSERT_TRUE(QuoltWidgetOfWindow(Window().Get())
                  ->grab()
                  .save(QString::fromStdString(ScreenshotPath("mirror-long-paths.png"))));
}

// ---- Documents ----

class MirrorDocumentTest : public MirrorWindowTest {
 protected:
  // The save sheet's custom area, its boxes set.
  struct CustomArea {
    CustomArea(bool savePassword, bool noPrompt)
        : items(IBNib("Mirror").CreateWindow("Save Mirror Document Custom Items")),
          area(items.GetControlByID(Utilities::ControlID(1))) {
      area.FindByID(Utilities::ControlID(3)).SetValue(savePassword ? 1 : 0);
      area.FindByID(Utilities::ControlID(4)).SetValue(noPrompt ? 1 : 0);
    }
    Utilities::Window items;
    ControlRef area;
  };

  std::string Write(const std::string& name, bool savePassword, bool noPrompt) {
    CustomArea custom(savePassword, noPrompt);
    WriteMirrorDocument(Window(), FolderRef(documents_.Path()), name, Control(kMirrorDeleteStraysBox).GetValue() != 0,
                        custom.area);
    return ReadAll(documents_ / name);
  }

  static void CloseMirrorWindow() {
    QuoltWidgetOfWindow(Window().Get())->close();
    ASSERT_TRUE(RunLoopUntil([] { return !mirror_window(); }, 5000));
  }

  testpeers::TempFolder documents_{"mirror-docs"};
};

// The writer's bytes for each kind of setup: URL lines with the security
// lines of FTP only, the local folder's colon path, direction, flags.
TEST_F(MirrorDocumentTest, WriterBytesForEachKindOfSetup) {
  testpeers::TempFolder local("mirror-local");
  const std::string colon_path = MirrorHFSPath(FolderRef(local.Path()));
  ASSERT_FALSE(colon_path.empty());
  EXPECT_EQ(colon_path.back(), ':');
  // The folder's mount, the deepest mount point above it, goes before the
  // colon path.
  QuoltMount mount;
  for (const QuoltMount& m : QuoltMountTable()) {
    const bool above = m.point == "/" || local.Path().rfind(m.point + "/", 0) == 0 || local.Path() == m.point;
    if (above && m.point.size() >= mount.point.size()) mount = m;
  }
  ASSERT_FALSE(mount.point.empty());
  const std::string path = colon_path;
  const std::string volume = mirror_volume_line(mount.point, mount.source);
  const SessionOptions gss(SessionOptions::kAuthGSSAPI, SessionOptions::kProtectionBoth, 0);
  const SessionOptions kerberos(SessionOptions::kAuthKerberosIV, SessionOptions::kProtectionClear, 0);
  const struct {
    const char* name;
    std::function<void()> open;
    bool noPrompt;
    std::string bytes;
  } cases[] = {
      {"local and FTP with GSS-API, protected",
       [&] {
         OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), SpecOf("ftp://u@ftp.example.org/pub/", gss), true,
                                           true);
       },
       true,
       "URL ftp://u@ftp.example.org/pub/\rAUTHMETHOD 1\rENCRYPT\r" + volume + "PATH " + path +
           "\rUPLOAD\rDELETESTRAYS\rNOPROMPT\r"},
      {"local and SFTP, downloading",
       [&] {
         OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), SpecOf("sftp://u@ssh.example.org/home/u/", gss),
                                           false, false);
       },
       false, "URL sftp://u@ssh.example.org/home/u/\r" + volume + "PATH " + path + "\rDOWNLOAD\r"},
      {"two servers, Kerberos IV in the clear on the right",
       [&] {
         OpenMirrorWindowForTwoRemotes(SpecOf("ftp://a@one.example.org/x/"),
                                       SpecOf("ftp://b@two.example.org/y/", kerberos), true, false);
       },
       false, "URL ftp://a@one.example.org/x/\rURL2 ftp://b@two.example.org/y/\rAUTHMETHOD2 2\rUPLOAD\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    EXPECT_EQ(Write("doc", false, c.noPrompt), c.bytes);
    // Marked as the program's mirror document.
    EXPECT_EQ(FolderRef(documents_ / "doc").GetType(), kMirrorDocumentType);
  }
}

// With the save-password box the password goes to the keyring, never into
// the document; without it, nowhere.
TEST_F(MirrorDocumentTest, SavedPasswordsGoToTheKeyringNotTheDocument) {
  const std::string secret = "Very$ecret-" + std::to_string(getpid());
  OpenMirrorWindowForRemoteItem(SpecOf("ftp://keeper:" + secret + "@127.0.0.1:2999/pub/"), true, false);
  testpeers::TempFolder local("mirror-local");
  SetPaneLocalFolder(Side(true), FolderRef(local.Path()));
  const std::string bytes = Write("with password", true, false);
  EXPECT_EQ(bytes.find(secret), std::string::npos) << bytes;
  // "keeper:@": a password not given, looked for in the keyring.
  EXPECT_EQ(bytes.rfind("URL ftp://keeper:@127.0.0.1:2999/pub/\r", 0), 0u) << bytes;
  QProcess search;
  search.start("secret-tool", {"search", "--all", "server", "127.0.0.1", "user", "keeper"});
  ASSERT_TRUE(search.waitForFinished(30000));
  const std::string found = (search.readAllStandardOutput() + search.readAllStandardError()).toStdString();
  EXPECT_NE(found.find("secret = " + secret), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.port = 2999"), std::string::npos) << found;
}

// A save that cannot be finished leaves the document there was whole.
TEST_F(MirrorDocumentTest, AFailedSaveLeavesTheOldDocumentWhole) {
  OpenMirrorWindowForTwoRemotes(SpecOf("ftp://a@one.example.org/x/"), SpecOf("ftp://b@two.example.org/y/"), true,
                                false);
  const std::string old = Write("kept", false, false);
  ASSERT_FALSE(old.empty());
  // The right side's server gone: the setup cannot be written.
  ClearPaneRemoteFolder(Side(false));
  CustomArea custom(false, false);
  EXPECT_THROW(WriteMirrorDocument(Window(), FolderRef(documents_.Path()), "kept", false, custom.area), OSError);
  EXPECT_EQ(ReadAll(documents_ / "kept"), old);
  // A read-only folder: the old document stays as it was.
  if (geteuid() != 0) {
    OpenMirrorWindowForTwoRemotes(SpecOf("ftp://a@one.example.org/z/"), SpecOf("ftp://b@two.example.org/y/"), true,
                                  false);
    ASSERT_EQ(::chmod(documents_.Path().c_str(), 0555), 0);
    EXPECT_THROW(WriteMirrorDocument(Window(), FolderRef(documents_.Path()), "kept", false, custom.area), OSError);
    ASSERT_EQ(::chmod(documents_.Path().c_str(), 0755), 0);
    EXPECT_EQ(ReadAll(documents_ / "kept"), old);
  }
  // Names that would leave the folder are refused.
  for (const char* name : {"", ".", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(WriteMirrorDocument(Window(), FolderRef(documents_.Path()), name, false, custom.area), OSError);
  }
}

// The Save button's sheet: its own boxes below the file dialog, and the
// document under the name typed.
TEST_F(MirrorDocumentTest, TheSaveSheetWritesTheDocumentItsBoxesAskFor) {
  OpenMirrorWindowForTwoRemotes(SpecOf("ftp://a@one.example.org/x/"), SpecOf("ftp://b@two.example.org/y/"), false,
                                true);
  ASSERT_TRUE(SaveEnabled());
  Click(kMirrorSaveButton);
  QFileDialog* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        for (QFileDialog* dialog : QuoltWidgetOfWindow(Window().Get())->findChildren<QFileDialog*>())
          if (dialog->isVisible()) sheet = dialog;
        return sheet != nullptr;
      },
      10000));
  QCheckBox* noPrompt = nullptr;
  for (QCheckBox* box : QuoltWidgetOfWindow(Window().Get())->findChildren<QCheckBox*>())
    if (box->objectName() == QLatin1String("noPrompt") && box->isVisible()) noPrompt = box;
  ASSERT_NE(noPrompt, nullptr);
  noPrompt->setChecked(true);
  {
    std::optional<Utilities::WindowRef> shown = Window().GetSheet();
    QWidget* whole = shown ? QuoltWidgetOfWindow(shown->Get()) : static_cast<QWidget*>(sheet);
    ASSERT_TRUE(whole->grab().save(QString::fromStdString(ScreenshotPath("mirror-save-sheet.png"))));
  }
  sheet->setDirectory(QString::fromStdString(documents_.Path()));
  auto* edit = sheet->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText("from the sheet");
  if (auto* list = sheet->findChild<QAbstractItemView*>("listView")) list->clearSelection();
  static_cast<QDialog*>(sheet)->accept();
  ASSERT_TRUE(RunLoopUntil([&] { return fs::exists(documents_ / "from the sheet"); }, 10000));
  EXPECT_EQ(ReadAll(documents_ / "from the sheet"),
            "URL ftp://a@one.example.org/x/\rURL2 ftp://b@two.example.org/y/\rDOWNLOAD\rDELETESTRAYS\rNOPROMPT\r");
}

// A saved document opens the same window again; a copy without its
// sidecar too; a folder that went away leaves the left side empty, also
// with "NOPROMPT"; Alt held opens the window instead of mirroring.
TEST_F(MirrorDocumentTest, SavedDocumentsReopenTheSameWindow) {
  testpeers::TempFolder local("mirror-local");
  const ItemAccessSpec right = SpecOf("ftp://u@ftp.example.org/pub/");
  OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), right, false, true);
  Write("setup", false, false);
  ASSERT_EQ(std::system(("cp '" + (documents_ / "setup") + "' '" + (documents_ / "plain copy") + "'").c_str()), 0);

  bool alt = false;
  mirror_document_hooks().option_key_down = [&] { return alt; };
  for (const char* name : {"setup", "plain copy"}) {
    SCOPED_TRACE(name);
    CloseMirrorWindow();
    FSSpec spec = FolderRef(documents_ / name).GetFSSpec();
    ASSERT_EQ(open_mirror_document(&spec), noErr);
    ASSERT_TRUE(mirror_window().has_value());
    std::optional<Utilities::FileRef> folder = side_local_folder(Side(true));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->GetPath(), local.Path());
    EXPECT_EQ(side_remote_folder(Side(false))->GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false),
              right.GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false));
    EXPECT_EQ(Control(kMirrorUploadButton).GetValue(), 0);
    EXPECT_EQ(Control(kMirrorDeleteStraysBox).GetValue(), 1);
    EXPECT_EQ(ShownSheet(), nullptr);
  }

  // Alt held with "NOPROMPT": the window, not the mirror.
  Write("at once", false, true);
  CloseMirrorWindow();
  alt = true;
  FSSpec at_once = FolderRef(documents_ / "at once").GetFSSpec();
  ASSERT_EQ(open_mirror_document(&at_once), noErr);
  ASSERT_TRUE(mirror_window().has_value());
  EXPECT_TRUE(OpenWindows().empty());
  alt = false;

  // The folder is gone: the server alone, also with "NOPROMPT".
  const std::string gone_path = local.Path() + "/gone";
  ASSERT_EQ(::mkdir(gone_path.c_str(), 0755), 0);
  OpenMirrorWindowForLocalAndRemote(FolderRef(gone_path), right, true, false);
  Write("missing", false, true);
  ASSERT_EQ(::rmdir(gone_path.c_str()), 0);
  CloseMirrorWindow();
  FSSpec missing = FolderRef(documents_ / "missing").GetFSSpec();
  ASSERT_EQ(open_mirror_document(&missing), noErr);
  ASSERT_TRUE(mirror_window().has_value());
  EXPECT_FALSE(side_local_folder(Side(true)).has_value());
  EXPECT_TRUE(side_remote_folder(Side(false)).has_value());
  EXPECT_FALSE(StartEnabled());
  EXPECT_TRUE(OpenWindows().empty());
}

// A document saved with "NOPROMPT" that sends a local folder up opens its
// window filled in and sends nothing until Start; Start runs the same
// mirror: what changed locally goes up, and nothing else.
TEST_F(MirrorDocumentTest, APromptLessUploadDocumentWaitsForStartThenRunsTheSameMirror) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(::mkdir((server.Root() + "/site").c_str(), 0755), 0);
  testpeers::TempFolder local("mirror-local");
  WriteFile(local / "first.bin", Bytes(9000, 5));
  OpenMirrorWindowForLocalAndRemote(FolderRef(local.Path()), SpecOf(URLOf(server, "/site/")), true, false);
  StartAndWait();
  ASSERT_EQ(TreeOf(server.Root() + "/site"), TreeOf(local.Path()));
  Write("run at once", false, true);
  CloseMirrorWindow();

  // The same bytes in another place, as a copy from elsewhere: only the
  // document this program saved there starts by itself.
  std::filesystem::copy_file(documents_ / "run at once", documents_ / "copied");
  WriteFile(local / "later/second.txt", "second\n");
  mirror_document_hooks().option_key_down = [] { return false; };
  const size_t seen = server.Log().size();
  FSSpec spec = FolderRef(documents_ / "copied").GetFSSpec();
  ASSERT_EQ(open_mirror_document(&spec), noErr);
  ASSERT_TRUE(mirror_window().has_value());
  ASSERT_TRUE(AllRest());
  EXPECT_EQ(server.Log().find("second.txt", seen), std::string::npos) << server.Log().substr(seen);
  EXPECT_TRUE(StartEnabled());
  StartAndWait();
  EXPECT_EQ(TreeOf(server.Root() + "/site"), TreeOf(local.Path()));
  const std::string since = server.Log().substr(seen);
  EXPECT_NE(since.find("second.txt"), std::string::npos) << since;
  EXPECT_EQ(since.find("STOR /site/first.bin"), std::string::npos) << since;
}

}  // namespace
