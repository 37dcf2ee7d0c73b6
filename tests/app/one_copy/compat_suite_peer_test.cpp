// Scripts of another FTP client's suite (event class 'Arch') sent by a peer
// process: each event runs as one command in a new connection window and is
// answered when it ends, with the status as a short integer result.
#include "tests/app/one_copy/script_peer_support.h"

#include "app/TextWindows.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadStates.h"
#include "net/FTP.h"
#include "net/sftpobj.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

class CompatSuite : public ScriptPeer {
 protected:
  void SetUp() override {
    ScriptPeer::SetUp();
    // The download states, as start-up installs them.
    install_shell_modules();
    // Listings show in text windows.
    install_text_windows();
  }
  std::string Send(const std::string& id, const std::vector<std::string>& params) {
    std::vector<std::string> arguments = {"params", folder_, "Arch", id};
    arguments.insert(arguments.end(), params.begin(), params.end());
    return RunPeer(arguments);
  }
};

std::string WriteBytes(const std::string& path, size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 16);
  }
  testpeers::WriteFile(path, bytes);
  return testpeers::Sha256OfFile(path);
}

TEST_F(CompatSuite, EventsFromAPeerRunOnPyftpdlibAndAnswerTheirStatusAsAResult) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  const std::string sum = WriteBytes(pyftpd.Root() + "/pub/data.bin", 300000, 7);
  testpeers::TempFolder local("compat-local", 0755);
  const std::string server = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port());
  const std::string host = "127.0.0.1:" + std::to_string(pyftpd.Port());

  EXPECT_EQ(Send("Quol", {"ArUR=TEXT:" + server + "/pub/data.bin", "----=files:" + local.Path()}), "errn 0\nresult 0\n")
      << transcript_;
  EXPECT_EQ(testpeers::Sha256OfFile(local / "data.bin"), sum);

  // A get that fails answers its status as the result, not as an error.
  std::string answer = Send("Quol", {"ArUR=TEXT:" + server + "/pub/missing.bin", "----=files:" + local.Path()});
  EXPECT_EQ(answer, "errn 0\nresult -30004\n") << transcript_;
  EXPECT_FALSE(testpeers::Exists(local / "missing.bin"));

  EXPECT_EQ(Send("Rena", {"ArUR=TEXT:" + server + "/pub/data.bin"}), "errn -1701\n");
  EXPECT_EQ(Send("Rena", {"ArUR=TEXT:" + server + "/pub/data.bin", "NewN=TEXT:renamed.bin"}), "errn 0\nresult 0\n");
  EXPECT_TRUE(testpeers::Exists(pyftpd.Root() + "/pub/renamed.bin"));
  EXPECT_FALSE(testpeers::Exists(pyftpd.Root() + "/pub/data.bin"));

  // Storing, making a folder and removing act on the item the URL names.
  const std::string up_sum = WriteBytes(local / "up.bin", 100000, 3);
  EXPECT_EQ(Send("Stor", {"ArUR=TEXT:" + server + "/pub/up.bin", "----=files:" + local / "up.bin"}),
            "errn 0\nresult 0\n")
      << transcript_;
  EXPECT_EQ(testpeers::Sha256OfFile(pyftpd.Root() + "/pub/up.bin"), up_sum);
  EXPECT_EQ(Send("Stor", {"ArUR=TEXT:" + server + "/pub/up.bin"}), "errn -1701\n");
  EXPECT_EQ(Send("MkDr", {"ArUR=TEXT:" + server + "/pub/made"}), "errn 0\nresult 0\n") << transcript_;
  EXPECT_TRUE(std::filesystem::is_directory(pyftpd.Root() + "/pub/made"));
  EXPECT_EQ(Send("Rmve", {"ArUR=TEXT:" + server + "/pub/renamed.bin"}), "errn 0\nresult 0\n") << transcript_;
  EXPECT_FALSE(testpeers::Exists(pyftpd.Root() + "/pub/renamed.bin"));

  // A command text that asks for a listing views the verbose file list;
  // anything else goes to the server as it stands.
  const std::vector<std::string> account = {"FTPh=TEXT:" + host, "ArGU=TEXT:test", "ArGp=TEXT:secret"};
  struct Case {
    std::string command, answer;
    bool viewed;
  } cases[] = {{"LIST -al", "errn 0\nresult 0\n", true},
               {"list", "errn 0\nresult 0\n", true},
               {"NLST", "errn 0\nresult 0\n", true},
               {"LISTX", "errn 0\nresult -30000\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
    transcript_.clear();
    std::vector<std::string> params = account;
    params.push_back("FTPc=TEXT:" + c.command);
    EXPECT_EQ(Send("SCmd", params), c.answer) << transcript_;
    std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(windows[0]->file_list_window.has_value(), c.viewed);
    if (c.viewed) {
      TextWindowRef list(*windows[0]->file_list_window);
      EXPECT_NE(list.GetData(0, TXNOffset(list.GetDataSize())).find("pub"), std::string::npos);
      DisposeWindow(list.Get());
    } else {
      EXPECT_NE(transcript_.find(c.command + "\n500 "), std::string::npos) << transcript_;
    }
  }

  EXPECT_EQ(Send("Xyzw", account), "errn -1708\n");
}

}  // namespace

namespace {

TEST_F(CompatSuite, AGetByHostAndPathWithSFTPTrueUsesSFTPOnSshd) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  const std::string sum = WriteBytes(sshd.Root() + "/sftp data.bin", 200000, 11);
  testpeers::TempFolder local("compat-sftp", 0755);
  EXPECT_EQ(Send("Quol",
                 {"FTPh=TEXT:" + sshd.HostText(), "FTPc=TEXT:" + sshd.Root() + "/sftp data.bin",
                  "ArGU=TEXT:" + sshd.User(), "ArGp=TEXT:not needed", "ArSF=bool:true", "----=files:" + local.Path()}),
            "errn 0\nresult 0\n")
      << transcript_;
  EXPECT_EQ(testpeers::Sha256OfFile(local / "sftp data.bin"), sum);
  std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->conn_kind, kConnSFTP);
}

}  // namespace

namespace {

// A search, an edit and a listing each run in a new window on the folder
// their URL names.
TEST_F(CompatSuite, SearchEditAndListActInTheFolderTheirURLNames) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  // Edits are of text, which comes as text.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the edited text\n";
  testpeers::WriteFile(pyftpd.Root() + "/pub/edit me.txt", text);
  testpeers::WriteFile(pyftpd.Root() + "/pub/listed.txt", "listed");
  const std::string server = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port());
  auto close_windows = [] {
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
  };

  // The search text goes to the server; one without SITE INDEX answers
  // that it has none, as the result.
  EXPECT_EQ(Send("Indx", {"ArUR=TEXT:" + server + "/pub/needle"}),
            "errn 0\nresult " + std::to_string(kFTPErrorNoSiteIndex) + "\n")
      << transcript_;
  EXPECT_NE(transcript_.find("CWD pub/\n250 "), std::string::npos) << transcript_;
  EXPECT_NE(transcript_.find("SITE INDEX needle\n500 "), std::string::npos) << transcript_;
  close_windows();

  // The file to edit comes whole into a folder of the user's alone and is
  // handed to the editor.
  std::string edited_sum, edited_name;
  unsigned folder_mode = 0;
  download_state_hooks().open_downloaded_file = [&](TransferWindow*, const FSSpec& file, UInt32) -> OSErr {
    FSRef ref;
    UInt8 path[1024] = {0};
    OSErr status = FSpMakeFSRef(&file, &ref);
    if (status == noErr) status = OSErr(FSRefMakePath(&ref, path, sizeof path));
    if (status != noErr) return status;
    const std::string local = reinterpret_cast<const char*>(path);
    edited_sum = testpeers::Sha256OfFile(local);
    edited_name = local.substr(local.rfind('/') + 1);
    struct stat folder {};
    if (stat(local.substr(0, local.rfind('/')).c_str(), &folder) == 0) folder_mode = folder.st_mode & 0777;
    return noErr;
  };
  EXPECT_EQ(Send("BBEd", {"ArUR=TEXT:" + server + "/pub/edit%20me.txt"}), "errn 0\nresult 0\n") << transcript_;
  EXPECT_EQ(edited_name, "edit me.txt");
  EXPECT_EQ(edited_sum, testpeers::Sha256OfBytes(text)) << transcript_;
  EXPECT_EQ(folder_mode, 0700u);
  close_windows();

  // The listing of the folder shows in a window of its own.
  EXPECT_EQ(Send("List", {"ArUR=TEXT:" + server + "/pub/"}), "errn 0\nresult 0\n") << transcript_;
  std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(windows[0]->file_list_window.has_value());
  TextWindowRef list(*windows[0]->file_list_window);
  const std::string listing = list.GetData(0, TXNOffset(list.GetDataSize()));
  DisposeWindow(list.Get());
  EXPECT_NE(listing.find("listed.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("edit me.txt"), std::string::npos) << listing;
}

}  // namespace

namespace {

// A listing asked for with a file is saved into that file as well as shown;
// a request naming two files saves none, and a file in no folder is
// refused before anything is asked of the server.
TEST_F(CompatSuite, AListingNamingAFileIsSavedIntoIt) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  testpeers::WriteFile(pyftpd.Root() + "/pub/first listed.txt", "one");
  testpeers::WriteFile(pyftpd.Root() + "/pub/second.bin", "two");
  testpeers::TempFolder local("compat-list", 0755);
  const std::string server = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port());
  auto close_windows = [] {
    for (TransferWindow* tw : transfer_windows_front_to_back()) {
      if (tw->file_list_window) DisposeWindow(*tw->file_list_window);
      close_transfer_window_now(tw);
    }
    FlushEvents();
  };

  // A new file, and one that is there already and is replaced.
  testpeers::WriteFile(local / "old listing.txt", "stale text");
  for (const std::string name : {"new listing.txt", "old listing.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Send("List", {"ArUR=TEXT:" + server + "/pub/", "----=files:" + local / name}), "errn 0\nresult 0\n")
        << transcript_;
    const std::string saved = testpeers::ReadFile(local / name);
    EXPECT_NE(saved.find("first listed.txt"), std::string::npos) << saved;
    EXPECT_NE(saved.find("second.bin"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("stale text"), std::string::npos) << saved;
    std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(windows[0]->file_list_window.has_value());
    close_windows();
  }

  EXPECT_EQ(Send("List", {"ArUR=TEXT:" + server + "/pub/", "----=files:" + local / "a.txt|" + local / "b.txt"}),
            "errn 0\nresult 0\n")
      << transcript_;
  EXPECT_FALSE(testpeers::Exists(local / "a.txt"));
  EXPECT_FALSE(testpeers::Exists(local / "b.txt"));
  close_windows();

  transcript_.clear();
  EXPECT_EQ(Send("List", {"ArUR=TEXT:" + server + "/pub/", "----=files:" + local / "missing/listing.txt"}),
            "errn -4960\n")
      << transcript_;
  EXPECT_TRUE(transfer_windows_front_to_back().empty());
  EXPECT_EQ(transcript_.find("LIST"), std::string::npos) << transcript_;
}

}  // namespace
