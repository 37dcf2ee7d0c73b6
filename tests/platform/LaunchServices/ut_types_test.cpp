/*
 * Checks the mapping between file tags and uniform type identifiers, the supertypes that
 * declarations list, and the kind strings shown for paths. Small helpers turn C strings into
 * CoreFoundation ones, make the call and return standard strings, so the tests can compare plain
 * values. Ownership runs through them: the text helper releases the string it is given, so callers
 * must pass a reference they own and not use it afterwards.
 */
#include "platform/LaunchServices/UTTypes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Text(CFStringRef string) {
  // A null result becomes a visible marker, so tests can expect "(null)" and nothing is released.
  if (string == nullptr) return "(null)";
  char buffer[512];
  CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(string);
  return buffer;
}

std::string PreferredForExtension(const char* extension, const char* base) {
  CFStringRef tag = CFStringCreateWithCString(nullptr, extension, kCFStringEncodingUTF8);
  // A null base stays null and asks for an identifier without any required supertype.
  CFStringRef conforming = base != nullptr ? CFStringCreateWithCString(nullptr, base, kCFStringEncodingUTF8) : nullptr;
  std::string result = Text(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, tag, conforming));
  CFRelease(tag);
  if (conforming != nullptr) CFRelease(conforming);
  return result;
}

std::vector<std::string> ConformsTo(const char* identifier) {
  CFStringRef id = CFStringCreateWithCString(nullptr, identifier, kCFStringEncodingUTF8);
  CFDictionaryRef declaration = UTTypeCopyDeclaration(id);
  CFRelease(id);
  std::vector<std::string> result;
  // The marker keeps an unknown identifier apart from a declaration with an empty supertype list.
  if (declaration == nullptr) return {"(undeclared)"};
  auto array = static_cast<CFArrayRef>(CFDictionaryGetValue(declaration, CFSTR("UTTypeConformsTo")));
  // The array owns its elements, so each is retained first to balance the release inside Text.
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
    result.push_back(Text(static_cast<CFStringRef>(CFRetain(CFArrayGetValueAtIndex(array, i)))));
  CFRelease(declaration);
  return result;
}

}  // namespace

TEST(UTTypesTest, ExtensionsGiveTheDeclaredIdentifiers) {
  // Made-up identifiers are "dyn.e" plus the extension's bytes in hex: "txt" is 74 78 74, giving
  // dyn.e747874.
  struct Case {
    const char* extension;
    const char* base;
    std::string identifier;
  } cases[] = {
      {"txt", "public.data", "public.text"},
      {"jpg", "public.data", "public.jpeg"},
      {"jpg", "public.image", "public.jpeg"},
      {"c", "public.text", "public.c-source"},
      {"zip", "public.data", "com.pkware.zip-archive"},
      {"hqx", "public.data", "com.apple.binhex-archive"},
      {"pdf", nullptr, "com.adobe.pdf"},
      {"xcf", "public.data", "org.freedesktop.mime.image.x-xcf"},
      // Not a folder kind: the made-up identifier carries the tag.
      {"txt", "public.folder", "dyn.e747874"},
      {"qzqzqz", "public.data", "dyn.e717a717a717a"},
  };
  for (const auto& c : cases) EXPECT_EQ(PreferredForExtension(c.extension, c.base), c.identifier) << c.extension;
}

TEST(UTTypesTest, DeclarationsNameTheirSupertypes) {
  // A declaration lists direct supertypes only: public.jpeg names public.image, and public.data
  // appears one step further up.
  EXPECT_EQ(ConformsTo("public.jpeg"), std::vector<std::string>{"public.image"});
  EXPECT_EQ(ConformsTo("public.image"), std::vector<std::string>{"public.data"});
  EXPECT_EQ(ConformsTo("public.text"), std::vector<std::string>{"public.data"});
  EXPECT_EQ(ConformsTo("public.c-plus-plus-source"), std::vector<std::string>{"public.c-source"});
  EXPECT_EQ(ConformsTo("org.gnu.gnu-zip-tar-archive"), std::vector<std::string>{"org.gnu.gnu-zip-archive"});
  EXPECT_EQ(ConformsTo("com.tallowin.machost"), std::vector<std::string>{"(undeclared)"});
  EXPECT_TRUE(UTTypeConformsTo(CFSTR("public.c-header"), CFSTR("public.text")));
  // Conformance runs one way, from the narrower type to the wider.
  EXPECT_FALSE(UTTypeConformsTo(CFSTR("public.text"), CFSTR("public.c-header")));
}

TEST(UTTypesTest, TagsComeBackFromIdentifiers) {
  EXPECT_EQ(Text(UTTypeCopyPreferredTagWithClass(CFSTR("public.jpeg"), kUTTagClassOSType)), "JPEG");
  // Decodes the hex back: 71 is q and 7a is z. The identifier carries a filename extension, so
  // asking it for an OSType yields null.
  EXPECT_EQ(Text(UTTypeCopyPreferredTagWithClass(CFSTR("dyn.e717a"), kUTTagClassFilenameExtension)), "qz");
  EXPECT_EQ(Text(UTTypeCopyPreferredTagWithClass(CFSTR("dyn.e717a"), kUTTagClassOSType)), "(null)");
  CFStringRef text = UTCreateStringForOSType(FOUR_CHAR_CODE("TEXT"));
  EXPECT_EQ(UTGetOSTypeFromString(text), FOUR_CHAR_CODE("TEXT"));
  CFStringRef os_type_id = UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, text, CFSTR("public.data"));
  // Text releases the identifier here, while the tag string is still owned by the test and
  // released below.
  EXPECT_EQ(Text(os_type_id), "public.text");
  CFRelease(text);
  EXPECT_NE(Text(UTTypeCopyDescription(CFSTR("public.png"))), "(null)");
}

TEST(UTTypesTest, KindStringsOfFilesAndFolders) {
  testpeers::TempFolder temp("ut");
  const std::string& folder = temp.Path();
  std::string file = folder + "/sample.png";
  // The file stays empty, so "PNG" in its kind has to come from the name, not the content.
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  CFStringRef kind = nullptr;
  FSRef ref;
  ref.path = file;
  ASSERT_EQ(LSCopyKindStringForRef(&ref, &kind), noErr);
  std::string file_kind = Text(kind);
  // Text has already released the first kind, so the variable can be reused without a leak.
  ref.path = folder;
  ASSERT_EQ(LSCopyKindStringForRef(&ref, &kind), noErr);
  std::string folder_kind = Text(kind);
  EXPECT_NE(file_kind, folder_kind);
  EXPECT_NE(file_kind.find("PNG"), std::string::npos) << file_kind;
  // Setting the path directly allows a reference to something that never existed. The kind
  // variable still holds a released string here and must not be read after the failure.
  ref.path = folder + "/missing";
  EXPECT_EQ(LSCopyKindStringForRef(&ref, &kind), fnfErr);
}
