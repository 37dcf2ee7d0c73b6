// The editor's and the menu sections' tests read and write settings in a
// temporary home, never the user's.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("editor-test"));

}  // namespace
