// Scripting as a person does it: quolt-script sends the running program the
// events of each scripting area, written in the event notation, and prints
// the answers; the built program runs on the tests' display with a window
// manager, against pyftpdlib on 127.0.0.1, which logs every command.
#include "tests/e2e/e2e_support.h"
#include "tests/support/SSHLoginPeer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef QUOLT_SCRIPT_BINARY
#error "QUOLT_SCRIPT_BINARY must name the built quolt-script"
#endif

extern char** environ;

namespace {

constexpr const char* kPassword = "Pw-e2e-scr1pt";

testpeers::XSession& X() { return e2e::Display(); }

// quolt-script run with the program's environment (its runtime folder, so
// its port; a variable given empty is taken away), its input from a file,
// its output and errors kept apart; in a mount namespace when one is given
// (a descriptor of it), or another binary in its place.
class Script {
 public:
  Script(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments,
         const std::string& input = "", int mount_namespace = -1, const std::string& binary = QUOLT_SCRIPT_BINARY)
      : folder_("e2e-script-run") {
    testpeers::WriteFile(folder_ / "in", input);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (environment.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [key, value] : environment)
      if (!value.empty()) env_strings.push_back(key + "=" + value);
    std::vector<char*> args, env;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    const std::string in = folder_ / "in", out = folder_ / "out", err = folder_ / "err";
    pid_ = fork();
    if (pid_ == 0) {
      int input_fd = open(in.c_str(), O_RDONLY);
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (input_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
      if (mount_namespace >= 0 && setns(mount_namespace, CLONE_NEWNS) != 0) _exit(125);
      dup2(input_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~Script() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Waits for the end; its exit status, -1 when it had to be killed.
  int Wait(double timeout_seconds = 180) {
    if (status_) return *status_;
    int status = 0;
    bool ended = testpeers::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_seconds);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status_ = -1;
    } else {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return *status_;
  }
  void Interrupt() const { kill(pid_, SIGINT); }
  std::string Out() const { return testpeers::ReadFile(folder_ / "out"); }
  std::string Err() const { return testpeers::ReadFile(folder_ / "err"); }

 private:
  testpeers::TempFolder folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Ran {
  int status;
  std::string out, err;
};

Ran RunScript(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments,
              const std::string& input = "") {
  Script script(environment, arguments, input);
  int status = script.Wait();
  return {status, script.Out(), script.Err()};
}

Ran RunScript(const e2e::QuoltProgram& quolt, const std::string& event) {
  return RunScript(quolt.Environment(), {"-t", "120", event});
}

// The text of the notation for a property of an object.
std::string PropertyOf(const std::string& property, const std::string& container) {
  return "obj {want:type(prop), form:prop, seld:type(" + property + "), from:" + container + "}";
}
std::string Application() { return "null()"; }
std::string Named(const std::string& object_class, const std::string& name) {
  return "obj {want:type(" + object_class + "), form:name, seld:\"" + name + "\", from:null()}";
}
std::string Indexed(const std::string& object_class, int index) {
  return "obj {want:type(" + object_class + "), form:indx, seld:" + std::to_string(index) + ", from:null()}";
}
std::string Every(const std::string& object_class) {
  return "obj {want:type(" + object_class + "), form:indx, seld:abso(all), from:null()}";
}
std::string Get(const std::string& specifier) { return "core\\getd {----:" + specifier + "}"; }
std::string Set(const std::string& specifier, const std::string& value) {
  return "core\\setd {----:" + specifier + ", data:" + value + "}";
}

std::string Described(const Ran& ran) {
  return "status " + std::to_string(ran.status) + "\nout: " + ran.out + "err: " + ran.err;
}

// The text quolt-script prints for an error's words, as the notation
// writes a text.
std::string ErrsLine(const std::string& text) {
  std::string quoted;
  for (char c : text) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return "errs: \"" + quoted + "\"\n";
}

bool PortThere(const std::map<std::string, std::string>& environment) {
  return std::filesystem::exists(environment.at("XDG_RUNTIME_DIR") + "/quolt/QuLT");
}

// The application's properties: read, set and read back, and a value the
// setting refuses, which is answered as an error and leaves the setting as
// it was. Bad event texts send nothing: a program that is not running is
// not started for them; a good one starts it, as opening a URL does.
TEST(EndToEndScript, ApplicationPropertiesAndTheProgramStartedForAScript) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  const std::map<std::string, std::string> environment = quolt->Environment();
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt->Log();
  // The person's copy ends; the script has to start one.
  EXPECT_EQ(quolt->End(), 0);
  ASSERT_TRUE(testpeers::WaitFor([&] { return !PortThere(environment); }, 30));

  // A comma left out before "from".
  const std::string bad_text = "core\\getd {----:obj {want:type(prop), form:prop, seld:type(vers) from:null()}}";
  const Ran bad = RunScript(environment, {bad_text});
  EXPECT_EQ(bad.status, 2) << Described(bad);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("column " + std::to_string(bad_text.find(" from") + 2) + ": ',' or '}' should stand here"),
            std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("\n  core\\getd"), std::string::npos) << bad.err;
  const Ran unknown = RunScript(environment, {"core\\gett {----:null()}"});
  EXPECT_EQ(unknown.status, 2) << Described(unknown);
  EXPECT_NE(unknown.err.find("column 6: Quolt takes no event core\\gett"), std::string::npos) << unknown.err;
  EXPECT_FALSE(PortThere(environment)) << "a bad event started the program";

  const Ran name = RunScript(environment, {"-t", "120", Get(PropertyOf("pnam", Application()))});
  ASSERT_EQ(name.status, 0) << Described(name);
  EXPECT_EQ(name.out, "\"Quolt\"\n");
  EXPECT_TRUE(PortThere(environment));
  const Ran version = RunScript(environment, {Get(PropertyOf("vers", Application()))});
  EXPECT_EQ(version.status, 0) << Described(version);
  EXPECT_EQ(version.out.front(), '"') << version.out;

  // A setting set and read back: passive mode off, then on again.
  const std::string passive = PropertyOf("pPSV", Application());
  EXPECT_EQ(RunScript(environment, {Set(passive, "bool(0)")}).status, 0);
  EXPECT_EQ(RunScript(environment, {Get(passive)}).out, "bool(0)\n");
  EXPECT_EQ(RunScript(environment, {Set(passive, "bool(1)")}).status, 0);
  EXPECT_EQ(RunScript(environment, {Get(passive)}).out, "bool(1)\n");

  // An encoding the program does not have is refused; the setting stays.
  const std::string encoding = PropertyOf("pPEc", Application());
  const Ran before = RunScript(environment, {Get(encoding)});
  ASSERT_EQ(before.status, 0) << Described(before);
  const Ran refused = RunScript(environment, {Set(encoding, "Zzzz")});
  EXPECT_EQ(refused.status, 1) << Described(refused);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("errn: -10006\n"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(ErrsLine("The setting pPEc takes the code of an encoding that Quolt has, such as eUTF "
                                      "(UTF-8); Zzzz is not one.")),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(RunScript(environment, {Get(encoding)}).out, before.out);

  // Quit through the script; the program answers when it has ended its
  // windows, and its port goes.
  const Ran quit = RunScript(environment, {"aevt\\quit {savo:no}"});
  EXPECT_EQ(quit.status, 0) << Described(quit);
  EXPECT_TRUE(testpeers::WaitFor([&] { return !PortThere(environment); }, 60));
}


// A code a setting does not have, or a number outside its range, is
// refused: status 1, the setting named with what it takes, and the setting
// keeps the value set before it (not a row's default, not the number's low
// 16 bits).
TEST(EndToEndScript, AValueASettingDoesNotTakeIsRefusedAndTheSettingStays) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  struct Case {
    std::string property, good, bad, errs;
    std::vector<std::string> kept;  // the settings read before and after
  };
  const Case cases[] = {
      {"pESt", "eolD", "eolu", "The setting pESt takes eolM, eolU or eolD; eolu is not one of them.", {"pESt"}},
      {"pNfO", "NSpk", "NNoN", "The setting pNfO takes NNon, NBee, NSpk or NSnd; NNoN is not one of them.", {"pNfO"}},
      {"pSkV", "Sk50", "Sk99", "The setting pSkV takes Sk40, Sk43 or Sk50; Sk99 is not one of them.", {"pSkV"}},
      {"pPTy", "PxSh", "PxZZ",
       "The setting pPTy takes PxSh, PxUI, PxOp, PxTr, PxUn, Pxfr, Pxrr or Pxrf; PxZZ is not one of them.",
       {"pPTy"}},
      {"pSkH", "\"gw.example:1081\"", "\"gw.example:99999\"",
       "The setting pSkH takes a host name, with a colon and a port from 1 to 65535 when the port is not 1080; "
       "\"gw.example:99999\" has no such port.",
       {"pSkH", "pSkP"}},
      {"pSkP", "1082", "70000", "The setting pSkP takes a number from 1 to 65535; 70000 is outside that range.", {"pSkP"}},
      {"pSkP", "1083", "0", "The setting pSkP takes a number from 1 to 65535; 0 is outside that range.", {"pSkP"}},
      {"pMnP", "2000", "80", "The setting pMnP takes a number from 1024 to 65535; 80 is outside that range.", {"pMnP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + " " + c.bad);
    const Ran set = RunScript(quolt, Set(PropertyOf(c.property, Application()), c.good));
    ASSERT_EQ(set.status, 0) << Described(set);
    std::vector<std::string> before;
    for (const std::string& kept : c.kept) before.push_back(RunScript(quolt, Get(PropertyOf(kept, Application()))).out);
    const Ran refused = RunScript(quolt, Set(PropertyOf(c.property, Application()), c.bad));
    EXPECT_EQ(refused.status, 1) << Described(refused);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("errn: -10006\n"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(ErrsLine(c.errs)), std::string::npos) << refused.err;
    for (size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_EQ(RunScript(quolt, Get(PropertyOf(c.kept[i], Application()))).out, before[i]) << c.kept[i];
  }
}

// Every failed event says why in words: an object that is not there, a
// local file that is not there or not named by its whole path, a property
// that cannot be set; none sends anything to the server.
TEST(EndToEndScript, AFailedEventSaysWhyInWords) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  testpeers::TempFolder local("e2e-script-words", 0755);
  const std::string folder =
      Named("cQHC", "ftp://" + std::string(server.User()) + ":" + kPassword + "@127.0.0.1:" +
                        std::to_string(server.Port()) + "/pub/");
  struct Case {
    std::string what, event;
    int errn;
    std::string errs;
  };
  const Case cases[] = {
      {"a window that is not there", Get(PropertyOf("pnam", Indexed("cwin", 99))), -1728,
       "Quolt has no such object: obj {want:type(prop), form:prop, seld:type(pnam), from:obj {want:type(cwin), "
       "form:indx, seld:99, from:null()}}."},
      {"a local file that is not there",
       "QuLT\\PutI {----:" + folder + ", Itms:[\"" + (local / "missing.txt") + "\"]}", -43,
       "There is no local file or folder " + (local / "missing.txt") + "."},
      {"a relative path", "QuLT\\PutI {----:" + folder + ", Itms:[\"missing.txt\"]}", -1703,
       "A local file is named by its whole path, from /; \"missing.txt\" is not."},
      {"a property that cannot be set", Set(PropertyOf("vers", Application()), "\"9.9\""), -10003,
       "The event core\\setd failed because the property cannot be changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = RunScript(quolt, c.event);
    EXPECT_EQ(ran.status, 1) << Described(ran);
    EXPECT_NE(ran.err.find("errn: " + std::to_string(c.errn) + "\n"), std::string::npos) << ran.err;
    // The words, and an explanation after them where the table has one.
    std::string line = ErrsLine(c.errs);
    line.pop_back();
    line.pop_back();
    EXPECT_NE(ran.err.find(line), std::string::npos) << ran.err;
  }
  EXPECT_EQ(server.Commands("STOR"), 0u) << server.Log();
}

// Windows by index and by name: their names and bounds read, bounds set,
// one closed; a window that is not there is an error that names it.
TEST(EndToEndScript, WindowsByIndexAndName) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << quolt.Log();
  const Ran count = RunScript(quolt, "core\\cnte {----:null(), kocl:type(cwin)}");
  ASSERT_EQ(count.status, 0) << Described(count);
  const int windows = std::stoi(count.out);
  EXPECT_GE(windows, 1);

  const Ran first = RunScript(quolt, Get(PropertyOf("pnam", Indexed("cwin", 1))));
  ASSERT_EQ(first.status, 0) << Described(first);
  ASSERT_GT(first.out.size(), 3u);
  const std::string title = first.out.substr(1, first.out.size() - 3);
  const std::string window = Named("cwin", title);

  const std::string bounds = PropertyOf("pbnd", window);
  const Ran read = RunScript(quolt, Get(bounds));
  ASSERT_EQ(read.status, 0) << Described(read);
  EXPECT_EQ(read.out.rfind("qdrt([", 0), 0u) << read.out;
  ASSERT_EQ(RunScript(quolt, Set(bounds, "qdrt([120, 140, 420, 640])")).status, 0);
  // The window keeps its place and width; its height may be rounded to
  // whole lines of its text.
  std::string moved;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        moved = RunScript(quolt, Get(bounds)).out;
        return moved.rfind("qdrt([120, 140, 4", 0) == 0 && moved.find(", 640])\n") != std::string::npos;
      },
      30))
      << moved;
  const std::vector<std::string> shown = e2e::Windows(X(), title);
  ASSERT_EQ(shown.size(), 1u) << title;
  const std::optional<QRect> place = X().WindowPlace(shown.front());
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->width(), 500);

  const Ran missing = RunScript(quolt, Get(PropertyOf("pnam", Indexed("cwin", 99))));
  EXPECT_EQ(missing.status, 1) << Described(missing);
  EXPECT_NE(missing.err.find("errn: -1728"), std::string::npos) << missing.err;

  const Ran closed = RunScript(quolt, "core\\clos {----:" + window + "}");
  EXPECT_EQ(closed.status, 0) << Described(closed);
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return RunScript(quolt, "core\\cnte {----:null(), kocl:type(cwin)}").out == std::to_string(windows - 1) + "\n"; },
      30));
  EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), title).empty(); }, 30)) << title;
}

// A local folder as the place a command puts files.
std::string Into(const std::string& folder) { return "insl {kobj:fsrf(\"" + folder + "\"), kpos:bgng}"; }

// What a script does with a server's folder open in a window, the same over
// every protocol: the folder listed, a file got by name and another by its
// URL into the local folder, a file put, renamed, and its permissions set.
void ListGetPutRenameAndPermit(e2e::QuoltProgram& quolt, const std::string& url, const std::string& pub,
                               const std::string& local) {
  const Ran listed = RunScript(quolt, Get(PropertyOf("pnam", Every("cQHA"))));
  ASSERT_EQ(listed.status, 0) << Described(listed);
  for (const char* name : {"\"alpha.txt\"", "\"beta.txt\"", "\"sub\""})
    EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.front(), '[') << listed.out;
  EXPECT_EQ(RunScript(quolt, Get(PropertyOf("pTyp", Named("cQHA", "sub")))).out, "hDir\n");
  EXPECT_EQ(RunScript(quolt, Get(PropertyOf("pPrm", Named("cQHB", "alpha.txt")))).out, "644\n");

  const Ran got = RunScript(quolt, "core\\clon {----:" + Named("cQHB", "alpha.txt") + ", insh:" + Into(local) + "}");
  EXPECT_EQ(got.status, 0) << Described(got);
  EXPECT_EQ(testpeers::ReadFile(local + "/alpha.txt"), "alpha's bytes\n");
  const Ran by_url =
      RunScript(quolt, "core\\clon {----:" + Named("cQHB", url + "beta.txt") + ", insh:" + Into(local) + "}");
  EXPECT_EQ(by_url.status, 0) << Described(by_url);
  EXPECT_EQ(testpeers::ReadFile(local + "/beta.txt"), "beta's bytes\n");

  testpeers::WriteFile(local + "/up.txt", "put by a script\n");
  const Ran put =
      RunScript(quolt, "QuLT\\PutI {----:" + Named("cQHC", url) + ", Itms:[\"" + (local + "/up.txt") + "\"]}");
  EXPECT_EQ(put.status, 0) << Described(put);
  EXPECT_EQ(testpeers::ReadFile(pub + "/up.txt"), "put by a script\n");

  const Ran renamed = RunScript(quolt, Set(PropertyOf("pnam", Named("cQHB", "up.txt")), "\"renamed.txt\""));
  EXPECT_EQ(renamed.status, 0) << Described(renamed);
  EXPECT_FALSE(std::filesystem::exists(pub + "/up.txt"));
  EXPECT_EQ(testpeers::ReadFile(pub + "/renamed.txt"), "put by a script\n");

  const Ran permitted = RunScript(quolt, Set(PropertyOf("pPrm", Named("cQHB", "renamed.txt")), "640"));
  EXPECT_EQ(permitted.status, 0) << Described(permitted);
  struct stat info {};
  ASSERT_EQ(stat((pub + "/renamed.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Remote items over FTP: a folder opened by its URL and listed, a file got
// by name and another by its URL into a local folder, a file put, renamed,
// its permissions read and set, and deleted; a missing file is an error.
TEST(EndToEndScript, RemoteItemsListedGotPutRenamedAndDeleted) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub + "/sub");
  testpeers::WriteFile(pub + "/alpha.txt", "alpha's bytes\n");
  testpeers::WriteFile(pub + "/beta.txt", "beta's bytes\n");
  chmod((pub + "/alpha.txt").c_str(), 0644);
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  const std::string url =
      "ftp://" + std::string(server.User()) + ":" + kPassword + "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/";

  // Answered once the folder is listed in its new window.
  const Ran opened = RunScript(quolt, "GURL\\GURL {----:\"" + url + "\"}");
  ASSERT_EQ(opened.status, 0) << Described(opened) << quolt.Log();
  EXPECT_FALSE(X().WaitForWindow("127\\.0\\.0\\.1", 30).empty());
  testpeers::TempFolder local("e2e-script-local", 0755);
  ASSERT_NO_FATAL_FAILURE(ListGetPutRenameAndPermit(quolt, url, pub, local.Path()));

  const Ran deleted = RunScript(quolt, "core\\delo {----:" + Named("cQHB", "renamed.txt") + "}");
  EXPECT_EQ(deleted.status, 0) << Described(deleted);
  EXPECT_FALSE(std::filesystem::exists(pub + "/renamed.txt"));

  const Ran missing =
      RunScript(quolt, "core\\clon {----:" + Named("cQHB", "nosuch.txt") + ", insh:" + Into(local.Path()) + "}");
  EXPECT_EQ(missing.status, 1) << Described(missing);
  EXPECT_NE(missing.err.find("errn: "), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(local / "nosuch.txt"));

  // The window saved as a document: a folder that is there, empty here,
  // is no file to write, and stays as it was.
  const std::string kept = local / "kept-folder";
  std::filesystem::create_directories(kept);
  const Ran onto_folder =
      RunScript(quolt, "core\\save {----:" + Indexed("cQWA", 1) + ", kfil:fsrf(\"" + kept + "\")}");
  EXPECT_EQ(onto_folder.status, 1) << Described(onto_folder);
  EXPECT_NE(onto_folder.err.find("errn: -1302\n"), std::string::npos) << onto_folder.err;
  EXPECT_TRUE(std::filesystem::is_directory(kept));
}

// Remote items over SFTP, as over FTP, against a real sshd: a folder opened
// by an sftp URL with the account and password (its path, as in every URL,
// from the folder the account logs in to), as a person's program opens it:
// ssh reads the person's own ~/.ssh, which does not know the host yet, so
// the host key is asked about in the window's sheet and the person accepts
// it. Then listed, a file got by name and by URL, one put, renamed, its
// permissions read and set, and deleted; a missing file is an error that
// says what the server said.
TEST(EndToEndScript, RemoteItemsOverSftpListedGotPutRenamedAndDeleted) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::SSHLoginPeer peer;
  ASSERT_EQ(peer.Failure(), "");
  const std::string pub = peer.Server().Root() + "/pub";
  std::filesystem::create_directories(pub + "/sub");
  testpeers::WriteFile(pub + "/alpha.txt", "alpha's bytes\n");
  testpeers::WriteFile(pub + "/beta.txt", "beta's bytes\n");
  // The password account's files are its own, as on any server.
  const passwd* account = getpwnam(peer.PasswordUser().c_str());
  ASSERT_NE(account, nullptr);
  for (const std::string& path : {pub, pub + "/sub", pub + "/alpha.txt", pub + "/beta.txt"})
    ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
  chmod((pub + "/alpha.txt").c_str(), 0644);
  const std::string sshd_log = peer.Server().Folder() + "/sshd.log";
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {}, true);
  const std::string ssh = quolt.Home() + "/.ssh";
  mkdir(ssh.c_str(), 0700);
  testpeers::WriteFile(ssh + "/config", "Host *\n  IdentitiesOnly yes\n  IdentityAgent none\n"
                                        "  PubkeyAuthentication no\n  KbdInteractiveAuthentication no\n");
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  const std::string url = "sftp://" + peer.PasswordUser() + ":" + peer.Password() + "@127.0.0.1:" +
                          std::to_string(peer.Server().Port()) + "/pub/";

  // Answered once the folder is listed, after the person's Connect.
  Script open(quolt.Environment(), {"-t", "120", "GURL\\GURL {----:\"" + url + "\"}"});
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << quolt.Log();
  std::string sheet;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        // Answered only once it shows, as a person sees it.
        for (const std::string& id : e2e::Alerts(X()))
          if (std::optional<QRect> place = X().WindowPlace(id); place && e2e::WaitPainted(X(), *place, 1)) {
            sheet = id;
            return true;
          }
        return false;
      },
      60))
      << "the unknown host key was not asked about\n"
      << quolt.Log();
  e2e::KeepScreen(X(), "e2e-script-sftp-host-key.png", sheet);
  EXPECT_EQ(testpeers::ReadFile(sshd_log).find("Accepted password"), std::string::npos);
  X().Activate(sheet);
  X().Key("Return");
  EXPECT_EQ(open.Wait(), 0) << open.Err() << testpeers::ReadFile(sshd_log) << quolt.Log();
  EXPECT_EQ(open.Out(), "");
  EXPECT_NE(testpeers::ReadFile(sshd_log).find("Accepted password for " + peer.PasswordUser()), std::string::npos);

  testpeers::TempFolder local("e2e-script-sftp-local", 0755);
  ASSERT_NO_FATAL_FAILURE(ListGetPutRenameAndPermit(quolt, url, pub, local.Path()));
  EXPECT_EQ(RunScript(quolt, Get(PropertyOf("pPrm", Named("cQHB", "renamed.txt")))).out, "640\n");
  const std::string folder = Get(PropertyOf("pWDr", Indexed("cQWA", 1)));
  const std::string shown = RunScript(quolt, folder).out;
  EXPECT_NE(shown.find("/pub\""), std::string::npos) << shown;

  // A rename onto a name that is taken: the server's general failure, and
  // what it likely means.
  const Ran taken = RunScript(quolt, Set(PropertyOf("pnam", Named("cQHB", "renamed.txt")), "\"alpha.txt\""));
  EXPECT_EQ(taken.status, 1) << Described(taken);
  EXPECT_NE(taken.err.find("errn: 24104\n"), std::string::npos) << taken.err;
  EXPECT_NE(taken.err.find("errs: \"Quolt could not rename \\\"renamed.txt\\\" to \\\"alpha.txt\\\" in the folder "),
            std::string::npos)
      << taken.err;
  EXPECT_NE(taken.err.find("An item named \\\"alpha.txt\\\" may already be there.\"\n"), std::string::npos)
      << taken.err;
  EXPECT_EQ(testpeers::ReadFile(pub + "/alpha.txt"), "alpha's bytes\n");

  const Ran deleted = RunScript(quolt, "core\\delo {----:" + Named("cQHB", "renamed.txt") + "}");
  EXPECT_EQ(deleted.status, 0) << Described(deleted);
  EXPECT_FALSE(std::filesystem::exists(pub + "/renamed.txt"));

  // A folder the account does not have: its path is read from the login
  // folder, and the server's own words come back with the status.
  const Ran missing = RunScript(quolt, "GURL\\GURL {----:\"" + url + "nosuch/\"}");
  EXPECT_EQ(missing.status, 1) << Described(missing);
  EXPECT_NE(missing.err.find("errn: 24102\n"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("errs: \"Quolt could not open the folder \\\"pub/nosuch/\\\": No such file\"\n"),
            std::string::npos)
      << missing.err;
  // The window stays in the folder it shows, as after a put into a folder
  // that is not there.
  EXPECT_EQ(RunScript(quolt, folder).out, shown);
  testpeers::WriteFile(local / "up2.txt", "put\n");
  const Ran put_nowhere = RunScript(
      quolt, "QuLT\\PutI {----:" + Named("cQHC", url + "nosuch/") + ", Itms:[\"" + (local / "up2.txt") + "\"]}");
  EXPECT_EQ(put_nowhere.status, 1) << Described(put_nowhere);
  EXPECT_EQ(RunScript(quolt, folder).out, shown);
  const Ran missing_file =
      RunScript(quolt, "core\\clon {----:" + Named("cQHB", url + "nosuch.txt") + ", insh:" + Into(local.Path()) + "}");
  EXPECT_EQ(missing_file.status, 1) << Described(missing_file);
  EXPECT_NE(missing_file.err.find("nosuch.txt: No such file\"\n"), std::string::npos) << missing_file.err;
  EXPECT_FALSE(std::filesystem::exists(local / "nosuch.txt"));
  EXPECT_EQ(missing_file.err.find(peer.Password()), std::string::npos) << missing_file.err;
  EXPECT_EQ(RunScript(quolt, folder).out, shown);
}

// The URL of the server's folder with the account in it.
std::string AccountURL(const e2e::PacedFtpServer& server, const std::string& path) {
  return "ftp://" + std::string(server.User()) + ":" + kPassword + "@127.0.0.1:" + std::to_string(server.Port()) + path;
}

// A command by URL that fails leaves the person's window in the folder it
// showed (the server is left in the login folder on the way to a missing
// one), so that the next command by name acts there: a put into a folder
// that is not there, a folder opened that is not there, a get from one. A
// command by name that fails says which folder it acted in.
TEST(EndToEndScript, AFailedCommandByURLLeavesTheWindowInTheFolderItShows) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string items = server.Root() + "/pub/items";
  std::filesystem::create_directories(items);
  const std::vector<std::string> names = {"other1.txt", "other2.txt", "other3.txt", "other4.txt"};
  for (const std::string& name : names) {
    testpeers::WriteFile(items + "/" + name, "in /pub/items\n");
    testpeers::WriteFile(server.Root() + "/" + name, "in the login folder\n");
  }
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  testpeers::TempFolder local("e2e-script-stays", 0755);
  testpeers::WriteFile(local / "up.txt", "put\n");
  const Ran opened = RunScript(quolt, "GURL\\GURL {----:\"" + AccountURL(server, "/pub/items/") + "\"}");
  ASSERT_EQ(opened.status, 0) << Described(opened) << quolt.Log();
  const std::string folder = Get(PropertyOf("pWDr", Indexed("cQWA", 1)));
  ASSERT_EQ(RunScript(quolt, folder).out, "\"/pub/items\"\n");

  const std::string missing = AccountURL(server, "/pub/nosuchdir/");
  struct Case {
    std::string what, event, name;
  };
  const Case cases[] = {
      {"a put into a missing folder",
       "QuLT\\PutI {----:" + Named("cQHC", missing) + ", Itms:[\"" + (local / "up.txt") + "\"]}", names[0]},
      {"a missing folder opened", "GURL\\GURL {----:\"" + missing + "\"}", names[1]},
      {"a get from a missing folder",
       "core\\clon {----:" + Named("cQHB", missing + "up.txt") + ", insh:" + Into(local.Path()) + "}", names[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran failed = RunScript(quolt, c.event);
    EXPECT_EQ(failed.status, 1) << Described(failed);
    EXPECT_NE(failed.err.find("errs: \"Quolt could not open the folder"), std::string::npos) << failed.err;
    EXPECT_EQ(RunScript(quolt, folder).out, "\"/pub/items\"\n") << quolt.Log();
    const Ran deleted = RunScript(quolt, "core\\delo {----:" + Named("cQHB", c.name) + "}");
    EXPECT_EQ(deleted.status, 0) << Described(deleted);
    EXPECT_FALSE(std::filesystem::exists(items + "/" + c.name)) << "the delete did not act in the folder shown";
    EXPECT_EQ(testpeers::ReadFile(server.Root() + "/" + c.name), "in the login folder\n");
  }
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/pub/nosuchdir"));

  // Gone behind the window's back: the delete by name fails, and says where.
  std::filesystem::remove(items + "/" + names[3]);
  const Ran gone = RunScript(quolt, "core\\delo {----:" + Named("cQHB", names[3]) + "}");
  EXPECT_EQ(gone.status, 1) << Described(gone);
  EXPECT_NE(gone.err.find("errs: \"Quolt could not delete \\\"" + names[3] + "\\\" in the folder \\\"/pub/items\\\": "),
            std::string::npos)
      << gone.err;
  EXPECT_EQ(testpeers::ReadFile(server.Root() + "/" + names[3]), "in the login folder\n");
}

// Shortcuts: one made by a script, listed with the others, and opened,
// which connects to its place.
TEST(EndToEndScript, ShortcutsMadeListedAndOpened) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/shortcut-target.txt", "x");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();

  // Made at the end of the Shortcuts window's list.
  const Ran made = RunScript(quolt, "core\\crel {kocl:type(cBmk), insh:insl {kobj:" + Indexed("cQWE", 1) +
                                        ", kpos:end}, prdt:{pnam:\"Script server\", pURL:\"" +
                                        AccountURL(server, "/pub/") + "\"}}");
  EXPECT_EQ(made.out.rfind("obj {want:type(cBmk), ", 0), 0u) << made.out;
  ASSERT_EQ(made.status, 0) << Described(made) << quolt.Log();
  const Ran listed = RunScript(quolt, Get(PropertyOf("pnam", Every("cBmk"))));
  ASSERT_EQ(listed.status, 0) << Described(listed);
  EXPECT_NE(listed.out.find("\"Script server\""), std::string::npos) << listed.out;
  EXPECT_EQ(RunScript(quolt, Get(PropertyOf("pHNm", Named("cBmk", "Script server")))).out, "\"127.0.0.1\"\n");
  // The password is never read back.
  const Ran password = RunScript(quolt, Get(PropertyOf("pPwd", Named("cBmk", "Script server"))));
  EXPECT_EQ(password.status, 1) << Described(password);
  EXPECT_EQ(password.out.find(kPassword), std::string::npos);

  const Ran opened = RunScript(quolt, "aevt\\odoc {----:" + Named("cBmk", "Script server") + "}");
  EXPECT_EQ(opened.status, 0) << Described(opened);
  EXPECT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  EXPECT_FALSE(X().WaitForWindow("127\\.0\\.0\\.1", 30).empty());
  const Ran missing = RunScript(quolt, "aevt\\odoc {----:" + Named("cBmk", "No such shortcut") + "}");
  EXPECT_EQ(missing.status, 1) << Described(missing);
  EXPECT_NE(missing.err.find("errn: -1728"), std::string::npos) << missing.err;
}

// Open-documents events of what cannot be opened: a path that names no
// file, a folder, a number. Each is answered at once with its error and a
// text that says why, no alert shows, and the next script is answered.
TEST(EndToEndScript, OpenDocumentsOfWhatCannotBeOpenedAreAnsweredWithTheirError) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 30));
  const std::string folder = quolt.Home() + "/documents";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string direct, errn, says;
  };
  const std::vector<Case> cases{
      {"\"/nonexistent/file.txt\"", "errn: -43", "/nonexistent/file.txt\\\" was not opened: there is no such file."},
      {"\"" + folder + "\"", "errn: -1302", "was not opened: it is a folder"},
      {"[fsrf(\"" + folder + "\")]", "errn: -1302", "was not opened: it is a folder"},
      {"42", "errn: -1700", "Item 1 of the documents to open is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct);
    // Well within the time a person would take to click an alert away.
    const Ran opened = RunScript(quolt.Environment(), {"-t", "20", "aevt\\odoc {----:" + c.direct + "}"});
    EXPECT_EQ(opened.status, 1) << Described(opened);
    EXPECT_NE(opened.err.find(c.errn + "\n"), std::string::npos) << opened.err;
    EXPECT_NE(opened.err.find("errs: "), std::string::npos) << opened.err;
    EXPECT_NE(opened.err.find(c.says), std::string::npos) << opened.err;
    const Ran version = RunScript(quolt.Environment(), {"-t", "20", Get(PropertyOf("vers", Application()))});
    EXPECT_EQ(version.status, 0) << Described(version);
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert shows";
  }
}

// Every name of a folder whose names make an answer of more than a
// megabyte, listed in one answer.
TEST(EndToEndScript, TheNamesOfAFolderTooLargeForOneMegabyteAreAnsweredWhole) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  constexpr int kFiles = 25000;
  const std::string stem = "a-file-name-long-enough-to-fill-an-answer-quickly-";
  for (int i = 0; i < kFiles; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    const std::string path = pub + "/" + stem + number + ".txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  // A listing this long takes its time in a sanitizer build on a busy machine.
  auto Slow = [&](const std::string& event) {
    Script script(quolt.Environment(), {"-t", "600", event});
    const int status = script.Wait(660);
    return Ran{status, script.Out(), script.Err()};
  };
  const Ran opened = Slow("GURL\\GURL {----:\"" + AccountURL(server, "/pub/") + "\"}");
  ASSERT_EQ(opened.status, 0) << Described(opened) << quolt.Log();

  const Ran listed = Slow(Get(PropertyOf("pnam", Every("cQHA"))));
  ASSERT_EQ(listed.status, 0) << Described(listed).substr(0, 2000) << quolt.Log();
  EXPECT_GT(listed.out.size(), size_t(1) << 20);
  size_t names = 0;
  for (size_t at = listed.out.find(stem); at != std::string::npos; at = listed.out.find(stem, at + 1)) ++names;
  EXPECT_EQ(names, size_t(kFiles));
  EXPECT_NE(listed.out.find("\"" + stem + "00000.txt\""), std::string::npos);
  EXPECT_NE(listed.out.find("\"" + stem + "24999.txt\""), std::string::npos);
}

// The compatibility suite of another FTP client, by URL: a folder made, a
// file stored, got, renamed and removed, a raw command sent, and the
// listing of a folder written into a local file. Its commands answer their
// status as the result.
TEST(EndToEndScript, CompatibilitySuiteAndAListingIntoAFile) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  testpeers::WriteFile(pub + "/listed.txt", "listed\n");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  testpeers::TempFolder local("e2e-script-arch", 0755);
  testpeers::WriteFile(local / "stored.txt", "stored by Arch\n");
  const std::string folder = AccountURL(server, "/pub/");

  struct Step {
    std::string event;
    std::function<bool()> done;
  };
  const Step steps[] = {
      {"Arch\\MkDr {ArUR:\"" + folder + "made\"}", [&] { return std::filesystem::is_directory(pub + "/made"); }},
      {"Arch\\Stor {ArUR:\"" + folder + "stored.txt\", ----:[\"" + (local / "stored.txt") + "\"]}",
       [&] { return testpeers::ReadFile(pub + "/stored.txt") == "stored by Arch\n"; }},
      {"Arch\\Quol {ArUR:\"" + folder + "listed.txt\", ----:[\"" + local.Path() + "/\"]}",
       [&] { return testpeers::ReadFile(local / "listed.txt") == "listed\n"; }},
      {"Arch\\Rena {ArUR:\"" + folder + "stored.txt\", NewN:\"kept.txt\"}",
       [&] { return std::filesystem::exists(pub + "/kept.txt") && !std::filesystem::exists(pub + "/stored.txt"); }},
      {"Arch\\SCmd {FTPh:\"127.0.0.1:" + std::to_string(server.Port()) + "\", FTPc:\"NOOP\", ArGU:\"" +
           server.User() + "\", ArGp:\"" + kPassword + "\"}",
       [&] { return server.Commands("NOOP") > 0; }},
      {"Arch\\List {ArUR:\"" + folder + "\", ----:[\"" + (local / "listing.txt") + "\"]}",
       [&] {
         const std::string listing = testpeers::ReadFile(local / "listing.txt");
         return listing.find("listed.txt") != std::string::npos && listing.find("kept.txt") != std::string::npos;
       }},
      {"Arch\\Rmve {ArUR:\"" + folder + "kept.txt\"}", [&] { return !std::filesystem::exists(pub + "/kept.txt"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    const Ran ran = RunScript(quolt, step.event);
    EXPECT_EQ(ran.status, 0) << Described(ran) << server.Log();
    EXPECT_EQ(ran.out, "shor(0)\n") << Described(ran);
    EXPECT_TRUE(testpeers::WaitFor(step.done, 30)) << server.Log();
  }
  // A URL that does not parse is the event's error, and nothing is sent.
  const Ran bad = RunScript(quolt, "Arch\\Rmve {ArUR:\"ftp://[bad/x\"}");
  EXPECT_EQ(bad.status, 1) << Described(bad);

  // A command the server refuses answers that status as its result: the
  // script fails with what the status means, and a script file stops there.
  const std::string remove_missing = "Arch\\Rmve {ArUR:\"" + folder + "nosuch.txt\"}";
  const Ran refused = RunScript(quolt, remove_missing);
  EXPECT_EQ(refused.status, 1) << Described(refused);
  EXPECT_EQ(refused.out, "shor(-30006)\n") << Described(refused);
  EXPECT_NE(refused.err.find("quolt-script: Arch\\Rmve failed with status -30006: the server refused the action."),
            std::string::npos)
      << refused.err;
  testpeers::WriteFile(local / "refused.script",
                       remove_missing + "\nArch\\MkDr {ArUR:\"" + folder + "after-the-failure\"}\n");
  const size_t folders_made = server.Commands("MKD");
  const Ran stopped = RunScript(quolt.Environment(), {"-t", "120", "-f", local / "refused.script"});
  EXPECT_EQ(stopped.status, 1) << Described(stopped);
  EXPECT_NE(stopped.err.find("refused.script, line 1: Arch\\Rmve failed with status -30006"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(server.Commands("MKD"), folders_made) << server.Log();
  EXPECT_FALSE(std::filesystem::exists(pub + "/after-the-failure"));
}

// The stream log: set to record, a connection writes every call on its
// streams into the file; the program takes the setting from a script only.
TEST(EndToEndScript, TheStreamLogRecordsAConnection) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/logged.txt", "x");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  testpeers::TempFolder local("e2e-script-streamlog", 0755);
  const std::string log = local / "connection.log";
  // The setting names a file that is there.
  testpeers::WriteFile(log, "");

  const Ran set = RunScript(quolt, Set(PropertyOf("pwrl", Application()), "\"" + log + "\""));
  ASSERT_EQ(set.status, 0) << Described(set);
  // It is a switch to set, not a value to read.
  EXPECT_EQ(RunScript(quolt, Get(PropertyOf("pwrl", Application()))).status, 1);
  const Ran opened = RunScript(quolt, "GURL\\GURL {----:\"" + AccountURL(server, "/pub/") + "\"}");
  ASSERT_EQ(opened.status, 0) << Described(opened) << quolt.Log();
  const std::string recorded = testpeers::ReadFile(log);
  EXPECT_EQ(recorded.rfind("entr ", 0), 0u) << recorded.substr(0, 200);
  EXPECT_NE(recorded.find("logged.txt"), std::string::npos) << "the listing's bytes are not in the log";
  EXPECT_EQ(recorded.find(kPassword), std::string::npos) << "the password reached the stream log";
}

// Recording: what a person does in a transfer window (a Get by its key, a
// Rename typed into the list) comes out of quolt-script --record as the
// events a script sends; replayed with -f on the folder put back as it was,
// they do the same again.
TEST(EndToEndScript, ARecordedGetAndRenameReplayOnAFreshFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  auto fresh_folder = [&] {
    std::filesystem::remove(pub + "/b-renamed.txt");
    testpeers::WriteFile(pub + "/a-first.txt", "first file\n");
    testpeers::WriteFile(pub + "/b-second.txt", "second file\n");
  };
  fresh_folder();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  const Ran opened = RunScript(quolt, "GURL\\GURL {----:\"" + AccountURL(server, "/pub/") + "\"}");
  ASSERT_EQ(opened.status, 0) << Described(opened) << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << quolt.Log();
  X().Activate(window);
  const std::optional<QRect> place = X().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60));

  Script recorder(quolt.Environment(), {"--record"});
  ASSERT_TRUE(testpeers::WaitFor([&] { return recorder.Err().find("Recording;") != std::string::npos; }, 60))
      << recorder.Err() << quolt.Log();

  // Get: the first row chosen with a click, then its key.
  const std::string got = quolt.Desktop() + "/a-first.txt";
  X().Activate(window);
  X().Click(e2e::Row(*place, 0));
  X().Key("ctrl+g");
  ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(got) == "first file\n"; }, 60))
      << server.Log() << quolt.Log();

  // Rename: the second row chosen, F2 opens its name, a new one typed.
  const QRect rows = e2e::ListArea(*place);
  auto second_row = [&] { return X().Screen(QRect(rows.x(), e2e::Row(*place, 1).y() - 8, rows.width(), 17)); };
  X().Activate(window);
  X().Click(e2e::Row(*place, 1));
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(window);
        X().Key("ctrl+c");
        return e2e::Clipboard(X()).find("b-second.txt") != std::string::npos;
      },
      30))
      << "the second row is not chosen";
  const QImage chosen = second_row();
  X().Key("F2");
  ASSERT_TRUE(testpeers::WaitFor([&] { return second_row() != chosen; }, 30)) << "no name opened for editing";
  X().Key("ctrl+a");
  X().Type("b-renamed.txt");
  X().Key("Return");
  ASSERT_TRUE(testpeers::WaitFor([&] { return std::filesystem::exists(pub + "/b-renamed.txt"); }, 60))
      << server.Log() << quolt.Log();

  // The recording is printed as it comes; Ctrl+C ends it.
  ASSERT_TRUE(testpeers::WaitFor([&] { return recorder.Out().find("b-renamed.txt") != std::string::npos; }, 30))
      << recorder.Out() << recorder.Err();
  recorder.Interrupt();
  EXPECT_EQ(recorder.Wait(30), 0) << recorder.Err();
  const std::string recorded = recorder.Out();
  e2e::KeepScreen(X(), "e2e-script-recorded.png", window);
  EXPECT_EQ(recorded,
            "QuLT\\Dnld {----:obj {want:type(cQHB), from:null(), form:name, seld:\"a-first.txt\"}}\n"
            "core\\setd {----:obj {want:type(prop), from:obj {want:type(cQHB), from:null(), form:name, "
            "seld:\"b-second.txt\"}, form:prop, seld:type(pnam)}, data:\"b-renamed.txt\"}\n");
  EXPECT_EQ(recorded.find(kPassword), std::string::npos) << recorded;

  // The same folder again, and the recording replayed.
  testpeers::TempFolder work("e2e-script-replay");
  testpeers::WriteFile(work / "recorded.txt", recorded);
  std::filesystem::remove(got);
  fresh_folder();
  const Ran replayed = RunScript(quolt.Environment(), {"-t", "120", "-f", work / "recorded.txt"});
  EXPECT_EQ(replayed.status, 0) << Described(replayed) << recorded;
  EXPECT_EQ(testpeers::ReadFile(got), "first file\n");
  EXPECT_TRUE(std::filesystem::exists(pub + "/b-renamed.txt"));
  EXPECT_FALSE(std::filesystem::exists(pub + "/b-second.txt"));
}

// A command that starts work is answered when the work ends: with a time-out
// the script gives up first and says so; with --no-wait it sends and ends
// while the work goes on.
TEST(EndToEndScript, ATimeOutGivesUpAndNoWaitDoesNotWait) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  // The file takes about a minute at this pace.
  e2e::PacedFtpServer server(8 * 1024, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/slow.bin", e2e::PatternedBytes(512 * 1024, 7));
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  testpeers::TempFolder local("e2e-script-slow", 0755);
  const std::string get = "core\\clon {----:" + Named("cQHB", AccountURL(server, "/pub/slow.bin")) +
                          ", insh:" + Into(local.Path()) + "}";

  const auto started = std::chrono::steady_clock::now();
  const Ran timed_out = RunScript(quolt.Environment(), {"-t", "3", get});
  EXPECT_EQ(timed_out.status, 3) << Described(timed_out);
  EXPECT_NE(timed_out.err.find("Quolt did not answer within 3 seconds; the script gives up."), std::string::npos)
      << timed_out.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(server.LogShows("RETR", 30)) << server.Log();

  const Ran sent = RunScript(quolt.Environment(), {"--no-wait", Get(PropertyOf("pnam", Application()))});
  EXPECT_EQ(sent.status, 0) << Described(sent);
  EXPECT_EQ(sent.out, "");
}

// A line that is no event is refused before anything is sent (Quolt is not
// started for it), with what is wrong in words that fit the mistake, and
// about 80 characters of the line around the place however long it is.
TEST(EndToEndScript, ARefusedLineSaysWhatIsWrongAroundThePlace) {
  testpeers::TempFolder runtime("e2e-script-refused");
  const std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime.Path()}};
  const std::string huge = "QuLT\\SndC {----:\"" + std::string(1 << 20, 'x') + "\" x}";
  struct Case {
    std::string line, said;
  };
  const Case cases[] = {
      {"core\\getd {----obj {want:type(prop), form:prop, seld:type(vers), from:null()}}",
       "line 1, column 16: ':' should follow the keyword, which has one to four characters\n"},
      {"core\\getd {----:null(", "line 1, column 22: ')' should stand here\n"},
      {"core\\g\xC3\xA9td", "line 1, column 7: a code is one to four ASCII letters, digits or -_*?!#%"},
      {huge, "line 1, column 17: the event is larger than the 65536 bytes Quolt takes\n  QuLT\\SndC {----:\"" +
                 std::string(63, 'x') + "...\n  " + std::string(16, ' ') + "^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    testpeers::WriteFile(runtime / "script.txt", c.line + "\n");
    const Ran ran = RunScript(environment, {"-f", runtime / "script.txt"});
    EXPECT_EQ(ran.status, 2) << Described(ran).substr(0, 2000);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err.substr(0, 2000);
    EXPECT_LT(ran.err.size(), 600u) << ran.err.substr(0, 2000);
    EXPECT_FALSE(PortThere(environment));
  }
}

// A person's session on the tests' display with a home of its own whose
// first window is the transcript, without a runtime folder: a test adds one.
std::map<std::string, std::string> SessionEnvironment(const testpeers::TempFolder& home) {
  testpeers::WriteFile(home / "config/Quolt/com.tallowin.Quolt.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "\t<key>TranscriptVisible</key>\n\t<true/>\n\t<key>ShowConnectWindow</key>\n\t<false/>\n"
                       "</dict>\n</plist>\n");
  const char* source = std::getenv("QUOLT_SOURCE_DIR");
  return {{"DISPLAY", X().Display()},
          {"QT_QPA_PLATFORM", "xcb"},
          {"XDG_CONFIG_HOME", home / "config"},
          {"HOME", home.Path()},
          {"XDG_RUNTIME_DIR", ""},
          {"LSAN_OPTIONS", std::string("suppressions=") + (source != nullptr ? source : ".") +
                               "/tests/lsan.supp:print_suppressions=0"}};
}

std::string UserId() { return std::to_string(geteuid()); }

// A mount namespace of the test's own in which the folders that a program
// started outside the desktop session keeps its port in are the test's:
// /run/user an empty memory file system, holding the user's runtime folder
// when asked for, and the fallback folder /tmp/quolt-UID an empty folder of
// the test. Processes are put into it as they start (Script's
// mount_namespace); those still in it at the end are killed.
class OutsideTheSession {
 public:
  explicit OutsideTheSession(bool user_runtime_folder) : fallback_("e2e-script-fallback") {
    const std::string fallback = "/tmp/quolt-" + UserId(), runtime = "/run/user/" + UserId();
    // The place the test's folder is mounted on; the program makes the same
    // folder where it keeps its ports there.
    mkdir(fallback.c_str(), 0700);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    holder_ = fork();
    if (holder_ == 0) {
      close(ready[0]);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
          (user_runtime_folder && mkdir(runtime.c_str(), 0700) != 0) ||
          mount(fallback_.Path().c_str(), fallback.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          write(ready[1], "r", 1) != 1)
        _exit(126);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    // The holder's end closes the pipe too: no wait beyond its set-up.
    if (holder_ > 0 && read(ready[0], &byte, 1) == 1)
      namespace_ = open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    close(ready[0]);
  }
  ~OutsideTheSession() {
    if (namespace_ >= 0) {
      const std::string mine = NamespaceOf(std::to_string(holder_));
      if (DIR* processes = opendir("/proc")) {
        while (dirent* entry = readdir(processes)) {
          const pid_t pid = pid_t(std::atoi(entry->d_name));
          if (pid > 0 && pid != holder_ && !mine.empty() && NamespaceOf(entry->d_name) == mine) kill(pid, SIGKILL);
        }
        closedir(processes);
      }
      close(namespace_);
    }
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  OutsideTheSession(const OutsideTheSession&) = delete;
  OutsideTheSession& operator=(const OutsideTheSession&) = delete;

  int Namespace() const { return namespace_; }
  // A path as the processes inside see it.
  std::string Inside(const std::string& path) const { return "/proc/" + std::to_string(holder_) + "/root" + path; }

 private:
  static std::string NamespaceOf(const std::string& pid) {
    char link[128] = {};
    const ssize_t length = readlink(("/proc/" + pid + "/ns/mnt").c_str(), link, sizeof link - 1);
    return length > 0 ? std::string(link, size_t(length)) : std::string();
  }
  testpeers::TempFolder fallback_;
  pid_t holder_ = -1;
  int namespace_ = -1;
};

// A script from outside the desktop session (cron, a service, sudo -u: no
// XDG_RUNTIME_DIR) finds the copy the person started in the session, whose
// port is in the user's runtime folder, and a start of the program from
// there hands its start over to that copy instead of running beside it.
TEST(EndToEndScript, FromOutsideTheSessionTheRunningCopyIsFound) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  OutsideTheSession outside(true);
  ASSERT_GE(outside.Namespace(), 0) << "no mount namespace of the test's own";
  testpeers::TempFolder home("e2e-script-session");
  const std::map<std::string, std::string> from_cron = SessionEnvironment(home);
  std::map<std::string, std::string> in_session = from_cron;
  in_session["XDG_RUNTIME_DIR"] = "/run/user/" + UserId();
  const std::string session_port = outside.Inside("/run/user/" + UserId() + "/quolt/QuLT");
  const std::string fallback_port = outside.Inside("/tmp/quolt-" + UserId() + "/QuLT");
  const std::string name = Get(PropertyOf("pnam", Application()));

  Script started(in_session, {"-t", "120", name}, "", outside.Namespace());
  ASSERT_EQ(started.Wait(), 0) << started.Err();
  ASSERT_TRUE(testpeers::Exists(session_port));
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty());

  Script script(from_cron, {"-t", "120", name}, "", outside.Namespace());
  EXPECT_EQ(script.Wait(), 0) << script.Err();
  EXPECT_EQ(script.Out(), "\"Quolt\"\n");
  EXPECT_FALSE(testpeers::Exists(fallback_port)) << "the script started a second copy";

  Script second_start(from_cron, {}, "", outside.Namespace(), QUOLT_BINARY);
  EXPECT_EQ(second_start.Wait(60), 0) << "a second copy runs beside the first\n" << second_start.Err();
  EXPECT_FALSE(testpeers::Exists(fallback_port)) << "a second copy took a port of its own";
  EXPECT_EQ(e2e::Windows(X(), "^Quolt Transcript$").size(), 1u);

  Script quit(from_cron, {"-t", "120", "aevt\\quit {savo:no}"}, "", outside.Namespace());
  EXPECT_EQ(quit.Wait(), 0) << quit.Err();
  EXPECT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(session_port); }, 60));
}

// Without a runtime folder of the user's the program keeps its port in its
// fallback folder under /tmp; a script of a session that names another
// runtime folder still finds it there rather than starting a second copy.
TEST(EndToEndScript, TheCopyInTheFallbackFolderIsFound) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  OutsideTheSession outside(false);
  ASSERT_GE(outside.Namespace(), 0) << "no mount namespace of the test's own";
  testpeers::TempFolder home("e2e-script-fallback-home"), runtime("e2e-script-runtime");
  const std::map<std::string, std::string> from_cron = SessionEnvironment(home);
  std::map<std::string, std::string> in_session = from_cron;
  in_session["XDG_RUNTIME_DIR"] = runtime.Path();
  const std::string fallback_port = outside.Inside("/tmp/quolt-" + UserId() + "/QuLT");
  const std::string name = Get(PropertyOf("pnam", Application()));

  Script started(from_cron, {"-t", "120", name}, "", outside.Namespace());
  ASSERT_EQ(started.Wait(), 0) << started.Err();
  ASSERT_TRUE(testpeers::Exists(fallback_port));
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty());

  Script script(in_session, {"-t", "120", name}, "", outside.Namespace());
  EXPECT_EQ(script.Wait(), 0) << script.Err();
  EXPECT_EQ(script.Out(), "\"Quolt\"\n");
  EXPECT_FALSE(testpeers::Exists(runtime / "quolt/QuLT")) << "the script started a second copy";
  EXPECT_EQ(e2e::Windows(X(), "^Quolt Transcript$").size(), 1u);

  Script quit(in_session, {"-t", "120", "aevt\\quit {savo:no}"}, "", outside.Namespace());
  EXPECT_EQ(quit.Wait(), 0) << quit.Err();
  EXPECT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(fallback_port); }, 60));
}

// A program that quolt-script starts and that cannot start, or cannot be
// reached once started, is not waited for: the script says why at once.
TEST(EndToEndScript, AProgramThatCannotStartForAScriptSaysWhyAtOnce) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  struct Case {
    std::string what;
    std::function<void(std::map<std::string, std::string>&, const testpeers::TempFolder&)> set_up;
    std::string said;
  };
  const Case cases[] = {
      {"no display", [](auto& environment, const auto&) { environment["DISPLAY"] = ""; },
       "quolt-script: Quolt could not start (exit status 1):\n"
       "  quolt: there is no display to show windows on: DISPLAY is not set.\n"},
      {"a display that is not there", [](auto& environment, const auto&) { environment["DISPLAY"] = ":2999"; },
       "could not connect to display :2999"},
      {"a port folder of another user",
       [](auto&, const testpeers::TempFolder& runtime) {
         ASSERT_EQ(mkdir((runtime / "quolt").c_str(), 0700), 0);
         ASSERT_EQ(chown((runtime / "quolt").c_str(), 65534, 65534), 0);
       },
       "belongs to another user, who could read the passwords passed through it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testpeers::TempFolder home("e2e-script-nostart"), runtime("e2e-script-nostart-run");
    std::map<std::string, std::string> environment = SessionEnvironment(home);
    environment["XDG_RUNTIME_DIR"] = runtime.Path();
    c.set_up(environment, runtime);
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = RunScript(environment, {Get(PropertyOf("pnam", Application()))});
    EXPECT_EQ(ran.status, 3) << Described(ran);
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
}

}  // namespace
