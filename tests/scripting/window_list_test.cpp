// Windows as scripts count and find them: program windows by kind, every
// visible window for kind 0 (sheets counted, never given by position), and
// names matched exactly over hidden windows too.
#include "scripting/WindowList.h"

#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"

namespace {

using Utilities::AlertParams;
using Utilities::Window;

class WindowListTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }

  Window Make(const char* title, SInt16 kind, bool visible) {
    Window window = LoadWindow("Connection");
    window.SetKind(kind);
    window.SetTitle(title);
    if (visible) window.Show();
    return window;
  }
};

TEST_F(WindowListTest, CountsIndexesAndFindsByKindAndName) {
  // Shown back to front: "plain" (not a program window), "beta", "alpha";
  // the transcript stays hidden.
  Window transcript = Make("Transcript", 10, false);
  Window plain = Make("plain", 3, true);
  Window beta = Make("beta", 9, true);
  Window alpha = Make("alpha", 9, true);
  alpha.Select();

  EXPECT_TRUE(IsProgramWindow(alpha.Get()));
  EXPECT_FALSE(IsProgramWindow(plain.Get()));
  EXPECT_FALSE(IsProgramWindow(nullptr));

  EXPECT_EQ(CountWindows(0), 3);
  EXPECT_EQ(CountWindows(9), 2);
  EXPECT_EQ(CountWindows(10), 0);
  EXPECT_EQ(IndexOfWindow(alpha.Get(), 9), 1);
  EXPECT_EQ(IndexOfWindow(beta.Get(), 9), 2);
  EXPECT_EQ(IndexOfWindow(plain.Get(), 0), 3);
  EXPECT_EQ(IndexOfWindow(plain.Get(), 9), 0);
  EXPECT_EQ(IndexOfWindow(transcript.Get(), 10), 0);

  EXPECT_EQ(WindowByIndex(1, 9), alpha.Get());
  EXPECT_EQ(WindowByIndex(2, 9), beta.Get());
  EXPECT_EQ(WindowByIndex(3, 9), nullptr);
  EXPECT_EQ(WindowByIndex(0, 9), nullptr);
  EXPECT_EQ(WindowByIndex(3, 0), plain.Get());

  EXPECT_EQ(WindowByName("beta", 9), beta.Get());
  EXPECT_EQ(WindowByName("beta", 10), nullptr);
  EXPECT_EQ(WindowByName("Transcript", 0), transcript.Get());  // hidden windows have names too
  EXPECT_EQ(WindowByName("BETA", 0), nullptr);                 // byte for byte
  EXPECT_EQ(WindowByName("plain", 0), nullptr);                // not a program window

  // A sheet is counted among the visible windows but never named by position.
  auto sheet = CreateStandardSheet(kAlertCautionAlert, "Sure?", std::nullopt,
                                   AlertParams("OK", std::nullopt, std::nullopt, {}, 1, 0));
  sheet.Show(alpha);
  ASSERT_TRUE(RunLoopUntil([&] { return CountWindows(0) == 4; }));
  for (long index = 1; index <= 4; ++index) EXPECT_NE(WindowByIndex(index, 0), sheet.Get()) << index;
}

TEST_F(WindowListTest, ClassesAndKindsMapBothWays) {
  struct Case {
    DescType object_class;
    SInt16 kind;
    DescType back;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE("cQWA"), 9, FOUR_CHAR_CODE("cQWA")},  {FOUR_CHAR_CODE("cQWB"), 2, FOUR_CHAR_CODE("cwin")},
      {FOUR_CHAR_CODE("cQWC"), 10, FOUR_CHAR_CODE("cQWC")}, {FOUR_CHAR_CODE("cQWD"), 11, FOUR_CHAR_CODE("cQWD")},
      {FOUR_CHAR_CODE("cQWE"), 11, FOUR_CHAR_CODE("cQWD")}, {FOUR_CHAR_CODE("cQWF"), 10, FOUR_CHAR_CODE("cQWC")},
      {FOUR_CHAR_CODE("cQWG"), 12, FOUR_CHAR_CODE("cQWG")}, {FOUR_CHAR_CODE("cwin"), 2, FOUR_CHAR_CODE("cwin")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassToWindowKind(c.object_class), c.kind);
    EXPECT_EQ(WindowKindToClass(ClassToWindowKind(c.object_class)), c.back);
  }
}

}  // namespace
