// A transfer window's commands as its menus, toolbar and buttons send them:
// when each is enabled, and what each does on a real server.
#include "tests/windows/commands/window_commands_support.h"

#include "engine/ConnectionEngine.h"
#include "engine/ItemListRoutines.h"
#include "engine/SelectionCommands.h"
#include "files/types/TransferMode.h"
#include "net/ListingCache.h"
#include "windows/transfer/TransferToolbar.h"

#include <QToolBar>

#include <sys/stat.h>

#include <fstream>

namespace {

using namespace window_commands_test;

TEST(Readiness, EachClassOfStatesWithAndWithoutPowerUserAsync) {
  struct Case {
    SInt16 state;
    ActivityClass activity;
    // off, on: ready, ready-for-info (plain files selected), free, connected-free
    bool off[4], on[4];
  };
  const Case cases[] = {
      {NOT_CONNECTED, kActivityNotConnected, {false, false, true, false}, {false, false, true, false}},
      {IDLE_DISC, kActivityIdleDisconnected, {true, true, true, true}, {true, true, true, true}},
      {IDLE, kActivityIdle, {true, true, true, true}, {true, true, true, true}},
      {ABORTING, kActivityCancelling, {false, true, false, false}, {true, true, true, true}},
      {GET_CANCELING, kActivityCancelling, {false, true, false, false}, {true, true, true, true}},
      {GET_RETRIEVING, kActivityReceiving, {false, true, false, false}, {true, true, true, true}},
      {RGET_BACKTRACK, kActivityReceiving, {false, true, false, false}, {true, true, true, true}},
      {XFER_PUT_CLOSING, kActivityReceiving, {false, true, false, false}, {true, true, true, true}},
      {TICKLING, kActivityKeepingAlive, {true, true, false, false}, {true, true, true, true}},
      {CONNECTING, kActivityBusy, {false, true, false, false}, {true, true, true, true}},
      {GETTING_LIST, kActivityBusy, {false, true, false, false}, {true, true, true, true}},
      {PUT_SENDING, kActivityBusy, {false, true, false, false}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(conn_state_name(c.state));
    EXPECT_EQ(activity_class(c.state), c.activity);
    for (bool power : {false, true}) {
      const bool* want = power ? c.on : c.off;
      EXPECT_EQ(state_ready(c.state, power), want[0]) << "power " << power;
      EXPECT_EQ(state_ready_for_info(c.state, power, true), want[1]) << "power " << power;
      EXPECT_EQ(state_free(c.state, power), want[2]) << "power " << power;
      EXPECT_EQ(state_connected_free(c.state, power), want[3]) << "power " << power;
    }
    // Without plain files selected, information waits like every command.
    EXPECT_EQ(state_ready_for_info(c.state, false, false), state_ready(c.state, false));
  }
}

class TransferCommands : public WindowCommandsTest {};

TEST_F(TransferCommands, DuringAStalledDownloadOnlyStopIsOfferedUnlessPowerUserAsync) {
  testpeers::SilentFtpServer server("partial-file");
  ASSERT_NE(server.Port(), 0);
  PreferenceFor<bool> cautious(PowerUserAsync, false);
  TransferWindow* tw = StalledDownload(server);
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(activity_class(tw->quolt_state), kActivityReceiving) << conn_state_name(tw->quolt_state);
  FillTable();
  refresh_transfer_window_command_status(tw);
  for (UInt32 id : {kGet, kView, kToolbarEdit, kNewFolder, kBack, kRefresh, kDelete})
    EXPECT_FALSE(Toolbar(tw, id).enabled) << Name(id);
  for (UInt32 id : {kGet, kView, kToolbarEdit, kNewFolder}) EXPECT_TRUE(Toolbar(tw, id).found) << Name(id);
  EXPECT_TRUE(StopButton(tw).IsVisible());
  EXPECT_TRUE(StopButton(tw).IsEnabled());
  SavePNG(tw, "transfer-commands-stalled-download.png");

  // With PowerUserAsync the selection decides.
  {
    PreferenceFor<bool> power(PowerUserAsync, true);
    refresh_transfer_window_command_status(tw);
    EXPECT_FALSE(Toolbar(tw, kGet).enabled) << "nothing is selected";
    EXPECT_TRUE(Toolbar(tw, kToolbarEdit).enabled) << "Edit New File";
    EXPECT_TRUE(Toolbar(tw, kNewFolder).enabled);
    EXPECT_TRUE(StopButton(tw).IsVisible());
  }
  refresh_transfer_window_command_status(tw);

  // Stop: ABORTING at once, and a server that stopped answering has its
  // connection closed within about a second.
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_TRUE(Process(tw, kStop, kHICommandFromControl));
  EXPECT_EQ(tw->quolt_state, ABORTING);
  EXPECT_TRUE(RunLoopUntil([&] { return conn_state_is_quiet(tw->quolt_state); }, 10000))
      << conn_state_name(tw->quolt_state);
  EXPECT_LT(elapsed.elapsed(), 5000);
  refresh_transfer_window_command_status(tw);
  EXPECT_FALSE(StopButton(tw).IsVisible());
}

TEST_F(TransferCommands, StopEndsEachKindOfStalledStepAndTheWindowStaysUsable) {
  struct Case {
    const char* mode;
    const char* waits_for;  // the command the server leaves unanswered
  };
  for (const Case& c :
       {Case{"endless-syst", "CMD SYST"}, Case{"partial-listing", "CMD LIST"}, Case{"partial-file", "CMD RETR"}}) {
    SCOPED_TRACE(c.mode);
    testpeers::SilentFtpServer server(c.mode);
    ASSERT_NE(server.Port(), 0);
    TransferWindow* tw = nullptr;
    if (std::string(c.mode) == "partial-file") {
      tw = StalledDownload(server);
    } else {
      const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(server.Port()) + "/";
      ASSERT_EQ(issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr, nullptr,
                              &tw, true),
                noErr);
      ASSERT_TRUE(RunLoopUntil([&] { return server.Log().find(c.waits_for) != std::string::npos; }, 30000))
          << server.Log();
    }
    ASSERT_NE(tw, nullptr);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(Process(tw, kStop, kHICommandFromMenu));
    EXPECT_TRUE(RunLoopUntil([&] { return conn_state_is_quiet(tw->quolt_state); }, 10000))
        << conn_state_name(tw->quolt_state);
    EXPECT_LT(elapsed.elapsed(), 5000);
    // The window answers its commands again, with Stop off.
    if (tw->window) {
      EXPECT_TRUE(MenuState(tw, kStop).answered);
      EXPECT_FALSE(MenuState(tw, kStop).enabled);
    }
    CloseAll();
  }
}

TEST_F(TransferCommands, StopWhileConnectingCancelsTheAttempt) {
  testpeers::SilentFtpServer server("no-greeting");
  ASSERT_NE(server.Port(), 0);
  const std::string url = "ftp://user:pass@127.0.0.1:" + std::to_string(server.Port()) + "/";
  TransferWindow* tw = nullptr;
  ASSERT_EQ(
      issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr, nullptr, &tw, true),
      noErr);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return server.Log().find("ACCEPT") != std::string::npos; }, 30000));
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == CONNECTING || tw->quolt_state == GETTING_INFO; }))
      << conn_state_name(tw->quolt_state);
  EXPECT_TRUE(Process(tw, kStop, kHICommandFromMenu));
  EXPECT_NE(tw->quolt_state, ABORTING);
  EXPECT_TRUE(RunLoopUntil([&] { return tw->connect_error == userCanceledErr; })) << tw->connect_error;
}

TEST_F(TransferCommands, StatesFollowTheConnectionTheSelectionAndTheSettings) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/sub").c_str(), 0755), 0);
  WriteFile(server.Root() + "/a.txt", "alpha");
  FillTable();
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  struct Case {
    const char* what;
    SInt16 state;
    bool power;
    std::vector<std::string> selected;
    std::vector<std::pair<UInt32, bool>> enabled;
  };
  const Case cases[] = {
      {"idle, nothing selected",
       IDLE,
       false,
       {},
       {{kGet, false},
        {kEditNewFile, true},
        {kSendCommands, true},
        {kStop, false},
        {kNewFolder, true},
        {kOpenEdit, false}}},
      {"idle, a file",
       IDLE,
       false,
       {"a.txt"},
       {{kGet, true}, {kView, true}, {kEditNewFile, false}, {kDuplicate, true}}},
      {"idle, a folder", IDLE, false, {"sub"}, {{kGet, true}, {kView, false}, {kEdit, false}}},
      {"keeping alive",
       TICKLING,
       false,
       {"a.txt"},
       {{kGet, true}, {kView, true}, {kStop, false}, {kSendCommands, true}, {kDuplicate, false}}},
      {"listing", GETTING_LIST, false, {"a.txt"}, {{kGet, false}, {kStop, true}, {kSendCommands, false}}},
      {"listing, PowerUserAsync", GETTING_LIST, true, {"a.txt"}, {{kGet, true}, {kStop, true}, {kDuplicate, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreferenceFor<bool> power(PowerUserAsync, c.power);
    Select(tw, c.selected);
    tw->quolt_state = c.state;  // the state alone, without its step
    for (const auto& [id, enabled] : c.enabled) EXPECT_EQ(MenuState(tw, id).enabled, enabled) << Name(id);
    tw->quolt_state = IDLE;
  }

  // Get and Get Other are always shown as alternates; Edit New File and
  // Edit show only while enabled.
  Select(tw, {"a.txt"});
  EXPECT_TRUE(MenuState(tw, kGetOther).dynamic);
  EXPECT_FALSE(MenuState(tw, kEditNewFile).shown);
  EXPECT_TRUE(MenuState(tw, kEdit).shown);

  // The download mode and upload format carry their check marks.
  EXPECT_TRUE(Process(tw, FOUR_CHAR_CODE("tTXT"), kHICommandFromMenu));
  EXPECT_TRUE(get_download_mode(tw) == WithCommand(FOUR_CHAR_CODE("tTXT")));
  EXPECT_TRUE(MenuState(tw, FOUR_CHAR_CODE("tTXT")).checked);
  EXPECT_FALSE(MenuState(tw, FOUR_CHAR_CODE("tBIN")).checked);
  const UInt32 binary_format = Code(0xC4, 'B', 'I', 'N');
  EXPECT_TRUE(Process(tw, binary_format, kHICommandFromMenu));
  EXPECT_EQ(get_upload_format(tw), binary_format);
  EXPECT_TRUE(MenuState(tw, binary_format).checked);

  // A command whose module is not part of the program stays disabled.
  SetRoutine(kSendCommands, nullptr);
  EXPECT_FALSE(MenuState(tw, kSendCommands).enabled);
  EXPECT_FALSE(Process(tw, kSendCommands, kHICommandFromMenu));
}

TEST_F(TransferCommands, SendCommandsIsNeverOfferedOnSFTP) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "") << "sshd did not start";
  SFTPFor sftp(sshd);
  FillTable();
  TransferWindow* tw = Open("sftp://" + sshd.User() + "@" + sshd.HostText() + "/");
  ASSERT_NE(tw, nullptr);
  for (SInt16 state : {IDLE, IDLE_DISC, TICKLING, GETTING_LIST}) {
    SCOPED_TRACE(conn_state_name(state));
    tw->quolt_state = state;
    EXPECT_FALSE(MenuState(tw, kSendCommands).enabled);
  }
  tw->quolt_state = IDLE;
}

TEST_F(TransferCommands, CommandsActOnThePyftpdlibServer) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"/sub", "/sub/deeper", "/other"})
    ASSERT_EQ(mkdir((server.Root() + folder).c_str(), 0755), 0);
  WriteFile(server.Root() + "/big.dat", std::string(70000, 'q'));
  WriteFile(server.Root() + "/gone.txt", "delete me");
  WriteFile(server.Root() + "/copy-me.txt", "twice");
  const std::string account = Account(server);
  TransferWindow* tw = Open(account + "/");
  ASSERT_NE(tw, nullptr);

  // Get: the server sends the whole file.
  Select(tw, {"big.dat"});
  ASSERT_TRUE(Process(tw, kGet, kHICommandFromMenu));
  EXPECT_TRUE(LogShows(server, "/big.dat completed=1 bytes=70000")) << server.Log();
  ASSERT_TRUE(Rests(tw));

  // Delete, confirmed.
  Select(tw, {"gone.txt"});
  ASSERT_TRUE(Process(tw, kDelete, kHICommandFromMenu));
  EXPECT_TRUE(RunLoopUntil([&] { return access((server.Root() + "/gone.txt").c_str(), F_OK) != 0; }, 30000));
  ASSERT_TRUE(Rests(tw));

  // Duplicate: a copy on the server.
  Select(tw, {"copy-me.txt"});
  ASSERT_TRUE(Process(tw, kDuplicate, kHICommandFromMenu));
  EXPECT_TRUE(LogShows(server, "/copy-me.txt.")) << server.Log();
  ASSERT_TRUE(Rests(tw));

  // Into a folder, back, up, home.
  Select(tw, {"sub"});
  ASSERT_TRUE(Process(tw, kOpenFolder, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/sub" && Rests(tw, 100); }, 30000))
      << tw->list_dir;
  Select(tw, {"deeper"});
  ASSERT_TRUE(Process(tw, kOpenFolder, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/sub/deeper" && Rests(tw, 100); }, 30000));
  EXPECT_TRUE(MenuState(tw, kBack).enabled);
  ASSERT_TRUE(Process(tw, kBack, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/sub" && Rests(tw, 100); }, 30000));
  ASSERT_TRUE(Process(tw, kParent, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/" && Rests(tw, 100); }, 30000));
  EXPECT_FALSE(MenuState(tw, kParent).enabled) << "the top has no parent";
  Select(tw, {"other"});
  ASSERT_TRUE(Process(tw, kOpenFolder, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/other" && Rests(tw, 100); }, 30000));
  ASSERT_TRUE(Process(tw, kHome, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == tw->home_dir && Rests(tw, 100); }, 30000))
      << tw->list_dir << " home " << tw->home_dir;

  // Refresh lists again although the listing is cached.
  const size_t lists = Count(server.Log(), "LIST") + Count(server.Log(), "MLSD");
  ASSERT_TRUE(Process(tw, kRefresh, kHICommandFromControl));
  EXPECT_TRUE(RunLoopUntil(
      [&] { return Count(server.Log(), "LIST") + Count(server.Log(), "MLSD") > lists && Rests(tw, 100); }, 30000))
      << server.Log();

  // The listing as text, in a window of its own.
  ASSERT_TRUE(Process(tw, kViewFileList, kHICommandFromMenu));
  EXPECT_TRUE(RunLoopUntil([&] { return tw->file_list_window.has_value() && Rests(tw, 100); }, 30000));
  if (tw->file_list_window) {
    DisposeWindow(*tw->file_list_window);
    FlushEvents();
  }

  // A second window on the same folder.
  ASSERT_TRUE(Process(tw, kCloneWindow, kHICommandFromMenu));
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        for (int i = 0; i < kWindowTableSize; ++i) {
          TransferWindow* other = window_table_record(i);
          if (other != nullptr && other != tw && other->window && other->file_list_valid &&
              std::string(other->list_dir) == tw->list_dir)
            return true;
        }
        return false;
      },
      30000));
}

TEST_F(TransferCommands, ToolbarButtonsActAsTheAlternateOfTheHeldKeys) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/a.txt", "alpha");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  QWidget* widget = QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get());
  HICommandExtended get{};
  get.attributes = kHICommandFromControl;
  get.commandID = kGet;
  HICommandExtended menu_get = get;
  menu_get.attributes = kHICommandFromMenu;
  {
    HeldKeys alt(widget, Qt::AltModifier);
    EXPECT_EQ(ResolveModifierVariant(get).commandID, kGetOther);
    EXPECT_EQ(ResolveModifierVariant(menu_get).commandID, kGet) << "a menu's command is never changed";
    // Enabled as Get Other: without a selection.
    Select(tw, {});
    EXPECT_TRUE(transfer_command_state(tw, get)->enabled.value_or(false));
  }
  EXPECT_EQ(ResolveModifierVariant(get).commandID, kGet);
  EXPECT_FALSE(transfer_command_state(tw, get)->enabled.value_or(true)) << "Get needs a selection";

  // A command without alternates, and one in no menu, stay themselves.
  for (UInt32 id : {kRefresh, FOUR_CHAR_CODE("ZZZ!")}) {
    HICommandExtended other = get;
    other.commandID = id;
    HeldKeys shift(widget, Qt::ShiftModifier);
    EXPECT_EQ(ResolveModifierVariant(other).commandID, id);
    EXPECT_EQ(ResolveModifierVariant(other).commandID, id) << "from the cache";
  }

  // The toolbar Edit button edits the selection, or a new file.
  HICommandExtended edit = get;
  edit.commandID = kToolbarEdit;
  edit.source.control = ObjectOf(tw)->List().Get();
  Select(tw, {"a.txt"});
  EXPECT_EQ(ResolveModifierVariant(edit).commandID, kEdit);
  Select(tw, {});
  EXPECT_EQ(ResolveModifierVariant(edit).commandID, kEditNewFile);
}

}  // namespace
