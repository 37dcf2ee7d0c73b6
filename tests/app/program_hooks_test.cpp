// The program started as main() starts it, in a process of its own with a
// home, configuration and runtime folder of its own, on the offscreen
// platform: once its event loop runs, every hook of the program's list is
// filled, every hook listed as rightly empty is still empty, and the
// on-screen transfer window takes over every call of the engine's view.
// SIGTERM then ends the run through the quit sequence.
#include "app/AppStartup.h"
#include "app/ProgramHooks.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

struct TestApplication {
  int argc = 1;
  char name[6] = "quolt";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

std::string Lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name;
  return text;
}

}  // namespace

TEST(ProgramHooks, TheRunningProgramFillsEveryHookOfItsList) {
  testpeers::TempFolder home("program-hooks-home");
  const std::string runtime = home / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  EXPECT_EQ(0, testpeers::RunTestsInNewProcess("ProgramHooks.DISABLED_TheRunningProgramFillsEveryHookOfItsListRun",
                                               {{"HOME", home.Path()},
                                                {"XDG_CONFIG_HOME", home / ".config"},
                                                {"XDG_DATA_HOME", home / ".local/share"},
                                                {"XDG_CACHE_HOME", home / ".cache"},
                                                {"XDG_RUNTIME_DIR", runtime},
                                                {"QT_QPA_PLATFORM", "offscreen"}}));
}

TEST(ProgramHooks, DISABLED_TheRunningProgramFillsEveryHookOfItsListRun) {
  TestApplication application;
  bool walked = false;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [&walked, timer] {
    // Start-up ends just before the program's own event loop.
    if (starting_up || walked) return;
    walked = true;
    timer->stop();
    std::vector<std::string> empty, filled_though_listed_empty;
    std::vector<ProgramHook> hooks = program_hooks_registry();
    for (ProgramHook& state : state_handler_registry()) hooks.push_back(std::move(state));
    for (const ProgramHook& hook : hooks) {
      const bool installed = hook.is_installed();
      if (hook.rightly_empty == nullptr && !installed) empty.push_back(hook.name);
      if (hook.rightly_empty != nullptr && installed) filled_though_listed_empty.push_back(hook.name);
    }
    std::vector<std::string> not_taken_over;
    for (const ViewCallOverride& call : transfer_window_view_overrides())
      if (!call.overridden) not_taken_over.push_back(std::string("TransferWindowObject::") + call.name);
    EXPECT_TRUE(empty.empty()) << "hooks the program leaves empty:" << Lines(empty);
    EXPECT_TRUE(filled_though_listed_empty.empty())
        << "hooks listed as rightly empty that the program fills:" << Lines(filled_though_listed_empty);
    EXPECT_TRUE(not_taken_over.empty()) << "view calls the transfer window does not take over:"
                                        << Lines(not_taken_over);
    raise(SIGTERM);
  });
  timer->start();
  EXPECT_EQ(0, app_main(application.argc, application.argv, program_shell_hooks(application.argc, application.argv),
                        AppStartupOptions{false, std::nullopt}));
  EXPECT_TRUE(walked) << "the program never reached its event loop";
}
