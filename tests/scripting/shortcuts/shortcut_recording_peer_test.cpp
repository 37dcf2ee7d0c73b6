// What the user does to shortcuts reaches a recording peer (ae_peer.py) as
// the script commands that would do the same: a shortcut made in the New
// Connection dialog, dropped into a list or read from a document is made
// new, an edited cell is set, a deleted shortcut is deleted. Passwords never
// reach the recording.
#include "tests/app/one_copy/script_peer_support.h"

#include "prefs/Preferences.h"
#include "scripting/ShortcutObjects.h"
#include "shortcuts/NewConnection.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutEditorWindow.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListFile.h"
#include "shortcuts/ShortcutListItems.h"
#include "shortcuts/ShortcutListWindow.h"

#include <signal.h>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

enum : int { kHost = 3, kUser = 4, kPath = 20, kConnect = 28, kCancel = 29 };

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

QWidget* VisibleTopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  return nullptr;
}

template <class W = QWidget>
W* ControlOf(QWidget* form, int id) {
  for (W* child : form->findChildren<W*>())
    if (child->property("controlID").toInt() == id) return child;
  return nullptr;
}

// The dialog's Make Shortcut command, then its sheet answered with the name.
void MakeShortcut(QWidget* form, const std::string& name) {
  HICommandExtended command{};
  command.commandID = FOUR_CHAR_CODE("MST!");
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                        &event),
            noErr);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(form)));
  ReleaseEvent(event);
  FlushEvents();
  ASSERT_TRUE(RunLoopUntil([] { return VisibleTopLevel("NewShortcutSheet") != nullptr; }, 10000));
  QWidget* sheet = VisibleTopLevel("NewShortcutSheet");
  QLineEdit* field = ControlOf<QLineEdit>(sheet, 3);
  QPushButton* button = ControlOf<QPushButton>(sheet, 7);
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, QString::fromStdString(name));
  ControlOf<QCheckBox>(sheet, 4)->setChecked(false);
  ASSERT_TRUE(RunLoopUntil([&] { return button->isEnabled(); }, 10000));
  button->click();
  ASSERT_TRUE(RunLoopUntil([] { return VisibleTopLevel("NewShortcutSheet") == nullptr; }, 10000));
}

// Runs body on the New Connection dialog once it shows; cancels what body
// leaves open.
void RunDialog(std::function<void(QWidget*)> body) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, body] {
    QWidget* form = VisibleTopLevel("NewConnectionDialog");
    if (form == nullptr) return;
    timer->stop();
    timer->deleteLater();
    body(form);
    if (VisibleTopLevel("NewConnectionDialog") == form) ControlOf<QPushButton>(form, kCancel)->click();
  });
  timer->start();
  RunNewConnectionModal("New Connection", nullptr, 0, std::nullopt, false);
}

// Text dropped on the list's background as another program drags it there.
bool DropText(BookmarkWindow* window, const std::string& text) {
  auto* view = dynamic_cast<QTableView*>(QuoltWidgetOfControl(window->browser));
  if (view == nullptr) return false;
  view->resize(view->width(), std::max(view->height(), 300));
  const QPoint at(view->width() / 2, view->height() - 5);
  QMimeData data;
  data.setText(QString::fromStdString(text));
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &move);
  QDropEvent drop(QPointF(at), actions, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &drop);
  return drop.isAccepted();
}

// The shortcut of the name in the list named by the title, as recorded.
std::string ShortcutSpecifier(const std::string& list, const std::string& name) {
  return "obj {want:type cBmk from:obj {want:type cQWD from:null 0 bytes form:enum name seld:TEXT \"" + list +
         "\"} form:enum name seld:TEXT \"" + name + "\"}";
}
std::string MadeNew(const std::string& list, const std::string& properties) {
  return "core/crel kocl:type cBmk insh:insl{kobj:obj {want:type cQWD from:null 0 bytes form:enum name seld:TEXT \"" +
         list + "\"} kpos:enum end } prdt:reco{" + properties + "}";
}
std::string SetOf(const std::string& list, const std::string& name, const std::string& property,
                  const std::string& data) {
  return "core/setd ----:obj {want:type prop from:" + ShortcutSpecifier(list, name) + " form:enum prop seld:type " +
         property + "} data:" + data;
}

class ShortcutRecording : public ScriptPeer {
 protected:
  void SetUp() override {
    ScriptPeer::SetUp();
    init_shortcut_list_windows();
    ASSERT_EQ(
        open_shortcut_list_window("Quolt Shortcuts", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, false, &main_),
        noErr);
    saved_main_ = sShortcutsWindow;
    sShortcutsWindow = main_->window;
    saved_default_ = DefaultShortcut.Get();
  }
  void TearDown() override {
    sShortcutsWindow = saved_main_;
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) close_shortcut_list_window(shortcut_list_window_slot(i));
    DefaultShortcut.Set(saved_default_);
    FlushEvents();
    ScriptPeer::TearDown();
  }

  // A recording peer for the test; Flushed() answers what it has heard.
  struct Recording {
    Recording(ShortcutRecording& test)
        : out(test.runtime_ / "recorded.txt"),
          stop(test.runtime_ / "stop"),
          peer(test.PeerCommand({"record-all", test.folder_, out, stop}), {}, test.runtime_ / "recorder.log") {}
    ~Recording() {
      std::ofstream(stop) << "";
      EXPECT_TRUE(RunLoopUntil([&] { return Lines().find("stopped\n") != std::string::npos; }, 30000)) << Lines();
      kill(peer.Pid(), SIGTERM);
      peer.Wait();
    }
    std::string Lines() const { return testpeers::ReadFile(out); }
    bool Answered() {
      return RunLoopUntil([&] { return Lines() == "answered\n"; }, 30000);
    }
    // Everything recorded so far, once the peer has written it down.
    std::string Flushed() {
      std::ofstream(out + ".flush") << "";
      const size_t seen = Occurrences(Lines(), "flushed\n");
      EXPECT_TRUE(RunLoopUntil([&] { return Occurrences(Lines(), "flushed\n") > seen; }, 30000)) << Lines();
      return Lines();
    }
    std::string out;
    std::string stop;
    testpeers::Process peer;
  };

  BookmarkWindow* main_ = nullptr;
  ::WindowRef saved_main_ = nullptr;
  std::string saved_default_;
};

TEST_F(ShortcutRecording, MadeDroppedReadEditedAndDeletedShortcutsAreHeardWithoutTheirPasswords) {
  Recording recording(*this);
  auto Flushed = [&] { return recording.Flushed(); };
  ASSERT_TRUE(recording.Answered()) << recording.Lines();

  // The New Connection dialog makes a shortcut in the main list.
  RunDialog([&](QWidget* form) {
    QLineEdit* host = ControlOf<QLineEdit>(form, kHost);
    host->setFocus();
    QTest::keyClicks(host, "files.example");
    ControlOf<QLineEdit>(form, kUser)->setText("anna");
    ControlOf<QLineEdit>(form, kPath)->setText("/pub/docs");
    MakeShortcut(form, "Docs");
    QPushButton* connect = ControlOf<QPushButton>(form, kConnect);
    ASSERT_TRUE(RunLoopUntil([&] { return connect->isEnabled(); }, 10000));
    connect->click();
  });
  ASSERT_EQ(record_list_count(main_->shortcuts), 1);
  std::string lines = Flushed();
  EXPECT_EQ(Occurrences(lines, MadeNew("Quolt Shortcuts",
                                       "pnam:TEXT \"Docs\" pURL:TEXT "
                                       "\"ftp://anna:@files.example/%2Fpub/docs\" pTyp:enum hDir") +
                                   "\n"),
            1u)
      << lines;

  // A URL dropped into a list, and a shortcut document read into it.
  BookmarkWindow* list;
  ASSERT_EQ(open_shortcut_list_window("Team", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, true, &list), noErr);
  FlushEvents();
  ASSERT_TRUE(DropText(list, "sftp://bob:s3cret@drop.example/incoming/"));
  const std::string document = runtime_ / "Work Server";
  testpeers::WriteFile(document, "DIR ftp://carol@work.example.com/pub/\r");
  FSRef ref;
  FSSpec spec{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(document.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  ASSERT_EQ(add_shortcut_document(list, spec), noErr);
  ShortcutRecord dropped;
  ASSERT_TRUE(shortcut_record_at_row(1, &dropped, list));
  const std::string dropped_name = shortcut_record_name(&dropped);
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, MadeNew("Team", "pnam:TEXT \"" + dropped_name +
                                                   "\" pURL:TEXT \"sftp://bob:@drop.example/incoming/\" pTyp:enum " +
                                                   "hDir pAut:enum aSFT pEnc:bool 1") +
                                   "\n"),
            1u)
      << lines;
  EXPECT_EQ(Occurrences(lines, MadeNew("Team",
                                       "pnam:TEXT \"Work Server\" pURL:TEXT "
                                       "\"ftp://carol:@work.example.com/pub/\" pTyp:enum hDir") +
                                   "\n"),
            1u)
      << lines;

  // Cells edited in the list: a new name, then a new host under it.
  const SInt32 position = shortcut_list_find_name(list->shortcuts, dropped_name.c_str(), true);
  ASSERT_GT(position, 0);
  const DataBrowserItemID item = shortcut_record_id_at(list->shortcuts, position);
  ASSERT_EQ(set_shortcut_item_text(list, item, kShortcutColumnPropertyBase + kShortcutListNameKind, "Drop Box"), noErr);
  ASSERT_EQ(set_shortcut_item_text(list, item, kShortcutColumnPropertyBase + kShortcutListHostKind, "box.example:2222"),
            noErr);
  // A password set through the recorder shows only its length.
  RecordShortcutPropertyChange(list->window, "Drop Box", FOUR_CHAR_CODE("pPwd"), "hunter2");
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, SetOf("Team", dropped_name, "pnam", "TEXT \"Drop Box\"") + "\n"), 1u) << lines;
  EXPECT_EQ(Occurrences(lines, SetOf("Team", "Drop Box", "pHNm", "TEXT \"box.example:2222\"") + "\n"), 1u) << lines;
  EXPECT_EQ(Occurrences(lines, SetOf("Team", "Drop Box", "pPwd", "TEXT \"*******\"") + "\n"), 1u) << lines;

  // Deleting the selected shortcuts.
  deselect_all_shortcuts(list);
  for (SInt32 row = 1; row <= 2; ++row) ASSERT_EQ(set_shortcut_row_selected(true, row, list), noErr);
  delete_selected_shortcuts(list);
  lines = Flushed();
  EXPECT_EQ(Occurrences(lines, "core/delo ----:" + ShortcutSpecifier("Team", "Drop Box") + "\n"), 1u) << lines;
  EXPECT_EQ(Occurrences(lines, "core/delo ----:" + ShortcutSpecifier("Team", "Work Server") + "\n"), 1u) << lines;

  for (const char* secret : {"hunter2", "s3cret"}) EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
}

TEST_F(ShortcutRecording, TheShortcutEditorsResultIsHeardAsTheSetsOfTheEditedShortcut) {
  static const bool installed = [] {
    install_shortcut_editor();
    return true;
  }();
  (void)installed;
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, "Old Name");
  shortcut_record_set_url(&record, "ftp://dave@old.example/pub/");
  record.item_kind = 1;
  ASSERT_GT(add_shortcut_record(&record, main_), 0);
  Recording recording(*this);
  ASSERT_TRUE(recording.Answered()) << recording.Lines();

  bool edited = false;
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    QWidget* form = VisibleTopLevel("ShortcutEditorDialog");
    if (form == nullptr) return;
    timer->stop();
    timer->deleteLater();
    for (auto [id, text] : {std::pair<int, const char*>{3, "New Name"}, {4, "new.example"}}) {
      QLineEdit* field = ControlOf<QLineEdit>(form, id);
      field->setFocus();
      field->selectAll();
      QTest::keyClicks(field, text);
    }
    QPushButton* ok = ControlOf<QPushButton>(form, 20);
    if (RunLoopUntil([&] { return ok->isEnabled(); }, 10000)) {
      edited = true;
      ok->click();
    } else {
      ControlOf<QPushButton>(form, 22)->click();
    }
  });
  timer->start();
  change_bookmark(nullptr, main_, 1, false);
  ASSERT_TRUE(edited);
  ASSERT_TRUE(shortcut_record_at_row(1, &record, main_));
  ASSERT_STREQ(shortcut_record_name(&record), "New Name");

  const std::string lines = recording.Flushed();
  const std::string expected =
      SetOf("Quolt Shortcuts", "Old Name", "pnam", "TEXT \"New Name\"") + "\n" +
      SetOf("Quolt Shortcuts", "New Name", "pTyp", "enum hDir") + "\n" +
      SetOf("Quolt Shortcuts", "New Name", "pURL", "TEXT \"ftp://dave:@new.example/pub/\"") + "\n" +
      SetOf("Quolt Shortcuts", "New Name", "pAut", "enum aClr") + "\n" +
      SetOf("Quolt Shortcuts", "New Name", "pEnc", "bool " + std::to_string(int(record.protection != 0))) + "\n";
  EXPECT_EQ(Occurrences(lines, expected), 1u) << lines;
}

}  // namespace
