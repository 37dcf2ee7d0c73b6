// Other programs of the user name the running copy's windows (this test
// program) over its port: one peer (window_peer.py) reorders, reads,
// uploads through and closes windows while another (ae_peer.py) records,
// and only the user's own close is recorded.
#include "tests/scripting/items/port_peer_support.h"

#include "app/OneRunningCopy.h"
#include "app/QuitSequence.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/support/Process.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferLayout.h"

#include <cctype>
#include <filesystem>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace remote_item_scripts;

class WindowPeer : public PortPeerTest {
 protected:
  void TearDown() override {
    for (WindowRef window : made_)
      if (IsValidWindowPtr(window)) DisposeWindow(window);
    HideWindow(transcript_window().Get());
    PortPeerTest::TearDown();
  }

  static std::string Script(const std::string& path) {
    return std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/" + path;
  }

  // Runs the peer on the script's lines to its end; its output.
  std::string RunPeer(const std::string& script) {
    const std::string lines = runtime_ / ("script" + std::to_string(peers_ + 1));
    WriteFile(lines, script);
    return RunPeerScript("scripting/windows/window_peer.py", {lines});
  }

  WindowRef ShownTextWindow(const char* title) {
    std::optional<TextWindowRef> window;
    EXPECT_EQ(noErr, NewTextWindow(window, title, Rect{60, 40, 300, 440}, false, std::nullopt));
    if (!window) return nullptr;
    made_.push_back(window->Get());
    window->Show();
    window->Select();
    return window->Get();
  }
  std::vector<WindowRef> made_;
};

TEST_F(WindowPeer, APeerReordersUploadsAndClosesWhileOnlyTheUsersCloseIsRecorded) {
  testpeers::PyFtpServer server;
  testpeers::TempFolder local{"local"};
  std::string bytes;
  for (int i = 0; i < 120000; ++i) bytes += char('0' + i % 10);
  WriteFile(local / "peer.bin", bytes);
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string host = std::string(tw->host);
  ShownTextWindow("beta");
  ShownTextWindow("alpha");
  TextWindowRef transcript = transcript_window();
  transcript.Show();
  const std::string title = transcript.GetTitle();

  // A recorder listens all along.
  const std::string recorded = runtime_ / "recorded";
  const std::string stop = runtime_ / "stop";
  testpeers::Process recorder(
      {"/usr/bin/python3", Script("app/one_copy/ae_peer.py"), "record", folder_, recorded, stop}, {},
      runtime_ / "recorder.log");
  ASSERT_TRUE(RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("answered") != std::string::npos; }, 30000))
      << testpeers::ReadFile(runtime_ / "recorder.log");

  const std::string answers = RunPeer(
      "set\tcwin\tbeta\tpidx\tlong\t1\n"
      "get\tcwin\t*\tpnam\n"
      "send\tQuLT\tPutI\tcQWA\t" +
      host + "\tItms=fsrf:" + (local / "peer.bin") +
      "\tUniq=bool:true\tRsUp=bool:true\n"
      "send\tQuLT\tPutI\tcQWA\t" +
      host + "\tItms=fsrf:" + (local / "peer.bin") +
      "\n"
      "send\tcore\tclos\tcwin\t" +
      title + "\tsavo=enum:no  \n");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(answers.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << answers;
  EXPECT_EQ(lines[0], "errn 0");
  // Every window, beta now first, the others behind it.
  EXPECT_EQ(lines[1].rfind("errn 0 beta ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" alpha"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(title), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "errn -50");
  EXPECT_EQ(lines[3], "errn 0");
  EXPECT_EQ(lines[4], "errn 0");
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/peer.bin"), testpeers::Sha256OfBytes(bytes));
  EXPECT_FALSE(transcript.IsVisible());

  // The user's close of the transcript is recorded, the script's was not.
  transcript.Show();
  request_window_close(transcript, kSaveOptionAsk, true, nullptr, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return !transcript.IsVisible(); }));
  ASSERT_TRUE(
      RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("core/clos") != std::string::npos; }, 30000));
  WriteFile(stop, "");
  WriteFile(recorded + ".flush", "");
  ASSERT_TRUE(RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("flushed") != std::string::npos; }, 30000));
  const std::string heard = testpeers::ReadFile(recorded);
  EXPECT_EQ(heard.find("core/clos"), heard.rfind("core/clos")) << heard;
  EXPECT_EQ(heard.find("core/setd"), std::string::npos) << heard;
  recorder.Stop();
}

// Peers name local files, shortcuts and program windows through the
// windows and lists that hold them, as a script writes "shortcut 1 of
// window "Shortcuts"": every specifier is resolved by the program's own
// accessors, one inside another.
class PeerSpecifiers : public WindowPeer {
 protected:
  void SetUp() override {
    WindowPeer::SetUp();
    init_shortcut_list_windows();
    ResetOldPreferencesState();
    LoadPreferences();
    ASSERT_EQ(open_shortcuts_window(), noErr);
    main_ = shortcut_list_window_record(sShortcutsWindow);
    ASSERT_NE(main_, nullptr);
    ShortcutRecord record;
    while (shortcut_record_at_row(1, &record, main_)) delete_shortcut_at_row(1, main_);
  }
  void TearDown() override {
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) close_shortcut_list_window(shortcut_list_window_slot(i));
    sShortcutsWindow = nullptr;
    FSSpec file;
    FSRef ref;
    if (locate_shortcuts_file(&file) == noErr && FSpMakeFSRef(&file, &ref) == noErr) std::filesystem::remove(ref.path);
    WindowPeer::TearDown();
  }

  static BookmarkWindow* OpenList(const char* title) {
    BookmarkWindow* list = nullptr;
    EXPECT_EQ(open_shortcut_list_window(title, Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, true, &list), noErr);
    FlushEvents();
    return list;
  }
  static void Add(BookmarkWindow* list, const std::string& name, const std::string& url) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name.c_str());
    shortcut_record_set_url(&record, url.c_str());
    ASSERT_GT(add_shortcut_record(&record, list), 0);
  }
  static std::vector<std::string> Names(BookmarkWindow* list) {
    std::vector<std::string> names;
    ShortcutRecord record;
    for (SInt32 row = 1; shortcut_record_at_row(row, &record, list); ++row)
      names.emplace_back(shortcut_record_name(&record));
    return names;
  }
  static std::string URLAt(BookmarkWindow* list, SInt32 row) {
    ShortcutRecord record;
    return shortcut_record_at_row(row, &record, list) ? shortcut_record_url(&record) : "<none>";
  }
  static size_t OpenTransferWindows() {
    size_t count = 0;
    for (int i = 0; i < kWindowTableSize; ++i)
      if (const TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) ++count;
    return count;
  }
  static std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = char(seed >> 16);
    }
    return bytes;
  }
  // The peer's answers, one per line of the script.
  std::vector<std::string> Answers(const std::string& script) {
    const std::string answers = RunPeer(script);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(answers.substr(at, end - at));
    return lines;
  }

  BookmarkWindow* main_ = nullptr;
};

TEST_F(PeerSpecifiers, FilesByPathUploadToWindowsAndShortcutsNamedInsideTheirWindows) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"/in", "/drop", "/list", "/site"})
    ASSERT_EQ(mkdir((server.Root() + folder).c_str(), 0755), 0);
  testpeers::TempFolder local{"local", 0755};
  ASSERT_EQ(mkdir((local / "site").c_str(), 0755), 0);
  const std::string a = Bytes(150000, 1), b = Bytes(60000, 2), c = Bytes(7000, 3), one = Bytes(90000, 4),
                    two = "first line\nsecond line\n", page = Bytes(40000, 5);
  WriteFile(local / "a.bin", a);
  WriteFile(local / "b.bin", b);
  WriteFile(local / "c.bin", c);
  WriteFile(local / "one.bin", one);
  WriteFile(local / "two.txt", two);
  WriteFile(local / "site/page.bin", page);
  const std::string account = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port());
  Add(main_, "drop", account + "/drop/");
  BookmarkWindow* list = OpenList("Team List");
  ASSERT_NE(list, nullptr);
  Add(list, "list", account + "/list/");
  Add(list, "site", account + "/site/");
  TransferWindow* tw = Open(account + "/in/");
  ASSERT_NE(tw, nullptr);
  const std::string host = std::string(tw->host);
  const std::vector<std::string> answers = Answers(
      // The transfer window in front as window 1, and named by its host.
      "tell\tcore\tclon\tfile=" + (local / "a.bin") + "\tinsh=ins:end :cwin#1\n" +
      "tell\tcore\tclon\tfile=" + (local / "c.bin") + "\tinsh=obj:cQWA=" + host + "\n" +
      "tell\tcore\tmove\tfile=" + (local / "b.bin") + "\tinsh=obj:cwin#1\n");
  EXPECT_EQ(answers, std::vector<std::string>(3, "errn 0")) << server.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/a.bin"), testpeers::Sha256OfBytes(a));
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/c.bin"), testpeers::Sha256OfBytes(c));
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/in/b.bin"), testpeers::Sha256OfBytes(b));
  EXPECT_EQ(testpeers::Sha256OfFile(local / "b.bin"), testpeers::Sha256OfBytes(b));

  // Shortcuts of the main window by its name in another case, and of a
  // list by its title: with no window open, each connects anew.
  CloseAll();
  std::string main_name = Utilities::WindowRef(sShortcutsWindow).GetTitle();
  ASSERT_FALSE(main_name.empty());
  for (char& letter : main_name) letter = char(std::toupper(static_cast<unsigned char>(letter)));
  const std::string both = (local / "one.bin") + "|" + (local / "two.txt");
  EXPECT_EQ(Answers("tell\tcore\tclon\tfile=" + both + "\tinsh=obj:cBmk#1 of cQWE=" + main_name + "\n"),
            std::vector<std::string>{"errn 0"})
      << server.Log();
  EXPECT_EQ(OpenTransferWindows(), 1u);
  CloseAll();
  EXPECT_EQ(Answers("tell\tcore\tclon\tfile=" + both + "\tinsh=obj:cBmk=list of cQWD=Team List\n" +
                    "tell\tQuLT\tMror\tfile=" + (local / "site") + "\tDest=obj:cBmk#2 of cQWD=Team List\n"),
            std::vector<std::string>(2, "errn 0"))
      << server.Log();
  for (const char* folder : {"/drop/", "/list/"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + folder + "one.bin"), testpeers::Sha256OfBytes(one));
    EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + folder + "two.txt"), testpeers::Sha256OfBytes(two));
  }
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/site/page.bin"), testpeers::Sha256OfBytes(page));

  // A shortcut URL past 255 bytes takes copies but is too long to mirror
  // to: refused whole, never cut to a shorter folder.
  std::string deep = "/deep";
  for (char letter : {'x', 'y', 'z'}) deep += "/" + std::string(100, letter);
  ASSERT_TRUE(std::filesystem::create_directories(server.Root() + deep));
  const std::string far = account + deep + "/";
  ASSERT_GT(far.size(), 255u);
  Add(list, "far", far);
  ASSERT_EQ(URLAt(list, 3), far);
  CloseAll();
  EXPECT_EQ(Answers("tell\tcore\tclon\tfile=" + (local / "a.bin") + "\tinsh=obj:cBmk=far of cQWD=Team List\n"),
            std::vector<std::string>{"errn 0"});
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + deep + "/a.bin"), testpeers::Sha256OfBytes(a));
  CloseAll();
  auto logins = [&] {
    const std::string text = server.Log();
    size_t count = 0;
    for (size_t at = text.find("logged in"); at != std::string::npos; at = text.find("logged in", at + 1)) ++count;
    return count;
  };
  const size_t before = logins();
  EXPECT_EQ(Answers("tell\tQuLT\tMror\tfile=" + (local / "site") + "\tDest=obj:cBmk=far of cQWD=Team List\n"),
            std::vector<std::string>{"errn " + std::to_string(errAEWrongDataType)});
  EXPECT_EQ(OpenTransferWindows(), 0u);
  EXPECT_EQ(logins(), before);
  EXPECT_FALSE(Exists(server.Root() + deep + "/page.bin"));
}

TEST_F(PeerSpecifiers, ShortcutsAreReadMadeAndMovedInsideAListNamedByItsTitle) {
  Add(main_, "Main", "ftp://main.example/");
  BookmarkWindow* list = OpenList("Team List");
  ASSERT_NE(list, nullptr);
  Add(list, "Alpha", "ftp://alpha.example/");
  Add(list, "Bravo", "ftp://bravo.example/");
  Add(list, "Charlie", "ftp://charlie.example/");

  const std::vector<std::string> answers = Answers(
      "tell\tcore\tgetd\tprop:pnam of cBmk#2 of cwin=Team List\n"
      "tell\tcore\tgetd\tprop:pnam of cBmk#2 of cQWD=Team List\n"
      "tell\tcore\tcrel\tapp\tkocl=type:cBmk\tinsh=ins:end :cwin=Team List"
      "\tprdt=reco:pnam~utf8~Delta|pURL~utf8~ftp://delta.example/\n"
      "tell\tcore\tmove\tcBmk#1 of cQWD=Team List\tinsh=ins:afte:cBmk#3 of cQWD=Team List\n"
      "tell\tcore\tgetd\tprop:pnam of cBmk* of cwin=Team List\n");
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], "errn 0 \"Bravo\"");
  EXPECT_EQ(answers[1], "errn 0 \"Bravo\"");
  // The new shortcut is answered as its row, the moved one as where it
  // landed.
  EXPECT_EQ(answers[2], "errn 0 cBmk 4 of cQWD \"Team List\"");
  EXPECT_EQ(answers[3], "errn 0 cBmk 3 of cQWD \"Team List\"");
  EXPECT_EQ(answers[4], "errn 0 {\"Bravo\", \"Charlie\", \"Alpha\", \"Delta\"}");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Bravo", "Charlie", "Alpha", "Delta"}));
  EXPECT_EQ(URLAt(list, 4), "ftp://delta.example/");
  // The main list stays as it was.
  EXPECT_EQ(Names(main_), std::vector<std::string>{"Main"});

  // With the list in front, the application's selection is its selected
  // shortcuts.
  ASSERT_EQ(SetDataBrowserSelectedItems(list->browser, 0, nullptr, kDataBrowserItemsAssign), noErr);
  for (SInt32 row : {2, 4}) ASSERT_EQ(set_shortcut_row_selected(true, row, list), noErr);
  SelectWindow(list->window);
  EXPECT_EQ(Answers("tell\tcore\tgetd\tprop:sele\n"),
            std::vector<std::string>{"errn 0 {cBmk \"Charlie\" of cQWD \"Team List\", "
                                     "cBmk \"Delta\" of cQWD \"Team List\"}"});
}

TEST_F(PeerSpecifiers, ATransferWindowsPropertiesAndTheApplicationsSelectionThroughSpecifiers) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/alpha").c_str(), 0755), 0);
  WriteFile(server.Root() + "/a.txt", std::string(3000, 'a'));
  WriteFile(server.Root() + "/b.txt", std::string(10, 'b'));
  WriteFile(server.Root() + "/c.txt", std::string(500, 'c'));
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string host = std::string(tw->host);
  Select(tw, {"a.txt", "alpha"});

  const std::vector<std::string> answers = Answers(
      "tell\tcore\tgetd\tprop:pHNm of cQWA#1\n"
      "tell\tcore\tgetd\tprop:sele\n"
      "tell\tcore\tsetd\tprop:pVOr of cQWA#1\tdata=enum:bSiz\n"
      "tell\tcore\tgetd\tprop:pVOr of cQWA=" +
      host + "\n");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "errn 0 \"" + host + "\"");
  // The selection in the order shown, each item inside the window by its
  // host.
  const std::string in_window = " of cQWA \"" + host + "\"";
  EXPECT_EQ(answers[1], "errn 0 {cQHB \"a.txt\"" + in_window + ", cQHC \"alpha\"" + in_window + "}");
  EXPECT_EQ(answers[2], "errn 0");
  EXPECT_EQ(answers[3], "errn 0 'bSiz'");
  EXPECT_EQ(get_sort_key(tw), kSortBySize);
  // The files now show by size, the smallest first.
  std::vector<std::string> files;
  for (SInt32 row = 1;; ++row) {
    item_rec item;
    if (!get_item_at_view_row(row, &item, tw)) break;
    if (item.code == kItemFile) files.push_back(item.name);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
}

}  // namespace
