#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"

#include "tests/core/core_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

size_t CountLines(const std::vector<std::string>& lines, const std::string& start) {
  return size_t(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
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
  std::vector<std::string> lines =
      StderrLines([&] { EXPECT_EQ(noErr, UCarbon::FSRefMakePath(&ref, path, sizeof path)); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ref.path, reinterpret_cast<const char*>(path));
}

// Each report is a stack trace followed by its assertion line.
size_t ReportsWithTraces(const std::vector<std::string>& lines) {
  size_t reports = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].rfind("Quolt ASSERT Failed ", 0) == 0 && lines[i - 1].rfind("QST2:", 0) == 0) ++reports;
  return reports;
}

TEST(UCarbon, ToolboxAndDescriptorCallsGoOnPastANullArgument) {
  Rect rect{1, 2, 3, 4};
  AEDesc text;
  ASSERT_EQ(noErr, AECreateDesc(typeChar, "abc", 3, &text));
  char buffer[8];
  struct Case {
    const char* what;
    std::function<long()> call;
    long result;
    size_t reports;
  } const cases[] = {
      {"bounds of no control", [&] { return long(UCarbon::GetControlBounds(nullptr, &rect) == &rect); }, 1, 1},
      {"bounds of no control into nothing", [] { return long(UCarbon::GetControlBounds(nullptr, nullptr) != nullptr); },
       0, 2},
      {"activate no control", [] { return long(UCarbon::ActivateControl(nullptr)); }, errInvalidWindowRef, 1},
      {"no control is inactive", [] { return long(UCarbon::IsControlActive(nullptr)); }, 0, 1},
      {"no window is hidden", [] { return long(UCarbon::IsWindowVisible(nullptr)); }, 0, 1},
      {"invalidate nothing", [] { return long(UCarbon::InvalWindowRect(nullptr, nullptr) != noErr); }, 1, 2},
      {"no dialog of no window", [] { return long(UCarbon::GetDialogFromWindow(nullptr) != nullptr); }, 0, 1},
      {"data of no descriptor", [&] { return long(UCarbon::AEGetDescData(nullptr, buffer, 8)); }, paramErr, 1},
      {"data into no buffer", [&] { return long(UCarbon::AEGetDescData(&text, nullptr, 8)); }, paramErr, 1},
      {"size of no descriptor", [] { return long(UCarbon::AEGetDescDataSize(nullptr)); }, 0, 1},
      {"coerced from nothing", [&] { return long(UCarbon::AEGetDescDataCoerced(nullptr, typeUnicodeText, buffer, 8)); },
       paramErr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long result = -1;
    auto lines = StderrLines([&] { result = c.call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.reports, CountLines(lines, "Quolt ASSERT Failed "));
    EXPECT_EQ(c.reports, ReportsWithTraces(lines));
  }
  AEDisposeDesc(&text);
}

TEST(UCarbon, DescriptorDataAsAnotherTypeKeepsItsOwnSize) {
  AEDesc text;
  ASSERT_EQ(noErr, AECreateDesc(typeChar, "abcd", 4, &text));
  // Four characters as UTF-16 take eight bytes: the handle keeps the first four.
  Handle handle = UCarbon::AEDescToHandle(&text, typeUnicodeText);
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(4, GetHandleSize(handle));
  AEDesc utf16;
  ASSERT_EQ(noErr, AECoerceDesc(&text, typeUnicodeText, &utf16));
  std::vector<char> whole(size_t(AEGetDescDataSize(&utf16)));
  ASSERT_EQ(8u, whole.size());
  ASSERT_EQ(noErr, AEGetDescData(&utf16, whole.data(), Size(whole.size())));
  EXPECT_EQ(std::string(whole.data(), 4), std::string(*handle, 4));
  DisposeHandle(handle);
  AEDisposeDesc(&utf16);

  // No coercion: no handle, and none left behind (the leak checker would
  // find one).
  EXPECT_EQ(nullptr, UCarbon::AEDescToHandle(&text, typeFSRef));
  Handle same = UCarbon::AEDescToHandle(&text, typeChar);
  ASSERT_NE(nullptr, same);
  EXPECT_EQ("abcd", std::string(*same, 4));
  DisposeHandle(same);
  AEDisposeDesc(&text);

  OTClientContextPtr context = reinterpret_cast<OTClientContextPtr>(&text);
  EXPECT_EQ(noErr, UCarbon::InitOpenTransportInContext(kInitOTForApplicationMask, &context));
  UCarbon::CloseOpenTransportInContext(context);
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
