/*
 * Pins down how the UCarbon wrappers answer null or unusable arguments: some write an assertion
 * report and still return a value, others hand on the platform's answer without a report. One
 * table drives these cases, and the reports are read back from standard error through StderrLines.
 * Further tests cover copying descriptor data into handles and converting between C and Pascal
 * strings. Handles and descriptors created along the way are disposed of by the test that made
 * them.
 */
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"

#include "tests/core/core_test_support.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// With position 0, rfind can match only at the very start, so this is a prefix test that does not
// search the rest of the line.
size_t CountLines(const std::vector<std::string>& lines, const std::string& start) {
  return size_t(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// Each report is a stack trace followed by its assertion line.
size_t ReportsWithTraces(const std::vector<std::string>& lines) {
  size_t reports = 0;
  // Starts at 1 because each line is checked together with the one before it; a report on the very
  // first line has no trace and is not counted.
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].rfind("Quolt ASSERT Failed ", 0) == 0 && lines[i - 1].rfind("QST2:", 0) == 0) ++reports;
  return reports;
}

TEST(UCarbon, ToolboxAndDescriptorCallsGoOnPastANullArgument) {
  Rect rect{1, 2, 3, 4};
  AEDesc text;
  ASSERT_EQ(noErr, AECreateDesc(typeChar, "abc", 3, &text));
  char buffer[8];
  // Results are widened to long so that pointers, flags and status codes share one table. Most
  // pointer results are first compared with nullptr, so 0 then means that null came back. A call
  // with two null arguments can report twice, as InvalWindowRect does.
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
      {"no default item of no dialog", [] { return long(UCarbon::GetDialogDefaultItem(nullptr)); }, 0, 1},
      {"no port of no window", [] { return long(UCarbon::GetWindowPort(nullptr) != nullptr); }, 0, 1},
      {"no window's port made current",
       [] {
         UCarbon::SetPortWindowPort(nullptr);
         // A non-null starting value, so the check below shows that GetPort itself wrote the null.
         GrafPtr port = reinterpret_cast<GrafPtr>(1);
         GetPort(&port);
         return long(port != nullptr);
       },
       0, 1},
      {"no next window of no window", [] { return long(UCarbon::GetNextWindow(nullptr) != nullptr); }, 0, 1},
      {"no owner of no control", [] { return long(UCarbon::GetControlOwner(nullptr) != nullptr); }, 0, 1},
      {"no control is inactive in hilite", [] { return long(UCarbon::GetControlHilite(nullptr)); }, 255, 1},
      {"deactivate no control", [] { return long(UCarbon::DeactivateControl(nullptr)); }, errInvalidWindowRef, 1},
      // The plain wrappers report nothing and hand the platform's answer on.
      {"bounds of no port", [&] { return long(UCarbon::GetPortBounds(nullptr, &rect)->bottom); }, 0, 0},
      {"text size of no port", [] { return long(UCarbon::GetPortTextSize(nullptr)); }, 0, 0},
      {"text font of no port", [] { return long(UCarbon::GetPortTextFont(nullptr)); }, 0, 0},
      {"text face of no port", [] { return long(UCarbon::GetPortTextFace(nullptr)); }, 0, 0},
      {"kind of no window", [] { return long(UCarbon::GetWindowKind(nullptr)); }, 0, 0},
      {"a scrap that is not the clipboard",
       [] {
         Size size = 0;
         return long(UCarbon::GetScrapFlavorSize(reinterpret_cast<ScrapRef>(2), kScrapFlavorTypeText, &size));
       },
       badScrapRefErr, 0},
      {"flavors of a scrap that is not the clipboard",
       [] {
         UInt32 count = 0;
         return long(UCarbon::GetScrapFlavorCount(reinterpret_cast<ScrapRef>(2), &count));
       },
       badScrapRefErr, 0},
      {"flavor list without room for its count",
       [] {
         // Uses the real current scrap, so that the error comes from the missing count pointer and
         // is not badScrapRefErr.
         ScrapRef scrap = nullptr;
         UCarbon::GetCurrentScrap(&scrap);
         return long(UCarbon::GetScrapFlavorInfoList(scrap, nullptr, nullptr));
       },
       paramErr, 0},
      {"data of no descriptor", [&] { return long(UCarbon::AEGetDescData(nullptr, buffer, 8)); }, paramErr, 1},
      {"data into no buffer", [&] { return long(UCarbon::AEGetDescData(&text, nullptr, 8)); }, paramErr, 1},
      {"size of no descriptor", [] { return long(UCarbon::AEGetDescDataSize(nullptr)); }, 0, 1},
      {"coerced from nothing", [&] { return long(UCarbon::AEGetDescDataCoerced(nullptr, typeUnicodeText, buffer, 8)); },
       paramErr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No row expects -1, so a call that did not run cannot pass.
    long result = -1;
    auto lines = StderrLines([&] { result = c.call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.reports, CountLines(lines, "Quolt ASSERT Failed "));
    // The same number from both counters means that each report had its trace directly above it.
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
  // The full coercion is made separately for comparison: the handle must hold its first four
  // bytes, which are two of the four UTF-16 characters.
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
  // Asking for the descriptor's own type keeps the data whole, since its size does not change.
  Handle same = UCarbon::AEDescToHandle(&text, typeChar);
  ASSERT_NE(nullptr, same);
  EXPECT_EQ("abcd", std::string(*same, 4));
  DisposeHandle(same);
  AEDisposeDesc(&text);

  // The context starts as a non-null placeholder, and the close call receives whatever the init
  // call leaves in it, so the two must run in this order.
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
  // The length byte can hold at most 255, so 300 characters have to be cut. An uncut copy would
  // also run past the 256 bytes of a Str255.
  std::string longer(300, 'x');
  UCarbon::c2pstrcpy(pascal, longer.c_str());
  EXPECT_EQ(255, pascal[0]);
}

}  // namespace
