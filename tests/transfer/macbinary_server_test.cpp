// MacBinary made by macutils (macstream) and by hfsutils (hcopy -m, with its
// CRC), served by pyftpdlib and vsftpd, downloads to the file that macsave -3
// takes out of the same stream.
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/mac_download_support.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

using namespace macdownload;
using testpeers::PyFtpServer;
using testpeers::TempFolder;
using testpeers::Vsftpd;

// Makes one file with random forks, has outside tools encode it as MacBinary, and checks that a
// download from a live FTP server gives the same file as macsave does. ToolStreams does the
// encoding and extraction once when constructed, and its folder then serves as the reference.
// DownloadsMatchMacsave copies each stream into the server's root, fetches it over a session that
// must already be logged in, and compares forks, type, creator, flags and date. Run holds the
// assertion because a constructor cannot contain one; a failed command marks the test failed but
// returns from Run only.
void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The streams, made by the tools from one file with both forks, type and
// creator; and what macsave -3 takes out of each ("<stream>.x/Report.*").
class ToolStreams {
 public:
  ToolStreams() {
    // Neither length is a multiple of 128, so both forks need padding: 64 bytes after 200000 and
    // 72 after 3000.
    const std::string data = uploadtest::RandomBytes(200000, 21), resource = uploadtest::RandomBytes(3000, 22);
    std::string info(128, '\0');
    info[1] = 6;
    info.replace(2, 6, "Report");
    Put32(info, 65, FOUR_CHAR_CODE("W8BN"));
    Put32(info, 69, FOUR_CHAR_CODE("MSWD"));
    info[73] = 0x20;
    Put32(info, 83, UInt32(data.size()));
    Put32(info, 87, UInt32(resource.size()));
    Put32(info, 91, 3800000000u);
    Put32(info, 95, 3800000500u);
    info[122] = info[123] = char(129);  // MacBinary II, which hcopy wants
    Put16(info, 124, Xmodem(info.substr(0, 124)));
    testpeers::WriteFile(dir_ / "Report.info", info);
    testpeers::WriteFile(dir_ / "Report.data", data);
    testpeers::WriteFile(dir_ / "Report.rsrc", resource);
    // Each Run starts a new shell, so every command has to enter the folder again.
    const std::string in = "cd '" + dir_.Path() + "' && ";
    Run(in + "macstream Report.info > macstream.bin");
    // hfsutils keeps its current volume under $HOME.
    Run(in +
        "mkdir -p home && export HOME=\"$PWD/home\" && dd if=/dev/zero of=disk.hfs bs=1024 count=4096 2>/dev/null"
        " && hformat -l Test disk.hfs >/dev/null && hcopy -m macstream.bin :Report"
        " && hcopy -m :Report hcopy.bin && humount");
    // macsave writes Report.* for both streams, so each gets a folder of its own to keep the
    // second from replacing the first.
    for (const char* stream : {"macstream.bin", "hcopy.bin"})
      Run(in + "mkdir " + stream + ".x && cd " + stream + ".x && macsave -3 < ../" + stream);
  }
  const TempFolder& Dir() const { return dir_; }

 private:
  TempFolder dir_;
};

void DownloadsMatchMacsave(GFTP& ftp, const std::string& root, const ToolStreams& tools) {
  for (const char* stream : {"macstream.bin", "hcopy.bin"}) {
    SCOPED_TRACE(stream);
    const std::string bytes = testpeers::ReadFile(tools.Dir() / stream);
    testpeers::WriteFile(root + "/" + stream, bytes);
    ::chmod((root + "/" + stream).c_str(), 0644);
    TempFolder out;
    const LocalFolder local = FolderOf(out.Path());
    dnld_rec record;
    dnld_clear(&record);
    dnld_init(&record, stream, nullptr, true, false, false, local.vref, local.dirid, ftp.server_type(), false, true);
    const DriveResult result = DriveDownload(ftp, stream, true, &record, nullptr);
    EXPECT_EQ(result.retrieve, 0);
    EXPECT_EQ(result.driver, 0);
    EXPECT_EQ(record.format, kFormatMacBinaryII);
    EndDownload(result, &record, nullptr);

    const std::string expected = tools.Dir() / (std::string(stream) + ".x");
    const std::string info = testpeers::ReadFile(expected + "/Report.info");
    // The fields below are read at fixed offsets, which a shorter header might not hold.
    ASSERT_EQ(info.size(), 128u);
    ASSERT_EQ(Names(out.Path()), std::set<std::string>{"Report"});
    const MacFile file = ReadMacFile(out / "Report");
    EXPECT_EQ(file.data, testpeers::ReadFile(expected + "/Report.data"));
    EXPECT_EQ(file.resource, testpeers::ReadFile(expected + "/Report.rsrc"));
    EXPECT_EQ(file.type, Get32Of(info, 65));
    EXPECT_EQ(file.creator, Get32Of(info, 69));
    // The mask drops 0x0301 from the expected flags: 0x2100 would become 0x2000, for example.
    EXPECT_EQ(file.flags, UInt16(UInt8(info[73]) << 8 | UInt8(info[101])) & 0xFCFE);
    EXPECT_EQ(file.modified, Get32Of(info, 95));
  }
}

TEST(MacBinaryServer, ToolStreamsFromPyftpdlibBecomeWhatMacsaveExtracts) {
  const ToolStreams tools;
  CountingOwner owner;
  PyFtpServer server;
  // Locals are destroyed in reverse order, so ftp goes first, then drain, while the server object
  // still exists.
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  DownloadsMatchMacsave(ftp, server.Root(), tools);
  ftp.close_session();
}

TEST(MacBinaryServer, ToolStreamsFromVsftpdBecomeWhatMacsaveExtracts) {
  const ToolStreams tools;
  CountingOwner owner;
  Vsftpd server;
  // Comes before the login, which needs a running server.
  QUOLT_REQUIRE_PEER(server);
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  DownloadsMatchMacsave(ftp, server.Root(), tools);
  ftp.close_session();
}

}  // namespace
