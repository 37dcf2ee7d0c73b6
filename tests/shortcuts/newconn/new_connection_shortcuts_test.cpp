// The New Connection dialog's heart menu and its commands: stepping through
// the main shortcuts window and the recent connections, Make Shortcut with
// its sheet, the shortcut Connect makes, and the Bonjour section's items.
#include "tests/windows/transfer_window_support.h"

#include "platform/CFNetwork/NetServices.h"
#include "platform/HIToolbox/Menus.h"
#include "prefs/Preferences.h"
#include "remote/RecentConnections.h"
#include "shortcuts/BonjourMenu.h"
#include "shortcuts/NewConnection.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Drives the New Connection dialog from inside its own modal loop: RunDialog starts a timer,
// enters the modal call, and the timer hands the visible form to the test's body. The body finds
// controls by their controlID property, sends four-character commands to the window, and reads the
// fields and menu titles that result. Around each test the fixture puts a window of its own in
// sShortcutsWindow and empties the recent connections, so the expected steps and lists follow from
// the records a test adds.
enum : int { kHost = 3, kPath = 20, kRecent = 11, kShortcuts = 12, kConnect = 28, kCancel = 29 };

// Null means there is no such window on the screen, which callers read both as not yet shown and
// as already closed. The visibility check matters because a hidden window can still be among the
// top-level widgets.
QWidget* VisibleTopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  return nullptr;
}

// Searches all descendants, not just direct children, and takes the first of class W with that id.
// Callers use the result without a null check, so the id has to exist on a control of exactly that
// kind of class. A widget without the property reads as 0, so 0 is no usable id.
template <class W = QWidget>
W* ControlOf(QWidget* form, int id) {
  for (W* child : form->findChildren<W*>())
    if (child->property("controlID").toInt() == id) return child;
  return nullptr;
}

std::string HostOf(QWidget* form) { return ControlOf<QLineEdit>(form, kHost)->text().toStdString(); }

// Typed as a person would: only typing runs the field's change handling,
// which turns Connect on once a host is there.
void Type(QWidget* form, int id, const char* text) { QTest::keyClicks(ControlOf<QLineEdit>(form, id), text); }

// Sends the command to the dialog's window target, as a key or menu would. The code needs four
// characters.
void SendCommand(QWidget* form, const char* code, bool from_menu = false) {
  HICommandExtended command{};
  // The first character lands in the highest byte: ">SC!" is 3E 53 43 21 in hex and becomes
  // 0x3E534321. Each one goes through UInt8 first, so a character above 127 cannot spread its sign
  // into the bytes above it.
  command.commandID = UInt32(UInt8(code[0])) << 24 | UInt32(UInt8(code[1])) << 16 | UInt32(UInt8(code[2])) << 8 |
                      UInt32(UInt8(code[3]));
  QMenu* heart = ControlOf<QToolButton>(form, kShortcuts)->menu();
  // The attribute and the menu reference mark the command as chosen in the heart menu. The item
  // index is 1 whatever the code is, so it does not say which item carries the command.
  if (from_menu) {
    command.attributes = kHICommandFromMenu;
    command.source.menu.menuRef = QuoltMenuFromQMenu(heart);
    command.source.menu.menuItemIndex = 1;
  }
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                        &event),
            noErr);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(form)));
  ReleaseEvent(event);
  FlushEvents();
}

// The menu of the heart (or the clock) button as it shows when opened:
// titles of the shown items.
std::vector<std::string> OpenHeartMenu(QWidget* form, int button = kShortcuts) {
  QMenu* menu = ControlOf<QToolButton>(form, button)->menu();
  // Emitting the signal by hand runs what fills the menu without putting the menu on the screen.
  emit menu->aboutToShow();
  FlushEvents();
  std::vector<std::string> titles;
  // Hidden items and separators are dropped, so a position in the result is not a position in the
  // menu.
  for (QAction* action : menu->actions())
    if (action->isVisible() && !action->isSeparator()) titles.push_back(QuoltShownTextOfAction(action).toStdString());
  return titles;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. "Make
// Shortcut" finds both "Make Shortcut..." and "Make Shortcut: Docs", but not "Make Default
// Shortcut: Docs". The first match in menu order wins, and hidden items are not passed over.
QAction* HeartItem(QWidget* form, const std::string& prefix, int button = kShortcuts) {
  for (QAction* action : ControlOf<QToolButton>(form, button)->menu()->actions())
    if (QuoltShownTextOfAction(action).toStdString().rfind(prefix, 0) == 0) return action;
  return nullptr;
}

// Runs body on the dialog once it shows; cancels what body leaves open.
std::optional<ItemAccessSpec> RunDialog(std::function<void(QWidget*)> body) {
  // The modal call below does not return until the dialog is done, so the timer has to be running
  // before it. The timer has no parent and deletes itself after it has found the form.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, body] {
    QWidget* form = VisibleTopLevel("NewConnectionDialog");
    if (form == nullptr) return;
    // Stopped before the body runs: a body that waits in an event loop of its own would otherwise
    // let the timer fire again and start the body a second time.
    timer->stop();
    timer->deleteLater();
    body(form);
    // After Connect or Cancel the form may be gone, so its address is only compared with what is
    // visible now before anything is clicked on it.
    if (VisibleTopLevel("NewConnectionDialog") == form) ControlOf<QPushButton>(form, kCancel)->click();
  });
  timer->start();
  return RunNewConnectionModal("New Connection", nullptr, 0, std::nullopt, false);
}

// The kind does not follow the URL: a record with an sftp URL still gets the FTP kind unless the
// caller passes another. Stepping tests pass the Kerberos IV kind to make a record that must be
// skipped.
ShortcutRecord Record(const std::string& name, const std::string& url, UInt8 kind = kShortcutConnectionFTP) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, name.c_str());
  shortcut_record_set_url(&record, url.c_str());
  record.item_kind = 1;
  record.connection_kind = kind;
  return record;
}

class NewConnectionShortcuts : public testing::Test {
 protected:
  void SetUp() override {
    init_shortcut_list_windows();
    BookmarkWindow* made = nullptr;
    ASSERT_EQ(
        open_shortcut_list_window("Quolt Shortcuts", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, false, &made),
        noErr);
    main_ = made;
    saved_main_ = sShortcutsWindow;
    // The dialog's commands find the main shortcuts window through this global, so from here on
    // they step through the test's own window.
    sShortcutsWindow = main_->window;
    // The copy is taken before the list is cleared. The fixture owns it and disposes of it in
    // TearDown.
    saved_recent_ = shortcut_list_copy(&RecentConnectionsList());
    shortcut_list_clear(&RecentConnectionsList());
    saved_default_ = DefaultShortcut.Get();
  }
  void TearDown() override {
    // The global gets its old value before the test's window closes, so it never names a closed
    // window.
    sShortcutsWindow = saved_main_;
    close_shortcut_list_window(main_);
    // What the test appended has to go first, or it would stay in front of the saved records.
    shortcut_list_clear(&RecentConnectionsList());
    ShortcutRecord record;
    // Records are numbered from 1, and the loop ends at the first number the list has no record
    // for.
    for (SInt32 i = 1; shortcut_list_get(saved_recent_, i, &record); ++i)
      shortcut_list_append(&RecentConnectionsList(), &record, nullptr);
    shortcut_list_dispose(saved_recent_);
    DefaultShortcut.Set(saved_default_);
    FlushEvents();
  }

  // The stepping tests count on the window keeping the records in the order given.
  void AddShortcuts(const std::vector<ShortcutRecord>& records) {
    for (const ShortcutRecord& record : records) add_shortcut_record(&record, main_);
  }

  BookmarkWindow* main_ = nullptr;
  ::WindowRef saved_main_ = nullptr;
  ShortcutRecordList* saved_recent_ = nullptr;
  std::string saved_default_;
};

// Five commands but four hosts: the steps give one, two (krb is skipped), three, one again after
// the wrap, and three going back. The arrival at three on the way forward is not recorded.
TEST_F(NewConnectionShortcuts, StepsWrapAroundAndSkipKerberosIV) {
  AddShortcuts({Record("one", "ftp://u@one.example/"),
                Record("krb", "ftp://u@krb.example/", kShortcutConnectionKerberosIV),
                Record("two", "ftp://u@two.example/"), Record("three", "sftp://u@three.example/")});
  std::vector<std::string> seen;
  RunDialog([&](QWidget* form) {
    SendCommand(form, ">SC!");
    seen.push_back(HostOf(form));
    SendCommand(form, ">SC!");  // past the Kerberos IV shortcut
    seen.push_back(HostOf(form));
    SendCommand(form, ">SC!");
    SendCommand(form, ">SC!");  // wraps to the first
    seen.push_back(HostOf(form));
    SendCommand(form, "<SC!");  // and back to the last
    seen.push_back(HostOf(form));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"one.example", "two.example", "one.example", "three.example"}));

  std::string first_back;
  // A second dialog must not carry on from where the first one stopped, which was also the last
  // row, so the step back is its first command.
  RunDialog([&](QWidget* form) {
    SendCommand(form, "<SC!");  // from a fresh dialog: the last row
    first_back = HostOf(form);
  });
  EXPECT_EQ(first_back, "three.example");
}

// With only Kerberos IV records a search for the next usable one could go round for ever. It has
// to give up in both directions and leave the typed host alone.
TEST_F(NewConnectionShortcuts, StepsEndWhenNoShortcutIsUsable) {
  AddShortcuts({Record("krb1", "ftp://u@k1.example/", kShortcutConnectionKerberosIV),
                Record("krb2", "ftp://u@k2.example/", kShortcutConnectionKerberosIV)});
  // A starting value that differs from the expected one, so a body that never ran fails the check.
  std::string host = "unchanged";
  RunDialog([&](QWidget* form) {
    Type(form, kHost, "typed.example");
    SendCommand(form, ">SC!");
    SendCommand(form, "<SC!");
    host = HostOf(form);
  });
  EXPECT_EQ(host, "typed.example");
}

TEST_F(NewConnectionShortcuts, RecentConnectionsStepAndWrap) {
  for (const char* host : {"r1.example", "r2.example", "r3.example"}) {
    ShortcutRecord record = Record(host, std::string("ftp://u@") + host + "/");
    shortcut_list_append(&RecentConnectionsList(), &record, nullptr);
  }
  std::vector<std::string> seen;
  RunDialog([&](QWidget* form) {
    // Four steps over three records: the fourth wraps to r1, and the step back from there wraps to
    // r3.
    for (int i = 0; i < 4; ++i) {
      SendCommand(form, ">RC!");
      seen.push_back(HostOf(form));
    }
    SendCommand(form, "<RC!");
    seen.push_back(HostOf(form));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"r1.example", "r2.example", "r3.example", "r1.example", "r3.example"}));
}

// Both pop-ups fill as they open, each time alike: the heart lists the main
// window's shortcuts after its commands, the clock the recent connections;
// an item chosen from either fills the form.
TEST_F(NewConnectionShortcuts, ThePopUpsListShortcutsAndRecentConnectionsThatFillTheForm) {
  AddShortcuts({Record("Alpha", "ftp://u@alpha.example/"), Record("Beta", "sftp://u@beta.example/")});
  for (const char* host : {"r1.example", "r2.example"}) {
    ShortcutRecord record = Record(host, std::string("ftp://u@") + host + "/");
    shortcut_list_append(&RecentConnectionsList(), &record, nullptr);
  }
  std::vector<std::string> heart, heart_again, clock, clock_again;
  std::string from_heart, from_clock;
  RunDialog([&](QWidget* form) {
    heart = OpenHeartMenu(form);
    // Filling a second time shows whether the items of the first time were removed or doubled.
    heart_again = OpenHeartMenu(form);
    // A missing item is not triggered, and the check on the host after the dialog then fails
    // instead of the test crashing.
    if (QAction* item = HeartItem(form, "Beta")) item->trigger();
    FlushEvents();
    from_heart = HostOf(form);
    clock = OpenHeartMenu(form, kRecent);
    clock_again = OpenHeartMenu(form, kRecent);
    if (QAction* item = HeartItem(form, "r2.example", kRecent)) item->trigger();
    FlushEvents();
    from_clock = HostOf(form);
  });
  // The next check steps back three from the end, which needs at least three titles.
  ASSERT_GE(heart.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(heart.end() - 3, heart.end()),
            (std::vector<std::string>{"Make Shortcut...", "Alpha", "Beta"}));
  EXPECT_EQ(heart_again, heart);
  EXPECT_EQ(from_heart, "beta.example");
  EXPECT_EQ(clock, (std::vector<std::string>{"r1.example", "r2.example"}));
  EXPECT_EQ(clock_again, clock);
  EXPECT_EQ(from_clock, "r2.example");
}

// The New Shortcut sheet: the proposal, OK only with a name, the default box.
void AnswerSheet(const std::string& expected_proposal, const std::optional<std::string>& name, bool make_default,
                 bool ok = true) {
  // The sheet may come up some time after the command, so it is waited for.
  ASSERT_TRUE(RunLoopUntil([] { return VisibleTopLevel("NewShortcutSheet") != nullptr; }));
  QWidget* sheet = VisibleTopLevel("NewShortcutSheet");
  QLineEdit* field = ControlOf<QLineEdit>(sheet, 3);
  QPushButton* button = ControlOf<QPushButton>(sheet, 7);
  EXPECT_EQ(field->text().toStdString(), expected_proposal);
  // Typed as a person would: the button follows what is typed.
  field->setFocus();
  // Emptying the proposal must turn OK off. Without a name it stays off, so a caller that wants OK
  // has to pass one.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(RunLoopUntil([&] { return !button->isEnabled(); }));
  if (name) QTest::keyClicks(field, QString::fromStdString(*name));
  ControlOf<QCheckBox>(sheet, 4)->setChecked(make_default);
  if (ok) {
    ASSERT_TRUE(RunLoopUntil([&] { return button->isEnabled(); }));
    button->click();
  } else {
    sheet->findChild<QPushButton*>("cancelButton")->click();
  }
  // Callers go back to the dialog at once, so the sheet has to be gone before this returns.
  EXPECT_TRUE(RunLoopUntil([] { return VisibleTopLevel("NewShortcutSheet") == nullptr; }));
}

TEST_F(NewConnectionShortcuts, MakeShortcutIsPendingUntilConnectAndHoldsNoPassword) {
  std::optional<ItemAccessSpec> result = RunDialog([&](QWidget* form) {
    Type(form, kHost, "files.example");
    Type(form, 4, "anna");
    Type(form, 5, "secret");
    Type(form, kPath, "/pub/docs");
    // From the menu it comes back after the menu has closed.
    SendCommand(form, "MST!", true);
    AnswerSheet("docs on files.example", "Docs", false);
    // The menu is filled again before its title is read, since the title shows what is pending.
    OpenHeartMenu(form);
    QAction* item = HeartItem(form, "Make Shortcut");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(QuoltShownTextOfAction(item).toStdString(), "Make Shortcut: Docs");
    EXPECT_TRUE(item->isChecked());
    // The icon while a shortcut is pending, kept as an image so that its pixels can be compared
    // after the shortcut is withdrawn.
    QImage plus = ControlOf<QToolButton>(form, kShortcuts)->icon().pixmap(16).toImage();
    // Withdrawn, and made again as the default.
    SendCommand(form, "MST!");
    // With a shortcut pending, the same command withdraws it and opens no sheet, so there is no
    // sheet to answer here.
    OpenHeartMenu(form);
    EXPECT_EQ(QuoltShownTextOfAction(HeartItem(form, "Make Shortcut")).toStdString(), "Make Shortcut...");
    EXPECT_FALSE(HeartItem(form, "Make Shortcut")->isChecked());
    EXPECT_NE(ControlOf<QToolButton>(form, kShortcuts)->icon().pixmap(16).toImage(), plus);
    SendCommand(form, "MST!");
    AnswerSheet("docs on files.example", "Docs", true);
    OpenHeartMenu(form);
    // The shorter prefix is needed, because the title of a default shortcut has "Default" before
    // "Shortcut".
    EXPECT_EQ(QuoltShownTextOfAction(HeartItem(form, "Make ")).toStdString(), "Make Default Shortcut: Docs");
    ControlOf<QPushButton>(form, kConnect)->click();
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(DefaultShortcut.Get(), "Docs");
  // Two sheets were accepted, but the withdrawn one must leave no record behind.
  ASSERT_EQ(record_list_count(main_->shortcuts), 1);
  ShortcutRecord made;
  ASSERT_TRUE(shortcut_list_get(main_->shortcuts, 1, &made));
  EXPECT_STREQ(shortcut_record_name(&made), "Docs");
  // Looked for in the raw URL, and below in the parsed item as well, so the password is missed in
  // neither form.
  EXPECT_EQ(std::string(shortcut_record_url(&made)).find("secret"), std::string::npos) << shortcut_record_url(&made);
  const RemoteItemSpec item = ItemAccessSpecForShortcutRecord(made).GetRemoteItemSpec();
  EXPECT_EQ(item.GetHost(), "files.example");
  EXPECT_EQ(item.GetUser(), "anna");
  EXPECT_EQ(item.GetPath(), "/pub/docs");
  EXPECT_FALSE(item.GetPassword().has_value());
  // The dialog's own result keeps the password for the connection.
  EXPECT_EQ(result->GetRemoteItemSpec().GetPassword().value_or(""), "secret");
  EXPECT_EQ(SInt16(made.item_kind), 1);
}

// The proposal is the host alone here, where a path of /pub/docs gives "docs on files.example".
// The sheet asks for a default shortcut, so cancelling the dialog must also leave that setting as
// it was.
TEST_F(NewConnectionShortcuts, CancelMakesNoShortcutAndAnEmptyPathProposesTheHost) {
  RunDialog([&](QWidget* form) {
    Type(form, kHost, "bare.example");
    SendCommand(form, "MST!");
    AnswerSheet("bare.example", "Bare", true);
    ControlOf<QPushButton>(form, kCancel)->click();
  });
  EXPECT_EQ(record_list_count(main_->shortcuts), 0);
  EXPECT_EQ(DefaultShortcut.Get(), saved_default_);
  // Cancel in the sheet leaves nothing pending: Connect connects and makes
  // nothing.
  std::optional<ItemAccessSpec> connected = RunDialog([&](QWidget* form) {
    Type(form, kHost, "bare.example");
    SendCommand(form, "MST!");
    AnswerSheet("bare.example", "Bare", false, false);
    OpenHeartMenu(form);
    EXPECT_EQ(QuoltShownTextOfAction(HeartItem(form, "Make ")).toStdString(), "Make Shortcut...");
    ControlOf<QPushButton>(form, kConnect)->click();
  });
  EXPECT_TRUE(connected.has_value());
  EXPECT_EQ(record_list_count(main_->shortcuts), 0);
}

TEST_F(NewConnectionShortcuts, TheHeartMenuListsBonjourServersWithoutAlternates) {
  // A browser fed by hand stands in for the daemon here.
  RendezvousEnabled.Set(false);
  RendezvousBrowser ftp(Protocol::FTP);
  RendezvousEnabled.Set(true);
  // The first result says that more are coming and the second, with no flags, ends the batch. The
  // menu client is told by hand after both.
  ftp.HandleBrowseResult("Lab", "local.", kCFNetServiceFlagMoreComing);
  ftp.HandleBrowseResult("Mini", "local.", 0);
  GetRendezvousMenuClient().ServicesChanged(ftp);
  std::vector<std::string> titles;
  RunDialog([&](QWidget* form) { titles = OpenHeartMenu(form); });
  // Only the end of the menu is compared, as the commands and other items stand above the servers.
  EXPECT_EQ(std::vector<std::string>(titles.end() - 2, titles.end()), (std::vector<std::string>{"Lab", "Mini"}));
  // The menu client is shared and outlasts this test, so an empty browser takes Lab and Mini out
  // of it again.
  RendezvousBrowser empty(Protocol::FTP);
  GetRendezvousMenuClient().ServicesChanged(empty);
}

}  // namespace
