// The task-complete notice as installed in the engine: a window's task ends
// (the engine brings it to rest) while the application is in front or
// behind another, and the notice comes, or not, with the user's settings.
#include "ui/CompletionNotice.h"

#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/WindowTable.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/SoundPlayback.h"
#include "ui/WindowUtilities.h"

#include <QTest>
#include <QWidget>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

class RestingView : public TransferWindowView {
 public:
  void CopySelectedItems(RecordList*) const override {}
};

// Sets a preference for the life of the object.
template <class T>
class Setting {
 public:
  Setting(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~Setting() { preference_.Set(saved_); }

 private:
  Preference<T>& preference_;
  T saved_;
};

// Half a second of 8 kHz 16-bit mono silence as a WAV file.
std::string WriteWave(const std::string& path) {
  const uint32_t samples = 4000, size = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + size);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  out << "data";
  u32(size);
  out << std::string(size, '\0');
  return path;
}

class CompletionNoticeTest : public testing::Test {
 protected:
  void SetUp() override {
    install_completion_notice();
    make_window_table();
    // The test ends the tasks itself: no step of the state machine runs.
    previous_step_ = SetConnStateStep([](TransferWindow* tw) { clear_poll(tw); });
    record_ = take_free_window(std::make_unique<RestingView>());
    record_->in_use = 1;
    new_item_list(&record_->file_list);
    front_.setWindowTitle(QStringLiteral("127.0.0.1 -- /"));
    front_.resize(320, 200);
  }
  void TearDown() override {
    free_window_record(record_);
    SetConnStateStep(previous_step_);
    front_.hide();
    FlushDeletions();
  }

  // The window's task has ended: the engine brings it to rest in IDLE.
  void TaskEnds(bool notify = true) {
    record_->server_info_valid = 1;
    record_->work_dir_valid = 1;
    record_->file_list_valid = 1;
    std::strcpy(record_->work_dir, "/");
    std::strcpy(record_->list_dir, "/");
    set_conn_state(record_, GETTING_LIST);
    advance_connection(record_, notify);
    ASSERT_EQ(record_->quolt_state, IDLE);
  }
  void ComeToTheFront() {
    front_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&front_));
    front_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front_));
    ASSERT_TRUE(RunLoopUntil([] { return !ApplicationInBackground; }));
  }
  // The user turns to another program: the keyboard focus leaves our
  // windows, which stay on screen.
  void GoBehind() {
    MoveFocus(XCB_NONE);
    ASSERT_TRUE(RunLoopUntil([] { return ApplicationInBackground; }))
        << "the application state stayed " << int(QGuiApplication::applicationState());
  }
  // And clicks our window again: the focus comes back as a window manager
  // would give it.
  void ComeBack() {
    MoveFocus(xcb_window_t(front_.winId()));
    ASSERT_TRUE(RunLoopUntil([] { return !ApplicationInBackground; }));
  }
  // Another client of the X server moves the keyboard focus.
  static void MoveFocus(xcb_window_t window) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);
  }

  TransferWindow* record_ = nullptr;
  QWidget front_;
  ConnStateStep previous_step_ = nullptr;
};

// Only a window system knows which program is in front: this test runs again
// as a program of its own on an X server of its own, where another client
// can take the focus from it.
TEST_F(CompletionNoticeTest, ComesOncePerTaskEndedBehindAndNeverInFront) {
  if (std::getenv("QUOLT_NOTICE_ON_X") == nullptr) {
    // scripts/deps installs it: a machine without it fails here.
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is not installed (Debian package xvfb)";
    std::unique_ptr<testpeers::Process> server;
    std::string display;
    for (int number = 70 + getpid() % 200; number < 400 && !server; ++number) {
      display = ":" + std::to_string(number);
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(socket.c_str(), F_OK) == 0) continue;
      auto started = std::make_unique<testpeers::Process>(
          std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
      if (testpeers::WaitFor([&] { return access(socket.c_str(), F_OK) == 0 || !started->Running(); }) &&
          started->Running())
        server = std::move(started);
    }
    ASSERT_TRUE(server) << "no X server could be started";
    EXPECT_EQ(
        testpeers::RunTestsInNewProcess("CompletionNoticeTest.ComesOncePerTaskEndedBehindAndNeverInFront",
                                        {{"QUOLT_NOTICE_ON_X", "1"}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}}),
        0);
    return;
  }
  Setting<PrefLong> beep(NotifyOptions, 1);
  Setting<bool> mark(NotifyBlinkIcon, true);
  ComeToTheFront();
  CompletionNoticeCounts before = completion_notice_counts();
  TaskEnds();
  TaskEnds();
  EXPECT_EQ(completion_notice_counts().beeps, before.beeps);
  EXPECT_EQ(completion_notice_counts().marks, before.marks);
  EXPECT_FALSE(completion_notice_pending());

  GoBehind();
  TaskEnds();
  EXPECT_EQ(completion_notice_counts().beeps, before.beeps + 1);
  EXPECT_EQ(completion_notice_counts().marks, before.marks + 1);
  EXPECT_TRUE(completion_notice_pending());

  // The next task's end beeps again; the mark is already up.
  TaskEnds();
  EXPECT_EQ(completion_notice_counts().beeps, before.beeps + 2);
  EXPECT_EQ(completion_notice_counts().marks, before.marks + 1);
  // A quiet rest (after a failure, say) gives none.
  TaskEnds(false);
  EXPECT_EQ(completion_notice_counts().beeps, before.beeps + 2);

  // Back in front, the mark goes, and ended tasks give no notice.
  ComeBack();
  EXPECT_FALSE(completion_notice_pending());
  TaskEnds();
  EXPECT_EQ(completion_notice_counts().beeps, before.beeps + 2);
  EXPECT_EQ(completion_notice_counts().marks, before.marks + 1);
}

TEST_F(CompletionNoticeTest, AForcedNoticePlaysTheSoundEvenInFront) {
  ComeToTheFront();
  testpeers::TempFolder folder("notice");
  std::string sound = WriteWave(folder / "done.wav");
  CompletionNoticeCounts before = completion_notice_counts();
  // Not forced, in front: nothing.
  completion_notice(4, sound, false);
  EXPECT_EQ(completion_notice_counts().sounds, before.sounds);
  // Forced: the file at the path plays (no bundle sound has that name).
  completion_notice(4, sound, true);
  EXPECT_EQ(completion_notice_counts().sounds, before.sounds + 1);
  EXPECT_FALSE(completion_notice_pending());  // a forced notice never marks
  ASSERT_TRUE(RunLoopUntil([] { return soundsPlaying() == 0; }, 20000));
}

TEST_F(CompletionNoticeTest, SpeechNeedsTheSpeaker) {
  ComeToTheFront();
  // scripts/deps installs it: a machine without it fails here.
  ASSERT_TRUE(speech_available()) << "espeak-ng is not installed (Debian package espeak-ng)";
  CompletionNoticeCounts before = completion_notice_counts();
  completion_notice(3, "", true);
  EXPECT_EQ(completion_notice_counts().speeches, before.speeches + 1);

  // Where the speaker cannot be found, nothing pretends to have spoken.
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  bool found = speech_available();
  OSErr spoken = SpeakString("Quolt task complete");
  before = completion_notice_counts();
  completion_notice(3, "", true);
  CompletionNoticeCounts after = completion_notice_counts();
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(found);
  EXPECT_EQ(spoken, noSynthFound);
  EXPECT_EQ(after.speeches, before.speeches);
}

TEST(ApplicationBackground, IsToldByTheApplicationsState) {
  Boolean flag = true;
  ASSERT_EQ(isInBackground(&flag), noErr);
  EXPECT_EQ(bool(flag), QGuiApplication::applicationState() != Qt::ApplicationActive);
}

}  // namespace
