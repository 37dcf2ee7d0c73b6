// Getting one file by command from pyftpdlib, vsftpd and sshd: whole, with
// the server's date, into the folder the user chose; a URL that names a file
// downloads it, one that names a folder enters it; text with the user's line
// ends.
#include "platform/AppleEvents/AEInteraction.h"
#include "tests/engine/download/download_test_support.h"

#include <regex>

namespace download_tests {
namespace {

constexpr UInt64 kSizes[] = {0, 1, UInt64(1) << 20, UInt64(100) << 20};

TEST_F(DownloadCommands, FilesFromEveryServerArriveWholeWithTheServersDate) {
  // Away from UTC, so that a date taken in the wrong zone shows.
  TimeZone zone("QLT-5:30");
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    std::vector<std::string> sums;
    for (UInt64 size : kSizes) {
      const std::string path = peer.root + "/file" + std::to_string(size);
      sums.push_back(WritePattern(path, size, size + 3));
      SetTime(path, kServerTime);
    }
    testpeers::TempFolder folder("dnld");
    destination = folder.Path();
    TransferWindow* tw = nullptr;
    for (bool preserve : {true, false}) {
      Setting<bool> dates(DontPreserveDates, !preserve);
      for (size_t i = 0; i < std::size(kSizes); ++i) {
        // The dates of the write are checked with one small file.
        if (!preserve && kSizes[i] > 1) continue;
        const std::string name = "file" + std::to_string(kSizes[i]);
        SCOPED_TRACE(name + (preserve ? "" : ", write time kept"));
        TranscriptCapture transcript;
        const std::string local = folder / name;
        ::unlink(local.c_str());
        const time_t before = std::time(nullptr);
        tw = Run(CMD_CHANGE_FOLDER_OR_GET, tw, tw == nullptr ? peer.url : "", {name});
        ASSERT_NE(tw, nullptr);
        ASSERT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
        EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
        ASSERT_TRUE(Exists(local)) << transcript.text;
        EXPECT_EQ(testpeers::Sha256OfFile(local), sums[i]);
        EXPECT_FALSE(Exists(AppleDouble::SidecarPath(local))) << "no partial mark, no sidecar";
        if (preserve)
          EXPECT_EQ(ModificationTime(local), kServerTime);
        else
          EXPECT_GE(ModificationTime(local), before);
        const std::regex summary("Transfer of " + name + " \\(" + Grouped(kSizes[i]) +
                                 " bytes, [0-9,]+ bytes/sec, [0-9]+:[0-9]{2} elapsed\\) completed at .+\n");
        EXPECT_TRUE(std::regex_search(transcript.text, summary)) << transcript.text;
      }
    }
    // The folder was asked for once, with the item's prompt; the window kept it.
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.front(), "Save the downloaded item in:");
    EXPECT_EQ(questions.size(), 1u);
    questions.clear();
  }
}

TEST_F(DownloadCommands, AURLNamingAFileDownloadsItAndOneNamingAFolderEntersIt) {
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    ASSERT_EQ(::mkdir((peer.root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((peer.root + "/sub/inner").c_str(), 0755), 0);
    const std::string sum = WritePattern(peer.root + "/sub/item.bin", 5000, 9);
    testpeers::TempFolder folder("url");
    destination = folder.Path();
    TranscriptCapture transcript;
    // A new window logs in at the URL's folder and gets the item.
    TransferWindow* tw = Run(CMD_CHANGE_FOLDER_OR_GET, nullptr, peer.url + "sub/", {"item.bin"}, kWordOpenedURL);
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
    // Not a folder (FTP -30006, SFTP 24003): no alert, a download.
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "item.bin"), sum) << transcript.text;
    EXPECT_TRUE(std::regex_search(tw->work_dir, std::regex("/sub$"))) << tw->work_dir;

    // The same window, a URL naming a folder: it enters it and lists it.
    Run(CMD_CHANGE_FOLDER_OR_GET, tw, "", {"inner"}, kWordOpenedURL);
    EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(std::regex_search(tw->work_dir, std::regex("/sub/inner$"))) << tw->work_dir;
    EXPECT_FALSE(Exists(folder / "inner"));
  }
}

// The text as the chosen line ends make it: CR LF, CR and LF alike.
std::string Converted(const std::string& text, SInt16 style) {
  const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += end;
    } else if (text[i] == '\n') {
      out += end;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST_F(DownloadCommands, TextArrivesWithTheChosenLineEndsAcrossTheBufferBoundary) {
  // Lines ended by CR, LF and CR LF; one pair split where the engine's
  // 131,072-byte buffer ends; a last line ended by a lone CR.
  std::string text;
  for (int i = 0; text.size() < 131000; ++i)
    text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r" : i % 3 == 1 ? "\n" : "\r\n");
  text.append(131071 - text.size(), 'x');
  text += "\r\nafter the split\nlast line\r";
  ASSERT_EQ(text.substr(131071, 2), "\r\n");
  Setting<PrefLong> buffer(TransferBufferSize, 131072);
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    std::ofstream(peer.root + "/notes.txt", std::ios::binary) << text;
    ::chmod((peer.root + "/notes.txt").c_str(), 0644);
    TransferWindow* tw = nullptr;
    for (SInt16 style : {SInt16(1), SInt16(2), SInt16(3)}) {
      SCOPED_TRACE(style);
      Setting<SInt16> line_ends(NewLineStyle, style);
      testpeers::TempFolder folder("text");
      destination = folder.Path();
      // Each time in a new folder: the window asks again.
      if (tw != nullptr) tw->download_folder = LocalFolderID{};
      TranscriptCapture transcript;
      tw = Run(CMD_CHANGE_FOLDER_OR_GET, tw, tw == nullptr ? peer.url : "", {"notes.txt"});
      ASSERT_NE(tw, nullptr);
      ASSERT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
      EXPECT_FALSE(tw->binary_xfer);
      const std::string got = testpeers::ReadFile(folder / "notes.txt");
      EXPECT_EQ(got, Converted(text, style));
      const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
      EXPECT_EQ(got.substr(got.size() - end.size() - 9), "last line" + end);
    }
  }
}

// A get that has no folder and may not ask for one writes nothing and
// fails; one whose folder question is cancelled ends quietly.
TEST_F(DownloadCommands, WithoutAFolderNothingIsWritten) {
  testpeers::PyFtpServer server;
  WritePattern(server.Root() + "/item.bin", 100, 1);
  Setting<bool> use_folder(UseDownloadFolder, false);
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  destination.clear();
  TransferWindow* tw = Run(CMD_CHANGE_FOLDER_OR_GET, nullptr, url, {"item.bin"});
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  // At rest: a RETR would have had its reply by now.
  EXPECT_EQ(server.Log().find("RETR"), std::string::npos);

  AppleEvent event, reply;
  AECreateList(nullptr, 0, true, &event);
  AECreateList(nullptr, 0, true, &reply);
  {
    AEEventHandling handling(&event, &reply, kAENeverInteract);
    Run(CMD_CHANGE_FOLDER_OR_GET, tw, "", {"item.bin"});
  }
  EXPECT_EQ(questions.size(), 1u) << "not asked";
  ASSERT_EQ(Errors(tw).size(), 1u);
  EXPECT_EQ(Errors(tw)[0].code, -1713);
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(server.Log().find("RETR"), std::string::npos);
  AEDisposeDesc(&event);
  AEDisposeDesc(&reply);
}

}  // namespace
}  // namespace download_tests

namespace download_tests {
namespace {

// A download step's buffer: the transfer buffer preference's rule (a
// multiple of 512, at most 4 MiB), but never under 1 MiB.
TEST(DownloadBuffer, AStepHoldsAtLeastAMebibyteAndAtMostFour) {
  const std::pair<SInt64, UInt32> table[] = {{0, 1048576},       {2, 1048576},        {131072, 1048576},
                                             {1048576, 1048576}, {1048577, 1049088},  {3000000, 3000320},
                                             {4194304, 4194304}, {99999999, 4194304}, {-5, 1048576}};
  for (auto [preference, size] : table) EXPECT_EQ(size, download_buffer_size(preference)) << preference;
}

}  // namespace
}  // namespace download_tests
