// A command that a script started keeps its event suspended until the
// command ends: answered with no error at rest, or with the failure's code
// and no sheet, alert or dialog. A Get Info's totals answer as a list, the
// byte count as 'comp' once it no longer fits in a 'long'.
#include "engine/ScriptResults.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "tests/engine/opening/opening_test_support.h"

#include <filesystem>
#include <optional>

namespace {

// An event of the scripting layer's kind and its reply: both records.
struct ScriptEvent {
  AppleEvent event{};
  AppleEvent reply{};
  // Passing true makes each one a record rather than a plain list, so that parameters can be
  // stored and read by keyword.
  ScriptEvent() {
    EXPECT_EQ(AECreateList(nullptr, 0, true, &event), noErr);
    EXPECT_EQ(AECreateList(nullptr, 0, true, &reply), noErr);
  }
};

// The error number of an answered reply; nothing when it has none.
std::optional<SInt16> ErrorNumber(const AppleEvent& reply) {
  AEDesc number;
  AEInitializeDesc(&number);
  // Any failure counts as having no number, whether the parameter is missing or can't be coerced
  // to 16 bits.
  if (AEGetParamDesc(&reply, keyErrorNumber, typeSInt16, &number) != noErr) return std::nullopt;
  SInt16 code = 0;
  AEGetDescData(&number, &code, sizeof code);
  AEDisposeDesc(&number);
  return code;
}

// Collects each reply the commands send and counts the connection dialogs they try to open, so
// that a test can check both what a script was told and that no user was asked.
class ScriptResults : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    // The sink captures this fixture, so the sink that was there before is kept and TearDown puts
    // it back.
    previous_sink_ =
        AESetReplySink([this](const AppleEvent&, const AppleEvent& reply) { answers.push_back(ErrorNumber(reply)); });
    // Takes the place of the connection dialog: it counts the call and returns an empty optional,
    // so nothing waits for a user.
    open_connection_hooks().run_new_connection_dialog = [this](const std::string&, TransferWindow*,
                                                               const ShortcutRecord*, SInt16, bool) {
      ++dialogs;
      return std::optional<ShortcutRecord>();
    };
  }
  void TearDown() override {
    // Must be undone while the fixture is still alive, or a later reply would call into a
    // destroyed object.
    AESetReplySink(previous_sink_);
    OpeningTest::TearDown();
  }
  // Issues the command as the scripting layer's handler of the event does.
  TransferWindow* Issue(SInt32 cmd, const std::string& url, const char* name) {
    ScriptEvent script;
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item;
    init_item(&item);
    copyCStringBounded(item.name, name, sizeof item.name);
    item.code = kItemFolder;
    append_item(names, &item, nullptr);
    TransferWindow* tw = nullptr;
    {
      // The handling lasts only for this block. Suspension has to be checked inside it, after the
      // command was issued, and the block closes before the caller turns the loop in which the
      // answer arrives.
      AEEventHandling handling(&script.event, &script.reply, kAECanInteract);
      EXPECT_EQ(issue_command(cmd, nullptr, url.c_str(), names, nullptr, 0, &script.event, &script.reply, &tw, true),
                0);
      EXPECT_TRUE(handling.Suspended());
    }
    dispose_item_list(&names);
    // A command that yields no window has nowhere to record errors from; the caller asserts on the
    // null pointer itself.
    if (tw != nullptr) RecordErrors(tw);
    return tw;
  }

  // One entry for each reply sent. An empty optional is an answer without an error number, which
  // is how success looks, so an empty vector and a vector with an empty entry mean different
  // things.
  std::vector<std::optional<SInt16>> answers;
  int dialogs = 0;

 private:
  AEReplySink previous_sink_;
};

// Success and an open window are separate outcomes: a missing folder fails the command but leaves
// the connection up, while a refused log-in fails it and closes the window too.
TEST_F(ScriptResults, AScriptedCommandIsAnsweredWithItsResultAndNoSheet) {
  testpeers::PyFtpServer server;
  std::filesystem::create_directories(server.Root() + "/dir");
  const std::string at = "127.0.0.1:" + std::to_string(server.Port()) + "/";
  struct Case {
    const char* name;
    std::string url;
    const char* folder;
    bool succeeds;
    bool stays_open;
  };
  const Case cases[] = {
      {"a folder that is there", "ftp://test:secret@" + at, "dir", true, true},
      {"a folder that is not", "ftp://test:secret@" + at, "missing", false, true},
      {"a refused log-in", "ftp://test:wrong@" + at, "dir", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so an answer left from the case before would end the wait below
    // at once and spoil the count.
    answers.clear();
    TransferWindow* tw = Issue(CMD_CHANGE_FOLDER, c.url, c.folder);
    ASSERT_NE(tw, nullptr);
    ASSERT_TRUE(OpeningLoopUntil([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    if (c.succeeds) {
      // The streamed value is evaluated only when the check fails, and then the optional holds a
      // code, so the dereference never meets an empty one.
      EXPECT_EQ(answers[0], std::nullopt) << *answers[0];
      // The reply may arrive before the window has come to rest, so the working folder is read
      // only after IDLE.
      ASSERT_TRUE(OpeningLoopUntil([&] { return tw->quolt_state == IDLE; }));
      EXPECT_STREQ(tw->work_dir, "/dir");
    } else {
      ASSERT_TRUE(answers[0].has_value());
      // A reply that carries error number 0 would tell the script of success, so having a number
      // isn't enough.
      EXPECT_NE(*answers[0], 0);
    }
    if (c.stays_open) {
      ASSERT_TRUE(OpeningLoopUntil([&] { return tw->quolt_state == IDLE; }));
      EXPECT_TRUE(tw->window);
      free_window_record(tw);
    } else {
      // The script's connection ends with its failure: no dialog offers to
      // connect again.
      EXPECT_TRUE(OpeningLoopUntil([&] { return tw->window == nullptr; }));
    }
    // Checked after the window has come to rest or closed, so that a sheet or alert raised on the
    // way there is caught as well.
    EXPECT_TRUE(error_sheets.empty());
    EXPECT_TRUE(alerts_shown.empty());
    EXPECT_TRUE(sheets.empty());
    EXPECT_EQ(dialogs, 0);
  }
}

// The cases sit on both sides of the limit of a signed 32-bit number: 2147483647 still answers as
// a 'long' of 4 bytes, 2147483648 as a 'comp' of 8. A negative total such as -5 answers as 0.
TEST_F(ScriptResults, GetInfoTotalsAnswerAsLongOrComp) {
  SteppedWindows held;
  struct Case {
    SInt64 total;
    DescType type;
    SInt64 answered;
  };
  const Case cases[] = {
      {5LL * 1024 * 1024 * 1024, kTypeSInt64Comp, 5LL * 1024 * 1024 * 1024},
      {2147483648LL, kTypeSInt64Comp, 2147483648LL},
      {2147483647LL, typeSInt32, 2147483647LL},
      {12, typeSInt32, 12},
      {-5, typeSInt32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    TransferWindow* tw = take_free_window(std::make_unique<TestView>());
    ScriptEvent script;
    // The event and reply are set on the window by hand, since no command is issued here;
    // report_info_result writes its list into this reply.
    tw->event = script.event;
    tw->reply = script.reply;
    // Files are passed first and folders second, but the answered list has folders first. The
    // counts 7 and 3 differ so that a swap would show.
    set_info_totals(tw, 7, 3, c.total);
    report_info_result(tw);

    AEDescList list;
    AEInitializeDesc(&list);
    ASSERT_EQ(AEGetParamDesc(&tw->reply, kKeyDirectObject, typeAEList, &list), noErr);
    long count = 0;
    AECountItems(&list, &count);
    ASSERT_EQ(count, 3);
    SInt32 folders = 0, files = 0;
    DescType type = 0;
    Size size = 0;
    AEKeyword keyword = 0;
    AEGetNthPtr(&list, 1, typeSInt32, &keyword, &type, &folders, sizeof folders, &size);
    AEGetNthPtr(&list, 2, typeSInt32, &keyword, &type, &files, sizeof files, &size);
    EXPECT_EQ(folders, 3);
    EXPECT_EQ(files, 7);
    UInt8 bytes[8] = {};
    // The wildcard type returns the item as it was stored. Asking for a definite type would coerce
    // it and hide whether a 'long' or a 'comp' was written.
    ASSERT_EQ(AEGetNthPtr(&list, 3, typeWildCard, &keyword, &type, bytes, sizeof bytes, &size), noErr);
    EXPECT_EQ(type, c.type);
    if (type == kTypeSInt64Comp) {
      ASSERT_EQ(size, 8);
      SInt64 value = 0;
      std::memcpy(&value, bytes, sizeof value);
      EXPECT_EQ(value, c.answered);
    } else {
      ASSERT_EQ(size, 4);
      SInt32 value = 0;
      std::memcpy(&value, bytes, sizeof value);
      EXPECT_EQ(value, c.answered);
    }
    AEDisposeDesc(&list);
    // The window still holds the event: the command's end answers it.
    answer_script_command(tw, 0);
    free_window_record(tw);
  }
}

// With no event on the window the same report goes to the open_info_window hook instead of into a
// reply.
TEST_F(ScriptResults, GetInfoWithoutAScriptOpensTheInfoWindow) {
  SteppedWindows held;
  TransferWindow* tw = take_free_window(std::make_unique<TestView>());
  std::vector<TransferWindow*> opened;
  ScriptResultHooks saved = script_result_hooks();
  script_result_hooks().open_info_window = [&](TransferWindow* window) { opened.push_back(window); };
  set_info_totals(tw, 1, 1, 10);
  report_info_result(tw);
  // The hook captures a local vector, so the saved hooks go back before the test ends.
  script_result_hooks() = saved;
  EXPECT_EQ(opened, std::vector<TransferWindow*>{tw});
  free_window_record(tw);
}

}  // namespace
