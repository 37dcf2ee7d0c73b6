// Quolt's alerts as a person meets them under a window manager: a failed
// connection's alert over its transfer window, titled with the program's
// name, saying what went wrong in the system's own words, and staying above
// that window when the person clicks it.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

// Whether the first window is stacked above the second; nothing when either
// is not in the window manager's list.
std::optional<bool> Above(const std::string& upper, const std::string& lower) {
  const std::vector<std::string> order = e2e::Stacking(e2e::Display());
  auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
  if (u == order.end() || l == order.end()) return std::nullopt;
  return u > l;
}

using e2e::AlertText;

// A place on the window's frame or content outside the alert's area: where
// a person clicks to bring the window forward.
std::optional<QPoint> PlaceBeside(const QRect& window, const QRect& alert) {
  const QRect around = alert.adjusted(-12, -40, 12, 12);
  for (const QPoint& point :
       {window.bottomLeft() + QPoint(12, -12), window.bottomRight() + QPoint(-40, -12),
        window.topLeft() + QPoint(12, -10), window.topRight() + QPoint(-120, -10), window.topLeft() + QPoint(12, 12)})
    if (!around.contains(point)) return point;
  return std::nullopt;
}

}  // namespace

// A connection to a multicast address, which the system refuses at once as
// unreachable: the alert over the transfer window is titled "Quolt" and
// says what went wrong in the system's words, the number kept for the
// details, never naming another platform. A person
// clicks the window, then the transcript, then the window again: the alert
// stays above its window each time.
TEST(EndToEndAlerts, AFailedConnectionsAlertSaysWhatWentWrongAndStaysAboveItsWindow) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  e2e::QuoltProgram quolt(e2e::Display(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(e2e::Display());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), front, {"224.0.0.1", "someone", "whatever", "/", 21}).empty())
      << quolt.Log();
  const std::string alert = e2e::WaitForAlert(e2e::Display());
  e2e::KeepScreen(e2e::Display(), "e2e-alert-unreachable.png");
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  EXPECT_EQ(e2e::Display().WindowTitle(alert), "Quolt");
  const std::string text = AlertText(alert);
  EXPECT_NE(text.find("224.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("network is unreachable"), std::string::npos) << text;
  EXPECT_NE(text.find("-3250"), std::string::npos) << text;
  EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
  EXPECT_EQ(text.find("an error has occurred"), std::string::npos) << text;

  const std::string window = e2e::Display().WaitForWindow("224\\.0\\.0\\.1", 30);
  ASSERT_FALSE(window.empty()) << quolt.Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  std::optional<QRect> alert_place = e2e::Display().WindowPlace(alert);
  ASSERT_TRUE(alert_place.has_value());
  std::optional<QPoint> beside = PlaceBeside(*place, *alert_place);
  ASSERT_TRUE(beside.has_value()) << "the alert covers the whole window";
  std::optional<QRect> transcript = e2e::Display().WindowPlace(front);
  ASSERT_TRUE(transcript.has_value());
  std::optional<QPoint> on_transcript = PlaceBeside(*transcript, *alert_place);
  ASSERT_TRUE(on_transcript.has_value());
  for (const auto& [name, point, raised] :
       {std::tuple{"window", *beside, window}, std::tuple{"transcript", *on_transcript, front},
        std::tuple{"window-again", *beside, window}}) {
    SCOPED_TRACE(name);
    e2e::Display().Click(point);
    // The click is taken: the clicked window comes above the other one.
    const std::string other = raised == window ? front : window;
    EXPECT_TRUE(testpeers::WaitFor([&] { return Above(raised, other).value_or(false); }, 30))
        << "the click did not bring the window forward";
    e2e::KeepScreen(e2e::Display(), std::string("e2e-alert-after-click-") + name + ".png");
    EXPECT_EQ(Above(alert, window), std::optional<bool>(true)) << "the alert went behind its window";
  }
  // Its OK button puts it away (clicked again should a click go astray on
  // a loaded machine).
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        if (std::optional<QRect> at = e2e::Display().WindowPlace(alert)) {
          e2e::Display().Activate(alert);
          e2e::Display().Click(QPoint(at->right() - 60, at->bottom() - 30));
        }
        return e2e::WaitForNoAlert(e2e::Display(), 5);
      },
      60))
      << "the alert stays";
  e2e::KeepScreen(e2e::Display(), "e2e-alert-answered.png");
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  quolt.End();
}

// Two transfer windows: one connected to a real server, the other's failed
// connection showing its alert. A person clicks the first window, then the
// second again: the alert stays shown, never behind its own window nor the
// window clicked, and comes forward with its window, taking the keys.
TEST(EndToEndAlerts, AnAlertStaysWithItsWindowWhenAnotherWindowIsClicked) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  e2e::PacedFtpServer server(1 << 20, "Pw-e2e-al3rt");
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  e2e::ConnectedProgram session;
  ASSERT_NO_FATAL_FAILURE(session.Connect(e2e::Display(), QUOLT_BINARY, server));
  const std::string connected = session.window;
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(e2e::Display(), session.front, {"224.0.0.1", "someone", "whatever", "/", 21}).empty())
      << session.quolt->Log();
  const std::string failed = e2e::Display().WaitForWindow("224\\.0\\.0\\.1", 30);
  ASSERT_FALSE(failed.empty()) << session.quolt->Log();
  // The failed window's alert: the untitled window of ours that stands on it.
  std::string alert;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Alerts(e2e::Display())) {
          const std::vector<uint32_t> parent = e2e::Display().Numbers(id, "WM_TRANSIENT_FOR");
          if (!parent.empty() && std::to_string(parent.front()) == failed) alert = id;
        }
        return !alert.empty();
      },
      180);
  ASSERT_FALSE(alert.empty()) << "no alert on the window\n" << session.quolt->Log();
  auto describe = [&] {
    std::string text = "alert " + alert + ", its window " + failed + ", the other " + connected + "; bottom to top:";
    for (const std::string& id : e2e::Stacking(e2e::Display()))
      text += " " + id + " \"" + e2e::Display().WindowTitle(id) + "\"";
    return text;
  };
  ASSERT_TRUE(testpeers::WaitFor([&] { return Above(alert, failed).value_or(false); }, 30)) << describe();

  std::optional<QRect> alert_place = e2e::Display().WindowPlace(alert);
  std::optional<QRect> other_place = e2e::Display().WindowPlace(connected);
  std::optional<QRect> own_place = e2e::Display().WindowPlace(failed);
  ASSERT_TRUE(alert_place && other_place && own_place);
  // The cascade leaves each earlier window's left edge and title bar out
  // from under the later one; the later window's own right edge shows.
  std::optional<QPoint> on_other = PlaceBeside(*other_place, *alert_place);
  const QPoint on_own = own_place->bottomRight() + QPoint(-12, -12);
  ASSERT_TRUE(on_other.has_value());
  for (const auto& [name, point, raised, other] :
       {std::tuple{"the other window", *on_other, connected, failed}, std::tuple{"its window", on_own, failed, connected},
        std::tuple{"the other window again", *on_other, connected, failed}}) {
    SCOPED_TRACE(name);
    e2e::Display().Click(point);
    EXPECT_TRUE(testpeers::WaitFor([&] { return Above(raised, other).value_or(false); }, 30))
        << "the click did not bring the window forward; " << describe();
    e2e::KeepScreen(e2e::Display(), std::string("e2e-alert-two-windows-") + name + ".png");
    EXPECT_EQ(Above(alert, failed), std::optional<bool>(true)) << "the alert went behind its window; " << describe();
    if (raised == failed) {
      EXPECT_EQ(Above(alert, connected), std::optional<bool>(true)) << "the alert stayed behind; " << describe();
      EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::Display().ActiveWindow() == alert; }, 30))
          << "the keys go to " << e2e::Display().ActiveWindow() << ", not the alert; " << describe();
    } else {
      // The window clicked comes forward, and the alert over it stays in
      // sight, its own window left behind.
      EXPECT_TRUE(testpeers::WaitFor([&] { return Above(alert, raised).value_or(false); }, 30))
          << "the alert went behind the window clicked; " << describe();
      EXPECT_EQ(Above(raised, failed), std::optional<bool>(true)) << describe();
    }
    const std::string state = e2e::Display().Run({"xwininfo", "-id", alert});
    EXPECT_NE(state.find("IsViewable"), std::string::npos) << state;
  }
  EXPECT_TRUE(session.quolt->Running()) << session.quolt->Log();
  session.quolt->End();
}
