/*
 * Offers a set of IOKit power calls, looked up by name through IOPowerFunction, on top of logind.
 * Each registration is a number with a flag saying whether it holds off sleep; refusing a power
 * change sets the flag, allowing one clears it. After each such change UpdateInhibitor compares
 * the flags with the single shared inhibitor descriptor, and takes or closes it to match.
 */
#include "platform/SystemConfiguration/IOPower.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <map>

namespace {

const char kLogind[] = "org.freedesktop.login1";

struct Registration {
  bool holding = false;
};

std::map<io_connect_t, Registration>& Registrations() {
  static std::map<io_connect_t, Registration> registrations;
  return registrations;
}

io_connect_t g_last_connection = 0;
// The descriptor from logind, or -1. logind keeps the inhibitor for as long as the descriptor
// stays open.
int g_inhibitor = -1;

// The system bus, at the address the environment names when it names one.
QDBusConnection SystemBus() {
  const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return QDBusConnection::systemBus();
  // Qt finds connections by name, so having the address in the name gives one connection per
  // address, used again on later calls.
  return QDBusConnection::connectToBus(QString::fromLocal8Bit(address),
                                       QStringLiteral("quolt-system-bus ") + QString::fromLocal8Bit(address));
}

bool LogindPresent() {
  QDBusConnection bus = SystemBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kLogind);
  if (registered.isValid() && registered.value()) return true;
  // A service that is not running but can be activated counts as present, since the bus starts it
  // on the first call.
  QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kLogind);
}

void TakeInhibitor() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("idle") << QString("Quolt") << QString("A connection is transferring") << QString("block");
  QDBusReply<QDBusUnixFileDescriptor> reply = SystemBus().call(call);
  // A refused inhibitor leaves the system free to sleep, as a failed
  // registration did.
  if (!reply.isValid() || !reply.value().isValid()) return;
  // The reply closes its own descriptor when it goes out of scope, so a duplicate is kept.
  g_inhibitor = dup(reply.value().fileDescriptor());
}

void UpdateInhibitor() {
  bool wanted = false;
  for (const auto& [connection, registration] : Registrations()) wanted = wanted || registration.holding;
  // One inhibitor serves all registrations. If 1 and 2 both hold, allowing on 1 changes nothing;
  // allowing on 2 closes it. After a refusal g_inhibitor is still -1, so the next update with a
  // holder asks again.
  if (wanted && g_inhibitor < 0) {
    TakeInhibitor();
  } else if (!wanted && g_inhibitor >= 0) {
    close(g_inhibitor);
    g_inhibitor = -1;
  }
}

io_connect_t RegisterForSystemPower(void*, IONotificationPortRef* port, IOServiceInterestCallback,
                                    io_object_t* notifier) {
  // Numbers start at 1, which leaves 0 free to mean no registration.
  io_connect_t connection = ++g_last_connection;
  Registrations()[connection] = Registration{};
  // The port and the notifier name the registration.
  if (port != nullptr) *port = reinterpret_cast<IONotificationPortRef>(uintptr_t(connection));
  if (notifier != nullptr) *notifier = connection;
  return connection;
}

IOReturn DeregisterForSystemPower(io_object_t* notifier) {
  // Erased before the update, so a registration that was still holding no longer counts. A second
  // call finds 0 in the notifier and gets kIOReturnBadArgument.
  if (notifier == nullptr || Registrations().erase(*notifier) == 0) return kIOReturnBadArgument;
  *notifier = 0;
  UpdateInhibitor();
  return kIOReturnSuccess;
}

IOReturn SetHolding(io_connect_t connection, bool holding) {
  auto found = Registrations().find(connection);
  if (found == Registrations().end()) return kIOReturnBadArgument;
  found->second.holding = holding;
  UpdateInhibitor();
  return kIOReturnSuccess;
}

IOReturn AllowPowerChange(io_connect_t connection, long) { return SetHolding(connection, false); }
IOReturn CancelPowerChange(io_connect_t connection, long) { return SetHolding(connection, true); }

// logind's answers need no source in the program's run loop.
CFRunLoopSourceRef NotificationPortGetRunLoopSource(IONotificationPortRef) { return nullptr; }

}  // namespace

void* IOPowerFunction(const char* name) {
  // Callers look up once; each lookup asks the bus afresh.
  if (!LogindPresent()) return nullptr;
  struct Entry {
    const char* name;
    void* function;
  };
  // The pointers lose their types here; a caller has to cast each one back to its function's own
  // signature.
  static const Entry kFunctions[] = {
      {"IORegisterForSystemPower", reinterpret_cast<void*>(&RegisterForSystemPower)},
      {"IODeregisterForSystemPower", reinterpret_cast<void*>(&DeregisterForSystemPower)},
      {"IOAllowPowerChange", reinterpret_cast<void*>(&AllowPowerChange)},
      {"IOCancelPowerChange", reinterpret_cast<void*>(&CancelPowerChange)},
      {"IONotificationPortGetRunLoopSource", reinterpret_cast<void*>(&NotificationPortGetRunLoopSource)}};
  for (const Entry& entry : kFunctions)
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  return nullptr;
}

// Stays false when logind refused, even while a registration is holding.
bool IOPowerInhibitorHeld() { return g_inhibitor >= 0; }
