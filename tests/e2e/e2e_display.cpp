// The display of an end-to-end test program: one X server with its window
// manager for every scenario of the run, started before the first test and
// stopped after the last. Nothing is read from the environment before then.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

// A program may ask for a screen of another size.
#ifndef E2E_SCREEN
#define E2E_SCREEN "1280x1024x24"
#endif

namespace e2e {
namespace {

testpeers::XSession* g_display = nullptr;

class DisplayEnvironment : public testing::Environment {
 public:
  void SetUp() override { g_display = new testpeers::XSession(true, E2E_SCREEN); }
  void TearDown() override {
    delete g_display;
    g_display = nullptr;
  }
};

testing::Environment* const kDisplay = testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

testpeers::XSession& Display() { return *g_display; }

std::string AlertText(const std::string& alert) {
  std::string text;
  Display().Activate(alert);
  std::optional<QRect> place = Display().WindowPlace(alert);
  if (!place) return text;
  for (int y = 16 + 6; y < place->height() - 50; y += 10) {
    Display().Click(place->topLeft() + QPoint(20 + 48 + 16 + 30, y), 3);
    const std::string selected = Display().Run({"xclip", "-o", "-selection", "primary"});
    if (!selected.empty() && text.find(selected) == std::string::npos) text += selected + "\n";
  }
  return text;
}

}  // namespace e2e
