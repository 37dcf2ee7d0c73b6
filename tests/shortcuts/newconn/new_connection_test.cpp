// The New Connection dialog and sheet, driven as a person would: typed
// fields, clicked buttons and pastes, against pyftpdlib with a user and a
// password and a keyring of its own (this program runs inside
// run-in-keyring.sh).
#include "tests/windows/transfer_window_support.h"

#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenConnections.h"
#include "engine/ProtocolObjects.h"
#include "engine/StartCommand.h"
#include "files/Keychain.h"
#include "net/FTP.h"
#include "prefs/Preferences.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "shortcuts/NewConnection.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/TestPeers.h"
#include "ui/EventTarget.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the New Connection dialog and sheet with typed keys, clicks, pastes and command events.
// For the modal dialog, OnDialog first starts a poll and the test then enters the modal call, in
// whose loop the poll runs the test's body; the order matters because that call returns only when
// the dialog is done. Tests that log in go on to wait for the transfer window's state to settle
// against a local FTP server. The fixture sets the preferences and engine hooks it needs and puts
// the old ones back afterwards.
constexpr FourCharCode FourCC(const char* text) {
  return FourCharCode(UInt8(text[0])) << 24 | FourCharCode(UInt8(text[1])) << 16 | FourCharCode(UInt8(text[2])) << 8 |
         FourCharCode(UInt8(text[3]));
}

// An unset or empty variable means the current folder. Saving an image makes no folders, so a
// folder named here has to exist already.
std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// Pixels of the area clearly darker than the background: drawn text.
int DarkPixels(const QImage& image, const QRect& area) {
  // The bottom and right of a QRect are its last row and column, hence the inclusive loops.
  // Lightness runs from 0 to 255, so below 100 is the dark part. Points outside the image are
  // passed over, and the area has to be in the image's own coordinates, which is why callers map a
  // field's corner to the form.
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.valid(x, y) && image.pixelColor(x, y).lightness() < 100) ++dark;
  return dark;
}

// Holds a preference at a value for as long as the object lives. Objects for the same preference
// can nest, since the inner one goes first and puts back what the outer one had set.
template <class T>
class Setting {
 public:
  // The old value is read before the new one is set. The preference itself is held by reference
  // and has to outlive this object.
  Setting(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~Setting() { preference_.Set(saved_); }
  // A copy would put the saved value back a second time, perhaps over a later change.
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

// Serves for the dialog and for the sheet, by object name. Null means that none is on the screen,
// and the tests also use it to see that a sheet has closed.
QWidget* VisibleForm(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  return nullptr;
}

// The class has to fit as well as the id: asking for a QLineEdit with the id of a check box gives
// null, and the callers do not check for that.
template <class W = QWidget>
W* Control(QWidget* form, int id) {
  for (W* child : form->findChildren<W*>())
    if (child->property("controlID").toInt() == id) return child;
  return nullptr;
}
QLineEdit* Field(QWidget* form, int id) { return Control<QLineEdit>(form, id); }

// These are the values of the controls' controlID property, so they have to agree with the form
// and are not free to renumber.
enum : int {
  kHost = 3,
  kUser = 4,
  kPassword = 5,
  kKeychain = 15,
  kProtocol = 17,
  kEncrypt = 18,
  kPath = 20,
  kPort = 22,
  kRetry = 24,
  kOptions = 26,
  kConnect = 28,
  kCancel = 29,
  kOptionsGroup = 30,
};

// The keys go in at the cursor, so text already in the field stays unless it is selected. Tests
// that need an empty field clear it first.
void Type(QWidget* form, int id, const std::string& text) {
  QLineEdit* field = Field(form, id);
  field->setFocus();
  QTest::keyClicks(field, QString::fromStdString(text));
}

// Makes the form the active window, so that focus changes reach its fields.
bool Activate(QWidget* form) {
  form->activateWindow();
  return RunLoopUntil([&] { return QApplication::activeWindow() == form; });
}

// Moves the keyboard focus to the field and waits until it has it.
bool FocusOn(QWidget* form, int id) {
  QLineEdit* field = Field(form, id);
  // With the Tab reason a line edit selects its whole text, as it does for a person tabbing in.
  // The move also takes the focus from the field before, and that is what sets off the keychain
  // lookup and the reading of a typed URL.
  field->setFocus(Qt::TabFocusReason);
  return RunLoopUntil([&] { return field->hasFocus(); });
}

// Connect is enabled once the host field's change has been seen.
void ClickConnect(QWidget* form) {
  QPushButton* connect = Control<QPushButton>(form, kConnect);
  // A click on a disabled button does nothing, so without this wait the dialog could simply stay
  // open.
  ASSERT_TRUE(RunLoopUntil([&] { return connect->isEnabled(); }));
  connect->click();
}

void Choose(QWidget* form, const char* command) {
  auto* popup = Control<QComboBox>(form, kProtocol);
  // Titles as the pop-up shows them, by command code. A code that is not in the map makes at()
  // throw, so a new protocol needs its entry here.
  static const std::map<std::string, QString> kTitles = {{"CTX!", "FTP"},
                                                         {"SSH!", "SFTP"},
                                                         {"KV4!", "FTP with Kerberos IV (old, rarely served)"},
                                                         {"GSS!", "FTP with GSSAPI"}};
  int index = popup->findText(kTitles.at(command));
  ASSERT_GE(index, 0) << command;
  popup->setCurrentIndex(index);
  // Setting the index from code does not emit this signal, which Qt keeps for a choice made by the
  // user, so it is emitted by hand.
  emit popup->activated(index);
  FlushEvents();
}

// Runs body on the modal dialog once it shows; whatever body leaves open is
// cancelled, so that a failed check never leaves the loop running.
// Polled from a timer rather than waited for in a loop of its own, so that
// a dialog opened by something that runs during the wait (an error sheet's
// OK) is still found from within its own modal loop.
void OnDialog(std::function<void(QWidget*)> body) {
  auto* timer = new QTimer;
  // Shared with the callback, which goes on running after this function has returned.
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, body, since] {
    QWidget* form = VisibleForm("NewConnectionDialog");
    // Keeps polling every 20 ms for up to 10 seconds. After that the missing dialog is reported as
    // a failure, and the timer ends either way.
    if (form == nullptr && since->elapsed() < 10000) return;
    // Stopped before the body, because the waits in a body run events, and a live timer would
    // start the body again inside itself.
    timer->stop();
    timer->deleteLater();
    if (form == nullptr) {
      ADD_FAILURE() << "no dialog showed";
      return;
    }
    body(form);
    // The form is looked up again and only its address compared, since a body that clicked Connect
    // or Cancel may have closed it.
    if (VisibleForm("NewConnectionDialog") == form) Control<QPushButton>(form, kCancel)->click();
  });
  timer->start();
}

// Sets up the engine, the window table and the dialog for each test. The hooks are saved and
// restored in SetUp and TearDown, while the preferences are held by Setting members, which last
// from before SetUp until after TearDown.
class NewConnection : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    register_list_view_callbacks();
    // The three sets of hooks are saved before the install calls below, which would otherwise have
    // replaced what is to be put back.
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    saved_open_ = open_connection_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_connection_openers();
    install_new_connection_dialog();
    // Paste tests set the clipboard themselves, and the others must not find text left by an
    // earlier one.
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    // Windows a test left open, as after a failed check, are closed while the hooks they were
    // working with are still in place. Table entries without a record or a window are skipped.
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    FlushEvents();
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    open_connection_hooks() = saved_open_;
  }

  static std::vector<TransferWindow*> OpenWindows() { return transfer_windows_front_to_back(); }

  // An idle state is not enough, since a window can be idle before its listing has come. The
  // command has to be done, the list valid and the connection idle, all at once and within 30
  // seconds.
  static bool Listed(TransferWindow* tw) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000);
  }

  // A modal dialog on its own, without the engine: what Connect gives.
  static std::optional<ItemAccessSpec> Run(std::function<void(QWidget*)> body,
                                           const std::optional<ItemAccessSpec>& initial = std::nullopt) {
    // The poll is started first, as the modal call blocks. The result is empty when the body
    // cancels the dialog or leaves it open.
    OnDialog(std::move(body));
    return RunNewConnectionModal("New Connection", nullptr, 0, initial, false);
  }

  LoginStatesInstalled states_;
  Setting<bool> no_proxy_{UseProxyServer, false};
  Setting<bool> no_socks_{UseSocksGateway, false};
  Setting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};
  // A fresh dialog therefore starts on plain FTP, and tests that want another protocol choose it
  // or override this.
  Setting<PrefULong> protocol_{DefaultConnectionType, PrefULong(FOUR_CHAR_CODE("CTX!"))};
  // The options start hidden. Tests click the options box to show the port field, and the same
  // click would hide it if they started open.
  Setting<bool> expanded_{NewConnectionExpanded, false};

 private:
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  OpenConnectionHooks saved_open_;
};

// Compared with the whole first column of the listing, so the order counts as well as the names.
const std::vector<std::string> kServedNames = {"docs", "notes.txt", "report.pdf"};

void MakeServedFiles(const std::string& root) {
  mkdir((root + "/docs").c_str(), 0755);
  std::ofstream(root + "/notes.txt") << "notes";
  std::ofstream(root + "/report.pdf") << "%PDF";
}

TEST_F(NewConnection, ConnectOpensAWindowThatLogsInAndListsWithThePasswordMasked) {
  testpeers::PyFtpServer server;
  MakeServedFiles(server.Root());
  std::string transcript;
  // The transcript is collected in memory, so that it can be searched for the password afterwards.
  TranscriptSink saved_sink = SetTranscriptSink([&](const std::string& entry) { transcript += entry; });

  OnDialog([&](QWidget* form) {
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, server.User());
    Type(form, kPassword, server.Password());
    EXPECT_EQ(Field(form, kPassword)->echoMode(), QLineEdit::Password);
    Control<QCheckBox>(form, kOptions)->click();
    // The port field belongs to the hidden options, and its being visible shows that the click
    // opened them.
    ASSERT_TRUE(Field(form, kPort)->isVisible());
    Type(form, kPort, std::to_string(server.Port()));
    FlushEvents();
    QImage shot = form->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("new-connection-dialog-filled.png"))));
    // The host and user are drawn; the password shows as dots, never as text.
    for (int id : {kHost, kUser, kPort}) {
      QLineEdit* field = Field(form, id);
      // More than 15 dark pixels means that text was drawn. The password check below asks for just
      // over 5, as dots cover less than letters.
      EXPECT_GT(DarkPixels(shot, QRect(field->mapTo(form, QPoint(0, 0)), field->size())), 15) << id;
    }
    QLineEdit* password = Field(form, kPassword);
    EXPECT_GT(DarkPixels(shot, QRect(password->mapTo(form, QPoint(0, 0)), password->size())), 5);
    ClickConnect(form);
  });
  // Returns once Connect has closed the dialog and a window has been opened. The log-in itself
  // goes on afterwards and is waited for below.
  ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
  ASSERT_EQ(OpenWindows().size(), 1u);
  TransferWindow* tw = OpenWindows().front();
  ASSERT_TRUE(Listed(tw)) << conn_state_name(tw->quolt_state);
  SetTranscriptSink(saved_sink);

  EXPECT_EQ(TransferWindowTest::Column(tw, 0), kServedNames);
  // The port typed in its own field is joined to the host in the window's record.
  EXPECT_EQ(std::string(tw->host), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(std::string(tw->user), server.User());
  EXPECT_TRUE(server.LogShows("USER 'test' logged in"));
  // Finding PASS shows that the password command did reach the transcript, so the missing password
  // on the next line means it was masked and not that nothing was logged.
  EXPECT_NE(transcript.find("PASS"), std::string::npos);
  EXPECT_EQ(transcript.find(server.Password()), std::string::npos) << transcript;

  QWidget* window = TransferWindowTest::WidgetOf(tw);
  FlushEvents();
  QImage shot = window->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("new-connection-listing.png"))));
  // The area is the viewport, without the headers, so the dark pixels counted come from the rows.
  QWidget* list = TransferWindowTest::ViewOf(tw)->viewport();
  EXPECT_GT(DarkPixels(shot, QRect(list->mapTo(window, QPoint(0, 0)), list->size())), 100);
}

// The server takes the connection but not the password. The test follows the refusal from the
// window's state to the error sheet and on to the dialog that its OK brings back.
TEST_F(NewConnection, ARefusedPasswordReopensTheDialogFilledFromTheWindow) {
  testpeers::PyFtpServer server;
  OnDialog([&](QWidget* form) {
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, server.User());
    Type(form, kPassword, "not-the-password");
    Control<QCheckBox>(form, kOptions)->click();
    Type(form, kPort, std::to_string(server.Port()));
    ClickConnect(form);
  });
  ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
  ASSERT_EQ(OpenWindows().size(), 1u);
  TransferWindow* tw = OpenWindows().front();
  // Not being connected does not by itself say that a log-in was tried, so an error code is waited
  // for as well.
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == NOT_CONNECTED && tw->connect_error != 0; }, 30000));
  ASSERT_EQ(tw->connect_error, kFTPErrorLoginIncorrect);
  // The refusal shows in the window's error sheet, whose OK offers the
  // dialog again, filled from the window.
  bool checked = false;
  // Set up before the sheet is dismissed, because its OK opens the dialog in a modal loop of its
  // own, where only a running timer can reach it.
  OnDialog([&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    EXPECT_EQ(Field(form, kHost)->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(Field(form, kUser)->text().toStdString(), server.User());
    EXPECT_EQ(Field(form, kPort)->text().toStdString(), std::to_string(server.Port()));
    EXPECT_TRUE(Field(form, kPort)->isVisible());
    QLineEdit* password = Field(form, kPassword);
    EXPECT_EQ(password->text().toStdString(), "not-the-password");
    // The refused password keeps the focus and is fully selected, so the next key typed replaces
    // it.
    EXPECT_TRUE(password->hasFocus());
    EXPECT_EQ(password->selectedText(), password->text());
    // Set last: a failed ASSERT leaves the body early, and the wait below then fails as well.
    checked = true;
  });
  ASSERT_TRUE(DismissErrorSheet(tw));
  EXPECT_TRUE(RunLoopUntil([&] { return checked; }, 30000));
  // Its Cancel closes the window.
  EXPECT_TRUE(RunLoopUntil([&] { return OpenWindows().empty(); }, 30000));
}

// Asks for the dialog directly with an error code and a window filled by hand, so no server is
// needed. The same code leads to different fields: a refused password goes to the password field
// with plain FTP, but to the user field with Kerberos IV, where the password field is disabled and
// cannot take the focus.
TEST_F(NewConnection, AFailedWindowsRefusalFocusesTheFieldItNames) {
  struct Case {
    const char* name;
    SInt32 kind;
    SInt16 code;
    int focused;
  };
  const Case cases[] = {
      {"user refused", kConnFTP, -30002, kUser},
      {"password refused", kConnFTP, kFTPErrorLoginIncorrect, kPassword},
      {"password refused, Kerberos IV", kConnFTPKerberosIV, kFTPErrorLoginIncorrect, kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferWindow* tw = nullptr;
    ASSERT_EQ(open_transfer_window("ftp.example.com", "", 0, Rect{}, false, &tw), noErr);
    // Host and port are one string in the window. The dialog has to split it, so "ftp.example.com"
    // and "2121" are expected in separate fields.
    set_window_host(tw, "ftp.example.com:2121");
    set_window_user(tw, "anna");
    set_window_password(tw, c.kind == kConnFTP ? "typed" : "");
    std::strcpy(tw->initial_path, "/pub/");
    tw->conn_kind = c.kind;
    // A protected connection has to come back with the encrypt box ticked, a plain one with it
    // clear.
    tw->protect = c.kind == kConnFTP ? 0 : 1;
    bool checked = false;
    OnDialog([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      EXPECT_EQ(Field(form, kHost)->text().toStdString(), "ftp.example.com");
      EXPECT_EQ(Field(form, kPort)->text().toStdString(), "2121");
      EXPECT_EQ(Field(form, kPath)->text().toStdString(), "/pub/");
      EXPECT_TRUE(Field(form, kPath)->isVisible());
      EXPECT_EQ(Field(form, kPassword)->isEnabled(), c.kind == kConnFTP);
      EXPECT_EQ(Control<QCheckBox>(form, kEncrypt)->isChecked(), c.kind != kConnFTP);
      QLineEdit* focused = Field(form, c.focused);
      EXPECT_TRUE(focused->hasFocus());
      // Without this the next check could pass on an empty field, where nothing is selected and
      // nothing is there to select.
      EXPECT_FALSE(focused->text().isEmpty());
      EXPECT_EQ(focused->selectedText(), focused->text());
      checked = true;
    });
    // False because the body leaves the dialog open and OnDialog then cancels it.
    EXPECT_FALSE(show_new_connection_dialog(tw, nullptr, c.code, false));
    EXPECT_TRUE(checked);
    close_transfer_window_now(tw);
  }
}

// The password is stored by one successful connection and then looked for from three sides: by a
// separate tool, by a fresh dialog for the same server, and by a dialog whose port differs.
TEST_F(NewConnection, TheKeychainBoxStoresThePasswordThatAFreshDialogFillsOnlyForItsServer) {
  testpeers::PyFtpServer server;
  const std::string port = std::to_string(server.Port());
  OnDialog([&](QWidget* form) {
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, server.User());
    Type(form, kPassword, server.Password());
    Control<QCheckBox>(form, kOptions)->click();
    Type(form, kPort, port);
    Control<QCheckBox>(form, kKeychain)->setChecked(true);
    ClickConnect(form);
  });
  ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
  ASSERT_EQ(OpenWindows().size(), 1u);
  ASSERT_TRUE(Listed(OpenWindows().front()));

  // Asked through a separate program, so the check sees what is really in the keyring and not what
  // this process remembers.
  QProcess search;
  search.start("secret-tool", {"search", "--all", "server", "127.0.0.1", "user", server.User()});
  ASSERT_TRUE(search.waitForFinished(30000));
  // Both output streams are joined, so the checks do not depend on which one the tool uses for a
  // line.
  std::string found = (search.readAllStandardOutput() + search.readAllStandardError()).toStdString();
  EXPECT_NE(found.find("attribute.server = 127.0.0.1"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.user = test"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.port = " + port), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.protocol = ftp"), std::string::npos) << found;
  EXPECT_NE(found.find(std::string("secret = ") + server.Password()), std::string::npos) << found;

  // A fresh dialog fills it once host, user and port are typed and the
  // focus moves on; a password typed after that stays.
  Run([&](QWidget* form) {
    // Focus changes reach the fields only in an active window, and the lookup hangs on them.
    ASSERT_TRUE(Activate(form));
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, server.User());
    Control<QCheckBox>(form, kOptions)->click();
    Type(form, kPort, port);
    QLineEdit* password = Field(form, kPassword);
    // Typing alone fills nothing. The password comes when the focus leaves the port field on the
    // next line.
    EXPECT_TRUE(password->text().isEmpty());
    ASSERT_TRUE(FocusOn(form, kPath));
    EXPECT_EQ(password->text().toStdString(), server.Password());
    EXPECT_EQ(password->selectedText(), password->text());
    password->clear();
    Type(form, kPassword, "typed-later");
    // Two more focus changes, each a chance for the lookup to run again and replace what was
    // typed.
    ASSERT_TRUE(FocusOn(form, kHost));
    ASSERT_TRUE(FocusOn(form, kUser));
    EXPECT_EQ(password->text().toStdString(), "typed-later");
  });

  // An item of another port of the same host and user is never filled in.
  Run([&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, server.User());
    // No port is typed, so the form stands for the protocol's usual port and not the one the item
    // was stored with. Both focus moves must leave the password empty.
    ASSERT_TRUE(FocusOn(form, kPassword));
    ASSERT_TRUE(FocusOn(form, kHost));
    EXPECT_TRUE(Field(form, kPassword)->text().isEmpty());
  });
}

namespace {

// A password kept in the test's keyring for the server's account, as an
// earlier run of the program would have left it.
void KeepPassword(const testpeers::PyFtpServer& server, const std::string& password) {
  // An ASSERT in a helper returns only from the helper, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", server.User(), "", UInt16(server.Port()),
                                  kSecProtocolTypeFTP, kSecAuthenticationTypeDefault, password, true));
}

// Looks the item up by the same host, user, port and protocol that KeepPassword stores it under.
// Empty means that no such item was found or that its password could not be had.
std::optional<std::string> KeptPasswordOf(const testpeers::PyFtpServer& server) {
  std::optional<KeychainItemHolder> item = FindInternetPassword("127.0.0.1", server.User(), "", UInt16(server.Port()),
                                                                kSecProtocolTypeFTP, kSecAuthenticationTypeDefault);
  return item ? CopyKeychainItemPassword(*item) : std::nullopt;
}

// How the log-in of the window opened by Connect ended: true when the
// server took it and the folder is listed, false when it was refused.
std::optional<bool> LoggedIn(TransferWindow* tw) {
  // There is a third outcome: when neither state comes within 30 seconds the result stays empty.
  // Callers therefore compare with an optional, which tells a timeout from a refusal.
  std::optional<bool> result;
  RunLoopUntil(
      [&] {
        if (tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw))
          result = true;
        else if (tw->quolt_state == NOT_CONNECTED && tw->connect_error != 0)
          result = false;
        return result.has_value();
      },
      30000);
  return result;
}

}  // namespace

// The keychain fills an empty password field, and only that: a password
// typed into the form before the port is, whatever the keychain keeps for
// that server, is the one sent.
TEST_F(NewConnection, TheKeychainFillsAnEmptyPasswordFieldAndNeverReplacesATypedOne) {
  struct Case {
    const char* name;
    const char* kept;
    const char* typed;  // empty: nothing typed
    bool logs_in;
  };
  // The kept and the typed password differ in the first two cases, so the outcome of the log-in
  // tells which one was sent. The third types nothing and can succeed only with the kept one.
  const Case cases[] = {
      {"a stale password kept, the right one typed", "stale-password", "secret", true},
      {"the right password kept, a wrong one typed", "secret", "not-the-password", false},
      {"the right password kept, nothing typed", "secret", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::PyFtpServer server;
    ASSERT_NO_FATAL_FAILURE(KeepPassword(server, c.kept));
    bool filled = false;
    OnDialog([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, "127.0.0.1");
      Type(form, kUser, server.User());
      // Typed before the port, so the field is already full when the lookup for the complete
      // server runs.
      if (*c.typed != '\0') Type(form, kPassword, c.typed);
      Control<QCheckBox>(form, kOptions)->click();
      Type(form, kPort, std::to_string(server.Port()));
      // Moving on from the port looks the server up in the keychain.
      ASSERT_TRUE(FocusOn(form, kPath));
      EXPECT_EQ(Field(form, kPassword)->text().toStdString(), *c.typed != '\0' ? c.typed : c.kept);
      filled = true;
      ClickConnect(form);
    });
    ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
    EXPECT_TRUE(filled);
    ASSERT_EQ(OpenWindows().size(), 1u);
    TransferWindow* tw = OpenWindows().front();
    // The server's answer confirms what the form showed: "secret" gets in and "not-the-password"
    // does not, although the right one was in the keychain.
    EXPECT_EQ(LoggedIn(tw), std::optional<bool>(c.logs_in)) << conn_state_name(tw->quolt_state) << server.Log();
    // What was kept stays kept: Connect's box was off.
    EXPECT_EQ(KeptPasswordOf(server), std::optional<std::string>(c.kept));
    // A window that logged in can be closed directly. A refused one has its error sheet up, and
    // that has to be answered first.
    if (c.logs_in) {
      close_transfer_window_now(tw);
    } else {
      // The form that comes back to try again is cancelled, which closes
      // the window.
      OnDialog([](QWidget*) {});
      EXPECT_TRUE(DismissErrorSheet(tw));
      EXPECT_TRUE(RunLoopUntil([&] { return OpenWindows().empty(); }, 30000));
    }
    FlushEvents();
  }
}

// A kept password that the server refuses: the form that comes back offers
// to replace it, and the password that then logs in is the one kept. With
// the offer turned down, the old one stays.
TEST_F(NewConnection, AKeptPasswordRefusedIsReplacedByTheOneThatLogsInWhenChosen) {
  // Both rounds run the same refusal and the same successful retry. They differ only in whether
  // the offer is left ticked, so a difference in what is kept at the end comes from the box.
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "not replaced");
    testpeers::PyFtpServer server;
    ASSERT_NO_FATAL_FAILURE(KeepPassword(server, "stale-password"));
    OnDialog([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, "127.0.0.1");
      Type(form, kUser, server.User());
      Control<QCheckBox>(form, kOptions)->click();
      Type(form, kPort, std::to_string(server.Port()));
      ASSERT_TRUE(FocusOn(form, kPath));
      EXPECT_EQ(Field(form, kPassword)->text().toStdString(), "stale-password");
      // Filling from the keychain does not tick the box, so this first attempt asks for nothing to
      // be stored.
      EXPECT_FALSE(Control<QCheckBox>(form, kKeychain)->isChecked());
      ClickConnect(form);
    });
    ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
    ASSERT_EQ(OpenWindows().size(), 1u);
    TransferWindow* tw = OpenWindows().front();
    ASSERT_EQ(LoggedIn(tw), std::optional<bool>(false)) << server.Log();
    ASSERT_EQ(tw->connect_error, kFTPErrorLoginIncorrect);

    bool retried = false;
    OnDialog([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      auto* box = Control<QCheckBox>(form, kKeychain);
      // After a refusal of a kept password the box comes ticked and with another title. The
      // ampersand in the title marks its shortcut key.
      EXPECT_TRUE(box->isChecked());
      EXPECT_EQ(box->text().toStdString(), "Replace in &Keychain");
      if (!replace) box->setChecked(false);
      // The refused password is selected: typing replaces it.
      QLineEdit* password = Field(form, kPassword);
      ASSERT_TRUE(password->hasFocus());
      QTest::keyClicks(password, QString::fromStdString(server.Password()));
      // Leaving the field gives the lookup a chance to run. It must not bring the stale password
      // back over the one just typed.
      ASSERT_TRUE(FocusOn(form, kUser));
      EXPECT_EQ(password->text().toStdString(), server.Password());
      // Nothing changes in the keychain before the server has taken it.
      EXPECT_EQ(KeptPasswordOf(server), std::optional<std::string>("stale-password"));
      retried = true;
      ClickConnect(form);
    });
    ASSERT_TRUE(DismissErrorSheet(tw));
    ASSERT_TRUE(RunLoopUntil([&] { return retried; }, 30000));
    // The retry goes on in the window that was refused, so there is still one window and tw stays
    // valid.
    ASSERT_EQ(OpenWindows().size(), 1u);
    EXPECT_EQ(LoggedIn(tw), std::optional<bool>(true)) << conn_state_name(tw->quolt_state) << server.Log();
    // The new password if the box was left on, and the stale one if it was cleared, though the
    // log-in succeeded in both rounds.
    EXPECT_EQ(KeptPasswordOf(server), std::optional<std::string>(replace ? server.Password() : "stale-password"));
    close_transfer_window_now(tw);
    FlushEvents();
  }
}

// Checks the starting state for three stored protocols. The code of the last one belongs to none
// the dialog offers, and the choice then falls back to FTP.
TEST_F(NewConnection, AFreshDialogIsEmptyWithTheDefaultProtocolAndCancelOpensNothing) {
  struct Case {
    PrefULong stored;
    const char* chosen;
  };
  for (const Case& c : {Case{FOUR_CHAR_CODE("SSH!"), "SFTP"}, Case{FOUR_CHAR_CODE("GSS!"), "FTP with GSSAPI"},
                        Case{FOUR_CHAR_CODE("XYZ!"), "FTP"}}) {
    SCOPED_TRACE(c.chosen);
    // Lives for one round and then puts back the value the fixture had set.
    Setting<PrefULong> stored(DefaultConnectionType, c.stored);
    // Needed in every round, since the round before left the options open, as the last check in
    // this loop shows.
    NewConnectionExpanded.Set(false);
    bool checked = false;
    OnDialog([&](QWidget* form) {
      for (int id : {kHost, kUser, kPassword, kPath, kPort, kRetry})
        EXPECT_TRUE(Field(form, id)->text().isEmpty()) << id;
      EXPECT_EQ(Control<QComboBox>(form, kProtocol)->currentText().toStdString(), c.chosen);
      // Asks the form which child would have the focus, which also works when its window is not
      // the active one.
      EXPECT_EQ(form->focusWidget(), Field(form, kHost));
      EXPECT_FALSE(Field(form, kPort)->isVisible());
      QPushButton* connect = Control<QPushButton>(form, kConnect);
      EXPECT_FALSE(connect->isEnabled());
      Type(form, kHost, "h");
      EXPECT_TRUE(RunLoopUntil([&] { return connect->isEnabled(); }));
      Control<QCheckBox>(form, kOptions)->click();
      EXPECT_TRUE(Field(form, kPort)->isVisible());
      Control<QPushButton>(form, kCancel)->click();
      checked = true;
    });
    EXPECT_FALSE(show_new_connection_dialog(nullptr, nullptr, 0, false));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(OpenWindows().empty());
    // Opening the options is remembered even though the dialog was cancelled.
    EXPECT_TRUE(NewConnectionExpanded.Get());
  }
}

// Quit arrives while the modal loop is running. The dialog has to cancel itself and then pass the
// command on, so the application's handler sees it exactly once.
TEST_F(NewConnection, QuitCancelsTheDialogAndThenReachesTheApplication) {
  int quits = 0;
  EventHandlerRef installed = Utilities::EventTarget(GetApplicationEventTarget())
                                  .InstallCommandHandler(FOUR_CHAR_CODE("quit"), [&](const HICommandExtended&) {
                                    ++quits;
                                    // Reports the command as handled, so nothing after this
                                    // handler acts on it and the test program keeps running.
                                    return true;
                                  });
  std::optional<ItemAccessSpec> read = Run([&](QWidget* form) {
    Type(form, kHost, "server.example");
    HICommandExtended quit{};
    quit.commandID = FOUR_CHAR_CODE("quit");
    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                          &event),
              noErr);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof quit, &quit);
    // Sent to the dialog's window and not to the application, so a count of one shows that it was
    // passed on.
    SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(form)));
    ReleaseEvent(event);
  });
  // The handler refers to the local counter and must not stay installed after the test.
  RemoveEventHandler(installed);
  EXPECT_FALSE(read.has_value());
  EXPECT_EQ(quits, 1);
}

// Each case chooses a protocol, looks at which controls it enables, and then checks what Connect
// reads from them. An encrypt box that is on gives protection 3 and one that is off gives 0, while
// the authentication follows the protocol.
TEST_F(NewConnection, EachProtocolPutsTheControlsInItsStateAndReadsItsSecurity) {
  struct Case {
    const char* command;
    bool encrypt_on;  // the encrypt box as left before Connect
    bool encrypt_enabled, keychain_enabled, password_enabled;
    // Compared by address, as the protocols are single shared objects.
    const Protocol* protocol;
    UInt16 port;
    SInt32 authentication, protection;
  };
  // With SSH! the box is ticked but locked, so the protection is 3 without anyone choosing it.
  // With CTX! it is locked and clear, which gives 0. KV4! and GSS! leave the box free, so each
  // appears twice, once on and once off.
  const Case cases[] = {
      {"CTX!", false, false, true, true, &Protocol::FTP, 21, 0, 0},
      {"SSH!", true, false, true, true, &Protocol::SFTP, 22, 0, 3},
      {"KV4!", true, true, false, false, &Protocol::FTP, 21, 1, 3},
      {"KV4!", false, true, false, false, &Protocol::FTP, 21, 1, 0},
      {"GSS!", true, true, false, false, &Protocol::FTP, 21, 2, 3},
      {"GSS!", false, true, false, false, &Protocol::FTP, 21, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.encrypt_on ? " encrypted" : " clear"));
    // Connect stores the protocol it used, as the last check of the round shows, and the next
    // dialog would start with it.
    DefaultConnectionType.Set(FOUR_CHAR_CODE("CTX!"));
    std::optional<ItemAccessSpec> read = Run([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, "server.example");
      Type(form, kUser, "anna");
      // The password field gets the focus before the protocol changes, so that disabling it has a
      // focus to move.
      ASSERT_TRUE(FocusOn(form, kPassword));
      Choose(form, c.command);
      auto* encrypt = Control<QCheckBox>(form, kEncrypt);
      EXPECT_EQ(encrypt->isEnabled(), c.encrypt_enabled);
      EXPECT_EQ(Control<QCheckBox>(form, kKeychain)->isEnabled(), c.keychain_enabled);
      EXPECT_EQ(Field(form, kPassword)->isEnabled(), c.password_enabled);
      if (!c.password_enabled) {
        // The password field had the focus: it goes to the user field.
        EXPECT_TRUE(RunLoopUntil([&] { return Field(form, kUser)->hasFocus(); }));
        EXPECT_FALSE(Control<QCheckBox>(form, kKeychain)->isChecked());
      }
      // Where the box is locked it is left alone, and the next check then tests the state the
      // protocol gave it.
      if (encrypt->isEnabled()) encrypt->setChecked(c.encrypt_on);
      EXPECT_EQ(encrypt->isChecked(), c.encrypt_on);
      ClickConnect(form);
    });
    ASSERT_TRUE(read.has_value());
    const RemoteItemSpec& item = read->GetRemoteItemSpec();
    EXPECT_EQ(&item.GetProtocol(), c.protocol);
    EXPECT_EQ(item.GetHost(), "server.example");
    EXPECT_EQ(item.GetUser(), "anna");
    EXPECT_EQ(item.GetPort(), c.port);
    EXPECT_FALSE(item.GetPassword().has_value()) << "an empty field gives no password";
    EXPECT_EQ(read->GetSessionOptions().GetAuthentication(), c.authentication);
    EXPECT_EQ(read->GetSessionOptions().GetProtection(), c.protection);
    EXPECT_EQ(DefaultConnectionType.Get(), FourCC(c.command));
  }
}

// The dialog is asked for the state of each menu item through update events, and the test reads
// the answers from the menu itself. The item to encrypt and the item to stop encrypting are never
// shown together.
TEST_F(NewConnection, TheEncryptMenuItemsOfferOnlyTheChangeThatApplies) {
  // A menu such as the menu bar would carry, asked for its items' states
  // while the dialog is in front.
  MenuRef raw = nullptr;
  ASSERT_EQ(CreateNewMenu(0, 0, &raw), noErr);
  Utilities::Menu menu(raw);
  const char* commands[] = {"ENC+", "ENC-", "CPY!", "KV4!"};
  // Menu items count from 1 and the array from 0, hence the index less one here and in the update
  // below.
  for (MenuItemIndex index = 1; index <= 4; ++index) {
    ASSERT_EQ(AppendMenuItemTextWithCFString(raw, CFSTR("item"), 0, 0, nullptr), noErr);
    menu.GetItem(index).SetCommandID(FourCC(commands[index - 1]));
  }
  auto update = [&](QWidget* form) {
    for (MenuItemIndex index = 1; index <= 4; ++index) {
      HICommandExtended command{};
      // The flag with the menu and the index tells the handler which item to enable, disable or
      // hide.
      command.attributes = kHICommandFromMenu;
      command.commandID = FourCC(commands[index - 1]);
      command.source.menu.menuRef = raw;
      command.source.menu.menuItemIndex = index;
      EventRef event = nullptr;
      ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, GetCurrentEventTime(),
                            kEventAttributeNone, &event),
                noErr);
      SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
      // An event that no handler takes does not return noErr, so this also shows that the dialog
      // answers for each of the four commands.
      EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(form))), noErr)
          << commands[index - 1];
      ReleaseEvent(event);
    }
  };
  auto shown = [&](MenuItemIndex index) { return !menu.GetItem(index).TestAttributes(kMenuItemAttrHidden); };
  struct Case {
    const char* choice;
    bool encrypt;
    bool on_enabled, on_shown, off_enabled, off_shown;
  };
  // Plain FTP and SFTP show the first item disabled, as their box is locked. Kerberos IV without
  // encryption enables it. With encryption on, the first item hides and the second takes its
  // place.
  const Case cases[] = {
      {"CTX!", false, false, true, false, false}, {"SSH!", true, false, true, false, false},
      {"KV4!", false, true, true, false, false},  {"KV4!", true, false, false, true, true},
      {"GSS!", true, false, false, true, true},
  };
  Run([&](QWidget* form) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.choice) + (c.encrypt ? " encrypted" : " clear"));
      Choose(form, c.choice);
      auto* encrypt = Control<QCheckBox>(form, kEncrypt);
      if (encrypt->isEnabled()) encrypt->setChecked(c.encrypt);
      update(form);
      EXPECT_EQ(menu.GetItem(1).IsEnabled(), c.on_enabled);
      EXPECT_EQ(shown(1), c.on_shown);
      EXPECT_EQ(menu.GetItem(2).IsEnabled(), c.off_enabled);
      EXPECT_EQ(shown(2), c.off_shown);
      EXPECT_FALSE(shown(3)) << "the copy alternate hides";
      EXPECT_TRUE(menu.GetItem(4).IsEnabled());
    }
  });
}

// The pastes build on one another in a single dialog: an SFTP URL by key, an FTP URL by command
// over the filled form, and then text that must leave the form as it is.
TEST_F(NewConnection, PastingAnSFTPURLFillsTheFormAndPlainTextPastesItself) {
  Run([&](QWidget* form) {
    // Only the first line counts as the URL, so the second must show up in no field.
    QGuiApplication::clipboard()->setText("sftp://alice@127.0.0.1:2222/home/alice\nsecond line");
    QLineEdit* user = Field(form, kUser);
    user->setFocus();
    // Pasted into the user field, so the test shows that a URL fills the whole form wherever it
    // lands.
    QTest::keyClick(user, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Field(form, kHost)->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(user->text().toStdString(), "alice");
    EXPECT_EQ(Field(form, kPort)->text().toStdString(), "2222");
    // A path after the host is relative to the login folder.
    EXPECT_EQ(Field(form, kPath)->text().toStdString(), "home/alice");
    EXPECT_EQ(Control<QComboBox>(form, kProtocol)->currentText().toStdString(), "SFTP");
    EXPECT_TRUE(Control<QCheckBox>(form, kEncrypt)->isChecked());
    EXPECT_TRUE(Field(form, kPort)->isVisible()) << "the options show";
    EXPECT_TRUE(Control<QWidget>(form, kOptionsGroup)->isVisible());

    // The Edit menu's Paste reaches the focused field as a command.
    QGuiApplication::clipboard()->setText("ftp://bob@ftp.example.com/pub/\r\n");
    HICommandExtended paste{};
    paste.commandID = FOUR_CHAR_CODE("past");
    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                          &event),
              noErr);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof paste, &paste);
    // Sent to the field's own target and not to the window. The carriage return at the end of the
    // clipboard text must not become part of the path.
    EXPECT_EQ(SendEventToEventTarget(event, GetControlEventTarget(QuoltControlFromWidget(Field(form, kHost)))), noErr);
    ReleaseEvent(event);
    EXPECT_EQ(Field(form, kHost)->text().toStdString(), "ftp.example.com");
    EXPECT_EQ(user->text().toStdString(), "bob");
    EXPECT_EQ(Field(form, kPath)->text().toStdString(), "pub/");
    EXPECT_EQ(Control<QComboBox>(form, kProtocol)->currentText().toStdString(), "FTP");
    // This URL has no port, so the 2222 left by the first paste has to go.
    EXPECT_TRUE(Field(form, kPort)->text().isEmpty());

    // Text that is no URL on its first line pastes as it is.
    for (const char* text : {"plain words", "ftp://not a host/\nftp://127.0.0.1/"}) {
      SCOPED_TRACE(text);
      QGuiApplication::clipboard()->setText(text);
      QLineEdit* path = Field(form, kPath);
      path->clear();
      path->setFocus();
      QTest::keyClick(path, Qt::Key_V, Qt::ControlModifier);
      // Only the start is compared, which leaves open what the field does with the line break and
      // the text after it.
      EXPECT_TRUE(path->text().startsWith(QString(text).section('\n', 0, 0))) << path->text().toStdString();
      EXPECT_EQ(Field(form, kHost)->text().toStdString(), "ftp.example.com");
    }
  });
}

// A URL typed into the Server field fills the form as a pasted one does,
// once the focus leaves the field, and also when Connect follows the typing.
TEST_F(NewConnection, AURLTypedIntoTheServerFieldFillsTheFormAsAPastedOneDoes) {
  std::optional<ItemAccessSpec> result = Run([&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    ASSERT_TRUE(FocusOn(form, kHost));
    Type(form, kHost, "sftp://alice@127.0.0.1:2222/home/alice");
    // The focus is moved without waiting for it, since what matters is the change in the host
    // field, and that is awaited next.
    Field(form, kUser)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(RunLoopUntil([&] { return Field(form, kHost)->text() == "127.0.0.1"; }))
        << Field(form, kHost)->text().toStdString();
    EXPECT_EQ(Field(form, kUser)->text().toStdString(), "alice");
    EXPECT_EQ(Field(form, kPort)->text().toStdString(), "2222");
    EXPECT_EQ(Field(form, kPath)->text().toStdString(), "home/alice");
    EXPECT_EQ(Control<QComboBox>(form, kProtocol)->currentText().toStdString(), "SFTP");

    Field(form, kHost)->clear();
    // Clicking Connect from code moves no focus, so here the URL has not been read by leaving the
    // field. Connect has to read it before it takes the settings.
    Type(form, kHost, "ftp://bob@ftp.example.com:2121/pub/");
    ClickConnect(form);
  });
  ASSERT_TRUE(result.has_value());
  const RemoteItemSpec& item = result->GetRemoteItemSpec();
  EXPECT_EQ(item.GetProtocol().GetScheme(), "ftp");
  EXPECT_EQ(item.GetHost(), "ftp.example.com");
  // The port, user and path of the second URL have to replace those of the first, which were still
  // in the form.
  EXPECT_EQ(item.GetPort(), 2121);
  EXPECT_EQ(item.GetUser(), "bob");
  EXPECT_EQ(item.GetPath(), "pub/");
}

// Connect with unusable settings has to keep the dialog open, name the reason in an alert and put
// the focus on the field at fault.
TEST_F(NewConnection, SettingsThatCannotBeUsedKeepTheDialogAndSayWhy) {
  struct Case {
    const char* host;
    std::string password;
    int focused;
    const char* message;
  };
  // The password has 100 bytes, one more than the 99 that the message allows.
  const Case cases[] = {
      {"bad host", "", kHost, "These settings cannot be used because the hostname is invalid."},
      {"ftp.example.com", std::string(100, 'p'), kPassword,
       "These settings cannot be used because the password is longer than 99 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bool checked = false;
    std::optional<ItemAccessSpec> read = Run([&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, c.host);
      Type(form, kUser, "anna");
      if (!c.password.empty()) Field(form, kPassword)->setText(QString::fromStdString(c.password));
      // The focus starts on the user field, which is at fault in neither case, so finding it
      // elsewhere afterwards shows that the dialog moved it.
      ASSERT_TRUE(FocusOn(form, kUser));
      ClickConnect(form);
      QLabel* shown = nullptr;
      // The alert is recognised by its text: any visible window but the form with a label that
      // reads exactly like the message. Waiting here also lets the alert come up.
      ASSERT_TRUE(RunLoopUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (widget != form && widget->isVisible())
            for (QLabel* label : widget->findChildren<QLabel*>())
              if (label->text().toStdString() == c.message) shown = label;
        return shown != nullptr;
      }));
      EXPECT_TRUE(form->isVisible());
      // The alert is in front now, so the form is asked for its own focus child and not whether
      // the field has the keyboard.
      EXPECT_EQ(form->focusWidget(), Field(form, c.focused));
      // The password stays as typed: refused, never cut.
      EXPECT_EQ(Field(form, kPassword)->text().toStdString(), c.password);
      // The alert's OK ends only the alert; both are errors of a URL's part,
      // whose help is on the Help button beside it.
      QWidget* alert = shown->window();
      QPushButton* ok = nullptr;
      bool help = false;
      // Buttons are told apart by their titles. OK has to be found before it is clicked, while for
      // help it is enough that a "?" button exists.
      for (QPushButton* button : alert->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("OK")) ok = button;
        help = help || button->text() == QStringLiteral("?");
      }
      ASSERT_NE(ok, nullptr);
      EXPECT_TRUE(help);
      ok->click();
      EXPECT_TRUE(RunLoopUntil([&] { return !alert->isVisible(); }));
      FlushEvents();
      EXPECT_TRUE(form->isVisible());
      checked = true;
    });
    EXPECT_TRUE(checked);
    // The body leaves the dialog open, so it ends by being cancelled and gives no settings.
    EXPECT_FALSE(read.has_value());
  }
}

// Fills the sheet from a description and checks what it shows. Values equal to the defaults stay
// blank: port 21 and a retry count of 0 give empty fields and, with no path, leave the options
// closed.
TEST_F(NewConnection, AFillShowsTheOptionsOnlyForWhatTheyHoldAndAFileAsItsFolder) {
  Utilities::Window parent = IBNib("Text").CreateWindow("Text Window");
  parent.Show();
  struct Case {
    const char* name;
    UInt16 port;
    SInt32 retry_count;
    const char* path;
    std::optional<bool> file;
    const char* port_shown;
    const char* path_shown;
    bool options;
  };
  // Each case after the first changes one thing that lives among the options, and each must open
  // them. In the last, the file's name is cut off and "/pub/notes.txt" shows as "/pub/".
  const Case cases[] = {
      {"defaults", 21, 0, "", std::nullopt, "", "", false},
      {"another port", 2121, 0, "", std::nullopt, "2121", "", true},
      {"a retry count", 21, 5, "", std::nullopt, "", "", true},
      {"a folder", 21, 0, "/pub/", std::nullopt, "", "/pub/", true},
      {"a plain file", 21, 0, "/pub/notes.txt", true, "", "/pub/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the stored state, the description decides.
    NewConnectionExpanded.Set(!c.options);
    RemoteItemSpec item(Protocol::FTP, "ftp.example.com", c.port, "anna", std::nullopt, c.path);
    // Left unset for the other cases, which keeps an item not known to be a file apart from one
    // known not to be.
    if (c.file) item.GetInfo().SetIsFile(*c.file);
    // Unlike the modal dialog, the sheet leaves control with the caller, so it can be looked up on
    // the next line without a poll.
    ShowNewConnectionSheet(parent, ItemAccessSpec(item, SessionOptions(0, 0, c.retry_count)),
                           [](const ItemAccessSpec&) {});
    QWidget* sheet = VisibleForm("NewConnectionSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Field(sheet, kPort)->text().toStdString(), c.port_shown);
    EXPECT_EQ(Field(sheet, kPath)->text().toStdString(), c.path_shown);
    EXPECT_EQ(Field(sheet, kRetry)->text().toStdString(), c.retry_count ? std::to_string(c.retry_count) : "");
    EXPECT_EQ(Field(sheet, kPort)->isVisible(), c.options);
    Control<QPushButton>(sheet, kCancel)->click();
    FlushEvents();
  }
}

// The same sheet is shown twice, once for each button. Both have to hide it, but only OK may call
// the completion, and just once.
TEST_F(NewConnection, TheSheetCallsItsCompletionOnceOnOKAndCancelOnlyHidesIt) {
  Utilities::Window parent = IBNib("Text").CreateWindow("Text Window");
  parent.Show();
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // Collects every call, so a completion that ran twice shows as a size of 2. The callback
    // refers to this vector, which lasts for one round.
    std::vector<ItemAccessSpec> done;
    RemoteItemSpec start(Protocol::SFTP, "127.0.0.1", 2222, "alice", std::nullopt, "/home/alice/");
    ShowNewConnectionSheet(parent, ItemAccessSpec(start, SessionOptions()),
                           [&](const ItemAccessSpec& spec) { done.push_back(spec); });
    QWidget* sheet = VisibleForm("NewConnectionSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Field(sheet, kHost)->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(Field(sheet, kPort)->text().toStdString(), "2222");
    Control<QPushButton>(sheet, ok ? kConnect : kCancel)->click();
    FlushEvents();
    EXPECT_EQ(VisibleForm("NewConnectionSheet"), nullptr);
    // Checked before front() is used below, which needs an element.
    ASSERT_EQ(done.size(), ok ? 1u : 0u);
    if (ok) {
      const RemoteItemSpec& item = done.front().GetRemoteItemSpec();
      EXPECT_EQ(&item.GetProtocol(), &Protocol::SFTP);
      EXPECT_EQ(item.GetUser(), "alice");
      EXPECT_EQ(item.GetPort(), 2222);
      // The path given with its leading slash comes back the same, so filling the sheet and
      // reading it again loses nothing.
      EXPECT_EQ(item.GetPath(), "/home/alice/");
    }
  }
}

}  // namespace
