// The permission texts of the Info window: what each form accepts, what it
// writes, and how several items' permissions merge and are applied.
#include "windows/items/InfoPermissions.h"

#include <gtest/gtest.h>

namespace {

TEST(InfoPermissions, TextsAreReadOnlyWhole) {
  struct Case {
    const char* text;
    std::optional<std::pair<SInt32, UInt16>> read;
  } cases[] = {
      {"755", std::make_pair(kNumericPermissions, UInt16(0755))},
      {"075", std::make_pair(kNumericPermissions, UInt16(0075))},
      {"0755", std::make_pair(kNumericPermissions, UInt16(0755))},
      {"2755", std::make_pair(kNumericPermissions, UInt16(02755))},
      {"000", std::make_pair(kNumericPermissions, UInt16(0))},
      {"rwxrw-rw-", std::make_pair(kLsPermissions, UInt16(0766))},
      {"---------", std::make_pair(kLsPermissions, UInt16(0))},
      {"u=rwx,g=rw,o=rw", std::make_pair(kChmodPermissions, UInt16(0766))},
      {"u=,g=,o=", std::make_pair(kChmodPermissions, UInt16(0))},
      {"u=rw,g=r,o=", std::make_pair(kChmodPermissions, UInt16(0640))},
      {"75", std::nullopt},
      {"758", std::nullopt},
      {"97550", std::nullopt},
      {"07550", std::nullopt},
      {"u=wr,g=r,o=r", std::nullopt},
      {" 755", std::nullopt},
      {"755 ", std::nullopt},
      {"u=rwx, g=rw,o=rw", std::nullopt},
      {"RWXrw-rw-", std::nullopt},
      {"U=rwx,g=rw,o=rw", std::nullopt},
      {"rwxrw-rw", std::nullopt},
      {"rwxrw-rw--", std::nullopt},
      {"wrxrw-rw-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePermissionsText(c.text), c.read);
    EXPECT_EQ(IsPermissionsTextValid(c.text), c.read.has_value());
  }
}

TEST(InfoPermissions, EachStyleWritesAFormItReadsBack) {
  struct Case {
    UInt16 bits;
    UInt16 special;
    const char* numeric;
    const char* ls;
    const char* chmod;
  } cases[] = {
      {0644, 0, "644", "rw-r--r--", "u=rw,g=r,o=r"},
      {0044, 0, "044", "---r--r--", "u=,g=r,o=r"},
      {0000, 0, "000", "---------", "u=,g=,o="},
      {0640, 0, "640", "rw-r-----", "u=rw,g=r,o="},
      {0755, 02000, "2755", "rwxr-xr-x", "u=rwx,g=rx,o=rx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numeric);
    const PermissionState state{c.bits, kAllPermissionBits};
    EXPECT_EQ(PermissionsText(state, kNumericPermissions, c.special), c.numeric);
    EXPECT_EQ(PermissionsText(state, kLsPermissions, c.special), c.ls);
    EXPECT_EQ(PermissionsText(state, kChmodPermissions, c.special), c.chmod);
    for (SInt32 style : {kNumericPermissions, kLsPermissions, kChmodPermissions}) {
      auto read = ParsePermissionsText(PermissionsText(state, style, c.special));
      ASSERT_TRUE(read);
      EXPECT_EQ(read->first, style);
      EXPECT_EQ(read->second & kAllPermissionBits, c.bits);
    }
  }
  // A bit that is not known for all items leaves the text empty.
  EXPECT_EQ(PermissionsText(PermissionState{0600, 0733}, kNumericPermissions), "");
  EXPECT_EQ(PermissionsText(PermissionState{0644, kAllPermissionBits}, 3), "");
}

TEST(InfoPermissions, SeveralItemsKeepTheirOwnBitsWhereTheBoxesWereMixed) {
  PermissionState state{0644, kAllPermissionBits};
  state = MergePermissions(state, 0600);
  EXPECT_EQ(state, (PermissionState{0600, 0733}));
  // The user clears others' read: it becomes known and clear.
  const PermissionState wanted{0600, 0737};
  EXPECT_EQ(ApplyPermissionState(wanted, 0644), 0640);
  EXPECT_EQ(ApplyPermissionState(wanted, 0600), 0600);
  // Setuid, setgid and sticky are never in the boxes, and always kept.
  EXPECT_EQ(ApplyPermissionState(PermissionState{0770, kAllPermissionBits}, 02775), 02770);
  EXPECT_EQ(ApplyPermissionState(PermissionState{0771, kAllPermissionBits}, 07775), 07771);
}

}  // namespace
