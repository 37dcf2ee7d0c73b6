/*
 * Checks the conversions between numeric format codes, command values, archive engine names,
 * registry kinds and status texts. Several codes may share one command or kind, so a round trip
 * can end in a different code from the one it began with. Codes without an answer are tested too:
 * depending on the function they throw, fall back to binary, or report an assertion.
 */
#include "transfer/FormatCodes.h"

#include "tests/transfer/transfer_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(FormatCodes, CommandsAndBack) {
  struct {
    SInt32 code;
    UInt32 command;
    // The code that comes back from the command, which differs from the first where commands are
    // shared: 8 gives the MacBinary command, and that gives 3.
    SInt32 back;
  } cases[] = {
      {0, kFormatCommandBinary, 4},      {1, kFormatCommandText, 1},       {2, kFormatCommandText, 1},
      {3, kFormatCommandMacBinary, 3},   {4, kFormatCommandBinary, 4},     {5, kFormatCommandBinHex, 5},
      {6, kFormatCommandAppleSingle, 6}, {7, kFormatCommandMacBinary, 3},  {8, kFormatCommandMacBinary, 3},
      {9, kFormatCommandAutomatic, 9},   {10, kFormatCommandMacBinary, 3}, {11, kFormatCommandStuffItX, 11},
      {12, kFormatCommandGzip, 12},      {13, kFormatCommandZip, 13},      {14, kFormatCommandTarGz, 14},
      {15, kFormatCommandBinary, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FormatCodeToCommand(c.code), c.command);
    EXPECT_EQ(CommandToFormatCode(FormatCodeToCommand(c.code)), c.back);
  }
  EXPECT_EQ(kFormatCommandText, 0xC4545854u);
  EXPECT_EQ(CommandToFormatCode(0x12345678), 4) << "an unknown command is binary, never none";
}

TEST(FormatCodes, ArchivesAndTheArchiveEngine) {
  for (SInt32 code = 0; code <= 15; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(IsArchiveFormatCode(code), code == 11 || code == 13 || code == 14);
    // Code 12, gzip, separates the two predicates: the engine handles it, yet it does not count as
    // an archive.
    EXPECT_EQ(IsStuffItEngineFormatCode(code), code >= 11 && code <= 14);
  }
  EXPECT_EQ(FormatCodeToStuffItEngineFormat(11), "sitx");
  EXPECT_EQ(FormatCodeToStuffItEngineFormat(12), "gz");
  EXPECT_EQ(FormatCodeToStuffItEngineFormat(13), "zip");
  EXPECT_EQ(FormatCodeToStuffItEngineFormat(14), "targz");
  EXPECT_THROW(FormatCodeToStuffItEngineFormat(4), std::logic_error);
}

TEST(FormatCodes, KindsOfTheTypeRegistry) {
  EXPECT_EQ(FormatCodeToAbstractType(1).GetIdentifier(), "public.text");
  EXPECT_EQ(FormatCodeToAbstractType(2).GetIdentifier(), "public.data");
  EXPECT_EQ(FormatCodeToAbstractType(5).GetIdentifier(), "com.apple.binhex-archive");
  EXPECT_EQ(FormatCodeToAbstractType(7).GetIdentifier(), "public.data");
  EXPECT_EQ(FormatCodeToAbstractType(14).GetIdentifier(), "org.gnu.gnu-zip-tar-archive");
  EXPECT_EQ(FormatCodeToAbstractType(99).GetIdentifier(), "public.data");
  // Code 9 throws, while the unknown 99 above falls back to public.data.
  EXPECT_THROW(FormatCodeToAbstractType(9), std::logic_error);
  // Only codes that survive the round trip belong here; 2 and 7 both become public.data, so the
  // kind cannot tell them apart.
  for (SInt32 code : {1, 3, 5, 6, 11, 12, 13, 14})
    EXPECT_EQ(AbstractTypeToFormatCode(FormatCodeToAbstractType(code)), code);
  EXPECT_EQ(AbstractTypeToFormatCode(WellKnownTypes().machost.Resolve()), 4);
}

TEST(FormatCodes, StatusSuffixes) {
  EXPECT_EQ(format_suffix_text(0), "");
  EXPECT_EQ(format_suffix_text(1), " as text file");
  EXPECT_EQ(format_suffix_text(4), " as binary data");
  EXPECT_EQ(format_suffix_text(7), " as MacHost");
  EXPECT_EQ(format_suffix_text(14), " as Gzipped Tar Archive");
  // The failed assertion for code 9 does not stop the call: it writes to stderr, captured here,
  // and the suffix stays empty.
  testing::internal::CaptureStderr();
  EXPECT_EQ(format_suffix_text(9), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Quolt ASSERT Failed txstatus:478"), std::string::npos);
}

}  // namespace
