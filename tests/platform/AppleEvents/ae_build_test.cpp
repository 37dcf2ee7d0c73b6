// The textual notation of descriptors and events: what people type is read
// into the descriptors the program takes, what comes back prints in the same
// notation, and text that is not an event is refused at the place it goes
// wrong.
#include "platform/AppleEvents/AEBuild.h"

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/AppleEvents/AEFlatten.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Reprint(const std::string& text) {
  AEDesc desc;
  AEBuildError error{};
  OSStatus status = QuoltAEBuildDesc(text, kAEBuildDefaultMaxSize, &desc, &error);
  EXPECT_EQ(status, noErr) << text << ": error " << error.fError << " at " << error.fErrorPos;
  std::string printed = QuoltAEPrintDesc(&desc);
  AEDisposeDesc(&desc);
  return printed;
}

struct Printed {
  const char* text;
  const char* printed;  // nullptr: the text itself
};

// Each text reads into a descriptor that prints as the notation's own form
// of it, and that form reads back into the same descriptor.
TEST(AEBuild, TextsReadAndPrintBack) {
  const Printed cases[] = {
      {"core\\getd {----:obj {want:type(prop), form:prop, seld:type(pnam), from:null()}}", nullptr},
      {"core\\getd{'----':obj{want:type('prop'),form:'prop',seld:type('pnam'),from:null()}}",
       "core\\getd {----:obj {want:type(prop), form:prop, seld:type(pnam), from:null()}}"},
      {"aevt\\rec1", nullptr},
      {"42", nullptr},
      {"-7", nullptr},
      {"+7", "7"},
      {"3000000000", "comp(3000000000)"},
      {"-1.5", nullptr},
      {".5", "0.5"},
      {"1e3", "1000.0"},
      {"shor(-3)", nullptr},
      {"magn(4294967295)", nullptr},
      {"bool(1)", nullptr},
      {"sing(0.25)", nullptr},
      {"\"plain\"", nullptr},
      {"\"quote \\\" back \\\\ tab \\t nl \\n byte \\x01\"", "\"quote \\\" back \\\\ tab \\t nl \\n byte \\x01\""},
      {"\xE2\x80\x9C" "curly \"inside\"" "\xE2\x80\x9D", "\"curly \\\"inside\\\"\""},
      {"\"caf\xC3\xA9\"", nullptr},
      {"\"\\xFF\"", nullptr},
      {"utf8(\"\xE2\x82\xAC\")", nullptr},
      {"utxt(\"\xF0\x9F\x98\x80 x\")", nullptr},
      {"furl(\"file:///tmp/a%20b\")", nullptr},
      {"type(cwin)", nullptr},
      {"enum(ask)", "ask"},
      {"'ask '", "ask"},
      {"abso('all ')", "abso(all)"},
      {"'a b'", "'a b '"},
      {"'1abc'", nullptr},
      {"'\\'\\\\\\x00x'", nullptr},
      {"--", nullptr},
      {"'-   '", nullptr},
      {"qdrt([10, 20, 300, 400])", nullptr},
      {"TEXT(\xC2\xAB" "48 69\xC2\xBB)", "\"Hi\""},
      {"Qxyz($0aFF$)", "Qxyz(\xC2\xAB" "0AFF\xC2\xBB)"},
      {"true()", nullptr},
      {"null()", nullptr},
      {"[]", nullptr},
      {"[1, [2, \"three\"], {}]", nullptr},
      {"{a:1, 'b c':2}", "{a:1, 'b c ':2}"},
      {"obj {}", nullptr},
      {"obj({want:type(cwin)})", "obj {want:type(cwin)}"},
      {"GURL\\GURL {----:\"ftp://host/\", &subj:null()}", nullptr},
      {"[core\\clos, aevt\\quit {savo:no}]", nullptr},
  };
  for (const Printed& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string expected = c.printed != nullptr ? c.printed : c.text;
    EXPECT_EQ(Reprint(c.text), expected);
    EXPECT_EQ(Reprint(expected), expected);
  }
}

// The data of what is read is what the program reads from a descriptor: codes
// and numbers in this machine's order, texts as their bytes.
TEST(AEBuild, ValuesHoldTheProgramsData) {
  AppleEvent event;
  AEBuildError error{};
  ASSERT_EQ(QuoltAEBuildAppleEvent("QuLT\\Dnld {----:\"ftp://h/f\", Dest:long(-2), Uniq:bool(1)}",
                                   kAEBuildDefaultMaxSize, &event, &error),
            noErr);
  OSType value = 0;
  DescType type = 0;
  Size size = 0;
  ASSERT_EQ(AEGetAttributePtr(&event, keyEventClassAttr, typeType, &type, &value, 4, &size), noErr);
  EXPECT_EQ(value, FOUR_CHAR_CODE("QuLT"));
  ASSERT_EQ(AEGetAttributePtr(&event, keyEventIDAttr, typeType, &type, &value, 4, &size), noErr);
  EXPECT_EQ(value, FOUR_CHAR_CODE("Dnld"));
  SInt32 number = 0;
  ASSERT_EQ(AEGetParamPtr(&event, FOUR_CHAR_CODE("Dest"), typeSInt32, &type, &number, 4, &size), noErr);
  EXPECT_EQ(number, -2);
  char text[32] = {};
  ASSERT_EQ(AEGetParamPtr(&event, keyDirectObject, typeChar, &type, text, sizeof text, &size), noErr);
  EXPECT_EQ(std::string(text, size_t(size)), "ftp://h/f");
  AEDisposeDesc(&event);
}

// A file by its path is the file the program opens, and prints by its path.
TEST(AEBuild, FilesAreNamedByPath) {
  char folder[] = "/tmp/aebuild-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/a \"b\".txt";
  std::ofstream(path) << "x";
  std::string text = "fsrf(\"" + std::string(folder) + "/a \\\"b\\\".txt\")";
  EXPECT_EQ(Reprint(text), text);
  AEDesc desc;
  AEBuildError error{};
  ASSERT_EQ(QuoltAEBuildDesc(text, kAEBuildDefaultMaxSize, &desc, &error), noErr);
  FSRef ref;
  ASSERT_EQ(AEGetDescData(&desc, &ref, Size(sizeof ref)), noErr);
  EXPECT_EQ(ref.path, path);
  EXPECT_NE(ref.inode, 0u);
  AEDisposeDesc(&desc);
  unlink(path.c_str());
  rmdir(folder);
}

// Replies the program makes print in the notation, whatever their data.
TEST(AEBuild, DescriptorsMadeByCodePrint) {
  AERecord record;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  SInt16 bounds[4] = {22, 4, 422, 604};
  AEPutParamPtr(&record, FOUR_CHAR_CODE("pbnd"), FOUR_CHAR_CODE("qdrt"), bounds, sizeof bounds);
  const char16_t units[] = u"Caf\u00e9";
  AEPutParamPtr(&record, FOUR_CHAR_CODE("pnam"), typeUnicodeText, units, 8);
  const char16_t lone[] = {0xD800};
  AEPutParamPtr(&record, FOUR_CHAR_CODE("bad "), typeUnicodeText, lone, 2);
  SInt32 wrong = 5;
  AEPutParamPtr(&record, FOUR_CHAR_CODE("shrt"), FOUR_CHAR_CODE("shor"), &wrong, 4);
  double nan = __builtin_nan("");
  AEPutParamPtr(&record, FOUR_CHAR_CODE("nan "), FOUR_CHAR_CODE("doub"), &nan, 8);
  const std::string printed = QuoltAEPrintDesc(&record);
  EXPECT_EQ(printed,
            "{pbnd:qdrt([22, 4, 422, 604]), pnam:utxt(\"Caf\xC3\xA9\"), bad:utxt(\xC2\xAB" "00D8\xC2\xBB), "
            "shrt:shor(\xC2\xAB" "05000000\xC2\xBB), nan:doub(\xC2\xAB" "000000000000F87F\xC2\xBB)}");
  // Data that is not of its type's form prints as its bytes and reads back
  // into the same bytes.
  EXPECT_EQ(Reprint(printed), printed);
  AEDisposeDesc(&record);
}

struct Refused {
  const char* text;
  AEBuildErrorCode error;
  UInt32 position;
};

// Text that is no event is refused with the reason and the byte it goes
// wrong at.
TEST(AEBuild, BadEventTextsNameTheirPlace) {
  const Refused cases[] = {
      {"", aeBuildSyntaxBadEOF, 0},
      {"   ", aeBuildSyntaxBadEOF, 3},
      {"core", aeBuildSyntaxNoEventID, 4},
      {"core\\", aeBuildSyntaxNoEventID, 5},
      {"core\\getd extra", aeBuildSyntaxNoEOF, 10},
      {"coreX\\getd", aeBuildSyntaxBadCode, 0},
      {"core\\getdd", aeBuildSyntaxBadCode, 5},
      {"core\\getd {", aeBuildSyntaxNoCloseBrace, 11},
      {"core\\getd {----}", aeBuildSyntaxNoColon, 15},
      {"core\\getd {----obj {want:type(prop)}}", aeBuildSyntaxNoColon, 15},
      {"core\\g\xC3\xA9td", aeBuildSyntaxBadCode, 6},
      {"core\\getd {----:null(", aeBuildSyntaxNoCloseParen, 21},
      {"core\\getd {----:null(  ", aeBuildSyntaxNoCloseParen, 23},
      {"core\\getd {:1}", aeBuildSyntaxNoKey, 11},
      {"core\\getd {----:}", aeBuildSyntaxBadToken, 16},
      {"core\\getd {----:1 2}", aeBuildSyntaxNoCloseBrace, 18},
      {"core\\getd {a:1, a:2}", aeBuildSyntaxDuplicateKey, 16},
      {"core\\getd {----:[1, 2}", aeBuildSyntaxNoCloseBracket, 21},
      {"core\\getd {----:\"open}", aeBuildSyntaxNoCloseString, 16},
      {"core\\getd {----:\"bad \\q\"}", aeBuildSyntaxBadEscape, 21},
      {"core\\getd {----:\"\\x4\"}", aeBuildSyntaxBadHex, 19},
      {"core\\getd {----:'pro}", aeBuildSyntaxMissingQuote, 16},
      {"core\\getd {----:$4142$}", aeBuildSyntaxUncoercedHex, 16},
      {"core\\getd {----:TEXT($414$)}", aeBuildSyntaxOddHex, 25},
      {"core\\getd {----:TEXT($41G2$)}", aeBuildSyntaxBadHex, 24},
      {"core\\getd {----:TEXT($4142)}", aeBuildSyntaxNoCloseHex, 21},
      {"core\\getd {----:TEXT(\xC2\xAB" "41", aeBuildSyntaxNoCloseHex, 21},
      {"core\\getd {----:type(prop}", aeBuildSyntaxNoCloseParen, 25},
      {"core\\getd {----:- 1}", aeBuildSyntaxBadNegative, 16},
      {"core\\getd {----:+}", aeBuildSyntaxBadNegative, 16},
      {"core\\getd {----:12ab}", aeBuildSyntaxBadToken, 18},
      {"core\\getd {----:shor(40000)}", aeBuildSyntaxBadNumber, 21},
      {"core\\getd {----:long(1.5)}", aeBuildSyntaxBadNumber, 21},
      {"core\\getd {----:99999999999999999999}", aeBuildSyntaxBadNumber, 16},
      {"core\\getd {----:bool(2)}", aeBuildSyntaxBadNumber, 21},
      {"core\\getd {----:long(\"5\")}", aeBuildSyntaxBadData, 21},
      {"core\\getd {----:utxt(\"\\xFF\")}", aeBuildSyntaxBadData, 21},
      {"core\\getd {----:TEXT(prop)}", aeBuildSyntaxBadData, 21},
      {"core\\getd {----:qdrt([1, 2, 3])}", aeBuildSyntaxBadData, 21},
      {"core\\getd {----:list {}}", aeBuildSyntaxBadData, 16},
      {"core\\getd {----:fsrf(\"/no/such/file/here\")}", aeBuildSyntaxNoSuchFile, 21},
      {"core\\getd {----:", aeBuildSyntaxBadEOF, 16},
      {"core\\getd {----:@}", aeBuildSyntaxBadToken, 16},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    AppleEvent event;
    AEBuildError error{};
    EXPECT_EQ(QuoltAEBuildAppleEvent(c.text, kAEBuildDefaultMaxSize, &event, &error), errAEBuildSyntaxError);
    EXPECT_EQ(event.descriptorType, typeNull);
    EXPECT_EQ(event.dataHandle, nullptr);
    EXPECT_EQ(error.fError, c.error);
    EXPECT_EQ(error.fErrorPos, c.position);
  }
}

// The class and the ID are found where they stand, so that a caller that
// does not know them can point at them.
TEST(AEBuild, EventCodesAreFoundWhereTheyStand) {
  AppleEvent event;
  AEBuildError error{};
  UInt32 class_pos = 0, id_pos = 0;
  ASSERT_EQ(QuoltAEBuildAppleEvent("  Zzzz \\ Yyyy", kAEBuildDefaultMaxSize, &event, &error, &class_pos, &id_pos),
            noErr);
  EXPECT_EQ(class_pos, 2u);
  EXPECT_EQ(id_pos, 9u);
  AEDisposeDesc(&event);
}

// Nothing larger than the limit is made, and the place named is the value
// that passed it; a descriptor of exactly the limit is made.
TEST(AEBuild, TooLargeAndTooDeepAreRefused) {
  const std::string text = "QuLT\\SndC {----:\"" + std::string(1000, 'a') + "\"}";
  AppleEvent event;
  AEBuildError error{};
  ASSERT_EQ(QuoltAEBuildAppleEvent(text, kAEBuildDefaultMaxSize, &event, &error), noErr);
  const Size exact = AESizeOfFlattenedDesc(&event);
  AEDisposeDesc(&event);
  EXPECT_EQ(QuoltAEBuildAppleEvent(text, exact, &event, &error), noErr);
  AEDisposeDesc(&event);
  EXPECT_EQ(QuoltAEBuildAppleEvent(text, exact - 1, &event, &error), errAEBuildSyntaxError);
  EXPECT_EQ(event.dataHandle, nullptr);
  EXPECT_EQ(error.fError, aeBuildSyntaxTooLarge);
  EXPECT_EQ(QuoltAEBuildAppleEvent(text, 500, &event, &error), errAEBuildSyntaxError);
  EXPECT_EQ(error.fError, aeBuildSyntaxTooLarge);
  EXPECT_EQ(error.fErrorPos, 16u);

  std::string deep = "core\\getd {----:" + std::string(40, '[') + std::string(40, ']') + "}";
  EXPECT_EQ(QuoltAEBuildAppleEvent(deep, kAEBuildDefaultMaxSize, &event, &error), errAEBuildSyntaxError);
  EXPECT_EQ(error.fError, aeBuildSyntaxTooDeep);
  // As deep as a flattened descriptor may be is taken, and flattens.
  std::string deepest = "core\\getd {----:" + std::string(kAEFlattenMaxDepth - 1, '[') +
                        std::string(kAEFlattenMaxDepth - 1, ']') + "}";
  ASSERT_EQ(QuoltAEBuildAppleEvent(deepest, kAEBuildDefaultMaxSize, &event, &error), noErr);
  EXPECT_GT(AESizeOfFlattenedDesc(&event), 0);
  AEDisposeDesc(&event);
}

}  // namespace
