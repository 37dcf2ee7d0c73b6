/*
 * Checks the transfer mode table row by row, then the four lookups by enumeration, command, code
 * and identifier that search it. Several rows can share a value, so the order of the rows decides
 * what a lookup returns. Equality is tested apart from the lookups because it compares identifiers
 * alone, and a value found in no row must end in std::logic_error.
 */
#include "files/types/TransferMode.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TransferModeTest, TheTableHasFourRowsInOrder) {
  const auto& modes = GetTransferModes();
  // Fatal, because the loop indexes rows 0 to 3 and would read past the end of a shorter table.
  ASSERT_EQ(modes.size(), 4u);
  const char* identifiers[] = {"Automatic", "Text", "Binary", "AutomaticFromQuolt4"};
  // A code is not a row index: row 0 has code 1 and the last row has code 0.
  SInt32 codes[] = {1, 2, 3, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(modes[i].GetIdentifier(), identifiers[i]);
    EXPECT_EQ(modes[i].GetCode(), codes[i]);
  }
  EXPECT_EQ(kAutomaticTransferMode, modes[0]);
  EXPECT_EQ(kTextTransferMode, modes[1]);
  EXPECT_EQ(kBinaryTransferMode, modes[2]);
}

TEST(TransferModeTest, LookupsFindTheFirstMatchingRow) {
  struct Case {
    const TransferMode& found;
    const char* identifier;
  } cases[] = {
      {WithEnumeration(FOUR_CHAR_CODE("ctxt")), "Text"},
      {WithEnumeration(FOUR_CHAR_CODE("tTxt")), "Text"},
      {WithEnumeration(FOUR_CHAR_CODE("tAut")), "Automatic"},
      {WithCommand(FOUR_CHAR_CODE("tAUT")), "Automatic"},
      {WithCommand(FOUR_CHAR_CODE("tBIN")), "Binary"},
      {WithCode(0), "AutomaticFromQuolt4"},
      {WithCode(3), "Binary"},
      {WithIdentifier("AutomaticFromQuolt4"), "AutomaticFromQuolt4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found.GetIdentifier(), c.identifier);
}

TEST(TransferModeTest, TheOldAutomaticModeIsAModeOfItsOwn) {
  const TransferMode& old = WithCode(0);
  EXPECT_EQ(old.GetEnumeration(), FOUR_CHAR_CODE("tAut"));
  EXPECT_EQ(old.GetCommand(), FOUR_CHAR_CODE("tAUT"));
  // Both modes carry tAut and tAUT, so those lookups stop at row 0, and code 0 or the identifier
  // is needed to reach this one.
  EXPECT_NE(old, kAutomaticTransferMode);
}

TEST(TransferModeTest, OnlyTheIdentifierDecidesEquality) {
  EXPECT_EQ(TransferMode("Text", 99, FOUR_CHAR_CODE("abcd"), 7), kTextTransferMode);
  // Code, enumeration and command fit the text mode here, yet the lower-case t alone makes the two
  // unequal.
  EXPECT_NE(TransferMode("text", 2, FOUR_CHAR_CODE("tTxt"), FOUR_CHAR_CODE("tTXT")), kTextTransferMode);
}

TEST(TransferModeTest, UnknownValuesFailTheAssertion) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(WithIdentifier("binary"), std::logic_error);
  EXPECT_THROW(WithCode(4), std::logic_error);
  EXPECT_THROW(WithEnumeration(FOUR_CHAR_CODE("none")), std::logic_error);
  EXPECT_THROW(WithCommand(0), std::logic_error);
  try {
    // The trailing blank must not be trimmed away to match "Automatic".
    WithIdentifier("Automatic ");
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("found != GetTransferModes().end()"), std::string::npos) << error.what();
  }
  testing::internal::GetCapturedStderr();
}
