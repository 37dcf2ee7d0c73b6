// Scripts' events on shortcuts: found by name and position in the main
// Shortcuts window and in other lists, made, changed, copied, moved and
// deleted there, and used to connect to a real FTP server.
#include "tests/scripting/items/remote_item_scripts_support.h"

#include "files/Alias.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "scripting/ShortcutObjects.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"

#include <filesystem>
#include <optional>
#include <random>

namespace {

using namespace remote_item_scripts;

constexpr DescType kListClass = FOUR_CHAR_CODE("cQWD");

AEKeyword Key(const char (&code)[5]) { return FOUR_CHAR_CODE(code); }

ShortcutRecord Shortcut(const std::string& name, const std::string& url, SInt16 kind = 1) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, name.c_str());
  shortcut_record_set_url(&record, url.c_str());
  record.item_kind = kind;
  return record;
}

std::vector<std::string> Names(BookmarkWindow* bw) {
  std::vector<std::string> names;
  ShortcutRecord record;
  for (SInt32 row = 1; shortcut_record_at_row(row, &record, bw); ++row)
    names.emplace_back(shortcut_record_name(&record));
  return names;
}

std::string URLAt(BookmarkWindow* bw, SInt32 row) {
  ShortcutRecord record;
  return shortcut_record_at_row(row, &record, bw) ? shortcut_record_url(&record) : "<none>";
}

// The texts of a list answer, in order.
std::vector<std::string> TextsOf(const AppleEvent& reply) {
  std::vector<std::string> texts;
  AEDesc list;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &list) != noErr) return texts;
  long count = 0;
  AECountItems(&list, &count);
  for (long i = 1; i <= count; ++i) {
    AEDesc item;
    std::string text;
    if (AEGetNthDesc(&list, i, typeWildCard, nullptr, &item) == noErr && GetUTF8StringFromDesc(&item, &text) == noErr)
      texts.push_back(text);
    AEDisposeDesc(&item);
  }
  AEDisposeDesc(&list);
  return texts;
}

// What the answer's object specifier names: its class, key form and key
// (a number or a text), and the same of its container.
struct Named_ {
  DescType object_class = 0;
  DescType form = 0;
  std::string key;
};
Named_ Describe(const AEDesc& specifier) {
  Named_ named;
  AEDesc field;
  if (GetRecordField(&specifier, Key("want"), &field) == noErr) GetOSTypeFromDesc(&field, &named.object_class);
  AEDisposeDesc(&field);
  if (GetRecordField(&specifier, Key("form"), &field) == noErr) GetOSTypeFromDesc(&field, &named.form);
  AEDisposeDesc(&field);
  if (GetRecordField(&specifier, Key("seld"), &field) == noErr) {
    SInt32 number = 0;
    if (field.descriptorType == typeSInt32 && GetLongFromDesc(&field, &number) == noErr)
      named.key = std::to_string(number);
    else
      GetUTF8StringFromDesc(&field, &named.key);
  }
  AEDisposeDesc(&field);
  return named;
}
std::pair<Named_, Named_> AnsweredShortcut(const AppleEvent& reply) {
  AEDesc specifier;
  std::pair<Named_, Named_> answer;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &specifier) != noErr) return answer;
  answer.first = Describe(specifier);
  AEDesc container;
  if (GetRecordField(&specifier, Key("from"), &container) == noErr) answer.second = Describe(container);
  AEDisposeDesc(&container);
  AEDisposeDesc(&specifier);
  return answer;
}

class ShortcutScripts : public RemoteItemScripts {
 protected:
  void SetUp() override {
    RemoteItemScripts::SetUp();
    init_shortcut_list_windows();
    ResetOldPreferencesState();
    LoadPreferences();
    saved_default_ = DefaultShortcut.Get();
    ASSERT_EQ(open_shortcuts_window(), noErr);
    main_ = shortcut_list_window_record(sShortcutsWindow);
    ASSERT_NE(main_, nullptr);
    ShortcutRecord record;
    while (shortcut_record_at_row(1, &record, main_)) delete_shortcut_at_row(1, main_);
  }
  void TearDown() override {
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) close_shortcut_list_window(shortcut_list_window_slot(i));
    sShortcutsWindow = nullptr;
    DefaultShortcut.Set(saved_default_);
    SavePreferences();
    FSSpec file;
    FSRef ref;
    if (locate_shortcuts_file(&file) == noErr && FSpMakeFSRef(&file, &ref) == noErr) std::filesystem::remove(ref.path);
    RemoteItemScripts::TearDown();
  }

  // A shown list in front of the others.
  static BookmarkWindow* OpenList(const char* title) {
    BookmarkWindow* bw = nullptr;
    EXPECT_EQ(open_shortcut_list_window(title, Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, true, &bw), noErr);
    FlushEvents();
    return bw;
  }
  // The list window as the token a window specifier resolves to.
  static AEDesc WindowOf(BookmarkWindow* bw) {
    TokenRecord record;
    record.object_class = kListClass;
    record.window = bw->window;
    record.window_kind = kShortcutListWindowKind;
    AEDesc token;
    MakeToken(record, &token);
    return token;
  }
  static void Add(BookmarkWindow* bw, const std::vector<ShortcutRecord>& records) {
    for (const ShortcutRecord& record : records) ASSERT_GT(add_shortcut_record(&record, bw), 0);
  }
  static std::string MainFileText() {
    FSSpec file;
    FSRef ref;
    if (locate_shortcuts_file(&file) != noErr || FSpMakeFSRef(&file, &ref) != noErr) return "";
    return testpeers::ReadFile(ref.path);
  }
  const AppleEvent& MakeNew(AEDesc location, std::vector<std::pair<AEKeyword, AEDesc>> properties) {
    return Send(Event(kCore, FOUR_CHAR_CODE("crel"), App(),
                      {{Key("kocl"), Code(typeType, cShortcut)},
                       {Key("insh"), InsertionAt(FOUR_CHAR_CODE("end "), location)},
                       {Key("prdt"), RecordOf(std::move(properties))}}));
  }

  BookmarkWindow* main_ = nullptr;
  std::string saved_default_;
};

TEST_F(ShortcutScripts, ANameFindsItsExactMatchBeforeOneThatDiffersOnlyInCase) {
  // The main Shortcuts window answers while no other list is in front.
  Add(main_, {Shortcut("Work", "ftp://upper.example/"), Shortcut("Archive", "ftp://archive.example/")});
  EXPECT_EQ(TextOf(Get(Property(FOUR_CHAR_CODE("pHNm"), Named(cShortcut, "work")))), "upper.example");
  Add(main_, {Shortcut("work", "ftp://lower.example/")});
  EXPECT_EQ(TextOf(Get(Property(FOUR_CHAR_CODE("pHNm"), Named(cShortcut, "work")))), "lower.example");
  EXPECT_EQ(TextOf(Get(Property(FOUR_CHAR_CODE("pHNm"), Named(cShortcut, "Work")))), "upper.example");
  EXPECT_EQ(TextsOf(Get(Property(FOUR_CHAR_CODE("pnam"), Every(cShortcut)))), Names(main_));

  // A list in front is the one the application's shortcuts are in.
  BookmarkWindow* list = OpenList("Front List");
  Add(list, {Shortcut("Only", "ftp://only.example/")});
  EXPECT_EQ(TextsOf(Get(Property(FOUR_CHAR_CODE("pnam"), Every(cShortcut)))), Names(list));

  struct Case {
    const char* what;
    AEDesc specifier;
    SInt16 error;
  };
  Case refused[] = {
      {"no such name", Named(cShortcut, "nothing", WindowOf(main_)), errAENoSuchObject},
      {"past the last row", Indexed(cShortcut, 4, WindowOf(main_)), errAENoSuchObject},
      {"an unknown key form", Specifier(cShortcut, WindowOf(main_), FOUR_CHAR_CODE("ID  "), Long(1)), errAEBadKeyForm},
  };
  for (Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(Get(Property(FOUR_CHAR_CODE("pnam"), c.specifier))), c.error);
  }
}

TEST_F(ShortcutScripts, MakeNewNeedsAPlaceAndAnswersTheRowItWasAddedAt) {
  EXPECT_EQ(ErrorOf(MakeNew(App(), {{FOUR_CHAR_CODE("pnam"), Text("Nameless place")}})), errAEDescNotFound);
  EXPECT_TRUE(Names(main_).empty());

  Add(main_, {Shortcut("Alpha", "ftp://alpha.example/"), Shortcut("Zulu", "ftp://zulu.example/")});
  struct Case {
    std::string name;
    DescType property;
    std::string value;
    std::string host;
    UInt16 port;
  };
  const Case cases[] = {
      {"Mike", FOUR_CHAR_CODE("pURL"), "ftp://mike.example/pub/", "mike.example", 21},
      {"Hotel", FOUR_CHAR_CODE("pHNm"), "hotel.example:8021", "hotel.example", 8021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppleEvent& reply = MakeNew(App(), {{FOUR_CHAR_CODE("pnam"), Text(c.name)}, {c.property, Text(c.value)}});
    ASSERT_EQ(ErrorOf(reply), 0);
    auto [shortcut, window] = AnsweredShortcut(reply);
    EXPECT_EQ(shortcut.object_class, cShortcut);
    EXPECT_EQ(shortcut.form, formAbsolutePosition);
    EXPECT_EQ(window.object_class, kListClass);
    EXPECT_EQ(window.key, "Quolt Shortcuts");
    ShortcutRecord made;
    ASSERT_TRUE(shortcut_record_at_row(std::stoi(shortcut.key), &made, main_)) << shortcut.key;
    EXPECT_EQ(shortcut_record_name(&made), c.name);
    const RemoteItemSpec spec(made);
    EXPECT_EQ(spec.GetHost(), c.host);
    EXPECT_EQ(spec.GetPort(), c.port);
  }
  EXPECT_EQ(Names(main_).size(), 4u);

  // Into another list named by its window.
  BookmarkWindow* list = OpenList("Other List");
  const AppleEvent& reply = MakeNew(WindowOf(list), {{FOUR_CHAR_CODE("pURL"), Text("ftp://other.example/")}});
  ASSERT_EQ(ErrorOf(reply), 0);
  EXPECT_EQ(AnsweredShortcut(reply).second.key, "Other List");
  EXPECT_EQ(URLAt(list, 1), "ftp://other.example/");
  EXPECT_EQ(Names(main_).size(), 4u);
}

TEST_F(ShortcutScripts, SetPropertiesRebuildTheURLAndNeverShowThePassword) {
  BookmarkWindow* list = OpenList("Settings");
  struct Case {
    const char* url;
    DescType property;
    AEDesc value;
    SInt16 error;
    std::string scheme;
    std::string host;
    UInt16 port;
    std::string user;
    std::string password;
    std::string path;
  };
  const std::string long_path = "/" + std::string(600, 'p');
  Case cases[] = {
      // The default port follows the protocol; another port stays.
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pAut"), Code(typeEnumerated, FOUR_CHAR_CODE("aSFT")), 0, "SFTP",
       "h.example", 22, "anna", "pw", "pub/"},
      {"ftp://anna:pw@h.example:2121/pub/", FOUR_CHAR_CODE("pAut"), Code(typeEnumerated, FOUR_CHAR_CODE("aSFT")), 0,
       "SFTP", "h.example", 2121, "anna", "pw", "pub/"},
      {"sftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pAut"), Code(typeEnumerated, FOUR_CHAR_CODE("aClr")), 0, "FTP",
       "h.example", 21, "anna", "pw", "pub/"},
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pHNm"), Text("k.example:8021"), 0, "FTP", "k.example", 8021,
       "anna", "pw", "pub/"},
      {"ftp://anna:pw@h.example:2121/pub/", FOUR_CHAR_CODE("pHNm"), Text("k.example"), 0, "FTP", "k.example", 2121,
       "anna", "pw", "pub/"},
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pUid"), Text("bob"), 0, "FTP", "h.example", 21, "bob", "pw",
       "pub/"},
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pPwd"), Text("n3w"), 0, "FTP", "h.example", 21, "anna", "n3w",
       "pub/"},
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pPth"), Text("/other/"), 0, "FTP", "h.example", 21, "anna", "pw",
       "/other/"},
      // A path the record cannot hold is refused, not cut.
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pPth"), Text(long_path), -10006, "FTP", "h.example", 21, "anna",
       "pw", "pub/"},
      {"ftp://anna:pw@h.example/pub/", FOUR_CHAR_CODE("pcls"), Code(typeType, kListClass), errAENotModifiable, "FTP",
       "h.example", 21, "anna", "pw", "pub/"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.property));
    while (!Names(list).empty()) delete_shortcut_at_row(1, list);
    Add(list, {Shortcut("Place", c.url)});
    EXPECT_EQ(ErrorOf(Set(Property(c.property, Named(cShortcut, "Place", WindowOf(list))), c.value)), c.error);
    ShortcutRecord record;
    ASSERT_TRUE(shortcut_record_at_row(1, &record, list));
    const RemoteItemSpec spec(record);
    EXPECT_EQ(spec.GetProtocol().GetName(), c.scheme);
    EXPECT_EQ(spec.GetHost(), c.host);
    EXPECT_EQ(spec.GetPort(), c.port);
    EXPECT_EQ(spec.GetUser(), c.user);
    EXPECT_EQ(spec.GetPassword().value_or("<none>"), c.password);
    EXPECT_EQ(spec.GetPath(), c.path);
    // Reading answers everything but the password.
    const std::string url = TextOf(Get(Property(FOUR_CHAR_CODE("pURL"), Indexed(cShortcut, 1, WindowOf(list)))));
    EXPECT_EQ(url.find(":" + c.password + "@"), std::string::npos) << url;
    EXPECT_EQ(RemoteItemSpec(url, EncodingList{kCFStringEncodingUTF8}).GetHost(), c.host);
    EXPECT_EQ(ErrorOf(Get(Property(FOUR_CHAR_CODE("pPwd"), Indexed(cShortcut, 1, WindowOf(list))))),
              errAEEventNotHandled);
  }

  // A shortcut itself is no value to set.
  EXPECT_EQ(ErrorOf(Set(Indexed(cShortcut, 1, WindowOf(list)), Text("x"))), errAENotModifiable);

  // Kind, size and date: a size past 32 bits keeps every bit.
  const SInt64 big = 5'000'000'123LL;
  AEDesc wide;
  AECreateDesc(typeLongDateTime, &big, sizeof big, &wide);
  EXPECT_EQ(ErrorOf(Set(Property(FOUR_CHAR_CODE("pSiz"), Indexed(cShortcut, 1, WindowOf(list))), wide)), 0);
  EXPECT_EQ(NumberOf(Get(Property(FOUR_CHAR_CODE("pSiz"), Indexed(cShortcut, 1, WindowOf(list))))), big);
  EXPECT_EQ(ErrorOf(Set(Property(FOUR_CHAR_CODE("pTyp"), Indexed(cShortcut, 1, WindowOf(list))),
                        Code(typeEnumerated, FOUR_CHAR_CODE("hFil")))),
            0);
  EXPECT_EQ(CodeOf(Get(Property(FOUR_CHAR_CODE("pTyp"), Indexed(cShortcut, 1, WindowOf(list))))),
            FOUR_CHAR_CODE("hFil"));
  EXPECT_EQ(CodeOf(Get(Property(FOUR_CHAR_CODE("pAut"), Indexed(cShortcut, 1, WindowOf(list))))),
            FOUR_CHAR_CODE("aClr"));
}

TEST_F(ShortcutScripts, CopyAndMoveInsertAtTheRowTheLocationNames) {
  BookmarkWindow* list = OpenList("Order");
  Add(list, {Shortcut("A", "ftp://a.example/"), Shortcut("B", "ftp://b.example/"), Shortcut("C", "ftp://c.example/"),
             Shortcut("D", "ftp://d.example/"), Shortcut("E", "ftp://e.example/")});
  ASSERT_EQ(Names(list), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  const AppleEvent& copied =
      Send(Event(kCore, FOUR_CHAR_CODE("clon"), Indexed(cShortcut, 5, WindowOf(list)),
                 {{Key("insh"), InsertionAt(FOUR_CHAR_CODE("befo"), Indexed(cShortcut, 3, WindowOf(list)))}}));
  ASSERT_EQ(ErrorOf(copied), 0);
  EXPECT_EQ(AnsweredShortcut(copied).first.key, "3");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B", "E", "C", "D", "E"}));

  const AppleEvent& moved =
      Send(Event(kCore, FOUR_CHAR_CODE("move"), Indexed(cShortcut, 1, WindowOf(list)),
                 {{Key("insh"), InsertionAt(FOUR_CHAR_CODE("afte"), Indexed(cShortcut, 3, WindowOf(list)))}}));
  ASSERT_EQ(ErrorOf(moved), 0);
  EXPECT_EQ(AnsweredShortcut(moved).first.key, "3");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"B", "E", "A", "C", "D", "E"}));

  // Into another list, at its end; a position that is no shortcut's is refused.
  BookmarkWindow* other = OpenList("Other");
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cShortcut, "C", WindowOf(list)),
                               {{Key("insh"), InsertionAt(FOUR_CHAR_CODE("end "), WindowOf(other))}}))),
            0);
  EXPECT_EQ(Names(other), (std::vector<std::string>{"C"}));
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cShortcut, "C", WindowOf(list)),
                               {{Key("insh"), InsertionAt(FOUR_CHAR_CODE("befo"), WindowOf(other))}}))),
            errAEEventNotHandled);

  // Select and delete.
  ASSERT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("misc"), FOUR_CHAR_CODE("slct"),
                               Specifier(cShortcut, WindowOf(list), formAbsolutePosition,
                                         remote_item_scripts::ListOf({Long(2), Long(4)}))))),
            0);
  for (SInt32 row = 1; row <= 6; ++row) EXPECT_EQ(is_shortcut_row_selected(row, list), row == 2 || row == 4) << row;
  EXPECT_TRUE(BoolOf(Get(Property(FOUR_CHAR_CODE("selc"), Indexed(cShortcut, 4, WindowOf(list))))));
  ASSERT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("delo"), Indexed(cShortcut, 6, WindowOf(list))))), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"B", "E", "A", "C", "D"}));
}

TEST_F(ShortcutScripts, ChangesToTheMainListAreOnDiskAtOnceAndARenamedDefaultStaysTheDefault) {
  Add(main_, {Shortcut("Home", "ftp://home.example/")});
  DefaultShortcut.Set("Home");
  ASSERT_EQ(ErrorOf(Set(Property(FOUR_CHAR_CODE("pnam"), Named(cShortcut, "Home")), Text("Residence"))), 0);
  EXPECT_EQ(Names(main_), (std::vector<std::string>{"Residence"}));
  EXPECT_NE(MainFileText().find("Residence"), std::string::npos);
  ResetOldPreferencesState();
  LoadPreferences();
  EXPECT_EQ(DefaultShortcut.Get(), "Residence");

  ASSERT_EQ(ErrorOf(MakeNew(App(), {{FOUR_CHAR_CODE("pnam"), Text("Fresh")},
                                    {FOUR_CHAR_CODE("pURL"), Text("ftp://fresh.example/")}})),
            0);
  EXPECT_NE(MainFileText().find("Fresh"), std::string::npos);
  ASSERT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("delo"), Named(cShortcut, "Fresh")))), 0);
  EXPECT_EQ(MainFileText().find("Fresh"), std::string::npos);
  EXPECT_NE(MainFileText().find("Residence"), std::string::npos);
}

TEST_F(ShortcutScripts, OpenListsAFolderShortcutAndDownloadGetsAFileShortcut) {
  ScopedSetting<bool> use_folder(UseDownloadFolder, true);
  ScopedSetting<Utilities::Alias> folder(DownloadFolder, Utilities::Alias::FromPath(downloads_.Path()));
  testpeers::PyFtpServer server;
  std::filesystem::create_directories(server.Root() + "/pub/inner");
  std::string bytes(70000, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = char(random());
  WriteFile(server.Root() + "/pub/data.bin", bytes);
  WriteFile(server.Root() + "/pub/notes.txt", "notes\n");
  const std::string place = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  Add(main_, {Shortcut("Pub", place, 1), Shortcut("Data", place + "data.bin", 3)});

  ASSERT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), Named(cShortcut, "Pub")))), 0);
  std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
  ASSERT_EQ(windows.size(), 1u);
  TransferWindow* tw = windows.front();
  ASSERT_TRUE(Rests(tw));
  EXPECT_EQ(Shown(tw, false), (std::vector<std::string>{"data.bin", "notes.txt"}));
  EXPECT_EQ(Shown(tw, true), (std::vector<std::string>{"inner"}));

  ASSERT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("Dnld"), Named(cShortcut, "Data")))), 0);
  EXPECT_EQ(testpeers::Sha256OfFile(downloads_ / "data.bin"), testpeers::Sha256OfBytes(bytes));
  // Save puts it into the folder given.
  testpeers::TempFolder saved{"saved"};
  ASSERT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Named(cShortcut, "Data"),
                               {{FOUR_CHAR_CODE("kfil"), Alias(saved.Path())}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(saved / "data.bin"), testpeers::Sha256OfBytes(bytes));
}

TEST_F(ShortcutScripts, EachCommandOnAShortcutStartsItsConnectionCommandOnTheShortcutsItem) {
  testpeers::PyFtpServer server;
  const std::string place = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  Add(main_, {Shortcut("Pub", place, 1), Shortcut("Data", place + "data.bin", 3)});
  struct Case {
    AEEventClass event_class;
    AEEventID event;
    const char* shortcut;
    SInt32 command;
    UInt32 word;
    const char* item;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), "Pub", CMD_CHANGE_FOLDER, 0, "pub"},
      {FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), "Data", CMD_CHANGE_FOLDER_OR_GET, 0, "data.bin"},
      {kSuite, FOUR_CHAR_CODE("Dnld"), "Data", CMD_GET, 0, "data.bin"},
      {kSuite, FOUR_CHAR_CODE("VwFi"), "Data", CMD_VIEW, 0, "data.bin"},
      {kSuite, FOUR_CHAR_CODE("VwAn"), "Data", CMD_VIEW, kWordViewByType, "data.bin"},
      {kSuite, FOUR_CHAR_CODE("VwMd"), "Data", CMD_VIEW, kWordViewAsMedia, "data.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shortcut) + " " + std::to_string(c.event));
    // The command waits in a new window while it connects.
    Dispatch(Event(c.event_class, c.event, Named(cShortcut, c.shortcut)));
    std::vector<TransferWindow*> windows = transfer_windows_front_to_back();
    ASSERT_EQ(windows.size(), 1u);
    TransferWindow* tw = windows.front();
    EXPECT_EQ(tw->command, c.command);
    EXPECT_EQ(tw->command_word, c.word);
    item_rec item;
    ASSERT_NE(tw->namelist, nullptr);
    ASSERT_TRUE(get_item_at_row(tw->namelist, 1, &item));
    EXPECT_STREQ(item.name, c.item);
    close_transfer_window_now(tw);
    FlushEvents();
  }
}

}  // namespace
