// A name typed over an item in the transfer window's list renames the item on
// a real server: the list's edit issues the rename, the engine's rename
// state carries it out.
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/MacWindows.h"
#include "tests/engine/upload/engine_upload_support.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>

namespace {

using namespace enginetest;

// The window needs a widget application, made before anything makes a plain
// one, and the program's bundle for its nib.
class WidgetApplication : public testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "quolt-engine-upload-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    std::string folder = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
    QuoltSetMainBundlePath(folder.c_str());
  }
  // The application stays to the end: the window table's ports live in its loop.

 private:
  static inline QApplication* app_ = nullptr;
};
testing::Environment* const kWidgetApplication = testing::AddGlobalTestEnvironment(new WidgetApplication);

void FlushEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class InPlaceRename : public EngineCommandTest {};

std::vector<std::string> NamesShown(QTableView* view) {
  std::vector<std::string> names;
  for (int row = 0; row < view->model()->rowCount(); ++row)
    names.push_back(view->model()->index(row, 0).data().toString().toStdString());
  return names;
}

TEST_F(InPlaceRename, ANameTypedInTheListRenamesTheItemOnTheServer) {
  register_list_view_callbacks();
  testpeers::PyFtpServer server;
  testpeers::WriteFile(server.Root() + "/notes.txt", "notes");
  testpeers::WriteFile(server.Root() + "/other.txt", "other");
  auto object = std::make_unique<TransferWindowObject>();
  TransferWindowObject* window = object.get();
  TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password(),
                            "", std::move(object), [&](TransferWindow* record) {
                              window->Attach(record);
                              window->nib_window.Show();
                            });
  ASSERT_EQ(tw->quolt_state, IDLE);
  FlushEvents();
  QTableView* view = QuoltWidgetOfWindow(window->nib_window.Get())->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  std::vector<std::string> shown = NamesShown(view);
  auto row = std::find(shown.begin(), shown.end(), "notes.txt");
  ASSERT_NE(row, shown.end());

  QAbstractItemModel* model = view->model();
  ASSERT_TRUE(model->setData(model->index(int(row - shown.begin()), 0), QString("renamed.txt"), Qt::EditRole));
  ASSERT_TRUE(Rests(tw));
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  EXPECT_TRUE(server.LogShows("RNTO " + server.Root() + "/renamed.txt 250")) << server.Log();
  EXPECT_EQ(testpeers::ReadFile(server.Root() + "/renamed.txt"), "notes");
  EXPECT_FALSE(testpeers::Exists(server.Root() + "/notes.txt"));
  EXPECT_EQ(Listed(tw, "renamed.txt").code, kItemFile);
  EXPECT_EQ(Listed(tw, "notes.txt").code, 0);
  FlushEvents();
  shown = NamesShown(view);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "renamed.txt"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "notes.txt"), shown.end());

  tw->gftp->close_session();
  tw->window.reset();
  free_window_record(tw);
}

}  // namespace
