// The list file tests read and write settings in a temporary home, never the
// user's.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("shortcut-files-test"));

}  // namespace
