#include "engine/SleepGuard.h"
#include "platform/SystemConfiguration/IOPower.h"
#include "tests/engine/connection_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A message bus of the test's own, which the program takes for the system
// bus, with or without a stand-in for logind's inhibitors on it.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool with_logind) {
    address_ = "unix:path=" + folder_ / "bus";
    daemon_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address_},
        std::map<std::string, std::string>{}, folder_ / "daemon.log");
    ready_ = LoopUntil([&] { return access((folder_ / "bus").c_str(), F_OK) == 0 || !daemon_->Running(); }) &&
             daemon_->Running();
    if (ready_ && with_logind) {
      std::string script = std::string(getenv("QUOLT_SOURCE_DIR")) + "/tests/support/fake_logind.py";
      logind_ = std::make_unique<testpeers::Process>(std::vector<std::string>{"/usr/bin/python3", script, address_},
                                                     std::map<std::string, std::string>{}, folder_ / "logind.log");
      ready_ = LoopUntil([&] { return LogindSaid("ready") || !logind_->Running(); }) && logind_->Running();
    }
    if (ready_) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSystemBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  bool Ready() const { return ready_; }
  std::string Why() const { return ReadText(folder_ / "daemon.log") + ReadText(folder_ / "logind.log"); }
  std::string LogindLog() const { return ReadText(folder_ / "logind.log"); }
  bool LogindSaid(const std::string& text) const { return LogindLog().find(text) != std::string::npos; }
  size_t LogindCount(const std::string& text) const {
    std::string log = LogindLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

 private:
  testpeers::TempFolder folder_{"systembus"};
  std::string address_;
  std::unique_ptr<testpeers::Process> daemon_, logind_;
  bool ready_ = false;
};

const char* const kPowerFunctions[] = {"IORegisterForSystemPower", "IODeregisterForSystemPower", "IOAllowPowerChange",
                                       "IOCancelPowerChange", "IONotificationPortGetRunLoopSource"};

class SleepGuard : public ConnectionTest {};

TEST_F(SleepGuard, WithoutLogindThePowerFunctionsAreNotFoundNorCalled) {
  PrivateSystemBus bus(false);
  ASSERT_TRUE(bus.Ready()) << bus.Why();
  for (const char* name : kPowerFunctions) EXPECT_EQ(IOPowerFunction(name), nullptr) << name;
  TransferWindow* tw = Window();
  set_conn_state(tw, GETTING_LIST);
  EXPECT_EQ(tw->power_busy, 1);
  EXPECT_EQ(tw->power_port, nullptr);
  EXPECT_EQ(tw->power_connection, 0u);
  set_conn_state(tw, IDLE);
  EXPECT_EQ(tw->power_busy, 0);
  EXPECT_FALSE(IOPowerInhibitorHeld());
}

// The engine looks the functions up once per run, so this runs in a
// process of its own.
int BusyWindowsHoldOneIdleInhibitor() {
  PrivateSystemBus bus(true);
  auto fail = [&](const std::string& why) {
    std::cerr << why << "\n" << bus.LogindLog() << std::endl;
    return 1;
  };
  if (!bus.Ready()) return fail("no bus: " + bus.Why());
  for (const char* name : kPowerFunctions)
    if (IOPowerFunction(name) == nullptr) return fail(std::string("not found: ") + name);
  make_window_table();
  TransferWindow* first = take_free_window(std::make_unique<TestView>());
  TransferWindow* second = take_free_window(std::make_unique<TestView>());
  set_conn_state(first, IDLE);
  set_conn_state(first, TICKLING);
  if (IOPowerInhibitorHeld() || bus.LogindSaid("inhibit")) return fail("quiet states inhibit");
  set_conn_state(first, GETTING_LIST);
  if (!LoopUntil([&] { return bus.LogindSaid("inhibit idle Quolt block"); })) return fail("no inhibitor taken");
  if (!IOPowerInhibitorHeld() || first->power_port == nullptr) return fail("not held");
  set_conn_state(second, GET_RETRIEVING);
  set_conn_state(first, IDLE);
  Drain();
  if (!IOPowerInhibitorHeld() || bus.LogindSaid("released")) return fail("released while a window is busy");
  if (bus.LogindCount("inhibit") != 1) return fail("more than one inhibitor");
  set_conn_state(second, IDLE_DISC);
  if (!LoopUntil([&] { return bus.LogindSaid("released"); })) return fail("never released");
  if (IOPowerInhibitorHeld()) return fail("still held");
  // A window busy again takes it again; closing it gives it back.
  set_conn_state(first, ABORTING);
  if (!LoopUntil([&] { return bus.LogindCount("inhibit") == 2; })) return fail("not taken again");
  free_window_record(first);
  if (!LoopUntil([&] { return bus.LogindCount("released") == 2; })) return fail("not given back at closing");
  free_window_record(second);
  return 0;
}

TEST_F(SleepGuard, BusyWindowsHoldOneLogindIdleInhibitor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(BusyWindowsHoldOneIdleInhibitor()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
