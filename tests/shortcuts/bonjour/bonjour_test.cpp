// Bonjour browsing, resolving and the menu section against a real
// avahi-daemon (this program runs inside run-in-avahi-namespace.sh, which
// gives it a private system bus and daemon on the loopback interface), and
// the SRV reply reader against replies made by dnspython and broken ones
// made by hand.
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "core/Errors.h"
#include "engine/ConnectionErrors.h"
#include "files/Launching.h"
#include "platform/CFNetwork/NetServices.h"
#include "shortcuts/BonjourBrowser.h"
#include "shortcuts/BonjourMenu.h"
#include "tests/support/Ports.h"
#include "tests/support/Process.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace {

// Checks Bonjour support from raw replies up to menu items. The first tests hand bytes to the SRV
// reply reader, the next feed reports to a browser that never searches, and the last publish real
// services through avahi-publish and wait in the run loop for the menu or a resolve callback to
// follow. The BonjourWithAvahi fixture keeps the publishers' logs in a temporary folder and
// collects alerts instead of showing them. Each Publisher has to be established before its test
// relies on the name.
testing::Environment* const registered = testing::AddGlobalTestEnvironment(new testpeers::TestHome("bonjour-test"));

// QUOLT_SOURCE_DIR must be set: std::string cannot be built from the null pointer getenv gives for
// a missing variable.
std::string SourceDir() { return std::getenv("QUOLT_SOURCE_DIR"); }

// Two digits make one byte, so "084A" gives 8 and 74. A single digit left at the end is dropped.
std::vector<UInt8> FromHex(const std::string& hex) {
  std::vector<UInt8> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(UInt8(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Turns the reader's exception into a status, with 0 for success. The result argument is the
// length claimed for the reply, passed apart from the vector. Host and port are written just on
// success, so a refused reply leaves the caller's values as they were.
OSStatus StatusOfParse(const std::vector<UInt8>& reply, int result, std::string* host = nullptr,
                       UInt16* port = nullptr) {
  std::string h;
  UInt16 p = 0;
  try {
    ParseServiceReply(reply.data(), result, h, p);
  } catch (const OSError& error) {
    return OSStatus(error.Number());
  }
  if (host) *host = h;
  if (port) *port = p;
  return 0;
}

// A hand-made reply: header with the counts, then the body.
std::vector<UInt8> Reply(UInt16 questions, UInt16 answers, const std::vector<UInt8>& body) {
  // The header is 12 bytes: a zero ID, the flags, then four counts with the high byte first, the
  // last two zero. The body therefore starts at offset 12, the place that name pointers in these
  // replies refer to.
  std::vector<UInt8> reply = {
      0, 0, 0x84, 0, UInt8(questions >> 8), UInt8(questions), UInt8(answers >> 8), UInt8(answers), 0, 0, 0, 0};
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

// "a.local." as labels, then type SRV, class IN.
const std::vector<UInt8> kQuestion = {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 33, 0, 1};

// An answer pointing at the question's name, of the type, with the data.
std::vector<UInt8> Answer(UInt16 type, const std::vector<UInt8>& data) {
  // 0xC0, 12 is a compressed name pointing to offset 12. After it come the type, class 1, a
  // lifetime of 120 seconds and the data's length, 12 bytes in all before the data. The length
  // uses both bytes, as data may pass 255.
  std::vector<UInt8> answer = {0xC0, 12,  UInt8(type >> 8),        UInt8(type),       0, 1, 0, 0,
                               0,    120, UInt8(data.size() >> 8), UInt8(data.size())};
  answer.insert(answer.end(), data.begin(), data.end());
  return answer;
}

// Puts the parts end to end with nothing between them, so a case can mix whole answers with loose
// bytes.
std::vector<UInt8> Join(std::initializer_list<std::vector<UInt8>> parts) {
  std::vector<UInt8> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(BonjourReply, RepliesOfARealResolverGiveTheTargetAndPort) {
  QProcess script;
  script.start("/usr/bin/python3", {QString::fromStdString(SourceDir() + "/tests/shortcuts/bonjour/srv_replies.py")});
  ASSERT_TRUE(script.waitForFinished(30000));
  ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
  std::istringstream lines(script.readAllStandardOutput().toStdString());
  std::string host, hex;
  int port = 0, cases = 0;
  // Each line of the script's output holds the expected host, the expected port and the reply in
  // hex, parted by spaces.
  while (lines >> host >> port >> hex) {
    SCOPED_TRACE(host);
    std::vector<UInt8> reply = FromHex(hex);
    std::string read;
    UInt16 read_port = 0;
    EXPECT_EQ(StatusOfParse(reply, int(reply.size()), &read, &read_port), 0);
    EXPECT_EQ(read, host);
    EXPECT_EQ(read_port, port);
    // Bytes past the 1500 the resolver was given are never read.
    std::vector<UInt8> padded = reply;
    // The padding is counted in the claimed length too, so the reader is told of 1600 bytes and
    // must still find the same host and port.
    padded.resize(1600, 0xC0);
    EXPECT_EQ(StatusOfParse(padded, 1600, &read, &read_port), 0);
    ++cases;
  }
  // Without this count, a script that printed nothing would pass, as the loop would never run.
  EXPECT_EQ(cases, 4);
}

// A reply too short for its header has a status of its own, -3264; other damage gives -3150. The
// good reply among the cases shows that the shared pieces parse when nothing is broken.
TEST(BonjourReply, BrokenRepliesAreRefused) {
  const std::vector<UInt8> kSRV = {0, 0, 0, 0, 0x08, 0x4A, 0xC0, 12};  // port 2122, target the question's name
  // Label lengths stop at 63, because the top two bits mark the kind: both set means a pointer,
  // while 64 and 191 have just one of them set and are refused. Pointers must lead backwards, so
  // at offset 12 neither 20 nor 12 itself will do. The record that claims 40 bytes of data has
  // two.
  struct Case {
    const char* what;
    std::vector<UInt8> reply;
    OSStatus status;
  } cases[] = {
      {"shorter than a header", std::vector<UInt8>(11, 0), -3264},
      {"the good one", Reply(1, 1, Join({kQuestion, Answer(33, kSRV)})), 0},
      {"no answer", Reply(1, 0, kQuestion), -3150},
      {"first answer not SRV", Reply(1, 1, Join({kQuestion, Answer(1, {127, 0, 0, 1})})), -3150},
      {"SRV data under 7 bytes", Reply(1, 1, Join({kQuestion, Answer(33, {0, 0, 0, 0, 0, 21})})), -3150},
      {"data length past the end", Reply(1, 1, Join({kQuestion, {0xC0, 12, 0, 33, 0, 1, 0, 0, 0, 1, 0, 40, 0, 0}})),
       -3150},
      {"target outside the record's data",
       Reply(1, 1, Join({kQuestion, Answer(33, {0, 0, 0, 0, 0, 21, 3, 'a', 'b'}), {'c', 0}})), -3150},
      {"label of 64", Reply(1, 1, Join({{64, 'a', 0, 0, 33, 0, 1}, Answer(33, kSRV)})), -3150},
      {"label of 191", Reply(1, 1, Join({{191, 'a', 0, 0, 33, 0, 1}, Answer(33, kSRV)})), -3150},
      {"pointer forwards", Reply(1, 1, Join({{0xC0, 20, 0, 33, 0, 1}, Answer(33, kSRV)})), -3150},
      {"pointer to itself", Reply(1, 1, Join({{0xC0, 12, 0, 33, 0, 1}, Answer(33, kSRV)})), -3150},
      {"question past the end", Reply(2, 1, kQuestion), -3150},
      {"type and class cut off", Reply(1, 1, {1, 'a', 0, 0, 33}), -3150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusOfParse(c.reply, int(c.reply.size())), c.status);
  }
  // Two pointers leading to each other: the second must lead before the first's target.
  std::vector<UInt8> loop = Reply(1, 1, Join({kQuestion, {0xC0, 27}, {0, 33, 0, 1, 0, 0, 0, 1, 0, 8}, kSRV}));
  // The question takes 13 bytes, so the answer starts at 12 + 13 = 25 and its SRV data 12 bytes
  // later, at 37. The target follows 6 bytes of priority, weight and port, at 43 and 44, and now
  // points to 25, where the owner's name is itself a pointer.
  loop[12 + kQuestion.size() + 12 + 6] = 0xC0;  // the SRV target points at the answer's owner
  loop[12 + kQuestion.size() + 12 + 7] = UInt8(12 + kQuestion.size());
  EXPECT_EQ(StatusOfParse(loop, int(loop.size())), -3150);

  // A name over 255 bytes: five labels of 63.
  std::vector<UInt8> long_name;
  // Each label is legal alone, at 63 characters and a length byte. Together they make 5 * 64 + 1 =
  // 321 bytes with the closing zero, so it is the total that breaks the limit.
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'x');
  }
  long_name.push_back(0);
  std::vector<UInt8> srv = {0, 0, 0, 0, 0, 21};
  srv.insert(srv.end(), long_name.begin(), long_name.end());
  EXPECT_EQ(StatusOfParse(Reply(1, 1, Join({kQuestion, Answer(33, srv)})), 2000), -3150);
}

// A dot inside the instance name would otherwise split it into two labels, and a bare backslash
// would read as an escape, so both get a backslash in front. The type and domain keep their dots,
// which do separate labels.
TEST(BonjourReply, ServiceNamesAreEscapedForTheQuery) {
  EXPECT_EQ(ServiceInstanceDNSName("Lab.Server", "_ftp._tcp.", "local."), "Lab\\.Server._ftp._tcp.local.");
  EXPECT_EQ(ServiceInstanceDNSName("a\\b.c", "_ssh._tcp.", "local."), "a\\\\b\\.c._ssh._tcp.local.");
}

// ---- Browsers fed by hand -----------------------------------------------------------------------------------

class RecordingClient : public RendezvousClient {
 public:
  ~RecordingClient() = default;
  // Logs the name without its domain, so entries from different domains differ just by spelling.
  void ServiceAdded(RendezvousBrowser&, const RendezvousServiceKey& key) override { log.push_back("+" + key.first); }
  void ServiceRemoved(RendezvousBrowser&, const RendezvousServiceKey& key) override { log.push_back("-" + key.first); }
  void ServicesChanged(RendezvousBrowser& browser) override {
    // The count is read at the moment of the call, so the log shows how many services the browser
    // listed when it announced the change.
    log.push_back("changed " + std::to_string(browser.GetServices().size()));
  }
  std::vector<std::string> log;
};

TEST(BonjourBrowser, ReportsAreCountedAndBurstsEndInOneChange) {
  // Switched off, the browser never searches; reports are fed to it here.
  RendezvousEnabled.Set(false);
  RendezvousBrowser browser(Protocol::FTP);
  RendezvousEnabled.Set(true);
  EXPECT_FALSE(browser.IsSearching());
  RecordingClient client;
  client.AddBrowser(browser);
  client.AddBrowser(browser);  // reported, listed twice by the client, once by the browser
  EXPECT_EQ(browser.GetClients().size(), 1u);
  client.RemoveBrowser(browser);
  // One removal takes the client off the browser altogether, yet leaves one of the client's two
  // entries; the second removal below clears that.
  EXPECT_TRUE(browser.GetClients().empty());
  EXPECT_EQ(client.GetBrowsers().size(), 1u);
  client.RemoveBrowser(browser);
  // Two adds and two removals leave two entries in the log, both with no services found yet.
  EXPECT_EQ(client.log, (std::vector<std::string>{"changed 0", "changed 0"}));
  client.AddBrowser(browser);
  client.log.clear();

  // The more-coming flag holds the change notice back until a report arrives without it, so three
  // reports end in one notice. "Lab" and "lab" are one service despite their case and domains,
  // hence three additions but a count of 2.
  browser.HandleBrowseResult("Lab", "local.", kCFNetServiceFlagMoreComing);
  browser.HandleBrowseResult("lab", "example.com.", kCFNetServiceFlagMoreComing);
  browser.HandleBrowseResult("Mini", "local.", 0);
  EXPECT_EQ(client.log, (std::vector<std::string>{"+Lab", "+lab", "+Mini", "changed 2"}));
  EXPECT_EQ(browser.GetReportCount({"LAB", ""}), 2);
  // The entry keeps the spelling and domain of the first report, not those of the later "lab".
  EXPECT_EQ(browser.GetServices()[0], (RendezvousServiceKey{"Lab", "local."}));

  client.log.clear();
  // Lab was reported twice, so one removal takes its count from 2 to 1 and it stays listed.
  // Removing the unknown Nobody is still passed on but changes no count, and the report flagged as
  // a domain leaves no trace in the log.
  browser.HandleBrowseResult("lab", "local.", kCFNetServiceFlagRemove);
  browser.HandleBrowseResult("Nobody", "local.", kCFNetServiceFlagRemove);
  browser.HandleBrowseResult("Domain", "local.", kCFNetServiceFlagIsDomain);
  EXPECT_EQ(client.log, (std::vector<std::string>{"-lab", "changed 2", "-Nobody", "changed 2"}));
  EXPECT_EQ(browser.GetReportCount({"Lab", ""}), 1);
  client.RemoveBrowser(browser);
  EXPECT_TRUE(browser.GetClients().empty());
}

// ---- Against avahi-daemon -------------------------------------------------------------------------------------

// avahi-publish of one service, stopped with the object.
class Publisher {
 public:
  // Output to a file is normally buffered in blocks; stdbuf -oL makes it appear line by line, so
  // Established can find its message while the publisher is still running.
  Publisher(const std::string& name, const std::string& type, int port, const std::string& log)
      : log_(log),
        process_({"/usr/bin/stdbuf", "-oL", "/usr/bin/avahi-publish", "-s", name, type, std::to_string(port)}, {},
                 log) {}
  // The daemon has taken the name.
  bool Established() {
    // Declared outside the lambda so that a timeout can quote the last text read. The log is read
    // again from the start at each poll, as it grows meanwhile.
    std::string text;
    bool established = RunLoopUntil([&] {
      std::ifstream in(log_);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return text.find("Established under name") != std::string::npos;
    });
    if (!established) ADD_FAILURE() << "avahi-publish said: " << text;
    return established;
  }
  void Stop() { process_.Stop(); }

 private:
  std::string log_;
  testpeers::Process process_;
};

// Hidden items are included by default, so the section's hidden markers appear in the lists the
// tests compare.
std::vector<std::string> Titles(const Utilities::MenuRef& menu, bool visible_only = false) {
  std::vector<std::string> titles;
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item)
    if (!visible_only || !item.TestAttributes(kMenuItemAttrHidden)) titles.push_back(item.GetText());
  return titles;
}

// A menu such as the Shortcuts menu: something, a separator, the section.
Utilities::Menu MenuWithMarkers() {
  Utilities::Menu menu(MenuID(0), 0);
  Utilities::MenuItemRef before = menu.Append("Before", false);
  before.SetCommandID(FOUR_CHAR_CODE("BEF!"));
  menu.Append("-");
  // FillSection is given these two command IDs to find the section, so the titles "start" and
  // "end" serve just the tests.
  menu.Append("start", false).SetCommandID(kBonjourSectionStart);
  menu.Append("end", false).SetCommandID(kBonjourSectionEnd);
  (menu.begin() + 2).Hide();
  (menu.begin() + 3).Hide();
  return menu;
}

std::string HostName() {
  // The array starts zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even when it is cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return std::string(name) + ".local.";
}

class BonjourWithAvahi : public ShortcutListTest {
 public:
  // Usable just after SetUp, which sets home_.
  std::string Log(const std::string& name) { return home_ + "/" + name + ".log"; }
  void SetUp() override {
    ShortcutListTest::SetUp();
    char pattern[] = "/tmp/quolt-bonjour-XXXXXX";
    // mkdtemp writes the folder's real name over the X characters, so the pattern has to be a
    // writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The presenter captures this fixture, so TearDown has to put the former one back before the
    // object goes away.
    presenter_ = SetAlertPresenter(AlertPresenter{
        [this](TransferWindow*, const std::string& message, const std::string&) { alerts_.push_back(message); },
        nullptr, nullptr});
  }
  void TearDown() override {
    SetAlertPresenter(presenter_);
    // Publishers are local to the test bodies and have stopped by now, so none is still writing to
    // a log in this folder.
    QProcess::execute("rm", {"-rf", QString::fromStdString(home_)});
    ShortcutListTest::TearDown();
  }

 protected:
  std::string home_;
  std::vector<std::string> alerts_;
  AlertPresenter presenter_;
};

TEST_F(BonjourWithAvahi, PublishedServersShowInTheSectionAndGoWhenTheyStop) {
  // The two Lab services get different ports, so the port check below can tell which of them was
  // resolved.
  int ftp_port = testpeers::FreePort(), ssh_port = testpeers::FreePort();
  Publisher lab_ftp("Lab", "_ftp._tcp", ftp_port, Log("lab-ftp"));
  Publisher lab_sftp("Lab", "_sftp-ssh._tcp", ssh_port, Log("lab-sftp"));
  Publisher mini_ssh("Mini", "_ssh._tcp", 22, Log("mini-ssh"));
  Publisher mini_sftp("Mini", "_sftp-ssh._tcp", 22, Log("mini-sftp"));
  for (Publisher* publisher : {&lab_ftp, &lab_sftp, &mini_ssh, &mini_sftp}) ASSERT_TRUE(publisher->Established());

  Utilities::Menu menu = MenuWithMarkers();
  RendezvousMenuClient& client = GetRendezvousMenuClient();
  ASSERT_TRUE(ftp_rendezvous_browser().IsSearching());
  // Lab is published for FTP and SFTP, so its items name the protocol. Mini's two types, both on
  // port 22, give one plain item. With the three fixed titles before and the end marker after,
  // that makes 4 + 3 * 2 = 10.
  const std::vector<std::string> expected = {
      "Before", "-", "start", "Lab (SFTP)", "Lab (SFTP)...", "Lab (FTP)", "Lab (FTP)...", "Mini", "Mini...", "end"};
  // Reports arrive one by one while the run loop runs, so the section is filled again at each poll
  // until it matches.
  ASSERT_TRUE(RunLoopUntil([&] {
    client.FillSection(menu, kBonjourSectionStart, kBonjourSectionEnd, kBonjourItemCommand, kBonjourAlternateCommand);
    return Titles(menu) == expected;
  })) << testing::PrintToString(Titles(menu));
  // Each item is followed by its option-key alternate; every copy has its own texts.
  for (int i = 3; i < 9; i += 2) {
    Utilities::MenuItemRef item = menu.begin() + i, alternate = menu.begin() + i + 1;
    EXPECT_EQ(item.GetCommandID(), kBonjourItemCommand);
    EXPECT_EQ(alternate.GetCommandID(), kBonjourAlternateCommand);
    EXPECT_EQ(alternate.GetModifiers(), kMenuOptionModifier);
  }

  mini_ssh.Stop();
  mini_sftp.Stop();
  ASSERT_TRUE(RunLoopUntil([&] {
    client.FillSection(menu, kBonjourSectionStart, kBonjourSectionEnd, kBonjourItemCommand, kBonjourAlternateCommand);
    // Mini's item and its alternate are gone, leaving 10 - 2 = 8 titles.
    return Titles(menu).size() == 8;
  })) << testing::PrintToString(Titles(menu));
  EXPECT_EQ(Titles(menu)[5], "Lab (FTP)");

  // Resolving: the host and port of the published service, within 3 s and
  // without the progress window; the shortcut names the console user, no
  // password and the login folder.
  std::optional<Shortcut> opened;
  QElapsedTimer started;
  started.start();
  // Position 5 is "Lab (FTP)", after three fixed titles and the SFTP pair. The callback may come
  // later from the run loop, so the variable it fills is declared outside.
  client.OpenItem(menu.begin() + 5, [&](const Shortcut& shortcut) { opened = shortcut; });
  ASSERT_TRUE(RunLoopUntil([&] { return opened.has_value(); }));
  EXPECT_LT(started.elapsed(), 3000);
  const RemoteItemSpec& spec = opened->Spec().GetRemoteItemSpec();
  EXPECT_EQ(opened->GetName(), "Lab");
  // Protocols are compared by address, so the shortcut must refer to the shared FTP object itself.
  EXPECT_EQ(&spec.GetProtocol(), &Protocol::FTP);
  EXPECT_EQ(spec.GetHost(), HostName());
  EXPECT_EQ(spec.GetPort(), ftp_port);
  std::string user;
  consoleUserName(user);
  EXPECT_EQ(spec.GetUser(), user);
  EXPECT_FALSE(spec.GetPassword().has_value());
  EXPECT_EQ(spec.GetPath(), "");
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(BonjourWithAvahi, ANameWithADotIsAskedForEscaped) {
  int port = testpeers::FreePort();
  Publisher dotted("Lab.Server", "_ftp._tcp", port, Log("dotted"));
  ASSERT_TRUE(dotted.Established());
  std::optional<std::pair<std::string, UInt16>> resolved;
  // The name is passed as published, and the callback gets it back without the escapes; they
  // belong to the query alone.
  ResolveService(Protocol::FTP, "Lab.Server", "local.",
                 [&](const Protocol*, const std::string& name, const std::string& host, UInt16 found) {
                   EXPECT_EQ(name, "Lab.Server");
                   resolved.emplace(host, found);
                 });
  ASSERT_TRUE(RunLoopUntil([&] { return resolved.has_value(); }));
  EXPECT_EQ(resolved->first, HostName());
  EXPECT_EQ(resolved->second, port);
}

// Looks for a visible window, so one that is hidden but not yet deleted counts as gone.
QWidget* ProgressWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("RendezvousProgress") && widget->isVisible()) return widget;
  return nullptr;
}

TEST_F(BonjourWithAvahi, AGoneServiceShowsProgressThatCancelEndsQuietly) {
  bool completed = false;
  // Timed from before the call, which arms the progress window's timer: a
  // loaded machine may take a while to come back from it. (A coarse timer
  // may fire up to 5% early.)
  QElapsedTimer started;
  started.start();
  {
    FailureDescriptionScope description("The shortcut cannot be used");
    // With a handler in place, a failure would reach alerts_, which gives the check for no alerts
    // at the end its meaning.
    ErrorHandlerScope alerts(ErrorHandler([] { show_current_exception_alert(); }));
    ResolveService(Protocol::FTP, "Gone", "local.",
                   [&](const Protocol*, const std::string&, const std::string&, UInt16) { completed = true; });
  }
  ASSERT_TRUE(RunLoopUntil([] { return ProgressWindow() != nullptr; }));
  // The window is due after 3000 ms; taking off the timer's 5%, 150 ms, leaves 2850.
  EXPECT_GE(started.elapsed(), 2850);
  QWidget* progress = ProgressWindow();
  QPushButton* cancel = progress->findChild<QPushButton*>("cancelButton");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(RunLoopUntil([] { return ProgressWindow() == nullptr; }));
  // Long past the daemon's own time-out: still nothing.
  RunLoopUntil([] { return false; }, 7000);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(BonjourWithAvahi, AGoneServiceLeftAloneEndsInAnAlert) {
  bool completed = false;
  {
    // Both scopes close with this block while the lookup goes on, so the description and handler
    // in force at the call must outlast it for the alert expected below.
    FailureDescriptionScope description("The shortcut cannot be used");
    ErrorHandlerScope alerts(ErrorHandler([] { show_current_exception_alert(); }));
    ResolveService(Protocol::SFTP, "Gone", "local.",
                   [&](const Protocol*, const std::string&, const std::string&, UInt16) { completed = true; });
  }
  // The lookup has to run into its own time-out first, so this wait gets a limit of 30 seconds.
  ASSERT_TRUE(RunLoopUntil([&] { return !alerts_.empty(); }, 30000));
  // rfind from position 0 matches just at the start, so this checks the opening words and leaves
  // the reason after them open.
  EXPECT_EQ(alerts_[0].rfind("The shortcut cannot be used because", 0), 0u) << alerts_[0];
  EXPECT_FALSE(completed);
  // By the time the alert is seen, the progress window must have closed without a click on Cancel.
  EXPECT_EQ(ProgressWindow(), nullptr);
}

}  // namespace
