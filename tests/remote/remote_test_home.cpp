// Every remote test program reads settings from a temporary home, never the user's.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("remote-test"));

}  // namespace
