/*
 * Builds the fixture bundle's path from QUOLT_TEST_DATA, which must be set beforehand.
 */
#include "tests/core/core_test_support.h"

#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstdlib>

void FixtureBundleTest::SetUp() {
  std::string folder = std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle";
  QuoltSetMainBundlePath(folder.c_str());
}
