// The commands of remote items against real servers: copies to local
// folders and to other servers, opening, raw commands, uploads, edits, new
// folders, deleting, mirroring and Get Info, each answered when its
// connection command ends.
#include "tests/scripting/items/remote_item_scripts_support.h"

#include "engine/Disconnect.h"

namespace {

using namespace remote_item_scripts;

constexpr DescType kBeginning = FOUR_CHAR_CODE("bgng");
constexpr DescType kBefore = FOUR_CHAR_CODE("befo");
constexpr AEKeyword kInsertHere = FOUR_CHAR_CODE("insh");

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RemoteItemCommands : public RemoteItemScripts {
 protected:
  // The record of a window that holds the command, or null.
  static TransferWindow* WindowWithCommand(SInt32 cmd) {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window && tw->command == cmd) return tw;
    }
    return nullptr;
  }
  static std::string VsftpdCommand(const std::string& line) { return ", \"" + line + "\""; }
};

TEST_F(RemoteItemCommands, DuplicateAndMoveDownloadIntoLocalFolders) {
  testpeers::PyFtpServer server;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += char('a' + i % 26);
  WriteFile(server.Root() + "/data.bin", bytes);
  WriteFile(server.Root() + "/other.txt", "other");
  testpeers::TempFolder into{"into"};
  WriteFile(into / "present.txt", "here");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  // To the beginning of a folder's alias: into that folder.
  const AppleEvent& copied = Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cQHB, "data.bin"),
                                        {{kInsertHere, InsertionAt(kBeginning, Alias(downloads_.Path()))}}));
  EXPECT_EQ(ErrorOf(copied), 0);
  EXPECT_EQ(testpeers::Sha256OfFile(downloads_ / "data.bin"), testpeers::Sha256OfBytes(bytes));
  // Save puts it into the folder given, and needs a listed window's item.
  testpeers::TempFolder saved{"saved"};
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Named(cQHB, "data.bin"),
                               {{FOUR_CHAR_CODE("kfil"), Alias(saved.Path())}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(saved / "data.bin"), testpeers::Sha256OfBytes(bytes));
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Named(cQHB, Account(server) + "/data.bin"),
                               {{FOUR_CHAR_CODE("kfil"), Alias(saved.Path())}}))),
            errAENoSuchObject);
  // Beside a file needs a folder there.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cQHB, "data.bin"),
                               {{kInsertHere, InsertionAt(kBefore, Alias(into / "present.txt"))}}))),
            -48);
  EXPECT_FALSE(Exists(into / "data.bin"));
  // Move to a file: into the file's folder, and the source stays.
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("move"), Named(cQHB, "other.txt"),
                               {{kInsertHere, InsertionAt(kBeginning, Alias(into / "present.txt"))}}))),
            0);
  EXPECT_EQ(Read(into / "other.txt"), "other");
  // A name made up of a URL's escapes never leaves the chosen folder.
  ASSERT_EQ(mkdir((server.Root() + "/sub").c_str(), 0755), 0);
  WriteFile(server.Root() + "/escape.txt", "escaped");
  testpeers::TempFolder outer{"outer"};
  ASSERT_EQ(mkdir((outer / "in").c_str(), 0700), 0);
  Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cQHB, Account(server) + "/sub/..%2Fescape.txt"),
             {{kInsertHere, Alias(outer / "in")}}));
  EXPECT_FALSE(Exists(outer / "escape.txt"));
  EXPECT_EQ(Read(outer / "in/escape.txt"), "escaped");
  EXPECT_EQ(Read(server.Root() + "/other.txt"), "other");
  EXPECT_EQ(server.Log().find("DELE"), std::string::npos);
}

TEST_F(RemoteItemCommands, ItemsOfOneServerGoToAnotherServerToServer) {
  testpeers::PyFtpServer pyftpd;
  WriteFile(pyftpd.Root() + "/one.txt", "first file");
  WriteFile(pyftpd.Root() + "/two.txt", "second file");
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  TransferWindow* source = Open(Account(pyftpd) + "/");
  TransferWindow* target = Open(Account(vsftpd) + "/");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);

  AEDesc items = Specifier(cQHB, WindowOf(source), formName, ListOf({Text("one.txt"), Text("two.txt")}));
  Dispatch(Event(kCore, FOUR_CHAR_CODE("clon"), items, {{kInsertHere, WindowOf(target)}}));
  // The two windows of the transfer are each other's partners while it runs.
  EXPECT_EQ(target->partner, source);
  EXPECT_EQ(source->partner, target);
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        return Read(vsftpd.Root() + "/one.txt") == "first file" && Read(vsftpd.Root() + "/two.txt") == "second file";
      },
      30000))
      << vsftpd.Log();
  ASSERT_TRUE(RunLoopUntil([&] { return !answers_.empty(); }, 30000));
  EXPECT_EQ(ErrorOf(answers_.back()), 0);
  EXPECT_EQ(Read(pyftpd.Root() + "/one.txt"), "first file");

  // A source that cannot be issued takes the destination's half back.
  const size_t stored = vsftpd.Log().size();
  ASSERT_TRUE(Rests(target));
  const std::string refused = "ftp://-x@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/one.txt";
  EXPECT_EQ(
      ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cQHB, refused), {{kInsertHere, WindowOf(target)}}))),
      paramErr);
  EXPECT_TRUE(Rests(target)) << conn_state_name(target->quolt_state);
  EXPECT_EQ(target->partner, nullptr);
  EXPECT_EQ(vsftpd.Log().find("STOR", stored), std::string::npos);
}

TEST_F(RemoteItemCommands, OpenChangesFolderOrGets) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/alpha").c_str(), 0755), 0);
  WriteFile(server.Root() + "/alpha/inside.txt", "inside");
  WriteFile(server.Root() + "/a.txt", "a");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  const AppleEvent& opened =
      Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), Named(cQHC, Account(server) + "/alpha/")));
  EXPECT_EQ(ErrorOf(opened), 0);
  EXPECT_EQ(tw->commands.running_command, CMD_CHANGE_FOLDER);
  ASSERT_TRUE(Rests(tw));
  EXPECT_STREQ(tw->work_dir, "/alpha");
  EXPECT_GT(find_item_row(tw->file_list, "inside.txt", true), 0);

  AEDesc two = Specifier(cQHA, WindowOf(tw), formName, ListOf({Text("inside.txt"), Text("missing.txt")}));
  Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), two));
  EXPECT_EQ(tw->commands.running_command, CMD_CHANGE_FOLDER_OR_GET);
  EXPECT_TRUE(LogShows(server, "/alpha/inside.txt completed=1")) << server.Log();
}

TEST_F(RemoteItemCommands, SendCommandsViewsListsSearchesOrSendsRaw) {
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  // The listing's text window, as the application makes it, keeps its text here.
  struct ListingWindows {
    StartCommandHooks saved_start = start_command_hooks();
    DownloadStateHooks saved_download = download_state_hooks();
    std::vector<std::string> texts;
    ListingWindows() {
      start_command_hooks().make_listing_window = [this](TransferWindow*, const std::string&) {
        texts.emplace_back();
        return std::optional<WindowRef>(reinterpret_cast<WindowRef>(texts.size()));
      };
      download_state_hooks().append_text = [this](WindowRef window, const std::string& text) {
        texts.at(reinterpret_cast<size_t>(window) - 1) += text;
      };
      download_state_hooks().show_text_from_start = [](WindowRef) {};
    }
    ~ListingWindows() {
      start_command_hooks() = saved_start;
      download_state_hooks() = saved_download;
    }
  } listings;
  WriteFile(server.Root() + "/listed.txt", "x");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  struct Case {
    std::vector<std::string> texts;
    SInt32 command;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {{"list -al"}, CMD_VIEW_FILE_LIST, {"LIST -al"}},
      {{"SITE INDEX foo"}, CMD_SEARCH, {"SITE INDEX foo"}},
      {{"SITE INDEXfoo"}, CMD_SEND_COMMAND, {"SITE INDEXfoo"}},
      {{"NOOP", "SITE HELP"}, CMD_SEND_COMMAND, {"NOOP", "SITE HELP"}},
      {{"NOOP\rSYST"}, CMD_SEND_COMMAND, {"NOOP", "SYST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front());
    ASSERT_TRUE(Rests(tw));
    const size_t logged = server.Log().size();
    std::vector<AEDesc> texts;
    for (const std::string& text : c.texts) texts.push_back(Text(text));
    AEDesc commands = c.texts.size() == 1 ? texts.front() : ListOf(texts);
    Send(Event(kSuite, FOUR_CHAR_CODE("SndC"), Named(cRemoteURL, Account(server) + "/"),
               {{FOUR_CHAR_CODE("Cmds"), commands}}));
    EXPECT_EQ(tw->commands.running_command, c.command);
    for (const std::string& line : c.sent)
      EXPECT_TRUE(
          RunLoopUntil([&] { return server.Log().find(VsftpdCommand(line), logged) != std::string::npos; }, 30000))
          << line << "\n"
          << server.Log().substr(logged);
  }
  ASSERT_EQ(listings.texts.size(), 1u);
  EXPECT_NE(listings.texts[0].find("listed.txt"), std::string::npos) << listings.texts[0];
  // No text at all: nothing to send.
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("SndC"), Named(cRemoteURL, Account(server) + "/"),
                               {{FOUR_CHAR_CODE("Cmds"), Text("\r")}}))),
            errAEParamMissed);
  // A file is no place to send commands to.
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("SndC"), Named(cQHB, "x", WindowOf(tw)),
                               {{FOUR_CHAR_CODE("Cmds"), Text("NOOP")}}))),
            errAEWrongDataType);
}

TEST_F(RemoteItemCommands, PutUploadsAndRefusesConflictingFlags) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/up").c_str(), 0755), 0);
  testpeers::TempFolder local{"local"};
  std::string bytes(70000, 'x');
  WriteFile(local / "sent.bin", bytes);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  const size_t logged = server.Log().size();
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Named(cQHC, "up"),
                               {{FOUR_CHAR_CODE("Itms"), Alias(local / "sent.bin")},
                                {FOUR_CHAR_CODE("Uniq"), Bool(true)},
                                {FOUR_CHAR_CODE("RsUp"), Bool(true)}}))),
            paramErr);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Named(cQHC, "up")))), errAEDescNotFound);
  EXPECT_EQ(server.Log().find("STOR", logged), std::string::npos);
  EXPECT_EQ(tw->command, 0);

  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Named(cQHC, "up"),
                               {{FOUR_CHAR_CODE("Itms"), ListOf({Alias(local / "sent.bin")})},
                                {FOUR_CHAR_CODE("UFmt"), Code(typeEnumerated, FOUR_CHAR_CODE("RawD"))}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/up/sent.bin"), testpeers::Sha256OfBytes(bytes));
}

TEST_F(RemoteItemCommands, CommandsAndWordsFollowTheEventAndTheCreateFlag) {
  testpeers::PyFtpServer server;
  struct Case {
    AEEventID event;
    std::optional<bool> create;
    SInt32 command;
    UInt32 word;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE("EdFi"), true, CMD_EDIT, 0x1},
      {FOUR_CHAR_CODE("EdFi"), std::nullopt, CMD_EDIT, 0x0},
      {FOUR_CHAR_CODE("EdIF"), true, CMD_EDIT, 0x3},
      {FOUR_CHAR_CODE("EdIF"), false, CMD_EDIT, 0x2},
      {FOUR_CHAR_CODE("EdAn"), true, CMD_EDIT, 0x20},
      {FOUR_CHAR_CODE("VwFi"), std::nullopt, CMD_VIEW, 0x0},
      {FOUR_CHAR_CODE("VwAn"), std::nullopt, CMD_VIEW, 0x10},
      {FOUR_CHAR_CODE("VwMd"), std::nullopt, CMD_VIEW, 0x4},
      {FOUR_CHAR_CODE("Dnld"), std::nullopt, CMD_GET, 0x0},
      {FOUR_CHAR_CODE("VwFL"), std::nullopt, CMD_VIEW_FILE_LIST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.event), 4));
    std::vector<std::pair<AEKeyword, AEDesc>> parameters;
    if (c.create) parameters.push_back({FOUR_CHAR_CODE("CrFl"), Bool(*c.create)});
    // The command waits in a new window while it connects.
    Dispatch(Event(kSuite, c.event, Named(cQHB, Account(server) + "/new.txt"), parameters));
    TransferWindow* tw = WindowWithCommand(c.command);
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->command_word, c.word);
    close_transfer_window_now(tw);
    FlushEvents();
  }
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("EdFi"), Named(cQHB, Account(server) + "/new.txt"),
                               {{FOUR_CHAR_CODE("CrFl"), Text("maybe")}}))),
            errAECantSupplyType);
}

TEST_F(RemoteItemCommands, MakeNewFolderNeedsAConnectedWindow) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  auto make = [&](DescType object_class, const char* name) -> const AppleEvent& {
    return Send(Event(kCore, FOUR_CHAR_CODE("crel"), App(),
                      {{FOUR_CHAR_CODE("kocl"), Code(typeType, object_class)},
                       {kInsertHere, WindowOf(tw)},
                       {FOUR_CHAR_CODE("prdt"), RecordOf({{FOUR_CHAR_CODE("pnam"), Text(name)}})}}));
  };
  EXPECT_EQ(ErrorOf(make(cQHC, "made")), 0);
  EXPECT_TRUE(Exists(server.Root() + "/made"));
  EXPECT_EQ(ErrorOf(make(cQHB, "file")), errAEEventNotHandled);

  disconnect_window(tw, true, false);
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == NOT_CONNECTED; }, 30000));
  EXPECT_EQ(ErrorOf(make(cQHC, "later")), errAEEventNotHandled);
  EXPECT_FALSE(Exists(server.Root() + "/later"));
}

TEST_F(RemoteItemCommands, DeleteMirrorAndGetInfoReachTheServer) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/alpha").c_str(), 0755), 0);
  WriteFile(server.Root() + "/alpha/one.txt", "one");
  WriteFile(server.Root() + "/alpha/two.txt", "two!");
  WriteFile(server.Root() + "/gone.txt", "gone");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);

  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("delo"), Named(cQHB, "gone.txt")))), 0);
  EXPECT_FALSE(Exists(server.Root() + "/gone.txt"));

  const AppleEvent& info = Send(Event(kSuite, FOUR_CHAR_CODE("GInf"), Named(cQHC, "alpha")));
  EXPECT_EQ(ErrorOf(info), 0);
  AEDesc totals;
  ASSERT_EQ(AEGetParamDesc(&info, keyDirectObject, typeAEList, &totals), noErr);
  std::vector<SInt64> numbers;
  long count = 0;
  AECountItems(&totals, &count);
  for (long i = 1; i <= count; ++i) {
    AEDesc item;
    AEGetNthDesc(&totals, i, typeWildCard, nullptr, &item);
    SInt64 value = -1;
    GetWideFromDesc(&item, &value);
    numbers.push_back(value);
    AEDisposeDesc(&item);
  }
  AEDisposeDesc(&totals);
  // Folders (alpha itself), files, bytes.
  EXPECT_EQ(numbers, (std::vector<SInt64>{1, 2, 7}));

  testpeers::TempFolder mirror{"mirror"};
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("Mror"), Named(cQHC, Account(server) + "/alpha/"),
                               {{FOUR_CHAR_CODE("Dest"), Alias(mirror.Path())}}))),
            0);
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        return Read(mirror / "alpha/one.txt") + Read(mirror / "one.txt") == "one" &&
               Read(mirror / "alpha/two.txt") + Read(mirror / "two.txt") == "two!";
      },
      30000));
}

}  // namespace
