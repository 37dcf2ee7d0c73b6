#include "UCarbon.h"

#include "core_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

size_t CountLines(const std::vector<std::string>& lines, const std::string& start) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

TEST(UCarbon, ANullArgumentIsReportedAndTheCallRefused) {
  struct Case {
    const char* what;
    std::function<OSErr()> call;
    size_t reports;
  };
  FSRef ref;
  FSSpec spec;
  const Case cases[] = {
      {"no reference", [] { return UCarbon::FSGetCatalogInfo(nullptr, 0, nullptr, nullptr, nullptr, nullptr); }, 1},
      {"no reference, no path", [] { return OSErr(UCarbon::FSRefMakePath(nullptr, nullptr, 0)); }, 2},
      {"no fork number", [&] { return UCarbon::FSOpenFork(&ref, 0, nullptr, fsRdPerm, nullptr); }, 1},
      {"no Finder information", [&] { return UCarbon::FSpGetFInfo(&spec, nullptr); }, 1},
      {"nothing", [] { return UCarbon::FSMakeFSRefUnicode(nullptr, 0, nullptr, 0, nullptr); }, 3},
  };
  for (const Case& c : cases) {
    OSErr status = noErr;
    auto lines = StderrLines([&] { status = c.call(); });
    EXPECT_EQ(paramErr, status) << c.what;
    EXPECT_EQ(c.reports, CountLines(lines, "Quolt ASSERT Failed UCarbon.cpp:")) << c.what;
    EXPECT_LE(c.reports, CountLines(lines, "QST2:")) << c.what;
  }
}

TEST(UCarbon, PresentArgumentsReachTheCall) {
  const char* home = std::getenv("QUOLT_SOURCE_DIR");
  ASSERT_NE(nullptr, home);
  FSRef ref;
  ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(home), &ref, nullptr));
  UInt8 path[4096];
  std::vector<std::string> lines = StderrLines([&] { EXPECT_EQ(noErr, UCarbon::FSRefMakePath(&ref, path, sizeof path)); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ref.path, reinterpret_cast<const char*>(path));
}

TEST(UCarbon, PascalAndCStrings) {
  Str255 pascal;
  UCarbon::c2pstrcpy(pascal, "hello");
  EXPECT_EQ(5, pascal[0]);
  char c[256];
  UCarbon::p2cstrcpy(c, pascal);
  EXPECT_STREQ("hello", c);
  std::string longer(300, 'x');
  UCarbon::c2pstrcpy(pascal, longer.c_str());
  EXPECT_EQ(255, pascal[0]);
}

}  // namespace
