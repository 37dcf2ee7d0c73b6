/*
 * Checks the descriptor calls by round trips: text is coerced between encodings, values go into
 * lists and records, and what comes out is compared with what went in. Utf16Bytes and StyledText
 * build the inputs and expected bytes, and DataOf reads a descriptor's bytes back for comparison.
 * Lists are addressed by position counted from 1 and records by keyword; both come from
 * AECreateList, whose third argument asks for a record. Descriptors filled by a successful call
 * are disposed by the test that asked for them.
 */
#include "platform/AppleEvents/AEDataModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The size is asked first so that the string has room for the whole copy. A failed read is
// reported but does not stop the test, and the string is returned all the same.
std::string DataOf(const AEDesc& desc) {
  std::string data(size_t(AEGetDescDataSize(&desc)), '\0');
  EXPECT_EQ(AEGetDescData(&desc, data.data(), Size(data.size())), noErr);
  return data;
}

// Copies the units in the machine's own byte order, without a byte order mark, which is the form
// the coercions are compared with.
std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The label changes only after the text is in, while the descriptor is still a plain record. The
// caller disposes the result.
AEDesc StyledText(const std::string& text) {
  AEDesc styled;
  AECreateList(nullptr, 0, true, &styled);
  AEPutParamPtr(&styled, keyAEText, typeChar, text.data(), Size(text.size()));
  styled.descriptorType = typeStyledText;
  return styled;
}

}  // namespace

TEST(AEDesc, TextCoercions) {
  // The two forms differ in length: the accented letter takes two bytes in UTF-8, so the text is 7
  // bytes there and 6 units, or 12 bytes, in UTF-16.
  const std::string utf8 = "caf\xC3\xA9 a";
  const std::u16string utf16 = u"caf\u00E9 a";
  AEDesc text, unicode;
  ASSERT_EQ(AECreateDesc(typeChar, utf8.data(), Size(utf8.size()), &text), noErr);
  ASSERT_EQ(AECreateDesc(typeUnicodeText, utf16.data(), Size(utf16.size() * 2), &unicode), noErr);
  AEDesc styled = StyledText(utf8);
  struct Case {
    const AEDesc* from;
    DescType to;
    std::string data;
  } cases[] = {
      {&text, typeUnicodeText, Utf16Bytes(utf16)},
      {&unicode, typeChar, utf8},
      {&styled, typeUnicodeText, Utf16Bytes(utf16)},
      {&unicode, typeUnicodeText, Utf16Bytes(utf16)},
  };
  for (const Case& c : cases) {
    AEDesc result;
    ASSERT_EQ(AECoerceDesc(c.from, c.to, &result), noErr);
    EXPECT_EQ(result.descriptorType, c.to);
    EXPECT_EQ(DataOf(result), c.data);
    AEDisposeDesc(&result);
  }
  // Styled text made by a coercion must have the same shape as the one StyledText builds: a record
  // with its text under keyAEText.
  AEDesc back;
  ASSERT_EQ(AECoerceDesc(&unicode, typeStyledText, &back), noErr);
  AEDesc plain;
  ASSERT_EQ(AEGetParamDesc(&back, keyAEText, typeChar, &plain), noErr);
  EXPECT_EQ(DataOf(plain), utf8);
  AEDisposeDesc(&plain);
  AEDisposeDesc(&back);
  AEDisposeDesc(&styled);
  AEDisposeDesc(&unicode);
  AEDisposeDesc(&text);
}

TEST(AEDesc, CoercionsThatDoNotExistFail) {
  SInt32 number = 7;
  AEDesc desc, result;
  AECreateDesc(typeSInt32, &number, sizeof number, &desc);
  EXPECT_EQ(AECoerceDesc(&desc, typeUnicodeText, &result), errAECoercionFail);
  // A failed coercion leaves no data behind, so result needs no disposal.
  EXPECT_EQ(result.dataHandle, nullptr);
  EXPECT_EQ(AECoerceDesc(&desc, typeAERecord, &result), errAECoercionFail);
  AEDisposeDesc(&desc);
  // A UTF-16 unit takes two bytes, so three bytes end in the middle of a unit.
  const char odd[] = {'a', 'b', 'c'};
  AECreateDesc(typeUnicodeText, odd, 3, &desc);
  EXPECT_EQ(AECoerceDesc(&desc, typeChar, &result), errAECoercionFail);
  AEDisposeDesc(&desc);
}

TEST(AEDesc, ListsKeepOrderAndCoerceItems) {
  AEDescList list;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  FSRef ref{"/tmp/some folder", 12, 34};
  // Index 0 appends, so the FSRef becomes item 1 and "xy" item 2.
  ASSERT_EQ(AEPutPtr(&list, 0, typeFSRef, &ref, sizeof ref), noErr);
  ASSERT_EQ(AEPutPtr(&list, 0, typeChar, "xy", 2), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(&list, &count), noErr);
  EXPECT_EQ(count, 2);

  FSRef read;
  DescType type = 0;
  Size size = 0;
  ASSERT_EQ(AEGetNthPtr(&list, 1, typeFSRef, nullptr, &type, &read, sizeof read, &size), noErr);
  EXPECT_EQ(type, typeFSRef);
  EXPECT_EQ(read.path, ref.path);
  EXPECT_EQ(read.device, ref.device);
  EXPECT_EQ(read.inode, ref.inode);

  // Two characters become two units of two bytes, which fill this buffer exactly.
  UniChar chars[2] = {};
  ASSERT_EQ(AEGetNthPtr(&list, 2, typeUnicodeText, nullptr, &type, chars, sizeof chars, &size), noErr);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(chars[0], 'x');
  EXPECT_EQ(AEGetNthPtr(&list, 3, typeWildCard, nullptr, &type, chars, sizeof chars, &size), errAEBadListItem);
  EXPECT_EQ(AEGetNthPtr(&list, 2, typeFSRef, nullptr, &type, &read, sizeof read, &size), errAECoercionFail);
  AEDisposeDesc(&list);
  // Disposal also resets the type, so the variable reads as an empty descriptor.
  EXPECT_EQ(list.descriptorType, typeNull);
}

TEST(AEDesc, RecordsByKeyword) {
  AERecord record;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  DescType want = cFile;
  ASSERT_EQ(AEPutParamPtr(&record, keyAEDesiredClass, typeType, &want, sizeof want), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, keyAEKeyData, typeChar, "one", 3), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, keyAEKeyData, typeChar, "two", 3), noErr);  // replaces
  long count = 0;
  AECountItems(&record, &count);
  EXPECT_EQ(count, 2);

  // The relabelling to an object specifier and back must keep the parameters.
  AEDesc specifier, back, value;
  ASSERT_EQ(AECoerceDesc(&record, typeObjectSpecifier, &specifier), noErr);
  ASSERT_EQ(AECoerceDesc(&specifier, typeAERecord, &back), noErr);
  ASSERT_EQ(AEGetParamDesc(&back, keyAEKeyData, typeWildCard, &value), noErr);
  EXPECT_EQ(DataOf(value), "two");
  AEDisposeDesc(&value);
  EXPECT_EQ(AEGetParamDesc(&back, FOUR_CHAR_CODE("none"), typeWildCard, &value), errAEDescNotFound);

  AEDescList list;
  AECreateList(nullptr, 0, false, &list);
  // Keyword calls need a record; a plain list refuses both putting and getting.
  EXPECT_EQ(AEPutParamDesc(&list, keyAEKeyData, &value), errAEWrongDataType);
  EXPECT_EQ(AEGetParamDesc(&list, keyAEKeyData, typeWildCard, &value), errAEWrongDataType);
  AEDisposeDesc(&list);
  AEDisposeDesc(&back);
  AEDisposeDesc(&specifier);
  AEDisposeDesc(&record);
}
