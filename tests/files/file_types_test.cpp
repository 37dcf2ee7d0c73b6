/*
 * Checks how file names, definitions and user settings turn into kinds, and how kinds inherit,
 * convert and share their data. Tests feed definitions in as the user's "Types" preference, reload
 * the registry and then look kinds up again, since a handle taken earlier keeps its old data. An
 * environment redirects the home and settings folders before any test runs, and the fixture clears
 * the preference around each of its tests. The media importer tests need no fixture; one of them
 * runs its checks in child processes, because a loaded plugin cannot be relied on to unload.
 */
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeDefinitions.h"
#include "files/types/TypeRegistry.h"
#include "files/types/TypeSources.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>
#include <QMediaFormat>
#include <QMimeType>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Settings of these tests go to a folder of their own, never the user's.
class TypesHome : public testpeers::TestHome {
 public:
  // The variables are set in the constructor, which runs before main, so later code that reads
  // them finds the test folders.
  TypesHome() : TestHome("types-test") {
    fs::create_directories(Path() + "/config");
    fs::create_directories(Path() + "/runtime");
    setenv("XDG_RUNTIME_DIR", (Path() + "/runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (Path() + "/data").c_str(), 1);
  }
  // As the application does at start-up, before any type is asked for.
  void SetUp() override {
    StartInternetConfig();
    LoadPreferences();
  }
};

// Initialising this variable registers the environment before main, with no change to the test
// runner's main. GoogleTest owns the object and deletes it.
testing::Environment* const home = testing::AddGlobalTestEnvironment(new TypesHome);

// Replaces the user's "Types" with an XML dictionary and reads it again.
void SetUserTypes(const std::string& entries) {
  // The entries are key and dict pairs to put inside the outer dictionary; an empty string gives
  // an empty dictionary.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
  CFPropertyListRef types = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
  CFRelease(data);
  // Malformed XML gives null and stops here. The assertion leaves this helper, not the test that
  // called it.
  ASSERT_NE(types, nullptr);
  CFPreferencesSetAppValue(CFSTR("Types"), types, kCFPreferencesCurrentApplication);
  // Setting a preference does not take over the caller's reference, so the one from the create
  // call is released here.
  CFRelease(types);
  // Kinds already built would keep the previous settings without this.
  ReloadFileTypes();
}

class FileTypesTest : public testing::Test {
 protected:
  void SetUp() override { SetUserTypes(""); }
  void TearDown() override {
    // A null value removes the key, so no test's definitions reach the next one.
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
  }
};

}  // namespace

// Letter case in a name makes no difference, and only the last extension counts: source.tar.gz is
// a gzip archive, while tgz has a kind of its own. A name without an extension gives the unknown
// kind, and an unfamiliar extension gets a made-up one.
TEST_F(FileTypesTest, FileNamesGiveTheirKindModeAndDecoding) {
  struct Case {
    const char* name;
    const char* identifier;  // a prefix for made-up kinds
    const TransferMode& mode;
    bool auto_decode;
  } cases[] = {
      {"notes.txt", "public.text", kTextTransferMode, false},
      {"README.TXT", "public.text", kTextTransferMode, false},
      {"main.c", "public.c-source", kTextTransferMode, false},
      {"Widget.CPP", "public.c-plus-plus-source", kTextTransferMode, false},
      {"index.html", "public.html", kTextTransferMode, false},
      {"photo.jpg", "public.jpeg", kBinaryTransferMode, false},
      {"Photo.JPG", "public.jpeg", kBinaryTransferMode, false},
      {"logo.png", "public.png", kBinaryTransferMode, false},
      {"archive.zip", "com.pkware.zip-archive", kBinaryTransferMode, false},
      {"source.tar.gz", "org.gnu.gnu-zip-archive", kBinaryTransferMode, false},
      {"source.tgz", "org.gnu.gnu-zip-tar-archive", kBinaryTransferMode, false},
      {"Program.hqx", "com.apple.binhex-archive", kTextTransferMode, true},
      {"PROGRAM.HQX", "com.apple.binhex-archive", kTextTransferMode, true},
      {"Program.bin", "com.apple.macbinary-archive", kBinaryTransferMode, true},
      {"Program.sit", "com.allume.stuffit-archive", kBinaryTransferMode, true},
      {"Makefile", "com.tallowin.unknown-file", kBinaryTransferMode, false},
      {"data.qzqzx", "com.tallowin.Quolt.dyn.", kBinaryTransferMode, false},
  };
  for (const auto& c : cases) {
    AbstractType type = TypeForFilename(c.name, WellKnownTypes().data);
    // rfind with position 0 can match only at the start, so this asks whether the identifier
    // begins with the given text. Made-up kinds need that, as the rest of their identifier is not
    // fixed here.
    EXPECT_EQ(type.GetIdentifier().rfind(c.identifier, 0), 0u) << c.name << ": " << type.GetIdentifier();
    EXPECT_EQ(type.GetTransferMode(), c.mode) << c.name;
    EXPECT_EQ(type.GetAutoDecode(), c.auto_decode) << c.name;
    EXPECT_TRUE(type.ConformsTo(WellKnownTypes().data.Resolve())) << c.name;
  }
  EXPECT_TRUE(TypeForFilename("Program.hqx", WellKnownTypes().data).GetCanAutoDecode());
  // The hqx kind conforms to text as well as to data, in line with its text transfer mode above.
  EXPECT_TRUE(TypeForFilename("x.hqx", WellKnownTypes().data).ConformsTo(WellKnownTypes().text.Resolve()));
  // The second argument decides what an unknown name becomes: the same Makefile is an unknown
  // folder when the search starts from folder.
  EXPECT_EQ(TypeForFilename("Makefile", WellKnownTypes().folder).GetIdentifier(), "com.tallowin.unknown-folder");
}

TEST_F(FileTypesTest, OneKindPerIdentifierAndPerUnknownExtension) {
  AbstractType first = TypeForFilename("a.qzqzy", WellKnownTypes().data);
  AbstractType second = TypeForFilename("b.qzqzy", WellKnownTypes().data);
  EXPECT_TRUE(IsDynamicType(first));
  // Equal pointers mean both names share one record, so a setting made through one handle is seen
  // through the other. Made-up kinds are therefore kept under their extension and not built anew.
  EXPECT_EQ(first.GetImplPointer(), second.GetImplPointer());
  EXPECT_EQ(first.GetPreferredExtension(), "qzqzy");
  EXPECT_EQ(TypeForFilename("x.JPG", WellKnownTypes().data).GetImplPointer(),
            FindTypeByIdentifier("public.jpeg").GetImplPointer());
}

TEST_F(FileTypesTest, UnknownIdentifiersGetAPlaceholder) {
  // An identifier nobody defines still gives a usable kind. Callers need no check for a missing
  // one, and the getters below answer with defaults.
  AbstractType placeholder = FindTypeByIdentifier("com.example.nobody");
  EXPECT_EQ(placeholder.GetTransferMode(), kBinaryTransferMode);
  EXPECT_EQ(placeholder.GetTransferAction(), kTransferActionSave);
  EXPECT_FALSE(placeholder.GetCanAutoDecode());
  EXPECT_FALSE(placeholder.GetAppendOutgoingExtension());
  EXPECT_EQ(placeholder.GetOutgoingType().GetIdentifier(), "com.tallowin.resource-preserving");
  EXPECT_TRUE(placeholder.GetApplications().empty());
  EXPECT_FALSE(placeholder.GetPreferredEditor());
  EXPECT_EQ(placeholder.GetPreferredExtension(), "");
  SetUserTypes(
      "<key>com.example.nobody</key><dict><key>Extrinsic</key><true/>"
      "<key>TransferMode</key><string>Text</string></dict>");
  // The lookup after the reload finds the new definition, so the placeholder does not stand in its
  // way.
  EXPECT_EQ(FindTypeByIdentifier("com.example.nobody").GetTransferMode(), kTextTransferMode);
  // A handle taken before the reload keeps what it had.
  EXPECT_EQ(placeholder.GetTransferMode(), kBinaryTransferMode);
}

TEST_F(FileTypesTest, SettingsInheritDepthFirstInDeclaredOrder) {
  // The kinds form t -> (a, b) and a -> c. Depth first from t, the order is t, a, c, b, so c's
  // Text is met before b's Binary although b is nearer to t.
  SetUserTypes(
      "<key>com.example.t</key><dict><key>SuperTypes</key><array><string>com.example.a</string>"
      "<string>com.example.b</string></array><key>Extensions</key><array/></dict>"
      "<key>com.example.a</key><dict><key>SuperTypes</key><array><string>com.example.c</string></array></dict>"
      "<key>com.example.b</key><dict><key>SuperTypes</key><array/><key>TransferMode</key><string>Binary</string>"
      "<key>AutoDecode</key><true/><key>Extensions</key><array><string>bb</string></array></dict>"
      "<key>com.example.c</key><dict><key>SuperTypes</key><array/><key>TransferMode</key><string>Text</string>"
      "<key>TransferAction</key><integer>3</integer></dict>");
  AbstractType t = FindTypeByIdentifier("com.example.t");
  EXPECT_EQ(t.GetTransferMode(), kTextTransferMode);      // from c, through a, before b
  EXPECT_TRUE(t.GetAutoDecode());                         // only b has one
  EXPECT_EQ(t.GetTransferAction(), kTransferActionSave);  // never inherited
  EXPECT_EQ(t.GetPreferredExtension(), "");               // an own empty list hides b's
  // Neither a nor c declares extensions, and b is no supertype of a, so its list cannot show up
  // here.
  EXPECT_EQ(FindTypeByIdentifier("com.example.a").GetPreferredExtension(), "");
  EXPECT_TRUE(t.ConformsTo(FindTypeByIdentifier("com.example.c")));
  // Conformance runs from a kind up to its supertypes, never back down.
  EXPECT_FALSE(FindTypeByIdentifier("com.example.c").ConformsTo(t));
}

TEST_F(FileTypesTest, ACycleInTheDefinitionsEndsTheWalk) {
  // x and y name each other as supertype, and z is reached only through y. From x the walk goes to
  // y, finds x already visited, and must go on to z instead of stopping or repeating.
  SetUserTypes(
      "<key>com.example.x</key><dict><key>SuperTypes</key><array><string>com.example.y</string></array></dict>"
      "<key>com.example.y</key><dict><key>SuperTypes</key><array><string>com.example.x</string>"
      "<string>com.example.z</string></array></dict>"
      "<key>com.example.z</key><dict><key>SuperTypes</key><array/><key>TransferMode</key><string>Text</string>"
      "<key>Extensions</key><array><string>zz</string></array></dict>");
  AbstractType x = FindTypeByIdentifier("com.example.x");
  EXPECT_EQ(x.GetTransferMode(), kTextTransferMode);  // past the cycle, to z
  EXPECT_EQ(x.GetPreferredExtension(), "zz");
  // No kind in the loop sets AutoDecode, so the walk has to run out and give the default.
  EXPECT_FALSE(x.GetAutoDecode());
  EXPECT_TRUE(x.ConformsTo(FindTypeByIdentifier("com.example.y")));
  // A question with the answer no visits the whole loop, so it too depends on the walk ending.
  EXPECT_FALSE(x.ConformsTo(WellKnownTypes().text.Resolve()));
}

// Text's outgoing type is text itself, and definitions may lead back to
// themselves: such links keep no kind alive once the registry lets it go
// (the next use finds it again), so nothing is left over at exit.
TEST_F(FileTypesTest, KindsLinkedToThemselvesGoWhenTheRegistryLetsThemGo) {
  SetUserTypes(
      "<key>com.example.x</key><dict><key>SuperTypes</key><array><string>com.example.y</string></array></dict>"
      "<key>com.example.y</key><dict><key>SuperTypes</key><array><string>com.example.x</string></array>"
      "<key>Extensions</key><array><string>xy</string></array></dict>");
  testpeers::TempFolder folder("types");
  testpeers::WriteFile(folder / "chosen.txt", "some text\n");
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder / "chosen.txt").c_str()), &ref, nullptr), noErr);
  const Utilities::FileRef chosen_file(ref, false);

  // Weak pointers watch the records without owning them; shared ones would keep them alive and
  // spoil the check.
  std::vector<std::weak_ptr<AbstractType::Impl>> kinds;
  {
    // The handles own their records, so they live in a block that ends before the reload.
    // Otherwise they, and not the links, would keep the kinds alive.
    AbstractType listed = TypeForFilename("notes.txt", WellKnownTypes().data);
    AbstractType chosen = TypeForFile(chosen_file, WellKnownTypes().data);
    ASSERT_EQ(listed.GetIdentifier(), "public.text");
    // A kind found from a file on disk and one found from a name alone share the same record.
    EXPECT_EQ(chosen.GetImplPointer(), listed.GetImplPointer());
    // This and the calls below follow the links back to text itself and round the loop, so the
    // records are released after their links have been used.
    EXPECT_EQ(listed.GetOutgoingType().GetIdentifier(), "public.text");
    EXPECT_EQ(listed.GetTransferMode(), kTextTransferMode);
    AbstractType looped = FindTypeByIdentifier("com.example.x");
    EXPECT_EQ(looped.GetPreferredExtension(), "xy");
    EXPECT_TRUE(looped.ConformsTo(FindTypeByIdentifier("com.example.y")));
    for (const AbstractType& kind : {listed, looped, FindTypeByIdentifier("com.example.y")})
      kinds.push_back(kind.GetImplPointer());
  }
  ReloadFileTypes();
  // The reload drops the registry's own references. A record that survived would be held by a link
  // from itself or from its partner in the loop.
  for (const auto& kind : kinds) EXPECT_TRUE(kind.expired());
  AbstractType again = TypeForFilename("notes.txt", WellKnownTypes().data);
  // The kind is built afresh, and its outgoing type leads to the same new record, not to a second
  // copy.
  EXPECT_EQ(again.GetOutgoingType().GetImplPointer(), again.GetImplPointer());
}

TEST_F(FileTypesTest, TheUsersSettingWinsOverBuiltinAndSystem) {
  AbstractType text = FindTypeByIdentifier("public.text");
  // The kind comes from the system's list while its transfer mode is built in: the source is
  // tracked for each property, not for the kind as a whole.
  EXPECT_EQ(text.GetImpl().origin, kUniformTypesTypeSource);
  EXPECT_EQ(text.GetTransferMode(), kTextTransferMode);  // built in
  text.SetTransferMode(kBinaryTransferMode);
  EXPECT_EQ(text.GetTransferMode(), kBinaryTransferMode);
  // The setter changes the shared record, so a fresh lookup sees the setting before any reload.
  EXPECT_EQ(TypeForFilename("a.txt", WellKnownTypes().data).GetTransferMode(), kBinaryTransferMode);
  ReloadFileTypes();
  // Reloading builds the kinds again, so the setting must have been stored in the preferences to
  // be found here.
  EXPECT_EQ(FindTypeByIdentifier("public.text").GetTransferMode(), kBinaryTransferMode);
  // C source has no setting of its own from the user. Its mode was Text in the name table and is
  // Binary now because it inherits the change to text.
  EXPECT_EQ(TypeForFilename("main.c", WellKnownTypes().data).GetTransferMode(), kBinaryTransferMode);
}

TEST(SourcedValueTest, OnlyAHigherSourceReplaces) {
  SourcedValue<bool> value;
  value.Offer(SourcedValue<bool>{kBuiltinTypeSource, true});
  // A second offer from the same source is ignored: the first one stays.
  value.Offer(SourcedValue<bool>{kBuiltinTypeSource, false});
  EXPECT_EQ(value.Value(), true);
  value.Offer(SourcedValue<bool>{kUserPreferencesTypeSource, false});
  // Internet Config ranks below the user's preferences, so this later offer changes nothing.
  value.Offer(SourcedValue<bool>{kInternetConfigTypeSource, true});
  EXPECT_EQ(value.Value(), false);
  // An offer without a value still wins if its source ranks higher. It clears what was there and
  // records its source, so having no value can be a deliberate answer.
  value.Offer(SourcedValue<bool>{kStuffItEngineTypeSource, std::nullopt});
  EXPECT_FALSE(value.Value());
  EXPECT_EQ(value.source, kStuffItEngineTypeSource);
}

namespace {

// Builds a record with one extension, and public.data as its supertype. A null outgoing leaves
// that property unset, which is the state the dd row needs.
std::shared_ptr<AbstractType::Impl> InternetConfigRecord(const std::string& extension, const char* outgoing) {
  auto record = std::make_shared<AbstractType::Impl>(kInternetConfigTypeSource, "org.example.ic." + extension,
                                                     std::vector<LazyType>{LazyType("public.data")},
                                                     std::vector<std::string>{extension}, std::nullopt);
  if (outgoing) record->outgoing_type.Set(LazyType(outgoing), kInternetConfigTypeSource);
  return record;
}

}  // namespace

TEST_F(FileTypesTest, AnOutgoingTypeFromInternetConfigNeedsEveryMatchingRecordToAgree) {
  // The tables are made by hand and passed in, so the result does not depend on the real Internet
  // Config settings.
  TypeRecordTable internet_config;
  for (auto [extension, outgoing] :
       {std::pair{"aa", "public.plain-text"}, std::pair{"bb", "public.plain-text"}, std::pair{"cc", "public.jpeg"},
        std::pair{"dd", static_cast<const char*>(nullptr)}})
    internet_config["org.example.ic." + std::string(extension)] = InternetConfigRecord(extension, outgoing);
  // A record without an outgoing type of its own gives the one it inherits.
  std::string inherited = FindTypeByIdentifier("public.data").GetOutgoingType().GetIdentifier();
  // expected is a bare pointer, and one row points into inherited, so that string must outlive the
  // table.
  struct Case {
    std::vector<std::string> extensions;
    bool builtin_record;
    const char* expected;  // nullptr: none of its own
    TypeSource source;
  } const cases[] = {
      {{"aa", "bb"}, false, "public.plain-text", kInternetConfigTypeSource},
      {{"aa", "cc"}, false, nullptr, kNoTypeSource},
      {{"dd"}, false, inherited.c_str(), kInternetConfigTypeSource},
      {{"zz"}, false, nullptr, kNoTypeSource},
      {{"aa"}, true, "public.tiff", kBuiltinTypeSource},
  };
  // Both extensions of aa+bb lead to plain text, so it is taken. aa+cc disagree, and the result is
  // nothing at all, not the first match. An extension without a record gives nothing either. In
  // the last row the built-in record's tiff wins over the plain text that aa alone would give.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions.front() + (c.extensions.size() > 1 ? "+" + c.extensions.back() : ""));
    // A new record with no source for each row, so no property is already loaded when
    // EnsureLoadedFrom is asked for it.
    auto impl = std::make_shared<AbstractType::Impl>(kNoTypeSource, "org.example.sent", std::vector<LazyType>{},
                                                     c.extensions, std::nullopt);
    TypeRecordTable builtins, user;
    if (c.builtin_record) {
      auto record = std::make_shared<AbstractType::Impl>(kBuiltinTypeSource, "org.example.sent");
      record->outgoing_type.Set(LazyType("public.tiff"), kBuiltinTypeSource);
      builtins["org.example.sent"] = record;
    }
    // The user table stays empty throughout, so a user setting cannot decide any row.
    impl->EnsureLoadedFrom(kOutgoingTypeProperty, internet_config, builtins, user);
    EXPECT_EQ(impl->outgoing_type.source, c.source);
    if (c.expected) {
      ASSERT_TRUE(impl->outgoing_type.value);
      EXPECT_EQ(impl->outgoing_type.value->GetIdentifier(), c.expected);
    } else {
      EXPECT_FALSE(impl->outgoing_type.value);
    }
  }
}

// Qt Multimedia's backend takes a tenth of a second or more to load: kinds of
// other files never load it, while a sound or film still finds its importer,
// with GStreamer (the default here) and with FFmpeg, which decodes more.
TEST(MediaImportersTest, OnlyASoundOrFilmLoadsTheMediaBackend) {
  // In this style the child process starts the test program again instead of continuing from a
  // fork. Otherwise a backend that an earlier test had loaded would already be mapped in the
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Linux lists the files mapped into a process in this file, so a loaded plugin shows up by its
  // path.
  auto backend_loaded = [] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("/plugins/multimedia/") != std::string::npos) return true;
    return false;
  };
  auto check = [&] {
    // Expectations that fail in the child do not reach the parent, so a failure is told by exit
    // code 1 and a line on stderr. _Exit skips destructors and exit handlers, which could touch a
    // loaded backend.
    auto fail = [](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      std::_Exit(1);
    };
    if (backend_loaded()) fail("loaded before any question");
    for (const char* extension : {"txt", "bin", "zip", "pdf", "png", "tar", "iso", ""}) {
      // Called for its side effect alone: looking for an image importer must not load the media
      // backend either.
      HasGraphicsImporterForExtension(extension);
      if (HasMovieImporterForExtension(extension)) fail(std::string("a movie importer for ") + extension);
      if (backend_loaded()) fail(std::string("loaded for ") + extension);
    }
    for (OSType file_type : {FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ZIP "), FOUR_CHAR_CODE("PNGf"), OSType(0)})
      if (HasMovieImporterForFileType(file_type) || backend_loaded()) fail("loaded for a file type");
    std::vector<LazyType> supertypes;
    // Neither extension is an image, sound or film, so the list must stay empty, and finding that
    // out must not load the backend.
    AddMediaSupertypes("org.example.notes", OptionalExtensions({"notes", "txt"}), std::nullopt, supertypes);
    if (!supertypes.empty()) fail("notes became media");
    if (backend_loaded()) fail("loaded for kinds that are no sound or film");
    if (!HasMovieImporterForExtension("wav")) fail("no importer for wav");
    // The counterpart of the checks above: it proves that backend_loaded can see the plugin,
    // without which they would pass for nothing.
    if (!backend_loaded()) fail("wav answered without the backend");
    // Every format the backend decodes is still found by each of its suffixes.
    for (QMediaFormat::FileFormat format : QMediaFormat().supportedFileFormats(QMediaFormat::Decode))
      for (const QString& suffix : QMediaFormat(format).mimeType().suffixes())
        if (!HasMovieImporterForExtension(suffix.toStdString())) fail("no importer for " + suffix.toStdString());
    // Reached only if no check called fail; the parent accepts no other exit code.
    std::_Exit(0);
  };
  // The empty pattern matches whatever the child prints, so output from the media libraries does
  // no harm.
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
  // The second round runs only where the FFmpeg plugin is installed at this path.
  if (std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/multimedia/libffmpegmediaplugin.so")) {
    // The child inherits the variable and starts with no backend loaded, so it picks FFmpeg
    // although the first child used the default. It is unset afterwards for the tests that follow.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    unsetenv("QT_MEDIA_BACKEND");
  }
}

// The media importers are the formats Qt reads here: its image readers, and
// what Qt Multimedia decodes (GStreamer's base and good plugins, which the
// program depends on, read WAVE and AVI).
TEST(MediaImportersTest, ImagesAndMoviesAreWhatQtReads) {
  struct Case {
    const char* extension;
    OSType subtype;
    bool graphics;
    bool movie;
  } const by_extension[] = {
      {"jpg", FOUR_CHAR_CODE("JPG "), true, false},  {"jpeg", FOUR_CHAR_CODE("JPEG"), true, false},
      {"PNG", FOUR_CHAR_CODE("PNG "), true, false},  {"gif", FOUR_CHAR_CODE("GIF "), true, false},
      {"wav", FOUR_CHAR_CODE("WAV "), false, true},  {"avi", FOUR_CHAR_CODE("AVI "), false, true},
      {"txt", FOUR_CHAR_CODE("TXT "), false, false}, {"ai", FOUR_CHAR_CODE("AI  "), false, false},
      {"", FOUR_CHAR_CODE("    "), false, false},
  };
  for (const Case& c : by_extension) {
    SCOPED_TRACE(c.extension);
    // The subtype is the extension in capitals, filled up with spaces to four characters: ai gives
    // "AI  ", and an empty extension gives four spaces.
    EXPECT_EQ(ExtensionToComponentSubtype(c.extension), c.subtype);
    EXPECT_EQ(HasGraphicsImporterForExtension(c.extension), c.graphics);
    EXPECT_EQ(HasMovieImporterForExtension(c.extension), c.movie);
  }
  // Four letters fill the code exactly, so nothing is added.
  EXPECT_EQ(ExtensionToComponentSubtype("mpeg"), FOUR_CHAR_CODE("MPEG"));
  EXPECT_EQ(ExtensionToComponentSubtype("tiff"), FOUR_CHAR_CODE("TIFF"));
  struct TypeCase {
    OSType file_type;
    bool graphics;
    bool movie;
  } const by_file_type[] = {
      {FOUR_CHAR_CODE("JPEG"), true, false},  {FOUR_CHAR_CODE("PNGf"), true, false},
      {FOUR_CHAR_CODE("GIFf"), true, false},  {FOUR_CHAR_CODE("TEXT"), false, false},
      {FOUR_CHAR_CODE("ZIP "), false, false}, {0, false, false},
  };
  // File types go by the old four character codes, which differ from the subtypes above: PNGf
  // here, but "PNG " there. A type of 0 has no importer.
  for (const TypeCase& c : by_file_type) {
    SCOPED_TRACE(c.file_type);
    EXPECT_EQ(HasGraphicsImporterForFileType(c.file_type), c.graphics);
    EXPECT_EQ(HasMovieImporterForFileType(c.file_type), c.movie);
  }

  // Takes the list by value, as AddMediaSupertypes adds to it in place, and returns the
  // identifiers so that a result can be compared with plain names.
  auto supertypes_of = [](const std::string& identifier, OptionalExtensions extensions, OptionalFileTypes file_types,
                          std::vector<LazyType> supertypes) {
    AddMediaSupertypes(identifier, extensions, file_types, supertypes);
    std::vector<std::string> names;
    for (const LazyType& type : supertypes) names.push_back(type.GetIdentifier());
    return names;
  };
  using Names = std::vector<std::string>;
  // One extension that can be read is enough, so txt does no harm. png and gif both lead to
  // public.image, which is added once, after the supertypes already there.
  EXPECT_EQ(supertypes_of("org.example.pictures", std::vector<std::string>{"txt", "png", "gif"}, std::nullopt,
                          {LazyType("public.data")}),
            (Names{"public.data", "public.image"}));
  // Extensions and file types both count, and what the extensions give comes first: avi adds
  // video, then PNGf adds image.
  EXPECT_EQ(supertypes_of("org.example.clip", std::vector<std::string>{"avi"},
                          std::vector<OSType>{FOUR_CHAR_CODE("PNGf")}, {}),
            (Names{"public.video", "public.image"}));
  // A supertype that is already listed is not added again.
  EXPECT_EQ(
      supertypes_of("org.example.known", std::vector<std::string>{"png"}, std::nullopt, {LazyType("public.image")}),
      (Names{"public.image"}));
  // The image kind must not become its own supertype through png. Here wav adds nothing to it
  // either.
  EXPECT_EQ(supertypes_of("public.image", std::vector<std::string>{"png", "wav"}, std::nullopt, {}), Names{});
}
