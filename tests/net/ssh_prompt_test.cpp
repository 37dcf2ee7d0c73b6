/*
 * Runs the SSH prompt program as a real child process and checks what it exchanges with the
 * application over Core Foundation message ports. The first tests pin what both sides share: the
 * port name, the length-prefixed fields and the lookup of a parent process. Then a bare port takes
 * the application's name, to record the request and send scripted bytes, or to let a stranger
 * reply. The last tests use the real SSHPromptHelper and vary who asks. The ports are served by
 * this thread's run loop, which has to turn while the child runs.
 */
#include "net/SSHPromptHelper.h"
#include "tests/net/prompt_test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <optional>
#include <sstream>

// POSIX leaves this declaration to the program; the forging port below passes it on to
// posix_spawn.
extern char** environ;

namespace {

// Gives one string in its wire form, a four-byte length and then the bytes, so that the cases can
// build messages by joining fields.
std::string Field(const std::string& text) {
  std::ostringstream out;
  WriteMessageString(out, text);
  return out.str();
}

TEST(SSHPromptPortNameTest, NamesThePortAfterTheProcessNumber) {
  std::string name;
  SSHPromptPortName(name, 4711);
  EXPECT_EQ(name, "com.tallowin.Quolt.SSHPrompt.4711");
  EXPECT_EQ(SSHPromptHelper::PortName(), "com.tallowin.Quolt.SSHPrompt." + std::to_string(getpid()));
}

// An empty answer is still a field: four zero bytes and no text. That keeps it distinct from a
// reply that is cut short.
TEST(SSHPromptMessageTest, ReplyIsOneFieldAndEmptyAnswersHaveLengthZero) {
  std::ostringstream out;
  write_ssh_prompt_reply(out, SSHPromptReply(""));
  EXPECT_EQ(out.str(), std::string(4, '\0'));
  std::istringstream in(Field("Password: ") + Field("-12"));
  SSHPromptMessage message;
  // Reading has to replace what the message held before, not append to it.
  message.prompt = "left over";
  read_ssh_prompt_message(message, in);
  EXPECT_EQ(message.prompt, "Password: ");
  EXPECT_EQ(message.sshProcess, -12);
  // The key is the class name with its length in front: SSHPromptMessage has 16 letters.
  EXPECT_EQ(MessageTypeKey<SSHPromptMessage>(), "16SSHPromptMessage");
}

// Zero and negative numbers name no single process, so the lookup answers -1 for them.
TEST(ParentProcessTest, ReadsTheParentFromProc) {
  EXPECT_EQ(ParentProcessOf(getpid()), SInt32(getppid()));
  EXPECT_EQ(ParentProcessOf(0), -1);
  EXPECT_EQ(ParentProcessOf(-5), -1);
}

// A bare port in place of the application's: it sees Askwren's request as
// it is on the wire and answers with whatever bytes a case gives.
struct RawPromptPort {
  std::string request;
  std::string reply;

  static CFDataRef Callback(CFMessagePortRef, SInt32, CFDataRef data, void* info) {
    auto* self = static_cast<RawPromptPort*>(info);
    // Copies the bytes, because the data belongs to the port and the test inspects the request
    // after the callback has returned.
    self->request.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    std::istringstream in(self->request);
    // The sender's process number and its reply port come first in the request, so the address can
    // be read without touching the message behind it.
    MessageReplyAddress address = ReadMessageReplyAddress(in);
    Whisper::MCFObject<CFStringRef> name = Whisper::MakeCFString(address.port_name);
    Whisper::MCFObject<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, name.Get()), true);
    Whisper::MCFObject<CFDataRef> bytes(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(self->reply.data()), CFIndex(self->reply.size())), true);
    // The answer travels as a separate one-way message to the port named in the request. With no
    // reply mode the call doesn't wait for a response, and the callback itself returns nothing.
    CFMessagePortSendRequest(port.Get(), 0, bytes.Get(), 0, 0, nullptr, nullptr);
    return nullptr;
  }
};

TEST(AskwrenTest, RequestLayoutAndAnswersAsPrinted) {
  RawPromptPort raw;
  Whisper::MCFObject<CFStringRef> name = Whisper::MakeCFString(SSHPromptHelper::PortName());
  // The context hands raw to Callback as info. No retain or release function is given, so raw has
  // to outlive the port; it is declared first for that.
  CFMessagePortContext context{0, &raw, nullptr, nullptr, nullptr};
  Whisper::MCFObject<CFMessagePortRef> port(
      CFMessagePortCreateLocal(nullptr, name.Get(), RawPromptPort::Callback, &context, nullptr), true);
  Whisper::MCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.Get(), 0), true);
  // The callback runs on the thread whose loop holds this source, so raw needs no lock.
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source.Get(), kCFRunLoopCommonModes);

  struct Case {
    std::string prompt;
    // Replies with zero bytes in them are given with an explicit length, since a string made from
    // a plain literal would stop at the first zero.
    std::string reply;
    int code;
    std::string printed;
  };
  // The last two replies break off at different places: one has two of the four length bytes, the
  // other a whole length field but only three bytes of text. Both must end in 255 with nothing
  // printed.
  const Case cases[] = {
      {"sshtest@127.0.0.1's password: ", Field("sshpw123"), 0, "sshpw123"},
      // Bytes pass unchanged both ways; only the reply's first field counts.
      {"caf\xC3\xA9\nsecond line\n\x01", Field("a\nb\xC3\xBC") + Field("ignored"), 0, "a\nb\xC3\xBC"},
      {"Enter passphrase for key 'k': ", Field(""), 0, ""},
      // Replies too short for their field are not read past their end.
      {"q", std::string("\0\0", 2), 255, ""},
      {"q", std::string("\0\0\0\x09", 4) + "abc", 255, ""},
  };
  for (const Case& c : cases) {
    // Without this, a case whose request never arrived would be checked against the bytes of the
    // case before it.
    raw.request.clear();
    raw.reply = c.reply;
    pid_t askwren = 0;
    // The extra argument must not show up in the request: the fields below hold the first argument
    // only.
    ProcessResult result = RunChildWithRunLoop({ASKWREN, c.prompt, "further argument"}, AskwrenEnvironment(), &askwren);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_EQ(result.out, c.printed);

    std::istringstream in(raw.request);
    EXPECT_EQ(ReadMessageString(in), std::to_string(askwren));
    std::string reply_port = ReadMessageString(in);
    // rfind from position 0 is a test for a prefix. What follows the last dot is left open.
    EXPECT_EQ(reply_port.rfind(SSHPromptHelper::PortName() + "." + std::to_string(askwren) + ".", 0), 0u) << reply_port;
    EXPECT_EQ(ReadMessageString(in), "16SSHPromptMessage");
    EXPECT_EQ(ReadMessageString(in), c.prompt);
    EXPECT_EQ(ReadMessageString(in), std::to_string(getpid()));  // its parent
    // Shows that nothing follows the fifth field. Five length prefixes take 20 bytes and the type
    // key 18, which makes 38; the other four fields vary.
    EXPECT_EQ(raw.request.size(), 38 + std::to_string(askwren).size() + reply_port.size() + c.prompt.size() +
                                      std::to_string(getpid()).size());
  }
  // Gives the name up, as later tests in this process open a port with the same one.
  CFMessagePortInvalidate(port.Get());
}

// Instead of answering, the port has another process of the user write to
// Askwren's reply port.
struct ForgingPromptPort {
  static CFDataRef Callback(CFMessagePortRef, SInt32, CFDataRef data, void*) {
    std::istringstream in(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))));
    MessageReplyAddress address = ReadMessageReplyAddress(in);
    std::vector<std::string> args{MESSAGE_PORT_PEER, address.port_name, "oneway", "forged"};
    // The pointers lead into args, which must stay unchanged until the peer is spawned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t peer = 0;
    EXPECT_EQ(posix_spawn(&peer, MESSAGE_PORT_PEER, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Waiting here means that the forged message has been sent before the callback returns, so
    // Askwren can't time out without having been offered it.
    EXPECT_EQ(waitpid(peer, &status, 0), peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forged answer was not sent";
    return nullptr;
  }
};

TEST(AskwrenTest, AnAnswerFromAnotherProcessIsIgnored) {
  Whisper::MCFObject<CFStringRef> name = Whisper::MakeCFString(SSHPromptHelper::PortName());
  Whisper::MCFObject<CFMessagePortRef> port(
      CFMessagePortCreateLocal(nullptr, name.Get(), ForgingPromptPort::Callback, nullptr, nullptr), true);
  Whisper::MCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.Get(), 0), true);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source.Get(), kCFRunLoopCommonModes);
  std::vector<std::string> environment = AskwrenEnvironment();
  // No genuine answer will come, so this limit is what ends the child.
  environment.push_back("QUOLT_ASKWREN_TIMEOUT=5");
  ProcessResult result = RunChildWithRunLoop({ASKWREN, "Password: "}, environment);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.code, 255);
  // Both messages must appear: the forged answer was noticed and dropped, and the wait went on
  // until the limit instead of ending there.
  EXPECT_NE(result.err.find("which is not the Quolt that was asked, was ignored."), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No answer to the SSH prompt came from Quolt."), std::string::npos) << result.err;
  CFMessagePortInvalidate(port.Get());
}

TEST(AskwrenTest, FailuresPrintNothingAndExitNonZero) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> quolt_pid;
    // Text to look for in the error output. An empty string is found in any text, so the last case
    // checks the exit code and the empty output alone.
    std::string message;
  };
  const Case cases[] = {
      {{ASKWREN}, std::to_string(getpid()), "No SSH prompt argument received."},
      {{ASKWREN, "Password: "}, std::nullopt, "text != nullptr"},
      {{ASKWREN, "Password: "}, "12x", "lexical"},
      // No port of that number: nobody listens.
      {{ASKWREN, "Password: "}, "1", ""},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunChildWithRunLoop(c.argv, AskwrenEnvironment(c.quolt_pid));
    EXPECT_EQ(result.code, 255) << c.message;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// How a child of ours (standing in for ssh) runs Askwren: through a shell
// that stays its parent.
std::vector<std::string> ThroughChild(std::vector<std::string> command) {
  // The shell takes the first word after the script as $0 and the rest as $@, so the command runs
  // with its arguments unsplit. The statements after it keep the shell from replacing itself with
  // the command, and they pass its exit code on.
  std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\"; status=$?; exit $status"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// What the helper handed to its handler for one prompt.
struct Asked {
  std::string prompt;
  SInt32 ssh_process;
};

TEST(SSHPromptHelperTest, AnswersAskwrenRunByAChildOfOurs) {
  std::vector<Asked> asked;
  std::string answer;
  // The handler reads answer by reference, so each case can set its reply without building a new
  // helper.
  SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process) {
    asked.push_back({message.prompt, ssh_process});
    sender.Send(SSHPromptReply(answer));
  });
  const std::pair<std::string, std::string> cases[] = {
      {"sshtest@127.0.0.1's password: ", "sshpw123"},
      {"Enter passphrase for key '/tmp/id': ", ""},
      {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", "yes"},
  };
  for (const auto& [prompt, reply] : cases) {
    answer = reply;
    asked.clear();
    pid_t shell = 0;
    ProcessResult result = RunChildWithRunLoop(ThroughChild({ASKWREN, prompt}), AskwrenEnvironment(), &shell);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, reply);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].prompt, prompt);
    // The process reported is Askwren's parent, here the shell, and not Askwren itself.
    EXPECT_EQ(asked[0].ssh_process, shell);
  }
}

TEST(SSHPromptHelperTest, AnAnswerMayComeLater) {
  SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage&, SInt32) {
    // The closure holds its own copy of the sender, so the reply can go out from a later turn of
    // the loop, after the handler has returned.
    QuoltRunLoopPerform([sender]() mutable { sender.Send(SSHPromptReply("later")); });
  });
  ProcessResult result = RunChildWithRunLoop(ThroughChild({ASKWREN, "Password: "}), AskwrenEnvironment());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "later");
}

// A refused caller sees an ordinary empty answer with exit code 0, not an error. The count shows
// that the handler was never asked.
TEST(SSHPromptHelperTest, OthersGetAnEmptyAnswer) {
  int asked = 0;
  SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage&, SInt32) {
    ++asked;
    sender.Send(SSHPromptReply("secret"));
  });
  const std::vector<std::string> callers[] = {
      // Askwren whose parent is the application itself, not an ssh of it.
      {ASKWREN, "Password: "},
      // Askwren whose parent is a grandchild of the application.
      ThroughChild(ThroughChild({ASKWREN, "Password: "})),
  };
  for (const auto& argv : callers) {
    ProcessResult result = RunChildWithRunLoop(argv, AskwrenEnvironment());
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(asked, 0);
}

TEST(SSHPromptHelperTest, AnAskerThatEndedIsRefusedThoughItsNumberWasTakenAgain) {
  int asked = 0;
  SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage&, SInt32) {
    ++asked;
    sender.Send(SSHPromptReply("secret"));
  });
  // The peer stands in for ssh; by the time its request is read, the asker's
  // number belongs to another child of the peer.
  ProcessResult result =
      RunChildWithRunLoop({PROMPT_PORT_PEER, SSHPromptHelper::PortName(), "Password: "}, AskwrenEnvironment());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "[]");
  // The refusal comes before the handler, so no prompt is raised for the process that took over
  // the number.
  EXPECT_EQ(asked, 0);
}

TEST(SSHPromptHelperTest, AskwrenGivesUpWhenNoAnswerComes) {
  std::optional<SSHPromptSender> kept;
  SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage&, SInt32) { kept = sender; });
  std::vector<std::string> environment = AskwrenEnvironment();
  environment.push_back("QUOLT_ASKWREN_TIMEOUT=1");
  ProcessResult result = RunChildWithRunLoop(ThroughChild({ASKWREN, "Password: "}), environment);
  // The handler did get the request, so the failure below comes from the missing answer and not
  // from a refusal.
  EXPECT_TRUE(kept.has_value());
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("No answer to the SSH prompt came from Quolt."), std::string::npos) << result.err;
}

}  // namespace
