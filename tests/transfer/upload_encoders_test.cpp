// The encoders' bytes: text line ends across blocks, MacBinary III read back
// by macutils, AppleSingle's entries at their offsets, and buffers too small
// for the unit an encoder must write whole.
#include "tests/transfer/upload_test_support.h"
#include "transfer/UploadDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using testpeers::ReadFile;
using testpeers::TempFolder;
using namespace uploadtest;

// Each byte goes through UInt8 first, since a signed char of 0x80 or above would spread its sign
// into the higher bits. The caller makes sure that at + 3 lies inside the string; the index is not
// checked.
UInt32 Big32(const std::string& bytes, size_t at) {
  return UInt32(UInt8(bytes[at])) << 24 | UInt32(UInt8(bytes[at + 1])) << 16 | UInt32(UInt8(bytes[at + 2])) << 8 |
         UInt8(bytes[at + 3]);
}
UInt16 Big16(const std::string& bytes, size_t at) { return UInt16(UInt8(bytes[at]) << 8 | UInt8(bytes[at + 1])); }

// CRC-16/XMODEM, written here apart from the program's.
UInt16 Xmodem(const std::string& bytes) {
  UInt16 crc = 0;
  for (char c : bytes) {
    // The byte enters at the top, so bits leave highest first. The single byte 0x01 gives 0x0100,
    // reaches 0x8000 after seven shifts, and the eighth drops that bit and leaves 0x1021.
    crc ^= UInt16(UInt8(c) << 8);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? UInt16(crc << 1 ^ 0x1021) : UInt16(crc << 1);
  }
  return crc;
}

// Clears the record before starting it, so a record just declared or already freed can be passed.
// A failed ASSERT here leaves this helper alone, not the calling test. The caller frees the
// record.
void StartSingle(upload_rec& rec, FSSpec spec, SInt16 format, SInt16 newline_style = 0) {
  upload_clear(&rec);
  item_rec item{};
  bool binary = false, macbinary = false;
  ASSERT_EQ(upload_start_single(&rec, &spec, &item, &binary, &macbinary, format, false, false, false, newline_style, 1),
            0);
}

TEST(UploadEncoders, TextLineEndsAcrossEveryBlockBoundary) {
  TempFolder dir;
  struct Case {
    const char* text;
    SInt16 style;
    const char* expected;
  };
  // Style 1 writes CR, 2 writes LF and 3 writes CR LF. In the second text the five bytes hold four
  // line ends (LF, CR, CR LF, CR), so a pair must count once even when a block ends between its
  // halves.
  const Case cases[] = {
      {"a\nb\r\nc\rd", 3, "a\r\nb\r\nc\r\nd"},
      {"\n\r\r\n\r", 3, "\r\n\r\n\r\n\r\n"},
      {"a\r\nb\rc\nd\r", 2, "a\nb\nc\nd\n"},
      {"a\r\nb\rc\nd\r", 1, "a\rb\rc\rd\r"},
      {"\r\n\r\n", 1, "\r\r"},
      {"", 3, ""},
      {"no line end", 3, "no line end"},
  };
  for (const Case& c : cases) {
    const FSSpec spec = MakeMacFile(dir / "t.txt", c.text);
    // Style 3 can double the text, so these small sizes move the block boundary through it, while
    // 4096 takes each text in one block.
    for (size_t capacity : {size_t(4), size_t(5), size_t(6), size_t(9), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.text) + " style " + std::to_string(c.style) + " capacity " + std::to_string(capacity));
      upload_rec rec;
      StartSingle(rec, spec, 1, c.style);
      std::string out;
      ASSERT_EQ(EncodeAll(rec, capacity, &out), 0);
      EXPECT_EQ(out, c.expected);
      upload_free(&rec);
    }
  }
}

TEST(UploadEncoders, BuffersTooSmallForOneUnitAreReportedNotLoopedOn) {
  TempFolder dir;
  const FSSpec text = MakeMacFile(dir / "t.txt", "a\rb\n");
  const FSSpec mac = MakeMacFile(dir / "m", "data", "resource", "note", FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"));
  struct Case {
    const char* what;
    FSSpec spec;
    SInt16 format, style;
    size_t capacity;
  };
  // The last two are one byte short of what must go whole: the 128-byte MacBinary header, and
  // AppleSingle's 26-byte header with six 12-byte descriptors, 98 in all.
  const Case cases[] = {
      {"CR LF into 1 byte", text, 1, 3, 1},
      {"CR LF into 2 bytes", text, 1, 3, 2},
      {"MacBinary into 127 bytes", mac, 3, 0, 127},
      {"AppleSingle into 97 bytes", mac, 6, 0, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    upload_rec rec;
    StartSingle(rec, c.spec, c.format, c.style);
    std::string out;
    EXPECT_EQ(EncodeAll(rec, c.capacity, &out), kUploadBufferTooSmall);
    upload_free(&rec);
  }
  // A CR carried over into a block that then has no room for more is
  // reported too, not sent round again.
  upload_rec rec;
  const FSSpec carry = MakeMacFile(dir / "c.txt", "ab\r\ncd");
  StartSingle(rec, carry, 1, 3);
  std::vector<UInt8> buffer(8);
  UInt64 length = 6;  // three bytes read: "ab\r", the CR held back
  ASSERT_EQ(upload(&rec, buffer.data(), &length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size_t(length)), "ab");
  // length is the room on entry and the bytes written on return, so it is set anew before each
  // call. The held CR would need both of these bytes as CR LF.
  length = 2;
  EXPECT_EQ(upload(&rec, buffer.data(), &length), kUploadBufferTooSmall);
  length = 8;
  // The refused call must have used up nothing: the held CR, its LF and "cd" all come out now, and
  // 0 marks the end.
  EXPECT_EQ(upload(&rec, buffer.data(), &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size_t(length)), "\r\ncd");
  upload_free(&rec);
}

TEST(UploadEncoders, MacBinaryThreeReadsBackWithMacutils) {
  TempFolder dir;
  const std::string data = RandomBytes(1000, 5), resource = RandomBytes(300, 6);
  const std::string comment = "Kept with the file";
  const FSSpec spec =
      MakeMacFile(dir / "Report", data, resource, comment, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"));
  std::string stream;
  // 128 just holds the header and 129 leaves one byte over. The first result becomes the
  // reference, so block size must not show in the stream.
  for (size_t capacity : {size_t(128), size_t(129), size_t(1000), size_t(65536)}) {
    upload_rec rec;
    StartSingle(rec, spec, 3);
    std::string out;
    ASSERT_EQ(EncodeAll(rec, capacity, &out), 0) << capacity;
    upload_free(&rec);
    if (stream.empty()) stream = out;
    EXPECT_EQ(out, stream) << capacity;
  }
  // Each fork is padded to a multiple of 128, 1000 to 1024 and 300 to 384; the comment at the end
  // is not padded.
  ASSERT_EQ(stream.size(), 128 + 1024 + 384 + comment.size());
  // The name is a Pascal string, its length byte 6 standing at offset 1.
  EXPECT_EQ(stream.substr(1, 7), std::string("\x06Report", 7));
  EXPECT_EQ(stream.substr(65, 8), "TEXTttxt");
  EXPECT_EQ(Big32(stream, 83), 1000u);
  EXPECT_EQ(Big32(stream, 87), 300u);
  EXPECT_EQ(Big16(stream, 99), comment.size());
  EXPECT_EQ(stream.substr(102, 4), "mBIN");
  // MacBinary III marks itself with version 130 and names 129 as the lowest version a reader
  // needs.
  EXPECT_EQ(UInt8(stream[122]), 130);
  EXPECT_EQ(UInt8(stream[123]), 129);
  // The checksum covers header bytes 0 to 123 and is stored right after them.
  EXPECT_EQ(Big16(stream, 124), Xmodem(stream.substr(0, 124)));
  EXPECT_EQ(stream.substr(128 + 1024 + 384), comment);

  // macsave reads the stream back into its three forks; it knows nothing
  // of the comment that follows them, which was checked above.
  testpeers::WriteFile(dir / "stream.bin", stream.substr(0, stream.size() - comment.size()));
  // macsave names its output after the name in the header, so it runs inside the temporary folder
  // for the files to land there.
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && macsave -3 < stream.bin").c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "Report.data"), data);
  EXPECT_EQ(ReadFile(dir / "Report.rsrc"), resource);
  const std::string info = ReadFile(dir / "Report.info");
  ASSERT_GE(info.size(), 73u);
  EXPECT_EQ(info.substr(65, 8), "TEXTttxt");
}

TEST(UploadEncoders, MacBinaryCommentsAreCutToWhatTheDecoderReads) {
  TempFolder dir;
  // The cut falls inside the two bytes of the accented letter, which goes whole.
  const FSSpec spec = MakeMacFile(dir / "long", "x", "", std::string(198, 'c') + "\xC3\xA9" + std::string(10, 'd'));
  upload_rec rec;
  StartSingle(rec, spec, 3);
  std::string out;
  ASSERT_EQ(EncodeAll(rec, 4096, &out), 0);
  upload_free(&rec);
  // 198 letters and the first byte of the accented one make 199, where the cut falls; dropping the
  // half letter leaves 198.
  EXPECT_EQ(Big16(out, 99), 198);
  // The comment starts at 256: 128 for the header and 128 for the one data byte with its padding,
  // the empty resource fork adding nothing.
  EXPECT_EQ(out.substr(256), std::string(198, 'c'));
}

TEST(UploadEncoders, AppleSingleEntriesStandAtTheirOffsets) {
  TempFolder dir;
  const std::string data = RandomBytes(3000, 8), resource = RandomBytes(700, 9), comment = "Single";
  const FSSpec spec =
      MakeMacFile(dir / "Sheet", data, resource, comment, FOUR_CHAR_CODE("XLS8"), FOUR_CHAR_CODE("XCEL"));
  FSRef ref;
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), 0);
  FSCatalogInfo catalog{};
  // The dates are read from the file itself before encoding, to be compared with the stream's
  // below.
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &catalog, nullptr, nullptr, nullptr), 0);
  upload_rec rec;
  StartSingle(rec, spec, 6);
  std::string out;
  ASSERT_EQ(EncodeAll(rec, 512, &out), 0);
  upload_free(&rec);
  const UInt32 N = 5, C = UInt32(comment.size());
  // 146 is the 98 bytes of header and descriptors, 32 of Finder info and 16 of dates. With N = 5
  // and C = 6 the whole comes to 3857.
  ASSERT_EQ(out.size(), 146 + N + C + resource.size() + data.size());
  EXPECT_EQ(Big32(out, 0), 0x00051600u);
  EXPECT_EQ(Big32(out, 4), 0x00020000u);
  EXPECT_EQ(Big16(out, 24), 6);
  struct Expected {
    UInt32 id, offset, length;
  };
  // In stream order: name, Finder info, dates, comment, resource fork, data fork. Each offset is
  // the one before plus its length: 98, 103, 135, 151, 157, 857.
  const Expected entries[] = {{3, 98, N},      {9, 98 + N, 32},       {8, 130 + N, 16},
                              {4, 146 + N, C}, {2, 146 + N + C, 700}, {1, 146 + N + C + 700, 3000}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Big32(out, 26 + 12 * size_t(i)), entries[i].id);
    EXPECT_EQ(Big32(out, 30 + 12 * size_t(i)), entries[i].offset);
    EXPECT_EQ(Big32(out, 34 + 12 * size_t(i)), entries[i].length);
  }
  EXPECT_EQ(out.substr(98, N), "Sheet");
  EXPECT_EQ(out.substr(98 + N, 8), "XLS8XCEL");
  // Mac dates count from 1904 and AppleSingle's from 2000, 35064 days or 3029529600 seconds later.
  // An earlier date wraps to the right negative value, but 0 means no date and needs its own mark,
  // 0x80000000.
  auto since2000 = [](UInt32 mac) { return mac == 0 ? 0x80000000u : mac - 3029529600u; };
  EXPECT_EQ(Big32(out, 130 + N), since2000(catalog.createDate.lowSeconds));
  EXPECT_EQ(Big32(out, 134 + N), since2000(catalog.contentModDate.lowSeconds));
  // A zero date here would make the check above compare nothing but the "no date" mark.
  EXPECT_NE(catalog.contentModDate.lowSeconds, 0u);
  // A file never backed up keeps "no date", not a day in 2040.
  ASSERT_EQ(catalog.backupDate.lowSeconds, 0u);
  EXPECT_EQ(Big32(out, 138 + N), 0x80000000u);
  EXPECT_EQ(out.substr(146 + N, C), comment);
  EXPECT_EQ(out.substr(146 + N + C, 700), resource);
  EXPECT_EQ(out.substr(146 + N + C + 700), data);
}

TEST(UploadEncoders, ARawPutResumesFromTheOffset) {
  TempFolder dir;
  const std::string data = RandomBytes(5000, 10);
  upload_rec rec;
  StartSingle(rec, MakeMacFile(dir / "r", data), 4);
  // The skip comes after the start and before the first block, so the encoder delivers the
  // remaining 3766 of 5000 bytes.
  ASSERT_EQ(upload_skip(&rec, 1234), 0);
  std::string out;
  ASSERT_EQ(EncodeAll(rec, 1024, &out), 0);
  EXPECT_EQ(out, data.substr(1234));
  upload_free(&rec);
  StartSingle(rec, MakeMacFile(dir / "r", data), 6);
  // An AppleSingle stream, unlike the raw one, refuses to start from an offset.
  EXPECT_EQ(upload_skip(&rec, 10), kUploadUnreachable);
  upload_free(&rec);
}

}  // namespace
