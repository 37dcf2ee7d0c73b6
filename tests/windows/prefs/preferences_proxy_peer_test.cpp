// The firewall pane against real peers: SOCKS 5 chosen and filled in as a
// user does carries the next connection's listing through Dante.
#include "tests/windows/transfer_live_support.h"

#include "tests/support/Dante.h"
#include "ui/Control.h"
#include "windows/prefs/PreferencesWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(number));
}

template <class Widget>
Widget* WidgetOf(const Utilities::WindowRef& window, SInt32 number) {
  return qobject_cast<Widget*>(QuoltWidgetOfControl(ControlOf(window, number).Get()));
}

// Chooses the pop-up's item with the command as the user does.
void Choose(const Utilities::WindowRef& window, SInt32 popup, UInt32 command) {
  ControlOf(window, popup).SelectItemWithCommandID(command);
  QComboBox* combo = WidgetOf<QComboBox>(window, popup);
  ASSERT_NE(combo, nullptr);
  emit combo->activated(combo->currentIndex());
}

// Replaces the field's text by typing it.
void Type(const Utilities::WindowRef& window, SInt32 field, const QString& text) {
  QLineEdit* edit = WidgetOf<QLineEdit>(window, field);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// The names the window's list shows.
std::vector<std::string> ListedNames(QTableView* view) {
  std::vector<std::string> names;
  for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row)
    names.push_back(view->model()->index(row, 0).data().toString().toStdString());
  return names;
}

class PreferencesProxyPeer : public LiveWindowTest {};

}  // namespace

TEST_F(PreferencesProxyPeer, Socks5ChosenInTheFirewallPaneCarriesTheListingThroughDante) {
  testpeers::Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  testpeers::PyFtpServer server;
  ASSERT_GT(server.Port(), 0) << server.Log();
  testpeers::WriteFile(server.Root() + "/through-the-gateway.txt", "carried by SOCKS 5\n");

  // The settings the pane changes go back as they were for the other tests.
  PreferenceFor<bool> use_socks(UseSocksGateway, false);
  PreferenceFor<bool> use_proxy(UseProxyServer, false);
  PreferenceFor<std::string> gateway(SocksGateway, std::string());
  PreferenceFor<UInt16> gateway_port(SocksGatewayPort, 1080);
  PreferenceFor<UInt16> version(SocksVersion, 1024);
  PreferenceFor<std::string> direct(DontProxyList, std::string());
  PreferenceFor<bool> passive(PreferPassiveMode, true);
  PreferencesWindowPane.Set(4);
  ShowPreferencesWindow();
  ASSERT_TRUE(preferences_window().has_value());
  const Utilities::WindowRef window = *preferences_window();
  ASSERT_EQ(ControlOf(window, 1).GetCurrentTab(), 4);

  Choose(window, 401, FOUR_CHAR_CODE("SX5 "));
  Type(window, 402, "127.0.0.1");
  Type(window, 403, QString::number(dante.Port()));
  ASSERT_TRUE(RunLoopUntil([&] {
    return SocksGateway.Get() == "127.0.0.1" && SocksGatewayPort.Get() == UInt16(dante.Port());
  })) << SocksGateway.Get()
      << ":" << SocksGatewayPort.Get();
  EXPECT_TRUE(UseSocksGateway.Get());
  EXPECT_FALSE(UseProxyServer.Get());
  EXPECT_EQ(SocksVersion.Get(), 1280);
  DisposeWindow(window.Get());
  FlushEvents();
  ASSERT_FALSE(preferences_window().has_value());

  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  const std::vector<std::string> names = ListedNames(ViewOf(tw));
  EXPECT_NE(std::find(names.begin(), names.end(), "through-the-gateway.txt"), names.end());

  // Dante relayed the control connection to the server's port, and the
  // listing's data connection besides.
  const std::string to_server = " 127.0.0.1." + std::to_string(server.Port());
  auto relayed = [&] {
    bool control = false;
    int connections = 0;
    std::istringstream lines(dante.Log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("tcp/connect [") == std::string::npos) continue;
      ++connections;
      control = control || (line.size() >= to_server.size() &&
                            line.compare(line.size() - to_server.size(), to_server.size(), to_server) == 0);
    }
    return control && connections >= 2;
  };
  EXPECT_TRUE(RunLoopUntil(relayed)) << dante.Log();
}
