// Typed names and URLs against real servers: the folder names ".", ".."
// and "/" of a Get Other, and a typed file URL that is opened or got. The
// engine's own log-in and folder states carry the commands out.
#include "engine/OpenTyped.h"
#include "net/CTask.h"
#include "prefs/Preferences.h"
#include "tests/engine/login_test_support.h"
#include "tests/engine/selection/selection_test_support.h"
#include "tests/support/TestPeers.h"

#include <sys/stat.h>

#include <fstream>

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Where a command stood when it reached the step a test waits for.
struct Reached {
  TransferWindow* window = nullptr;
  std::string folder;  // the server's working folder
  std::string name;    // the item the command works on
};

class TypedPlaces : public SelectionTest {
 protected:
  void TearDown() override {
    SelectionTest::TearDown();
    RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // A window that logs in to the server and opens the folder.
  TransferWindow* Open(const std::string& host, const char* user, const char* password, const std::string& folder) {
    TransferWindow* tw = take_free_window(std::make_unique<TestView>());
    tw->in_use = 1;
    tw->conn_kind = kConnFTP;
    new_item_list(&tw->file_list);
    new_item_list(&tw->namelist);
    set_window_host(tw, host.c_str());
    set_window_user(tw, user);
    set_window_password(tw, password);
    copyCStringBounded(tw->initial_path, folder.c_str(), sizeof tw->initial_path);
    set_conn_state(tw, CONNECTING);
    return tw;
  }

  LoginStatesInstalled states_;
  Setting<bool> no_download_folder_{UseDownloadFolder, false};
};

struct FTPPeer {
  std::string name, host, user, password, prefix;
};

std::vector<FTPPeer> UnixFTPPeers(testpeers::PyFtpServer& pyftpd, testpeers::Vsftpd& vsftpd) {
  std::vector<FTPPeer> peers;
  peers.push_back({"pyftpdlib", "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), ""});
  if (!vsftpd.Missing().empty()) {
    std::cout << "vsftpd: " << vsftpd.Missing() << std::endl;
  } else {
    EXPECT_TRUE(vsftpd.Available()) << vsftpd.Why();
    peers.push_back({"vsftpd", "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(),
                     WithoutTrailingSlash(vsftpd.Root())});
  }
  return peers;
}

TEST_F(TypedPlaces, GetOtherOfDotNamesGetsTheListedFolderItsParentOrTheRoot) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  for (const std::string& root : {pyftpd.Root(), vsftpd.Root()}) {
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/sub/inner").c_str(), 0755);
  }
  std::vector<Reached> asked;
  start_command_hooks().choose_download_folder = [&](TransferWindow* tw, const std::string&) {
    item_rec first;
    init_item(&first);
    get_item_at_row(tw->namelist, 1, &first);
    asked.push_back(Reached{tw, tw->work_dir, first.name});
  };
  for (const FTPPeer& peer : UnixFTPPeers(pyftpd, vsftpd)) {
    struct Case {
      const char* text;
      std::string folder, name;
    } cases[] = {
        {".", peer.prefix + "/sub", "inner"},
        {"..", peer.prefix.empty() ? "/" : peer.prefix, "sub"},
        {"/", "/", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(peer.name + " " + c.text);
      TranscriptCapture transcript;
      asked.clear();
      notes_.clear();
      issued_.clear();
      TransferWindow* tw = Open(peer.host, peer.user.c_str(), peer.password.c_str(), peer.prefix + "/sub/inner");
      ASSERT_TRUE(RunUntil([&] { return tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED; }));
      ASSERT_EQ(tw->quolt_state, IDLE) << transcript.text;
      ASSERT_TRUE(tw->gftp->unix_like_server());

      EXPECT_TRUE(issue_command_for_entered_text(CMD_GET, tw, 0, c.text));
      ASSERT_TRUE(RunUntil([&] { return !asked.empty(); })) << transcript.text;
      // The server's own answer to PWD says where the window went.
      EXPECT_EQ(WithoutTrailingSlash(asked[0].folder), c.folder) << transcript.text;
      EXPECT_EQ(asked[0].name, c.name);
      EXPECT_TRUE(notes_.empty());
      ASSERT_EQ(issued_.size(), 1u);
      EXPECT_EQ(issued_[0].window, nullptr) << "the place names the connection";
    }
    // At the top there is no parent to get.
    SCOPED_TRACE(peer.name + " at the top");
    notes_.clear();
    issued_.clear();
    TransferWindow* top = Open(peer.host, peer.user.c_str(), peer.password.c_str(), "/");
    ASSERT_TRUE(RunUntil([&] { return top->quolt_state == IDLE || top->quolt_state == NOT_CONNECTED; }));
    ASSERT_EQ(top->quolt_state, IDLE);
    EXPECT_FALSE(issue_command_for_entered_text(CMD_GET, top, 0, ".."));
    EXPECT_TRUE(issued_.empty());
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0].window, top);
    EXPECT_EQ(notes_[0].message, "Error: the current folder does not have a parent folder.");
  }
}

Reached g_reached;

// Stands where the get of a single item begins: the test looks, then the
// window rests.
bool RecordGetStart(TransferWindow* tw) {
  g_reached = Reached{tw, tw->work_dir, tw->cur_name.name};
  stop_polling(tw);
  return false;
}

TEST_F(TypedPlaces, ATypedFileURLToGetOpensItsParentFolderAndGetsTheFile) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/sub").c_str(), 0755);
  std::ofstream(pyftpd.Root() + "/sub/report 2024.txt") << "the report";
  StateHandler previous = SetStateHandler(GET_NO_CHNG_DIR, RecordGetStart);
  g_reached = Reached{};
  TranscriptCapture transcript;
  std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/sub/report%202024.txt";
  size_t before = NewRecords();
  open_path_or_url(nullptr, url, true, false, false);
  EXPECT_EQ(NewRecords(), before + 1);
  ASSERT_TRUE(RunUntil([&] { return g_reached.window != nullptr; })) << transcript.text;
  SetStateHandler(GET_NO_CHNG_DIR, previous);
  EXPECT_EQ(WithoutTrailingSlash(g_reached.folder), "/sub");
  EXPECT_EQ(g_reached.name, "report 2024.txt");
  ASSERT_EQ(issued_.size(), 1u);
  EXPECT_EQ(issued_[0].cmd, CMD_CHANGE_FOLDER_OR_GET);
  // The file was tried as a folder first and refused by the server.
  EXPECT_NE(transcript.text.find("CWD report 2024.txt"), std::string::npos) << transcript.text;
}

}  // namespace
