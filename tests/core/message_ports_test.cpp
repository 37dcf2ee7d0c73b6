#include "core/AppleEventPort.h"
#include "core/LocalMessageRecipient.h"
#include "core/MessagePorts.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "tests/core/core_test_support.h"

#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

// At namespace scope: the type key is the class's plain name.
struct TestPrompt {
  explicit TestPrompt(MessageInStream& stream) : text(ReadMessageString(stream)), asker(ReadMessageNumber(stream)) {}
  std::string text;
  SInt32 asker;
};

struct TextAnswer {
  std::string text;
  void Write(MessageOutStream& stream) const { WriteMessageString(stream, text); }
};

namespace {

std::string Field(const std::string& text) {
  std::ostringstream out;
  WriteMessageString(out, text);
  return out.str();
}

TEST(MessageFieldTest, FormatAndNumbers) {
  std::ostringstream out;
  WriteMessageNumber(out, 412);
  EXPECT_EQ(out.str(), std::string("\0\0\0\x03"
                                   "412",
                                   7));
  EXPECT_EQ(Field(""), std::string(4, '\0'));
  EXPECT_EQ(MessageTypeKey<TestPrompt>(), "10TestPrompt");
  std::string with_nul("a\0b", 3);
  std::istringstream in(Field(with_nul) + Field("-1") + Field("412"));
  EXPECT_EQ(ReadMessageString(in), with_nul);
  EXPECT_EQ(ReadMessageNumber(in), -1);
  EXPECT_EQ(ReadMessageNumber(in), 412);

  ErrorReportSuppressor quiet;
  for (const char* bad : {" 12", "12 ", "1a2", "", "99999999999"}) {
    std::istringstream field(Field(bad));
    EXPECT_THROW(ReadMessageNumber(field), boost::bad_lexical_cast) << bad;
  }
}

TEST(MessageFieldTest, RefusesTruncatedAndOversizedFields) {
  ErrorReportSuppressor quiet;
  std::string whole = Field("hello");
  for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(8)}) {
    std::istringstream in(whole.substr(0, cut));
    EXPECT_THROW(ReadMessageString(in), std::runtime_error) << cut;
  }
  // A length far beyond the data is refused before any memory is taken.
  std::istringstream huge(std::string("\x7F\xFF\xFF\xFF", 4) + "abc");
  EXPECT_THROW(ReadMessageString(huge), std::runtime_error);
  std::istringstream just_over(std::string("\x00\x01\x00\x01", 4) + std::string(65537, 'x'));
  EXPECT_THROW(ReadMessageString(just_over), std::runtime_error);
  std::istringstream at_limit(Field(std::string(65536, 'x')));
  EXPECT_EQ(ReadMessageString(at_limit).size(), 65536u);
}

std::string server_port_name;

class PromptServer : public RemoteMessageRecipient<PromptServer, TestPrompt> {
 public:
  static std::string PortName() { return server_port_name; }
  void HandleMessage(MessageSender<PromptServer, TestPrompt> sender, const TestPrompt& prompt) {
    prompts.push_back(prompt.text);
    askers.push_back(prompt.asker);
    SInt32 process = 0;
    UInt32 user = 0;
    if (QuoltMessagePortGetSender(GetLocalPort(), &process, &user) && user == geteuid()) senders.push_back(process);
    if (prompt.text == "throw") ThrowWithReport(std::runtime_error("handler failed"));
    sender.Send(TextAnswer{"answer to " + prompt.text});
  }
  std::vector<std::string> prompts;
  std::vector<SInt32> askers;
  std::vector<SInt32> senders;
};

// Starts args[0] with its standard output going into a pipe: posix_spawn's
// result; *pid is the child, *output the pipe's end to read.
int SpawnWithOutput(const std::vector<std::string>& args, char** environment, pid_t* pid, int* output) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int spawned = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  *output = out[0];
  return spawned;
}

// All that comes through a pipe until its writer closes it; closes it then.
std::string ReadToEnd(int fd) {
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) printed.append(buffer, size_t(n));
  close(fd);
  return printed;
}

// Runs the peer and the run loop until the peer exits; its output.
std::pair<int, std::string> AskFromAnotherProcess(const std::string& mode, const std::string& text,
                                                  pid_t* peer = nullptr) {
  pid_t pid = 0;
  int output = -1;
  EXPECT_EQ(SpawnWithOutput({MESSAGE_PORT_PEER, server_port_name, mode, text}, environ, &pid, &output), 0);
  if (peer != nullptr) *peer = pid;
  int status = 0;
  for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  std::string printed = ReadToEnd(output);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

TEST(MessagePortTest, RequestFromAnotherProcessIsAnswered) {
  server_port_name = "com.tallowin.Quolt.Test." + std::to_string(getpid());
  ErrorReportSuppressor quiet;
  PromptServer server;
  pid_t peer = 0;
  auto [code, printed] = AskFromAnotherProcess("good", "Password:", &peer);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(printed, "[answer to Password:]");
  ASSERT_EQ(server.prompts.size(), 1u);
  EXPECT_EQ(server.prompts[0], "Password:");
  EXPECT_GT(server.askers[0], 0);
  // The port names the sending process, whatever the request claims.
  ASSERT_EQ(server.senders.size(), 1u);
  EXPECT_EQ(server.senders[0], peer);
  EXPECT_FALSE(QuoltMessagePortGetSender(server.GetLocalPort(), nullptr, nullptr));

  // Requests that cannot be handled still get an (empty) answer.
  EXPECT_EQ(AskFromAnotherProcess("unknown", "x"), std::make_pair(0, std::string("[]")));
  EXPECT_EQ(AskFromAnotherProcess("badnumber", "x"), std::make_pair(0, std::string("[]")));
  EXPECT_EQ(AskFromAnotherProcess("good", "throw"), std::make_pair(0, std::string("[]")));
  EXPECT_EQ(server.prompts.size(), 2u);
}

// A name already held is refused with a text that says who holds it, never
// as a want of memory: a port of this process, or a socket that another
// process listens on.
TEST(MessagePortTest, SecondPortOfTheSameNameIsRefusedSayingWhoHoldsIt) {
  ErrorReportSuppressor quiet;
  auto Refusal = [] {
    try {
      PromptServer second;
    } catch (const Error& error) {
      return std::string(error.what());
    } catch (...) {
      return std::string("another kind of error");
    }
    return std::string("no error");
  };
  server_port_name = "com.tallowin.Quolt.Twice." + std::to_string(getpid());
  {
    PromptServer first;
    EXPECT_THAT(Refusal(), testing::StartsWith("the message port is already open in Quolt (The message port \xE2\x80\x9C" +
                                               server_port_name + "\xE2\x80\x9D is already open"));
  }
  // Another process's listening socket under the name.
  server_port_name = "com.tallowin.Quolt.Elsewhere." + std::to_string(getpid());
  const std::string path = QuoltMessagePortFolder() + "/" + server_port_name;
  int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(listen(other, 4), 0);
  EXPECT_THAT(Refusal(), testing::StartsWith("the message port is held by another process (Another process already "
                                             "listens on the message port \xE2\x80\x9C" +
                                             server_port_name + "\xE2\x80\x9D."));
  close(other);
  unlink(path.c_str());
  // Once it is gone the name is free again.
  EXPECT_EQ(Refusal(), "no error");
}

// Runs a command to its end; its exit code and standard output.
std::pair<int, std::string> RunCommand(const std::vector<std::string>& args, char** environment) {
  pid_t pid = 0;
  int output = -1;
  int spawned = SpawnWithOutput(args, environment, &pid, &output);
  std::string printed = ReadToEnd(output);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return {-1, printed};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

TEST(MessagePortTest, AnUnsafeFolderIsNamedAsTheReason) {
  // Without XDG_RUNTIME_DIR the ports live in /tmp/quolt-<uid>; each case
  // gets a /tmp of its own (a private mount namespace) to spoil that folder.
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("XDG_RUNTIME_DIR=", 0) != 0) kept.push_back(*entry);
  std::vector<char*> environment;
  for (auto& e : kept) environment.push_back(e.data());
  environment.push_back(nullptr);
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace for /tmp needs root";
  ASSERT_EQ(RunCommand({"/usr/bin/unshare", "-m", "/bin/true"}, environment.data()).first, 0)
      << "unshare -m failed as root";

  std::string folder = "/tmp/quolt-" + std::to_string(geteuid());
  struct Case {
    const char* spoil;
    std::string printed;
  };
  const std::string unsafe = "[the folder for messages between Quolt and its helpers is not safe (";
  const Case cases[] = {
      {"mkdir -m 700 \"$F\" && chown 12345 \"$F\"",
       unsafe + "The folder \xE2\x80\x9C" + folder +
           "\xE2\x80\x9D belongs to another user, who could read the passwords passed through it. Remove it, or "
           "set XDG_RUNTIME_DIR, and try again.)]"},
      {"mkdir -m 755 \"$F\"",
       unsafe + "Other users may open the folder \xE2\x80\x9C" + folder +
           "\xE2\x80\x9D and read the passwords passed through it. Remove it, or set XDG_RUNTIME_DIR, and try "
           "again.)]"},
      {"mkdir -m 700 /tmp/elsewhere && ln -s /tmp/elsewhere \"$F\"",
       unsafe + "\xE2\x80\x9C" + folder +
           "\xE2\x80\x9D is a link or a file, not a folder of your own. Remove it, or set XDG_RUNTIME_DIR, and try "
           "again.)]"},
      {"true", "[listening]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoil);
    // The build (the peer and the libraries it loads) and the string tables
    // may themselves lie under /tmp (a checkout there): the shell keeps the
    // old /tmp as its working folder and binds them back into the new one,
    // by paths relative to it that mount must not resolve again (-c).
    std::string script = "cd /tmp && mount -t tmpfs tmpfs /tmp";
    for (std::string path : {std::string(QUOLT_BUILD_ROOT), std::string(QUOLT_RESOURCES)}) {
      if (path.rfind("/tmp/", 0) != 0) continue;
      std::string inside = path.substr(5);
      script += " && mkdir -p '/tmp/" + inside + "' && mount -c --bind './" + inside + "' '/tmp/" + inside + "'";
    }
    script += " && cd / && F=" + folder + " && " + c.spoil + " && exec \"$0\" \"$@\"";
    auto [code, printed] = RunCommand({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, MESSAGE_PORT_PEER,
                                       "com.tallowin.Quolt.Folder", "listen", "-"},
                                      environment.data());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(printed, c.printed);
  }
}

struct Step {
  int number;
};

class Window : public LocalMessageRecipient<Window> {
 public:
  void HandleMessage(const Step& step) {
    steps.push_back(step.number);
    on_main = on_main && std::this_thread::get_id() == main_thread;
    if (step.number < 0) ThrowWithReport(std::runtime_error("step failed"));
  }
  std::vector<int> steps;
  std::thread::id main_thread = std::this_thread::get_id();
  bool on_main = true;
};

void Drain() {
  while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) {
  }
}

TEST(LocalMessageRecipientTest, PostsFromAnyThreadRunLaterOnTheMainLoopInOrder) {
  ErrorReportSuppressor quiet;
  Window window;
  window.Post(Step{1});
  EXPECT_TRUE(window.steps.empty());  // not inside Post
  std::thread other([&] {
    for (int i = 2; i <= 50; ++i) window.Post(Step{i == 10 ? -10 : i});
  });
  other.join();
  Drain();
  ASSERT_EQ(window.steps.size(), 50u);
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(window.steps[size_t(i - 1)], i == 10 ? -10 : i);
  EXPECT_TRUE(window.on_main);
}

TEST(LocalMessageRecipientTest, WorkPostedToTheMainThreadRunsThereWithItsPayloadThenFreesIt) {
  TheMainThreadPort();  // made here, on the main thread, as at start-up
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool on_main = true;
  auto payload = std::make_shared<int>(0);
  std::function<void(std::shared_ptr<int>&)> handler = [&](std::shared_ptr<int>& held) {
    order.push_back(++*held);
    on_main = on_main && std::this_thread::get_id() == main_thread;
  };
  postToMainThread(handler, payload);
  std::thread other([&] { postToMainThread(handler, payload); });
  other.join();
  EXPECT_TRUE(order.empty());  // later, never inside the post
  EXPECT_EQ(payload.use_count(), 3);
  Drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_main);
  EXPECT_EQ(payload.use_count(), 1);  // each post's copy went with its message
}

TEST(LocalMessageRecipientTest, MessagesQueuedForADestroyedRecipientAreDropped) {
  auto window = std::make_unique<Window>();
  for (int i = 0; i < 5; ++i) window->Post(Step{i});
  window.reset();  // envelopes freed here; LeakSanitizer would see them otherwise
  Drain();         // nothing reaches the freed window (AddressSanitizer would see it)
  SUCCEED();
}

// An event's answer reaches its reply port whole, far past the size of any
// request; one larger than the answer's limit is never dropped: in its
// place comes an error whose text says so.
TEST(AppleEventAnswerTest, AnAnswerGoesWholeOrAsAnErrorThatSaysItIsTooLarge) {
  struct Case {
    size_t text_size;
    CFIndex largest;
    bool whole;
  };
  const std::vector<Case> cases{{100, 1000, true}, {5000, 1000, false}, {size_t(3) << 20, kLargestEventAnswer, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.text_size) + " bytes, at most " + std::to_string(c.largest));
    std::vector<AppleEvent> arrived;
    AppleEventReplyPort port([&](SInt32 message, AppleEvent& desc) {
      if (message == kEventReplyMessage) arrived.push_back(desc);
    });
    ASSERT_TRUE(port.Open());
    AppleEvent answer;
    ASSERT_EQ(AECreateList(nullptr, 0, true, &answer), noErr);
    answer.descriptorType = typeAppleEvent;
    const std::string text(c.text_size, 'n');
    ASSERT_EQ(AEPutParamPtr(&answer, keyDirectObject, typeChar, text.data(), Size(text.size())), noErr);
    EXPECT_TRUE(SendEventAnswer(port.Name(), answer, c.largest));
    AEDisposeDesc(&answer);
    for (int i = 0; i < 500 && arrived.empty(); ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    ASSERT_EQ(arrived.size(), 1u);
    AppleEvent& got = arrived.front();
    AEDesc direct, number, words;
    if (c.whole) {
      ASSERT_EQ(AEGetParamDesc(&got, keyDirectObject, typeWildCard, &direct), noErr);
      EXPECT_EQ(size_t(AEGetDescDataSize(&direct)), c.text_size);
      AEDisposeDesc(&direct);
      EXPECT_NE(AEGetParamDesc(&got, keyErrorNumber, typeWildCard, &number), noErr);
    } else {
      EXPECT_NE(AEGetParamDesc(&got, keyDirectObject, typeWildCard, &direct), noErr);
      SInt16 value = 0;
      ASSERT_EQ(AEGetParamDesc(&got, keyErrorNumber, typeSInt16, &number), noErr);
      AEGetDescData(&number, &value, sizeof value);
      AEDisposeDesc(&number);
      EXPECT_EQ(value, errAEEventFailed);
      ASSERT_EQ(AEGetParamDesc(&got, keyErrorString, typeChar, &words), noErr);
      std::string said(size_t(AEGetDescDataSize(&words)), '\0');
      AEGetDescData(&words, said.data(), Size(said.size()));
      AEDisposeDesc(&words);
      EXPECT_NE(said.find("more than the 1000 bytes an answer can carry"), std::string::npos) << said;
      EXPECT_NE(said.find("ask for less"), std::string::npos) << said;
    }
    AEDisposeDesc(&got);
  }
}

}  // namespace
