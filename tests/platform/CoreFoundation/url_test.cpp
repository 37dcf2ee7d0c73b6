/*
 * Checks how URLs are parsed, escaped and turned into file paths and back. Most tests walk a table
 * of inputs and expected texts, comparing the URL's string as UTF-8 through two small helpers.
 * Construction refuses text that is not already escaped, so one test covers the escaping function
 * that makes such text acceptable. Path conversion and appending a component do their own
 * escaping.
 */
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CFURL.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null string becomes visible text, so a failed call shows up as a mismatch in the test output.
std::string Text(CFStringRef s) { return s ? QuoltCFStringToUTF8(s) : "<null>"; }

// Gives null when the text is not a legal URL. Otherwise the caller owns the result.
CFURLRef Make(const char* text) {
  CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithString(nullptr, s, nullptr);
  CFRelease(s);
  return url;
}

}  // namespace

TEST(CFURL, AcceptsOnlyLegalText) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"file:///tmp/a%20b", true},
      {"ftp://user@host:21/dir/?x#y", true},
      {"file:///tmp/a b", false},
      {"file:///tmp/%zz", false},
      {"file:///tmp/%2", false},
      {"file:///tmp/caf\xC3\xA9", false},
      {"", false},
  };
  for (const Case& c : cases) {
    CFURLRef url = Make(c.text);
    EXPECT_EQ(url != nullptr, c.valid) << c.text;
    if (url) {
      // The URL keeps its text as given, with %20 not decoded.
      EXPECT_EQ(Text(CFURLGetString(url)), c.text);
      EXPECT_EQ(CFGetTypeID(url), CFURLGetTypeID());
      CFRelease(url);
    }
  }
}

TEST(CFURL, PercentEscapesMakeTextFit) {
  struct Case {
    const char* original;
    const char* escaped;
  } cases[] = {
      {"file:///tmp/a b", "file:///tmp/a%20b"},
      {"file:///tmp/caf\xC3\xA9", "file:///tmp/caf%C3%A9"},
      {"file:///tmp/100%", "file:///tmp/100%25"},
      {"file:///tmp/x%41", "file:///tmp/x%41"},
  };
  for (const Case& c : cases) {
    CFStringRef original = CFStringCreateWithCString(nullptr, c.original, kCFStringEncodingUTF8);
    CFStringRef escaped =
        CFURLCreateStringByAddingPercentEscapes(nullptr, original, nullptr, nullptr, kCFStringEncodingUTF8);
    EXPECT_EQ(Text(escaped), c.escaped);
    CFRelease(original);
    CFRelease(escaped);
  }
}

TEST(CFURL, FilePathsBothWays) {
  struct Case {
    const char* path;
    bool folder;
    const char* url;
    const char* back;
  } cases[] = {
      {"/tmp/a b/c", false, "file:///tmp/a%20b/c", "/tmp/a b/c"},
      {"/tmp/dir", true, "file:///tmp/dir/", "/tmp/dir"},
      {"/", true, "file:///", "/"},
      {"/tmp/100%#?", false, "file:///tmp/100%25%23%3F", "/tmp/100%#?"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                           CFIndex(path.size()), c.folder);
    ASSERT_NE(url, nullptr) << c.path;
    EXPECT_EQ(Text(CFURLGetString(url)), c.url);
    EXPECT_EQ(CFURLHasDirectoryPath(url), c.folder);
    UInt8 buffer[256];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.back);
    // The size given is the path length without its terminator: "/tmp/dir" has 8 characters and
    // needs 9 bytes, so 8 must be refused.
    EXPECT_FALSE(
        CFURLGetFileSystemRepresentation(url, true, buffer, CFIndex(std::string(c.back).size())));  // no room for NUL
    CFRelease(url);
  }
}

TEST(CFURL, OnlyLocalFileURLsHavePaths) {
  // All four are legal URLs but name no local path: another scheme, another host, an escaped NUL
  // that would cut the path short, and a text with no scheme.
  const char* others[] = {"ftp://host/tmp/x", "file://otherhost/tmp/x", "file:///tmp/nul%00here", "relative/path"};
  for (const char* text : others) {
    CFURLRef url = Make(text);
    ASSERT_NE(url, nullptr) << text;
    UInt8 buffer[256];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) << text;
    CFRelease(url);
  }
  CFURLRef local = Make("file://localhost/tmp/x");
  UInt8 buffer[256];
  EXPECT_TRUE(CFURLGetFileSystemRepresentation(local, true, buffer, sizeof buffer));
  CFRelease(local);
}

TEST(CFURL, AppendingAComponentEscapesIt) {
  struct Case {
    const char* base;
    const char* component;
    bool folder;
    const char* result;
  } cases[] = {
      {"file:///tmp/", "new file", false, "file:///tmp/new%20file"},
      {"file:///tmp", "a/b", false, "file:///tmp/a%2Fb"},
      {"file:///tmp/", "sub", true, "file:///tmp/sub/"},
  };
  for (const Case& c : cases) {
    CFURLRef base = Make(c.base);
    CFStringRef component = CFStringCreateWithCString(nullptr, c.component, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateCopyAppendingPathComponent(nullptr, base, component, c.folder);
    EXPECT_EQ(Text(CFURLGetString(url)), c.result);
    CFRelease(url);
    CFRelease(component);
    CFRelease(base);
  }
}

TEST(CFURL, BytesAndDataRoundTrip) {
  const std::string text = "file:///tmp/a%20b";
  CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                      kCFStringEncodingUTF8, nullptr);
  ASSERT_NE(url, nullptr);
  CFDataRef data = CFURLCreateData(nullptr, url, kCFStringEncodingUTF8, true);
  // The length is passed explicitly because the data's bytes need not end with a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))), text);
  CFURLRef same = CFURLCreateWithString(nullptr, CFURLGetString(url), nullptr);
  // The two URLs are separate objects made by different functions, so equality has to come from
  // their content.
  EXPECT_TRUE(CFEqual(url, same));
  CFRelease(same);
  CFRelease(data);
  CFRelease(url);
}
