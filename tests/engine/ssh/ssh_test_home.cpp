// The ssh tests keep their preferences (and the recent connections their
// listings note) in a home of their own, never the user's.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("engine-ssh-test"));

}  // namespace
