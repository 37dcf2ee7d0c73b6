/*
 * Looks up functions and data by bundle identifier and symbol name, using two symbols this program
 * defines itself. The lookup counter is read before and after each step, which shows when a search
 * really happens. A function's result is kept whether it was found or not, while missing data is
 * searched for again.
 */
#include "core/Bundle.h"

#include <gtest/gtest.h>

// Functions and data the program itself offers under C names, as substitutes do.
extern "C" int QuoltTestBundleAdd(int a, int b) { return a + b; }
// Written directly after extern "C" without braces, the constant gets external linkage. A plain
// const at namespace scope would be internal, and its name could not be found from outside.
extern "C" const int QuoltTestBundleConstant = 42;

namespace {

TEST(BundleFunction, APresentFunctionIsCalledAndLookedUpOnce) {
  Utilities::BundleFunction<int(int, int)> add("com.apple.CoreFoundation", "QuoltTestBundleAdd");
  // Read after construction, so the rise by one shows that the search waits for the first call.
  unsigned long before = Utilities::BundleLookupCount();
  EXPECT_EQ(5, add(2, 3));
  EXPECT_EQ(before + 1, Utilities::BundleLookupCount());
  EXPECT_FALSE(add.empty());
  EXPECT_EQ(9, add(4, 5));
  EXPECT_EQ(before + 1, Utilities::BundleLookupCount());
}

TEST(BundleFunction, AMissingFunctionIsEmptyAndThrowsWhenCalled) {
  struct Case {
    const char* bundle;
    const char* symbol;
  };
  // The last case names a symbol that does exist, so the unknown bundle alone must make the lookup
  // fail.
  const Case cases[] = {{"com.apple.framework.IOKit", "IORegisterForSystemPower"},
                        {"com.apple.ApplicationServices", "QuoltTestNoSuchFunction"},
                        {"com.example.NoSuchBundle", "QuoltTestBundleAdd"}};
  for (const Case& c : cases) {
    Utilities::BundleFunction<int(int, int)> missing(c.bundle, c.symbol);
    unsigned long before = Utilities::BundleLookupCount();
    EXPECT_TRUE(missing.empty()) << c.symbol;
    // Asking twice still costs one lookup, because the failure is remembered.
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(before + 1, Utilities::BundleLookupCount());
    ErrorReportSuppressor quiet;
    try {
      missing(1, 2);
      ADD_FAILURE() << "no exception";
    } catch (const boost::bad_function_call& error) {
      EXPECT_STREQ("call to empty boost::function", error.what());
    }
  }
}

TEST(BundleData, ReadsPresentDataAndRetriesMissingData) {
  BundleData<int> constant("com.apple.CoreFoundation", "QuoltTestBundleConstant");
  EXPECT_EQ(42, constant.Get());
  EXPECT_EQ(42, int(constant));
  BundleData<const void*> missing("com.apple.ApplicationServices", "QuoltTestNoSuchConstant");
  ErrorReportSuppressor quiet;
  for (int attempt = 0; attempt < 2; ++attempt) {
    unsigned long before = Utilities::BundleLookupCount();
    EXPECT_THROW(missing.Get(), std::logic_error);
    EXPECT_EQ(before + 1, Utilities::BundleLookupCount());
  }
}

}  // namespace
