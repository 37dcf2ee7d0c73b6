// The window tests read settings from a temporary home, never the user's;
// a test's second process (the next start of the program) shares it.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("ui-test", "QUOLT_UI_TEST_HOME"));

}  // namespace
