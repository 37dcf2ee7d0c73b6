// Renames, moves, new folders, permissions, raw commands and searches issued
// through the command interface and carried out by the engine's states
// against pyftpdlib, vsftpd and sshd.
#include "tests/engine/upload/engine_upload_support.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace {

using namespace enginetest;
using testpeers::ReadFile;
using testpeers::TempFolder;

class ItemCommands : public EngineCommandTest {};

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST_F(ItemCommands, RenameMoveAndNewFoldersChangeTheListWithoutReadingItAgain) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    testpeers::WriteFile(peer.root + "/old.txt", "old");
    chmod((peer.root + "/old.txt").c_str(), 0666);
    mkdir((peer.root + "/sub").c_str(), 0777);
    chmod((peer.root + "/sub").c_str(), 0777);
    chmod(peer.root.c_str(), 0777);
    TransferWindow* tw = Open(peer);
    ASSERT_EQ(Listed(tw, "old.txt").code, kItemFile);

    ASSERT_TRUE(Run(tw, CMD_RENAME, {"old.txt", "new.txt"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(peer.root + "/new.txt"), "old");
    EXPECT_FALSE(testpeers::Exists(peer.root + "/old.txt"));
    EXPECT_EQ(Listed(tw, "new.txt").code, kItemFile);
    EXPECT_EQ(Listed(tw, "new.txt").size, 3);
    EXPECT_EQ(Listed(tw, "old.txt").code, 0);
    EXPECT_TRUE(WentThrough(tw, RENAMING_FILE));
    EXPECT_FALSE(WentThrough(tw, GETTING_LIST));

    // A new name in another folder takes the item out of this one's list.
    ASSERT_TRUE(Run(tw, CMD_MOVE, {"new.txt", "sub/moved.txt"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(peer.root + "/sub/moved.txt"), "old");
    EXPECT_EQ(Listed(tw, "new.txt").code, 0);
    EXPECT_EQ(Listed(tw, "sub/moved.txt").code, 0);
    EXPECT_TRUE(WentThrough(tw, MOVING_FILE));
    EXPECT_FALSE(WentThrough(tw, GETTING_LIST));

    // Making folders: "x/" is listed as x; "x/y" is made inside x and
    // leaves this list as it was.
    bool unix_listing = tw->gftp->supports_unix_listing();
    SInt32 rows = tw->file_list->count;
    ASSERT_TRUE(Run(tw, CMD_MAKE_FOLDER, {"x/"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(IsFolder(peer.root + "/x"));
    item_rec made = Listed(tw, unix_listing ? "x" : "x/");
    EXPECT_EQ(made.code, kItemFolder);
    EXPECT_EQ(made.size, -1);
    EXPECT_EQ(tw->file_list->count, rows + 1);
    ASSERT_TRUE(Run(tw, CMD_MAKE_FOLDER, {"x/y"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(IsFolder(peer.root + "/x/y"));
    if (unix_listing) {
      EXPECT_EQ(tw->file_list->count, rows + 1);
    }
    EXPECT_FALSE(WentThrough(tw, GETTING_LIST));

    // A failure is shown and the connection goes on.
    ASSERT_TRUE(Run(tw, CMD_RENAME, {"missing.txt", "other.txt"}));
    ASSERT_EQ(Errors(tw).size(), 1u);
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_NE(Errors(tw)[0].text.find("Quolt could not rename \"missing.txt\" to \"other.txt\""), std::string::npos)
        << Errors(tw)[0].text;
  }
}

TEST_F(ItemCommands, PermissionsKeepTheSpecialBitsTheListingShowed) {
  TempFolder local;
  testpeers::WriteFile(local / "tool.sh", "#!/bin/sh\n");
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    chmod(peer.root.c_str(), 0777);
    TransferWindow* tw = Open(peer);
    const std::string remote = peer.root + "/tool.sh";
    // A put's item takes the permissions its reply carried: SFTP's stored
    // mode; FTP tells none.
    ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"tool.sh"}, {SpecOf(local / "tool.sh")}, PutWord(4, 4)));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    if (peer.kind == kConnSFTP) {
      EXPECT_EQ(Listed(tw, "tool.sh").mode, 0xFFFFF000u | UInt32(ModeOf(remote)));
    } else {
      EXPECT_EQ(Listed(tw, "tool.sh").mode, 0u);
    }

    ASSERT_EQ(chmod(remote.c_str(), 02755), 0);
    ASSERT_TRUE(Run(tw, CMD_REFRESH, {}));
    ASSERT_EQ(Listed(tw, "tool.sh").mode & 07777, 02755u);
    TranscriptCapture transcript;
    ASSERT_TRUE(Run(tw, CMD_SET_PERMISSIONS, {"tool.sh"}, {}, 0, 0xFFFFF000 | 0750));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    // vsftpd takes only the permission bits of SITE CHMOD, by a rule of its
    // own; the command still asked for 2750.
    EXPECT_EQ(ModeOf(remote), peer.name == "vsftpd" ? 0750 : 02750) << transcript.text;
    EXPECT_EQ(Listed(tw, "tool.sh").mode, 0xFFFFF000u | 02750);
    if (peer.kind == kConnFTP) {
      EXPECT_NE(transcript.text.find("SITE CHMOD 2750 tool.sh"), std::string::npos) << transcript.text;
    }
    EXPECT_FALSE(WentThrough(tw, GETTING_LIST));
  }
}

// Deleting is started by the recursive walk, which hands each file or empty
// folder to these states; here the window is put in them as the walk would.
TEST_F(ItemCommands, DeletingStatesRemoveEachNameAndItsRow) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    chmod(peer.root.c_str(), 0777);
    for (const char* name : {"a.txt", "b.txt"}) {
      testpeers::WriteFile(peer.root + "/" + name, name);
      chmod((peer.root + "/" + name).c_str(), 0666);
    }
    mkdir((peer.root + "/gone").c_str(), 0777);
    chmod((peer.root + "/gone").c_str(), 0777);
    TransferWindow* tw = Open(peer);
    struct Case {
      SInt16 state;
      std::vector<std::string> names;
    };
    const Case cases[] = {{DELETING_FILE, {"a.txt", "b.txt"}}, {DELETING_DIR, {"gone"}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(conn_state_name(c.state));
      for (const std::string& name : c.names) ASSERT_NE(Listed(tw, name).code, 0) << name;
      init_item(&tw->cur_name);
      copyCStringBounded(tw->cur_name.name, c.names[0].c_str(), sizeof tw->cur_name.name);
      clear_item_list(tw->namelist);
      for (size_t i = 1; i < c.names.size(); ++i) {
        item_rec next = Item(c.names[i].c_str(), kItemFile);
        append_item(tw->namelist, &next, nullptr);
      }
      set_conn_state(tw, c.state);
      ASSERT_TRUE(Rests(tw));
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      for (const std::string& name : c.names) {
        EXPECT_FALSE(testpeers::Exists(peer.root + "/" + name)) << name;
        EXPECT_EQ(Listed(tw, name).code, 0) << name;
      }
    }
    // A name the server does not have is reported; the connection goes on.
    copyCStringBounded(tw->cur_name.name, "missing.txt", sizeof tw->cur_name.name);
    set_conn_state(tw, DELETING_FILE);
    ASSERT_TRUE(Rests(tw));
    EXPECT_EQ(Errors(tw).size(), 1u);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

// Runs a state's own handler again within the same step until its command
// has its reply, as happens on a loaded machine when the reply is already
// there by the time the step reads it. No arrival then wakes the window for
// the next name: the step itself has to go on to it.
class RepliesInTheSendingStep {
 public:
  explicit RepliesInTheSendingStep(std::initializer_list<SInt16> states) {
    for (SInt16 state : states) Real()[state] = SetStateHandler(state, Step);
  }
  ~RepliesInTheSendingStep() {
    for (const auto& [state, handler] : Real()) SetStateHandler(state, handler);
    Real().clear();
  }

 private:
  static std::map<SInt16, StateHandler>& Real() {
    static std::map<SInt16, StateHandler> handlers;
    return handlers;
  }
  static bool Step(TransferWindow* tw) {
    const SInt16 state = tw->quolt_state;
    const std::string name = tw->cur_name.name;
    const SInt32 left = tw->namelist != nullptr ? tw->namelist->count : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const bool again = Real().at(state)(tw);
      const bool moved = tw->quolt_state != state || name != tw->cur_name.name ||
                         (tw->namelist != nullptr ? tw->namelist->count : 0) != left;
      if (again || moved || std::chrono::steady_clock::now() > deadline) return again;
      poll(nullptr, 0, 1);  // the reply is on its way
    }
  }
};

TEST_F(ItemCommands, EachNextItemStartsWhenTheReplyCameInTheStepThatAskedForIt) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    // vsftpd serves as a user of its own, which may not change the modes of
    // files this test made; the servers that run as the test's user cover
    // the FTP and SFTP steps.
    if (peer.name == "vsftpd") continue;
    SCOPED_TRACE(peer.name);
    chmod(peer.root.c_str(), 0777);
    for (const char* name : {"one", "two", "three", "four"}) {
      testpeers::WriteFile(peer.root + "/" + name, name);
      chmod((peer.root + "/" + name).c_str(), 0666);
    }
    TransferWindow* tw = Open(peer);
    RepliesInTheSendingStep early({SETTING_PERMS, DELETING_FILE, RENAMING_FILE, QUOTE_CMD});

    ASSERT_TRUE(Run(tw, CMD_SET_PERMISSIONS, {"one", "two", "three"}, {}, 0, 0xFFFFF000 | 0640));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    for (const char* name : {"one", "two", "three"}) EXPECT_EQ(ModeOf(peer.root + "/" + name) & 0777, 0640) << name;

    ASSERT_TRUE(Run(tw, CMD_RENAME, {"one", "uno", "two", "dos"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(testpeers::Exists(peer.root + "/uno") && testpeers::Exists(peer.root + "/dos"));

    if (peer.kind == kConnFTP) {
      TranscriptCapture transcript;
      ASSERT_TRUE(Run(tw, CMD_SEND_COMMAND, {"NOOP", "SITE CHMOD 600 four", "NOOP"}));
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      EXPECT_EQ(ModeOf(peer.root + "/four") & 0777, 0600) << transcript.text;
    }

    init_item(&tw->cur_name);
    copyCStringBounded(tw->cur_name.name, "uno", sizeof tw->cur_name.name);
    clear_item_list(tw->namelist);
    for (const char* name : {"dos", "three"}) {
      item_rec next = Item(name, kItemFile);
      append_item(tw->namelist, &next, nullptr);
    }
    set_conn_state(tw, DELETING_FILE);
    ASSERT_TRUE(Rests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    for (const char* name : {"uno", "dos", "three"}) EXPECT_FALSE(testpeers::Exists(peer.root + "/" + name)) << name;
  }
}

TEST(PermissionsToSend, SpecialBitsStayUnlessTheRequestNamesItsOwn) {
  struct Case {
    UInt32 requested, listed, sent;
  };
  const Case cases[] = {
      {0750, 0xFFFFF000 | 02755, 02750},  {0644, 0xFFFFF000 | 07777, 07644},
      {0755, 0xFFFFF000 | 0644, 0755},    {0750, 0, 0750},  // not known: nothing to keep
      {04711, 0xFFFFF000 | 02755, 04711},
  };
  for (const Case& c : cases) EXPECT_EQ(permissions_to_send(c.requested, c.listed), c.sent) << std::oct << c.requested;
}

TEST_F(ItemCommands, RawCommandsAndSearchesOnFTPServers) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    if (peer.kind != kConnFTP) continue;
    SCOPED_TRACE(peer.name);
    mkdir((peer.root + "/sub").c_str(), 0777);
    testpeers::WriteFile(peer.root + "/sub/inside.txt", "in");
    TransferWindow* tw = Open(peer);
    const std::string home = tw->work_dir;

    // A SITE command keeps the folder.
    TranscriptCapture transcript;
    ASSERT_TRUE(Run(tw, CMD_SEND_COMMAND, {"SITE HELP"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_NE(transcript.text.find("SITE HELP"), std::string::npos) << transcript.text;
    EXPECT_FALSE(WentThrough(tw, GETTING_WD));
    EXPECT_EQ(std::string(tw->work_dir), home);

    // A CWD changes it: the folder is asked for and read again.
    ASSERT_TRUE(Run(tw, CMD_SEND_COMMAND, {"CWD sub"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(WentThrough(tw, GETTING_WD));
    EXPECT_TRUE(WentThrough(tw, GETTING_LIST));
    EXPECT_EQ(std::string(tw->work_dir), home == "/" ? "/sub" : home + "/sub");
    EXPECT_EQ(Listed(tw, "inside.txt").code, kItemFile);

    // A password or account in a refused raw command never shows: ACCT is
    // refused by both servers, PASS after log-in by pyftpdlib only.
    for (const char* verb : {"ACCT", "PASS"}) {
      SCOPED_TRACE(verb);
      ASSERT_TRUE(Run(tw, CMD_SEND_COMMAND, {std::string(verb) + " hunter2"}));
      EXPECT_EQ(tw->quolt_state, IDLE);
      EXPECT_EQ(transcript.text.find("hunter2"), std::string::npos);
      if (std::string(verb) == "PASS" && peer.name == "vsftpd") continue;
      ASSERT_EQ(Errors(tw).size(), 1u);
      EXPECT_EQ(Errors(tw)[0].text.find("hunter2"), std::string::npos) << Errors(tw)[0].text;
      EXPECT_NE(Errors(tw)[0].text.find("Quolt could not send the command \"" + std::string(verb) + "\""),
                std::string::npos)
          << Errors(tw)[0].text;
      Errors(tw).clear();
    }

    // Neither server has SITE INDEX: reported, and the connection stays.
    ASSERT_TRUE(Run(tw, CMD_SEARCH, {"inside"}));
    ASSERT_EQ(Errors(tw).size(), 1u);
    EXPECT_EQ(Errors(tw)[0].code, kFTPErrorNoSiteIndex) << Errors(tw)[0].text;
    EXPECT_NE(Errors(tw)[0].text.find("Quolt could not search for \"inside\""), std::string::npos)
        << Errors(tw)[0].text;
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_TRUE(tw->gftp->is_connected());
    Errors(tw).clear();
    ASSERT_TRUE(Run(tw, CMD_SEND_COMMAND, {"NOOP"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  }
}

}  // namespace
