// Enumerators of settings read and written by scripts.
#include "scripting/EnumMaps.h"

#include <gtest/gtest.h>

TEST(EnumMapsTest, TransferFormatsReadBackAsTheirFirstEnumerator) {
  struct Case {
    OSType in;
    SInt16 code;
    OSType out;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE("Text"), 1, FOUR_CHAR_CODE("Text")}, {FOUR_CHAR_CODE("ctxt"), 1, FOUR_CHAR_CODE("Text")},
      {FOUR_CHAR_CODE("RawD"), 4, FOUR_CHAR_CODE("tBin")}, {FOUR_CHAR_CODE("MBn1"), 8, FOUR_CHAR_CODE("MBn1")},
      {FOUR_CHAR_CODE("tAut"), 9, FOUR_CHAR_CODE("tAut")}, {FOUR_CHAR_CODE("TarG"), 14, FOUR_CHAR_CODE("TarG")},
      {FOUR_CHAR_CODE("Nope"), 0, FOUR_CHAR_CODE("Unkn")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnumToFormatCode(c.in), c.code);
    EXPECT_EQ(FormatCodeToEnum(c.code), c.out);
  }
  EXPECT_EQ(FormatCodeToEnum(15), OSType(FOUR_CHAR_CODE("Unkn")));
}
