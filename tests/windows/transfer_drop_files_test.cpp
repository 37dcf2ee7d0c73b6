// Local files dropped on a transfer window's list are uploaded: on the
// list's empty space into the listed folder in name order, on a folder row
// into that folder, on the toolbar's Parent item into the parent; a file row
// refuses them, and at the top folder the parent does nothing. The Parent
// item refuses what carries nothing to upload and shows the copy arrow while
// Alt is held.
#include "tests/windows/transfer_live_support.h"

#include "platform/HIToolbox/Cursors.h"
#include "tests/support/TempFolder.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowDrops.h"

#include <QAction>
#include <QToolButton>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class DroppingFiles : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    // The windows' toolbars have the Parent item.
    std::vector<std::string> items = default_toolbar_identifiers();
    items.push_back(toolbar_item_identifier("parent"));
    set_toolbar_configuration(items);
    for (const char* name : {"c.dat", "a.dat", "b.dat"}) {
      const std::string path = local_ / name;
      WriteFile(path, std::string("bytes of ") + name);
      paths_.push_back(path);
    }
  }

  void TearDown() override {
    LiveWindowTest::TearDown();
    CFPreferencesSetAppValue(CFSTR("com.tallowin.transferwindowtoolbar"), nullptr, kCFPreferencesCurrentApplication);
  }

  static QToolButton* ParentItem(TransferWindow* tw) {
    QToolBar* toolbar = QuoltQToolBarOfToolbar(ObjectOf(tw)->toolbar.Get());
    const QString identifier = QString::fromStdString(toolbar_item_identifier("parent"));
    for (QAction* action : toolbar->actions())
      if (action->objectName() == identifier) return qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
    return nullptr;
  }

  // A drag entering the Parent item as Qt delivers it; whether the item
  // took it.
  static bool EnterParent(QToolButton* item, QMimeData* data, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QDragEnterEvent enter(item->rect().center(), Qt::CopyAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(item, &enter);
    return enter.isAccepted();
  }
  static void MoveOverParent(QToolButton* item, QMimeData* data, Qt::KeyboardModifiers keys) {
    QDragMoveEvent move(item->rect().center(), Qt::CopyAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(item, &move);
    EXPECT_TRUE(move.isAccepted());
  }
  static bool DropOnParent(QToolButton* item, QMimeData* data) {
    QDropEvent drop(QPointF(item->rect().center()), Qt::CopyAction, data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(item, &drop);
    return drop.isAccepted();
  }

  // The uploads of the three files into the folder, in the order the
  // server's log has them.
  static std::vector<std::string> Arrivals(const std::string& log, const std::string& folder) {
    return StoredOrder(log, folder, {"a.dat", "b.dat", "c.dat"});
  }

  testpeers::TempFolder local_{"dropped"};
  std::vector<std::string> paths_;
};

TEST_F(DroppingFiles, EmptySpaceAFolderRowAndTheParentTakeThemAFileRowRefuses) {
  testpeers::PyFtpServer server;
  fs::create_directories(server.Root() + "/pub/docs");
  WriteFile(server.Root() + "/pub/readme.dat", "read me");
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/");
  ASSERT_NE(tw, nullptr);

  // A file row refuses the drop and nothing is sent.
  auto data = FilesData(paths_);
  EXPECT_FALSE(Drop(tw, data.get(), PointOf(tw, "readme.dat")));
  EXPECT_EQ(tw->command, 0);

  // Empty space: into the listed folder, in name order.
  ASSERT_TRUE(Drop(tw, data.get(), PointOf(tw, nullptr)));
  ASSERT_TRUE(Rests(tw));
  const std::vector<std::string> in_order = {"a.dat", "b.dat", "c.dat"};
  ASSERT_TRUE(LogShows(server, server.Root() + "/pub/c.dat completed=1")) << server.Log();
  EXPECT_EQ(Arrivals(server.Log(), server.Root() + "/pub"), in_order) << server.Log();
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_TRUE(fs::exists(server.Root() + "/pub/" + name));

  // A folder row: into that folder.
  ASSERT_TRUE(Drop(tw, data.get(), PointOf(tw, "docs")));
  ASSERT_TRUE(Rests(tw));
  ASSERT_TRUE(LogShows(server, server.Root() + "/pub/docs/c.dat completed=1")) << server.Log();
  EXPECT_EQ(Arrivals(server.Log(), server.Root() + "/pub/docs"), in_order) << server.Log();
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_TRUE(fs::exists(server.Root() + "/pub/docs/" + name));

  // The Parent item: into the folder above. It is highlighted while it
  // holds the drag, and shows the copy arrow while Alt is held.
  QToolButton* parent = ParentItem(tw);
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(EnterParent(parent, data.get(), Qt::AltModifier));
  EXPECT_TRUE(parent->isDown());
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::DragCopyCursor);
  struct Keys {
    Qt::KeyboardModifiers keys;
    Qt::CursorShape cursor;
  };
  for (const Keys k : {Keys{Qt::NoModifier, Qt::ArrowCursor}, Keys{Qt::AltModifier, Qt::DragCopyCursor},
                       Keys{Qt::NoModifier, Qt::ArrowCursor}}) {
    MoveOverParent(parent, data.get(), k.keys);
    EXPECT_EQ(QuoltCurrentCursor().shape(), k.cursor) << int(k.keys);
  }
  ASSERT_TRUE(DropOnParent(parent, data.get()));
  EXPECT_FALSE(parent->isDown());
  ASSERT_TRUE(Rests(tw));
  ASSERT_TRUE(LogShows(server, server.Root() + "/c.dat completed=1")) << server.Log();
  EXPECT_EQ(Arrivals(server.Log(), server.Root()), in_order) << server.Log();
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) EXPECT_TRUE(fs::exists(server.Root() + "/" + name));
}

TEST_F(DroppingFiles, TheParentItemRefusesWhatHasNothingToUploadAndStaysUnhighlighted) {
  testpeers::PyFtpServer server;
  fs::create_directories(server.Root() + "/pub");
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/");
  ASSERT_NE(tw, nullptr);
  QToolButton* parent = ParentItem(tw);
  ASSERT_NE(parent, nullptr);

  auto text = std::make_unique<QMimeData>();
  text->setText(QStringLiteral("just some words"));
  auto web = std::make_unique<QMimeData>();
  web->setUrls({QUrl(QStringLiteral("http://127.0.0.1/a.dat"))});
  auto gone = FilesData({local_ / "no-such-file.dat"});
  auto files = FilesData(paths_);
  struct Case {
    const char* what;
    QMimeData* data;
    bool item_enabled;
  };
  for (const Case& c :
       {Case{"plain text", text.get(), true}, Case{"a web address", web.get(), true},
        Case{"a file that is not there", gone.get(), true}, Case{"files, on a disabled item", files.get(), false}}) {
    SCOPED_TRACE(c.what);
    parent->defaultAction()->setEnabled(c.item_enabled);
    EXPECT_FALSE(EnterParent(parent, c.data));
    EXPECT_FALSE(parent->isDown());
    EXPECT_EQ(tw->command, 0);
  }
  parent->defaultAction()->setEnabled(true);
  EXPECT_EQ(server.Log().find("STOR"), std::string::npos) << server.Log();
}

TEST_F(DroppingFiles, AtTheTopTheParentDoesNothing) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  ASSERT_STREQ(tw->list_dir, "/");
  auto data = FilesData(paths_);
  QToolButton* parent = ParentItem(tw);
  ASSERT_NE(parent, nullptr);
  // The top has no parent: the item is off, and a drag on it is refused.
  ASSERT_TRUE(RunLoopUntil([&] { return !parent->defaultAction()->isEnabled(); }, 30000));
  EXPECT_FALSE(EnterParent(parent, data.get()));
  EXPECT_FALSE(DropOnParent(parent, data.get()));
  EXPECT_FALSE(parent->isDown());
  EXPECT_EQ(tw->command, 0);
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(server.Log().find("STOR"), std::string::npos);
}

TEST_F(DroppingFiles, DuringATransferOnlyAPowerUserDrops) {
  testpeers::SilentFtpServer server("partial-file");
  ASSERT_NE(server.Port(), 0);
  TransferWindow* tw = StalledDownload(server);
  ASSERT_NE(tw, nullptr);
  auto data = FilesData(paths_);
  struct Case {
    bool power_user;
    bool accepted;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    PreferenceFor<bool> power(PowerUserAsync, c.power_user);
    QTableView* view = ViewOf(tw);
    const QPoint at(view->width() / 2, view->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted) << "PowerUserAsync " << c.power_user;
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view, &leave);
  }
  EXPECT_EQ(server.Log().find("STOR"), std::string::npos);
}

}  // namespace
