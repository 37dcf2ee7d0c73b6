// The preferences (where resume records are stored) and the listing cache of
// these tests live in a home of their own.
#include "tests/support/TestHome.h"

namespace {

testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("engine-resume-test"));

}  // namespace
