// Session options and the two bytes and count that records keep of them.
#include "remote/SessionOptions.h"

#include <gtest/gtest.h>

namespace {

using SO = SessionOptions;

}  // namespace

TEST(SessionOptionsTest, FromRecordCodes) {
  struct Case {
    UInt8 kind, flag;
    UInt32 retries;
    SO expected;
  };
  const Case cases[] = {
      {0, 0, 0, SO()},
      {3, 1, 0, SO(SO::kAuthNone, SO::kProtectionBoth, 0)},  // SFTP
      {1, 0, 5, SO(SO::kAuthGSSAPI, SO::kProtectionClear, 5)},
      {2, 1, 65535, SO(SO::kAuthKerberosIV, SO::kProtectionBoth, 65535)},
      {7, 1, 3, SO(SO::kAuthNone, SO::kProtectionBoth, 3)},  // an unknown kind
      {0, 0xff, 0, SO(SO::kAuthNone, SO::kProtectionBoth, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " flag " << int(c.flag));
    EXPECT_EQ(SessionOptionsFromRecord(c.kind, c.flag, 0xdeadbeef, c.retries), c.expected);
  }
}

TEST(SessionOptionsTest, ToRecordAndBackLosesOnlyTheProtectionLevel) {
  struct Case {
    SO options;
    UInt8 kind, flag;
    SO read_back;
  };
  const Case cases[] = {
      {SO(), 0, 0, SO()},
      {SO(SO::kAuthKerberosIV, SO::kProtectionBoth, 4), 2, 1, SO(SO::kAuthKerberosIV, SO::kProtectionBoth, 4)},
      // Integrity and encryption alone come back as both.
      {SO(SO::kAuthGSSAPI, SO::kProtectionIntegrity, 0), 1, 1, SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0)},
      {SO(SO::kAuthGSSAPI, SO::kProtectionEncryption, 9), 1, 1, SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 9)},
      // Protection without a security mechanism keeps the flag, not the level.
      {SO(SO::kAuthNone, SO::kProtectionIntegrity, 0), 0, 1, SO(SO::kAuthNone, SO::kProtectionBoth, 0)},
      // Codes the record has no kind for read back as none.
      {SO(5, SO::kProtectionClear, 0), 0, 0, SO()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "auth " << c.options.GetAuthentication() << " protection "
                                    << c.options.GetProtection());
    UInt8 kind = 0xee, flag = 0xee;
    UInt64 retries = ~0ull;
    SessionOptionsToRecord(c.options, kind, flag, retries);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(retries, UInt64(c.options.GetRetryCount()));
    EXPECT_EQ(SessionOptionsFromRecord(kind, flag, 0, UInt32(retries)), c.read_back);
  }
}

TEST(SessionOptionsTest, EqualityTakesEveryField) {
  EXPECT_EQ(SO(), SO(0, 0, 0));
  EXPECT_NE(SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 1), SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 2));
  EXPECT_NE(SO(SO::kAuthGSSAPI, 0, 0), SO(SO::kAuthKerberosIV, 0, 0));
  EXPECT_NE(SO(0, SO::kProtectionIntegrity, 0), SO(0, SO::kProtectionEncryption, 0));
  // The constructor stores what it is given; the dialogs check typed counts.
  EXPECT_EQ(SO(0, 0, 70000).GetRetryCount(), 70000);
}

TEST(SessionOptionsTest, TheRetryCountErrorHasItsTexts) {
  const SessionOptions::Error& error = SessionOptions::RetryCountError();
  EXPECT_EQ(error.Message(), "the number of retries is invalid");
  EXPECT_EQ(error.Explanation(), "The number of retries has to be between 1 and 65535, inclusive.");
  EXPECT_FALSE(error.GetHelpAction());
  EXPECT_STREQ(error.what(),
               "the number of retries is invalid (The number of retries has to be between 1 and 65535, inclusive.)");
}
