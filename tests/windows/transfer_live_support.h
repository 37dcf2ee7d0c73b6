// Transfer windows opened on real servers through the command layer, with
// every state a drop or a close may run installed, and drags sent to their
// lists as Qt delivers them: enter, move, then drop or leave.
#pragma once

#include "tests/windows/transfer_window_support.h"

#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/FolderWalk.h"
#include "engine/ItemCommandStates.h"
#include "engine/ProtocolObjects.h"
#include "engine/PutStates.h"
#include "engine/RecursivePut.h"
#include "engine/ServerTransfer.h"
#include "engine/StartCommand.h"
#include "files/FileRef.h"
#include "net/ListingCache.h"
#include "platform/AppleEvents/AEDataModel.h"
#include "prefs/Preferences.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/SilentFtpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowOpen.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Sets a preference for the life of the object (the test environment has
// started the settings already).
template <class T>
class PreferenceFor {
 public:
  PreferenceFor(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~PreferenceFor() { preference_.Set(saved_); }
  PreferenceFor(const PreferenceFor&) = delete;
  PreferenceFor& operator=(const PreferenceFor&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

class LiveWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    register_list_view_callbacks();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    install_command_starter();
    install_put_states();
    install_recursive_put_states();
    install_item_command_states();
    install_download_states();
    install_folder_walk_states();
    install_server_transfer_states();
    install_transfer_window_opening();
    // Downloads go to the test's own folder.
    saved_chooser_ = SetDownloadFolderChooser([this](TransferWindow*, const std::string&,
                                                     const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
                                                     const std::function<void()>&) {
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(downloads_.Path().c_str()), &ref, nullptr), noErr);
      Utilities::FileRef folder(ref, false);
      chosen(folder.GetVolume(), SInt32(folder.GetNodeID()));
    });
  }
  void TearDown() override {
    CloseAll();
    SetDownloadFolderChooser(saved_chooser_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
  }

  static void CloseAll() {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    FlushEvents();
  }

  // The window a Refresh of the URL chose, once it rests with its listing.
  static TransferWindow* Open(const std::string& url, bool new_window = true) {
    TransferWindow* tw = nullptr;
    OSErr status = issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr,
                                 nullptr, &tw, new_window);
    EXPECT_EQ(status, noErr) << url;
    if (tw == nullptr || !Rests(tw)) {
      ADD_FAILURE() << "no listing of " << url;
      return nullptr;
    }
    return tw;
  }

  static bool Rests(TransferWindow* tw, int limit_ms = 30000) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, limit_ms);
  }

  // The sheet shown on the window, if one is.
  static QWidget* WindowSheet(TransferWindow* tw) {
    std::optional<Utilities::WindowRef> sheet = ObjectOf(tw)->nib_window.GetSheet();
    return sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
  }
  static QPushButton* ButtonTitled(QWidget* sheet, const char* text) {
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
      if (button->text() == QLatin1String(text)) return button;
    return nullptr;
  }

  static TransferWindowObject* ObjectOf(TransferWindow* tw) {
    return dynamic_cast<TransferWindowObject*>(tw->window.get());
  }
  static QTableView* ViewOf(TransferWindow* tw) {
    return dynamic_cast<QTableView*>(QuoltWidgetOfControl(ObjectOf(tw)->List().Get()));
  }

  // The centre of the named row, in the list's coordinates; the list's
  // empty space below the rows for null.
  static QPoint PointOf(TransferWindow* tw, const char* name) {
    QTableView* view = ViewOf(tw);
    view->resize(view->width(), std::max(view->height(), 300));
    if (name == nullptr) return QPoint(view->width() / 2, view->height() - 5);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      QModelIndex index = view->model()->index(row, 0);
      if (index.data().toString().toStdString() == name) {
        QRect rect = view->visualRect(index);
        return view->viewport()->mapTo(view, rect.center());
      }
    }
    ADD_FAILURE() << "no row " << name;
    return QPoint();
  }

  // Sends a drag of the data to the list at the point: enter, move, and a
  // drop; whether the drop was taken.
  static bool Drop(TransferWindow* tw, QMimeData* data, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTableView* view = ViewOf(tw);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(view, &move);
    QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(view, &drop);
    return drop.isAccepted();
  }

  // Local files as another program drags them.
  static std::unique_ptr<QMimeData> FilesData(const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data->setUrls(urls);
    return data;
  }

  // Selects the named rows of the window's list.
  static void Select(TransferWindow* tw, const std::vector<std::string>& names) {
    std::vector<DataBrowserItemID> ids;
    for (const std::string& name : names) {
      SInt32 row = find_item_row(tw->file_list, name.c_str(), true);
      EXPECT_GT(row, 0) << name;
      if (row > 0) ids.push_back(item_id_at(tw->file_list, row));
    }
    SetDataBrowserSelectedItems(ObjectOf(tw)->List().Get(), UInt32(ids.size()), ids.data(), kDataBrowserItemsAssign);
  }

  // A download from the server that sends half the file and then nothing;
  // the script that asked for it waits.
  TransferWindow* StalledDownload(const testpeers::SilentFtpServer& server) {
    const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(server.Port()) + "/";
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item;
    init_item(&item);
    std::strcpy(item.name, "entry00001.txt");
    item.code = kItemFile;
    append_item(names, &item, nullptr);
    AppleEvent event, reply;
    AECreateList(nullptr, 0, true, &event);
    AECreateList(nullptr, 0, true, &reply);
    TransferWindow* tw = nullptr;
    OSErr status =
        issue_command(CMD_GET, nullptr, url.c_str(), names, nullptr, kWordNotRecorded, &event, &reply, &tw, true);
    dispose_item_list(&names);
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    EXPECT_EQ(status, noErr);
    if (tw == nullptr) return nullptr;
    // Busy once the half of the file is in.
    if (!RunLoopUntil([&] { return connection_busy(tw) && server.Log().find("CMD RETR") != std::string::npos; },
                      30000)) {
      ADD_FAILURE() << "no download: " << conn_state_name(tw->quolt_state) << "\n" << server.Log();
      return nullptr;
    }
    return tw;
  }

  // Waits, running the event loop, until the server's log holds the text.
  static bool LogShows(const testpeers::PyFtpServer& server, const std::string& text) {
    return RunLoopUntil([&] { return server.Log().find(text) != std::string::npos; }, 30000);
  }

  static void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }

  LoginStatesInstalled states_;
  // Straight to the servers, which write names in UTF-8.
  PreferenceFor<bool> no_proxy_{UseProxyServer, false};
  PreferenceFor<bool> no_socks_{UseSocksGateway, false};
  PreferenceFor<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};

  testpeers::TempFolder downloads_{"downloads"};

 private:
  DownloadFolderChooser saved_chooser_;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
};
