// Toolbars, HIObjects, drags and their handlers, regions and menu item
// icons, on Qt's offscreen platform.
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/HIToolbox/HIObjects.h"
#include "platform/HIToolbox/Toolbars.h"
#include "platform/IconServices/Icons.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/HIObject.h"
#include "ui/Menu.h"
#include "ui/Region.h"
#include "ui/Toolbar.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QToolBar>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Utilities;

namespace {

// Deletions a test leaves pending are run when it ends, so its objects do not live on into the
// next test.
class ToolkitObjectsTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

// Turns a thrown OSError into its number so that a test can compare it. 0 means that nothing was
// thrown; exceptions of other types pass through.
int StatusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const OSError& error) {
    return error.Number();
  }
  return 0;
}

// A toolbar item appended to the toolbar; the toolbar keeps it.
void AppendItem(const ToolbarRef& toolbar, const char* identifier) {
  HIToolbarItemRef item = nullptr;
  ASSERT_EQ(noErr, HIToolbarItemCreate(Whisper::MakeCFString(identifier).Get(), 0, &item));
  ASSERT_EQ(noErr, HIToolbarAppendItem(toolbar.Get(), item));
  // Creation gave this function a reference of its own. With that released, the item lives on
  // through the toolbar's hold alone.
  CFRelease(QuoltHIObjectOfToolbarItem(item));
}

std::string FileURL(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
}

void WriteFile(const std::string& path, OSType type, OSType creator) {
  // The stream is a temporary: it is closed at the end of this statement, so the file exists
  // before FSPathMakeRef looks for it.
  std::ofstream(path) << "contents";
  FSRef ref;
  ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  FSCatalogInfo catalog{};
  FileInfo finder{type, creator, 0, {0, 0}, 0};
  // The catalog record holds the Finder information as raw bytes, so the typed struct is copied
  // over them.
  std::memcpy(catalog.finderInfo, &finder, sizeof finder);
  ASSERT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog));
}

std::unique_ptr<QMimeData> UriList(const std::vector<std::string>& urls) {
  auto data = std::make_unique<QMimeData>();
  QByteArray list;
  // In a text/uri-list every line ends with CR LF, the last one too.
  for (const std::string& url : urls) list += QByteArray::fromStdString(url) + "\r\n";
  data->setData(QStringLiteral("text/uri-list"), list);
  return data;
}

// Owns the drag made from the data and disposes of it at the end of the scope. The tests declare
// the data before the holder, so the data is destroyed after the drag.
struct DragHolder {
  explicit DragHolder(const QMimeData* data) : drag(QuoltNewDragFromMimeData(data)) {}
  ~DragHolder() { QuoltDisposeDrag(drag); }
  ::DragRef drag;
};

// The name is a Pascal string: byte 0 is the length and the characters start at byte 1.
// "notes.txt" is a 9 followed by nine characters.
std::string PascalName(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

}  // namespace

// ---- Toolbars and HIObjects ----

TEST_F(ToolkitObjectsTest, AToolbarsHelpTextGoesToEveryItemOfTheIdentifier) {
  // Held in an optional so that the wrapper can be destroyed halfway through the test, while the
  // window still has the toolbar.
  std::optional<Toolbar> toolbar(std::in_place, Toolbar::Create("com.quolt.test.toolbar", kHIToolbarNoAttributes));
  // "connect" comes twice to give the help text two targets, with "disconnect" between them as the
  // item it must leave alone.
  for (const char* identifier : {"connect", "disconnect", "connect"}) AppendItem(*toolbar, identifier);

  std::vector<std::string> identifiers;
  toolbar->ForEachItem([&](HIToolbarItemRef item) { identifiers.push_back(GetToolbarItemIdentifier(item)); });
  EXPECT_EQ((std::vector<std::string>{"connect", "disconnect", "connect"}), identifiers);

  toolbar->SetItemHelpText("connect", "Connect", "Opens a connection to a server");
  QToolBar* bar = QuoltQToolBarOfToolbar(toolbar->Get());
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ("com.quolt.test.toolbar", bar->objectName().toStdString());
  QList<QAction*> actions = bar->actions();
  ASSERT_EQ(3, actions.size());
  // The short text becomes the tool tip and the long one the status tip.
  EXPECT_EQ("Connect", actions[0]->toolTip().toStdString());
  EXPECT_EQ("Opens a connection to a server", actions[0]->statusTip().toStdString());
  EXPECT_TRUE(actions[1]->statusTip().isEmpty());
  EXPECT_EQ("Connect", actions[2]->toolTip().toStdString());

  // A window takes the toolbar: it stays after the last wrapper goes.
  auto* main = new QMainWindow;
  Window window(QuoltWindowFromWidget(main));
  EXPECT_FALSE(window.GetToolbar());
  EXPECT_FALSE(window.IsToolbarVisible());
  ASSERT_EQ(noErr, SetWindowToolbar(window.Get(), toolbar->Get()));
  window.Show();
  ASSERT_TRUE(window.GetToolbar());
  EXPECT_TRUE(*window.GetToolbar() == *toolbar);
  EXPECT_TRUE(window.IsToolbarVisible());
  // A QPointer turns null when its object is deleted, so after the reset it tells whether the
  // window alone keeps the toolbar alive.
  QPointer<QToolBar> kept(bar);
  toolbar.reset();
  ASSERT_FALSE(kept.isNull());
  ASSERT_TRUE(window.GetToolbar());
  int items = 0;
  window.GetToolbar()->ForEachItem([&](HIToolbarItemRef) { ++items; });
  EXPECT_EQ(3, items);
  ASSERT_EQ(noErr, ShowHideWindowToolbar(window.Get(), false, false));
  EXPECT_FALSE(window.IsToolbarVisible());
}

TEST_F(ToolkitObjectsTest, HIObjectsComeFromTheirClassAndGoWithTheirLastReference) {
  QPointer<QObject> object;
  // A probe for the handler's lifetime: the lambda below captures a copy, so the count is 2 while
  // the handler's record exists and falls back to 1 when it is destroyed.
  auto held = std::make_shared<int>(0);
  {
    HIObject toolbar = HIObject::Create(kHIToolbarClassID);
    EXPECT_EQ(kHIToolbarClassID, toolbar.GetClassID());
    object = QuoltQObjectOfHIObject(toolbar.Get());
    ASSERT_NE(nullptr, qobject_cast<QToolBar*>(object.data()));
    static const EventTypeSpec kShown = {kEventClassWindow, kEventWindowShown};
    // The event is never sent here; the handler is installed only to hold its copy of the pointer.
    toolbar.InstallHandler(1, &kShown,
                           [held](Utilities::EventRef, EventHandlerCallRef, EventHandlerRef) { return false; });
    EXPECT_EQ(2, held.use_count());
  }
  // The handler's record went with its object.
  EXPECT_TRUE(object.isNull());
  EXPECT_EQ(1, held.use_count());

  // An unknown class makes Create throw, with paramErr as the error's number.
  EXPECT_EQ(paramErr, StatusOf([] { HIObject::Create("com.quolt.no-such-class"); }));

  ::HIObjectRef released = nullptr;
  {
    HIObject item = HIObject::Create(kHIToolbarItemClassID);
    // Release hands the wrapper's reference to the caller instead of dropping it. The object
    // therefore outlives the block with a count of 1, and the CFRelease below is what ends it.
    released = item.Release();
  }
  ASSERT_NE(nullptr, QuoltQObjectOfHIObject(released));
  EXPECT_EQ(1, CFGetRetainCount(released));
  CFRelease(released);
}

// ---- Drags ----

TEST_F(ToolkitObjectsTest, OnlyExistingLocalFilesBecomeFileItems) {
  testpeers::TempFolder folder("drag");
  const std::string text = folder.Path() + "/notes.txt";
  // The space and punctuation in this name have to survive the way into a URL and back.
  const std::string other = folder.Path() + "/R&D; (x).bin";
  WriteFile(text, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("QuLT"));
  WriteFile(other, FOUR_CHAR_CODE("BINA"), FOUR_CHAR_CODE("ttxt"));
  std::filesystem::create_directory(folder.Path() + "/sub");

  struct Case {
    const char* name;
    std::vector<std::string> urls;
    std::vector<bool> files;
  };
  const Case cases[] = {
      {"web page, then two files", {"http://example.org/x", FileURL(text), FileURL(other)}, {false, true, true}},
      {"missing file", {FileURL(folder.Path() + "/gone.txt")}, {false}},
      {"file on another host", {"file://elsewhere.example" + FileURL(text).substr(7)}, {false}},
      {"localhost", {"file://localhost" + FileURL(text).substr(7)}, {true}},
      {"server path of the same name", {"ftp://127.0.0.1" + FileURL(text).substr(7)}, {false}},
      {"folder", {FileURL(folder.Path() + "/sub")}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = UriList(c.urls);
    DragHolder holder(data.get());
    Utilities::DragRef drag(holder.drag);
    // Each URL makes an item, including those that are no files.
    ASSERT_EQ(c.files.size(), drag.CountItems());
    UInt16 files = 0;
    // Drag items count from 1 and the vector from 0, hence the i - 1.
    for (UInt16 i = 1; i <= drag.CountItems(); ++i) {
      EXPECT_EQ(c.files[i - 1], drag.GetItem(i).HasFlavor(kDragFlavorTypeHFS)) << "item " << i;
      EXPECT_TRUE(drag.GetItem(i).HasFlavor(kQuoltDragFlavorTypeURL));
      // A bool adds 0 or 1, so the first case ends at 2, the number of its file items.
      files += c.files[i - 1];
    }
    EXPECT_EQ(files, drag.CountItemsWithFlavor(kDragFlavorTypeHFS));
  }

  // The second and third items are files: the second file item is the
  // third item, and there is no third file item.
  auto data = UriList({"http://example.org/x", FileURL(text), FileURL(other)});
  DragHolder holder(data.get());
  Utilities::DragRef drag(holder.drag);
  EXPECT_TRUE(drag.GetItemWithFlavor(1, kDragFlavorTypeHFS) == drag.GetItem(2));
  EXPECT_TRUE(drag.GetItemWithFlavor(2, kDragFlavorTypeHFS) == drag.GetItem(3));
  // Two different failures: the drag has no third file item, while item 1 exists but lacks the
  // file flavor.
  EXPECT_EQ(badDragItemErr, StatusOf([&] { drag.GetItemWithFlavor(3, kDragFlavorTypeHFS); }));
  EXPECT_EQ(badDragFlavorErr, StatusOf([&] { drag.GetItem(1).GetHFSFlavor(); }));

  HFSFlavor first = drag.GetItem(2).GetHFSFlavor();
  EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), first.fileType);
  EXPECT_EQ(FOUR_CHAR_CODE("QuLT"), first.fileCreator);
  EXPECT_EQ("notes.txt", PascalName(first.fileSpec));
  // Reached by its place among the files rather than among all items: the second file is item 3.
  HFSFlavor second = drag.GetItemWithFlavor(2, kDragFlavorTypeHFS).GetHFSFlavor();
  EXPECT_EQ(FOUR_CHAR_CODE("BINA"), second.fileType);
  EXPECT_EQ(FOUR_CHAR_CODE("ttxt"), second.fileCreator);
  EXPECT_EQ("R&D; (x).bin", PascalName(second.fileSpec));
  // The spec names the file again.
  FSRef again;
  ASSERT_EQ(noErr, FSpMakeFSRef(&second.fileSpec, &again));
  // The path compares equal to the plain one, so no URL escapes were left in the name.
  EXPECT_EQ(other, again.path);
}

TEST_F(ToolkitObjectsTest, BoundedFlavorReadsStopAtTheBufferAndAtTheFlavor) {
  auto data = UriList({"http://example.org/abcdefgh"});
  DragHolder holder(data.get());
  // The DragRef is a temporary, but the drag itself stays alive through the holder.
  DragItem item = Utilities::DragRef(holder.drag).GetItem(1);
  const std::string url = "http://example.org/abcdefgh";

  struct Case {
    Size asked;
    UInt32 offset;
    std::string read;
  };
  // The URL has 27 characters. Asking for 8 from offset 20 leaves only 7, "bcdefgh"; offset 26
  // still gives the final "h"; offset 27 and anything beyond give nothing, and that is no error.
  const Case cases[] = {
      {8, 0, url.substr(0, 8)},
      {64, 0, url},
      {8, 20, url.substr(20, 7)},
      {64, 26, url.substr(26)},
      {8, 27, ""},
      {8, 4000, ""},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked << " from " << c.offset);
    // The 16 extra bytes are a guard area. They are filled with '#', so a write past the size
    // asked for would show.
    std::vector<char> buffer(size_t(c.asked) + 16, '#');
    // Goes in as the room in the buffer and comes back as the number of bytes read.
    Size size = c.asked;
    ASSERT_EQ(noErr, getFlavorDataBounded(item.GetDrag(), item.GetItemRef(), kQuoltDragFlavorTypeURL, buffer.data(),
                                          &size, c.offset));
    EXPECT_EQ(c.read, std::string(buffer.data(), size_t(size)));
    // Nothing beyond what was asked for is touched.
    EXPECT_EQ(std::string(16, '#'), std::string(buffer.data() + c.asked, 16));
  }
  Size size = 8;
  char buffer[8];
  // A web address has no file flavor, and a missing flavor is an error, unlike an offset past the
  // end.
  EXPECT_EQ(badDragFlavorErr,
            getFlavorDataBounded(item.GetDrag(), item.GetItemRef(), kDragFlavorTypeHFS, buffer, &size, 0));
}

TEST_F(ToolkitObjectsTest, DragHandlersSeeTheDragAndTakeTheDropTheyAccept) {
  testpeers::TempFolder folder("drop");
  const std::string file = folder.Path() + "/upload.txt";
  WriteFile(file, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("QuLT"));

  auto* top = new QWidget;
  // The label is a child of the window's widget, so the drag events go to a view inside the window
  // and not to the window itself.
  auto* target = new QLabel(QStringLiteral("Drop here"), top);
  Window window(QuoltWindowFromWidget(top));
  Utilities::ControlRef control(QuoltControlFromWidget(target));

  std::vector<std::string> seen;
  std::string received;
  // Takes drags of files only.
  InstallDragEnterHandler(control, [&](Utilities::ControlRef view, Utilities::DragRef drag) {
    EXPECT_TRUE(view == control);
    seen.push_back("enter");
    return drag.CountItemsWithFlavor(kDragFlavorTypeHFS) > 0;
  });
  InstallDragWithinHandler(control, [&](Utilities::ControlRef, Utilities::DragRef drag) {
    seen.push_back("within");
    // Decides anew on each move, so accepting the enter alone is not enough to keep the drag.
    return drag.CountItemsWithFlavor(kDragFlavorTypeHFS) > 0;
  });
  InstallDragLeaveHandler(control, [&] {
    seen.push_back("leave");
    return true;
  });
  InstallDragReceiveHandler(control, [&](Utilities::ControlRef, Utilities::DragRef drag, Utilities::EventRef event) {
    seen.push_back("receive");
    EXPECT_EQ(kEventControlDragReceive, event.GetKind());
    // Both handlers above take only drags with at least one file, so a first file item exists in
    // the drop sent below.
    HFSFlavor flavor = drag.GetItemWithFlavor(1, kDragFlavorTypeHFS).GetHFSFlavor();
    FSRef ref;
    EXPECT_EQ(noErr, FSpMakeFSRef(&flavor.fileSpec, &ref));
    received = ref.path;
    return true;
  });

  auto files = UriList({FileURL(file)});
  auto web = UriList({"https://example.org/page"});
  // The helpers send Qt's events straight to the label, without a real drag under way. Each but
  // leave returns whether the event came back accepted, which is how the handlers' answers become
  // visible.
  auto enter = [&](const QMimeData* data) {
    QDragEnterEvent event(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  auto move = [&](const QMimeData* data) {
    QDragMoveEvent event(QPoint(3, 3), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  auto drop = [&](const QMimeData* data) {
    QDropEvent event(QPointF(3, 3), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  auto leave = [&] {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(target, &event);
  };

  // Until the view and its window track drags, none reaches the handlers.
  enter(files.get());
  EXPECT_TRUE(seen.empty());
  // Tracking on the view alone is not enough: the next enter still reaches no handler until the
  // window tracks drags as well.
  control.SetDragTrackingEnabled(true);
  enter(files.get());
  EXPECT_TRUE(seen.empty());
  window.SetAutomaticDragTracking();

  EXPECT_TRUE(enter(files.get()));
  EXPECT_TRUE(move(files.get()));
  EXPECT_TRUE(drop(files.get()));
  // A drop ends the drag without a "leave".
  EXPECT_EQ((std::vector<std::string>{"enter", "within", "receive"}), seen);
  EXPECT_EQ(file, received);

  // A drag the view refuses ends there for the view.
  seen.clear();
  // The handler has seen the web address and returned false, so the event comes back refused
  // although "enter" is recorded.
  EXPECT_FALSE(enter(web.get()));
  EXPECT_EQ((std::vector<std::string>{"enter"}), seen);
  seen.clear();
  EXPECT_TRUE(enter(files.get()));
  EXPECT_TRUE(move(files.get()));
  leave();
  EXPECT_EQ((std::vector<std::string>{"enter", "within", "leave"}), seen);

  seen.clear();
  // The window goes on tracking, so this shows that switching off the view alone is enough to
  // silence its handlers.
  control.SetDragTrackingEnabled(false);
  enter(files.get());
  EXPECT_TRUE(seen.empty());
}

// ---- Regions ----

TEST_F(ToolkitObjectsTest, RegionsOfRectanglesWindowsAndScreens) {
  EXPECT_TRUE(Region().IsEmpty());
  // A Rect lists top, left, bottom, right, so this box is 200 wide and 100 high.
  Region box = Region::FromRect(Rect{10, 20, 110, 220});
  EXPECT_FALSE(box.IsEmpty());
  Rect bounds = box.GetBounds();
  EXPECT_EQ((std::vector<short>{10, 20, 110, 220}),
            (std::vector<short>{bounds.top, bounds.left, bounds.bottom, bounds.right}));
  // Top and bottom are both 10: a rectangle without height makes an empty region.
  EXPECT_TRUE(Region::FromRect(Rect{10, 20, 10, 220}).IsEmpty());

  QRect screens;
  // The available geometry leaves out what the desktop keeps for itself, such as panels. The union
  // spans all screens.
  for (QScreen* screen : QGuiApplication::screens()) screens = screens.united(screen->availableGeometry());
  ASSERT_FALSE(screens.isEmpty());
  Rect all = GetAllScreensPositioningRegion().GetBounds();
  // Rect stores edges while QRect takes a corner and a size, so right and bottom are turned into
  // width and height.
  EXPECT_EQ(QRect(all.left, all.top, all.right - all.left, all.bottom - all.top), screens);

  auto* top = new QWidget;
  Window window(QuoltWindowFromWidget(top));
  window.SetBounds(kWindowContentRgn, Rect{100, 120, 300, 420});
  window.Show();
  for (WindowRegionCode code : {kWindowContentRgn, kWindowStructureRgn}) {
    SCOPED_TRACE(code);
    Rect expected = window.GetBounds(code);
    Rect got = window.GetRegion(code).GetBounds();
    // Rect is four shorts without padding, so comparing the bytes compares the edges.
    EXPECT_EQ(0, std::memcmp(&expected, &got, sizeof got));
  }
  Region structure;
  // The function fills the region it is given and returns that same region, also when it fails, as
  // below.
  EXPECT_EQ(structure.Get(), UCarbon::GetWindowStructureRegion(window.Get(), structure.Get()));
  Rect frame = window.GetBounds(kWindowStructureRgn), got = structure.GetBounds();
  EXPECT_EQ(0, std::memcmp(&frame, &got, sizeof got));

  // No window: the failure is reported and the region emptied.
  testing::internal::CaptureStderr();
  EXPECT_EQ(structure.Get(), UCarbon::GetWindowStructureRegion(nullptr, structure.Get()));
  std::string report = testing::internal::GetCapturedStderr();
  // The region still held the window's frame before the failed call, so being empty now shows that
  // it was cleared.
  EXPECT_TRUE(structure.IsEmpty());
  // The search text stops before the line number, so edits to the toolbox source do not break it.
  EXPECT_NE(std::string::npos, report.find("Quolt ASSERT Failed UCarbonToolbox.cpp:")) << report;
}

TEST_F(ToolkitObjectsTest, AControlRedrawsOnlyTheRectangleAskedFor) {
  auto* top = new QWidget;
  top->resize(300, 200);
  auto* view = new QLabel(QStringLiteral("Status"), top);
  view->setGeometry(10, 10, 200, 100);
  Window window(QuoltWindowFromWidget(top));
  window.Show();
  // The view's first full paint has to be over before the watch goes in; otherwise it would be
  // added to the small area measured below.
  ASSERT_TRUE(RunLoopUntil([&] { return view->isVisible() && !view->visibleRegion().isEmpty(); }));
  QCoreApplication::processEvents();

  struct PaintWatch : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
      // Returning false lets the event go on to the view, which still paints itself.
      return false;
    }
  } watch;
  view->installEventFilter(&watch);
  Utilities::ControlRef(QuoltControlFromWidget(view)).InvalidateRect(Rect{5, 7, 25, 47});
  ASSERT_TRUE(RunLoopUntil([&] { return !watch.painted.isEmpty(); }));
  view->removeEventFilter(&watch);
  // Top 5, left 7, bottom 25 and right 47 make x 7, y 5, width 40 and height 20.
  EXPECT_EQ(QRect(7, 5, 40, 20), watch.painted.boundingRect());
}

// ---- Menu item icons ----

TEST_F(ToolkitObjectsTest, AMenuItemHoldsItsIconWhileItShowsIt) {
  Menu menu(300, 0);
  MenuItemRef item = menu.Append("Documents", false);
  EXPECT_FALSE(item.GetIcon());
  Icon folder = Icon::FromSystemType(FOUR_CHAR_CODE("fldr"));
  Icon server = Icon::FromSystemType(FOUR_CHAR_CODE("ftps"));
  // Others may hold the icon too, so the test compares against this starting count and not against
  // a fixed number.
  UInt16 owners = QuoltIconRefGetOwnerCount(folder.Get());

  item.SetIcon(folder);
  ASSERT_TRUE(item.GetIcon());
  EXPECT_TRUE(*item.GetIcon() == Utilities::IconRef(folder));
  // The temporaries of the line above are gone by now, so the one extra owner is the menu item.
  EXPECT_EQ(owners + 1, QuoltIconRefGetOwnerCount(folder.Get()));
  QAction* action = QuoltActionOfMenuItem(menu.Get(), item.GetIndex());
  ASSERT_NE(nullptr, action);
  EXPECT_FALSE(action->icon().isNull());

  item.SetIcon(server);
  EXPECT_TRUE(*item.GetIcon() == Utilities::IconRef(server));
  // Setting another icon gives up the hold on the first.
  EXPECT_EQ(owners, QuoltIconRefGetOwnerCount(folder.Get()));
  // Taken while the item holds the icon, so erasing the item must bring it down by one.
  UInt16 serverOwners = QuoltIconRefGetOwnerCount(server.Get());
  menu.erase(item);
  // Parts of the erased item may be waiting for deletion, so they are flushed before the owners
  // are counted.
  FlushDeletions();
  EXPECT_EQ(serverOwners - 1, QuoltIconRefGetOwnerCount(server.Get()));
}
