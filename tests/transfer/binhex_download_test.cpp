// BinHex inside text downloads becomes the files it encodes: what macutils'
// encoder writes, served by real servers, decodes to what its decoder makes
// of it; several files in one text are all decoded; damaged or hostile
// BinHex is refused with its reason, and never writes outside the folder.
#include "files/types/FileTypes.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/binhex_test_support.h"
#include "tests/transfer/server_downloads.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace binhextest;
using testpeers::ReadFile;
using testpeers::TempFolder;

// BinHex is decoded whatever the user's type settings say.
class BinHexDecoded {
 public:
  BinHexDecoded() : type_(WellKnownTypes().binhex.Resolve()), saved_(type_.GetAutoDecode()) {
    type_.SetAutoDecode(true);
  }
  ~BinHexDecoded() { type_.SetAutoDecode(saved_); }

 private:
  AbstractType type_;
  bool saved_;
};

const MacFile kSample{"Sample File", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"),
                      0x4100,        RandomBytes(70'000, 1), RandomBytes(3'000, 2)};
const MacFile kSecond{"Second", FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Wxyz"), 0, std::string(5'000, '\x90'), ""};

void StartText(dnld_rec* record, const TempFolder& folder, const char* name, bool binhex_only = false) {
  const LocalFolder local = FolderOf(folder.Path());
  dnld_init(record, name, nullptr, false, binhex_only, false, local.vref, local.dirid, 0, false, true);
}

// A mail with two BinHex files in it, served by each server and fetched as
// text, gives the text around them and the two files as macutils' decoder
// makes them.
TEST(BinHexDownload, ServedTextDecodesAsTheCommonDecoderDoes) {
  BinHexDecoded decoded_setting;
  PreferenceScope<SInt16> style(NewLineStyle, 2);
  TempFolder work("hqx-work");
  const std::string before = "From: someone\nSubject: two files\n\n", between = "\n-- and the second --\n\n",
                    after = "\n-- \nbye\n";
  const std::string first = CommonBinHex(work, kSample), second = CommonBinHex(work, kSecond);
  const std::string mail = before + first + between + second + after;
  // The encoder's note before its data stays in the text.
  auto note = [](const std::string& hqx) { return hqx.substr(0, hqx.find("\n:") + 1); };
  const std::vector<MacFile> expected = CommonDecode(work, mail);
  ASSERT_EQ(expected.size(), 2u);

  auto fetch = [&](GFTP& ftp, const std::string& root) {
    testpeers::WriteFile(root + "/mail.txt", mail);
    ::chmod((root + "/mail.txt").c_str(), 0644);
    TempFolder folder("hqx-dnld");
    HandedOn handed;
    dnld_rec record;
    StartText(&record, folder, "mail.txt");
    DriveResult result = DriveDownload(ftp, "mail.txt", false, &record, nullptr);
    EXPECT_EQ(result.retrieve, 0) << ftp.reply_text();
    EXPECT_EQ(result.driver, 0);
    EXPECT_EQ(record.format, kFormatBinHex);
    EndDownload(result, &record, nullptr);
    ASSERT_EQ(handed.decoded.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      MacFile got = ReadLocal(handed.decoded[i]);
      EXPECT_EQ(got, i == 0 ? kSample : kSecond);
      // hexbin lists its files by name.
      EXPECT_EQ(got, expected[got.name == expected[0].name ? 0 : 1]);
      EXPECT_EQ(got.flags, i == 0 ? 0x4000 : 0) << "the desktop's own flags are not taken over";
    }
    EXPECT_EQ(ReadFile(folder / "mail.txt"), before + note(first) + between + note(second) + after);
  };
  {
    CountingOwner owner;
    testpeers::PyFtpServer server;
    DrainAtEnd drain;
    TestFTP ftp;
    LogIn(ftp, server.Port(), server.User(), server.Password());
    fetch(ftp, server.Root());
    ftp.close_session();
  }
  {
    CountingOwner owner;
    testpeers::Vsftpd server;
    QUOLT_REQUIRE_PEER(server);
    DrainAtEnd drain;
    TestFTP ftp;
    LogIn(ftp, server.Port(), server.User(), server.Password());
    fetch(ftp, server.Root());
    ftp.close_session();
  }
}

// Files back to back, with or without text between them, split anywhere.
TEST(BinHexDownload, EveryFileOfATextIsDecoded) {
  BinHexDecoded decoded_setting;
  TempFolder work("hqx-work");
  const MacFile small{"a", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, "", ""};
  const std::string first = CommonBinHex(work, kSample), second = CommonBinHex(work, kSecond);
  for (const std::string& separator : {std::string(), std::string("\r\n"), std::string("\nwords\n")}) {
    for (unsigned seed : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "separator " << separator.size() << " seed " << seed);
      TempFolder folder("hqx-two");
      HandedOn handed;
      dnld_rec record;
      StartText(&record, folder, "two.txt", true);
      const std::string text = first + separator + second + HqxOf(small);
      EXPECT_EQ(Feed(&record, text, seed), 0);
      dnld_finish(&record, false, true);
      ASSERT_EQ(handed.decoded.size(), 3u);
      EXPECT_EQ(ReadLocal(handed.decoded[0]), kSample);
      EXPECT_EQ(ReadLocal(handed.decoded[1]), kSecond);
      EXPECT_EQ(ReadLocal(handed.decoded[2]), small);
      EXPECT_TRUE(handed.texts.empty()) << "only the decoded files are kept";
    }
  }
}

// A changed character in each part: -21004, the part's line in the
// transcript, and nothing left behind once the download is abandoned.
TEST(BinHexDownload, ABadCRCIsRefusedWithItsLine) {
  BinHexDecoded decoded_setting;
  TempFolder work("hqx-work");
  const MacFile plain{"bad", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, PlainBytes(600, 3), PlainBytes(600, 4)};
  const std::string good = CommonBinHex(work, plain);
  // The header is 1 + 3 + 1 + 18 + 2 = 25 bytes; then 600 + 2, then 600 + 2.
  struct Case {
    size_t byte;
    const char* line;
  } cases[] = {{10, "Binhex header CRC is [0-9a-f]+, should be [0-9a-f]+\n"},
               {300, "Binhex data fork CRC is [0-9a-f]+, should be [0-9a-f]+\n"},
               {900, "Binhex rsrc fork CRC is [0-9a-f]+, should be [0-9a-f]+\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    std::string text = good;
    size_t at = text.find("\n:") + 2, chars = 0;
    for (const size_t target = c.byte * 4 / 3; chars < target; ++at)
      if (text[at] != '\r' && text[at] != '\n') ++chars;
    while (text[at] == '\r' || text[at] == '\n') ++at;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    TempFolder folder("hqx-bad");
    TranscriptLines transcript;
    dnld_rec record;
    StartText(&record, folder, "bad.txt");
    EXPECT_EQ(Feed(&record, text, 5), kDownloadBinHexCRC);
    EXPECT_TRUE(std::regex_search(transcript.text, std::regex(c.line))) << transcript.text;
    dnld_abandon(&record);
    EXPECT_TRUE(Names(folder.Path()).empty());
  }
}

// Headers no encoder writes, and streams cut short: each refused with its
// status, no file made for a header that is refused, nothing outside the
// destination folder whatever the name.
TEST(BinHexDownload, HostileAndCutStreamsAreRefused) {
  BinHexDecoded decoded_setting;
  const std::string fork = WithCRC("abc") + WithCRC("");
  const std::string long_name = std::string(1, char(200)) + std::string(200, 'n');
  struct Case {
    const char* what;
    std::string text;
    SInt16 status;
    bool file_made;
  } cases[] = {
      {"name of 200", Hqx(Header(long_name, 1, 2, 0, 3, 0) + fork), kDownloadBinHexCRC, false},
      {"negative data length", Hqx(Header("\x01x", 1, 2, 0, 0x80000000u, 0) + fork), kDownloadBinHexCRC, false},
      {"negative resource length", Hqx(Header("\x01x", 1, 2, 0, 3, 0xFFFFFFFFu) + fork), kDownloadBinHexCRC, false},
      {"cut inside the header", Hqx(Header("\x3c" + std::string(60, 'n'), 1, 2, 0, 3, 0).substr(0, 50)),
       kDownloadBinHexEndedEarly, false},
      {"cut inside the data fork", Hqx(Header("\x01x", 1, 2, 0, 3, 0) + "ab"), kDownloadBinHexEndedEarly, true},
      {"a cut file before the next", Hqx(Header("\x01x", 1, 2, 0, 3, 0)) + Hqx(Header("\x01y", 1, 2, 0, 3, 0) + fork),
       kDownloadBinHexCRC, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("hqx-hostile");
    HandedOn handed;
    dnld_rec record;
    StartText(&record, folder, "in.txt", true);
    EXPECT_EQ(Feed(&record, c.text, 7, 40), c.status);
    EXPECT_EQ(Names(folder.Path()).empty(), !c.file_made);
    EXPECT_TRUE(handed.decoded.empty());
    dnld_abandon(&record);
    EXPECT_TRUE(Names(folder.Path()).empty());
  }

  // Names that try to leave the folder or to be something else.
  TempFolder outer("hqx-names");
  ASSERT_EQ(::mkdir((outer / "in").c_str(), 0700), 0);
  for (const std::string& name : {std::string("../../escape"), std::string(".."), std::string("."), std::string(""),
                                  std::string("a/b"), std::string("._sidecar"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    HandedOn handed;
    const LocalFolder local = FolderOf(outer / "in");
    dnld_rec record;
    dnld_init(&record, "n.txt", nullptr, false, true, false, local.vref, local.dirid, 0, false, true);
    const MacFile file{name, 1, 2, 0, "data", "rsrc"};
    EXPECT_EQ(Feed(&record, HqxOf(file), 0), 0);
    dnld_finish(&record, false, true);
    ASSERT_EQ(handed.decoded.size(), 1u);
    EXPECT_EQ(handed.decoded[0].parID, local.dirid);
    EXPECT_EQ(ReadFork(handed.decoded[0], false), "data");
    EXPECT_EQ(Names(outer.Path()), std::vector<std::string>{"in"});
    std::system(("rm -rf '" + (outer / "in") + "'/* '" + (outer / "in") + "'/.??*").c_str());
  }
}

}  // namespace
