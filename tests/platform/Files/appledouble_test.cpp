/*
 * Checks the AppleDouble reader and writer first on bytes in memory, then on sidecars lying on
 * disk beside their data files. Most in-memory tests start from one hand-made sidecar, damage or
 * rebuild it, and pass it through Parse and sometimes Serialize and Parse again. The disk tests
 * put a "._" file next to a data file and look at it through AppleDouble::Read and Write or
 * through the File Manager calls. What they insist on is that a sidecar which cannot be parsed
 * gives an error and keeps its bytes.
 */
#include "platform/Files/AppleDouble.h"
#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

// A sidecar written by hand from the format's description: Finder information
// TEXT/ttxt with flags 0x0100, the comment "hi" and a four-byte resource fork.
const unsigned char kHandMade[] = {
    0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00,                                      // magic, version 2
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  // filler
    0x00, 0x03,                                                                          // three entries
    0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x20,              // 9 at 62, 32 bytes
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x5E, 0x00, 0x00, 0x00, 0x02,              // 4 at 94, 2 bytes
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x04,              // 2 at 96, 4 bytes
    'T',  'E',  'X',  'T',  't',  't',  'x',  't',  0x01, 0x00, 0,    0,    0, 0, 0, 0,  // FInfo
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  // FXInfo
    'h',  'i',                                                                           // comment
    'R',  'S',  'R',  'C'};                                                              // resource fork

// The length is passed explicitly because the bytes contain zeros, which would end a plain C
// string at once. It comes to 26 header bytes + 3 * 12 table bytes + 32 + 2 + 4 = 100.
std::string HandMade() { return std::string(reinterpret_cast<const char*>(kHandMade), sizeof kHandMade); }

TEST(AppleDouble, ParsesAndWritesTheHandMadeSidecarByteForByte) {
  auto sidecar = AppleDouble::Parse(HandMade());
  ASSERT_TRUE(sidecar);
  EXPECT_EQ("RSRC", sidecar->resource_fork.value_or(""));
  EXPECT_EQ("hi", sidecar->comment.value_or(""));
  // Ten bytes cover the type, the creator and the two flag bytes; memcmp is used because the last
  // of them is zero.
  EXPECT_EQ(0, std::memcmp(sidecar->finder_info.data(), "TEXTttxt\x01\x00", 10));
  // Equality holds only if the writer uses version 2, zero filler, the entry order 9, 4, 2 and
  // data packed without gaps right after the table.
  EXPECT_EQ(HandMade(), AppleDouble::Serialize(*sidecar));
}

TEST(AppleDouble, KeepsEntriesOfOtherKindsAndReadsVersion1) {
  std::string bytes = HandMade();
  bytes[5] = 0x01;   // version 1
  // The table starts at 26 and an entry takes 12 bytes, so the second entry starts at 38 and byte
  // 41 is the low byte of its id: 4 becomes 3.
  bytes[41] = 0x03;  // the comment entry becomes a real-name entry
  auto sidecar = AppleDouble::Parse(bytes);
  ASSERT_TRUE(sidecar);
  EXPECT_FALSE(sidecar->comment);
  ASSERT_EQ(1u, sidecar->other_entries.size());
  EXPECT_EQ(3u, sidecar->other_entries[0].first);
  EXPECT_EQ("hi", sidecar->other_entries[0].second);
  // A second pass through the writer shows that an entry of a kind the sidecar has no field for
  // keeps its id and its bytes.
  auto again = AppleDouble::Parse(AppleDouble::Serialize(*sidecar));
  ASSERT_TRUE(again);
  EXPECT_EQ(sidecar->other_entries, again->other_entries);
}

TEST(AppleDouble, RefusesDamagedFiles) {
  struct Case {
    const char* what;
    // Offset of the single byte that is overwritten with value; used when cut is 0.
    size_t at;
    char value;
    // Length to shorten the file to; 0 means that no shortening is done and the byte at "at" is
    // changed instead.
    size_t cut;
  };
  const Case cases[] = {
      {"bad magic", 3, 0x00, 0},
      {"unknown version", 5, 0x03, 0},
      {"entry beyond the end", 37, 0x7F, 0},
      {"too many entries", 24, 0x7F, 0},
      {"cut inside the entry table", 0, 0, 40},
      {"cut inside the data", 0, 0, 98},
      {"comment over the Finder information", 45, 0x3E, 0},
      {"resource fork over the comment's last byte", 57, 0x5F, 0},
      {"resource fork in the header", 57, 0x10, 0},
      {"Finder information in the entry table", 33, 0x20, 0},
  };
  // Each case starts from a new copy, so there is one fault at a time. For example, byte 37 is the
  // low byte of the first entry's length: 0x7F makes it 62 + 127 = 189, past the 100 bytes there
  // are. Byte 57 belongs to the fork's offset: 0x5F puts it at 95, the last byte of the comment at
  // 94 and 95.
  for (const Case& c : cases) {
    std::string bytes = HandMade();
    if (c.cut != 0)
      bytes.resize(c.cut);
    else
      bytes[c.at] = c.value;
    EXPECT_FALSE(AppleDouble::Parse(bytes)) << c.what;
  }
}

// The entries of a version 2 sidecar: id, offset, length; data as given.
std::string SidecarBytes(const std::vector<std::array<uint32_t, 3>>& entries, const std::string& data) {
  // The first 24 bytes are the magic, the version and the filler; the entry count that follows is
  // written anew, high byte first.
  std::string bytes = HandMade().substr(0, 24);
  bytes += char(entries.size() >> 8);
  bytes += char(entries.size() & 0xFF);
  // Each number is written as four big-endian bytes, so an entry takes 12. Offsets are not
  // adjusted: the caller counts them from the start of the file, with the data beginning at 26 +
  // 12 * entries.
  for (const auto& entry : entries)
    for (uint32_t value : entry)
      for (int shift = 24; shift >= 0; shift -= 8) bytes += char((value >> shift) & 0xFF);
  return bytes + data;
}

TEST(AppleDouble, EntriesSharingBytesAreRefusedAndTheSidecarIsKept) {
  // Every entry over the same megabyte: once read, each was a copy of it.
  const uint32_t table = 26 + 64 * 12, megabyte = 1024 * 1024;
  // 64 entries put the end of the table at 26 + 64 * 12 = 794, and all of them claim the megabyte
  // from there. The file is little more than 1 MB, yet separate copies would take 64 MB.
  std::vector<std::array<uint32_t, 3>> entries(64, {3, table, megabyte});
  const std::string overlapping = SidecarBytes(entries, std::string(megabyte, 'x'));
  EXPECT_FALSE(AppleDouble::Parse(overlapping));
  // Entries that only touch, and empty ones anywhere in the file, are fine.
  auto touching = AppleDouble::Parse(SidecarBytes({{3, 74, 2}, {2, 76, 2}, {4, 0, 0}, {5, 78, 0}}, "abcd"));
  ASSERT_TRUE(touching);
  // Four entries end the table at 26 + 4 * 12 = 74, so entry 3 owns "ab" at 74 and 75 and the fork
  // owns "cd" at 76 and 77. The empty entries sit at 0, inside the header, and at 78, the end of
  // the file.
  EXPECT_EQ("cd", touching->resource_fork.value_or(""));

  TempFolder folder;
  WriteFile(folder / "a", "x");
  WriteFile(folder / "._a", overlapping);
  FSRef ref = RefFor(folder / "a");
  FSCatalogInfo info{};
  EXPECT_EQ(ioErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
  // Setting has to fail as well: writing a new sidecar over one that could not be read would lose
  // whatever it held.
  EXPECT_EQ(ioErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info));
  EXPECT_EQ(overlapping, ReadFile(folder / "._a"));
}

// Written back, a sidecar gets Finder information, a comment and a fork
// beside what other systems put there, and must still read.
TEST(AppleDouble, ASidecarThatReadsStillReadsWhenWrittenBack) {
  for (size_t others : {size_t(61), size_t(62), size_t(64)}) {
    SCOPED_TRACE(others);
    std::vector<std::array<uint32_t, 3>> entries(others, {3, 0, 0});
    auto sidecar = AppleDouble::Parse(SidecarBytes(entries, ""));
    // 61 foreign entries plus Finder information, comment and fork make 64. With 62 the same
    // additions would make 65, so such a sidecar is refused on reading already, not after it has
    // been changed.
    ASSERT_EQ(others <= 61, sidecar.has_value());
    if (!sidecar) continue;
    sidecar->comment = "note";
    sidecar->resource_fork = "fork";
    auto again = AppleDouble::Parse(AppleDouble::Serialize(*sidecar));
    ASSERT_TRUE(again);
    EXPECT_EQ(others, again->other_entries.size());
  }
}

TEST(AppleDouble, ReadsWhatMacutilsWrites) {
  TempFolder folder;
  // Makes a data file, packs it as BinHex with type and creator, deletes it and unpacks it again
  // as AppleDouble. The steps are joined by &&, so a zero result means that each one worked;
  // binhex and hexbin must be installed.
  std::string script = "cd '" + folder.Path() +
                       "' && printf 'Hello data\\n' > Sample && binhex -d -t TEXT -c ttxt Sample > s.hqx && rm Sample"
                       " && mkdir .AppleDouble && hexbin -a s.hqx >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(script.c_str()));
  AppleDouble::Sidecar sidecar;
  // macutils keeps its AppleDouble in .AppleDouble/; the same file beside the data is a sidecar.
  ASSERT_EQ(0, rename((folder / ".AppleDouble/Sample").c_str(), (folder / "._Sample").c_str()));
  // Read is given the path of the data file and finds the "._" file beside it, which is why the
  // rename has to come first.
  ASSERT_EQ(noErr, AppleDouble::Read(folder / "Sample", sidecar));
  EXPECT_EQ(0, std::memcmp(sidecar.finder_info.data(), "TEXTttxt", 8));
  FSSpec spec;
  FSRef ref = RefFor(folder / "Sample");
  // FSpGetFInfo takes a spec, so the reference is turned into one here; no other catalog
  // information is asked for.
  ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
  FInfo info;
  ASSERT_EQ(noErr, FSpGetFInfo(&spec, &info));
  EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), info.fdType);
  EXPECT_EQ(FOUR_CHAR_CODE("ttxt"), info.fdCreator);
  EXPECT_EQ("Hello data\n", ReadFile(folder / "Sample"));
}

TEST(AppleDouble, AnEmptySidecarIsNoFile) {
  TempFolder folder;
  WriteFile(folder / "a", "x");
  AppleDouble::Sidecar sidecar;
  sidecar.comment = "note";
  ASSERT_EQ(noErr, AppleDouble::Write(folder / "a", sidecar));
  EXPECT_TRUE(Exists(folder / "._a"));
  // With the comment gone there is nothing left to keep, and Write then removes the file instead
  // of leaving an empty sidecar.
  sidecar.comment.reset();
  ASSERT_EQ(noErr, AppleDouble::Write(folder / "a", sidecar));
  EXPECT_FALSE(Exists(folder / "._a"));
}

TEST(AppleDouble, ADamagedSidecarIsAnErrorAndStaysAsItWas) {
  TempFolder folder;
  WriteFile(folder / "a", "x");
  WriteFile(folder / "._a", "not a sidecar");
  FSRef ref = RefFor(folder / "a");
  FSCatalogInfo info;
  EXPECT_EQ(ioErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
  // The failed call gave no information to rely on, so the record is cleared before it is handed
  // in as input.
  info = {};
  EXPECT_EQ(ioErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info));
  EXPECT_EQ("not a sidecar", ReadFile(folder / "._a"));
}

}  // namespace
