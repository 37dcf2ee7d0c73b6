// Transfer windows opened for commands: a URL's command opens a real window
// that logs in and lists the folder, idle windows of the same account are
// taken again, a duplicate is a second connection, and openings that fail
// give their record back.
#include "tests/windows/transfer_window_support.h"

#include "core/DateUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ProtocolObjects.h"
#include "engine/StartCommand.h"
#include "net/ListingCache.h"
#include "prefs/Preferences.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/TestPeers.h"
#include "windows/transfer/TransferWindowOpen.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// Pixels of the area clearly darker than the window's background: text.
int DarkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.valid(x, y) && image.pixelColor(x, y).lightness() < 100) ++dark;
  return dark;
}

// Sets a preference for the life of the object.
template <class T>
class Setting {
 public:
  Setting(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~Setting() { preference_.Set(saved_); }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

TransferWindowObject* ObjectOf(TransferWindow* tw) { return dynamic_cast<TransferWindowObject*>(tw->window.get()); }

QWidget* WidgetOf(TransferWindow* tw) { return QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get()); }

std::string Title(TransferWindow* tw) { return ObjectOf(tw)->nib_window.GetTitle(); }

QLabel* Label(TransferWindow* tw, const char* name) { return WidgetOf(tw)->findChild<QLabel*>(name); }

// The transfer windows that still exist as widgets.
int TransferWidgets() {
  FlushEvents();
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("TransferWindow")) ++count;
  return count;
}

class OpeningWindows : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    SetScriptCommandCompleter(saved_completer_);
    install_command_starter();
    install_transfer_window_opening();
  }
  void TearDown() override {
    CloseAll();
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    SetScriptCommandCompleter(saved_completer_);
  }

  static void CloseAll() {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    FlushEvents();
  }

  // The window a Refresh of the URL chose; the command is queued or running.
  static TransferWindow* Issue(const std::string& url, bool new_window = false) {
    TransferWindow* tw = nullptr;
    OSErr status = issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr,
                                 nullptr, &tw, new_window);
    EXPECT_EQ(status, noErr) << url;
    return tw;
  }
  // The window a change of folder to the URL chose; the command waits in it
  // until the folder is reached.
  static TransferWindow* ChangeFolder(const std::string& url) {
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec here;
    init_item(&here);
    append_item(names, &here, nullptr);
    TransferWindow* tw = nullptr;
    OSErr status = issue_command(CMD_CHANGE_FOLDER, nullptr, url.c_str(), names, nullptr, kWordNotRecorded, nullptr,
                                 nullptr, &tw, false);
    dispose_item_list(&names);
    EXPECT_EQ(status, noErr) << url;
    return tw;
  }

  // Waits until the window rests with its listing shown.
  static bool Listed(TransferWindow* tw) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000);
  }

  LoginStatesInstalled states_;
  // Straight to the servers, which write names in UTF-8.
  Setting<bool> no_proxy_{UseProxyServer, false};
  Setting<bool> no_socks_{UseSocksGateway, false};
  Setting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};

 private:
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  ScriptCommandCompleter saved_completer_;
};

// The folder every server serves: a subfolder, an empty file, a file of
// 1 MiB, a name with spaces and a UTF-8 name, all last changed a month ago,
// so that its listing is one the cache may keep for a while.
void MakePub(const std::string& root) {
  const std::string pub = root + "/pub";
  mkdir(pub.c_str(), 0755);
  mkdir((pub + "/docs").c_str(), 0755);
  std::ofstream(pub + "/empty.txt").close();
  std::ofstream(pub + "/one-mebibyte.bin") << std::string(1 << 20, 'x');
  std::ofstream(pub + "/name with spaces.txt") << "spaces";
  std::ofstream(pub +
                "/\xC3\xBC"
                "ber.txt")
      << "utf-8";
  const timespec month_ago{time(nullptr) - 30 * 86400, 0};
  const timespec times[2] = {month_ago, month_ago};
  for (const char* name : {"/docs", "/empty.txt", "/one-mebibyte.bin", "/name with spaces.txt",
                           "/\xC3\xBC"
                           "ber.txt"})
    EXPECT_EQ(utimensat(AT_FDCWD, (pub + name).c_str(), times, 0), 0) << name;
}

const std::vector<std::string> kPubNames = {"docs", "empty.txt", "name with spaces.txt", "one-mebibyte.bin",
                                            "\xC3\xBC"
                                            "ber.txt"};

void ExpectPubNames(const std::vector<std::string>& names) { EXPECT_EQ(names, kPubNames); }

struct AnonymousPeer {
  std::string name;
  int port = 0;
};

TEST_F(OpeningWindows, AURLOpensAWindowThatLogsInAnonymouslyAndListsTheFolder) {
  Setting<bool> use_cache(IgnoreCache, false);
  listing_cache_startup();
  testpeers::PyFtpServer pyftpd;
  MakePub(pyftpd.Root());
  // vsftpd serves anonymous users from a root that they cannot write to.
  testpeers::TempFolder anonymous_root("anon", 0755);
  MakePub(anonymous_root.Path());
  testpeers::Vsftpd vsftpd(
      {"anonymous_enable=YES", "anon_root=" + anonymous_root.Path(), "no_anon_password=YES", "ftp_username=quoltftp"});
  QUOLT_REQUIRE_PEER(vsftpd);

  for (const AnonymousPeer& peer :
       {AnonymousPeer{"pyftpdlib", pyftpd.Port()}, AnonymousPeer{"vsftpd", vsftpd.Port()}}) {
    SCOPED_TRACE(peer.name);
    const std::string host = "127.0.0.1:" + std::to_string(peer.port);
    const std::string url = "ftp://" + host + "/pub/";
    TransferWindow* tw = Issue(url);
    ASSERT_NE(tw, nullptr);
    ASSERT_NE(ObjectOf(tw), nullptr) << "the command's window has no view";
    EXPECT_EQ(GetWindowKind(ObjectOf(tw)->nib_window.Get()), kTransferWindowKind);
    ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state);

    EXPECT_EQ(Title(tw), host + " -- pub");
    EXPECT_TRUE(WidgetOf(tw)->isVisible());
    std::vector<std::string> names = TransferWindowTest::Column(tw, 0);
    ExpectPubNames(names);
    std::map<std::string, std::string> kinds, sizes, dates;
    for (size_t row = 0; row < names.size(); ++row) {
      kinds[names[row]] = TransferWindowTest::Column(tw, 1)[row];
      sizes[names[row]] = TransferWindowTest::Column(tw, 2)[row];
      dates[names[row]] = TransferWindowTest::Column(tw, 3)[row];
    }
    EXPECT_FALSE(kinds["docs"].empty());
    EXPECT_NE(kinds["docs"], kinds["empty.txt"]);
    EXPECT_EQ(sizes["docs"], "-");
    EXPECT_EQ(sizes["empty.txt"], "0 bytes");
    EXPECT_EQ(sizes["one-mebibyte.bin"], "1.0 MB");
    for (const std::string& name : kPubNames) EXPECT_FALSE(dates[name].empty()) << name;
    EXPECT_EQ(Label(tw, "itemCount")->text().toStdString(), "5 items");
    // The date shows whenever the listing has one.
    EXPECT_EQ(Label(tw, "listDate")->isVisible(), tw->list_date != 0);
    close_transfer_window_now(tw);

    // Opened again, the window shows the listing it kept, with its date.
    tw = Issue(url);
    ASSERT_NE(tw, nullptr);
    ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state);
    ExpectPubNames(TransferWindowTest::Column(tw, 0));
    EXPECT_EQ(Label(tw, "itemCount")->text().toStdString(), "5 items");
    QLabel* date = Label(tw, "listDate");
    EXPECT_TRUE(date->isVisible());
    EXPECT_NE(tw->list_date, 0u);
    // In the form the list's date column uses.
    EXPECT_EQ(date->text().toStdString(), "Listed " + dateTimeText(SInt64(tw->list_date)));

    QWidget* window = WidgetOf(tw);
    FlushEvents();
    QImage shot = window->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("opened-transfer-window-" + peer.name + ".png"))));
    // The count and the date are drawn in the status area.
    for (QLabel* label : {Label(tw, "itemCount"), date}) {
      QRect area(label->mapTo(window, QPoint(0, 0)), label->size());
      EXPECT_GT(DarkPixels(shot, area), 20) << label->objectName().toStdString();
    }
    // Selecting in the list counts the selection.
    QTableView* view = TransferWindowTest::ViewOf(tw);
    view->selectionModel()->select(QItemSelection(view->model()->index(0, 0), view->model()->index(1, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(RunLoopUntil([&] { return Label(tw, "itemCount")->text().toStdString() == "2 of 5 selected"; }))
        << Label(tw, "itemCount")->text().toStdString();
    close_transfer_window_now(tw);
    EXPECT_EQ(TransferWidgets(), 0);
  }
}

TEST_F(OpeningWindows, TheRootsTitleEndsInASlashAndAFolderNameShowsAsItIs) {
  testpeers::PyFtpServer server;
  const std::string odd = "odd [*] name";
  mkdir((server.Root() + "/" + odd).c_str(), 0755);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string url, title;
  };
  for (const Case& c : {Case{"ftp://" + host + "/", host + " -- /"},
                        Case{"ftp://" + host + "/odd%20%5B*%5D%20name/", host + " -- " + odd}}) {
    SCOPED_TRACE(c.url);
    TransferWindow* tw = Issue(c.url, true);
    ASSERT_NE(tw, nullptr);
    ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(Title(tw), c.title);
    // What the window system shows, the modified mark's placeholder aside.
    ASSERT_NE(WidgetOf(tw)->windowHandle(), nullptr);
    EXPECT_EQ(WidgetOf(tw)->windowHandle()->title().toStdString(), c.title);
  }
}

TEST_F(OpeningWindows, ALongFolderNameIsCutBetweenCharacters) {
  testpeers::PyFtpServer server;
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\xC3\xA9";
  mkdir((server.Root() + "/" + name).c_str(), 0755);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  std::string escaped;
  for (int i = 0; i < 60; ++i) escaped += "%C3%A9";
  TransferWindow* tw = Issue("ftp://" + host + "/" + escaped + "/");
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state);
  const std::string title = Title(tw);
  EXPECT_EQ(title.rfind(host + " -- ", 0), 0u) << title;
  EXPECT_GE(title.size(), 97u);
  EXPECT_LE(title.size(), 99u);
  EXPECT_EQ(QString::fromUtf8(title.data(), qsizetype(title.size())).toUtf8().toStdString(), title);
}

TEST_F(OpeningWindows, AnIdleWindowOfTheSameAccountIsTakenAgain) {
  testpeers::PyFtpServer server;
  MakePub(server.Root());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string account = std::string("ftp://") + server.User() + ":" + server.Password() + "@" + host;
  TransferWindow* first = Issue(account + "/pub/");
  ASSERT_TRUE(Listed(first));

  // The same host text, user and kind: the idle window changes folder.
  EXPECT_EQ(Issue(account + "/"), first);
  ASSERT_TRUE(Listed(first));
  EXPECT_EQ(Title(first), host + " -- /");

  // A user that differs in case is another account.
  TransferWindow* other_user = Issue("ftp://TEST:secret@" + host + "/");
  EXPECT_NE(other_user, first);
  close_transfer_window_now(other_user);

  // A window with a command still queued is not taken.
  EXPECT_EQ(ChangeFolder(account + "/pub/"), first);
  EXPECT_EQ(first->command, CMD_CHANGE_FOLDER);
  TransferWindow* second = Issue(account + "/pub/");
  EXPECT_NE(second, first);
  ASSERT_TRUE(Listed(first));
  ASSERT_TRUE(Listed(second));
  EXPECT_EQ(Title(second), host + " -- pub");

  // Both rest now: the front one is taken.
  ObjectOf(first)->nib_window.Select();
  FlushEvents();
  EXPECT_EQ(Issue(account + "/"), first);
  ASSERT_TRUE(Listed(first));
  ObjectOf(second)->nib_window.Select();
  FlushEvents();
  EXPECT_EQ(Issue(account + "/"), second);
  ASSERT_TRUE(Listed(second));
}

TEST_F(OpeningWindows, WindowsOnOneHostAreNumberedAndTitlesAreCutWhole) {
  const std::string long_host = std::string(50, 'a') + "." + std::string(50, 'b') + "." + std::string(18, 'c');
  struct Case {
    std::string host;
    std::vector<std::string> titles;
  };
  for (const Case& c :
       {Case{"h", {"h", "h 2", "h 3"}}, Case{long_host, {long_host.substr(0, 99), long_host.substr(0, 97) + " 2"}}}) {
    std::vector<TransferWindow*> opened;
    for (const std::string& title : c.titles) {
      TransferWindow* tw = nullptr;
      ASSERT_EQ(open_transfer_window(c.host, "", 0, TransferWindowPosition.Get(), true, &tw), noErr);
      opened.push_back(tw);
      EXPECT_EQ(Title(tw), title);
      EXPECT_STREQ(tw->host, c.host.c_str());
      EXPECT_EQ(tw->quolt_state, kNotConnected);
      EXPECT_EQ(Label(tw, "itemCount")->text().toStdString(), "0 items");
      EXPECT_FALSE(Label(tw, "listDate")->isVisible());
    }
    // Each later window cascades from the one before it.
    for (size_t i = 1; i < opened.size(); ++i) {
      QPoint before = WidgetOf(opened[i - 1])->pos(), after = WidgetOf(opened[i])->pos();
      EXPECT_GT(after.x(), before.x());
      EXPECT_GT(after.y(), before.y());
    }
    CloseAll();
  }
}

TEST_F(OpeningWindows, TheListGrowsWithTheWindowAndTheStatusViewsKeepToTheirCorners) {
  TransferWindow* tw = nullptr;
  ASSERT_EQ(open_transfer_window("h", "", 0, TransferWindowPosition.Get(), true, &tw), noErr);
  Utilities::WindowRef window = ObjectOf(tw)->nib_window;
  auto geometry = [&](const char* name) { return WidgetOf(tw)->findChild<QWidget*>(name)->geometry(); };
  const QRect content = WidgetOf(tw)->rect();
  const Rect list = ObjectOf(tw)->List().GetBounds();
  const QRect count = geometry("itemCount"), lock = geometry("securityIcon");

  Rect bounds = window.GetBounds(kWindowContentRgn);
  bounds.right = SInt16(bounds.right + 120);
  bounds.bottom = SInt16(bounds.bottom + 200);
  window.SetBounds(kWindowContentRgn, bounds);
  FlushEvents();
  const QRect grown = WidgetOf(tw)->rect();
  const int dh = grown.height() - content.height(), dw = grown.width() - content.width();
  ASSERT_GT(dh, 150);  // whole rows: at most one row less than asked
  ASSERT_EQ(dw, 120);
  const Rect list_now = ObjectOf(tw)->List().GetBounds();
  EXPECT_EQ(list_now.bottom - list_now.top, list.bottom - list.top + dh);
  EXPECT_EQ(list_now.right - list_now.left, list.right - list.left + dw);
  EXPECT_EQ(geometry("itemCount").topLeft(), count.topLeft() + QPoint(0, dh));
  EXPECT_EQ(geometry("securityIcon").topLeft(), lock.topLeft() + QPoint(dw, dh));
  CloseAll();
}

TEST_F(OpeningWindows, ADuplicateIsASecondConnectionToTheSameFolder) {
  TransferWindow* unconnected = nullptr;
  ASSERT_EQ(open_transfer_window("127.0.0.1", "", 0, TransferWindowPosition.Get(), true, &unconnected), noErr);
  TransferWindow* none = nullptr;
  EXPECT_EQ(duplicate_transfer_window(unconnected, &none), paramErr);
  EXPECT_EQ(none, nullptr);
  close_transfer_window_now(unconnected);

  testpeers::PyFtpServer server;
  MakePub(server.Root());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  TransferWindow* source = Issue("ftp://" + host + "/pub/");
  ASSERT_TRUE(Listed(source));
  TransferWindow* copy = nullptr;
  ASSERT_EQ(duplicate_transfer_window(source, &copy), noErr);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, source);
  ASSERT_TRUE(Listed(copy)) << conn_state_name(copy->quolt_state);
  EXPECT_TRUE(WidgetOf(copy)->isVisible());
  EXPECT_STREQ(copy->list_dir, source->work_dir);
  ExpectPubNames(TransferWindowTest::Column(copy, 0));
  EXPECT_EQ(Title(copy), host + " -- pub");
  ASSERT_TRUE(source->gftp && copy->gftp);
  EXPECT_NE(source->gftp.get(), copy->gftp.get());
  // Two sessions logged in at the server.
  ASSERT_TRUE(RunLoopUntil([&] {
    const std::string log = server.Log();
    size_t first = log.find("logged in");
    return first != std::string::npos && log.find("logged in", first + 1) != std::string::npos;
  })) << server.Log();
}

TEST_F(OpeningWindows, TheCloseBoxEndsTheConnectionAndFreesTheRecord) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Issue("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(Listed(tw));
  const UInt32 key = tw->stream_key;
  WidgetOf(tw)->close();
  ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(key) == nullptr; }));
  EXPECT_FALSE(tw->window);
  EXPECT_FALSE(tw->in_use);
  EXPECT_EQ(TransferWidgets(), 0);
  EXPECT_TRUE(server.LogShows("FTP session closed")) << server.Log();
}

TEST_F(OpeningWindows, FailedOpeningsGiveTheirRecordsBack) {
  // A host text too long for the record fails after the window was built.
  const std::string too_long(kWindowHostSize + 20, 'h');
  for (int i = 0; i < 300; ++i) {
    TransferWindow* tw = nullptr;
    EXPECT_ANY_THROW(open_transfer_window(too_long, "", 0, TransferWindowPosition.Get(), false, &tw));
    EXPECT_EQ(tw, nullptr);
  }
  EXPECT_EQ(TransferWidgets(), 0);
  std::vector<TransferWindow*> opened;
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* tw = nullptr;
    ASSERT_EQ(open_transfer_window("h", "", 0, TransferWindowPosition.Get(), false, &tw), noErr) << i;
    opened.push_back(tw);
  }
  TransferWindow* tw = nullptr;
  EXPECT_EQ(open_transfer_window("h", "", 0, TransferWindowPosition.Get(), false, &tw), memFullErr);
  EXPECT_EQ(tw, nullptr);
  EXPECT_EQ(TransferWidgets(), kWindowTableSize);
}

}  // namespace
