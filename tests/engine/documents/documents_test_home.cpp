// The document tests keep their settings (the key that tells documents saved
// here from others among them) in a home of their own: tests running side by
// side must not change each other's key.
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("documents-test", "QUOLT_DOCUMENTS_TEST_HOME"));

}  // namespace
