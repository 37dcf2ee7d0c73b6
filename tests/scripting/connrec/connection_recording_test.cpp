// What the user does in transfer windows on real servers reaches a recording
// peer (ae_peer.py, another process of the user) as the scripting commands
// that do the same: downloads by plain name in the front window and inside
// their window behind another, by URL without password when no window
// holds them; renames, puts with their formats, searches and new folders;
// duplicates and drops between windows as copies; the Mirror window's
// mirrors; typed raw commands. Refresh, encryption and the two halves of a
// server transfer record no command of their own. No password is ever
// heard.
#include "tests/windows/commands/window_commands_support.h"

#include "app/OneRunningCopy.h"
#include "core/Transcript.h"
#include "engine/OpenTyped.h"
#include "engine/SelectionCommands.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "remote/ShortcutRecord.h"
#include "scripting/ConnectionRecording.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/ScriptRecording.h"
#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/support/Process.h"
#include "tests/windows/transfer_sheets_support.h"
#include "transfer/FormatCodes.h"
#include "windows/items/MirrorCommands.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/SendCommandsSheet.h"
#include "windows/transfer/TransferWindowDrag.h"
#include "windows/transfer/TransferWindowDrops.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace window_commands_test;
namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An object specifier as the peer writes it.
std::string Object(const std::string& object_class, const std::string& container, const std::string& name) {
  return "obj {want:type " + object_class + " from:" + container + " form:enum name seld:TEXT \"" + name + "\"}";
}
const std::string kNoContainer = "null 0 bytes";
std::string TransferWindowNamed(const std::string& host) { return Object("cQWA", kNoContainer, host); }

class ConnectionRecording : public WindowCommandsTest {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    WindowCommandsTest::SetUp();
    saved_typed_ = open_typed_hooks();
    install_apple_event_handlers();
    // The fixture gives every test the command hooks it found; the
    // recorders go into them for this test.
    InstallConnectionRecorders();
    ASSERT_TRUE(take_application_port());
    port_taken_ = true;
    const std::string folder = QuoltMessagePortFolder();
    ASSERT_FALSE(folder.empty());
    recorder_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/app/one_copy/ae_peer.py",
                                 "record-all", folder, out_, stop_},
        std::map<std::string, std::string>{}, runtime_ / "recorder.log");
    ASSERT_TRUE(RunLoopUntil([&] { return Read(out_) == "answered\n"; }, 30000))
        << Read(out_) << Read(runtime_ / "recorder.log");
  }
  void TearDown() override {
    if (recorder_) {
      // Recording stops, so that no later test sends to a peer that is gone.
      std::ofstream(stop_) << "";
      EXPECT_TRUE(RunLoopUntil([&] { return Read(out_).find("stopped\n") != std::string::npos; }, 30000));
      recorder_.reset();
    }
    if (port_taken_) release_application_port();
    open_typed_hooks() = saved_typed_;
    WindowCommandsTest::TearDown();
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  // The events recorded since the last call, once the peer has written
  // everything sent to it; an alias shows as its type alone.
  std::vector<std::string> Recorded() {
    const auto flushes = [&] {
      const std::string text = Read(out_);
      size_t count = 0;
      for (size_t at = text.find("flushed\n"); at != std::string::npos; at = text.find("flushed\n", at + 1)) ++count;
      return count;
    };
    const size_t seen = flushes();
    std::ofstream(out_ + ".flush") << "";
    EXPECT_TRUE(RunLoopUntil([&] { return flushes() > seen; }, 30000)) << Read(out_);
    std::vector<std::string> lines;
    std::istringstream text(Read(out_));
    std::string line;
    for (size_t number = 0; std::getline(text, line); ++number) {
      if (number < lines_read_ || line == "flushed" || line == "answered" || line == "stopped") continue;
      lines.push_back(std::regex_replace(line, std::regex("alis [0-9]+ bytes"), "alis"));
    }
    lines_read_ = 0;
    std::istringstream again(Read(out_));
    while (std::getline(again, line)) ++lines_read_;
    return lines;
  }

  // Waits until the window rests after a command and its listing is read.
  static bool Done(TransferWindow* tw) { return Rests(tw, 60000); }

  static Handle FilesHandle(const std::vector<std::string>& paths) {
    Handle files = NewHandle(Size(paths.size() * sizeof(FSSpec)));
    for (size_t i = 0; i < paths.size(); ++i) {
      FSRef ref;
      EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(paths[i].c_str()), &ref, nullptr), noErr) << paths[i];
      reinterpret_cast<FSSpec*>(*files)[i] = Utilities::FileRef(ref, false).GetFSSpec();
    }
    return files;
  }

  testpeers::TempFolder runtime_{"runtime", 0700};
  testpeers::TempFolder local_{"local", 0700};
  const std::string out_ = runtime_ / "recorded.txt";
  const std::string stop_ = runtime_ / "stop";

 private:
  std::string saved_runtime_;
  OpenTypedHooks saved_typed_;
  std::unique_ptr<testpeers::Process> recorder_;
  bool port_taken_ = false;
  size_t lines_read_ = 0;
};

TEST_F(ConnectionRecording, DownloadsAreNamedPlainlyInTheFrontWindowInsideTheirWindowBehindAndByURLWithoutOne) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/a.txt", "first");
  WriteFile(server.Root() + "/b.txt", "second");
  WriteFile(server.Root() + "/c.txt", "third");
  TransferWindow* behind = Open(Account(server) + "/");
  ASSERT_NE(behind, nullptr);
  EXPECT_TRUE(Recorded().empty()) << "opening a window as a test does is no user command";

  // The window in front: the item by its name alone.
  Select(behind, {"a.txt"});
  ASSERT_TRUE(Process(behind, kGet, kHICommandFromMenu));
  ASSERT_TRUE(LogShows(server, "/a.txt completed=1")) << server.Log();
  ASSERT_TRUE(Done(behind));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/Dnld ----:" + Object("cQHB", kNoContainer, "a.txt")});

  // Behind another window: inside the transfer window named by its host.
  TransferWindow* front = Open(Account(server) + "/");
  ASSERT_NE(front, nullptr);
  ASSERT_EQ(GetFrontWindowOfClass(kDocumentWindowClass, true), WindowOfTransferWindow(front));
  Recorded();
  Select(behind, {"b.txt"});
  ASSERT_TRUE(Process(behind, kGet, kHICommandFromMenu));
  ASSERT_TRUE(LogShows(server, "/b.txt completed=1")) << server.Log();
  ASSERT_TRUE(Done(behind));
  EXPECT_EQ(Recorded(),
            std::vector<std::string>{"QuLT/Dnld ----:" + Object("cQHB", TransferWindowNamed(behind->host), "b.txt")});

  // Get Other with a URL that holds a password: the item by its URL, and
  // the password nowhere.
  CloseAll();
  const std::string url = Account(server) + "/c.txt";
  ASSERT_TRUE(
      issue_command_for_entered_text(CMD_GET, nullptr, encode_download_args(false, false, false, true, false), url));
  ASSERT_TRUE(LogShows(server, "/c.txt completed=1")) << server.Log();
  const std::vector<std::string> recorded = Recorded();
  EXPECT_EQ(recorded,
            std::vector<std::string>{
                "QuLT/Dnld ----:" +
                Object("cQHA", kNoContainer, "ftp://test:@127.0.0.1:" + std::to_string(server.Port()) + "/c.txt")});
  EXPECT_EQ(Read(out_).find(server.Password()), std::string::npos) << Read(out_);
}

TEST_F(ConnectionRecording, RenamesPutsSearchesAndNewFoldersAreRecordedAsTheirScriptCommands) {
  testpeers::PyFtpServer server;
  for (const char* name : {"one", "two"}) WriteFile(server.Root() + "/" + name, name);
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += char(i * 7 % 256);
  WriteFile(local_ / "up.bin", bytes);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string window = TransferWindowNamed(tw->host);
  Recorded();

  // Four records of a rename are two pairs of old and new names.
  clear_item_list(shared_name_list);
  for (const char* name : {"one", "uno", "two", "dos"}) {
    item_rec item;
    init_item(&item);
    item.code = kItemFile;
    std::strcpy(item.name, name);
    append_item(shared_name_list, &item, nullptr);
  }
  ASSERT_EQ(issue_rename_command(tw), noErr);
  ASSERT_TRUE(RunLoopUntil([&] { return Exists(server.Root() + "/uno") && Exists(server.Root() + "/dos"); }, 60000));
  ASSERT_TRUE(Done(tw));
  const auto rename = [](const std::string& from, const std::string& to) {
    return "core/setd ----:obj {want:type prop from:" + Object("cQHB", kNoContainer, from) +
           " form:enum prop seld:type pnam} data:TEXT \"" + to + "\"";
  };
  EXPECT_EQ(Recorded(), (std::vector<std::string>{rename("one", "uno"), rename("two", "dos")}));

  // The Put sheet's formats: one format for both, or each of its own; a
  // resumed put says so. A put always names the window it goes to.
  struct PutCase {
    SInt16 text_format, binary_format;
    bool resume;
    std::string parameters;
  };
  const PutCase puts[] = {
      {kFormatBinary, kFormatBinary, false, "UFmt:enum tBin Uniq:bool 0"},
      {kFormatText, kFormatBinary, false, "TFmt:enum Text BFmt:enum tBin Uniq:bool 0"},
      {kFormatBinary, kFormatBinary, true, "UFmt:enum tBin Uniq:bool 0 RsUp:bool 1"},
  };
  for (const PutCase& put : puts) {
    SCOPED_TRACE(put.parameters);
    unlink((server.Root() + "/up.bin").c_str());
    item_rec none;
    init_item(&none);
    put_sheet_done(tw, false, none, FilesHandle({local_ / "up.bin"}), put.text_format, put.binary_format, false,
                   put.resume);
    ASSERT_TRUE(RunLoopUntil([&] { return Read(server.Root() + "/up.bin") == bytes; }, 60000));
    ASSERT_TRUE(Done(tw));
    EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/PutI ----:" + window + " Itms:alis " + put.parameters});
  }

  // A search is the site command that runs it, sent in the window.
  ASSERT_TRUE(issue_command_for_entered_text(CMD_SEARCH, tw, 0, "foo"));
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == IDLE && tw->command == 0; }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/SndC ----:" + window + " Cmds:list{TEXT \"SITE INDEX foo\"}"});

  // A new folder is made in the front transfer window when played back.
  ASSERT_TRUE(issue_command_for_entered_text(CMD_MAKE_FOLDER, tw, 0, "made"));
  ASSERT_TRUE(RunLoopUntil([&] { return fs::is_directory(server.Root() + "/made"); }, 60000));
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == IDLE && tw->command == 0; }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"core/crel kocl:type cQHC insh:insl{kobj:null 0 bytes kpos:enum bgng} "
                                                 "prdt:reco{pnam:TEXT \"made\"}"});
}

TEST_F(ConnectionRecording, RefreshEncryptionAndTheHalvesOfAServerTransferRecordNoCommandOfTheirOwn) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/copy-me.txt", "twice");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string window = TransferWindowNamed(tw->host);
  Recorded();

  // Refresh is recorded by the window command alone.
  const size_t lists = Count(server.Log(), "LIST") + Count(server.Log(), "MLSD");
  ASSERT_TRUE(Process(tw, kRefresh, kHICommandFromMenu));
  ASSERT_TRUE(RunLoopUntil(
      [&] { return Count(server.Log(), "LIST") + Count(server.Log(), "MLSD") > lists && Rests(tw, 100); }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/Rfsh ----:obj {want:type cQWA from:null 0 bytes "
                                                 "form:enum indx seld:long 1}"});

  // Duplicate runs a server put here and a server get in a second window
  // of the server, which opens in front: one copy is recorded, of the item
  // inside this window into this window.
  Select(tw, {"copy-me.txt"});
  ASSERT_TRUE(Process(tw, kDuplicate, kHICommandFromMenu));
  ASSERT_TRUE(LogShows(server, "/copy-me.txt.")) << server.Log();
  ASSERT_TRUE(Done(tw));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"core/clon ----:" + Object("cQHB", window, "copy-me.txt") +
                                                 " insh:insl{kobj:" + window + " kpos:enum bgng}"});

  // Encryption is a property of the window, set.
  toggle_encryption(tw);
  EXPECT_EQ(Recorded(), std::vector<std::string>{"core/setd ----:obj {want:type prop from:" + window +
                                                 " form:enum prop seld:type pEnc} data:bool 1"});
}

TEST_F(ConnectionRecording, ItemsDroppedOnAWindowOfAnotherServerAreRecordedAsCopiesByURL) {
  testpeers::PyFtpServer source_server;
  testpeers::PyFtpServer target_server;
  fs::create_directories(source_server.Root() + "/pub");
  fs::create_directories(target_server.Root() + "/in");
  WriteFile(source_server.Root() + "/pub/one.txt", "first file");
  WriteFile(source_server.Root() + "/pub/two.txt", "second file");
  TransferWindow* source = Open(Account(source_server) + "/pub/");
  TransferWindow* target = Open(Account(target_server) + "/");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  Recorded();

  const std::string from = "ftp://test:@127.0.0.1:" + std::to_string(source_server.Port()) + "/pub/";
  const std::string into = " insh:insl{kobj:" + TransferWindowNamed(target->host) + " kpos:enum bgng}";
  const std::vector<std::string> copies = {
      "core/clon ----:" + Object("cQHB", kNoContainer, from + "one.txt") + into,
      "core/clon ----:" + Object("cQHB", kNoContainer, from + "two.txt") + into,
  };

  // The rows dragged out of the source's list.
  Select(source, {"one.txt", "two.txt"});
  DragRef drag = nullptr;
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_TRUE(list_add_drag_item(source, drag, 1));
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  list_post_process_drag(source, drag);
  DisposeDrag(drag);
  ASSERT_TRUE(Drop(target, data.get(), PointOf(target, nullptr)));
  const auto copied = [&] {
    return RunLoopUntil(
        [&] {
          return Read(target_server.Root() + "/one.txt") == "first file" &&
                 Read(target_server.Root() + "/two.txt") == "second file" && Rests(target, 100);
        },
        60000);
  };
  ASSERT_TRUE(copied());
  EXPECT_EQ(Recorded(), copies);

  // Records whose URLs hold the password, as a list of shortcuts may drag
  // them: the password stays out of the recording.
  for (const char* name : {"one.txt", "two.txt"}) unlink((target_server.Root() + "/" + name).c_str());
  std::string records;
  for (const char* name : {"one.txt", "two.txt"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    record.item_kind = kItemFile;
    shortcut_record_set_url(&record, (Account(source_server) + "/pub/" + name).c_str());
    records.append(reinterpret_cast<const char*>(&record), size_t(shortcut_record_size(&record)));
  }
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("TURL"), records.data(), Size(records.size()), flavorSenderOnly),
            noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("CRLS"), records.data(), Size(records.size()), flavorSenderOnly),
            noErr);
  ASSERT_EQ(QuoltSetDragSource(drag, QuoltWidgetOfControl(ObjectOf(source)->List().Get())), noErr);
  std::unique_ptr<QMimeData> named(QuoltNewMimeDataFromDrag(drag));
  DisposeDrag(drag);
  ASSERT_TRUE(Drop(target, named.get(), PointOf(target, nullptr)));
  ASSERT_TRUE(copied());
  EXPECT_EQ(Recorded(), copies);

  // Onto a folder of the window: into the place its URL names (by its
  // absolute path, "%2F" in an ftp URL).
  Select(source, {"one.txt"});
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_TRUE(list_add_drag_item(source, drag, 1));
  std::unique_ptr<QMimeData> one(QuoltNewMimeDataFromDrag(drag));
  list_post_process_drag(source, drag);
  DisposeDrag(drag);
  ASSERT_TRUE(Drop(target, one.get(), PointOf(target, "in")));
  ASSERT_TRUE(RunLoopUntil(
      [&] { return Read(target_server.Root() + "/in/one.txt") == "first file" && Rests(target, 100); }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{
                            "core/clon ----:" + Object("cQHB", kNoContainer, from + "one.txt") + " insh:insl{kobj:" +
                            Object("pURL", kNoContainer,
                                   "ftp://test:@127.0.0.1:" + std::to_string(target_server.Port()) + "/%2Fin/") +
                            " kpos:enum bgng}"});
  EXPECT_EQ(Read(out_).find(source_server.Password()), std::string::npos) << Read(out_);
}

// The Mirror window's three starts: an upload and a download record the
// mirror of the local or remote folder into the other, named by URLs
// without password; between two servers one mirror from the source's URL
// to the destination's. A login other than plain and SFTP adds its
// authentication, and an unprotected one says so.
TEST_F(ConnectionRecording, MirrorsAreRecordedFromTheirURLsWithTheirLogin) {
  testpeers::PyFtpServer left;
  testpeers::PyFtpServer right;
  for (const std::string& made : {left.Root() + "/m", right.Root() + "/m", local_ / "tree"})
    fs::create_directories(made);
  WriteFile(left.Root() + "/m/a.bin", std::string(30000, 'm'));
  WriteFile(local_ / "tree/up.txt", "up\n");
  const auto place = [](const testpeers::PyFtpServer& server, bool password) {
    return std::string("ftp://test") + (password ? ":secret" : ":") + "@127.0.0.1:" + std::to_string(server.Port()) +
           "/m/";
  };
  const auto spec = [](const std::string& url, const SessionOptions& options = SessionOptions()) {
    return ItemAccessSpec(RemoteItemSpec(url, MakeEncodingList(kCFStringEncodingUTF8)), options);
  };
  const auto folder = [](const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return Utilities::FileRef(ref, false);
  };
  const auto remote_folder = [](const std::string& url) { return Object("cQHC", kNoContainer, url); };
  const auto url_place = [](const std::string& url) { return Object("pURL", kNoContainer, url); };
  PreferenceFor<SInt16> format(DefaultBinaryUploadFormat, SInt16(kFormatBinary));
  Recorded();

  StartMirrorUpload(folder(local_ / "tree"), spec(place(right, true)), false);
  ASSERT_TRUE(RunLoopUntil([&] { return Read(right.Root() + "/m/up.txt") == "up\n"; }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/Mror ----:alis Dest:" + url_place(place(right, false)) +
                                                 " UFmt:enum tBin Dtru:bool 0"});

  StartServerToServerMirror(spec(place(left, true)), spec(place(right, true)), true);
  ASSERT_TRUE(RunLoopUntil([&] { return Read(right.Root() + "/m/a.bin") == std::string(30000, 'm'); }, 60000));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/Mror ----:" + remote_folder(place(left, false)) +
                                                 " Dest:" + url_place(place(right, false)) + " Dtru:bool 1"});

  // The server knows no GSS-API: the login fails after the recording.
  StartMirrorDownload(
      spec(place(left, true), SessionOptions(SessionOptions::kAuthGSSAPI, SessionOptions::kProtectionClear, 0)),
      folder(local_ / "tree"), false);
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/Mror ----:" + remote_folder(place(left, false)) +
                                                 " Dest:alis Dtru:bool 0 pAut:enum aGSS pEnc:bool 0"});
  EXPECT_EQ(Read(out_).find(left.Password()), std::string::npos) << Read(out_);
}

// The window's other item commands, each as the user starts it, and the
// Info window's permissions, which name their item by URL.
TEST_F(ConnectionRecording, EachItemCommandIsRecordedAsItsEvent) {
  testpeers::PyFtpServer server;
  fs::create_directories(server.Root() + "/sub");
  WriteFile(server.Root() + "/gone.txt", "delete me");
  WriteFile(server.Root() + "/readme.txt", "read me\n");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string first_window = "obj {want:type cQWA from:null 0 bytes form:enum indx seld:long 1}";
  const auto item = [](const char* item_class, const std::string& name) {
    return Object(item_class, kNoContainer, name);
  };
  const auto settled = [&] { return tw->quolt_state == IDLE && tw->command == 0 && ftp_idle(tw); };
  struct Case {
    std::string what;
    std::function<void()> start;
    std::function<bool()> done;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"delete",
       [&] {
         Select(tw, {"gone.txt"});
         ASSERT_TRUE(Process(tw, kDelete, kHICommandFromMenu));
       },
       [&] { return !Exists(server.Root() + "/gone.txt") && settled(); },
       {"core/delo ----:" + item("cQHB", "gone.txt")}},
      {"open folder",
       [&] {
         Select(tw, {"sub"});
         ASSERT_TRUE(Process(tw, kOpenFolder, kHICommandFromMenu));
       },
       [&] { return std::string(tw->list_dir) == "/sub" && Rests(tw, 100); },
       {"aevt/odoc ----:" + item("cQHC", "sub")}},
      {"parent folder",
       [&] { ASSERT_TRUE(Process(tw, kParent, kHICommandFromMenu)); },
       [&] { return std::string(tw->list_dir) == "/" && Rests(tw, 100); },
       {"aevt/odoc ----:obj {want:type prop from:" + first_window + " form:enum prop seld:type pPDr}"}},
      {"view",
       [&] {
         Select(tw, {"readme.txt"});
         ASSERT_TRUE(Process(tw, kView, kHICommandFromMenu));
       },
       [&] { return LogShows(server, "/readme.txt completed=1") && settled(); },
       {"QuLT/VwAn ----:" + item("cQHB", "readme.txt")}},
      {"file list",
       [&] { ASSERT_TRUE(Process(tw, kViewFileList, kHICommandFromMenu)); },
       [&] { return tw->file_list_window.has_value() && Rests(tw, 100); },
       {"QuLT/VwFL ----:" + first_window}},
      {"permissions",
       [&] {
         std::optional<ItemAccessSpec> place = ItemAccessSpec(
             RemoteItemSpec(Account(server) + "/", MakeEncodingList(kCFStringEncodingUTF8)), SessionOptions());
         RecordList* names = nullptr;
         new_item_list(&names);
         item_rec record;
         init_item(&record);
         record.code = kItemFile;
         record.mode = 0xFFFFF000 | 0640;
         std::strcpy(record.name, "readme.txt");
         append_item(names, &record, nullptr);
         EXPECT_EQ(queue_command(CMD_SET_PERMISSIONS, nullptr, place, names, nullptr, kWordStayBehind, nullptr, nullptr,
                                 nullptr, false, {}),
                   noErr);
         dispose_item_list(&names);
       },
       [&] {
         struct stat st {};
         return stat((server.Root() + "/readme.txt").c_str(), &st) == 0 && (st.st_mode & 07777) == 0640;
       },
       {"core/setd ----:obj {want:type prop from:" +
        item("cQHB", "ftp://test:@127.0.0.1:" + std::to_string(server.Port()) + "/readme.txt") +
        " form:enum prop seld:type pPrm} data:long 640"}},
  };
  Recorded();
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    one.start();
    ASSERT_TRUE(RunLoopUntil(one.done, 60000)) << server.Log();
    EXPECT_EQ(Recorded(), one.expected);
    // A viewed file and a file list show in a window of their own.
    if (tw->file_list_window) {
      DisposeWindow(*tw->file_list_window);
      FlushEvents();
    }
  }
}

// Lines typed in the Send Commands sheet go into the window as typed; the
// password that a USER line asks for goes as the placeholder.
TEST_F(ConnectionRecording, TypedCommandsAreRecordedWithoutThePasswordTheyAskFor) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string window = TransferWindowNamed(tw->host);
  std::string transcript;
  struct Sink {
    TranscriptSink previous;
    ~Sink() { SetTranscriptSink(previous); }
  } sink{SetTranscriptSink([&](const std::string& entry) { transcript += entry; })};
  Recorded();
  const auto send = [&](const QString& lines) {
    send_commands_sheet(tw);
    QDialog* sheet = sheets_test::WaitForSheet("SendFTPCommandsSheet");
    EXPECT_NE(sheet, nullptr);
    if (sheet == nullptr) return;
    sheets_test::Child<QPlainTextEdit>(sheet, "commandsField")->setPlainText(lines);
    QPushButton* ok = sheets_test::Child<QPushButton>(sheet, "okButton");
    EXPECT_TRUE(RunLoopUntil([&] { return ok->isEnabled(); }));
    ok->click();
  };

  send("NOOP\nSYST");
  ASSERT_TRUE(RunLoopUntil(
      [&] { return transcript.find("215 ") != std::string::npos && tw->command == 0 && Rests(tw, 100); }, 60000))
      << server.Log();
  EXPECT_EQ(Recorded(),
            std::vector<std::string>{"QuLT/SndC ----:" + window + " Cmds:list{TEXT \"NOOP\" TEXT \"SYST\"}"});

  send("user test");
  QDialog* password = sheets_test::WaitForSheet("EnterPasswordSheet");
  ASSERT_NE(password, nullptr);
  sheets_test::Child<QLineEdit>(password, "password")->setText(server.Password());
  sheets_test::Child<QPushButton>(password, "okButton")->click();
  ASSERT_TRUE(
      RunLoopUntil([&] { return Count(server.Log(), "logged in") >= 2 && tw->command == 0 && Rests(tw, 100); }, 60000))
      << server.Log();
  EXPECT_EQ(Recorded(),
            std::vector<std::string>{"QuLT/SndC ----:" + window + " Cmds:list{TEXT \"user test\" TEXT \"PASS " +
                                     RecordedPasswordPlaceholder() + "\"}"});
  EXPECT_EQ(Read(out_).find(server.Password()), std::string::npos) << Read(out_);

  // An account password is as secret as the log-in's.
  const size_t replies = Count(transcript, "\n");
  send("ACCT account-secret");
  ASSERT_TRUE(RunLoopUntil(
      [&] { return Count(transcript, "\n") > replies && tw->command == 0 && Rests(tw, 100); }, 60000))
      << server.Log();
  EXPECT_EQ(Recorded(), std::vector<std::string>{"QuLT/SndC ----:" + window + " Cmds:list{TEXT \"ACCT " +
                                   RecordedPasswordPlaceholder() + "\"}"});
  EXPECT_EQ(Read(out_).find("account-secret"), std::string::npos) << Read(out_);
}

// Opening file shortcuts of a list gets them in one command: the first by
// its name in its folder, the others by their URLs, which the list may keep
// with a password; the recording names each by its URL without it.
TEST_F(ConnectionRecording, OpenedShortcutsAreRecordedByTheirURLsWithoutPassword) {
  testpeers::PyFtpServer server;
  WriteFile(server.Root() + "/a.txt", "first");
  WriteFile(server.Root() + "/b.txt", "second");
  init_shortcut_list_windows();
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(open_shortcut_list_window("Recorded", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, true, &list),
            noErr);
  struct Closer {
    BookmarkWindow* list;
    ~Closer() {
      close_shortcut_list_window(list);
      FlushEvents();
    }
  } closer{list};
  for (const char* name : {"a.txt", "b.txt"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    shortcut_record_set_url(&record, (Account(server) + "/" + name).c_str());
    record.item_kind = kItemFile;
    ASSERT_GT(add_shortcut_record(&record, list), 0);
  }
  for (SInt32 row : {1, 2}) ASSERT_EQ(set_shortcut_row_selected(true, row, list), noErr);
  Recorded();

  ASSERT_EQ(open_selected_shortcuts(list, nullptr, false), noErr);
  ASSERT_TRUE(LogShows(server, "/a.txt completed=1")) << server.Log();
  ASSERT_TRUE(LogShows(server, "/b.txt completed=1")) << server.Log();
  const std::string place = "ftp://test:@127.0.0.1:" + std::to_string(server.Port()) + "/";
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"QuLT/Dnld ----:" + Object("cQHB", kNoContainer, place + "a.txt"),
                                                  "QuLT/Dnld ----:" + Object("cQHB", kNoContainer, place + "b.txt")}));
  EXPECT_EQ(Read(out_).find(server.Password()), std::string::npos) << Read(out_);
}

}  // namespace
