// The enumerators, classes and permission numbers of remote items, both
// ways.
#include "scripting/AppleEventDispatch.h"
#include "scripting/RemoteItemConversions.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteItemConversions, KindsClassesAndAuthenticationMapBothWays) {
  struct KindCase {
    SInt16 kind;
    OSType enumerator;
    SInt16 back;
    DescType object_class;
  };
  const KindCase kinds[] = {
      {0, FOUR_CHAR_CODE("hDir"), 1, cQHC},  {1, FOUR_CHAR_CODE("hDir"), 1, cQHC},
      {2, FOUR_CHAR_CODE("hFil"), 3, cQHB},  {3, FOUR_CHAR_CODE("hFil"), 3, cQHB},
      {4, FOUR_CHAR_CODE("hLnk"), 4, cQHA},  {-1, FOUR_CHAR_CODE("hUnk"), -1, cQHA},
      {7, FOUR_CHAR_CODE("hUnk"), -1, cQHA},
  };
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(ItemKindEnumForItemKind(c.kind), c.enumerator);
    EXPECT_EQ(ItemKindForItemKindEnum(c.enumerator), c.back);
    EXPECT_EQ(RemoteItemClassForItemKind(c.kind), c.object_class);
  }
  EXPECT_EQ(ItemKindForItemKindEnum(FOUR_CHAR_CODE("what")), -1);
  EXPECT_EQ(ItemKindForRemoteItemClass(cQHC), 1);
  EXPECT_EQ(ItemKindForRemoteItemClass(cQHB), 3);
  EXPECT_EQ(ItemKindForRemoteItemClass(cQHA), -1);
  EXPECT_EQ(ItemKindForRemoteItemClass(cRemoteURL), -1);

  const OSType authentication[] = {FOUR_CHAR_CODE("aClr"), FOUR_CHAR_CODE("aGSS"), FOUR_CHAR_CODE("aKCl"),
                                   FOUR_CHAR_CODE("aSFT")};
  for (SInt32 kind = 0; kind < 4; ++kind) {
    EXPECT_EQ(AuthenticationEnumForConnectionKind(kind), authentication[kind]);
    EXPECT_EQ(ConnectionKindForAuthenticationEnum(authentication[kind]), kind);
  }
  EXPECT_EQ(AuthenticationEnumForConnectionKind(9), FOUR_CHAR_CODE("aClr"));
  EXPECT_EQ(ConnectionKindForAuthenticationEnum(FOUR_CHAR_CODE("what")), 0);
}

TEST(RemoteItemConversions, PermissionsKeepTheirSpecialBitsAndRefuseDigitsAbove7) {
  struct Case {
    UInt32 bits;
    SInt32 decimal;
  };
  for (const Case& c : {Case{0755, 755}, Case{0640, 640}, Case{0, 0}, Case{02755, 2755}, Case{04711, 4711},
                        Case{07777, 7777}, Case{01777, 1777}}) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(PermissionsToDecimal(c.bits), c.decimal);
    UInt32 back = 0xDEAD;
    ASSERT_TRUE(DecimalToPermissions(c.decimal, &back));
    EXPECT_EQ(back, c.bits);
  }
  for (SInt32 refused : {789, 758, 8, 80, 800, 8755, 17777, 77777, -1}) {
    SCOPED_TRACE(refused);
    UInt32 bits = 0644;
    EXPECT_FALSE(DecimalToPermissions(refused, &bits));
    EXPECT_EQ(bits, 0644u);
  }
}

}  // namespace
