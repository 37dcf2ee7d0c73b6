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

// Each map: a value, the enumerator it reads as, and the value an
// enumerator stores, including the rows for values and enumerators that no
// row lists.
TEST(EnumMapsTest, SettingsMapsReadAndStoreTheirRows) {
  struct Case {
    const char* map;
    SInt32 value;
    OSType reads;
    OSType stored_from;
    SInt32 stores;
  };
  const OSType nope = FOUR_CHAR_CODE("Nope");
  const Case cases[] = {
      {"proxy", 1, FOUR_CHAR_CODE("PxSh"), FOUR_CHAR_CODE("PxSh"), 1},
      {"proxy", 8, FOUR_CHAR_CODE("Pxrf"), FOUR_CHAR_CODE("Pxrf"), 8},
      {"proxy", 0, FOUR_CHAR_CODE("PxUn"), nope, 5},
      {"proxy", 9, FOUR_CHAR_CODE("PxUn"), FOUR_CHAR_CODE("PxTr"), 4},
      {"notify", 0, FOUR_CHAR_CODE("NNon"), FOUR_CHAR_CODE("NNon"), 0},
      {"notify", 2, FOUR_CHAR_CODE("NBee"), FOUR_CHAR_CODE("NBee"), 1},
      {"notify", 3, FOUR_CHAR_CODE("NSpk"), nope, 1},
      {"notify", 4, FOUR_CHAR_CODE("NSnd"), FOUR_CHAR_CODE("NSnd"), 4},
      {"notify", 7, FOUR_CHAR_CODE("NBee"), FOUR_CHAR_CODE("NSpk"), 3},
      {"socks", 1024, FOUR_CHAR_CODE("Sk40"), FOUR_CHAR_CODE("Sk40"), 1024},
      {"socks", 1280, FOUR_CHAR_CODE("Sk50"), FOUR_CHAR_CODE("Sk50"), 1280},
      {"socks", 5, FOUR_CHAR_CODE("Sk43"), nope, 1072},
      {"line", 1, FOUR_CHAR_CODE("eolM"), FOUR_CHAR_CODE("eolU"), 2},
      {"line", 3, FOUR_CHAR_CODE("eolD"), FOUR_CHAR_CODE("eolD"), 3},
      {"line", 0, FOUR_CHAR_CODE("eolM"), nope, 1},
  };
  for (const Case& c : cases) {
    const std::string map = c.map;
    SCOPED_TRACE(map + " " + std::to_string(c.value));
    if (map == "proxy") {
      EXPECT_EQ(ProxyTypeToEnum(SInt16(c.value)), c.reads);
      EXPECT_EQ(EnumToProxyType(c.stored_from), c.stores);
    } else if (map == "notify") {
      EXPECT_EQ(NotifyOptionToEnum(c.value), c.reads);
      EXPECT_EQ(EnumToNotifyOption(c.stored_from), c.stores);
    } else if (map == "socks") {
      EXPECT_EQ(SocksVersionToEnum(UInt16(c.value)), c.reads);
      EXPECT_EQ(EnumToSocksVersion(c.stored_from), c.stores);
    } else {
      EXPECT_EQ(LineEndingToEnum(SInt16(c.value)), c.reads);
      EXPECT_EQ(EnumToLineEnding(c.stored_from), c.stores);
    }
  }
}

// The preferences window's pop-ups: the proxy item of each kind (its first
// byte Mac Roman's pi), and line-ending commands both ways.
TEST(EnumMapsTest, PopUpCommandsOfProxyKindsAndLineEndings) {
  const std::pair<SInt16, const char*> proxies[] = {{1, "\xB9HST"}, {2, "\xB9L,U"}, {4, "\xB9   "},
                                                    {8, "\xB9UPH"}, {0, "\xB9U  "}, {12, "\xB9U  "}};
  for (const auto& [type, command] : proxies) {
    const UInt32 expected = (UInt32(UInt8(command[0])) << 24) | (UInt32(UInt8(command[1])) << 16) |
                            (UInt32(UInt8(command[2])) << 8) | UInt8(command[3]);
    EXPECT_EQ(ProxyTypeToCommand(type), expected) << type;
  }
  EXPECT_EQ(LineEndingToCommand(2), UInt32(FOUR_CHAR_CODE("LEn ")));
  EXPECT_EQ(LineEndingToCommand(3), UInt32(FOUR_CHAR_CODE("LErn")));
  EXPECT_EQ(LineEndingToCommand(7), UInt32(FOUR_CHAR_CODE("LEr ")));
  EXPECT_EQ(CommandToLineEnding(FOUR_CHAR_CODE("LErn")), 3);
  EXPECT_EQ(CommandToLineEnding(FOUR_CHAR_CODE("LEn ")), 2);
  EXPECT_EQ(CommandToLineEnding(FOUR_CHAR_CODE("what")), 1);
}
