// Quolt's list keeps its selection on the items a person chose while rows
// go: the built program on a display of the tests' own, connected through
// the New Connection form to pyftpdlib, driven by clicks and keys. What the
// window's item count says is read by the layout probe loaded into it
// (layout_probe.cpp), which reports the texts it shows.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <string>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

// The toolbar's Delete as the default toolbar places it.
QPoint DeleteButton(const QRect& window) { return window.topLeft() + QPoint(404, 38); }

// The text the window's view of that name shows in the probe's last report
// (every program the tests start carries the probe); empty before it
// reports one.
std::string ShownText(const e2e::QuoltProgram& quolt, const std::string& window, const std::string& name) {
  const std::string start = "text " + name + ": ";
  for (const std::string& line : quolt.LayoutReport(window))
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
  return "";
}

}  // namespace

// Two of six files chosen with Control-clicks and deleted: as each row goes,
// the rows after it move up, and the selection stays with the items, not
// with the places the rows had, so once both are gone nothing is selected.
// The old list moved the selection onto the rows that slid into the places
// ("2 of 4 selected", a later command acting on files nobody chose).
TEST(EndToEndListSelection, RowsDeletedFromASelectionLeaveNoOtherRowSelected) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  e2e::PacedFtpServer server(0, "Pw-e2e-selection-7r");
  const std::string pub = server.Root() + "/pub";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"})
    testpeers::WriteFile(pub + "/" + name, std::string("bytes of ") + name);
  testpeers::XSession& x = e2e::Display();
  e2e::ConnectedProgram c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(x, QUOLT_BINARY, server));
  auto count_reads = [&](const std::string& text) {
    return testpeers::WaitFor([&] { return ShownText(*c.quolt, c.window, "itemCount") == text; }, 60);
  };
  ASSERT_TRUE(count_reads("6 items")) << "the count says \"" << ShownText(*c.quolt, c.window, "itemCount") << "\"";

  // b.txt, then d.txt with Control held; Delete asks first.
  x.Activate(c.window);
  x.Click(e2e::Row(c.place, 1));
  x.Run({"xdotool", "keydown", "ctrl"});
  x.Click(e2e::Row(c.place, 3));
  x.Run({"xdotool", "keyup", "ctrl"});
  ASSERT_TRUE(count_reads("2 of 6 selected")) << "the count says \"" << ShownText(*c.quolt, c.window, "itemCount") << "\"";
  e2e::KeepScreen(x, "e2e-selection-chosen.png", c.window);
  x.Click(DeleteButton(c.place));
  const std::string question = e2e::WaitForAlert(x, 60);
  ASSERT_FALSE(question.empty()) << "Delete asked nothing\n" << c.quolt->Log();
  x.Activate(question);
  x.Key("Return");
  ASSERT_TRUE(testpeers::WaitFor(
      [&] { return !testpeers::Exists(pub + "/b.txt") && !testpeers::Exists(pub + "/d.txt"); }, 60))
      << server.Log() << c.quolt->Log();
  ASSERT_TRUE(testpeers::Exists(pub + "/c.txt") && testpeers::Exists(pub + "/f.txt"));
  // Once both rows went, the count names four items and no selection.
  std::string count;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        count = ShownText(*c.quolt, c.window, "itemCount");
        return count == "4 items" || count.find("of 4 selected") != std::string::npos;
      },
      60))
      << "the count says \"" << count << "\"";
  e2e::KeepScreen(x, "e2e-selection-after-delete.png", c.window);
  EXPECT_EQ(count, "4 items");
  c.quolt->End();
}
