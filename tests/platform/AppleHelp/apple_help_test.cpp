// The help book substitute: a registered book's pages open in the browser
// that $BROWSER names, at their anchors; nothing outside the book opens.
#include "platform/AppleHelp/AppleHelp.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testpeers::WriteFile;

// The calls name the book by its CFBundleHelpBookName, while CFBundleHelpBookFolder gives the
// folder inside the bundle's .lproj folder that holds the pages.
const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleHelpBookFolder</key><string>Book</string>
  <key>CFBundleHelpBookName</key><string>Test Help</string>
</dict>
</plist>
)";

// Null passes through, so a case can leave an argument out. The caller releases a string that is
// not null.
CFStringRef Str(const char* text) {
  return text == nullptr ? nullptr : CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

class AppleHelp : public ::testing::Test {
 protected:
  // The pages and Info.plist are on disk before the bundle is registered, and BROWSER is set
  // before a test can open anything.
  void SetUp() override {
    const fs::path book = fs::path(temp_.Path()) / "bundle/English.lproj/Book";
    WriteFile(temp_ / "bundle/Info.plist", kInfo);
    WriteFile(book / "index.html", "<h1>Start</h1>");
    WriteFile(book / "Topics/a.html", "<a name=\"Topic/One\"></a>");
    // The id is written with an HTML entity. It has to be decoded to match the anchor "Topic &
    // Two", whose spaces then become %20 in the address.
    WriteFile(book / "b.html", "<h2 id=\"Topic &amp; Two\">Two</h2>");
    // This page lies three levels above the book's folder, where "../../../outside.html" leads,
    // and it has an anchor that a lookup must not find.
    WriteFile(temp_ / "outside.html", "<a name=\"Outside\"></a>");
    fs::create_symlink(temp_ / "outside.html", book / "link.html");
    // A browser that is not there comes first: the next entry is tried.
    WriteFile(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + "'\n");
    chmod(script_.c_str(), 0755);
    setenv("BROWSER", ("quolt-no-such-browser:" + script_ + " %s").c_str(), 1);
    FSRef bundle;
    const std::string path = temp_ / "bundle";
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &bundle, nullptr), noErr);
    ASSERT_EQ(AHRegisterHelpBook(&bundle), noErr);
  }
  // The environment belongs to the whole process, so later tests would otherwise inherit this
  // browser.
  void TearDown() override { unsetenv("BROWSER"); }

  // The addresses the browser was given, once there are that many.
  std::vector<std::string> Opened(size_t count) {
    // The browser is a process of its own that may write late, so the record is polled and read
    // afresh on each try. On a timeout the lines found so far are returned, and the caller's
    // comparison shows what is missing.
    std::vector<std::string> lines;
    testpeers::WaitFor(
        [&] {
          lines.clear();
          if (!fs::exists(record_)) return count == 0;
          std::istringstream in(testpeers::ReadFile(record_));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        30);
    return lines;
  }

  // Links in the folder's path are resolved, as the expected addresses are real paths. The page
  // must exist, since canonical throws otherwise, and the fragment must already be escaped.
  std::string Url(const std::string& page, const std::string& fragment = "") {
    return "file://" + fs::canonical(temp_ / ("bundle/English.lproj/Book/" + page)).string() + fragment;
  }

  // Stays the first member: the two paths below are initialised from it, and members are
  // initialised in the order they are declared.
  testpeers::TempFolder temp_{"apple-help"};
  std::string script_ = temp_ / "browser";
  std::string record_ = temp_ / "opened";
};

TEST_F(AppleHelp, AnchorsAndPagesOpenInsideTheBookOnly) {
  struct Case {
    const char* book;
    const char* page;  // AHGotoPage when set or when there is no anchor
    const char* anchor;
    // True calls AHLookupAnchor, which gets no page and has to find the one with the anchor; false
    // calls AHGotoPage.
    bool lookup;
    OSStatus status;
    std::string opens;
  };
  const std::vector<Case> cases = {
      {"Test Help", nullptr, "Topic/One", true, noErr, Url("Topics/a.html", "#Topic/One")},
      {"Test Help", nullptr, "Topic & Two", true, noErr, Url("b.html", "#Topic%20&%20Two")},
      {"Test Help", nullptr, "Nowhere", true, kAHInternalErr, ""},
      {"Test Help", nullptr, "Outside", true, kAHInternalErr, ""},
      {"Other Help", nullptr, "Topic/One", true, kAHInternalErr, ""},
      {"Test Help", nullptr, nullptr, false, noErr, Url("index.html")},
      {"Test Help", "Topics/a.html", "Topic/One", false, noErr, Url("Topics/a.html", "#Topic/One")},
      {"Test Help", "../../../outside.html", nullptr, false, kAHInternalErr, ""},
      {"Test Help", "link.html", nullptr, false, kAHInternalErr, ""},
      {"Test Help", "missing.html", nullptr, false, kAHInternalErr, ""},
  };
  // Grows with each successful case. As the whole record is compared, an address opened by a case
  // that should fail shows up in a later comparison.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.book) + " " + (c.page ? c.page : "-") + " " + (c.anchor ? c.anchor : "-"));
    CFStringRef book = Str(c.book), page = Str(c.page), anchor = Str(c.anchor);
    EXPECT_EQ(c.lookup ? AHLookupAnchor(book, anchor) : AHGotoPage(book, page, anchor), c.status);
    for (CFStringRef s : {book, page, anchor})
      if (s != nullptr) CFRelease(s);
    if (!c.opens.empty()) {
      expected.push_back(c.opens);
      // Each opening is seen before the next, so the record keeps their order.
      EXPECT_EQ(Opened(expected.size()), expected);
    }
  }
  // The last cases open nothing, so the record is read once more after them.
  EXPECT_EQ(Opened(expected.size()), expected);
}

TEST_F(AppleHelp, ABundleWithoutItsBookIsNotRegistered) {
  // The folder and its Info.plist exist, so the reference can be made; the registration fails
  // because the plist names no book.
  WriteFile(temp_ / "plain/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  FSRef bundle;
  const std::string path = temp_ / "plain";
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &bundle, nullptr), noErr);
  EXPECT_EQ(AHRegisterHelpBook(&bundle), paramErr);
}

}  // namespace
