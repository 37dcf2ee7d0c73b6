// Every remote test program reads settings from a temporary home, never the user's.
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace {

class RemoteTestHome : public testpeers::TestHome {
 public:
  RemoteTestHome() : TestHome("remote-test") {}
  // As the application does at start-up, before an item's type is asked for.
  void SetUp() override {
    StartInternetConfig();
    LoadPreferences();
  }
};

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new RemoteTestHome);

}  // namespace
