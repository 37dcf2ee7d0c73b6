// A download stopped midway saves its decoder's state; taken up again in a
// fresh record, with the server asked to go on from the bytes received, it
// ends in the same files as one never stopped, the forks cut back to where
// the state was saved. States that cannot be taken up change nothing.
#include "files/types/FileTypes.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/binhex_test_support.h"
#include "transfer/DownloadResume.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace binhextest;
using testpeers::ReadFile;
using testpeers::TempFolder;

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

const MacFile kBig{"Big", FOUR_CHAR_CODE("BINA"),   FOUR_CHAR_CODE("Qxyz"),
                   0,     RandomBytes(400'000, 21), RandomBytes(300'000, 22)};

struct Result {
  MacFile decoded;
  std::string text;
};

void Start(dnld_rec* record, const TempFolder& folder, const char* name = "big.txt", bool binary = false) {
  const LocalFolder local = FolderOf(folder.Path());
  dnld_init(record, name, nullptr, binary, false, false, local.vref, local.dirid, 0, false, true);
}

// macutils' MacBinary of the file.
std::string CommonMacBinary(const TempFolder& folder, const MacFile& f) {
  testpeers::WriteFile(folder / "mb.info", MacBinaryOf(f).substr(0, 128));
  testpeers::WriteFile(folder / "mb.data", f.data);
  testpeers::WriteFile(folder / "mb.rsrc", f.rsrc);
  const std::string command = "cd '" + folder.Path() + "' && macstream mb.info > mb.bin";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(folder / "mb.bin");
}

// A download from pyftpdlib stopped a block after its state was saved, in
// each fork, goes on from the saved state with REST to the files of one
// never stopped. (The wire is binary: the server takes REST only so.)
void StoppedDownloadsGoOn(GFTP& ftp, const std::string& item, bool binary, SInt16 format,
                          std::initializer_list<UInt64> stops) {
  auto ended = [&](const TempFolder& folder, const HandedOn& handed) {
    Result result;
    EXPECT_EQ(handed.decoded.size(), 1u);
    if (!handed.decoded.empty()) result.decoded = ReadLocal(handed.decoded[0]);
    if (!binary) result.text = ReadFile(folder / item);
    return result;
  };
  Result whole;
  {
    TempFolder folder("resume-whole");
    HandedOn handed;
    dnld_rec record;
    Start(&record, folder, item.c_str(), binary);
    DriveResult result = DriveDownload(ftp, item, true, &record, nullptr);
    ASSERT_EQ(result.retrieve, 0) << ftp.reply_text();
    ASSERT_EQ(result.driver, 0);
    EndDownload(result, &record, nullptr);
    whole = ended(folder, handed);
    ASSERT_EQ(whole.decoded, kBig);
  }

  for (UInt64 blocks : stops) {
    SCOPED_TRACE(blocks);
    TempFolder folder("resume-stopped");
    DownloadResumeState state;
    // Each file's forks when the state was saved.
    std::vector<std::pair<FSSpec, std::pair<SInt64, SInt64>>> saved;
    auto sizes = [](const FSSpec& spec) {
      SInt64 data = -1, rsrc = -1;
      EXPECT_EQ(getForkSizes(&spec, &data, &rsrc), noErr);
      return std::make_pair(data, rsrc);
    };
    {
      dnld_rec record;
      Start(&record, folder, item.c_str(), binary);
      auto checkpoint = [&](UInt64 received) {
        if (received != blocks * kEngineBufferSize) return;
        ASSERT_EQ(dnld_save_state(&record, &state), noErr);
        for (const FSSpec* spec : {&state.partial, &state.second})
          if (spec->name[0] != 0) saved.emplace_back(*spec, sizes(*spec));
      };
      DriveResult result =
          DriveDownload(ftp, item, true, &record, nullptr, (blocks + 1) * kEngineBufferSize, checkpoint);
      EXPECT_EQ(result.retrieve, -128);
      ASSERT_EQ(state.bytes_done, blocks * kEngineBufferSize);
      // The connection is gone; the files stay as they are.
      dnld_finish(&record, false, false);
    }
    EXPECT_EQ(state.format, format);
    ASSERT_FALSE(saved.empty());

    HandedOn handed;
    dnld_rec record;
    Start(&record, folder, item.c_str(), binary);
    ASSERT_EQ(dnld_restore_state(&record, state.partial, state.bytes_done, state.state), noErr);
    for (const auto& [spec, forks] : saved) EXPECT_EQ(sizes(spec), forks) << "cut back to the saved sizes";
    DriveResult result = DriveDownload(ftp, item, true, &record, nullptr, 0, nullptr, state.bytes_done);
    EXPECT_EQ(result.retrieve, 0) << ftp.reply_text();
    EXPECT_EQ(result.driver, 0);
    EndDownload(result, &record, nullptr);
    Result resumed = ended(folder, handed);
    EXPECT_EQ(resumed.decoded, whole.decoded);
    EXPECT_EQ(resumed.text, whole.text);
  }
}

TEST(DecoderResumeState, StoppedBinHexAndMacBinaryDownloadsGoOnToTheSameFiles) {
  BinHexDecoded decoded_setting;
  PreferenceScope<SInt16> style(NewLineStyle, 2);
  CountingOwner owner;
  testpeers::PyFtpServer server;
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  TempFolder work("resume-work");
  testpeers::WriteFile(server.Root() + "/big.txt", "Some words first.\n" + CommonBinHex(work, kBig) + "The end.\n");
  testpeers::WriteFile(server.Root() + "/big.bin", CommonMacBinary(work, kBig));
  // The BinHex text holds the data fork up to about its fourth block.
  StoppedDownloadsGoOn(ftp, "big.txt", false, kFormatBinHex, {2, 6});
  StoppedDownloadsGoOn(ftp, "big.bin", true, kFormatMacBinaryII, {2, 4});
  ftp.close_session();
}

// The bytes of a record, to see that a refused state left it alone.
std::vector<UInt8> Bytes(const dnld_rec& record) {
  std::vector<UInt8> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

TEST(DecoderResumeState, StatesThatCannotBeTakenUpLeaveTheRecordAsItWas) {
  BinHexDecoded decoded_setting;
  TempFolder folder("resume-refused");
  const MacFile file{"Kept", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"),
                     0,      RandomBytes(9'000, 31), RandomBytes(2'000, 32)};
  const std::string text = HqxOf(file);

  // Nothing received, or the first bytes still deciding the format.
  for (size_t given : {size_t(0), size_t(10)}) {
    dnld_rec record;
    Start(&record, folder);
    EXPECT_EQ(dnld_data(&record, reinterpret_cast<const UInt8*>(text.data()), SInt32(given), 0, false), 0);
    DownloadResumeState state;
    EXPECT_EQ(dnld_save_state(&record, &state), kDownloadNotResumable) << given;
    dnld_abandon(&record);
  }

  DownloadResumeState good;
  const size_t cut = text.size() / 2;
  {
    dnld_rec record;
    Start(&record, folder);
    ASSERT_GE(dnld_data(&record, reinterpret_cast<const UInt8*>(text.data()), SInt32(cut), 0, false), 0);
    ASSERT_EQ(dnld_save_state(&record, &good), noErr);
    EXPECT_EQ(good.bytes_done, cut);
    dnld_finish(&record, false, false);
  }

  std::vector<std::vector<UInt8>> refused;
  for (UInt32 length : {2343u, 2345u}) {
    std::vector<UInt8> blob = good.state;
    for (int i = 0; i < 4; ++i) blob[4 + size_t(i)] = UInt8(length >> (24 - 8 * i));
    refused.push_back(blob);
  }
  {
    dnld_rec record;
    Start(&record, folder);
    for (const std::vector<UInt8>& blob : refused)
      EXPECT_EQ(dnld_restore_state(&record, good.partial, good.bytes_done, blob), kDownloadStateNotOurs);
    // Every shorter blob, and one with a byte more.
    const std::vector<UInt8> before = Bytes(record);
    for (size_t n = 0; n < good.state.size(); ++n) {
      std::vector<UInt8> blob(good.state.begin(), good.state.begin() + std::ptrdiff_t(n));
      ASSERT_NE(dnld_restore_state(&record, good.partial, good.bytes_done, blob), noErr) << n;
    }
    std::vector<UInt8> longer = good.state;
    longer.push_back(0);
    EXPECT_NE(dnld_restore_state(&record, good.partial, good.bytes_done, longer), noErr);
    EXPECT_NE(dnld_restore_state(&record, good.partial, good.bytes_done - 1, good.state), noErr);
    EXPECT_EQ(Bytes(record), before);
    dnld_finish(&record, false, false);
  }

  // The good state is taken up, and ends in the file.
  {
    HandedOn handed;
    dnld_rec record;
    Start(&record, folder);
    ASSERT_EQ(dnld_restore_state(&record, good.partial, good.bytes_done, good.state), noErr);
    const std::string rest = text.substr(cut);
    EXPECT_EQ(dnld_data(&record, reinterpret_cast<const UInt8*>(rest.data()), SInt32(rest.size()), 0, true), 0);
    dnld_finish(&record, false, true);
    ASSERT_EQ(handed.decoded.size(), 1u);
    EXPECT_EQ(ReadLocal(handed.decoded[0]), file);
    // That file is gone from under the saved state now.
    ASSERT_EQ(FSpDelete(&handed.decoded[0]), noErr);
  }
  {
    dnld_rec record;
    Start(&record, folder);
    const std::vector<UInt8> before = Bytes(record);
    EXPECT_NE(dnld_restore_state(&record, good.partial, good.bytes_done, good.state), noErr);
    EXPECT_EQ(Bytes(record), before);
    dnld_finish(&record, false, false);
  }
}

}  // namespace
