// The selection tests read and write settings and temporary files in a
// temporary home, never the user's.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("selection-test"));

}  // namespace
