// Settings and recent connections across restarts, hand-edited and old
// preferences files, and the secret proxy password.
#include "platform/ResourceManager/Resources.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/RecentConnections.h"
#include "tests/prefs/prefs_test_support.h"

#include "platform/Files/AppleDouble.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testpeers::ReadFile;

void ClearPreferences() { ClearTestPreferences(); }

// Each run is its own process, as a start of the application is.
#define RUN_AS_NEW_PROCESS(name)         \
  if (!IsStep(name)) {                   \
    ClearPreferences();                  \
    ASSERT_EQ(RunInNewProcess(name), 0); \
    return;                              \
  }

TEST(PersistenceTest, ChangedSettingsAndRecentConnectionsSurviveARestart) {
  if (!IsStep("ChangedSettingsAndRecentConnectionsSurviveARestart")) {
    ClearPreferences();
    setenv("QUOLT_PREFS_PHASE", "write", 1);
    ASSERT_EQ(RunInNewProcess("ChangedSettingsAndRecentConnectionsSurviveARestart"), 0);
    setenv("QUOLT_PREFS_PHASE", "read", 1);
    ASSERT_EQ(RunInNewProcess("ChangedSettingsAndRecentConnectionsSurviveARestart"), 0);
    unsetenv("QUOLT_PREFS_PHASE");
    std::string file = ReadFile(PreferencesFile());
    EXPECT_NE(file.find("<key>CacheTimeout</key>"), std::string::npos);
    // Values that were never changed stay out of the user's file.
    EXPECT_EQ(file.find("NewLineStyle"), std::string::npos);
    // The proxy password is a secret: not in the file, not even scrambled.
    EXPECT_EQ(file.find("ProxyPassword"), std::string::npos);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadFile(TestHome() + "/config/Quolt/._Quolt Prefs").find("hunter2"), std::string::npos);
    return;
  }
  StartInternetConfig();
  LoadPreferences();
  Utilities::DataBrowserLayout layout(FOUR_CHAR_CODE("QLC2"));
  layout.sort_order = 2;
  layout.columns[FOUR_CHAR_CODE("QLC1")].width = 120;
  layout.columns[FOUR_CHAR_CODE("QLC1")].position = 1;
  layout.columns[FOUR_CHAR_CODE("QLC0")].position = 0;
  const Rect position{10, 20, 300, 400};
  const std::vector<std::string> urls = {"ftp://anna:secret@ftp.example.org/pub/",
                                         "sftp://bob@files.example.net:2222/"};
  if (std::string(std::getenv("QUOLT_PREFS_PHASE")) == "write") {
    CacheTimeout.Set(120);
    ProxyServer.Set("proxy.example.org");
    ProxyPassword.Set("hunter2");
    TransferWindowPosition.Set(position);
    TransferWindowColumnLayout.Set(layout);
    PreferredEncoding.Set(0x0A01);
    UpdateLastCheck.Set(12345.5);
    DataPortMin.Set(40000);
    ProxyType.Set(2);
    TextModeEditTransfers.Set(false);
    for (const std::string& url : urls) {
      ShortcutRecord r;
      shortcut_record_init(&r);
      shortcut_record_set_name(&r, url.substr(url.find('@') + 1).c_str());
      shortcut_record_set_url(&r, url.c_str());
      r.connection_kind = url[0] == 's' ? 3 : 0;
      shortcut_list_append(&RecentConnectionsList(), &r, nullptr);
    }
    EXPECT_EQ(SavePreferences(), noErr);
    SaveRecentConnections();
    EXPECT_EQ(ProxyPassword.Get(), "hunter2");  // for this run
  } else {
    EXPECT_EQ(CacheTimeout.Get(), 120);
    EXPECT_EQ(ProxyServer.Get(), "proxy.example.org");
    EXPECT_EQ(ProxyPassword.Get(), "");  // no secret store here: kept in memory for one run
    EXPECT_EQ(TransferWindowPosition.Get(), position);
    EXPECT_EQ(TransferWindowColumnLayout.Get(), layout);
    EXPECT_EQ(PreferredEncoding.Get(), 0x0A01u);
    EXPECT_EQ(UpdateLastCheck.Get(), 12345.5);
    EXPECT_EQ(DataPortMin.Get(), 40000);
    EXPECT_EQ(ProxyType.Get(), 2);
    EXPECT_FALSE(TextModeEditTransfers.Get());
    LoadRecentConnections();
    ASSERT_EQ(record_list_count(&RecentConnectionsList()), 2);
    // Newest first; equal dates by name.
    ShortcutRecord r;
    ASSERT_TRUE(shortcut_list_get(&RecentConnectionsList(), 2, &r));
    EXPECT_STREQ(shortcut_record_url(&r), "ftp://anna:@ftp.example.org/pub/");
    EXPECT_STREQ(shortcut_record_name(&r), "ftp.example.org/pub/");
    ASSERT_TRUE(shortcut_list_get(&RecentConnectionsList(), 1, &r));
    EXPECT_STREQ(shortcut_record_url(&r), "sftp://bob@files.example.net:2222/");
    EXPECT_EQ(r.connection_kind, 3);
  }
  StopInternetConfig();
}

TEST(PersistenceTest, HandEditedWrongTypeGivesTheDefaultAndALogLine) {
  if (!IsStep("HandEditedWrongTypeGivesTheDefaultAndALogLine")) {
    ClearPreferences();
    fs::create_directories(fs::path(PreferencesFile()).parent_path());
    std::ofstream(PreferencesFile())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CacheTimeout</key><string>ninety</string>\n"
           "<key>AskAboutUnknownHosts</key><integer>0</integer>\n"
           "<key>TransferWindowPosition</key><dict><key>Top</key><integer>1</integer></dict>\n"
           "<key>DefaultTabWidth</key><integer>4</integer>\n"
           "</dict>\n</plist>\n";
    ASSERT_EQ(RunInNewProcess("HandEditedWrongTypeGivesTheDefaultAndALogLine"), 0);
    return;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(CacheTimeout.Get(), 60);
  EXPECT_TRUE(AskAboutUnknownHosts.Get());  // a number is no boolean
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\"CacheTimeout\" holds a CFString where a CFNumber belongs"), std::string::npos) << log;
  EXPECT_NE(log.find("\"AskAboutUnknownHosts\" holds a CFNumber where a CFBoolean belongs"), std::string::npos);
  EXPECT_EQ(TransferWindowPosition.Get(), (Rect{0, 0, 0, 0}));  // a Rect lacking keys is absent
  EXPECT_EQ(DefaultTabWidth.Get(), 4);
}

TEST(PersistenceTest, OldPreferencesFileFillsWhatTheUserNeverChanged) {
  if (!IsStep("OldPreferencesFileFillsWhatTheUserNeverChanged")) {
    ClearPreferences();
    std::string folder = TestHome() + "/config/Quolt";
    fs::create_directories(folder);
    std::string fixture = std::string(std::getenv("QUOLT_TEST_DATA")) + "/prefs/Quolt Prefs";
    fs::copy_file(fixture, folder + "/Quolt Prefs");
    fs::copy_file(AppleDouble::SidecarPath(fixture), folder + "/._Quolt Prefs");
    ASSERT_EQ(RunInNewProcess("OldPreferencesFileFillsWhatTheUserNeverChanged"), 0);
    AppleDouble::Sidecar sidecar;
    ASSERT_EQ(AppleDouble::Read(folder + "/Quolt Prefs", sidecar), noErr);
    EXPECT_EQ(std::string(sidecar.finder_info.begin(), sidecar.finder_info.begin() + 8), "QulPQuLT");
    return;
  }
  StartInternetConfig();
  LoadPreferences();
  EXPECT_EQ(ProxyType.Get(), 3);
  EXPECT_EQ(NewLineStyle.Get(), 3);
  EXPECT_EQ(TransferWindowPosition.Get(), (Rect{40, 50, 400, 600}));
  EXPECT_EQ(TranscriptWindowPosition.Get(), (Rect{0, 0, 0, 0}));  // the resource is too short
  EXPECT_TRUE(TranscriptVisible.Get());
  EXPECT_FALSE(ShortcutListVisible.Get());
  EXPECT_EQ(ProxyServer.Get(), "proxy.example.org");
  EXPECT_EQ(MaxCacheSize.Get(), 500000);
  EXPECT_EQ(ProxyPassword.Get(), "secret");
  EXPECT_TRUE(AskAboutUnknownHosts.Get());  // byte 2 is no boolean
  EXPECT_EQ(DefaultFontSize.Get(), 12);
  EXPECT_EQ(DefaultFont.Get(), "Caf\xc3\xa9");
  LoadRecentConnections();
  ASSERT_EQ(record_list_count(&RecentConnectionsList()), 2);
  std::vector<std::string> urls;
  for (SInt32 position = 1; position <= 2; ++position) {
    ShortcutRecord r;
    ASSERT_TRUE(shortcut_list_get(&RecentConnectionsList(), position, &r));
    urls.push_back(shortcut_record_url(&r));
  }
  std::sort(urls.begin(), urls.end());  // the list's own order is newest first
  EXPECT_EQ(urls, (std::vector<std::string>{"ftp://anna:@ftp.example.org/pub/", "sftp://files.example.net/"}));
  const std::string v2 = std::string(
                             "\x04Home\x15host.example.org:2121\x03"
                             "bob\x02pw\x00",
                             35) +
                         std::string("\x05Other\x02h2\x00\x00\x00", 12);
  EXPECT_EQ(std::string(OldShortcutTable().begin(), OldShortcutTable().end()), v2);
  // Values from the old file are not copied into the user's domain.
  EXPECT_EQ(SavePreferences(), noErr);
  EXPECT_EQ(ReadFile(PreferencesFile()).find("ProxyType"), std::string::npos);
  StopInternetConfig();
}

TEST(PersistenceTest, UnopenableOldFileIsMovedAsideNotDeleted) {
  RUN_AS_NEW_PROCESS("UnopenableOldFileIsMovedAsideNotDeleted");
  ClearPreferences();
  std::string folder = TestHome() + "/config/Quolt";
  fs::create_directories(folder);
  std::ofstream(folder + "/Quolt Prefs") << "precious";
  std::ofstream(folder + "/._Quolt Prefs") << "not an AppleDouble file";
  ShortcutRecord r;
  shortcut_record_init(&r);
  shortcut_record_set_name(&r, "h");
  shortcut_record_set_url(&r, "ftp://h/");
  shortcut_list_append(&RecentConnectionsList(), &r, nullptr);
  testing::internal::CaptureStderr();
  SaveRecentConnections();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("could not be opened; it was moved to"), std::string::npos) << log;
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("Quolt Prefs (unreadable", 0) == 0)
      kept = kept || ReadFile(entry.path()) == "precious";
  EXPECT_TRUE(kept);
  short ref = OpenPreferencesFile();
  ASSERT_NE(ref, -1);
  EXPECT_NE(Get1Resource(FOUR_CHAR_CODE("PREF"), 1005), nullptr);
  CloseResFile(ref);
}

// Other files go beside the old file: its folder is created with the file
// once, and afterwards answered from what this run found.
TEST(PersistenceTest, LocatePreferencesFileCreatesTheOldFileOnce) {
  RUN_AS_NEW_PROCESS("LocatePreferencesFileCreatesTheOldFileOnce");
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  LocatePreferencesFile(volume, folder);
  ASSERT_NE(folder, 0);
  const std::string path = TestHome() + "/config/Quolt";
  EXPECT_EQ(QuoltPathForDirID(volume, folder), path);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpec(volume, folder, reinterpret_cast<const unsigned char*>("\x0bQuolt Prefs"), &spec), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdType, FOUR_CHAR_CODE("QulP"));
  EXPECT_EQ(info.fdCreator, FOUR_CHAR_CODE("QuLT"));
  ASSERT_EQ(FSpDelete(&spec), noErr);
  FSVolumeRefNum again_volume = 0;
  SInt32 again_folder = 0;
  LocatePreferencesFile(again_volume, again_folder);
  EXPECT_EQ(again_volume, volume);
  EXPECT_EQ(again_folder, folder);
  EXPECT_FALSE(fs::exists(path + "/Quolt Prefs"));
}

TEST(PersistenceTest, ListLayoutStoredForm) {
  RUN_AS_NEW_PROCESS("ListLayoutStoredForm");
  CoreFoundationPreferenceStorage<Utilities::DataBrowserLayout> storage("LayoutUnderTest");
  EXPECT_FALSE(storage.Read().has_value());
  auto store = [](const char* xml) {
    std::string text = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\">") + xml + "</plist>";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    CFPropertyListRef value = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    ASSERT_NE(value, nullptr);
    CFPreferencesSetAppValue(CFSTR("LayoutUnderTest"), value, kCFPreferencesCurrentApplication);
    CFRelease(value);
  };
  store("<dict/>");
  EXPECT_EQ(storage.Read(), Utilities::DataBrowserLayout(0));
  store(
      "<dict><key>SortColumn</key><string>QLC3</string><key>SortOrder</key><integer>2</integer>"
      "<key>Columns</key><array>"
      "<dict><key>Width</key><integer>50</integer><key>Position</key><integer>1</integer></dict>"
      "<dict><key>ID</key><string>QLC1</string><key>Position</key><integer>2</integer></dict>"
      "<dict><key>ID</key><string>QLC2</string><key>Width</key><integer>10</integer></dict>"
      "<dict><key>ID</key><string>QLC2</string><key>Width</key><integer>30</integer>"
      "<key>Position</key><integer>4</integer></dict>"
      "<string>not a column</string></array></dict>");
  Utilities::DataBrowserLayout expected(FOUR_CHAR_CODE("QLC3"));
  expected.sort_order = 2;
  expected.columns[FOUR_CHAR_CODE("QLC1")].position = 2;
  expected.columns[FOUR_CHAR_CODE("QLC2")].width = 30;
  expected.columns[FOUR_CHAR_CODE("QLC2")].position = 4;
  EXPECT_EQ(storage.Read(), expected);
  // Written in ascending column ID whatever the positions; read back whole,
  // without the minimum and maximum widths.
  expected.columns[FOUR_CHAR_CODE("QLC0")].position = 9;
  expected.columns[FOUR_CHAR_CODE("QLC0")].min_width = 5;
  storage.Write(expected);
  CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("LayoutUnderTest"), kCFPreferencesCurrentApplication);
  CFArrayRef columns =
      static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored), CFSTR("Columns")));
  ASSERT_EQ(CFArrayGetCount(columns), 3);
  CFStringRef first = static_cast<CFStringRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(columns, 0)), CFSTR("ID")));
  EXPECT_TRUE(CFEqual(first, CFSTR("QLC0")));
  CFRelease(stored);
  expected.columns[FOUR_CHAR_CODE("QLC0")].min_width = 0;
  EXPECT_EQ(storage.Read(), expected);
  // Codes that Mac Roman cannot hold count as absent, without an exception.
  store(
      "<dict><key>SortColumn</key><string>\xe4\xb8\xad\xe6\x96\x87</string><key>Columns</key><array>"
      "<dict><key>ID</key><string>\xe4\xb8\xad</string><key>Width</key><integer>5</integer></dict></array></dict>");
  EXPECT_EQ(storage.Read(), Utilities::DataBrowserLayout(0));
}

struct StoredValueCase {
  const char* xml_value;
  std::function<void()> check;
};

TEST(PersistenceTest, StoredFormsOfTheValueTypes) {
  RUN_AS_NEW_PROCESS("StoredFormsOfTheValueTypes");
  auto store = [](const char* xml) {
    std::string text = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\">") + xml + "</plist>";
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    CFPropertyListRef value = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    CFPreferencesSetAppValue(CFSTR("Value"), value, kCFPreferencesCurrentApplication);
    CFRelease(value);
  };
  CoreFoundationPreferenceStorage<bool> flag("Value");
  CoreFoundationPreferenceStorage<UInt16> port("Value");
  CoreFoundationPreferenceStorage<UInt32> code("Value");
  CoreFoundationPreferenceStorage<std::string> text("Value");
  CoreFoundationPreferenceStorage<std::vector<std::string>> list("Value");
  const std::vector<StoredValueCase> cases = {
      {"<integer>1</integer>", [&] { EXPECT_FALSE(flag.Read().has_value()); }},
      {"<true/>", [&] { EXPECT_EQ(flag.Read(), true); }},
      {"<integer>70000</integer>", [&] { EXPECT_EQ(port.Read(), 4464); }},
      {"<integer>4294967295</integer>", [&] { EXPECT_EQ(code.Read(), 0xFFFFFFFFu); }},
      {"<array><integer>3</integer><string>a</string><string>b</string></array>",
       [&] {
         EXPECT_EQ(list.Read(), (std::vector<std::string>{"a", "b"}));
       }},
      {"<array/>", [&] { EXPECT_EQ(list.Read(), std::vector<std::string>{}); }},
  };
  for (const StoredValueCase& c : cases) {
    store(c.xml_value);
    c.check();
  }
  code.Write(0xFFFFFFFFu);
  EXPECT_EQ(code.Read(), 0xFFFFFFFFu);
  const std::string with_nul("a\0b", 3);
  text.Write(with_nul);
  CFPropertyListRef raw = CFPreferencesCopyAppValue(CFSTR("Value"), kCFPreferencesCurrentApplication);
  EXPECT_EQ(CFGetTypeID(raw), CFDataGetTypeID());
  CFRelease(raw);
  EXPECT_EQ(text.Read(), with_nul);
  text.Write("plain");
  raw = CFPreferencesCopyAppValue(CFSTR("Value"), kCFPreferencesCurrentApplication);
  EXPECT_EQ(CFGetTypeID(raw), CFStringGetTypeID());
  CFRelease(raw);
}

TEST(InternetConfigTest, SnapshotReadsTheDesktopsSettingsAndRegistrationSetsTheHelper) {
  RUN_AS_NEW_PROCESS("SnapshotReadsTheDesktopsSettingsAndRegistrationSetsTheHelper");
  fs::create_directories(TestHome() + "/config");
  fs::create_directories(TestHome() + "/Downloads here");
  std::ofstream(TestHome() + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads here\"\n";
  setenv("ftp_proxy", "http://proxy.example.org:3128/", 1);
  ASSERT_EQ(StartInternetConfig(), noErr);
  EXPECT_EQ(DownloadFolder.Get().Resolve()->GetPath(), TestHome() + "/Downloads here");
  EXPECT_TRUE(UseProxyServer.Get());
  EXPECT_EQ(DefaultFontSize.Get(), 9);  // no screen font here
  EXPECT_FALSE((GetInternetConfigValue<PrefULong, 3>().has_value()));
  EXPECT_FALSE((GetInternetConfigValue<PrefULong, 24>().has_value()));
  EXPECT_FALSE(GetInternetConfigFTPHelper().has_value());

  ASSERT_EQ(RegisterAsFTPHelper(FOUR_CHAR_CODE("QuLT")), noErr);
  ASSERT_EQ(RegisterAsSFTPHelper(FOUR_CHAR_CODE("QuLT")), noErr);
  std::optional<ICAppSpec> helper = GetInternetConfigFTPHelper();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->fCreator, FOUR_CHAR_CODE("QuLT"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(helper->name + 1), helper->name[0]), "Quolt");
  std::string entry = ReadFile(TestHome() + "/data/applications/quolt.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/ftp;x-scheme-handler/sftp;"), std::string::npos);
  std::string associations = ReadFile(TestHome() + "/config/mimeapps.list");
  EXPECT_NE(associations.find("x-scheme-handler/ftp=quolt.desktop"), std::string::npos) << associations;
  EXPECT_NE(associations.find("x-scheme-handler/sftp=quolt.desktop"), std::string::npos);
  // A new run reads the registration back from the desktop's associations.
  ResetInternetConfigSnapshot();
  helper = GetInternetConfigSFTPHelper();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->fCreator, FOUR_CHAR_CODE("QuLT"));
  StopInternetConfig();
  unsetenv("ftp_proxy");
}

// Asking the desktop for the URL helpers runs xdg-mime, a shell script, once
// per scheme: a start that reads the settings asks for none of them, and the
// first question for a helper asks for both schemes once.
TEST(InternetConfigTest, TheURLHelpersAreAskedOfTheDesktopOnlyWhenWanted) {
  RUN_AS_NEW_PROCESS("TheURLHelpersAreAskedOfTheDesktopOnlyWhenWanted");
  const std::string applications = TestHome() + "/data/applications";
  const std::string tools = TestHome() + "/tools";
  const std::string calls = TestHome() + "/xdg-mime calls";
  fs::remove_all(applications);  // another test's registration would answer for sftp
  fs::create_directories(applications);
  fs::create_directories(tools);
  fs::create_directories(TestHome() + "/config");
  fs::remove(calls);
  std::ofstream(applications + "/org.example.Fetcher.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fetcher\nExec=/bin/true %U\n"
         "MimeType=x-scheme-handler/ftp;\n";
  std::ofstream(TestHome() + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/ftp=org.example.Fetcher.desktop\n";
  // The real xdg-mime answers; the wrapper before it on PATH notes each call.
  {
    std::ofstream wrapper(tools + "/xdg-mime");
    wrapper << "#!/bin/sh\necho \"$*\" >> '" << calls << "'\nexec /usr/bin/xdg-mime \"$@\"\n";
  }
  fs::permissions(tools + "/xdg-mime", fs::perms::owner_all);
  setenv("PATH", (tools + ":" + std::getenv("PATH")).c_str(), 1);
  auto asked = [&] {
    std::ifstream in(calls);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  ASSERT_EQ(StartInternetConfig(), noErr);
  TakeInternetConfigSnapshot();
  EXPECT_EQ(DefaultFontSize.Get(), 9);
  EXPECT_EQ(asked(), std::vector<std::string>{});

  std::optional<ICAppSpec> helper = GetInternetConfigFTPHelper();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->fCreator, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(helper->name + 1), helper->name[0]), "org.example.Fetcher.desktop");
  EXPECT_FALSE(GetInternetConfigSFTPHelper().has_value());
  EXPECT_TRUE(GetInternetConfigFTPHelper().has_value());  // again: from what was read
  EXPECT_EQ(asked(), (std::vector<std::string>{"query default x-scheme-handler/ftp",
                                               "query default x-scheme-handler/sftp"}));

  // Registering is shown at once and is what the desktop answers next run.
  ASSERT_EQ(RegisterAsSFTPHelper(FOUR_CHAR_CODE("QuLT")), noErr);
  helper = GetInternetConfigSFTPHelper();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->fCreator, FOUR_CHAR_CODE("QuLT"));
  ResetInternetConfigSnapshot();
  helper = GetInternetConfigSFTPHelper();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->fCreator, FOUR_CHAR_CODE("QuLT"));
  EXPECT_EQ(asked().size(), 5u);  // two, the registration, then two for the new run
  StopInternetConfig();
}

// The desktop's own choices stand where the settings hold none: its
// fixed-width font as the screen font, and the default handlers of plain text
// and of images (mimeapps.list) as the two editors.
TEST(InternetConfigTest, FontAndEditorsComeFromTheDesktop) {
  RUN_AS_NEW_PROCESS("FontAndEditorsComeFromTheDesktop");
  const std::string applications = TestHome() + "/data/applications";
  fs::create_directories(applications);
  auto entry = [&](const std::string& id, const std::string& types) {
    std::ofstream(applications + "/" + id)
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=/bin/true %F\nMimeType=" << types << "\n";
  };
  entry("org.example.Lister.desktop", "text/plain;image/png;");
  entry("org.example.Writer.desktop", "text/plain;");
  entry("org.example.Painter.desktop", "image/png;image/jpeg;");
  // The defaults are the desktop's choice, not the first entries listed.
  std::ofstream(TestHome() + "/config/mimeapps.list")
      << "[Default Applications]\ntext/plain=org.example.Writer.desktop;\n"
         "image/png=org.example.Painter.desktop\n";

  int argc = 1;
  char name[] = "test_prefs";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  ASSERT_EQ(StartInternetConfig(), noErr);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  ASSERT_FALSE(fixed.family().isEmpty());
  EXPECT_EQ(DefaultFont.Get(), fixed.family().toStdString());
  EXPECT_EQ(DefaultFontSize.Get(), fixed.pointSize() > 0 ? fixed.pointSize() : QFontInfo(fixed).pointSize());
  EXPECT_EQ(TextEditorName.Get(), "org.example.Writer.desktop");
  EXPECT_EQ(TextEditorCreator.Get(), 0u);
  EXPECT_EQ(ImageEditorName.Get(), "org.example.Painter.desktop");
  EXPECT_EQ(ImageEditorCreator.Get(), 0u);
  StopInternetConfig();

  // Without a default and without any handler, the built-in editors stand.
  ResetInternetConfigSnapshot();
  fs::remove(TestHome() + "/config/mimeapps.list");
  fs::remove(applications + "/org.example.Writer.desktop");
  fs::remove(applications + "/org.example.Lister.desktop");
  ASSERT_EQ(StartInternetConfig(), noErr);
  EXPECT_FALSE((GetInternetConfigValue<std::string, 83>().has_value()));
  EXPECT_EQ((GetInternetConfigValue<std::string, 85>()), "org.example.Painter.desktop");
  StopInternetConfig();
}

}  // namespace
