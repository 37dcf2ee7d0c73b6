// Program windows that scripts make (a transfer window from a URL or from a
// connection's parts, an empty shortcut list) and the properties of text and
// shortcut list windows; encryption switched on a GSS-API connection.
#include "tests/scripting/wprops/program_window_scripts_support.h"

#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListSaving.h"
#include "tests/support/KerberosRealm.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferLayout.h"

namespace {

using namespace program_window_scripts;

constexpr AEKeyword kData = FOUR_CHAR_CODE("data");
constexpr AEKeyword kProperties = FOUR_CHAR_CODE("prdt");
constexpr DescType pOrder = FOUR_CHAR_CODE("pVOr");
constexpr DescType pEncrypted = FOUR_CHAR_CODE("pEnc");
constexpr DescType pSelection = FOUR_CHAR_CODE("sele");
constexpr DescType pText = FOUR_CHAR_CODE("pTxt");
constexpr DescType pFile = FOUR_CHAR_CODE("pFSp");
constexpr DescType pModified = FOUR_CHAR_CODE("imod");
constexpr DescType pIndex = FOUR_CHAR_CODE("pidx");
constexpr DescType pClass = FOUR_CHAR_CODE("pcls");

AEDesc Enum(OSType value) { return Code(typeEnumerated, value); }

class NewProgramWindows : public ProgramWindowScripts {};

// The URL wins over a host, 'prdt' over 'data'; neither a URL nor a host,
// or a host too long for the window, opens nothing. The other properties
// are set on the new window, and one that fails closes it again and is the
// answer.
TEST_F(NewProgramWindows, ATransferWindowOpensWhereItsPropertiesSay) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"alpha", "beta"}) ASSERT_EQ(mkdir((server.Root() + "/" + folder).c_str(), 0755), 0);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string account = Account(server);
  auto url = [&](const char* folder) { return Text(account + "/" + folder + "/"); };
  using Fields = std::vector<std::pair<AEKeyword, AEDesc>>;
  struct Case {
    const char* name;
    std::function<Fields()> parameters;
    OSErr answer;
    const char* folder;  // where the new window rests; null: no window stays
    SInt32 sort_key;
  } const cases[] = {
      {"a URL and a host",
       [&] {
         return Fields{{kProperties, RecordOf({{FOUR_CHAR_CODE("pURL"), url("alpha")},
                                               {FOUR_CHAR_CODE("pHNm"), Text("elsewhere.invalid")}})}};
       },
       noErr, "/alpha", -1},
      {"data and prdt",
       [&] {
         return Fields{{kData, RecordOf({{FOUR_CHAR_CODE("pURL"), url("beta")}})},
                       {kProperties, RecordOf({{FOUR_CHAR_CODE("pURL"), url("alpha")}})}};
       },
       noErr, "/alpha", -1},
      {"the parts",
       [&] {
         return Fields{{kProperties, RecordOf({{FOUR_CHAR_CODE("pHNm"), Text(host)},
                                               {FOUR_CHAR_CODE("pUid"), Text("test")},
                                               {FOUR_CHAR_CODE("pPwd"), Text("secret")},
                                               {FOUR_CHAR_CODE("pSDr"), Text("/beta")}})}};
       },
       noErr, "/beta", -1},
      {"an order as well",
       [&] {
         return Fields{
             {kData, RecordOf({{FOUR_CHAR_CODE("pURL"), url("beta")}, {pOrder, Enum(FOUR_CHAR_CODE("bSiz"))}})}};
       },
       noErr, "/beta", kSortBySize},
      {"neither URL nor host",
       [&] {
         return Fields{{kProperties, RecordOf({{FOUR_CHAR_CODE("pUid"), Text("test")}})}};
       },
       errAEParamMissed, nullptr, -1},
      {"a 300-byte host",
       [&] {
         return Fields{{kProperties, RecordOf({{FOUR_CHAR_CODE("pHNm"), Text(std::string(300, 'h'))}})}};
       },
       -10006, nullptr, -1},
      {"an order it has no column for",
       [&] {
         return Fields{
             {kProperties, RecordOf({{FOUR_CHAR_CODE("pURL"), url("alpha")}, {pOrder, Enum(FOUR_CHAR_CODE("bHos"))}})}};
       },
       -10006, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<TransferWindow*> before = OpenWindows();
    const size_t answered = answers_.size();
    const AppleEvent& answer = MakeNew(cQWA, c.parameters());
    EXPECT_EQ(ErrorOf(answer), c.answer);
    std::set<TransferWindow*> made;
    // A window that failed goes as the answer is given.
    EXPECT_TRUE(RunLoopUntil(
        [&] {
          made.clear();
          for (TransferWindow* tw : OpenWindows())
            if (before.count(tw) == 0) made.insert(tw);
          return made.size() == (c.folder != nullptr ? 1u : 0u);
        },
        10000));
    EXPECT_EQ(answers_.size(), answered + 1);
    if (c.folder == nullptr || made.size() != 1) continue;
    TransferWindow* tw = *made.begin();
    EXPECT_EQ(AnsweredSpecifier(answer), (Specified{cQWA, "", ""}));
    ASSERT_TRUE(Rests(tw));
    EXPECT_EQ(std::string(tw->host), host);
    EXPECT_EQ(std::string(tw->work_dir), c.folder);
    if (c.sort_key >= 0) {
      EXPECT_EQ(get_sort_key(tw), c.sort_key);
    }
    CloseAll();
  }
  // Nothing else arrives late.
  FlushEvents();
  EXPECT_EQ(answers_.size(), std::size(cases));
}

// Made with its connection's parts, a GSS-API window logs in with its data
// in the clear as asked; switching encryption on protects the data channel
// and answers once the server took it.
TEST_F(NewProgramWindows, EncryptionOfAGssApiConnectionIsSwitchedOnTheServer) {
  testpeers::KerberosRealm realm;
  QUOLT_REQUIRE_PEER(realm);
  testpeers::ScopedEnvironment environment(realm.ClientEnvironment());
  testpeers::GssFtpServer server(realm);
  ASSERT_TRUE(server.Available()) << server.Why();
  WriteFile(server.Root() + "/plain.txt", "plain");
  const std::set<TransferWindow*> before = OpenWindows();
  const AppleEvent& made = MakeNew(
      cQWA, {{kProperties, RecordOf({{FOUR_CHAR_CODE("pHNm"), Text("localhost:" + std::to_string(server.Port()))},
                                     {FOUR_CHAR_CODE("pUid"), Text(testpeers::KerberosRealm::kUser)},
                                     {FOUR_CHAR_CODE("pAut"), Enum(FOUR_CHAR_CODE("aGSS"))},
                                     {pEncrypted, Bool(false)}})}});
  ASSERT_EQ(ErrorOf(made), noErr) << server.Log();
  TransferWindow* tw = nullptr;
  for (TransferWindow* open : OpenWindows())
    if (before.count(open) == 0) tw = open;
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(Rests(tw)) << server.Log();
  EXPECT_EQ(tw->conn_kind, kConnFTPGSSAPI);
  EXPECT_FALSE(BoolOf(Get(Property(pEncrypted, WindowOf(tw)))));
  EXPECT_EQ(server.Log().find("PROT P"), std::string::npos);

  EXPECT_EQ(ErrorOf(Set(Property(pEncrypted, WindowOf(tw)), Bool(true))), noErr);
  EXPECT_TRUE(server.LogShows("CMD PROT P")) << server.Log();
  EXPECT_TRUE(tw->gftp && tw->gftp->data_private());
  EXPECT_TRUE(BoolOf(Get(Property(pEncrypted, WindowOf(tw)))));
  CloseAll();
}

// The transcript's text and selection are read; its text is not set.
TEST_F(NewProgramWindows, TheTranscriptAnswersItsTextAndSelection) {
  TextWindowRef transcript = transcript_window();
  // A hidden transcript keeps its entries back until it shows.
  transcript.Show();
  const std::string entry = "script mark " + std::to_string(getpid()) + " end\n";
  AppendTranscriptEntry(entry);
  // Found as a script finds it, which hands over the entries still waiting.
  auto token = [&] { return WindowToken(cQWF, transcript_window().Get()); };
  const std::string text = TextOf(Get(Property(pText, token())));
  const size_t at = text.find(entry);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string marked = "mark " + std::to_string(getpid());
  const TXNOffset start = TXNOffset(at + entry.find(marked));
  transcript.SetSelection(start, start + TXNOffset(marked.size()));
  EXPECT_EQ(TextOf(Get(Property(pSelection, token()))), marked);
  EXPECT_EQ(ErrorOf(Set(Property(pText, token()), Text("gone"))), errAENotModifiable);
  EXPECT_NE(TextOf(Get(Property(pText, token()))).find(entry), std::string::npos);
  EXPECT_EQ(NumberOf(Get(Property(pIndex, token()))), 1);
  EXPECT_EQ(CodeOf(Get(Property(pClass, token()))), cQWF);
}

// A new shortcut list opens empty and shown; its order, modified state,
// file and selection answer as the window has them; a failing property
// leaves no list behind.
TEST_F(NewProgramWindows, AShortcutListOpensEmptyAndAnswersItsOrderFileAndSelection) {
  PreferenceFor<bool> any_case(CaseSensitiveNames, false);
  std::set<BookmarkWindow*> before = OpenLists();
  const AppleEvent& made = MakeNew(cQWD, {});
  ASSERT_EQ(ErrorOf(made), noErr);
  EXPECT_EQ(AnsweredSpecifier(made), (Specified{cQWD, "", ""}));
  BookmarkWindow* list = nullptr;
  for (BookmarkWindow* open : OpenLists())
    if (before.count(open) == 0) list = open;
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(IsWindowVisible(list->window));
  EXPECT_EQ(record_list_count(list->shortcuts), 0);
  auto token = [&] { return WindowToken(cQWD, list->window); };

  EXPECT_EQ(ResultType(Get(Property(pFile, token()))), typeNull);
  EXPECT_FALSE(BoolOf(Get(Property(pModified, token()))));
  for (const char* name : {"Work", "archive"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    shortcut_record_set_url(&record, (std::string("ftp://") + name + ".example.org/").c_str());
    add_shortcut_record(&record, list);
  }
  EXPECT_TRUE(BoolOf(Get(Property(pModified, token()))));
  EXPECT_EQ(ErrorOf(Set(Property(pModified, token()), Bool(false))), errAENotModifiable);
  EXPECT_EQ(ErrorOf(Set(Property(pFile, token()), Text("/tmp/x"))), errAENotModifiable);

  EXPECT_EQ(ErrorOf(Set(Property(pOrder, token()), Enum(FOUR_CHAR_CODE("bHos")))), noErr);
  EXPECT_EQ(get_shortcut_list_sort_key(list), 5);
  EXPECT_EQ(CodeOf(Get(Property(pOrder, token()))), FOUR_CHAR_CODE("bHos"));
  EXPECT_EQ(ErrorOf(Set(Property(pOrder, token()), Enum(FOUR_CHAR_CODE("pNam")))), noErr);
  EXPECT_EQ(get_shortcut_list_sort_key(list), 1);
  EXPECT_EQ(ErrorOf(Set(Property(pOrder, token()), Enum(FOUR_CHAR_CODE("bKin")))), -10006);
  EXPECT_EQ(get_shortcut_list_sort_key(list), 1);

  // By name, "archive" shows before "Work".
  for (SInt32 row : {1, 2}) ASSERT_EQ(set_shortcut_row_selected(true, row, list), noErr);
  const std::string title = TitleOf(list->window);
  EXPECT_EQ(SpecifiersOf(Get(Property(pSelection, token()))),
            (std::vector<Specified>{{cShortcut, "archive", title}, {cShortcut, "Work", title}}));

  testpeers::TempFolder folder("lists");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.Path().c_str()), &ref, nullptr), noErr);
  Utilities::FileRef where(ref, false);
  ASSERT_EQ(save_shortcut_list_as_file(list, where.GetVolume(), SInt32(where.GetNodeID()), "mine"), noErr);
  EXPECT_FALSE(BoolOf(Get(Property(pModified, token()))));
  AEDesc file;
  ASSERT_EQ(AEGetParamDesc(&Get(Property(pFile, token())), keyDirectObject, typeWildCard, &file), noErr);
  EXPECT_EQ(file.descriptorType, typeAlias);
  FSSpec spec;
  ASSERT_EQ(GetFSSpecFromDesc(&file, &spec), noErr);
  AEDisposeDesc(&file);
  EXPECT_EQ(Utilities::FileRef(spec, false).GetPath(), folder / "mine");

  // A property the new list refuses: no list stays.
  before = OpenLists();
  EXPECT_EQ(ErrorOf(MakeNew(cQWD, {{kProperties, RecordOf({{pOrder, Enum(FOUR_CHAR_CODE("bSiz"))}})}})), -10006);
  EXPECT_EQ(OpenLists(), before);
}

}  // namespace
