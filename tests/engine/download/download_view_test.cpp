// Views and edits through the command interface: a file shown as text with
// CR line ends, the long listing, a file fetched into a private folder for
// its editor, and a get begun again without decoding.
#include "tests/engine/download/download_test_support.h"

#include <deque>
#include <regex>

namespace download_tests {
namespace {

// The text windows the engine writes into: each made window's text, and
// whether it was shown from its start.
struct ShownText {
  std::string title;
  std::string text;
  bool shown = false;
};

class Views : public DownloadCommands {
 protected:
  void SetUp() override {
    DownloadCommands::SetUp();
    start_command_hooks().make_listing_window = [this](TransferWindow*, const std::string& title) {
      windows.push_back(ShownText{title, "", false});
      return std::optional<WindowRef>(reinterpret_cast<WindowRef>(windows.size()));
    };
    download_state_hooks().append_text = [this](WindowRef window, const std::string& text) {
      windows.at(reinterpret_cast<size_t>(window) - 1).text += text;
    };
    download_state_hooks().show_text_from_start = [this](WindowRef window) {
      windows.at(reinterpret_cast<size_t>(window) - 1).shown = true;
    };
  }
  std::deque<ShownText> windows;
};

// Line ends as a view shows them: each one CR.
std::string AsViewed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

TEST_F(Views, AFileViewedAsTextHasOneCRPerLineEvenAcrossChunks) {
  // Every CR LF pair sits where chunks of a power of two end: after the CR.
  std::string text = "x";
  for (int i = 0; text.size() < (size_t(1) << 20); ++i) text += "ab\r\n";
  text += "lone\rlast\r";
  Setting<PrefLong> buffer(TransferBufferSize, 65536);
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    std::ofstream(peer.root + "/notes.txt", std::ios::binary) << text;
    ::chmod((peer.root + "/notes.txt").c_str(), 0644);
    windows.clear();
    TranscriptCapture transcript;
    TransferWindow* tw = Run(CMD_VIEW, nullptr, peer.url, {"notes.txt"});
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "notes.txt");
    // Equal, and so its last CR kept.
    EXPECT_TRUE(windows[0].text == AsViewed(text)) << windows[0].text.size() << " of " << AsViewed(text).size();
    EXPECT_TRUE(windows[0].shown);
    EXPECT_FALSE(tw->reply_window.has_value());
    EXPECT_NE(transcript.text.find("Transfer of notes.txt ("), std::string::npos) << transcript.text;
  }
}

TEST_F(Views, TheLongListingArrivesInItsWindow) {
  for (const Peer& peer : Peers()) {
    if (peer.kind == kConnSFTP) continue;  // FTP's LIST only
    SCOPED_TRACE(peer.name);
    for (int i = 0; i < 300; ++i) std::ofstream(peer.root + "/entry" + std::to_string(i) + ".txt") << i;
    windows.clear();
    TransferWindow* tw = Run(CMD_VIEW_FILE_LIST, nullptr, peer.url, {});
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].shown);
    for (int i : {0, 150, 299}) {
      std::string name = "entry" + std::to_string(i) + ".txt\r";
      EXPECT_NE(windows[0].text.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(windows[0].text.find('\n'), std::string::npos);
  }
}

TEST_F(Views, AnEditFetchesTheFileIntoAPrivateFolderForItsEditor) {
  testpeers::PyFtpServer server;
  const std::string sum = WritePattern(server.Root() + "/doc.txt", 70000, 2);
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  std::vector<std::string> opened;
  download_state_hooks().open_downloaded_file = [&](TransferWindow*, const FSSpec& spec, UInt32) {
    opened.push_back(Utilities::FileRef(spec, false).GetPath());
    return OSErr(noErr);
  };
  TransferWindow* tw = Run(CMD_EDIT, nullptr, url, {"doc.txt"}, kWordImageEditor);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  ASSERT_EQ(opened.size(), 1u);
  // The bytes as they are (an image editor's file goes in binary).
  EXPECT_EQ(testpeers::Sha256OfFile(opened[0]), sum);
  const std::string folder = opened[0].substr(0, opened[0].rfind('/'));
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the user's alone";
  testpeers::RemoveTree(folder);

  // Without an editor to open it: reported, and the connection stays.
  download_state_hooks().open_downloaded_file = nullptr;
  Run(CMD_EDIT, tw, "", {"doc.txt"}, kWordImageEditor);
  ASSERT_EQ(Errors(tw).size(), 1u);
  EXPECT_EQ(Errors(tw)[0].code, -10814);
  EXPECT_EQ(tw->quolt_state, IDLE);
}

// The download's step; then, once, what the test does midway.
std::function<void(TransferWindow*)> g_midway;
StateHandler g_retrieving = nullptr;
bool StepThenMidway(TransferWindow* tw) {
  bool again = g_retrieving(tw);
  if (g_midway && tw->quolt_state == GET_RETRIEVING && txstatus_bytes_done(tw->status) > (SInt64(4) << 20)) {
    auto midway = std::move(g_midway);
    g_midway = nullptr;
    midway(tw);
  }
  return again;
}

// The way a get goes on when the user agreed to fetch a file again without
// its decoder: the transfer is aborted, the partial file dropped, and the
// whole file comes again, undecoded.
TEST_F(Views, AGetBegunAgainWithoutDecodingFetchesTheWholeFileAnew) {
  testpeers::PyFtpServer server;
  const std::string sum = WritePattern(server.Root() + "/big.bin", UInt64(32) << 20, 3);
  testpeers::TempFolder folder("again");
  destination = folder.Path();
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  g_retrieving = SetStateHandler(GET_RETRIEVING, StepThenMidway);
  bool decoded_first = false;
  g_midway = [&](TransferWindow* tw) {
    decoded_first = tw->auto_decode != 0;
    set_conn_state(tw, GET_CANCELING);
  };
  TranscriptCapture transcript;
  TransferWindow* tw = Run(CMD_CHANGE_FOLDER_OR_GET, nullptr, url, {"big.bin"});
  SetStateHandler(GET_RETRIEVING, g_retrieving);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  EXPECT_TRUE(decoded_first);
  EXPECT_FALSE(tw->auto_decode);
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "big.bin"), sum);
  EXPECT_TRUE(std::regex_search(transcript.text, std::regex("ABOR\n[24][0-9][0-9] "))) << transcript.text;
  EXPECT_NE(transcript.text.find("Unsuccessful transfer of big.bin ("), std::string::npos);
  EXPECT_NE(transcript.text.find("Transfer of big.bin (33,554,432 bytes"), std::string::npos);
  // Asked for the folder once: the second attempt goes where the first went.
  EXPECT_EQ(questions.size(), 1u);
}

}  // namespace
}  // namespace download_tests
