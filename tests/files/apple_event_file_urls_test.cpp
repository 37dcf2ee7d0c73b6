/*
 * Checks the conversions between file URLs and Apple event descriptors, new-file specifications
 * and save dialog replies, using real files. The fixture gives each test its own temporary folder
 * holding "my folder/a file", whose spaces make escaping visible. Small helpers turn a path into
 * an FSRef, an FSSpec or the expected URL text, and most tests then run a table of inputs against
 * an expected status and text. A missing URL becomes "<null>" and a failed coercion "status" with
 * its number, so failures are compared as strings too. Descriptors and URLs are released by hand,
 * after the last row that uses them.
 */
#include "files/AppleEventFileURLs.h"

#include "files/navigation/NavReplyFileURL.h"
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/Files/Aliases.h"
#include "platform/Files/FileURLs.h"
#include "platform/MemoryManager/MacMemory.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

std::string Text(CFURLRef url) { return url ? QuoltCFStringToUTF8(CFURLGetString(url)) : "<null>"; }

// "file://" and the escaped path, as the tests spell the URLs they expect.
std::string FileURLText(const std::string& path) {
  std::string out = "file://";
  for (char c : path) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

// The path must exist, since an FSRef can't name a missing file. EXPECT is used because ASSERT
// works only in functions that return void.
FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// Builds the specification by hand because the named file may not exist yet. The folder itself
// must exist.
FSSpec SpecIn(const std::string& folder, const std::string& name) {
  FSSpec folder_spec;
  FSRef ref = RefOf(folder);
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &folder_spec, nullptr), noErr);
  FSCatalogInfo info;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  FSSpec spec;
  spec.vRefNum = folder_spec.vRefNum;
  // folder_spec describes the folder inside its own parent, so its parID is one level too high.
  // The folder's own node ID is what makes it the parent of the new name.
  spec.parID = SInt32(info.nodeID);
  // The name is a Pascal string: a length byte, then the characters with no terminating zero. "a
  // file" is stored as 6 and its six bytes. The field has room for 63 characters, so names must
  // stay short.
  spec.name[0] = UInt8(name.size());
  std::memcpy(spec.name + 1, name.data(), name.size());
  return spec;
}

// The URL text a coercion into 'furl' gives, or the status as text.
std::string Coerced(const AEDesc& desc) {
  AEDesc result;
  // A failure returns as text before the result is looked at; a result is read and disposed of
  // only after noErr.
  OSErr status = CoerceToFileURL(&desc, typeFileURL, nullptr, &result);
  if (status != noErr) return "status " + std::to_string(status);
  EXPECT_EQ(result.descriptorType, typeFileURL);
  // The size is asked for first so that the string has exactly the right length to copy into.
  std::string data(size_t(AEGetDescDataSize(&result)), '\0');
  AEGetDescData(&result, data.data(), Size(data.size()));
  AEDisposeDesc(&result);
  return data;
}

class AppleEventFileURLs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((temp / "my folder").c_str(), 0700), 0);
    WriteFile(temp / "my folder/a file", "x");
  }
  TempFolder temp;
};

}  // namespace

TEST_F(AppleEventFileURLs, FileURLDescriptorRoundTrip) {
  std::string path = temp / "my folder/a file";
  FSRef ref = RefOf(path);
  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  EXPECT_EQ(Text(url), FileURLText(path));
  AEDesc desc;
  ASSERT_EQ(AEDescFromFileURL(url, &desc), noErr);
  EXPECT_EQ(desc.descriptorType, typeFileURL);
  CFURLRef back = nullptr;
  // The URL that comes back is owned by the test. It is compared once as a URL and once through
  // its FSRef, so it must both read the same and lead to the same file.
  ASSERT_EQ(FileURLFromAEDesc(nullptr, &desc, &back), noErr);
  EXPECT_TRUE(CFEqual(url, back));
  FSRef found;
  ASSERT_TRUE(CFURLGetFSRef(back, &found));
  EXPECT_EQ(FSCompareFSRefs(&found, &ref), noErr);
  CFRelease(back);
  CFRelease(url);
  AEDisposeDesc(&desc);

  // A null URL is refused with paramErr. The descriptor was disposed of above, so nothing is left
  // over from the round trip.
  EXPECT_EQ(AEDescFromFileURL(nullptr, &desc), paramErr);
}

TEST_F(AppleEventFileURLs, TextDescriptors) {
  std::string path = temp / "my folder/a file";
  std::string escaped = FileURLText(path);
  std::string raw = "file://" + path;  // a space that is not escaped
  // Widening byte by byte gives correct UTF-16 only for ASCII, so the temporary path must be plain
  // ASCII. Each unit is two bytes, hence the size times 2 in the table.
  std::u16string raw16(raw.begin(), raw.end());
  struct Case {
    DescType type;
    std::string data;
    OSStatus status;
    std::string url;
  } cases[] = {
      {typeUnicodeText, std::string(reinterpret_cast<const char*>(raw16.data()), raw16.size() * 2), noErr, escaped},
      {typeChar, escaped, noErr, escaped},
      {typeChar, raw, noErr, escaped},
      {typeChar, "", coreFoundationUnknownErr, "<null>"},
      {typeSInt32, "abcd", errAECoercionFail, "<null>"},
  };
  for (const Case& c : cases) {
    AEDesc desc;
    AECreateDesc(c.type, c.data.data(), Size(c.data.size()), &desc);
    // Starts as a pointer that is neither null nor valid. The rows expecting "<null>" thus show
    // that a failing call clears the result instead of leaving it untouched.
    CFURLRef url = reinterpret_cast<CFURLRef>(1);
    EXPECT_EQ(FileURLFromAEDesc(nullptr, &desc, &url), c.status) << c.data;
    EXPECT_EQ(Text(url), c.url);
    if (url) CFRelease(url);
    AEDisposeDesc(&desc);
  }
}

TEST_F(AppleEventFileURLs, NewFileSpecifications) {
  std::string folder = temp / "my folder";
  // Names follow the old colon path rules. A trailing colon asks for a folder, giving a URL that
  // ends in a slash; a leading colon is relative to the parent folder. A slash inside a name
  // becomes a colon in the URL. ":missing:x" fails because the folder in the middle doesn't exist.
  struct Case {
    std::string name;
    OSStatus status;
    std::string url;
  } cases[] = {
      {"new file", noErr, FileURLText(folder + "/new file")},
      {"new folder:", noErr, FileURLText(folder + "/new folder/")},
      {":a file", noErr, FileURLText(folder + "/a file")},
      {"a/b", noErr, FileURLText(folder + "/a:b")},  // never a deeper path
      {":missing:x", fnfErr, "<null>"},
  };
  for (const Case& c : cases) {
    FSSpec spec = SpecIn(folder, c.name);
    CFURLRef url = nullptr;
    EXPECT_EQ(FileURLForNewFSSpec(nullptr, &spec, &url), c.status) << c.name;
    EXPECT_EQ(Text(url), c.url) << c.name;
    if (url) CFRelease(url);
  }
}

TEST_F(AppleEventFileURLs, CoercionsToFileURL) {
  std::string folder = temp / "my folder";
  std::string file = folder + "/a file";
  FSRef file_ref = RefOf(file);
  FSRef folder_ref = RefOf(folder);
  AliasHandle alias = nullptr;
  ASSERT_EQ(FSNewAlias(nullptr, &folder_ref, &alias), noErr);
  FSSpec missing = SpecIn(folder, "not yet");
  FSSpec existing = SpecIn(folder, "a file");
  SInt32 number = 1;

  AEDesc fsref, alias_desc, new_spec, old_spec, text, other;
  AECreateDesc(typeFSRef, &file_ref, sizeof file_ref, &fsref);
  // The alias is a relocatable handle, so it is locked while its bytes are copied into the
  // descriptor. The descriptor has its own copy, and the handle can be disposed of right after.
  HLock(alias);
  AECreateDesc(typeAlias, *alias, GetHandleSize(alias), &alias_desc);
  DisposeHandle(alias);
  AECreateDesc(typeFSS, &missing, sizeof missing, &new_spec);
  AECreateDesc(typeFSS, &existing, sizeof existing, &old_spec);
  AECreateDesc(typeChar, "", 0, &text);
  AECreateDesc(typeSInt32, &number, sizeof number, &other);
  // The rows hold pointers to the descriptors, which must live until the loop is done. The alias
  // to a folder gives a URL ending in a slash. The number -1700 is errAECoercionFail, also for
  // empty text, where FileURLFromAEDesc reports coreFoundationUnknownErr.
  struct Case {
    const AEDesc* desc;
    std::string result;
  } cases[] = {
      {&fsref, FileURLText(file)},
      {&alias_desc, FileURLText(folder) + "/"},
      {&new_spec, FileURLText(folder + "/not yet")},
      {&old_spec, FileURLText(file)},
      {&text, "status -1700"},
      {&other, "status -1700"},
  };
  for (const Case& c : cases) EXPECT_EQ(Coerced(*c.desc), c.result);
  for (AEDesc* d : {&fsref, &alias_desc, &new_spec, &old_spec, &text, &other}) AEDisposeDesc(d);
}

TEST_F(AppleEventFileURLs, ObjectSpecifiers) {
  std::string file = temp / "my folder/a file";
  CFURLRef url = nullptr;
  {
    FSRef ref = RefOf(file);
    url = CFURLCreateFromFSRef(nullptr, &ref);
  }
  AEDesc furl;
  AEDescFromFileURL(url, &furl);

  // The number -1701 is errAEDescNotFound: the class is right but the record has no key data. For
  // a class other than typeFileURL the result is -1700 even when a URL is there.
  struct Case {
    DescType want;
    bool with_url;
    std::string result;
  } cases[] = {
      {typeFileURL, true, FileURLText(file)},
      {typeFileURL, false, "status -1701"},
      {cFile, true, "status -1700"},  // resolving a file object needs the scripting layer
      {FOUR_CHAR_CODE("cwin"), true, "status -1700"},
  };
  for (const Case& c : cases) {
    AERecord record;
    // The true argument makes a record with keywords rather than a plain list. Only the class and,
    // if wanted, the URL are put in before it is coerced to an object specifier.
    AECreateList(nullptr, 0, true, &record);
    AEPutParamPtr(&record, keyAEDesiredClass, typeType, &c.want, sizeof c.want);
    if (c.with_url) AEPutParamDesc(&record, keyAEKeyData, &furl);
    AEDesc specifier;
    ASSERT_EQ(AECoerceDesc(&record, typeObjectSpecifier, &specifier), noErr);
    EXPECT_EQ(Coerced(specifier), c.result) << c.want;
    AEDisposeDesc(&specifier);
    AEDisposeDesc(&record);
  }
  AEDisposeDesc(&furl);
  CFRelease(url);
}

TEST_F(AppleEventFileURLs, SaveDialogReplies) {
  std::string folder = temp / "my folder";
  FSRef folder_ref = RefOf(folder);
  // The reply needs both parts: the folder from the selection and the name typed by the user. An
  // empty selection gives errAEBadListItem and a missing name gives coreFoundationUnknownErr. The
  // accented name is written out as %C3%A9 because FileURLText escapes spaces only.
  struct Case {
    bool with_folder;
    const char* name;
    OSStatus status;
    std::string url;
  } cases[] = {
      {true, "new file.txt", noErr, FileURLText(folder + "/new file.txt")},
      {true, "caf\xC3\xA9", noErr, FileURLText(folder) + "/caf%C3%A9"},
      {true, nullptr, coreFoundationUnknownErr, "<null>"},
      {false, "x", errAEBadListItem, "<null>"},
  };
  for (const Case& c : cases) {
    // Zeroing the record leaves saveFileName null, which is what the row without a name relies on.
    NavReplyRecord reply{};
    AECreateList(nullptr, 0, false, &reply.selection);
    // Index 0 appends to the list, so the folder becomes its first item.
    if (c.with_folder) AEPutPtr(&reply.selection, 0, typeFSRef, &folder_ref, sizeof folder_ref);
    if (c.name) reply.saveFileName = CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8);
    CFURLRef url = nullptr;
    EXPECT_EQ(FileURLFromNavReply(nullptr, &reply, &url), c.status) << c.name;
    EXPECT_EQ(Text(url), c.url);
    if (url) CFRelease(url);
    NavDisposeReply(&reply);
  }
}
