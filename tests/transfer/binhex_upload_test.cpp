// Puts as BinHex: macutils' decoder reads our text back to the file, the
// text does not depend on the block capacity, names are written in
// Mac OS Roman (or its nearest letters), and a file put to a server and
// fetched again decodes to the original.
#include "files/types/FileTypes.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/binhex_test_support.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace binhextest;
using testpeers::TempFolder;

// The name inside file stays empty in the table and is filled in by Make, so an Original compares
// equal to a decoded file only after Make has run on it.
struct Original {
  std::string disk_name;  // UTF-8
  std::string mac_name;   // what BinHex carries
  MacFile file;
};

std::vector<Original> Originals() {
  // The cases differ in what they stress: random forks long enough to span many blocks, a fork
  // made only of 0x90, the byte BinHex has to escape, and an empty file whose header and two fork
  // CRCs come to about 31 bytes, so its data is a single short line.
  return {
      {"Café Ünï.dat",
       "Caf\x8E \x86n\x95.dat",
       {"", FOUR_CHAR_CODE("BINA"), FOUR_CHAR_CODE("Qxyz"), 0, RandomBytes(200'000, 11), RandomBytes(5'000, 12)}},
      // Greek has no Mac OS Roman letters: the nearest Latin ones.
      {"Αθήνα.txt",
       "Athena.txt",
       {"", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, std::string(3'000, '\x90'), ""}},
      {"empty", "empty", {"", 0, 0, 0, "", ""}},
      {"tiny", "tiny", {"", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, "x", ""}},
  };
}

// Takes the Original by reference because it writes to it: the name BinHex will carry goes into
// o.file, while the file on disk gets the UTF-8 name.
FSSpec Make(const TempFolder& folder, Original& o) {
  o.file.name = o.mac_name;
  return uploadtest::MakeMacFile(folder / o.disk_name, o.file.data, o.file.rsrc, "", o.file.type, o.file.creator);
}

// Both flags start out true, so the check on binary shows that upload_start_single cleared it.
std::string Encode(FSSpec spec, size_t capacity) {
  upload_rec rec;
  upload_clear(&rec);
  item_rec item{};
  bool binary = true, macbinary = true;
  EXPECT_EQ(upload_start_single(&rec, &spec, &item, &binary, &macbinary, kFormatBinHex, false, false, false, 3, 1), 0);
  EXPECT_FALSE(binary) << "BinHex goes as text";
  std::string text;
  EXPECT_EQ(uploadtest::EncodeAll(rec, capacity, &text), 0);
  upload_close_file(&rec);
  upload_free(&rec);
  return text;
}

TEST(BinHexUpload, TheCommonDecoderReadsOurTextAtEveryCapacity) {
  TempFolder folder("hqx-up");
  for (Original& o : Originals()) {
    SCOPED_TRACE(o.disk_name);
    const FSSpec spec = Make(folder, o);
    const std::string text = Encode(spec, 512);
    EXPECT_EQ(text.rfind("(This file must be converted with BinHex 4.0)\r\n\r\n:", 0), 0u);
    // The text at 512 is the reference. 513 and 777 make blocks end at other places within lines
    // and character groups, and at 1 << 20 even the largest text, about 280,000 characters, fits
    // in one block.
    for (size_t capacity : {size_t(513), size_t(777), size_t(4096), size_t(65'536), size_t(1) << 20})
      EXPECT_EQ(Encode(spec, capacity), text) << capacity;
    // Lines of 64 characters, each ended by CR LF.
    for (size_t at = text.find(':'), end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      // Must stop the test here: npos + 2 wraps round to 1, and the loop would start over near the
      // beginning of the text.
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - at, 64u);
      // Only the last line may be short. 130 characters, for example, give lines of 64, 64 and 2.
      if (end + 2 < text.size()) {
        EXPECT_EQ(end - at, 64u);
      }
    }
    const std::vector<MacFile> decoded = CommonDecode(folder, text);
    ASSERT_EQ(decoded.size(), 1u);
    // Equality covers name, type, creator and both forks, but not the flags.
    EXPECT_EQ(decoded[0], o.file);
  }
}

TEST(BinHexUpload, APutFileFetchedAgainDecodesToTheOriginal) {
  AbstractType binhex = WellKnownTypes().binhex.Resolve();
  const bool saved = binhex.GetAutoDecode();
  binhex.SetAutoDecode(true);
  CountingOwner owner;
  testpeers::PyFtpServer server;
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  TempFolder folder("hqx-put");
  for (Original& o : Originals()) {
    SCOPED_TRACE(o.disk_name);
    FSSpec spec = Make(folder, o);
    upload_rec rec;
    upload_clear(&rec);
    item_rec item{};
    bool binary = true, macbinary = true;
    ASSERT_EQ(upload_start_single(&rec, &spec, &item, &binary, &macbinary, kFormatBinHex, false, false, false, 3, 1),
              0);
    ASSERT_EQ(uploadtest::StoreItem(ftp, rec, "put.hqx", binary, macbinary, 4096), 0) << ftp.reply_text();
    upload_free(&rec);

    TempFolder back("hqx-back");
    const LocalFolder local = FolderOf(back.Path());
    HandedOn handed;
    dnld_rec record;
    // The fifth argument keeps only the decoded files, not the text around them.
    dnld_init(&record, "put.hqx", nullptr, false, true, false, local.vref, local.dirid, 0, false, true);
    DriveResult result = DriveDownload(ftp, "put.hqx", false, &record, nullptr);
    EXPECT_EQ(result.retrieve, 0) << ftp.reply_text();
    EXPECT_EQ(result.driver, 0);
    EndDownload(result, &record, nullptr);
    ASSERT_EQ(handed.decoded.size(), 1u);
    EXPECT_EQ(ReadLocal(handed.decoded[0]), o.file);
    // Accented Latin letters survive the trip through Mac OS Roman and return as the same UTF-8
    // name; the Greek name comes back as its Latin replacement.
    EXPECT_EQ(PathOf(handed.decoded[0]), back / (o.mac_name == "Athena.txt" ? "Athena.txt" : o.disk_name));
  }
  ftp.close_session();
  binhex.SetAutoDecode(saved);
}

}  // namespace
