// Runs inside run-in-keyring.sh: a command for a new connection without a
// password takes the one the keychain keeps for exactly its host, user,
// port and protocol, or asks; GSS-API and Kerberos IV logins never read it.
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/StartCommand.h"
#include "files/Keychain.h"
#include "tests/engine/engine_test_support.h"

#include <set>
#include <string>
#include <vector>

namespace {

class CommandPasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    saved_hooks_ = connection_engine_hooks();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    SetScriptCommandCompleter(saved_completer_);
    install_command_starter();
    command_hooks().ask_connection_password = [this](TransferWindow* tw) { asked_.insert(tw); };
  }
  void TearDown() override {
    connection_engine_hooks() = saved_hooks_;
    SetScriptCommandCompleter(saved_completer_);
    command_hooks().ask_connection_password = nullptr;
    for (TransferWindow* tw : opened_)
      if (tw->window) free_window_record(tw);
  }
  static void Save(const char* user, UInt16 port, SecProtocolType protocol, const char* password) {
    ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", user, "", port, protocol,
                                    kSecAuthenticationTypeDefault, password, true)
                    .has_value());
  }
  // The window a command for the URL opened; names carry the kind when given.
  TransferWindow* Open(const char* url, RecordList* names = nullptr) {
    TransferWindow* tw = nullptr;
    EXPECT_EQ(issue_command(CMD_REFRESH, nullptr, url, names, nullptr, kWordNotRecorded, nullptr, nullptr, &tw, true),
              0)
        << url;
    if (tw != nullptr) opened_.push_back(tw);
    return tw;
  }
  bool Asked(TransferWindow* tw) const { return asked_.count(tw) != 0; }

  SteppedWindows held_;

 private:
  ConnectionEngineHooks saved_hooks_;
  ScriptCommandCompleter saved_completer_;
  std::vector<TransferWindow*> opened_;
  std::set<TransferWindow*> asked_;
};

TEST_F(CommandPasswords, OnlyTheItemOfThisHostUserPortAndProtocolServes) {
  Save("anna", 2121, kSecProtocolTypeFTP, "ftp-secret");
  Save("anna", 22, kSecProtocolTypeFTPAccount, "account-secret");
  struct Case {
    const char* url;
    const char* password;  // null: asked
  };
  for (Case c : {Case{"ftp://anna:@127.0.0.1:2121/pub/", "ftp-secret"}, Case{"ftp://anna:@127.0.0.1:2122/", nullptr},
                 Case{"ftp://bob:@127.0.0.1:2121/", nullptr}, Case{"sftp://anna:@127.0.0.1/", nullptr},
                 Case{"sftp://anna:given@127.0.0.1/", "given"}}) {
    SCOPED_TRACE(c.url);
    TransferWindow* tw = Open(c.url);
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(Asked(tw), c.password == nullptr);
    EXPECT_EQ(tw->quolt_state, c.password ? CONNECTING : CONNECTING_ASK_PASS_FIRST);
    EXPECT_STREQ(tw->password, c.password ? c.password : "");
  }
  Save("anna", 22, kSecProtocolTypeSSH, "ssh-secret");
  TransferWindow* tw = Open("sftp://anna:@127.0.0.1/");
  ASSERT_NE(tw, nullptr);
  EXPECT_FALSE(Asked(tw));
  EXPECT_STREQ(tw->password, "ssh-secret");
}

TEST_F(CommandPasswords, SecuredLoginsNeverReadTheKeychainNorAsk) {
  Save("anna", 2121, kSecProtocolTypeFTP, "ftp-secret");
  for (UInt8 kind : {UInt8(kConnFTPGSSAPI), UInt8(kConnFTPKerberosIV)}) {
    SCOPED_TRACE(int(kind));
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item = Item("", kItemFolder);
    item.conn_kind = kind;
    item.protect = 1;
    append_item(names, &item, nullptr);
    TransferWindow* tw = Open("ftp://anna:@127.0.0.1:2121/", names);
    dispose_item_list(&names);
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->conn_kind, kind);
    EXPECT_FALSE(Asked(tw));
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    EXPECT_STREQ(tw->password, "");
  }
}

}  // namespace
