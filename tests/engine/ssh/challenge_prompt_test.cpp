// A server's one-time password challenge asked in the window's password
// sheet, against tests/support/scripted_ftpd.py, which checks the response.
#include "tests/engine/ssh/ssh_engine_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <fstream>

namespace {

constexpr char kPassPhrase[] = "a pass phrase of mine";
// The window's password that asks for the challenge's answer.
constexpr char kAskForChallenge[] = "***OTPPROMPT***";

class OneTimePasswordServer {
 public:
  OneTimePasswordServer() {
    std::string script = std::string(getenv("QUOLT_SOURCE_DIR")) + "/tests/support/scripted_ftpd.py";
    process_ =
        std::make_unique<testpeers::Process>(std::vector<std::string>{"/usr/bin/python3", script, "otp", kPassPhrase},
                                             std::map<std::string, std::string>{}, folder_ / "log");
    port_ = process_->WaitUntilListening();
  }
  int Port() const { return port_; }
  std::string Log() const { return testpeers::ReadFile(folder_ / "log"); }

 private:
  testpeers::TempFolder folder_{"otpftpd"};
  std::unique_ptr<testpeers::Process> process_;
  int port_ = 0;
};

using SshChallengePrompt = EngineWindows;

TEST_F(SshChallengePrompt, TheChallengeIsShownAndThePassPhraseLogsIn) {
  struct Case {
    const char* name;
    bool answer;
    SInt16 rests_in;
  };
  for (const Case& c : {Case{"pass phrase", true, IDLE}, Case{"cancel", false, NOT_CONNECTED}}) {
    SCOPED_TRACE(c.name);
    sheets_.clear();
    OneTimePasswordServer server;
    ASSERT_NE(server.Port(), 0);
    TranscriptCapture transcript;
    TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), "user", kAskForChallenge);
    ASSERT_TRUE(RunUntil([&] { return !sheets_.empty() || tw->quolt_state != CONNECTING; }))
        << conn_state_name(tw->quolt_state) << server.Log();
    ASSERT_EQ(sheets_.size(), 1u);
    EXPECT_EQ(sheets_[0].Prompt(), "Enter response to challenge \"Response to otp-md5 99 seed required\":");
    // Waiting for the answer, nothing more goes to the server.
    Drain();
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    EXPECT_EQ(server.Log().find("CMD PASS"), std::string::npos) << server.Log();
    if (c.answer) {
      sheets_[0].Type(kPassPhrase);
      sheets_[0].Ok();
    } else {
      sheets_[0].Cancel();
    }
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, c.rests_in) << transcript.text << server.Log();
    // A cancel ends the attempt quietly.
    EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
    EXPECT_EQ(server.Log().find("CMD PASS") != std::string::npos, c.answer) << server.Log();
    // Only the response went out, never the pass phrase.
    EXPECT_EQ(server.Log().find(kPassPhrase), std::string::npos);
    EXPECT_EQ(transcript.text.find(kPassPhrase), std::string::npos);
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
}

}  // namespace
