// Applications of file types: the desktop's answers against the other
// sources, the built-in editor lists, application references and the file
// items they stand on. Everything runs on a private desktop of desktop
// entries, AppStream files and MIME associations in temporary XDG folders.
#include "core/Errors.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/FileUtilities.h"
#include "files/FilesAndForks.h"
#include "files/LaunchServicesUtilities.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeDefinitions.h"
#include "files/types/TypeRegistry.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testpeers::WriteFile;

// The command is true, which ignores the files put in for %F, so starting such an entry has no
// effect. The MIME types go in as given and bring their own semicolons, as in
// "image/png;image/gif;". The Comment line is read back by the test of info dictionaries.
std::string Entry(const std::string& name, const std::string& mime_types) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %F\nMimeType=" + mime_types +
         "\nComment=used by tests\n";
}

// Lists two releases with the requested one first and dated later, so a reader that took the last
// element would answer 0.9 instead.
std::string Metainfo(const std::string& id, const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<component type=\"desktop-application\"><id>" + id +
         "</id><releases><release version=\"" + version +
         "\" date=\"2026-01-02\"/>"
         "<release version=\"0.9\" date=\"2025-01-01\"/></releases></component>\n";
}

using filestest::RefOf;

// Keeps the order of the list, so comparing the result also checks sorting. The names are those of
// the list and may carry a version, as in "Gamma (3.1)".
std::vector<std::string> Names(const std::vector<NamedApplication>& applications) {
  std::vector<std::string> names;
  for (const auto& application : applications) names.push_back(application.name);
  return names;
}

// The dash marks that there is no application, which stays distinct from the empty name a deleted
// application can report.
std::string NameOf(std::optional<ApplicationRef> application) { return application ? application->GetName() : "-"; }

// A desktop of our own: applications in the user's folder ("data") and in a
// system folder ("system"); the shared MIME database stays the machine's.
class PrivateDesktop : public filestest::PrivateDesktopTest {
 protected:
  PrivateDesktop() : PrivateDesktopTest("type-apps", {"system"}) {}
  // The base class comes first so that the private folders stand before the preference is cleared.
  // The reload then drops kinds that an earlier test resolved against another desktop.
  void SetUp() override {
    PrivateDesktopTest::SetUp();
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
  }
  // Runs in the reverse order of SetUp: preferences and loaded kinds are reset while the private
  // desktop is still there, so no remembered application reaches the next test.
  void TearDown() override {
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
    PrivateDesktopTest::TearDown();
  }

  // The file name is the desktop identifier, so the same id in another folder makes a second copy
  // of one application. Tests use the returned path to move or delete the entry.
  fs::path Install(const std::string& id, const std::string& name, const std::string& mime_types,
                   const char* folder = "data") {
    fs::path path = root / folder / "applications" / id;
    WriteFile(path, Entry(name, mime_types));
    return path;
  }
  // Replaces the whole file, so defaults from an earlier call are gone. Each line passed in needs
  // its own line break.
  void SetDefaults(const std::string& lines) {
    WriteFile(root / "config/mimeapps.list", "[Default Applications]\n" + lines);
  }
  ApplicationRef App(const fs::path& path) { return ApplicationRef(RefOf(path)); }
};

// A record that names its preferred application by bundle identifier.
std::shared_ptr<AbstractType::Impl> RecordNaming(const std::string& identifier, const std::string& bundle_id,
                                                 TypeSource source) {
  // Signature 0 and no name leave the bundle identifier as the one thing the application can be
  // found by.
  auto record = std::make_shared<AbstractType::Impl>(source, identifier);
  record->preferred_application.Set(std::optional<ApplicationSpec>(ApplicationSpec(0, bundle_id, std::nullopt)),
                                    source);
  return record;
}

// Ranks the sources as user, desktop, built-in, Internet Config. Each of the first four cases
// takes away the winner of the case before, so the next source has to show through. All five
// entries accept text/plain, which means the choice between them cannot come from the MIME type.
TEST_F(PrivateDesktop, PreferredApplicationFollowsTheSourceOrder) {
  Install("ic-viewer.desktop", "IC Viewer", "text/plain;");
  Install("builtin-viewer.desktop", "Builtin Viewer", "text/plain;");
  Install("desktop-default.desktop", "Desktop Default", "text/plain;");
  Install("user-choice.desktop", "User Choice", "text/plain;");
  Install("first-builtin.desktop", "First Builtin", "text/plain;");
  SetDefaults("text/plain=desktop-default.desktop\n");
  const std::string kind = "org.example.notes";
  struct Case {
    const char* what;
    bool user, desktop, builtin, internet_config;
    bool own_builtin_value;  // the kind's own definition holds a built-in value
    const char* expected;
  } const cases[] = {
      {"every source", true, true, true, true, false, "User Choice"},
      {"no user record", false, true, true, true, false, "Desktop Default"},
      {"the desktop knows nothing", false, false, true, true, false, "Builtin Viewer"},
      {"Internet Config alone", false, false, false, true, false, "IC Viewer"},
      {"an equal source keeps the first value", false, false, true, false, true, "First Builtin"},
      {"the desktop over the definition's built-in value", false, true, true, false, true, "Desktop Default"},
      {"nothing", false, false, false, false, false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Defined by Internet Config, so that its record there applies; the
    // desktop is asked by the kind's own extension.
    std::optional<std::vector<std::string>> extensions;
    // Without an extension the kind has nothing to ask the desktop by, although the default for
    // text/plain is still set. This is how a case switches the desktop off.
    if (c.desktop) extensions = std::vector<std::string>{"txt"};
    // Each case needs a fresh kind, since a property that is already loaded would not be looked up
    // again.
    auto impl = std::make_shared<AbstractType::Impl>(kInternetConfigTypeSource, kind, std::vector<LazyType>{},
                                                     extensions, std::nullopt);
    // Puts a value in place before loading, marked as built-in. The record in the builtins table
    // has the same rank and must not replace it, while the desktop ranks higher and does: "First
    // Builtin" stays in the fifth case and gives way to "Desktop Default" in the sixth.
    if (c.own_builtin_value)
      impl->preferred_application.Set(
          std::optional<ApplicationSpec>(ApplicationSpec(0, std::string("first-builtin"), std::nullopt)),
          kBuiltinTypeSource);
    // A table left empty stands for a source that has no record of this kind.
    TypeRecordTable internet_config, builtins, user;
    if (c.internet_config) internet_config[kind] = RecordNaming(kind, "ic-viewer", kInternetConfigTypeSource);
    if (c.builtin) builtins[kind] = RecordNaming(kind, "builtin-viewer", kBuiltinTypeSource);
    if (c.user) user[kind] = RecordNaming(kind, "user-choice", kUserPreferencesTypeSource);
    // The tables are handed in, so the outcome depends on this case and not on the records the
    // program holds itself.
    impl->EnsureLoadedFrom(kPreferredApplicationProperty, internet_config, builtins, user);
    EXPECT_EQ(NameOf(AbstractType(impl).GetPreferredApplication()), c.expected);
    // Loaded once: a second request asks nobody.
    SetDefaults("text/plain=user-choice.desktop\n");
    // The default now names another application. If the desktop were asked again, the second case
    // would change from "Desktop Default" to "User Choice".
    impl->EnsureLoaded(kPreferredApplicationProperty);
    EXPECT_EQ(NameOf(AbstractType(impl).GetPreferredApplication()), c.expected);
    // Puts the default back, because the next case expects the desktop to answer with it.
    SetDefaults("text/plain=desktop-default.desktop\n");
  }
}

// Asks in two ways, through the well-known kind and through a file name, since both must follow
// the same reload.
TEST_F(PrivateDesktop, AChangedDefaultCountsAfterTheTypesAreReloaded) {
  Install("zip-one.desktop", "Zip One", "application/zip;");
  Install("zip-two.desktop", "Zip Two", "application/zip;");
  SetDefaults("application/zip=zip-one.desktop\n");
  EXPECT_EQ(NameOf(WellKnownTypes().zip.Resolve().GetPreferredApplication()), "Zip One");
  EXPECT_EQ(NameOf(TypeForFilename("a.zip", WellKnownTypes().data).GetPreferredApplication()), "Zip One");
  SetDefaults("application/zip=zip-two.desktop\n");
  // The kind keeps the answer it loaded first, so rewriting mimeapps.list alone changes nothing
  // until ReloadFileTypes.
  EXPECT_EQ(NameOf(WellKnownTypes().zip.Resolve().GetPreferredApplication()), "Zip One");
  ReloadFileTypes();
  EXPECT_EQ(NameOf(WellKnownTypes().zip.Resolve().GetPreferredApplication()), "Zip Two");
  EXPECT_EQ(NameOf(TypeForFilename("b.zip", WellKnownTypes().data).GetPreferredApplication()), "Zip Two");
}

TEST_F(PrivateDesktop, ApplicationsOfAKindAreListedOncePerApplicationByName) {
  Install("zeta-paint.desktop", "Zeta Paint", "image/png;");
  Install("alpha-view.desktop", "alpha View", "image/png;image/gif;");
  // Installed twice: told apart by version, listed once.
  Install("org.example.Gamma.desktop", "Gamma", "image/png;");
  // A second copy with the same identifier and name, this time in the system folder. The metainfo
  // written next gives Gamma the version 3.1 that shows up in its listed name.
  Install("org.example.Gamma.desktop", "Gamma", "image/png;", "system");
  WriteFile(root / "data/metainfo/org.example.Gamma.metainfo.xml", Metainfo("org.example.Gamma", "3.1"));
  Install("text-only.desktop", "Text Only", "text/plain;");
  SetDefaults("image/png=zeta-paint.desktop\n");

  // The kind has two extensions, and alpha View accepts the types of both, yet it may appear once.
  // Text Only accepts neither and must be missing.
  auto impl = std::make_shared<AbstractType::Impl>(kNoTypeSource, "org.example.pictures", std::vector<LazyType>{},
                                                   std::vector<std::string>{"png", "gif"}, std::nullopt);
  TypeRecordTable none;
  impl->EnsureLoadedFrom(kApplicationsProperty, none, none, none);
  // The order ignores case: sorting by bytes would put the small a of "alpha View" after "Zeta
  // Paint".
  EXPECT_EQ(Names(AbstractType(impl).GetApplications()),
            (std::vector<std::string>{"alpha View", "Gamma (3.1)", "Zeta Paint"}));
  // The three tables were empty, so the list must be marked as coming from the desktop.
  EXPECT_EQ(impl->applications.source, kLaunchServicesTypeSource);

  // Without own extensions or file types the desktop is not asked.
  auto bare = std::make_shared<AbstractType::Impl>(kNoTypeSource, "org.example.bare", std::vector<LazyType>{},
                                                   std::nullopt, std::nullopt);
  // The property constants are flags, so one call can load several properties.
  bare->EnsureLoadedFrom(kApplicationsProperty | kPreferredApplicationProperty, none, none, none);
  // The value stays unset, which differs from a list that was asked for and came back empty.
  EXPECT_FALSE(bare->applications.value);
  EXPECT_FALSE(bare->preferred_application.value);

  // A system that cannot list the applications of a kind gives its default.
  ApplicationURLsFunction missing("com.apple.ApplicationServices", "QuoltNoSuchListFunction");
  // The blank in the name makes the URL need escaping, so the lookup has to undo it to reach the
  // file.
  fs::path picture = root / "docs/a picture.png";
  WriteFile(picture, std::string("\x89PNG\r\n\x1a\n", 8));
  std::string url = RefOf(picture).GetURLString();
  struct Case {
    const char* what;
    std::vector<ApplicationRef> found;
    // At this level both copies of Gamma count: Zeta Paint, alpha View and two Gammas make 4.
    // Merging them into one happens above, in the list a kind keeps. With the function missing,
    // just the default remains.
    size_t count;
  } const cases[] = {
      {"kind, listed", ApplicationsForMIMEType("image/png", kLSRolesAll), 4},
      {"kind, default only", ApplicationsForMIMEType("image/png", kLSRolesAll, missing), 1},
      {"file URL, listed", ApplicationsForURL(url, kLSRolesAll), 4},
      {"file URL, default only", ApplicationsForURL(url, kLSRolesAll, missing), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must be fatal, because front() on an empty list is undefined.
    ASSERT_EQ(c.found.size(), c.count);
    ApplicationRef first = c.found.front();
    // The default leads the list, whether it was listed with others or is the single answer.
    EXPECT_EQ(first.GetName(), "Zeta Paint");
  }
  EXPECT_TRUE(ApplicationsForMIMEType("application/x-quolt-nothing", kLSRolesAll).empty());
}

// The data kind expects Mousepad before Krita, which is not alphabetical: editors keep the order
// of the built-in lists, unlike the applications of a kind, which are sorted by name.
TEST_F(PrivateDesktop, BuiltinEditorListsTakeTheInstalledEditors) {
  // Both names are on the built-in lists; "gedit" (also listed) is not
  // installed here and is left out.
  Install("mousepad-test.desktop", "Mousepad", "text/plain;");
  Install("krita-test.desktop", "Krita", "image/png;");
  struct Case {
    const LazyType& kind;
    std::vector<std::string> editors;
  } const cases[] = {
      {WellKnownTypes().text, {"Mousepad"}},
      {WellKnownTypes().image, {"Krita"}},
      {WellKnownTypes().data, {"Mousepad", "Krita"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.GetIdentifier());
    AbstractType type = c.kind.Resolve();
    EXPECT_EQ(Names(type.GetEditors()), c.editors);
    EXPECT_EQ(type.GetImpl().editors.source, kBuiltinTypeSource);
  }
  // The user records always hold the text kind, so its applications are its
  // editors; the data kind takes no built-in applications.
  EXPECT_EQ(Names(WellKnownTypes().text.Resolve().GetApplications()), std::vector<std::string>{"Mousepad"});
  EXPECT_TRUE(WellKnownTypes().data.Resolve().GetApplications().empty());
  // Kinds below inherit them.
  EXPECT_EQ(Names(TypeForFilename("notes.txt", WellKnownTypes().data).GetEditors()),
            std::vector<std::string>{"Mousepad"});
}

// Checks how the two origins are merged. Kate accepts no text type but still appears for
// notes.txt, because the built-in editors of text count as its applications. No entry here names
// text/html, yet page.html receives the two that accept text/plain, and it leaves Kate out.
TEST_F(PrivateDesktop, TheDesktopsApplicationsOfAKindStandBesideTheBuiltinEditors) {
  // "Notepad Test" is the desktop's only; "Mousepad" is a built-in editor
  // that also takes plain text; "Kate" is a built-in editor that takes
  // none of these kinds.
  Install("notepad-test.desktop", "Notepad Test", "text/plain;");
  Install("mousepad-test.desktop", "Mousepad", "text/plain;");
  Install("kate-test.desktop", "Kate", "application/x-quolt-nothing;");
  Install("viewer-test.desktop", "Viewer Test", "image/png;");
  // SetUp reloaded the kinds before these four entries existed, so anything resolved since then
  // would not know them.
  ReloadFileTypes();
  struct Case {
    const char* file;
    std::vector<std::string> applications;
  } const cases[] = {
      {"notes.txt", {"Kate", "Mousepad", "Notepad Test"}},
      // A kind of text with a list of its own keeps to it.
      {"page.html", {"Mousepad", "Notepad Test"}},
      {"picture.png", {"Viewer Test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Names(TypeForFilename(c.file, WellKnownTypes().data).GetApplications()), c.applications);
  }
}

// Equality looks at the items as they are now: alpha and beta differ while their files exist and
// become equal once both are gone. A deleted application never equals one that still exists,
// checked from both sides with gamma.
TEST_F(PrivateDesktop, DeletedApplicationsEqualEachOtherAndKeepTheirNames) {
  fs::path a = Install("a.desktop", "Alpha", "text/plain;");
  fs::path b = Install("b.desktop", "Beta", "text/plain;");
  fs::path c = Install("c.desktop", "Gamma", "text/plain;");
  ApplicationRef alpha = App(a), beta = App(b), gamma = App(c);
  EXPECT_EQ(alpha.GetName(), "Alpha");
  // A desktop entry has no creator code, so the signature is 0.
  EXPECT_EQ(alpha.GetSignature(), 0u);
  EXPECT_NE(alpha, beta);
  fs::remove(a);
  fs::remove(b);
  EXPECT_EQ(alpha, beta);
  EXPECT_NE(alpha, gamma);
  EXPECT_NE(gamma, beta);
  EXPECT_EQ(alpha.GetName(), "Alpha");  // cached before it went
  EXPECT_EQ(beta.GetName(), "");        // never asked while it was there
  EXPECT_FALSE(alpha.GetInfoDictionary());
  // With no dictionary left to read a version from, GetVersion falls back to the name, here the
  // cached one.
  EXPECT_EQ(alpha.GetVersion(), "Alpha");
}

// Covers four places a version can come from: AppStream data, the name of an entry without such
// data, the resource fork of a program, and the file name of a program that has neither.
TEST_F(PrivateDesktop, VersionsAndInfoDictionaries) {
  fs::path versioned = Install("org.example.Versioned.desktop", "Versioned", "text/plain;");
  // The metainfo lies in the system folder while the entry lies in the user's, so the two must be
  // matched by identifier and not by folder.
  WriteFile(root / "system/metainfo/org.example.Versioned.appdata.xml", Metainfo("org.example.Versioned", "2.5"));
  fs::path plain = Install("plain.desktop", "Plain", "text/plain;");

  // A single program: its version and dictionary live in its resource fork,
  // kept in the sidecar the files layer makes.
  fs::path tool = root / "bin/tool";
  WriteFile(tool, "#!/bin/sh\n");
  // The execute permission is what makes a plain file count as a program.
  fs::permissions(tool, fs::perms::owner_all);
  fs::path bare_tool = root / "bin/bare";
  WriteFile(bare_tool, "#!/bin/sh\n");
  fs::permissions(bare_tool, fs::perms::owner_all);
  {
    // The last argument creates the fork, since the tool has none yet. The enclosing block closes
    // it again, so that the resources are written before the versions are read below.
    Utilities::FileRef::ResourceFile fork(RefOf(tool), fsRdWrPerm, true);
    // The text 1.2.3 held in these bytes is what GetVersion has to return for the tool.
    const unsigned char vers[] = {1, 2, 0x80, 0, 0, 0, 5, '1', '.', '2', '.', '3', 0};
    Handle version = NewHandle(sizeof vers);
    std::memcpy(*version, vers, sizeof vers);
    // From here on the resource file owns the handle, so it must not be disposed of by hand.
    AddResource(version, FOUR_CHAR_CODE("vers"), 1, reinterpret_cast<const unsigned char*>(""));
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
        "<string>Tool</string></dict></plist>";
    Handle info = NewHandle(Size(plist.size()));
    std::memcpy(*info, plist.data(), plist.size());
    AddResource(info, FOUR_CHAR_CODE("plst"), 0, reinterpret_cast<const unsigned char*>(""));
    ASSERT_EQ(noErr, ResError());
  }
  EXPECT_TRUE(fs::exists(root / "bin/._tool"));

  struct Case {
    fs::path application;
    const char* version;
    const char* info_key;  // nullptr: no dictionary
    const char* info_value;
  } const cases[] = {
      {versioned, "2.5", "Name", "Versioned"},
      {plain, "Plain", "Comment", "used by tests"},
      {tool, "1.2.3", "CFBundleName", "Tool"},
      {bare_tool, "bare", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application.string());
    ApplicationRef application = App(c.application);
    // Reading a program's version or dictionary opens its resource fork. The current resource file
    // is global state, so it has to be the same again afterwards.
    short before = CurResFile();
    EXPECT_EQ(application.GetVersion(), c.version);
    auto info = application.GetInfoDictionary();
    EXPECT_EQ(CurResFile(), before);
    if (c.info_key == nullptr) {
      EXPECT_FALSE(info);
      continue;
    }
    ASSERT_TRUE(info);
    // The value is borrowed from the dictionary: it needs no release, but info must outlive its
    // use.
    CFTypeRef value = CFDictionaryGetValue(info->Get(), Whisper::MakeCFString(c.info_key).Get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Utilities::CFStringToUTF8(static_cast<CFStringRef>(value)), c.info_value);
  }
}

// The "Types" preference file as plistutil reads it, white space between
// elements dropped.
std::string TypesFileAsXML(const fs::path& file) {
  // The quotes keep a path with blanks together in the shell, and the final dash sends the XML to
  // standard output.
  std::string command = "plistutil -f xml -i '" + file.string() + "' -o -";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty text makes the caller's search fail, so a pipe that cannot be opened still shows up
  // as a failed test.
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // A non-zero status means that plistutil was not found or could not read the file.
  EXPECT_EQ(0, pclose(pipe));
  std::string compact;
  // Set by '>' and cleared by '<', so the blanks inside a tag such as the one before version= are
  // kept, while line breaks and indents ahead of the next tag are dropped.
  bool in_tag_gap = false;
  for (char c : text) {
    if (c == '>') in_tag_gap = true;
    if (c == '<') in_tag_gap = false;
    if (in_tag_gap && (c == '\n' || c == '\t' || c == ' ')) continue;
    compact += c;
  }
  return compact;
}

// Follows one remembered application from the setting, through the preference file, to being found
// after each move. The record holds both identifier and name: the first move keeps the identifier,
// and the second changes it, so that the name has to do.
TEST_F(PrivateDesktop, ARememberedApplicationIsFoundAgainAfterItMoved) {
  fs::path entry = Install("org.example.Mover.desktop", "Mover", "text/plain;");
  AbstractType kind = FindTypeByIdentifier("org.example.moved-kind");
  // Static, so that the lambdas can count without capturing anything. Statics also survive a
  // repeated run of the test, which is why they are set to zero on the next line.
  static int list_refreshes, info_refreshes;
  list_refreshes = info_refreshes = 0;
  TypeSettingsRefreshHooks hooks;
  hooks.refreshTransferWindowLists = [] { ++list_refreshes; };
  hooks.refreshInfoWindows = [] { ++info_refreshes; };
  SetTypeSettingsRefreshHooks(hooks);
  kind.SetPreferredApplication(App(entry));
  kind.SetPreferredApplication(App(entry));  // unchanged: nothing written, nothing shown anew
  // The hooks are global. Empty ones go back in before the reloads below, so later changes are not
  // counted and no other test calls these lambdas.
  SetTypeSettingsRefreshHooks(TypeSettingsRefreshHooks());
  // Two calls were made, but the second sets the same application and must not refresh again.
  EXPECT_EQ(list_refreshes, 1);
  EXPECT_EQ(info_refreshes, 1);
  std::string xml = TypesFileAsXML(root / "config/Quolt/com.tallowin.Quolt.plist");
  // Searched for as one unbroken piece up to the closing dict, so another key beside BundleID and
  // Name would fail the test.
  EXPECT_NE(xml.find("<key>org.example.moved-kind</key><dict><key>Application</key><dict><key>BundleID</key>"
                     "<string>org.example.Mover</string><key>Name</key><string>Mover</string></dict>"),
            std::string::npos)
      << xml;

  struct Case {
    const char* what;
    fs::path moved_to;
  } const cases[] = {
      {"another folder, same identifier", root / "system/applications/org.example.Mover.desktop"},
      {"a new identifier, same name", root / "system/applications/renamed-mover.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first round the entry is still where it was installed. In the second it is gone from
    // there and is picked up where the first round left it.
    fs::path from = fs::exists(entry) ? entry : cases[0].moved_to;
    // A rename does not create folders, and no entry has been installed in the system folder so
    // far.
    fs::create_directories(c.moved_to.parent_path());
    fs::rename(from, c.moved_to);
    // What the next run reads from the preference.
    ReloadFileTypes();
    std::optional<ApplicationRef> found = FindTypeByIdentifier("org.example.moved-kind").GetPreferredApplication();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, App(c.moved_to));
    EXPECT_EQ(found->GetName(), "Mover");
  }

  // Written as a dictionary and read back, a spec of a vanished application
  // finds nothing and says so on every call.
  fs::remove(cases[1].moved_to);
  Whisper::MCFObject<CFMutableDictionaryRef> dictionary(
      ApplicationToDictionary(ApplicationSpec(0, std::string("org.example.Mover"), std::string("Mover"))), true);
  std::optional<ApplicationSpec> spec = ApplicationFromDictionary(dictionary.Get());
  ASSERT_TRUE(spec);
  EXPECT_FALSE(spec->Resolve());
  EXPECT_FALSE(spec->Resolve());
  // A signature of 0 with nothing else gives no way to look for an application.
  EXPECT_FALSE(ApplicationSpec(0).Resolve());
}

TEST_F(PrivateDesktop, FileItemsFromURLsAndTheirApplications) {
  Install("text-default.desktop", "Quolt Test Default", "text/plain;");
  Install("text-other.desktop", "Other Text", "text/plain;");
  SetDefaults("text/plain=text-default.desktop\n");
  // The blank and the accented letters take more than one form in a URL, which makes escaping
  // errors visible.
  fs::path notes = root / "docs/My Notes \xC3\xA9t\xC3\xA9.txt";
  WriteFile(notes, "hello\n");

  Whisper::MCFObject<CFURLRef> from_path(
      CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(notes.c_str()),
                                              CFIndex(notes.string().size()), false),
      true);
  // The same path escaped by hand: a blank becomes %20, and each accented letter becomes its two
  // UTF-8 bytes, %C3%A9. Both URLs must lead to the same item.
  std::string escaped = "file://" + (root / "docs").string() + "/My%20Notes%20%C3%A9t%C3%A9.txt";
  Whisper::MCFObject<CFURLRef> from_text(CFURLCreateWithString(nullptr, Whisper::MakeCFString(escaped).Get(), nullptr),
                                         true);
  for (CFURLRef url : {from_path.Get(), from_text.Get()}) {
    Utilities::FileRef file(url, false);
    EXPECT_EQ(file.GetPath(), notes.string());
    EXPECT_EQ(file.GetName(), "My Notes \xC3\xA9t\xC3\xA9.txt");
    std::optional<Utilities::FileRef> application = file.GetApplication(kLSRolesAll);
    ASSERT_TRUE(application);
    EXPECT_EQ(ApplicationRef(*application).GetName(), "Quolt Test Default");
    LSItemInfoRecord info = file.GetItemInfo(kLSRequestAllInfo);
    EXPECT_TRUE(info.flags & kLSItemInfoIsPlainFile);
    EXPECT_FALSE(info.flags & kLSItemInfoIsApplication);
    ASSERT_NE(info.extension, nullptr);
    EXPECT_EQ(Utilities::CFStringToUTF8(info.extension), "txt");
    // The item info hands over a reference to the extension string, so the caller releases it.
    CFRelease(info.extension);
  }
  // Neither installed entry accepts folders, so a folder has no application here.
  EXPECT_FALSE(RefOf(root / "docs").GetApplication(kLSRolesAll));

  std::string missing = "file://" + (root / "docs").string() + "/No%20Such%20File.txt";
  Whisper::MCFObject<CFURLRef> nowhere(CFURLCreateWithString(nullptr, Whisper::MakeCFString(missing).Get(), nullptr),
                                       true);
  ErrorReportSuppressor quiet;
  try {
    // The check happens on construction: a URL of a missing file must throw here rather than yield
    // an item that fails later.
    Utilities::FileRef file(nowhere.Get(), false);
    ADD_FAILURE() << "a URL of no item made " << file.GetPath();
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), fnfErr);
  }
}

// Opening a fork must make it the current resource file, and finishing with it must bring the
// earlier one back. The same is asked of the scoped owner and of opening by specification.
TEST_F(PrivateDesktop, ResourceFilesOpenAsTheCurrentFileAndRestoreTheEarlierOne) {
  fs::path document = root / "docs/with fork";
  WriteFile(document, "data fork");
  Utilities::FileRef file = RefOf(document);
  const std::string payload = "resource bytes";
  {
    Utilities::FileRef::ResourceFile fork(file, fsRdWrPerm, true);
    Handle data = NewHandle(Size(payload.size()));
    std::memcpy(*data, payload.data(), payload.size());
    AddResource(data, FOUR_CHAR_CODE("TEST"), 128, reinterpret_cast<const unsigned char*>(""));
  }
  ASSERT_TRUE(fs::exists(root / "docs/._with fork"));

  short earlier = CurResFile();
  struct Case {
    const char* what;
    // An empty function selects the scoped owner, which needs no separate close.
    std::function<short()> open;
    std::function<void(short)> close;
  } const cases[] = {
      {"scoped owner", nullptr, nullptr},
      {"by specification",
       [&] {
         FSSpec spec = file.GetFSSpec();
         return openResourceFileResolved(&spec, fsRdPerm);
       },
       [](short ref) { CloseResFile(ref); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Get1Resource searches the current resource file alone, so finding the payload proves that
    // the opened fork is the current one. A failed ASSERT leaves this lambda but not the test.
    auto read = [&] {
      Handle found = Get1Resource(FOUR_CHAR_CODE("TEST"), 128);
      ASSERT_NE(found, nullptr);
      // Resource data has no terminator, so the length is taken from the handle.
      EXPECT_EQ(std::string(*found, size_t(GetHandleSize(found))), payload);
    };
    if (c.open) {
      short ref = c.open();
      // Opening by specification reports failure as -1 rather than by an exception, and that value
      // must not reach the close.
      ASSERT_NE(ref, -1);
      EXPECT_EQ(CurResFile(), ref);
      read();
      c.close(ref);
      // Closing the file does not by itself select the earlier one, so this branch does it by
      // hand. The scoped owner in the other branch has to do so in its destructor.
      UseResFile(earlier);
    } else {
      Utilities::FileRef::ResourceFile fork(file, fsRdPerm, false);
      EXPECT_EQ(CurResFile(), fork.GetRefNum());
      read();
    }
    EXPECT_EQ(CurResFile(), earlier);
  }

  // A file without a fork opens nothing and throws when the platform says why.
  fs::path plain = root / "docs/no fork";
  WriteFile(plain, "");
  FSSpec spec = RefOf(plain).GetFSSpec();
  EXPECT_EQ(spec_open_res_file(&spec, fsRdPerm), -1);
  // Read directly after the failed open, as the next Resource Manager call replaces the stored
  // error.
  EXPECT_NE(ResError(), noErr);
  ErrorReportSuppressor quiet;
  EXPECT_THROW(Utilities::FileRef::ResourceFile(RefOf(plain), fsRdPerm, false), OSError);
  EXPECT_EQ(CurResFile(), earlier);
  // Opening without permission to create must leave no sidecar behind, even though the open
  // failed.
  EXPECT_FALSE(fs::exists(root / "docs/._no fork"));
}

}  // namespace
