/*
 * Creates one TestHome during static initialization, hands it to GoogleTest as an environment, and
 * shares it through Home().
 */
#include "tests/net_store/store_test_support.h"

namespace netstore {
namespace {

testpeers::TestHome* const home = new testpeers::TestHome("net-store-test", "QUOLT_NET_STORE_TEST_HOME");
testing::Environment* const registered = testing::AddGlobalTestEnvironment(home);

}  // namespace

const testpeers::TestHome& Home() { return *home; }

}  // namespace netstore
