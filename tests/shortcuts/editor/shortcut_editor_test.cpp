// The shortcut editor driven as a person would: typed fields, chosen
// protocols, pastes and clicks, with a keyring of its own (this program runs
// inside run-in-keyring.sh) and the main shortcuts window of a test home.
#include "tests/shortcuts/editor/editor_test_support.h"

#include "engine/WindowTable.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutListCommands.h"
#include "ui/CommandIDs.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <QClipboard>

#include <algorithm>

namespace {

using namespace editortest;

enum : int {
  kName = 3,
  kHost = 4,
  kUser = 5,
  kPassword = 6,
  kPath = 13,
  kKind = 14,
  kKeychain = 15,
  kProtocol = 17,
  kEncrypt = 18,
  kOK = 20,
  kPort = 21,
  kCancel = 22,
};

constexpr const char* kEditor = "ShortcutEditorDialog";

void Type(QWidget* form, int id, const std::string& text) {
  QLineEdit* field = Field(form, id);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QString::fromStdString(text));
}

bool Activate(QWidget* form) {
  form->activateWindow();
  return RunLoopUntil([&] { return QApplication::activeWindow() == form; });
}

bool FocusOn(QWidget* form, int id) {
  QLineEdit* field = Field(form, id);
  field->setFocus(Qt::TabFocusReason);
  return RunLoopUntil([&] { return field->hasFocus(); });
}

void Choose(QWidget* form, const std::string& title) {
  auto* popup = Control<QComboBox>(form, kProtocol);
  int index = popup->findText(QString::fromStdString(title));
  ASSERT_GE(index, 0) << title;
  popup->setCurrentIndex(index);
  emit popup->activated(index);
  FlushEvents();
}

void ClickOK(QWidget* form) {
  QPushButton* ok = Control<QPushButton>(form, kOK);
  ASSERT_TRUE(RunLoopUntil([&] { return ok->isEnabled(); }));
  ok->click();
}

std::string Text(QWidget* form, int id) { return Field(form, id)->text().toStdString(); }

Shortcut ShortcutOf(const std::string& name, const std::string& url, SInt32 authentication = 0, SInt32 protection = 0,
                    SInt32 retry = 0) {
  std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(url, MakeEncodingList(kCFStringEncodingUTF8));
  EXPECT_TRUE(item.has_value()) << url;
  return Shortcut(name, ItemAccessSpec(*item, SessionOptions(authentication, protection, retry)));
}

class ShortcutEditorTest : public MainShortcutsTest {
 protected:
  ScopedSetting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};
};

TEST_F(ShortcutEditorTest, NewShortcutOfAListIsAppendedAndTheMainFileIsSavedAtOnce) {
  bool checked = false;
  OnDialog(kEditor, kCancel, [&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    QPushButton* ok = Control<QPushButton>(form, kOK);
    Type(form, kName, "Work");
    EXPECT_FALSE(ok->isEnabled()) << "no host yet";
    Choose(form, "SFTP");
    Type(form, kHost, "127.0.0.1");
    Type(form, kPort, "2222");
    Type(form, kUser, "alice");
    Type(form, kPath, "/srv/work");
    EXPECT_TRUE(RunLoopUntil([&] { return ok->isEnabled(); }));
    // Only digits go into the port field.
    QTest::keyClicks(Field(form, kPort), "x");
    EXPECT_TRUE(RunLoopUntil([&] { return Text(form, kPort) == "2222"; })) << Text(form, kPort);
    FlushEvents();
    QImage shot = form->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("shortcut-editor-new.png"))));
    checked = true;
    ClickOK(form);
  });
  shortcut_list_command_routine(command_ids::kNewShortcut)(main_, command_ids::kNewShortcut);
  ASSERT_TRUE(checked);
  std::vector<ShortcutRecord> rows = Rows(main_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(shortcut_record_name(&rows[0]), "Work");
  const RemoteItemSpec item = ShortcutFromShortcutRecord(rows[0]).Spec().GetRemoteItemSpec();
  EXPECT_TRUE(IsSFTPProtocol(item.GetProtocol()));
  EXPECT_EQ(item.GetHost(), "127.0.0.1");
  EXPECT_EQ(item.GetPort(), 2222);
  EXPECT_EQ(item.GetUser(), "alice");
  EXPECT_EQ(item.GetPath(), "/srv/work");
  EXPECT_EQ(rows[0].connection_kind, kShortcutConnectionSFTP);
  // On disk before the command returned.
  EXPECT_NE(MainFileText().find(std::string("Work\t") + shortcut_record_url(&rows[0])), std::string::npos)
      << MainFileText();

  // Cancel leaves the list alone.
  OnDialog(kEditor, kCancel, [&](QWidget* form) { Type(form, kName, "Dropped"); });
  shortcut_list_command_routine(command_ids::kNewShortcut)(main_, command_ids::kNewShortcut);
  EXPECT_EQ(Rows(main_).size(), 1u);
}

TEST_F(ShortcutEditorTest, ThePortFieldShowsOnlyAPortOtherThanTheProtocolsOwn) {
  struct Case {
    const char* url;
    const char* shown;
    const char* typed;  // then read back
    UInt16 read;
  };
  const Case cases[] = {
      {"ftp://anna@ftp.example.com/pub/", "", "", 21},
      {"sftp://anna@ftp.example.com/pub/", "", "", 22},
      {"sftp://anna@ftp.example.com:2222/pub/", "2222", "2222", 2222},
      {"ftp://anna@ftp.example.com:2121/pub/", "2121", "", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<Shortcut> read;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      EXPECT_EQ(Text(form, kPort), c.shown);
      EXPECT_EQ(Text(form, kName), "Pub");
      EXPECT_EQ(form->windowTitle().remove(QStringLiteral("[*]")).toStdString(), "Quolt: Edit Shortcut: Pub");
      Field(form, kPort)->clear();
      Type(form, kPort, c.typed);
      ClickOK(form);
    });
    read = EditShortcut(ShortcutOf("Pub", c.url, 0, 0, 3));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Spec().GetRemoteItemSpec().GetPort(), c.read);
    EXPECT_EQ(read->Spec().GetSessionOptions().GetRetryCount(), 0) << "an edited shortcut loses its retry count";
  }
}

TEST_F(ShortcutEditorTest, TheKeychainBoxStoresThePasswordThatAFreshEditorFillsOnlyForItsPort) {
  std::optional<Shortcut> stored;
  OnDialog(kEditor, kCancel, [&](QWidget* form) {
    Type(form, kName, "Kept");
    Type(form, kHost, "127.0.0.1");
    Type(form, kPort, "2121");
    Type(form, kUser, "kcuser");
    Type(form, kPassword, "kc-secret");
    EXPECT_EQ(Field(form, kPassword)->echoMode(), QLineEdit::Password);
    Control<QCheckBox>(form, kKeychain)->setChecked(true);
    ClickOK(form);
  });
  stored = NewShortcut();
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->Spec().GetRemoteItemSpec().GetPassword().has_value()) << "the keychain keeps it";
  const std::string found = KeyringEntriesFor("127.0.0.1");
  EXPECT_NE(found.find("secret = kc-secret"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.user = kcuser"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.port = 2121"), std::string::npos) << found;

  // Without the box the password stays in the shortcut.
  OnDialog(kEditor, kCancel, [&](QWidget* form) {
    Type(form, kName, "Inside");
    Type(form, kHost, "127.0.0.1");
    Type(form, kUser, "other");
    Type(form, kPassword, "in-shortcut");
    Control<QCheckBox>(form, kKeychain)->setChecked(false);
    ClickOK(form);
  });
  std::optional<Shortcut> inside = NewShortcut();
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->Spec().GetRemoteItemSpec().GetPassword().value_or(""), "in-shortcut");
  EXPECT_EQ(KeyringEntriesFor("127.0.0.1").find("in-shortcut"), std::string::npos);

  // Typing host, user and port and moving on fills the stored one; another
  // port of the host gets nothing.
  for (const char* port : {"2121", "2122"}) {
    SCOPED_TRACE(port);
    bool checked = false;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, "127.0.0.1");
      Type(form, kUser, "kcuser");
      Type(form, kPort, port);
      ASSERT_TRUE(FocusOn(form, kPath));
      const bool same = std::string(port) == "2121";
      EXPECT_EQ(Text(form, kPassword), same ? "kc-secret" : "");
      if (same) {
        EXPECT_TRUE(Control<QCheckBox>(form, kKeychain)->isChecked());
      }
      checked = true;
    });
    EXPECT_FALSE(NewShortcut().has_value());
    EXPECT_TRUE(checked);
  }
}

TEST_F(ShortcutEditorTest, KerberosAndGSSAPITakeNoPasswordAndReadTheirProtection) {
  struct Case {
    const char* title;
    bool encrypt;
    SInt32 authentication, protection;
  };
  const Case cases[] = {{"FTP with Kerberos IV (old, rarely served)", true, 1, 3},
                        {"FTP with Kerberos IV (old, rarely served)", false, 1, 0},
                        {"FTP with GSSAPI", true, 2, 3},
                        {"FTP with GSSAPI", false, 2, 0},
                        {"SFTP", true, 0, 3},
                        {"FTP", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + (c.encrypt ? " encrypted" : " clear"));
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      Type(form, kName, "Secured");
      Type(form, kHost, "kdc.example.com");
      Type(form, kUser, "anna");
      Type(form, kPassword, "typed");
      Choose(form, c.title);
      const bool secured = c.authentication != 0;
      auto* encrypt = Control<QCheckBox>(form, kEncrypt);
      EXPECT_EQ(Field(form, kPassword)->isEnabled(), !secured);
      EXPECT_EQ(Text(form, kPassword).empty(), secured);
      EXPECT_EQ(Control<QCheckBox>(form, kKeychain)->isEnabled(), !secured);
      if (secured) {
        EXPECT_FALSE(Control<QCheckBox>(form, kKeychain)->isChecked());
        EXPECT_TRUE(encrypt->isEnabled());
        EXPECT_TRUE(encrypt->isChecked());
        encrypt->setChecked(c.encrypt);
      } else {
        EXPECT_FALSE(encrypt->isEnabled());
        EXPECT_EQ(encrypt->isChecked(), c.encrypt);
        Control<QCheckBox>(form, kKeychain)->setChecked(false);
      }
      ClickOK(form);
    });
    std::optional<Shortcut> read = NewShortcut();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Spec().GetSessionOptions().GetAuthentication(), c.authentication);
    EXPECT_EQ(read->Spec().GetSessionOptions().GetProtection(), c.protection);
    EXPECT_EQ(read->Spec().GetRemoteItemSpec().GetPassword().has_value(), c.authentication == 0);
  }
}

TEST_F(ShortcutEditorTest, PastingAURLIntoAnyFieldRefillsEveryFieldAndPlainTextPastesItself) {
  for (int id : {kName, kHost, kUser, kPassword, kPath, kPort}) {
    SCOPED_TRACE(id);
    bool checked = false;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kHost, "before.example.com");
      QGuiApplication::clipboard()->setText("sftp://alice@127.0.0.1:2222/dir");
      ASSERT_TRUE(FocusOn(form, id));
      QTest::keySequence(Field(form, id), QKeySequence::Paste);
      FlushEvents();
      EXPECT_EQ(Control<QComboBox>(form, kProtocol)->currentText().toStdString(), "SFTP");
      EXPECT_EQ(Text(form, kHost), "127.0.0.1");
      EXPECT_EQ(Text(form, kUser), "alice");
      EXPECT_EQ(Text(form, kPort), "2222");
      EXPECT_EQ(Text(form, kPath), "dir");
      EXPECT_EQ(Text(form, kPassword), "");
      EXPECT_EQ(Control<QComboBox>(form, kKind)->currentText().toStdString(), "Folder");
      EXPECT_EQ(Text(form, kName), "dir on 127.0.0.1");
      checked = true;
    });
    EXPECT_FALSE(NewShortcut().has_value());
    EXPECT_TRUE(checked);
  }
  OnDialog(kEditor, kCancel, [&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    Type(form, kHost, "kept.example.com");
    QGuiApplication::clipboard()->setText("plain words");
    ASSERT_TRUE(FocusOn(form, kName));
    Field(form, kName)->clear();
    QTest::keySequence(Field(form, kName), QKeySequence::Paste);
    FlushEvents();
    EXPECT_EQ(Text(form, kName), "plain words");
    EXPECT_EQ(Text(form, kHost), "kept.example.com");
  });
  EXPECT_FALSE(NewShortcut().has_value());
}

// A name the person typed stays when a URL is pasted into the Server field;
// a name the dialog proposed from an earlier URL gives way to the next.
TEST_F(ShortcutEditorTest, PastingAURLKeepsATypedNameAndReplacesAProposedOne) {
  bool checked = false;
  OnDialog(kEditor, kCancel, [&](QWidget* form) {
    ASSERT_TRUE(Activate(form));
    auto paste_into_server = [&](const char* url) {
      QGuiApplication::clipboard()->setText(url);
      ASSERT_TRUE(FocusOn(form, kHost));
      QTest::keySequence(Field(form, kHost), QKeySequence::Paste);
      FlushEvents();
    };
    Type(form, kName, "My server");
    paste_into_server("ftp://bob@ftp.example.com:2121/pub/");
    EXPECT_EQ(Text(form, kName), "My server");
    EXPECT_EQ(Text(form, kHost), "ftp.example.com");
    EXPECT_EQ(Text(form, kUser), "bob");
    EXPECT_EQ(Text(form, kPort), "2121");
    Field(form, kName)->clear();
    paste_into_server("sftp://alice@127.0.0.1:2222/dir");
    EXPECT_EQ(Text(form, kName), "dir on 127.0.0.1");
    paste_into_server("ftp://ftp.example.com/pub/");
    EXPECT_EQ(Text(form, kName), "pub on ftp.example.com");
    checked = true;
  });
  EXPECT_FALSE(NewShortcut().has_value());
  EXPECT_TRUE(checked);
}

TEST_F(ShortcutEditorTest, RefusedSettingsKeepTheDialogAlertAndFocusTheirField) {
  struct Case {
    const char* name;
    int field;
    std::string text;
    const char* words;
  };
  const Case cases[] = {
      {"port 0", kPort, "0", "the port number is invalid"},
      {"bad host", kHost, "bad host", "cannot be used"},
      {"password of 100 bytes", kPassword, std::string(100, 'p'), "longer than 99 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool checked = false;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kName, "Refused");
      Type(form, kHost, "good.example.com");
      Type(form, kUser, "anna");
      Control<QCheckBox>(form, kKeychain)->setChecked(false);
      Type(form, c.field, c.text);
      ClickOK(form);
      QLabel* alert = nullptr;
      ASSERT_TRUE(RunLoopUntil([&] { return (alert = VisibleAlertText(c.words)) != nullptr; }));
      EXPECT_EQ(VisibleForm(kEditor), form) << "the dialog stays";
      EXPECT_EQ(form->focusWidget(), Field(form, c.field));
      EXPECT_EQ(Text(form, c.field), c.text) << "nothing is cut";
      QPushButton* button = AlertButton(alert);
      ASSERT_NE(button, nullptr);
      button->click();
      ASSERT_TRUE(RunLoopUntil([&] { return VisibleAlertText(c.words) == nullptr; }));
      EXPECT_EQ(VisibleForm(kEditor), form);
      checked = true;
    });
    EXPECT_FALSE(NewShortcut().has_value());
    EXPECT_TRUE(checked);
  }
}

TEST_F(ShortcutEditorTest, RenamingTheDefaultShortcutRenamesTheSetting) {
  ScopedSetting<std::string> chosen(DefaultShortcut, std::string("Alpha"));
  for (const ShortcutRecord& record :
       {RecordOf("Alpha", "ftp://alpha.example.com/"), RecordOf("Beta", "ftp://beta.example.com/")})
    add_shortcut_record(&record, main_);
  struct Case {
    SInt32 row;
    const char* renamed;
    const char* setting;
  };
  // Rows are sorted by name: Alpha, Beta; then Alpha, Gamma.
  for (const Case& c : {Case{2, "Gamma", "Alpha"}, Case{1, "Omega", "Omega"}}) {
    SCOPED_TRACE(c.renamed);
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      Field(form, kName)->clear();
      Type(form, kName, c.renamed);
      ClickOK(form);
    });
    change_bookmark(nullptr, main_, c.row, false);
    std::vector<std::string> names;
    for (const ShortcutRecord& record : Rows(main_)) names.push_back(shortcut_record_name(&record));
    EXPECT_NE(std::find(names.begin(), names.end(), c.renamed), names.end());
    EXPECT_EQ(DefaultShortcut.Get(), c.setting);
  }
  EXPECT_EQ(Rows(main_).size(), 2u);
}

// The keyring fills an empty password field for the server the editor
// names; a password it filled goes when the server named changes (the
// other account's own kept one, or none, takes its place), so one account's
// kept password is never saved for another. A typed password stays
// whatever the fields name.
TEST_F(ShortcutEditorTest, AKeptPasswordFilledInGoesWithItsServerAndATypedOneStays) {
  ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", "anna", "", 2121, kSecProtocolTypeFTP,
                                  kSecAuthenticationTypeDefault, "kept-for-anna", true)
                  .has_value());
  ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", "carl", "", 2121, kSecProtocolTypeFTP,
                                  kSecAuthenticationTypeDefault, "kept-for-carl", true)
                  .has_value());
  const struct {
    const char* name;
    const char* typed;  // typed before the account changes; null: none
    const char* then_user;
    const char* shown;
  } cases[] = {
      {"filled, then an account without one", nullptr, "bob", ""},
      {"filled, then an account with its own", nullptr, "carl", "kept-for-carl"},
      {"typed, then another account", "typed-pw", "bob", "typed-pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool checked = false;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      ASSERT_TRUE(Activate(form));
      Type(form, kName, c.name);
      Type(form, kHost, "127.0.0.1");
      Type(form, kPort, "2121");
      Type(form, kUser, "anna");
      ASSERT_TRUE(FocusOn(form, kPath));
      EXPECT_EQ(Text(form, kPassword), "kept-for-anna");
      if (c.typed != nullptr) Type(form, kPassword, c.typed);
      Type(form, kUser, c.then_user);
      ASSERT_TRUE(FocusOn(form, kPath));
      EXPECT_EQ(Text(form, kPassword), c.shown);
      checked = true;
      ClickOK(form);
    });
    EXPECT_TRUE(NewShortcut().has_value());
    EXPECT_TRUE(checked);
  }
  const std::string kept = KeyringEntriesFor("127.0.0.1");
  // Only the accounts' own passwords, and the typed one, are kept.
  for (const char* user : {"anna", "bob", "carl"}) {
    SCOPED_TRACE(user);
    const size_t at = kept.find(std::string("attribute.user = ") + user);
    ASSERT_NE(at, std::string::npos) << kept;
  }
  EXPECT_EQ(kept.find("kept-for-anna"), kept.rfind("kept-for-anna")) << kept;
  EXPECT_EQ(kept.find("kept-for-carl"), kept.rfind("kept-for-carl")) << kept;
  EXPECT_NE(kept.find("typed-pw"), std::string::npos) << kept;
}

TEST_F(ShortcutEditorTest, AShortcutFromATransferWindowNeverCopiesItsPassword) {
  ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", "anna", "", 2121, kSecProtocolTypeFTP,
                                  kSecAuthenticationTypeDefault, "from-keyring", true)
                  .has_value());
  struct Case {
    const char* user;
    const char* shown;
  };
  for (const Case& c : {Case{"anna", "from-keyring"}, Case{"bob", ""}}) {
    SCOPED_TRACE(c.user);
    TransferWindow* tw = Open();
    set_window_host(tw, "127.0.0.1:2121");
    set_window_user(tw, c.user);
    set_window_password(tw, "window-secret");
    tw->conn_kind = kConnFTP;
    bool checked = false;
    OnDialog(kEditor, kCancel, [&](QWidget* form) {
      EXPECT_EQ(Text(form, kHost), "127.0.0.1");
      EXPECT_EQ(Text(form, kPort), "2121");
      EXPECT_EQ(Text(form, kUser), c.user);
      EXPECT_EQ(Text(form, kPassword), c.shown);
      EXPECT_TRUE(Control<QCheckBox>(form, kKeychain)->isChecked());
      EXPECT_EQ(Text(form, kName), "127.0.0.1");
      checked = true;
      ClickOK(form);
    });
    const size_t before = Rows(main_).size();
    transfer_command_routine(command_ids::kNewShortcut)(tw, command_ids::kNewShortcut, false);
    EXPECT_TRUE(checked);
    std::vector<ShortcutRecord> rows = Rows(main_);
    ASSERT_EQ(rows.size(), before + 1);
    const std::string url = shortcut_record_url(&rows.back());
    EXPECT_EQ(url.find("window-secret"), std::string::npos) << url;
    EXPECT_EQ(MainFileText().find("window-secret"), std::string::npos);
    CloseAll();
  }
}

}  // namespace
