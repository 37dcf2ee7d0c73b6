// MacBinary streams made here byte by byte decode to the file they describe,
// however the stream is cut into blocks; damaged and cut streams are refused.
#include "tests/transfer/mac_download_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

namespace {

using namespace macdownload;
using testpeers::TempFolder;

// Builds MacBinary version 2 and 3 streams in memory, lets FeedDownload run them through a
// download record, and compares the file that comes out with the fields that went in. A Stream
// holds those fields, and MacBinary lays them out as a 128-byte header followed by the forks,
// which Padded fills with zeros to a multiple of 128. The decoding and refusal tests repeat each
// stream in the three block patterns of CutPatterns. Every run gets a TempFolder of its own, so
// the names found in it can be compared as an exact set.
std::string Padded(const std::string& fork) { return fork + std::string((128 - fork.size() % 128) % 128, '\0'); }

struct Stream {
  std::string name = "Report";
  std::string data, resource, comment;
  OSType type = FOUR_CHAR_CODE("TEXT"), creator = FOUR_CHAR_CODE("ttxt");
  UInt16 flags = 0x2000 | 0x0100;  // has bundle, and the desktop's own "initialised"
  bool version3 = true;
  UInt8 script = 0, xflags = 0;
  UInt16 secondary = 0;
  UInt32 modified = 3800000000u;
};

// The flags are split as the format has them: 0x2100 puts 0x21 at 73 and 0x00 at 101. The
// secondary header comes before the data fork, and the comment closes the stream without padding.
std::string MacBinary(const Stream& s) {
  std::string h(128, '\0');
  h[1] = char(s.name.size());
  h.replace(2, s.name.size(), s.name);
  Put32(h, 65, s.type);
  Put32(h, 69, s.creator);
  h[73] = char(s.flags >> 8);
  Put32(h, 83, UInt32(s.data.size()));
  Put32(h, 87, UInt32(s.resource.size()));
  Put32(h, 91, s.modified - 1000);
  Put32(h, 95, s.modified);
  Put16(h, 99, UInt16(s.comment.size()));
  h[101] = char(s.flags);
  if (s.version3) {
    h.replace(102, 4, "mBIN");
    h[106] = char(s.script);
    h[107] = char(s.xflags);
  }
  Put16(h, 120, s.secondary);
  h[122] = char(s.version3 ? 130 : 129);
  h[123] = char(129);
  // The CRC covers bytes 0 to 123, so each header field must be in place before this line.
  Put16(h, 124, Xmodem(h.substr(0, 124)));
  // The header gives the unpadded length: 10 is stored at 120, while 10 bytes and 118 zeros
  // follow.
  std::string secondary = s.secondary ? Padded(std::string(s.secondary, 'S')) : std::string();
  return h + secondary + Padded(s.data) + Padded(s.resource) + s.comment;
}

TEST(MacBinaryDecoding, StreamsBecomeTheirFilesInEveryCutOfBlocks) {
  struct Case {
    const char* what;
    Stream stream;
  };
  Stream padded;  // 84 bytes of padding after 300; none after 256
  padded.data = std::string(300, 'd');
  padded.resource = std::string(256, 'r');
  padded.comment = "A comment that arrives in pieces";
  Stream three = padded;
  three.script = 1;
  three.xflags = 0x04;
  Stream two = three;  // the same bytes at 106 and 107 mean nothing to version 2
  two.version3 = false;
  Stream secondary;  // 10 bytes of secondary header fill one block; no data fork follows
  secondary.resource = "resource after the secondary header";
  secondary.secondary = 10;
  Stream empty;     // no forks, no comment
  Stream unpadded;  // the last fork of the stream ends without its padding
  unpadded.data = "short data";
  const Case cases[] = {{"forks padded", padded},        {"version 3 flags", three}, {"version 2", two},
                        {"secondary header", secondary}, {"empty", empty},           {"unpadded end", unpadded}};
  for (const Case& c : cases) {
    std::string bytes = MacBinary(c.stream);
    // The 10 data bytes are padded to 128, a stream of 256 bytes; cutting it to 138 drops just the
    // 118 zeros.
    if (std::string(c.what) == "unpadded end") bytes.resize(128 + c.stream.data.size());
    for (const auto& cuts : CutPatterns(bytes.size())) {
      SCOPED_TRACE(std::string(c.what) + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), "item.bin", bytes, cuts);
      ASSERT_EQ(fed.result, 0);
      EXPECT_EQ(fed.format, c.stream.version3 ? kFormatMacBinaryIII : kFormatMacBinaryII);
      ASSERT_EQ(Names(dir.Path()), std::set<std::string>{c.stream.name});
      const MacFile file = ReadMacFile(dir / c.stream.name);
      EXPECT_EQ(file.data, c.stream.data);
      EXPECT_EQ(file.resource, c.stream.resource);
      EXPECT_EQ(file.comment, c.stream.comment);
      EXPECT_EQ(file.type, c.stream.type);
      EXPECT_EQ(file.creator, c.stream.creator);
      // The stream carries 0x2100; the 0x0100 bit belongs to the sender's desktop and must not
      // reach the new file.
      EXPECT_EQ(file.flags, 0x2000);
      EXPECT_EQ(file.modified, c.stream.modified);
      EXPECT_EQ(file.script, c.stream.version3 ? SInt8(c.stream.script) : 0);
      EXPECT_EQ(file.xflags, c.stream.version3 ? SInt8(c.stream.xflags) : 0);
    }
  }
}

TEST(MacBinaryDecoding, DamagedOrCutStreamsAreNotTakenForFiles) {
  Stream s;
  s.data = std::string(300, 'd');
  s.comment = "cut inside me";
  const std::string good = MacBinary(s);
  std::string bad_crc = good;
  // One flipped bit makes the stored CRC differ from the computed one, so the header is not
  // recognised and the whole stream is kept under the item's own name.
  bad_crc[125] = char(bad_crc[125] ^ 1);
  std::string no_crc = good;
  no_crc[124] = no_crc[125] = 0;
  Stream s2 = s;
  s2.version3 = false;
  struct Case {
    const char* what;
    std::string bytes;
    SInt16 result, format;
    const char* file;  // what the folder holds afterwards
  };
  // The good stream is 525 bytes: 128 of header, the 300 data bytes padded to 384, and 13 of
  // comment. Leaving off 3 keeps 10 bytes of the comment, and a cut at 200 keeps 72 of the data
  // fork. The version 2 stream has the same length, so the same cut fits it.
  const Case cases[] = {
      {"a wrong stored CRC", bad_crc, 0, kFormatBinary, "item.bin"},
      {"no CRC stored", no_crc, 0, kFormatMacBinaryIII, "Report"},
      {"version 3 cut inside its comment", good.substr(0, good.size() - 3), kDownloadMacBinaryIIIEndedEarly,
       kFormatMacBinaryIII, nullptr},
      {"version 2 cut inside its comment", MacBinary(s2).substr(0, good.size() - 3), kDownloadMacBinaryIIEndedEarly,
       kFormatMacBinaryII, nullptr},
      {"cut inside the data fork", good.substr(0, 200), kDownloadMacBinaryIIIEndedEarly, kFormatMacBinaryIII, nullptr},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : CutPatterns(c.bytes.size())) {
      SCOPED_TRACE(std::string(c.what) + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), "item.bin", c.bytes, cuts);
      EXPECT_EQ(fed.result, c.result);
      EXPECT_EQ(fed.format, c.format);
      // A refused stream leaves nothing behind; a stream taken as plain
      // data is the file it was.
      EXPECT_EQ(Names(dir.Path()), c.file ? std::set<std::string>{c.file} : std::set<std::string>{});
      if (c.file && c.format == kFormatBinary) {
        EXPECT_EQ(testpeers::ReadFile(dir / c.file), c.bytes);
      }
    }
  }
}

TEST(MacBinaryDecoding, HeaderNamesStayInTheDestinationFolder) {
  for (const char* name : {"../escape", "a/b", ".."}) {
    SCOPED_TRACE(name);
    TempFolder outer;
    // The destination lies one level down, so a name that climbs out with .. would show up in
    // outer.
    const std::string inner = outer / "inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    Stream s;
    s.name = name;
    s.data = "payload";
    const Fed fed = FeedDownload(inner, "item.bin", MacBinary(s), {MacBinary(s).size()});
    EXPECT_EQ(Names(outer.Path()), std::set<std::string>{"inner"});
    // Refusing the stream and saving it under some other name are both accepted, as long as the
    // file stays inside.
    if (fed.result == 0) {
      ASSERT_EQ(Names(inner).size(), 1u);
      EXPECT_EQ(testpeers::ReadFile(inner + "/" + *Names(inner).begin()), "payload");
    } else {
      EXPECT_TRUE(Names(inner).empty());
    }
  }
}

TEST(MacBinaryDecoding, AnExistingLinkOfTheHeadersNameIsNotWrittenThrough) {
  TempFolder dir;
  const std::string target = dir / "target";
  testpeers::WriteFile(target, "untouched");
  const std::string folder = dir / "downloads";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/Report").c_str()), 0);
  Stream s;
  s.data = "new bytes";
  const std::string bytes = MacBinary(s);
  ASSERT_EQ(FeedDownload(folder, "item.bin", bytes, {bytes.size()}).result, 0);
  EXPECT_EQ(testpeers::ReadFile(target), "untouched");
  // The link and the new file: the download had to take a name other than Report.
  EXPECT_EQ(Names(folder).size(), 2u);
}

}  // namespace
