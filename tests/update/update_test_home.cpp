// The update tests keep their settings in a home of their own.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("update-test"));

}  // namespace
