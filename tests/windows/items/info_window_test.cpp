// The Info window on real servers: what it shows of one item and of
// several, how Get Info reaches it, renaming and permission changes checked
// on the servers' disks, the Transfer pane's type settings and the title
// bar's path menu and shortcut drag.
#include "tests/windows/commands/window_commands_support.h"

#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "engine/ScriptResults.h"
#include "engine/WindowAccessSpecs.h"
#include "files/types/TypeDefinitions.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/Preferences.h"
#include "ui/CommandIDs.h"
#include "ui/EventHandlers.h"
#include "ui/RemotePathMenu.h"
#include "windows/items/InfoWindow.h"
#include "windows/items/InfoWindowParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

using namespace window_commands_test;
using Utilities::ControlRef;
using Utilities::WindowRef;

std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", unsigned(st.st_mode & 07777));
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InfoWindowTest : public WindowCommandsTest {
 protected:
  void SetUp() override {
    WindowCommandsTest::SetUp();
    install_info_windows({nullptr, nullptr, [this] { ++beeps; }});
    // As a new user has them.
    info_window::GeneralPaneOpen.Set(true);
    info_window::NamePaneOpen.Set(true);
    info_window::OwnershipPaneOpen.Set(false);
    info_window::TransferPaneOpen.Set(false);
    info_window::UnixPermissionsStyle.Set(0);
  }
  void TearDown() override {
    for (const WindowRef& window : InfoWindows()) DisposeWindow(window.Get());
    FlushEvents();
    script_result_hooks().open_info_window = nullptr;
    SetTypeSettingsRefreshHooks(TypeSettingsRefreshHooks{});
    WindowCommandsTest::TearDown();
  }

  // Front to back.
  static std::vector<WindowRef> InfoWindows() {
    std::vector<WindowRef> windows;
    for (std::optional<WindowRef> w = Utilities::FindFrontWindowOfKind(kItemInfoWindowKind, true); w;
         w = Utilities::FindNextWindowOfKind(*w, kItemInfoWindowKind, true))
      windows.push_back(*w);
    return windows;
  }
  static WindowRef Front() {
    std::optional<WindowRef> front = Utilities::FindFrontWindowOfKind(kItemInfoWindowKind, true);
    EXPECT_TRUE(front) << "no Info window";
    return *front;
  }
  static ControlRef Control(const WindowRef& window, SInt32 id) { return info_window::ControlOf(window, id); }
  static std::string Text(const WindowRef& window, SInt32 id) { return Control(window, id).GetText(); }
  static bool Shown(const WindowRef& window, SInt32 id) { return !Control(window, id).IsCollapsed(); }
  static QCheckBox* Box(const WindowRef& window, SInt32 id) {
    return qobject_cast<QCheckBox*>(QuoltWidgetOfControl(Control(window, id).Get()));
  }
  static std::vector<int> Boxes(const WindowRef& window) {
    std::vector<int> values;
    for (SInt32 id : info_window::kPermissionBoxes) {
      Qt::CheckState state = Box(window, id)->checkState();
      values.push_back(state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0);
    }
    return values;
  }
  static QLineEdit* Field(const WindowRef& window, SInt32 id) {
    return qobject_cast<QLineEdit*>(QuoltWidgetOfControl(Control(window, id).Get()));
  }
  // Types into the field as a person does, replacing what it held.
  static void Type(const WindowRef& window, SInt32 id, const std::string& text) {
    QLineEdit* field = Field(window, id);
    field->selectAll();
    if (text.empty())
      QTest::keyClick(field, Qt::Key_Backspace);
    else
      QTest::keyClicks(field, QString::fromStdString(text));
    FlushEvents();
  }
  static void Click(const WindowRef& window, SInt32 id) {
    qobject_cast<QAbstractButton*>(QuoltWidgetOfControl(Control(window, id).Get()))->click();
    FlushEvents();
  }
  static void SaveShot(const WindowRef& window, const std::string& name) {
    QImage image = QuoltWidgetOfWindow(window.Get())->grab().toImage();
    ASSERT_FALSE(image.isNull());
    std::string path = name;
    if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
  }

  // Contents of made-up items of one FTP folder, for what needs no server.
  struct Item {
    std::string name;
    bool folder;
    std::optional<UInt16> permissions;
    std::optional<std::string> owner;
  };
  static InfoWindowContents Made(const std::vector<Item>& items, std::optional<UInt64> total, SInt64 files,
                                 SInt64 folders, const std::string& folder = "/pub/",
                                 const std::string& server = "ftp://test:secret@127.0.0.1:2121") {
    const EncodingList utf8 = MakeEncodingList(kCFStringEncodingUTF8);
    RemoteItemSpec home(server + "/", utf8);
    home.GetInfo().SetIsFolder(true);
    RemoteItemSpec location(server + folder, utf8);
    location.GetInfo().SetIsFolder(true);
    InfoWindowContents contents{ItemAccessSpec(home, SessionOptions()),
                                ItemAccessSpec(location, SessionOptions()),
                                ItemAccessSpec(location, SessionOptions()),
                                {},
                                {},
                                total,
                                files,
                                folders};
    for (const Item& item : items) {
      RemoteItemSpec spec(location, item.name + (item.folder ? "/" : ""));
      if (item.folder)
        spec.GetInfo().SetIsFolder(true);
      else
        spec.GetInfo().SetIsFile(true);
      if (item.permissions) spec.GetInfo().SetPermissions(*item.permissions);
      if (item.owner) spec.GetInfo().SetOwner(*item.owner);
      contents.items.emplace_back(spec, SessionOptions());
      contents.items_relative.emplace_back(spec, SessionOptions());
    }
    return contents;
  }

  static std::string UserName() { return getpwuid(getuid())->pw_name; }
  static std::string GroupName() { return getgrgid(getgid())->gr_name; }

  int beeps = 0;
};

TEST_F(InfoWindowTest, AFileAndTheServerFolderOnPyftpdlib) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/report.txt", std::string(1048576, 'r'));
  ASSERT_EQ(chmod((server.Root() + "/report.txt").c_str(), 0644), 0);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  Select(tw, {"report.txt"});
  // Plain files open the window at once, with their total.
  ASSERT_TRUE(Process(tw, command_ids::kShowInfo, kHICommandFromMenu));
  ASSERT_EQ(InfoWindows().size(), 1u);
  WindowRef window = Front();
  EXPECT_EQ(window.GetTitle(), "report.txt Info");
  EXPECT_EQ(Text(window, info_window::kNameText), "report.txt");
  EXPECT_FALSE(Text(window, info_window::kKindText).empty());
  EXPECT_EQ(Text(window, info_window::kSizeText), formatByteCount(1048576));
  EXPECT_NE(Text(window, info_window::kSizeText).find("1,048,576 bytes"), std::string::npos);
  EXPECT_TRUE(std::regex_search(Text(window, info_window::kDateText), std::regex("\\b(19|20)[0-9]{2}\\b")))
      << Text(window, info_window::kDateText);
  EXPECT_EQ(Text(window, info_window::kOwnerText), "Owner: " + UserName());
  EXPECT_EQ(Text(window, info_window::kGroupText), "Group: " + GroupName());
  EXPECT_EQ(Boxes(window), (std::vector<int>{1, 1, 0, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "644");
  EXPECT_EQ(Text(window, info_window::kNameField), "report.txt");
  EXPECT_NE(Text(window, info_window::kURLText).find("@127.0.0.1:"), std::string::npos)
      << Text(window, info_window::kURLText);
  EXPECT_EQ(Text(window, info_window::kURLText).find("secret"), std::string::npos) << "no password shown";
  EXPECT_TRUE(Shown(window, info_window::kTransferPane));
  // Show every pane for the picture.
  Click(window, info_window::kOwnershipTriangle);
  Click(window, info_window::kTransferTriangle);
  EXPECT_TRUE(Shown(window, info_window::kApplyRow));
  EXPECT_FALSE(Control(window, info_window::kApplyButton).IsEnabled());
  SaveShot(window, "info-window-one-file.png");

  // The server's top folder: its host, "Server", nothing to rename or apply.
  InfoWindowContents top = InfoWindowContentsOf(window);
  top.items = {ItemAccessSpecForTransferWindowPath(tw, "/", true, true)};
  top.items_relative = top.items;
  top.location = top.location_relative = top.items.front();
  WindowRef server_window = OpenInfoWindow(top);
  EXPECT_NE(server_window, window);
  EXPECT_EQ(server_window.GetTitle(), "127.0.0.1 Info");
  EXPECT_EQ(Text(server_window, info_window::kKindText), "Server");
  for (SInt32 hidden : {info_window::kNamePane, info_window::kApplyRow, info_window::kOwnershipPane,
                        info_window::kTransferPane, info_window::kGeneralSeparator})
    EXPECT_FALSE(Shown(server_window, hidden)) << hidden;
  SaveShot(server_window, "info-window-server.png");
}

TEST_F(InfoWindowTest, GetInfoCountsFoldersOnTheServerFirstUnlessQuick) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/sub").c_str(), 0755), 0);
  WriteFile(server.Root() + "/a.txt", std::string(10, 'a'));
  WriteFile(server.Root() + "/b.txt", std::string(20, 'b'));
  WriteFile(server.Root() + "/sub/c.txt", std::string(30, 'c'));
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  Select(tw, {"a.txt", "b.txt"});
  ASSERT_TRUE(Process(tw, command_ids::kShowInfo, kHICommandFromMenu));
  ASSERT_EQ(InfoWindows().size(), 1u);
  EXPECT_EQ(Front().GetTitle(), "2 items");
  EXPECT_EQ(Text(Front(), info_window::kSizeText), formatByteCount(30) + " in 2 files");

  // A folder is counted through by the server's listing first.
  Select(tw, {"a.txt", "sub"});
  ASSERT_TRUE(Process(tw, command_ids::kShowInfo, kHICommandFromMenu));
  EXPECT_EQ(InfoWindows().size(), 1u) << "nothing opens before the count";
  ASSERT_TRUE(RunLoopUntil([] { return InfoWindows().size() == 2; }, 30000));
  EXPECT_TRUE(server.LogShows("sub"));
  EXPECT_EQ(Text(Front(), info_window::kSizeText), formatByteCount(40) + " in 2 files and 1 folder");
  ASSERT_TRUE(Rests(tw));

  // Quick: at once, the folder's contents unknown.
  Select(tw, {"sub"});
  ASSERT_TRUE(Process(tw, command_ids::kQuickInfo, kHICommandFromMenu));
  ASSERT_EQ(InfoWindows().size(), 3u);
  EXPECT_EQ(Front().GetTitle(), "sub Info");
  EXPECT_EQ(Text(Front(), info_window::kSizeText), "1 folder of unknown size");
  EXPECT_FALSE(Shown(Front(), info_window::kTransferPane));
}

TEST_F(InfoWindowTest, SeveralItemsShowCountsOwnersAndOneWindowPerSelection) {
  struct Case {
    std::vector<Item> items;
    std::optional<UInt64> total;
    SInt64 files, folders;
    std::string size, owner;
  } cases[] = {
      {{{"a", false, 0644, "alice"}, {"b", false, 0644, "alice"}, {"c", false, 0644, "alice"}},
       300,
       3,
       0,
       formatByteCount(300) + " in 3 files",
       "alice"},
      {{{"d", true, 0755, std::nullopt}, {"e", true, 0755, "alice"}},
       0,
       0,
       2,
       formatByteCount(0) + " in 2 folders",
       "alice"},
      {{{"f", false, 0644, "alice"}, {"g", false, 0644, std::nullopt}, {"h", true, 0755, "alice"}},
       5,
       2,
       1,
       formatByteCount(5) + " in 2 files and 1 folder",
       "multiple owners"},
      {{{"i", false, 0644, "alice"}, {"j", false, 0644, "bob"}},
       std::nullopt,
       2,
       0,
       "2 files of unknown size",
       "multiple owners"},
      {{{"k", false, 0644, std::nullopt}, {"l", false, 0644, std::nullopt}},
       1,
       2,
       0,
       formatByteCount(1) + " in 2 files",
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WindowRef window = OpenInfoWindow(Made(c.items, c.total, c.files, c.folders));
    EXPECT_EQ(window.GetTitle(), std::to_string(c.items.size()) + " items");
    EXPECT_EQ(Text(window, info_window::kKindText), "Multiple items");
    EXPECT_EQ(Text(window, info_window::kSizeText), c.size);
    EXPECT_EQ(Text(window, info_window::kOwnerText), "Owner: " + c.owner);
    for (SInt32 hidden : {info_window::kNamePane, info_window::kDateRow, info_window::kTransferPane})
      EXPECT_FALSE(Shown(window, hidden)) << hidden;
    EXPECT_TRUE(Shown(window, info_window::kOwnershipPane));
    DisposeWindow(window.Get());
    FlushEvents();
  }

  // The same items again refresh their window; another order opens a
  // second one, cascaded on it.
  const std::vector<Item> two = {{"x", false, 0644, "alice"}, {"y", false, 0644, "alice"}};
  WindowRef first = OpenInfoWindow(Made(two, 2, 2, 0));
  WindowRef again = OpenInfoWindow(Made(two, 7, 2, 0));
  EXPECT_EQ(again, first);
  EXPECT_EQ(InfoWindows().size(), 1u);
  EXPECT_EQ(Text(first, info_window::kSizeText), formatByteCount(7) + " in 2 files");
  WindowRef second = OpenInfoWindow(Made({two[1], two[0]}, 2, 2, 0));
  EXPECT_NE(second, first);
  EXPECT_EQ(InfoWindows().size(), 2u);
  const Rect a = first.GetBounds(kWindowStructureRgn), b = second.GetBounds(kWindowStructureRgn);
  EXPECT_GT(b.top, a.top);
  EXPECT_GT(b.left, a.left);
}

TEST_F(InfoWindowTest, PanesOpenAsSavedAndOnlyTheFrontWindowSavesThemOnClosing) {
  WindowRef back = OpenInfoWindow(Made({{"one.txt", false, 0644, "alice"}}, 1, 1, 0));
  for (auto [triangle, open] :
       {std::make_pair(info_window::kGeneralTriangle, 1), std::make_pair(info_window::kNameTriangle, 1),
        std::make_pair(info_window::kOwnershipTriangle, 0), std::make_pair(info_window::kTransferTriangle, 0)})
    EXPECT_EQ(Control(back, triangle).GetValue(), open) << triangle;
  EXPECT_TRUE(Shown(back, info_window::kNameContents));
  EXPECT_FALSE(Shown(back, info_window::kOwnershipContents));
  EXPECT_FALSE(Shown(back, info_window::kTransferContents));
  // A closed pane's triangle points right, an open one's down.
  auto arrow = [](const WindowRef& window, SInt32 triangle) {
    return qobject_cast<QToolButton*>(QuoltWidgetOfControl(Control(window, triangle).Get()))->arrowType();
  };
  EXPECT_EQ(arrow(back, info_window::kGeneralTriangle), Qt::DownArrow);
  EXPECT_EQ(arrow(back, info_window::kOwnershipTriangle), Qt::RightArrow);
  EXPECT_EQ(arrow(back, info_window::kTransferTriangle), Qt::RightArrow);

  // A toggle is saved at once.
  Click(back, info_window::kOwnershipTriangle);
  EXPECT_TRUE(Shown(back, info_window::kOwnershipContents));
  EXPECT_EQ(arrow(back, info_window::kOwnershipTriangle), Qt::DownArrow);
  Click(back, info_window::kGeneralTriangle);
  EXPECT_EQ(arrow(back, info_window::kGeneralTriangle), Qt::RightArrow);
  Click(back, info_window::kGeneralTriangle);
  EXPECT_TRUE(info_window::OwnershipPaneOpen.Get());
  WindowRef front = OpenInfoWindow(Made({{"two.txt", false, 0644, "alice"}}, 1, 1, 0));
  EXPECT_EQ(Control(front, info_window::kOwnershipTriangle).GetValue(), 1);

  // Closing the window behind saves nothing; the front one saves its own.
  info_window::OwnershipPaneOpen.Set(false);
  DisposeWindow(back.Get());
  FlushEvents();
  EXPECT_FALSE(info_window::OwnershipPaneOpen.Get());
  DisposeWindow(front.Get());
  FlushEvents();
  EXPECT_TRUE(info_window::OwnershipPaneOpen.Get());
}

TEST_F(InfoWindowTest, PermissionTextsStylesAndTheInvalidSheet) {
  WindowRef window = OpenInfoWindow(Made({{"one.txt", false, 0644, "alice"}}, 1, 1, 0));
  struct Case {
    const char* typed;
    SInt32 style;
    std::vector<int> boxes;
    const char* shown;
  } cases[] = {
      {"755", 0, {1, 1, 1, 1, 0, 1, 1, 0, 1}, "755"},
      {"0640", 0, {1, 1, 0, 1, 0, 0, 0, 0, 0}, "640"},
      {"rw-r--r--", 1, {1, 1, 0, 1, 0, 0, 1, 0, 0}, "rw-r--r--"},
      {"u=rw,g=r,o=", 2, {1, 1, 0, 1, 0, 0, 0, 0, 0}, "u=rw,g=r,o="},
      {"u=,g=,o=", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "u=,g=,o="},
      // Not a form: the boxes keep what they had.
      {"u=wr,g=r,o=r", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "u=wr,g=r,o=r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(window, info_window::kPermissionsField, c.typed);
    EXPECT_EQ(Boxes(window), c.boxes);
    EXPECT_EQ(Text(window, info_window::kPermissionsField), c.shown);
  }
  // The style button refuses a text that is no form: a beep, nothing else.
  Click(window, info_window::kStyleButton);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "u=wr,g=r,o=r");
  // Apply shows the sheet and changes nothing.
  EXPECT_TRUE(Control(window, info_window::kApplyButton).IsEnabled());
  Click(window, info_window::kApplyButton);
  ASSERT_TRUE(RunLoopUntil([&] { return window.GetSheet().has_value(); }));
  QWidget* sheet = QuoltWidgetOfWindow(window.GetSheet()->Get());
  bool found = false;
  for (QLabel* label : sheet->findChildren<QLabel*>())
    found = found || label->text() == "The UNIX permissions you entered are not valid.";
  EXPECT_TRUE(found);
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) button->click();
  FlushEvents();

  // From the boxes the text shows in the style, which the button cycles
  // forwards and, with Alt, backwards; the preference follows.
  Type(window, info_window::kPermissionsField, "640");
  Click(window, info_window::kStyleButton);
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "rw-r-----");
  Click(window, info_window::kStyleButton);
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "u=rw,g=r,o=");
  EXPECT_EQ(info_window::UnixPermissionsStyle.Get(), 2);
  {
    HeldKeys alt(QuoltWidgetOfWindow(window.Get()), Qt::AltModifier);
    Click(window, info_window::kStyleButton);
  }
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "rw-r-----");
  EXPECT_EQ(info_window::UnixPermissionsStyle.Get(), 1);
  // A click on a box shows the text from the boxes.
  Click(window, 16);
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "rw-r--r--");
  EXPECT_EQ(beeps, 1);
}

TEST_F(InfoWindowTest, ANameLongerThanARecordHoldsIsRefusedNotCut) {
  WindowRef window = OpenInfoWindow(Made({{"one.txt", false, 0644, "alice"}}, 1, 1, 0));
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";  // 600 bytes of "é"
  // Pasted, as the keyboard would take long to type it.
  QLineEdit* field = Field(window, info_window::kNameField);
  field->setText(QString::fromStdString(long_name));
  emit field->textEdited(field->text());
  FlushEvents();
  ASSERT_EQ(Text(window, info_window::kNameField), long_name);
  ASSERT_TRUE(Control(window, info_window::kApplyButton).IsEnabled());
  Click(window, info_window::kApplyButton);
  ASSERT_TRUE(RunLoopUntil([&] { return window.GetSheet().has_value(); }));
  bool said = false;
  for (QLabel* label : QuoltWidgetOfWindow(window.GetSheet()->Get())->findChildren<QLabel*>())
    said = said || label->text() == "The new name is too long.";
  EXPECT_TRUE(said);
  for (QPushButton* button : QuoltWidgetOfWindow(window.GetSheet()->Get())->findChildren<QPushButton*>())
    button->click();
  FlushEvents();
  // Nothing was queued: no connection window opened for the made-up server.
  for (int i = 0; i < kWindowTableSize; ++i) {
    const TransferWindow* tw = window_table_record(i);
    EXPECT_TRUE(tw == nullptr || !tw->window) << i;
  }
  EXPECT_EQ(window.GetTitle(), "one.txt Info");
}

// The location's URL shows its folders by their names, as the list and the
// title do, not as percent-encoded bytes, whichever encoding is chosen for
// servers and whether or not it holds the names: the window opens either way.
TEST_F(InfoWindowTest, TheLocationsURLShowsItsFolderNamesInEveryChosenEncoding) {
  const auto saved = PreferredEncoding.Get();
  struct Case {
    CFStringEncoding chosen;
    const char* folder;
    const char* shown;
  } cases[] = {
      // "/Grüße/" and "/Ordner-ä-日本/", as URL paths in UTF-8.
      {kCFStringEncodingISOLatin1, "/Gr%C3%BC%C3%9Fe/",
       "/Gr\xC3\xBC\xC3\x9F"
       "e/"},
      {kCFStringEncodingISOLatin1, "/Ordner-%C3%A4-%E6%97%A5%E6%9C%AC/", "/Ordner-\xC3\xA4-\xE6\x97\xA5\xE6\x9C\xAC/"},
      {kCFStringEncodingUTF8, "/Gr%C3%BC%C3%9Fe/",
       "/Gr\xC3\xBC\xC3\x9F"
       "e/"},
      {kCFStringEncodingUTF8, "/two%20words/", "/two words/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    PreferredEncoding.Set(c.chosen);
    WindowRef window = OpenInfoWindow(Made({{"one.txt", false, 0644, "alice"}}, 1, 1, 0, c.folder));
    EXPECT_EQ(window.GetTitle(), "one.txt Info");
    EXPECT_NE(Text(window, info_window::kURLText).find(c.shown), std::string::npos)
        << Text(window, info_window::kURLText);
    DisposeWindow(window.Get());
    FlushEvents();
  }
  PreferredEncoding.Set(saved);
}

// A rename, and a permission change made with it, checked on both servers' disks.
TEST_F(InfoWindowTest, ApplyRenamesAndChangesPermissionsOnPyftpdlibAndSshd) {
  testpeers::PyFtpServer server;
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "") << "sshd did not start";
  SFTPFor sftp(sshd);
  struct Peer {
    std::string name, url, root;
  } peers[] = {{"pyftpdlib", Account(server) + "/", server.Root()},
               {"sshd", "sftp://" + sshd.User() + "@" + sshd.HostText() + "/", sshd.Root()}};
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    WriteFile(peer.root + "/old.txt", "old");
    ASSERT_EQ(chmod((peer.root + "/old.txt").c_str(), 0644), 0);
    TransferWindow* tw = Open(peer.url);
    ASSERT_NE(tw, nullptr);
    Select(tw, {"old.txt"});
    ASSERT_TRUE(Process(tw, command_ids::kShowInfo, kHICommandFromMenu));
    WindowRef window = Front();
    ASSERT_EQ(window.GetTitle(), "old.txt Info");
    Type(window, info_window::kNameField, "");
    EXPECT_FALSE(Control(window, info_window::kApplyButton).IsEnabled()) << "an empty name renames nothing";
    Type(window, info_window::kNameField, "new name.txt");
    EXPECT_TRUE(Control(window, info_window::kApplyButton).IsEnabled());
    Click(window, 16);  // others' read off: 640
    Click(window, info_window::kApplyButton);
    ASSERT_TRUE(RunLoopUntil([&] { return ModeOf(peer.root + "/new name.txt") == "640"; }, 30000))
        << ModeOf(peer.root + "/new name.txt");
    EXPECT_EQ(ModeOf(peer.root + "/old.txt"), "missing");
    ASSERT_TRUE(Rests(tw));
    ASSERT_TRUE(RunLoopUntil([&] { return window.GetTitle() == "new name.txt Info"; }, 30000));
    EXPECT_EQ(Text(window, info_window::kNameText), "new name.txt");
    EXPECT_EQ(Text(window, info_window::kNameField), "new name.txt");
    EXPECT_EQ(Text(window, info_window::kPermissionsField), "640");
    EXPECT_FALSE(Control(window, info_window::kApplyButton).IsEnabled());
    DisposeWindow(window.Get());
    CloseAll();
  }
}

TEST_F(InfoWindowTest, SeveralFilesKeepTheirOwnBitsWhereTheBoxesAreMixed) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/one", "1");
  WriteFile(server.Root() + "/two", "2");
  ASSERT_EQ(chmod((server.Root() + "/one").c_str(), 0644), 0);
  ASSERT_EQ(chmod((server.Root() + "/two").c_str(), 0600), 0);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  Select(tw, {"one", "two"});
  ASSERT_TRUE(Process(tw, command_ids::kShowInfo, kHICommandFromMenu));
  WindowRef window = Front();
  EXPECT_EQ(Boxes(window), (std::vector<int>{1, 1, 0, 2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "");
  EXPECT_EQ(*StoredPermissionState(window), (PermissionState{0600, 0733}));
  // A mixed box's first click sets it, the next clears it.
  Click(window, 16);
  Click(window, 16);
  EXPECT_EQ(ReadPermissionControls(window), (PermissionState{0600, 0737}));
  Click(window, info_window::kApplyButton);
  ASSERT_TRUE(RunLoopUntil([&] { return ModeOf(server.Root() + "/one") == "640"; }, 30000))
      << ModeOf(server.Root() + "/one");
  EXPECT_EQ(ModeOf(server.Root() + "/two"), "600");
  ASSERT_TRUE(Rests(tw));
}

TEST_F(InfoWindowTest, AnItemOfUnknownPermissionsIsLeftOutOfTheChange) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/known", "1");
  WriteFile(server.Root() + "/unknown", "2");
  ASSERT_EQ(chmod((server.Root() + "/known").c_str(), 0644), 0);
  ASSERT_EQ(chmod((server.Root() + "/unknown").c_str(), 0600), 0);
  // A listing that gave no mode for the second item.
  WindowRef window = OpenInfoWindow(Made({{"known", false, 0644, "alice"}, {"unknown", false, std::nullopt, "alice"}},
                                         2, 2, 0, "/", Account(server)));
  EXPECT_EQ(Boxes(window), std::vector<int>(9, 2)) << "nothing is known for both";
  Click(window, 11);  // owner execute: set for every item whose mode is known
  EXPECT_EQ(ReadPermissionControls(window), (PermissionState{0100, 0100}));
  Click(window, info_window::kApplyButton);
  ASSERT_TRUE(RunLoopUntil([&] { return ModeOf(server.Root() + "/known") == "744"; }, 30000))
      << ModeOf(server.Root() + "/known");
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* tw = window_table_record(i);
    if (tw != nullptr && tw->window) {
      ASSERT_TRUE(Rests(tw));
    }
  }
  EXPECT_EQ(ModeOf(server.Root() + "/unknown"), "600");
  std::istringstream log(server.Log());
  int changes = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("CHMOD") == std::string::npos) continue;
    ++changes;
    EXPECT_EQ(line.find("unknown"), std::string::npos) << line;
  }
  EXPECT_GE(changes, 1);
}

TEST_F(InfoWindowTest, ASetgidFolderOverSFTPKeepsItsSpecialBit) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "") << "sshd did not start";
  SFTPFor sftp(sshd);
  const std::string folder = sshd.Root() + "/shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0775), 0);
  ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
  ASSERT_EQ(ModeOf(folder), "2775");
  TransferWindow* tw = Open("sftp://" + sshd.User() + "@" + sshd.HostText() + "/");
  ASSERT_NE(tw, nullptr);
  Select(tw, {"shared"});
  ASSERT_TRUE(Process(tw, command_ids::kQuickInfo, kHICommandFromMenu));
  WindowRef window = Front();
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "2775");
  Click(window, 16);
  EXPECT_EQ(Text(window, info_window::kPermissionsField), "2771");
  Click(window, info_window::kApplyButton);
  ASSERT_TRUE(RunLoopUntil([&] { return ModeOf(folder) == "2771"; }, 30000)) << ModeOf(folder);
  ASSERT_TRUE(Rests(tw));
}

TEST_F(InfoWindowTest, TheTransferPaneChangesTheTypeEverywhere) {
  testpeers::TempFolder apps("apps");
  const std::string entry = apps.Path() + "/notepad.desktop";
  WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Notepad Test\nExec=true %f\n");
  WindowRef notes = OpenInfoWindow(Made({{"notes.txt", false, 0644, "alice"}}, 1, 1, 0));
  WindowRef other = OpenInfoWindow(Made({{"other.txt", false, 0644, "alice"}}, 1, 1, 0));
  ASSERT_NE(notes, other);
  EXPECT_TRUE(Shown(notes, info_window::kTransferPane));

  Click(notes, info_window::kOpenButton);
  for (const WindowRef& window : {notes, other}) {
    EXPECT_EQ(Control(window, info_window::kSaveButton).GetValue(), 0);
    EXPECT_EQ(Control(window, info_window::kOpenButton).GetValue(), 1);
    EXPECT_EQ(Control(window, info_window::kEditButton).GetValue(), 0);
  }
  const InfoWindowContents contents = InfoWindowContentsOf(notes);
  AbstractType type = contents.items.front().GetRemoteItemSpec().GetInfo().GetType();
  EXPECT_EQ(type.GetTransferAction(), 2);
  // Saved as the user's own setting of the type in "Types".
  CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("Types"), kCFPreferencesCurrentApplication);
  ASSERT_NE(stored, nullptr);
  CFStringRef identifier = CFStringCreateWithCString(nullptr, type.GetIdentifier().c_str(), kCFStringEncodingUTF8);
  auto setting = static_cast<CFDictionaryRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored), identifier));
  ASSERT_NE(setting, nullptr) << type.GetIdentifier();
  auto action = static_cast<CFNumberRef>(CFDictionaryGetValue(setting, CFSTR("TransferAction")));
  ASSERT_NE(action, nullptr);
  SInt32 saved = 0;
  CFNumberGetValue(action, kCFNumberSInt32Type, &saved);
  EXPECT_EQ(saved, 2);
  CFRelease(identifier);
  CFRelease(stored);

  // The sheet sets the preferred application.
  ControlRef popup = Control(notes, info_window::kOpenWithPopup);
  Utilities::MenuItemRef choose = popup.GetMenu().GetItemWithCommandID(info_window::kChooseOpenWithCommand);
  popup.SetValue(choose.GetIndex());
  QComboBox* combo = qobject_cast<QComboBox*>(QuoltWidgetOfControl(popup.Get()));
  emit combo->activated(combo->currentIndex());
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    for (QFileDialog* d : QuoltWidgetOfWindow(notes.Get())->findChildren<QFileDialog*>())
      if (d->isVisible()) dialog = d;
    return dialog != nullptr;
  }));
  dialog->setDirectory(QString::fromStdString(apps.Path()));
  dialog->selectFile(QString::fromStdString(entry));
  static_cast<QDialog*>(dialog)->accept();
  FlushEvents();
  for (const WindowRef& window : {notes, other}) {
    Utilities::MenuItemRef selected = Control(window, info_window::kOpenWithPopup).GetSelectedItem();
    EXPECT_EQ(selected.GetText(), "Notepad Test");
  }
  // Once the application is gone the placeholder stands for it.
  ASSERT_EQ(unlink(entry.c_str()), 0);
  RefreshAllInfoWindows();
  EXPECT_EQ(Control(notes, info_window::kOpenWithPopup).GetSelectedCommandID(), info_window::kOpenWithPlaceholder);

  // Folders and several items have no Transfer pane.
  WindowRef folder = OpenInfoWindow(Made({{"docs", true, 0755, "alice"}}, std::nullopt, 0, 1));
  EXPECT_FALSE(Shown(folder, info_window::kTransferPane));
  WindowRef several = OpenInfoWindow(Made({{"a.txt", false, 0644, "a"}, {"b.txt", false, 0644, "a"}}, 2, 2, 0));
  EXPECT_FALSE(Shown(several, info_window::kTransferPane));
}

TEST_F(InfoWindowTest, OpenWithListsTheDesktopsApplicationsOfTheKind) {
  // A desktop of our own: an application of the user's that takes plain
  // text, and one that takes no text.
  testpeers::TempFolder data("open-with");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved_data_home = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  ASSERT_EQ(mkdir((data.Path() + "/applications").c_str(), 0700), 0);
  WriteFile(data.Path() + "/applications/notepad-test.desktop",
            "[Desktop Entry]\nType=Application\nName=Notepad Test\nExec=true %f\nMimeType=text/plain;\n");
  WriteFile(data.Path() + "/applications/viewer-test.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer Test\nExec=true %f\nMimeType=image/png;\n");
  ReloadFileTypes();
  auto listed = [](const WindowRef& window) {
    std::vector<std::string> names;
    Utilities::MenuRef menu = Control(window, info_window::kOpenWithPopup).GetMenu();
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item)
      if (item.GetCommandID() == info_window::kOpenWithCommand) names.push_back(item.GetText());
    return names;
  };
  struct Case {
    const char* name;
    bool notepad, viewer;
  } const cases[] = {{"notes.txt", true, false}, {"main.c", true, false}, {"picture.png", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRef window = OpenInfoWindow(Made({{c.name, false, 0644, "alice"}}, 1, 1, 0));
    const std::vector<std::string> names = listed(window);
    auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_EQ(has("Notepad Test"), c.notepad) << ::testing::PrintToString(names);
    EXPECT_EQ(has("Viewer Test"), c.viewer) << ::testing::PrintToString(names);
    DisposeWindow(window.Get());
  }
  if (saved_data_home)
    setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  ReloadFileTypes();
}

TEST_F(InfoWindowTest, TheTitleBarShowsTheFoldersAndDragsOutAShortcut) {
  WindowRef window = OpenInfoWindow(Made({{"report.txt", false, 0644, "alice"}}, 1, 1, 0));
  auto dragged = [&](const WindowRef& from) {
    DragRef drag = NewInfoWindowProxyDrag(from);
    std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
    QList<QUrl> urls = data->urls();
    DisposeDrag(drag);
    EXPECT_EQ(urls.size(), 1);
    return urls.empty() ? std::string() : urls.front().toLocalFile().toStdString();
  };
  // The private temporary folder may hold documents of earlier drags: a
  // new one never replaces them.
  auto name_of = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  auto remove = [&](const std::string& path) {
    unlink(path.c_str());
    unlink((path.substr(0, path.rfind('/') + 1) + "._" + name_of(path)).c_str());
  };
  const std::string first = dragged(window);
  EXPECT_EQ(name_of(first).rfind("report.txt shortcut", 0), 0u) << first;
  const std::string text = ReadAll(first);
  EXPECT_NE(text.find("@127.0.0.1:2121/pub/report.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  const std::string sidecar = first.substr(0, first.rfind('/') + 1) + "._" + name_of(first);
  EXPECT_NE(ReadAll(sidecar).find("AURLQuLT"), std::string::npos) << "type 'AURL', creator QuLT";
  const std::string second = dragged(window);
  EXPECT_NE(second, first);
  EXPECT_EQ(name_of(second).rfind("report.txt shortcut", 0), 0u) << second;
  EXPECT_EQ(ReadAll(first), text) << "the first document stays as it was";
  WindowRef several = OpenInfoWindow(Made({{"a", false, 0644, "x"}, {"b", false, 0644, "x"}}, 2, 2, 0));
  const std::string host = dragged(several);
  EXPECT_EQ(name_of(host).rfind("127.0.0.1 shortcut", 0), 0u) << host;
  for (const std::string& path : {first, second, host}) remove(path);

  // Ctrl-click on the name: the item's folders, each carrying its place.
  auto path_menu = [](const WindowRef& from) {
    Utilities::Event select = Utilities::Event::Create(kEventClassWindow, kEventWindowPathSelect);
    select.SetWindow(from);
    EXPECT_TRUE(from.SendEvent(select));
    return *select.GetOptionalParameter<Utilities::eventParamMenuRef>();
  };
  Utilities::MenuRef menu = path_menu(window);
  std::vector<std::string> texts;
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) texts.push_back(item.GetText());
  EXPECT_EQ(texts, (std::vector<std::string>{"report.txt", "pub", "/", "127.0.0.1"}));
  std::optional<ItemAccessSpec> pub = RemotePathItemSpecTag(menu.GetItem(2)).Get();
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->GetRemoteItemSpec().GetName(), "pub");
  EXPECT_EQ(menu.GetItem(2).GetCommandID(), kRemotePathItemCommand);
  // The window's icon and name stand in for the title bar: a Ctrl-click on
  // the name pops the same menu up.
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  QWidget* name =
      QuoltWidgetOfControl(window.GetControlByID(Utilities::ControlID(Utilities::kWindowStandInSignature, 6)).Get());
  const QPoint at = name->rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), QPointF(name->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(name, &event);
  }
  QMenu* shown = QuoltQMenuOfMenu(path_menu(window).Get());
  ASSERT_TRUE(RunLoopUntil([&] { return shown->isVisible(); }));
  EXPECT_EQ(shown->actions().size(), 4);
  shown->hide();

  Utilities::MenuRef counted = path_menu(several);
  EXPECT_EQ(counted.GetItem(1).GetText(), "2 items");
  EXPECT_EQ(counted.GetItem(1).GetCommandID(), 0u);
  EXPECT_EQ(counted.GetItem(2).GetText(), "pub");
}

}  // namespace
