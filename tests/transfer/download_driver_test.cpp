// Whole downloads from real servers through the protocol objects into the
// driver, as the connection engine runs them: every size arrives SHA-256
// equal, dated as the server's file, and unmarked.
#include "tests/net/ftp_test_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/server_downloads.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

using namespace server_downloads;

using testpeers::PyFtpServer;
using testpeers::TempFolder;
using testpeers::Vsftpd;

TEST(DownloadDriver, FilesFromPyftpdlibArriveWholeWithTheServersDate) {
  CountingOwner owner;
  PyFtpServer server;
  const auto sums = PutFiles(server.Root());
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  DownloadsArriveWhole(ftp, sums, true);
  ftp.close_session();
}

TEST(DownloadDriver, FilesFromVsftpdArriveWholeWithTheServersDate) {
  CountingOwner owner;
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const auto sums = PutFiles(server.Root());
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  DownloadsArriveWhole(ftp, sums, true);
  // With dates not kept, the files carry the time they were written.
  DownloadsArriveWhole(ftp, sums, false);
  ftp.close_session();
}

// The reference conversion: every CR LF, lone CR and lone LF becomes the
// style's line end.
std::string Converted(const std::string& text, SInt16 style) {
  const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += end;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += end;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Text whose CR LF pair is split by the engine's buffer, with CR, LF and
// CR LF lines elsewhere, ending in a lone CR.
std::string SplitPairText() {
  std::string text;
  for (int i = 0; text.size() < kEngineBufferSize - 40; ++i) {
    text += "line " + std::to_string(i);
    text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  text.append(kEngineBufferSize - 1 - text.size(), 'x');
  text += "\r\nafter the boundary\n\rlast line\r";
  EXPECT_EQ(text[kEngineBufferSize - 1], '\r');
  EXPECT_EQ(text[kEngineBufferSize], '\n');
  return text;
}

TEST(DownloadDriver, TextArrivesWithTheChosenLineEndsAcrossTheBufferBoundary) {
  CountingOwner owner;
  PyFtpServer server;
  const std::string text = SplitPairText();
  testpeers::WriteFile(server.Root() + "/notes.txt", text);
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  for (SInt16 style : {SInt16(1), SInt16(2), SInt16(3)}) {
    SCOPED_TRACE(style);
    PreferenceScope<SInt16> line_ends(NewLineStyle, style);
    TempFolder folder("text");
    const LocalFolder local = FolderOf(folder.Path());
    dnld_rec record;
    dnld_init(&record, "notes.txt", nullptr, false, false, false, local.vref, local.dirid, ftp.server_type(), false,
              true);
    // The bytes as stored (image mode), so that the split pair reaches the driver.
    DriveResult result = DriveDownload(ftp, "notes.txt", true, &record, nullptr);
    EXPECT_EQ(result.retrieve, 0);
    EXPECT_GE(result.driver, 0);
    EXPECT_EQ(record.format, kFormatText);
    EndDownload(result, &record, nullptr);
    const std::string got = testpeers::ReadFile(folder / "notes.txt");
    EXPECT_EQ(got, Converted(text, style));
    // The final lone CR became the chosen line end.
    const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
    EXPECT_EQ(got.substr(got.size() - end.size() - 9), "last line" + end);
  }
  ftp.close_session();
}

// Stopped midway: ABOR goes out, the partial file is removed and the
// transcript says the transfer failed.
TEST(DownloadDriver, AStoppedDownloadLeavesNoPartialFile) {
  CountingOwner owner;
  PyFtpServer server;
  WritePatternFile(server.Root() + "/big", UInt64(64) << 20, 3);
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  TempFolder folder("stop");
  const LocalFolder local = FolderOf(folder.Path());
  TranscriptCapture transcript;
  dnld_rec record;
  txstatus_rec status;
  txstatus_init(&status, 112, nullptr);
  txstatus_start(&status, "big", 0);
  dnld_init(&record, "big", &status, true, false, false, local.vref, local.dirid, ftp.server_type(), false, true);
  bool written_seen = false, side_file_seen = false;
  DriveResult result = DriveDownload(ftp, "big", true, &record, &status, UInt64(2) << 20, [&](UInt64) {
    written_seen = written_seen || Exists(folder / "big");
    side_file_seen = side_file_seen || Exists(AppleDouble::SidecarPath(folder / "big"));
  });
  EXPECT_EQ(result.retrieve, -128);
  EXPECT_TRUE(written_seen);
  // Nothing but a resume record needs the partial marks, and none is kept here.
  EXPECT_FALSE(side_file_seen) << "a plain file being written got a side file";
  EndDownload(result, &record, &status);
  txstatus_dispose(&status);
  EXPECT_FALSE(Exists(folder / "big"));
  EXPECT_FALSE(Exists(AppleDouble::SidecarPath(folder / "big")));
  EXPECT_NE(transcript.text.find("Unsuccessful transfer of big ("), std::string::npos) << transcript.text;
  EXPECT_NE(transcript.text.find("ABOR"), std::string::npos) << transcript.text;
  EXPECT_TRUE(server.LogShows("RETR " + server.Root() + "/big completed=0")) << server.Log();
  ftp.close_session();
}

// The data connection closes after 10 of 100 bytes: a reported failure,
// never a finished file.
TEST(DownloadDriver, ADataConnectionClosedEarlyIsAFailure) {
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  data.Serve([](int fd) { SendAll(fd, "0123456789"); });
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", "213 100\r\n", "550 no MDTM\r\n", PassiveReply(data),
                                       "150 ok\r\n226 Transfer complete.\r\n"});
  TempFolder folder("early");
  const LocalFolder local = FolderOf(folder.Path());
  {
    PasvOnly pasv;
    Setting<bool> no_mdtm(NoMdtm, false);
    DrainAtEnd drain;
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    TranscriptCapture transcript;
    dnld_rec record;
    txstatus_rec status;
    txstatus_init(&status, 112, nullptr);
    txstatus_start(&status, "x", 0);
    dnld_init(&record, "x", &status, true, false, false, local.vref, local.dirid, 0, false, true);
    DriveResult result = DriveDownload(ftp, "x", true, &record, &status);
    EXPECT_EQ(result.retrieve, kFTPErrorTransferFailed);
    EndDownload(result, &record, &status);
    txstatus_dispose(&status);
    EXPECT_FALSE(Exists(folder / "x"));
    EXPECT_NE(transcript.text.find("Unsuccessful transfer of x ("), std::string::npos);
    ftp.close_session();
  }
}

}  // namespace
