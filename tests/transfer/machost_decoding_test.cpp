// MacHost streams of both variants decode to their files in every cut of
// blocks; a wrong or followed trailer, negative lengths and overlong names
// are refused.
#include "tests/transfer/mac_download_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace macdownload;
using testpeers::TempFolder;

// Writes MacHost streams byte by byte and checks that FeedDownload turns good ones into files and
// refuses broken ones with kDownloadMacHostEndedEarly. A default Stream describes a valid extended
// file, and each case changes only what it is about. MacHost serialises it front to back, with
// each fork's length before its bytes, so a case can state a length that the bytes do not match.
// Both tests feed each stream in the three patterns of CutPatterns, since a field may be split
// between blocks.
struct Stream {
  bool extended = true;
  std::string name = "Letter";
  UInt8 name_length = 0;  // 0: the name's own
  std::string data = "the data fork", resource = "the resource fork", comment = "Kept";
  std::optional<SInt32> data_length, resource_length;  // none: the forks' own
  UInt32 modified = 3700000000u;
  std::string trailer = "EOF";
};

// The first byte tells the variants apart, 0xFE for extended and 0xFF for basic. Only the extended
// one has the dates and the comment, so a basic stream ignores those fields of Stream.
std::string MacHost(const Stream& s) {
  std::string out = std::string(s.extended ? "\xFE" : "\xFF") + "Mac" + Be32(0x01020304);
  std::string finder(16, '\0');
  Put32(finder, 0, FOUR_CHAR_CODE("TEXT"));
  Put32(finder, 4, FOUR_CHAR_CODE("ttxt"));
  Put16(finder, 8, 0x4000 | 0x0100);  // invisible, and the desktop's "initialised"
  Put16(finder, 10, 0x0102);
  out += finder;
  out += char(s.name_length ? s.name_length : UInt8(s.name.size()));
  out += s.name;
  out += Be32(UInt32(s.data_length.value_or(SInt32(s.data.size())))) + s.data;
  out += Be32(UInt32(s.resource_length.value_or(SInt32(s.resource.size())))) + s.resource;
  if (s.extended) {
    out += Be32(s.modified - 5) + Be32(s.modified) + "\x01\x02";
    // The comment's length is a single byte, so a comment may hold at most 255 bytes.
    out += char(s.comment.size()) + s.comment;
  }
  return out + s.trailer;
}

TEST(MacHostDecoding, BothVariantsBecomeTheirFilesInEveryCutOfBlocks) {
  Stream extended;
  Stream basic;
  basic.extended = false;
  Stream empty;
  empty.data = empty.resource = empty.comment = "";
  Stream long_name;
  long_name.name = std::string(40, 'n');
  const Stream cases[] = {extended, basic, empty, long_name};
  for (const Stream& s : cases) {
    const std::string bytes = MacHost(s);
    for (const auto& cuts : CutPatterns(bytes.size())) {
      SCOPED_TRACE(std::string(s.extended ? "extended " : "basic ") + s.name + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), "item.mh", bytes, cuts);
      ASSERT_EQ(fed.result, 0);
      EXPECT_EQ(fed.format, kFormatMacHost);
      // The decoder cuts a name to 31 bytes: the one of 40 loses 9, while Letter stays whole.
      const std::string name = s.name.substr(0, 31);
      ASSERT_EQ(Names(dir.Path()), std::set<std::string>{name});
      const MacFile file = ReadMacFile(dir / name);
      EXPECT_EQ(file.data, s.data);
      EXPECT_EQ(file.resource, s.resource);
      EXPECT_EQ(file.comment, s.extended ? s.comment : "");
      EXPECT_EQ(file.type, FOUR_CHAR_CODE("TEXT"));
      EXPECT_EQ(file.creator, FOUR_CHAR_CODE("ttxt"));
      // The stream carries 0x4100, and the initialised bit is dropped on the way.
      EXPECT_EQ(file.flags, 0x4000);
      if (s.extended) {
        EXPECT_EQ(file.modified, s.modified);
      }
    }
  }
}

TEST(MacHostDecoding, BrokenStreamsAreRefusedAndLeaveNothing) {
  Stream wrong_trailer;
  wrong_trailer.trailer = "EOX";
  Stream followed;
  followed.trailer = "EOF!";
  Stream basic_followed = followed;
  basic_followed.extended = false;
  Stream negative_data;
  negative_data.data = "";
  // Written as 0xFFFFFFFE, so a decoder that read the length as unsigned would wait for some 4 GB.
  negative_data.data_length = -2;
  Stream negative_resource;
  negative_resource.resource = "";
  negative_resource.resource_length = -1000;
  Stream long_name;
  long_name.name = std::string(128, 'n');
  // One more than seven bits can hold; the name of 40 bytes in the other test is shortened instead
  // of refused.
  long_name.name_length = 128;
  Stream cut;
  cut.trailer = "EO";
  const std::pair<const char*, Stream> cases[] = {{"a trailer other than EOF", wrong_trailer},
                                                  {"a byte after EOF", followed},
                                                  {"a byte after the basic EOF", basic_followed},
                                                  {"a negative data length", negative_data},
                                                  {"a negative resource length", negative_resource},
                                                  {"a name of 128 bytes", long_name},
                                                  {"cut inside the trailer", cut}};
  for (const auto& [what, s] : cases) {
    const std::string bytes = MacHost(s);
    for (const auto& cuts : CutPatterns(bytes.size())) {
      SCOPED_TRACE(std::string(what) + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), "item.mh", bytes, cuts);
      EXPECT_EQ(fed.result, kDownloadMacHostEndedEarly);
      // A byte that comes in a later block finds the file already whole.
      const bool whole_before = s.trailer == "EOF!" && cuts.back() == 1;
      // With the ! alone in the last block, EOF has already completed the file, so only the error
      // is checked then. In one whole block the folder must be empty as well.
      if (!whole_before) {
        EXPECT_TRUE(Names(dir.Path()).empty());
      }
    }
  }
}

}  // namespace
