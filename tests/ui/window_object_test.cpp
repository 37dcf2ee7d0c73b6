// From a window back to the object that owns it.
#include "tests/ui/ui_test_support.h"
#include "ui/WindowObject.h"

#include <QWidget>

#include <stdexcept>
#include <string>

namespace Utilities {
namespace {

// Ties a window to the object that owns it and reads the owner back by a type the caller names.
// The type it was stored under gives the same address, a window without an owner gives null, and a
// wrong or unrecorded type throws a logic_error instead of handing out the address.
struct ConnectionRecord {
  int number = 7;
};

struct ShortcutsRecord {
  std::string name = "Shortcuts";
};

class WindowObjectTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
  Window window_{QuoltWindowFromWidget(new QWidget)};
};

void ExpectWrongTypeFails(const WindowRef& window) {
  try {
    GetWindowObject<ShortcutsRecord>(window);
    ADD_FAILURE() << "a window object read as another type";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("Assertion ("), std::string::npos) << error.what();
  }
}

TEST_F(WindowObjectTest, TheOwnerIsFoundByItsOwnTypeOnly) {
  EXPECT_EQ(GetWindowObject<ConnectionRecord>(window_), nullptr);
  ConnectionRecord record;
  SetWindowObject(window_, &record);
  EXPECT_EQ(GetWindowObject<ConnectionRecord>(window_), &record);
  EXPECT_EQ(GetWindowObject<ConnectionRecord>(window_)->number, 7);
  ExpectWrongTypeFails(window_);

  ClearWindowObject(window_);
  EXPECT_EQ(GetWindowObject<ConnectionRecord>(window_), nullptr);
  // After clearing, the other type gives null as well and no longer throws, so no trace of the old
  // type remains.
  EXPECT_EQ(GetWindowObject<ShortcutsRecord>(window_), nullptr);
}

TEST_F(WindowObjectTest, AnAddressLeftWithoutItsTypeIsNeverHandedOut) {
  ConnectionRecord record;
  // Writes the address straight into the window, bypassing SetWindowObject, so no type is recorded
  // with it.
  SetWRefCon(window_.Get(), &record);
  try {
    GetWindowObject<ConnectionRecord>(window_);
    ADD_FAILURE() << "an address of unknown type handed out";
  } catch (const std::logic_error&) {
  }
}

TEST_F(WindowObjectTest, TheFullAddressComesBack) {
  // An object far above 4 GB would lose its high half in a 4-byte constant.
  auto* far = reinterpret_cast<ConnectionRecord*>(uintptr_t(0x7FF123456780));
  // The address is only compared, never read through, as no object lives there. Cut to 4 bytes it
  // would come back as 0x23456780, without the high half 0x7FF1.
  SetWindowObject(window_, far);
  EXPECT_EQ(GetWindowObject<ConnectionRecord>(window_), far);
  ClearWindowObject(window_);
}

}  // namespace
}  // namespace Utilities
