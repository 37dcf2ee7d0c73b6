// AppleSingle streams, this program's own uploads and streams made here
// entry by entry, decode to their files in every cut of blocks; streams
// that would make the reading go back, or hold more than it can keep, are
// refused.
#include "tests/transfer/mac_download_support.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/FormatCodes.h"
#include "transfer/UploadDriver.h"

#include <gtest/gtest.h>

namespace {

using namespace macdownload;
using testpeers::TempFolder;

// Seconds from the start of 1904, where Mac dates begin, to the start of 2000, where version 2
// dates do: 96 years with 24 leap days are 35064 days, times 86400.
constexpr UInt32 k1904To2000 = 3029529600u;

struct Entry {
  UInt32 kind;
  std::string bytes;
  UInt32 length = UInt32(-1);  // as listed; -1: the bytes' length
};

// The header lists the entries as given; their bytes follow in the order
// of placement (indexes into entries). shift moves one entry's offset back.
std::string AppleSingle(UInt32 version, const std::vector<Entry>& entries, std::vector<size_t> placement = {},
                        int shift_entry = -1, UInt32 shift = 0) {
  // Without a placement the bytes follow in listed order. A placement given must name each entry
  // once: one left out would keep a descriptor of zeros though the header counts it.
  if (placement.empty())
    for (size_t i = 0; i < entries.size(); ++i) placement.push_back(i);
  // The fixed part is 26 bytes: magic number, version, 16 bytes of filler and the entry count.
  // Each entry adds a 12-byte descriptor of kind, offset and length, so five entries make a header
  // of 86 bytes.
  std::string h(26 + 12 * entries.size(), '\0');
  Put32(h, 0, 0x00051600);
  Put32(h, 4, version);
  // Version 1 names the home file system in the 16 bytes that version 2 leaves zero; the name is
  // padded with spaces to keep the header's length.
  if (version == 0x00010000) h.replace(8, 16, "Macintosh       ");
  Put16(h, 24, UInt16(entries.size()));
  std::string body;
  for (size_t i : placement) {
    // The descriptor's place comes from the entry's index and its offset from the bytes placed so
    // far, which is how the listed order and the stream's order can differ.
    const size_t at = 26 + 12 * i;
    UInt32 offset = UInt32(h.size() + body.size());
    // Only the listed offset moves; the bytes are still appended in full. With entries of 10 and 6
    // bytes after a 50-byte header, a shift of 4 lists the second at 56 instead of 60, inside the
    // first.
    if (int(i) == shift_entry) offset -= shift;
    Put32(h, at, entries[i].kind);
    Put32(h, at + 4, offset);
    Put32(h, at + 8, entries[i].length == UInt32(-1) ? UInt32(entries[i].bytes.size()) : entries[i].length);
    body += entries[i].bytes;
  }
  return h + body;
}

// Builds the 32 bytes of a Finder information entry: type, creator, flags, place and folder in the
// first 16, the extended information in the rest.
std::string FinderInfo(OSType type, OSType creator, UInt16 flags, UInt8 script = 0) {
  std::string f(32, '\0');
  Put32(f, 0, type);
  Put32(f, 4, creator);
  Put16(f, 8, flags);
  Put16(f, 10, 0x0040);  // where it sat in its folder's window
  Put16(f, 12, 0x0088);
  Put16(f, 14, SInt16(-3));  // and the folder it sat in
  f[16 + 8] = char(script);
  return f;
}

// Four dates of 4 bytes each, of which the last two stay zero. The same 16 bytes serve the version
// 2 dates entry (kind 8) and the version 1 Macintosh entry (kind 7).
std::string Dates(UInt32 created, UInt32 modified) { return Be32(created) + Be32(modified) + Be32(0) + Be32(0); }

TEST(AppleSingleDecoding, OwnUploadsDecodeToTheFileTheyCameFrom) {
  TempFolder dir;
  const std::string data = uploadtest::RandomBytes(5000, 4), resource = uploadtest::RandomBytes(900, 5);
  const FSSpec spec =
      uploadtest::MakeMacFile(dir / "Sheet", data, resource, "Single", FOUR_CHAR_CODE("XLS8"), FOUR_CHAR_CODE("XCEL"));
  // Read back from the disk because the modification date is not among the values given to
  // MakeMacFile; the decoded file is compared with this one.
  const MacFile original = ReadMacFile(dir / "Sheet");
  upload_rec rec;
  upload_clear(&rec);
  item_rec item{};
  bool binary = false, macbinary = false;
  ASSERT_EQ(upload_start_single(&rec, const_cast<FSSpec*>(&spec), &item, &binary, &macbinary, kFormatAppleSingle, false,
                                false, false, 0, 1),
            0);
  std::string encoded;
  ASSERT_EQ(uploadtest::EncodeAll(rec, 512, &encoded), 0);
  upload_free(&rec);
  // Each pattern cuts the same stream into blocks differently and decodes into a folder of its
  // own, so no file of an earlier round can meet the next one.
  for (const auto& cuts : CutPatterns(encoded.size())) {
    SCOPED_TRACE(PatternName(cuts));
    TempFolder out;
    const Fed fed = FeedDownload(out.Path(), "Sheet.as", encoded, cuts);
    ASSERT_EQ(fed.result, 0);
    EXPECT_EQ(fed.format, kFormatAppleSingle);
    // The item is called "Sheet.as", so the name "Sheet" must have come from the stream. One name
    // in the set also means no other file is left beside it.
    ASSERT_EQ(Names(out.Path()), std::set<std::string>{"Sheet"});
    const MacFile file = ReadMacFile(out / "Sheet");
    EXPECT_EQ(file.data, data);
    EXPECT_EQ(file.resource, resource);
    EXPECT_EQ(file.comment, "Single");
    EXPECT_EQ(file.type, FOUR_CHAR_CODE("XLS8"));
    EXPECT_EQ(file.creator, FOUR_CHAR_CODE("XCEL"));
    EXPECT_EQ(file.modified, original.modified);
  }
}

TEST(AppleSingleDecoding, EntriesAreTakenInTheOrderOfTheStream) {
  // Two flags go in, but the checks below expect 0x2000 alone: the 0x0001 bit must not reach the
  // decoded file.
  const std::string finfo = FinderInfo(FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"), 0x2000 | 0x0001);
  const std::string long_item = "a-remote-item-whose-name-runs-on-and-on.as";
  struct Case {
    const char* what;
    std::string item, bytes;
    const char* name;
    std::string data, resource, comment;
    OSType type, creator;
    // Zero means the stream gives no date, and the file's date is then not compared.
    UInt32 modified;
  };
  // Placements below are indexes into this list: {3, 2, 4, 0, 1} sends name, Finder information,
  // dates, data fork, resource fork. In {2, 0, 3, 1, 4} the name follows the data fork, so the
  // item's name stands, while the dates at the very end still count.
  const std::vector<Entry> listed_oddly = {
      {1, "data fork"}, {2, "resource fork"}, {9, finfo}, {3, "Named"}, {8, Dates(5, 700000000)}};
  const Case cases[] = {
      {"version 2 dates count from 2000", "x.as", AppleSingle(0x00020000, listed_oddly, {3, 2, 4, 0, 1}), "Named",
       "data fork", "resource fork", "", FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"), 700000000u + k1904To2000},
      {"listed out of order, placed name first", "x.as", AppleSingle(0x00020000, listed_oddly, {3, 2, 4, 1, 0}),
       "Named", "data fork", "resource fork", "", FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"),
       700000000u + k1904To2000},
      {"a name after the forks comes too late", "x.as", AppleSingle(0x00020000, listed_oddly, {2, 0, 3, 1, 4}), "x.as",
       "data fork", "resource fork", "", FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"), 700000000u + k1904To2000},
      {"version 1 dates as they are", "x.as",
       AppleSingle(0x00010000, {{3, "Old"}, {7, Dates(5, 3000000000u)}, {1, "d"}}), "Old", "d", "", "", 0, 0,
       3000000000u},
      {"no name entry: the item's name cut to 31 bytes", long_item,
       AppleSingle(0x00020000, {{9, finfo}, {1, "d"}, {4, "note"}}), "a-remote-item-whose-name-runs-o", "d", "", "note",
       FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"), 0},
      {"both forks empty", "x.as", AppleSingle(0x00020000, {{3, "Empty"}, {9, finfo}, {1, ""}, {2, ""}}), "Empty", "",
       "", "", FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("Quo1"), 0},
      {"no Finder information", "x.as", AppleSingle(0x00020000, {{3, "Plain"}, {1, "d"}}), "Plain", "d", "", "", 0, 0,
       0},
      {"a long comment keeps 200 bytes", "x.as",
       AppleSingle(0x00020000, {{3, "Long"}, {4, std::string(250, 'c')}, {1, "d"}}), "Long", "d", "",
       std::string(200, 'c'), 0, 0, 0},
      {"a comment starting with zero is not set", "x.as",
       AppleSingle(0x00020000, {{3, "Zero"}, {4, std::string("\0note", 5)}, {1, "d"}}), "Zero", "d", "", "", 0, 0, 0},
      {"entries of other kinds are skipped", "x.as",
       AppleSingle(0x00020000, {{3, "Icon"}, {5, std::string(300, 'i')}, {1, "d"}, {15, "tail"}}), "Icon", "d", "", "",
       0, 0, 0},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : CutPatterns(c.bytes.size())) {
      SCOPED_TRACE(std::string(c.what) + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), c.item, c.bytes, cuts);
      ASSERT_EQ(fed.result, 0);
      ASSERT_EQ(Names(dir.Path()), std::set<std::string>{c.name});
      const MacFile file = ReadMacFile(dir / c.name);
      EXPECT_EQ(file.data, c.data);
      EXPECT_EQ(file.resource, c.resource);
      EXPECT_EQ(file.comment, c.comment);
      EXPECT_EQ(file.type, c.type);
      EXPECT_EQ(file.creator, c.creator);
      // A type other than zero marks the cases that carry Finder information; without it flags,
      // place and folder must all be zero.
      EXPECT_EQ(file.flags, c.type ? 0x2000 : 0);
      // The place in its folder comes with the Finder information.
      EXPECT_EQ(file.location_v, c.type ? 0x40 : 0);
      EXPECT_EQ(file.location_h, c.type ? 0x88 : 0);
      EXPECT_EQ(file.folder, c.type ? -3 : 0);
      if (c.modified != 0) {
        EXPECT_EQ(file.modified, c.modified);
      }
    }
  }
}

// Each stream must give the same result and format in every cut. A refused one is still reported
// as AppleSingle and, but for one case below, leaves nothing in the folder.
TEST(AppleSingleDecoding, StreamsBeyondTheLimitsAreRefused) {
  const std::string finfo = FinderInfo(FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0);
  std::vector<Entry> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({4, "c"});
  // The whole stream is 58 bytes: a 50-byte header, then "Fine" and "data". The cases below add a
  // byte to it or take its last one away.
  const std::string good = AppleSingle(0x00020000, {{3, "Fine"}, {1, "data"}});
  std::string v1_elsewhere = AppleSingle(0x00010000, {{3, "Fine"}, {1, "data"}});
  // Nine characters replace the nine of "Macintosh", so every offset stays right and only the file
  // system's name differs. Such a stream is not refused but kept as a plain binary file, with
  // result 0.
  v1_elsewhere.replace(8, 9, "ProDOS   ");
  struct Case {
    const char* what;
    std::string bytes;
    SInt16 result, format;
  };
  const Case cases[] = {
      {"nine entries of used kinds", AppleSingle(0x00020000, nine), kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"Finder information under 32 bytes", AppleSingle(0x00020000, {{9, finfo.substr(0, 31)}, {1, "d"}}),
       kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"dates under 16 bytes", AppleSingle(0x00020000, {{8, Dates(1, 2).substr(0, 15)}, {1, "d"}}),
       kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"overlapping entries", AppleSingle(0x00020000, {{1, "0123456789"}, {2, "abcdef"}}, {}, 1, 4),
       kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"bytes after the end", good + "x", kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"cut in the data fork", good.substr(0, good.size() - 1), kDownloadAppleSingleEndedEarly, kFormatAppleSingle},
      {"version 1 of another file system", v1_elsewhere, 0, kFormatBinary},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : CutPatterns(c.bytes.size())) {
      SCOPED_TRACE(std::string(c.what) + ", " + PatternName(cuts));
      TempFolder dir;
      const Fed fed = FeedDownload(dir.Path(), "item.as", c.bytes, cuts);
      EXPECT_EQ(fed.result, c.result);
      EXPECT_EQ(fed.format, c.format);
      // A byte that comes in a later block finds the file already whole.
      const bool whole_before = std::string(c.what) == "bytes after the end" && cuts.back() == 1;
      // When the last block is the single extra byte, the 58 bytes before it already made a
      // complete file, so the folder is not checked; the result must still be the error. The case
      // with result 0 is left out because it rightly leaves a file.
      if (c.result != 0 && !whole_before) {
        EXPECT_TRUE(Names(dir.Path()).empty());
      }
    }
  }
}

}  // namespace
