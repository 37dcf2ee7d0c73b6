#include "tests/windows/desktop/desktop_session.h"

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace desktoptest {

namespace {

struct Session {
  testpeers::XSession display{false};
  testpeers::TempFolder folder{"session-bus", 0700};
  std::unique_ptr<testpeers::Process> bus;
  std::string address;

  Session() {
    // The application object reads these when it is made, after this.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", display.Display().c_str(), 1);
    const std::string file = folder / "address";
    bus = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:tmpdir=" + folder.Path(), "--print-address=1"},
        std::map<std::string, std::string>{}, file);
    testpeers::WaitFor([&] {
      std::ifstream in(file);
      std::getline(in, address);
      return address.find("unix:") == 0 || !bus->Running();
    });
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
};

Session& TheSession() {
  static Session session;
  return session;
}

// Before main, so before the application object.
const bool started = [] {
  TheSession();
  return true;
}();

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("desktop-test"));

}  // namespace

const testpeers::XSession& Display() { return TheSession().display; }
const std::string& SessionBus() { return TheSession().address; }

}  // namespace desktoptest
