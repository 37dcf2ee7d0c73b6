// Typed values of windows, controls and menu items, one table of containers.
#include "core/Errors.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Utilities {
namespace {

// A slot is keyed by a creator and a tag. Two creators and two tags give four separate keys, and
// kTag is the one the containers' Slot() takes by default.
constexpr OSType kApplication = FOUR_CHAR_CODE("QuLT");
constexpr OSType kToolkit = FOUR_CHAR_CODE("UTLS");
constexpr OSType kTag = FOUR_CHAR_CODE("TeST");
constexpr OSType kFlagTag = FOUR_CHAR_CODE("FlaG");

// Counts its live copies, so that every copy a slot makes is seen to go.
struct Counted {
  // Static, so it outlives a single test; the fixture's SetUp puts it back to 0.
  static int live;
  explicit Counted(std::string v) : value(std::move(v)) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  // Assignment changes the text of an object that is already counted, so the count stays. The
  // declared copy constructor also suppresses an implicit move, so handing on a temporary makes a
  // counted copy.
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  std::string value;
};
int Counted::live = 0;

// A failure with a status of the Manager, for window and control properties.
template <class F>
void ExpectStatus(F call, OSStatus status) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), status);
  }
}

// Looks for the condition in parentheses inside the message, so the text passed in must match the
// asserted expression character for character, spaces included.
template <class F>
void ExpectAssertion(F call, const std::string& condition) {
  try {
    call();
    ADD_FAILURE() << "no assertion";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("(" + condition + ")"), std::string::npos) << error.what();
  }
}

class WindowContainer {
 public:
  // The window is made from top_, which is declared first and therefore initialised first. The
  // optional lets Destroy() drop the window while the container object lives on.
  WindowContainer() : top_(new QWidget), window_(std::in_place, QuoltWindowFromWidget(top_)) {}
  template <class T, OSType Creator, OSType Tag = kTag>
  WindowPropertyTag<T> Slot() const {
    return WindowPropertyTag<T>(*window_, Creator, Tag);
  }
  // Each container states how GetValue() on a missing heap value fails: windows and controls with
  // a status, menu items with an assertion. The typed tests call this instead of testing for the
  // container's type.
  template <class F>
  void ExpectMissingHeapValueFails(F call) const {
    ExpectStatus(call, -5604);
  }
  void Destroy() {
    // The flush follows the reset so that deletions it leaves pending are done before the caller
    // checks Counted::live.
    window_.reset();
    FlushDeletions();
  }

 private:
  QWidget* top_;
  std::optional<Window> window_;
};

class ControlContainer {
 public:
  ControlContainer()
      : top_(new QWidget),
        window_(QuoltWindowFromWidget(top_)),
        field_(new QLineEdit(top_)),
        control_(QuoltControlFromWidget(field_)) {}
  template <class T, OSType Creator, OSType Tag = kTag>
  ControlPropertyTag<T> Slot() const {
    return ControlPropertyTag<T>(control_, Creator, Tag);
  }
  template <class F>
  void ExpectMissingHeapValueFails(F call) const {
    ExpectStatus(call, -5604);
  }
  // The control goes, its window stays.
  void Destroy() { delete field_; }

 private:
  QWidget* top_;
  Window window_;
  // A child of top_. Deleting it early is allowed, as Qt takes a deleted child off its parent, but
  // the pointer then dangles, so Destroy() may run only once per container.
  QLineEdit* field_;
  ControlRef control_;
};

class MenuItemContainer {
 public:
  MenuItemContainer() : menu_(0, 0), item_(menu_.Append("Item")) {}
  // Here creator and tag are part of the slot's type, and its constructor takes just the item; the
  // other two containers pass them as arguments.
  template <class T, OSType Creator, OSType Tag = kTag>
  MenuItemPropertyTag<Creator, Tag, T> Slot() const {
    return MenuItemPropertyTag<Creator, Tag, T>(item_);
  }
  template <class F>
  void ExpectMissingHeapValueFails(F call) const {
    ExpectAssertion(call, "Exists()");
  }
  // The item's action goes, by whatever path: its menu stays.
  void Destroy() { delete QuoltActionOfMenuItem(menu_.Get(), item_.GetIndex()); }

 private:
  Menu menu_;
  MenuItemRef item_;
};

template <class Container>
class DataTagTest : public testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { FlushDeletions(); }
  Container container_;
};

using Containers = testing::Types<WindowContainer, ControlContainer, MenuItemContainer>;
// Every TYPED_TEST below runs once per container. As the container's type depends on the
// parameter, calls to Slot need the "template" keyword.
TYPED_TEST_SUITE(DataTagTest, Containers);

TYPED_TEST(DataTagTest, AnUnsetSlotReadsEmptyAndItsValueFails) {
  auto heap = this->container_.template Slot<Counted, kApplication>();
  auto plain = this->container_.template Slot<UInt32, kApplication, kFlagTag>();
  EXPECT_FALSE(heap.Exists());
  EXPECT_FALSE(heap.Get());
  EXPECT_FALSE(plain.Get());
  this->container_.ExpectMissingHeapValueFails([&] { heap.GetValue(); });
  // Plain values are properties of the container itself, for menu items too.
  ExpectStatus([&] { plain.GetValue(); }, -5604);
  heap.Remove();  // nothing there: nothing happens
  plain.Remove();
  EXPECT_EQ(Counted::live, 0);
}

TYPED_TEST(DataTagTest, ASecondHeapSetFreesTheFirstCopy) {
  auto slot = this->container_.template Slot<Counted, kApplication>();
  slot.Set(Counted("first"));
  // The temporary is gone at the end of the statement above, so the one left is the slot's own
  // copy.
  EXPECT_EQ(Counted::live, 1);
  slot.Set(Counted("second"));
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(slot.GetValue().value, "second");
  std::optional<Counted> read = slot.Get();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value, "second");
  EXPECT_EQ(Counted::live, 2);  // what was read is a copy of its own
  // Drops the copy that was read, so the count of 0 below depends on the slot alone.
  read.reset();
  slot.Remove();
  EXPECT_EQ(Counted::live, 0);
  EXPECT_FALSE(slot.Exists());
}

TYPED_TEST(DataTagTest, TheContainerFreesItsHeapValuesOnce) {
  auto removed = this->container_.template Slot<Counted, kApplication>();
  auto kept = this->container_.template Slot<Counted, kToolkit>();
  removed.Set(Counted("removed before the container goes"));
  removed.Remove();
  kept.Set(Counted("a"));
  kept.Set(Counted("b"));
  // Three values were set: one was removed and "a" was replaced, so only "b" is left for the
  // container to free. Freeing any of them twice would take the count below 0.
  EXPECT_EQ(Counted::live, 1);
  this->container_.Destroy();
  // Every dispose action ran; the one of the removed value freed nothing more.
  EXPECT_EQ(Counted::live, 0);
}

TYPED_TEST(DataTagTest, TheSlotsOfTheTwoCreatorsAreSeparate) {
  auto application = this->container_.template Slot<Counted, kApplication>();
  auto toolkit = this->container_.template Slot<Counted, kToolkit>();
  auto applicationFlag = this->container_.template Slot<bool, kApplication, kFlagTag>();
  auto toolkitFlag = this->container_.template Slot<bool, kToolkit, kFlagTag>();
  application.Set(Counted("QuLT"));
  toolkit.Set(Counted("UTLS"));
  applicationFlag.Set(true);
  toolkitFlag.Set(false);
  EXPECT_EQ(application.GetValue().value, "QuLT");
  EXPECT_EQ(toolkit.GetValue().value, "UTLS");
  // Comparing with a filled optional tells a stored false from an unset slot, which a plain truth
  // test of the value would not.
  EXPECT_EQ(applicationFlag.Get(), std::optional<bool>(true));
  EXPECT_EQ(toolkitFlag.Get(), std::optional<bool>(false));
  application.Remove();
  applicationFlag.Remove();
  EXPECT_FALSE(application.Get());
  EXPECT_FALSE(applicationFlag.Get());
  EXPECT_EQ(toolkit.GetValue().value, "UTLS");
  EXPECT_EQ(toolkitFlag.Get(), std::optional<bool>(false));
  // The application's copy went with Remove(), the toolkit's remains, and the flags are not
  // Counted.
  EXPECT_EQ(Counted::live, 1);
}

TYPED_TEST(DataTagTest, APlainRectReadsBackInItsOrder) {
  auto slot = this->container_.template Slot<Rect, kApplication>();
  // The initialisers run top, left, bottom, right. Four different numbers, one negative, make a
  // swapped field or a lost sign visible.
  slot.Set(Rect{10, -20, 300, 400});
  Rect read = slot.GetValue();
  EXPECT_EQ(read.top, 10);
  EXPECT_EQ(read.left, -20);
  EXPECT_EQ(read.bottom, 300);
  EXPECT_EQ(read.right, 400);
}

TYPED_TEST(DataTagTest, ASlotOfAnotherTypeNeverReadsTheValueAsItsOwn) {
  this->container_.template Slot<Counted, kApplication>().Set(Counted("text"));
  auto other = this->container_.template Slot<std::string, kApplication>();
  // Same creator and tag, so both slots address one cell; the type recorded there is Counted, not
  // std::string, and the read is refused.
  ExpectAssertion([&] { other.GetValue(); }, "cell.type != nullptr && *cell.type == typeid(T)");
  auto original = this->container_.template Slot<Counted, kApplication>();
  // The refused read must leave the stored value intact for a slot of the right type.
  EXPECT_EQ(original.GetValue().value, "text");
}

}  // namespace
}  // namespace Utilities
