// The firewall pane: one pop-up chooses no proxy, a SOCKS gateway or a kind
// of FTP proxy; the fields that kind uses are enabled, the others emptied.
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "scripting/EnumMaps.h"
#include "scripting/ScriptRecording.h"
#include "ui/TextFilters.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <charconv>

namespace prefs_window {

namespace {

constexpr UInt32 kNoProxy = FOUR_CHAR_CODE("PXY ");
constexpr UInt32 kSocks4 = FOUR_CHAR_CODE("SX4 ");
constexpr UInt32 kSocks43 = FOUR_CHAR_CODE("SX43");
constexpr UInt32 kSocks5 = FOUR_CHAR_CODE("SX5 ");
constexpr UInt16 kSocks4Version = 1024, kSocks43Version = 1072, kSocks5Version = 1280;
constexpr UInt16 kFTPPort = 21, kSocksPort = 1080;

// Which of host, port, user name, password and direct hosts apply.
struct Fields {
  // The constants below fill these by position, so a new or moved member would shift the meaning
  // of each of them.
  bool host, port, user, password, direct;
};
constexpr Fields kNone{false, false, false, false, false};
constexpr Fields kAll{true, true, true, true, true};
constexpr Fields kHostPortUser{true, true, true, false, true};
constexpr Fields kHostPort{true, true, false, false, true};
constexpr Fields kUserPassword{false, false, true, true, true};

// Inverts ProxyTypeToCommand by trying kinds 1 to 8, so there is no second table to keep in step.
// 0 means the command is no FTP proxy, and callers test for it.
SInt16 ProxyTypeOfCommand(UInt32 command) {
  for (SInt16 type = 1; type <= 8; ++type)
    if (ProxyTypeToCommand(type) == command) return type;
  return 0;
}

Fields FieldsForCommand(UInt32 command) {
  if (command == kNoProxy) return kNone;
  // The SOCKS 4 commands must be caught before the switch: ProxyTypeOfCommand gives 0 for them,
  // and the default would turn the user field off.
  if (command == kSocks4 || command == kSocks43) return kHostPortUser;
  switch (ProxyTypeOfCommand(command)) {
    case 1:
    case 2:
    case 7:
    case 8: return kAll;
    case 4: return kUserPassword;
    case 6: return kHostPortUser;
    // Kinds 3 and 5 land here, and so does SOCKS 5, whose kind is 0: host, port and direct hosts
    // apply, user and password do not.
    default: return kHostPort;
  }
}

Fields FieldsFromPreferences() {
  if (UseProxyServer.Get()) {
    const SInt16 type = ProxyType.Get();
    // The range test is needed because ProxyTypeToCommand answers an unknown kind with the command
    // of kind 5, which would enable host and port; a stored 9 gives no fields here.
    return type >= 1 && type <= 8 ? FieldsForCommand(ProxyTypeToCommand(type)) : kNone;
  }
  if (UseSocksGateway.Get()) {
    switch (SocksVersion.Get()) {
      case kSocks4Version:
      case kSocks43Version: return kHostPortUser;
      case kSocks5Version: return kHostPort;
      default: return kNone;
    }
  }
  return kNone;
}

void ApplyFields(const Utilities::WindowRef& window, const Fields& fields) {
  const std::pair<SInt32, bool> states[] = {{kProxyHost, fields.host},
                                            {kProxyPort, fields.port},
                                            {kProxyUser, fields.user},
                                            {kProxyPassword, fields.password},
                                            {kDirectHosts, fields.direct}};
  for (const auto& [number, on] : states) {
    Utilities::ControlRef field = ControlOf(window, number);
    // Disable before emptying: the handler bound by BindProxyField ignores a disabled field, so
    // the cleared text does not overwrite the stored setting.
    field.Enable(on);
    // A companion control numbered 50 higher follows the field's state, as 452 does for the host
    // field 402.
    ControlOf(window, number + 50).Enable(on);
    if (!on) field.SetText(std::string());
  }
}

// Host and port live in one setting as text, so each is read by parsing it, and changing one means
// writing both.
HostAddress CurrentProxyServer() { return HostAddress(Protocol::FTP, ProxyServer.Get()); }

// A default port shows as an empty field: with default 21, port 21 gives no text and 2121 gives
// "2121". Without a host the port is left out too.
std::string PortText(UInt16 port, UInt16 default_port, const std::string& host) {
  return host.empty() || port == default_port ? std::string() : std::to_string(port);
}

UInt32 SocksCommand() {
  switch (SocksVersion.Get()) {
    case kSocks5Version: return kSocks5;
    case kSocks4Version: return kSocks4;
    default: return kSocks43;
  }
}

void ProxyHostChanged(const std::string& text) {
  if (UseProxyServer.Get()) {
    const UInt16 port = CurrentProxyServer().GetPort();
    ProxyServer.Set(HostAddress(Protocol::FTP, text, port).GetDisplayText());
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pPxS"), ProxyServer.Get());
  } else if (UseSocksGateway.Get()) {
    SocksGateway.Set(text);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pSkH"), SocksGateway.Get());
  }
}

void ProxyPortChanged(const std::string& text) {
  UInt16 port = 0;
  if (!text.empty()) {
    // The whole text must be a number that fits 16 bits: "12a" stops early, "70000" is out of
    // range, and either leaves the setting as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The field's filter lets only whole numbers in range through.
    if (error != std::errc() || end != text.data() + text.size()) return;
  }
  if (UseProxyServer.Get()) {
    // An empty field or 0 stores the default port, 21 here and 1080 for SOCKS below; the host is
    // carried over from the stored server.
    ProxyServer.Set(
        HostAddress(Protocol::FTP, CurrentProxyServer().GetHost(), port == 0 ? kFTPPort : port).GetDisplayText());
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pPxS"), ProxyServer.Get());
  } else if (UseSocksGateway.Get()) {
    SocksGatewayPort.Set(port == 0 ? kSocksPort : port);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pSkP"), SInt16(SocksGatewayPort.Get()));
  }
}

// Emptying a field that does not apply stores nothing.
void BindProxyField(const Utilities::WindowRef& window, SInt32 number, void (*changed)(const std::string&),
                    const std::string& initial) {
  Utilities::ControlRef field = ControlOf(window, number);
  BindEditText(
      field,
      [field, changed](const std::string& text) {
        if (field.IsEnabled()) changed(text);
      },
      initial);
}

void ProxyUserChanged(const std::string& text) {
  ProxyUsername.Set(text);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pPUs"), text);
}
// The password lives in the secret store; the field never shows it, and a
// recorded script gets only the placeholder in its place.
void ProxyPasswordChanged(const std::string& text) {
  ProxyPassword.Set(text);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pPPw"), RecordedPasswordPlaceholder());
}
void DirectHostsChanged(const std::string& text) {
  DontProxyList.Set(text);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pDPD"), text);
}

}  // namespace

bool IsProxyCommand(UInt32 command) {
  return command == kNoProxy || command == kSocks4 || command == kSocks43 || command == kSocks5 ||
         ProxyTypeOfCommand(command) != 0;
}

void BindProxyControls(const Utilities::WindowRef& window) {
  UInt32 command = kNoProxy;
  std::string host, port;
  if (UseSocksGateway.Get()) {
    command = SocksCommand();
    host = SocksGateway.Get();
    port = PortText(SocksGatewayPort.Get(), kSocksPort, host);
  } else if (UseProxyServer.Get()) {
    command = ProxyTypeToCommand(ProxyType.Get());
    const HostAddress server = CurrentProxyServer();
    host = server.GetHost();
    port = PortText(server.GetPort(), kFTPPort, host);
  }
  ControlOf(window, kProxyPopup).SelectItemWithCommandID(command);
  ApplyFields(window, FieldsForCommand(command));
  BindProxyField(window, kProxyHost, ProxyHostChanged, host);
  BindProxyField(window, kProxyPort, ProxyPortChanged, port);
  ControlOf(window, kProxyPort).SetTextFilter(Utilities::IntegerTextFilter(0, 65535));
  BindProxyField(window, kProxyUser, ProxyUserChanged, ProxyUsername.Get());
  BindProxyField(window, kProxyPassword, ProxyPasswordChanged, ProxyPassword.Get());
  BindProxyField(window, kDirectHosts, DirectHostsChanged, DontProxyList.Get());
  // Binding has put the stored user, password and direct hosts into their fields whatever the
  // kind; this pass empties those that do not apply, and the handlers store nothing for them.
  ApplyFields(window, FieldsFromPreferences());
}

void ProxyCommandChosen(const Utilities::WindowRef& window, UInt32 command) {
  const bool socks = command == kSocks4 || command == kSocks43 || command == kSocks5;
  const SInt16 type = ProxyTypeOfCommand(command);
  // Both switches are set before any field's text, because ProxyHostChanged and ProxyPortChanged
  // choose the setting to write by them; with the old values a SOCKS host could land in
  // ProxyServer. At most one is on, as no command is of both kinds.
  UseProxyServer.Set(type != 0);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pPxy"), type != 0);
  UseSocksGateway.Set(socks);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pSks"), socks);
  if (socks) {
    SocksVersion.Set(command == kSocks4 ? kSocks4Version : command == kSocks43 ? kSocks43Version : kSocks5Version);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pSkV"), SInt16(SocksVersion.Get()));
  }
  if (type != 0) {
    ProxyType.Set(type);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pPTy"), type);
  }
  ControlOf(window, kProxyPopup).SelectItemWithCommandID(command);
  if (socks) {
    const std::string& host = SocksGateway.Get();
    ControlOf(window, kProxyHost).SetText(host);
    ControlOf(window, kProxyPort).SetText(PortText(SocksGatewayPort.Get(), kSocksPort, host));
  } else if (type != 0) {
    const HostAddress server = CurrentProxyServer();
    ControlOf(window, kProxyHost).SetText(server.GetHost());
    ControlOf(window, kProxyPort).SetText(PortText(server.GetPort(), kFTPPort, server.GetHost()));
  }
  // Last, as the lines above may fill fields the kind does not use: for kind 4 the host is
  // written, then disabled and emptied here. No proxy empties all five, while the stored host,
  // port and kind stay for a later choice.
  ApplyFields(window, FieldsForCommand(command));
}

}  // namespace prefs_window
