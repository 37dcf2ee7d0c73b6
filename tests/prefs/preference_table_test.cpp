// Every row of the settings table: its place, key, type, chain, default and
// accepted values, as the table gives them.
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/prefs/prefs_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

struct Row {
  int number;
  PreferenceBase* preference;
  std::string chain;
  std::function<std::string()> describe;
};

// The template argument is the row's type: a preference of another type
// does not compile.
template <class T>
Row R(int number, Preference<T>& p, const std::string& chain) {
  return Row{number, &p, chain, [&p] { return p.DescribeChain(); }};
}
// A keyed row: "CF <key>", the rest of the chain, then the default.
template <class T>
Row K(int number, Preference<T>& p, const std::string& key, const std::string& rest, const std::string& def) {
  return R<T>(number, p, "CF " + key + (rest.empty() ? "" : ", " + rest) + ", default " + def);
}

const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      K<SInt16>(1, NewLineStyle, "NewLineStyle", "P 103, D 103", "2"),
      K<bool>(2, TickleDuringTransfers, "TickleDuringTransfers", "D 109", "false"),
      K<SInt16>(3, DelayBetweenTransfers, "DelayBetweenTransfers", "", "0"),
      K<SInt16>(4, CacheTimeout, "CacheTimeout", "P 4, D 4", "60"),
      K<bool>(5, TickleServer, "TickleServer", "P 12, D 12", "false"),
      K<Utilities::Alias>(6, DownloadFolder, "DownloadFolder", "DF 16/17, IC 17, DF' 16/17", "alias of Downloads"),
      K<bool>(7, DisplayMessages, "DisplayMessages", "P 19, D 19", "false"),
      K<bool>(8, UseTypeImage, "UseTypeImage", "P 20, D 20", "true"),
      K<bool>(9, OmitDotFiles, "OmitDotFiles", "P 21, D 21", "false"),
      K<std::string>(10, DefaultFont, "DefaultFont", "P 13, IC 13, D 13", "\"Monaco\""),
      K<SInt16>(11, DefaultFontSize, "DefaultFontSize", "P 14, IC 14, D 14", "9"),
      K<SInt16>(12, DefaultTabWidth, "DefaultTabWidth", "P 15, D 15", "8"),
      K<Rect>(13, TranscriptWindowPosition, "TranscriptWindowPosition", "P 22+16", "{0,0,0,0}"),
      K<Rect>(14, TransferWindowPosition, "TransferWindowPosition", "P 22", "{0,0,0,0}"),
      K<Rect>(15, TextWindowPosition, "TextWindowPosition", "P 22+24", "{0,0,0,0}"),
      K<Rect>(16, InfoWindowPosition, "InfoWindowPosition", "P 22+216", "{0,0,0,0}"),
      K<Rect>(17, ConnectWindowPosition, "ConnectWindowPosition", "P 22+32", "{0,0,0,0}"),
      K<Rect>(18, PreferencesWindowPosition, "PreferencesWindowPosition", "P 22+40", "{0,0,0,0}"),
      K<Rect>(19, ShortcutListWindowPosition, "ShortcutListWindowPosition", "P 22+64", "{0,0,0,0}"),
      K<Rect>(20, ShortcutEditorWindowPosition, "ShortcutEditorWindowPosition", "P 22+72", "{0,0,0,0}"),
      K<Rect>(21, FindWindowPosition, "FindWindowPosition", "P 22+96", "{0,0,0,0}"),
      K<Rect>(22, EnterLongNameWindowPosition, "EnterLongNameWindowPosition", "P 22+112", "{0,0,0,0}"),
      K<Rect>(23, MirrorWindowPosition, "MirrorWindowPosition", "P 22+208", "{0,0,0,0}"),
      K<Rect>(24, MediaWindowPosition, "MediaWindowPosition", "P 22+224", "{0,0,0,0}"),
      K<bool>(25, TranscriptVisible, "TranscriptVisible", "P 25, D 25", "false"),
      K<bool>(26, ShortcutListVisible, "ShortcutListVisible", "P 25+2, D 25+2", "true"),
      K<bool>(27, TransferWindowExpanded, "TransferWindowExpanded", "P 25+3, D 25+3", "true"),
      K<bool>(28, ShowConnectWindow, "ShowConnectWindow", "P 27, D 27", "true"),
      K<SInt16>(29, DefaultBinaryUploadFormat, "DefaultBinaryUploadFormat", "P 76, D 76", "9"),
      K<UInt16>(30, DataPortMin, "DataPortMin", "P 31, D 31", "1024"),
      K<UInt16>(31, DataPortMax, "DataPortMax", "P 31+2, D 31+2", "65535"),
      K<SInt16>(32, DefaultDownloadMode, "DefaultDownloadMode", "P 79, D 79", "1"),
      K<bool>(33, PreferPassiveMode, "PreferPassiveMode", "P 30, D 30", "true"),
      K<bool>(34, PreferEpsv, "PreferEpsv", "P 105, D 105", "false"),
      // Asks the user unless the user chose otherwise.
      K<bool>(35, AskAboutUnknownHosts, "AskAboutUnknownHosts", "P 106, D 106", "true"),
      K<bool>(36, UseSocksGateway, "UseSocksGateway", "P 32, D 32", "false"),
      K<std::string>(37, SocksGateway, "SocksGateway", "P 33, D 33", "\"\""),
      K<UInt16>(38, SocksGatewayPort, "SocksGatewayPort", "P 34, D 34", "1080"),
      K<UInt16>(39, SocksVersion, "SocksVersion", "P 77, D 77", "1072"),
      K<bool>(40, UseProxyServer, "UseProxyServer", "P 35, IC 35, D 35", "false"),
      K<std::string>(41, ProxyServer, "ProxyServer", "P 36, D 36", "\"\""),
      K<std::string>(42, ProxyUsername, "ProxyUsername", "P 68, D 68", "\"\""),
      // A secret: its first storage is the secrets' store, not the file.
      R<std::string>(43, ProxyPassword, "Secret ProxyPassword, P 102, PW 69, D 102, PW' 69, default \"\""),
      K<SInt16>(44, ProxyType, "ProxyType", "P 70, D 70", "5"),
      K<PrefLong>(45, MaxCacheSize, "MaxCacheSize", "P 38, D 38", "500000"),
      K<bool>(46, OverwriteFiles, "OverwriteFiles", "P 39, D 39", "false"),
      K<bool>(47, CaseSensitiveNames, "CaseSensitiveNames", "P 41, D 41", "false"),
      K<bool>(48, FoldersFirstSorting, "FoldersFirstSorting", "P 95, D 95", "false"),
      K<std::string>(49, DefaultShortcutListFont, "DefaultShortcutListFont", "P 42, D 42",
                     "localized \"Lucida Grande\""),
      K<SInt16>(50, DefaultShortcutListFontSize, "DefaultShortcutListFontSize", "P 43, D 43", "10"),
      K<std::string>(51, DefaultTransferWindowFont, "DefaultTransferWindowFont", "P 73, D 73",
                     "localized \"Lucida Grande\""),
      K<SInt16>(52, DefaultTransferWindowFontSize, "DefaultTransferWindowFontSize", "P 74, D 74", "10"),
      K<bool>(53, EncodedNames, "EncodedNames", "P 47, D 47", "false"),
      K<bool>(54, PowerUserAsync, "PowerUserAsync", "P 49, D 49", "false"),
      K<std::string>(55, DefaultShortcut, "DefaultShortcut", "P 53, D 53", "\"\""),
      K<bool>(56, MysteryItemsAreFiles, "MysteryItemsAreFiles", "P 55, D 55", "false"),
      K<bool>(57, UseDownloadFolder, "UseDownloadFolder", "P 56, D 56", "true"),
      K<std::string>(58, DontProxyList, "DontProxyList", "P 57, D 57", "\"\""),
      K<bool>(59, IgnoreCache, "IgnoreCache", "P 108, D 108", "false"),
      K<bool>(60, AutoCheckForUpdates, "AutoCheckForUpdates", "", "true"),
      K<double>(61, AutoUpdateCheckInterval, "AutoUpdateCheckInterval", "", "604800"),
      K<double>(62, UpdateLastCheck, "UpdateLastCheck", "", "0"),
      K<double>(63, UpdateSuccessfulCheck, "UpdateSuccessfulCheck", "", "0"),
      K<double>(64, UpdateNextCheck, "UpdateNextCheck", "", "0"),
      R<PrefLong>(65, TransferBufferSize, "default 131072"),
      K<bool>(66, UseStouByDefault, "UseStouByDefault", "P 63, D 63", "false"),
      K<PrefLong>(67, NotifyOptions, "NotifyOptions", "P 64, D 64", "0"),
      K<std::string>(68, NotifySound, "NotifySound", "P 72, D 72", "\"\""),
      K<bool>(69, NotifyBlinkIcon, "NotifyBlinkIcon", "P 78, D 78", "false"),
      K<Utilities::DataBrowserLayout>(70, TransferWindowColumnLayout, "TransferWindowColumnLayout", "",
                                      "layout 'QLC0' order 1 columns 0"),
      K<bool>(71, FancyTransfers, "FancyTransfers", "P 81, D 81", "false"),
      K<bool>(72, SkeyMD5, "SkeyMD5", "P 86, D 86", "false"),
      K<bool>(73, NoAdat, "NoAdat", "P 87, D 87", "false"),
      K<bool>(74, NoMacb, "NoMacb", "P 88, D 88", "false"),
      K<bool>(75, NoMdtm, "NoMdtm", "P 98, D 98", "false"),
      K<bool>(76, UnixListDashAL, "UnixListDashAL", "P 90, D 90", "true"),
      K<PrefLong>(77, RetryDelay, "RetryDelay", "P 92, D 92", "0"),
      K<bool>(78, DontUploadDotFiles, "DontUploadDotFiles", "P 93, D 93", "false"),
      K<bool>(79, NewConnectionExpanded, "NewConnectionExpanded", "P 94, D 94", "false"),
      K<bool>(80, TextModeEditTransfers, "TextModeEditTransfers", "P 99, D 99", "true"),
      R<bool>(81, KeepAliveWithPwd, "default true"),
      K<bool>(82, DontPreserveDates, "DontPreserveDates", "P 104, D 104", "false"),
      K<bool>(83, WarnInsecurePassword, "WarnInsecurePassword", "P 59, D 59", "false"),
      K<bool>(84, WarnCleartextSecureServer, "WarnCleartextSecureServer", "P 71, D 71", "false"),
      K<bool>(85, StrictCheckProtLevel, "StrictCheckProtLevel", "P 60, D 60", "true"),
      K<bool>(86, ForwardableCredentials, "ForwardableCredentials", "P 61, D 61", "true"),
      K<bool>(87, SendDummyPass, "SendDummyPass", "P 62, D 62", "false"),
      K<bool>(88, UseGSSChannelBindings, "UseGSSChannelBindings", "P 100, D 100", "true"),
      R<PrefULong>(89, PreferencesWindowPane, "T, default 1"),
      K<bool>(90, RecordWindowMovement, "RecordWindowMovement", "", "false"),
      K<bool>(91, UploadShowHidden, "UploadShowHidden", "", "false"),
      K<bool>(92, UseDataConnectionMagic, "UseDataConnectionMagic", "", "true"),
      K<SInt16>(93, SFTPUploadTextEOLStyle, "SFTPUploadTextEOLStyle", "", "0"),
      K<PrefULong>(94, PreferredEncoding, "PreferredEncoding", "D 110", "134217984"),
      K<PrefULong>(95, MaxRecentConnections, "MaxRecentConnections", "", "10"),
      K<bool>(96, HaveAutomaticallyImportedShortcuts, "HaveAutomaticallyImportedShortcuts", "", "false"),
      K<bool>(97, LowerCaseVMSNames, "LowerCaseVMSNames", "", "false"),
      K<bool>(98, ShowVMSVersionNumbers, "ShowVMSVersionNumbers", "", "false"),
      R<bool>(99, StreamLogPlayback, "T, default false"),
      R<bool>(100, StreamLogRecording, "T, default false"),
      R<FSSpec>(101, StreamLogFile, "T, default {0,0,\"\"}"),
      R<PrefULong>(102, TextApplicationCreator, "P 3, IC 3, D 3, default 'ttxt'"),
      R<std::string>(103, TextEditorName, "P 83, IC 83, D 83, default \"BBEdit\""),
      R<PrefULong>(104, TextEditorCreator, "P 82, IC 82, D 82, default 'R*ch'"),
      R<std::string>(105, ImageEditorName, "P 85, IC 85, D 85, default \"GraphicConverter\""),
      R<PrefULong>(106, ImageEditorCreator, "P 84, IC 84, D 84, default 'GKON'"),
      R<PrefULong>(107, DataApplicationCreator, "P 24+4, IC 24, D 24+4, default '?\?\?\?'"),
      R<bool>(108, AppendTextExtension, "P 44, D 44, default false"),
      R<bool>(109, AppendBinHexExtension, "P 45, D 45, default true"),
      R<bool>(110, AppendMacBinaryExtension, "P 46, D 46, default true"),
      R<bool>(111, AppendDataExtension, "P 67, D 67, default false"),
      R<bool>(112, AutoDecodeStuffIt, "P 5, D 5, default true"),
      R<bool>(113, AutoDecodeMacHost, "P 8, D 8, default true"),
      R<bool>(114, AutoDecodeMacBinary, "P 7, D 7, default true"),
      R<bool>(115, AutoDecodeAppleSingle, "P 9, D 9, default true"),
      R<bool>(116, AutoDecodeBinHex, "P 10, D 10, default true"),
  };
  return rows;
}

TEST(PreferenceTableTest, EveryRowHasItsPlaceKeyChainAndDefault) {
  const auto& registry = GetPreferenceRegistry();
  ASSERT_GE(registry.size(), Table().size());
  for (size_t i = 0; i < Table().size(); ++i) {
    const Row& row = Table()[i];
    ASSERT_EQ(row.number, int(i) + 1);
    EXPECT_EQ(registry[i], row.preference) << "row " << row.number << " is out of construction order";
    EXPECT_EQ(row.describe(), row.chain) << "row " << row.number;
  }
}

// With nothing stored anywhere, every setting is its default, and every
// default passes its own validator.
TEST(PreferenceTableTest, DefaultsApplyWhenNothingIsStored) {
  if (!IsStep("DefaultsApplyWhenNothingIsStored")) {
    ClearTestPreferences();
    EXPECT_EQ(RunInNewProcess("DefaultsApplyWhenNothingIsStored"), 0);
    return;
  }
  // A fresh home: neither a download folder nor a desktop one.
  std::filesystem::remove_all(TestHome() + "/Downloads");
  std::filesystem::remove_all(TestHome() + "/Desktop");
  StartInternetConfig();
  LoadAllPreferences();
  EXPECT_TRUE(AskAboutUnknownHosts.Get());
  EXPECT_EQ(NewLineStyle.Get(), 2);
  EXPECT_EQ(DataPortMax.Get(), 65535);
  EXPECT_EQ(SocksVersion.Get(), 1072);
  EXPECT_EQ(MaxCacheSize.Get(), 500000);
  EXPECT_EQ(PreferredEncoding.Get(), 0x08000100u);  // UTF-8
  EXPECT_EQ(DataApplicationCreator.Get(), FOUR_CHAR_CODE("????"));
  EXPECT_EQ(DefaultTransferWindowFont.Get(), "Lucida Grande");
  EXPECT_EQ(TransferWindowColumnLayout.Get(), Utilities::DataBrowserLayout(FOUR_CHAR_CODE("QLC0")));
  // The desktop's download folder, made (for its owner alone) since the
  // home has none; no Desktop folder is made for it.
  EXPECT_EQ(DownloadFolder.Get().Resolve()->GetPath(), TestHome() + "/Downloads");
  struct stat made {};
  EXPECT_EQ(stat((TestHome() + "/Downloads").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_NE(access((TestHome() + "/Desktop").c_str(), F_OK), 0);
  EXPECT_EQ(AutoUpdateCheckInterval.Get(), 604800.0);
  StopInternetConfig();
}

struct ValidatorCase {
  const char* name;
  std::function<bool(SInt64)> accepts;
  std::vector<SInt64> accepted;
  std::vector<SInt64> refused;
};

template <class T>
std::function<bool(SInt64)> Accepts(Preference<T>& p) {
  return [&p](SInt64 v) { return p.Accepts(T(v)); };
}

TEST(PreferenceTableTest, ValidatorsAcceptExactlyTheirValues) {
  const std::vector<ValidatorCase> cases = {
      {"NewLineStyle", Accepts(NewLineStyle), {1, 2, 3}, {0, 4, -1}},
      {"DelayBetweenTransfers", Accepts(DelayBetweenTransfers), {0, 32767}, {-1, -32768}},
      {"CacheTimeout", Accepts(CacheTimeout), {0, 32767}, {-1}},
      {"DefaultFontSize", Accepts(DefaultFontSize), {0, 32767}, {-1}},
      {"DefaultTabWidth", Accepts(DefaultTabWidth), {0, 32767}, {-1}},
      {"DefaultBinaryUploadFormat", Accepts(DefaultBinaryUploadFormat), {1, 9, 14}, {0, 15}},
      {"DataPortMin", Accepts(DataPortMin), {0, 1024, 65535}, {}},
      {"DataPortMax", Accepts(DataPortMax), {0, 65535}, {}},
      {"DefaultDownloadMode", Accepts(DefaultDownloadMode), {1, 2, 3}, {0, 4}},
      {"SocksVersion", Accepts(SocksVersion), {1024, 1072, 1280}, {1025, 0, 1279}},
      {"ProxyType", Accepts(ProxyType), {1, 2, 3, 4, 5, 6, 7, 8}, {0, 9}},
      {"DefaultShortcutListFontSize", Accepts(DefaultShortcutListFontSize), {0, 32767}, {-1}},
      {"DefaultTransferWindowFontSize", Accepts(DefaultTransferWindowFontSize), {0, 32767}, {-1}},
      {"NotifyOptions", Accepts(NotifyOptions), {0, 1, 2, 3, 4}, {-1, 5}},
      {"RetryDelay", Accepts(RetryDelay), {0, 2147483647}, {-1, -2147483647 - 1}},
      {"SFTPUploadTextEOLStyle", Accepts(SFTPUploadTextEOLStyle), {0, 1, 2, 3}, {-1, 4}},
      {"PreferredEncoding", Accepts(PreferredEncoding), {513, 0, 0x08000100}, {0x7777, 0xFFFFFFFF}},
      {"MaxCacheSize", Accepts(MaxCacheSize), {-5, 0, 2147483647}, {}},
  };
  for (const ValidatorCase& c : cases) {
    for (SInt64 v : c.accepted) EXPECT_TRUE(c.accepts(v)) << c.name << " " << v;
    for (SInt64 v : c.refused) EXPECT_FALSE(c.accepts(v)) << c.name << " " << v;
  }
}

// A refused value is stored nowhere: not by Set, and not taken from the
// file when it is found there.
TEST(PreferenceTableTest, RefusedValuesAreNotStored) {
  if (!IsStep("RefusedValuesAreNotStored")) {
    ClearTestPreferences();
    EXPECT_EQ(RunInNewProcess("RefusedValuesAreNotStored"), 0);
    return;
  }
  SInt32 unknown_version = 1025;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &unknown_version);
  CFPreferencesSetAppValue(CFSTR("SocksVersion"), number, kCFPreferencesCurrentApplication);
  CFRelease(number);
  EXPECT_EQ(SocksVersion.Get(), 1072);
  testing::internal::CaptureStderr();
  ProxyType.Set(9);
  NewLineStyle.Set(7);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ProxyType"), std::string::npos) << log;
  EXPECT_EQ(ProxyType.Get(), 5);
  EXPECT_FALSE(ProxyType.IsChanged());
  EXPECT_EQ(NewLineStyle.Get(), 2);
  ProxyType.Set(3);
  EXPECT_TRUE(ProxyType.IsChanged());
  SaveAllPreferences();
  CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("ProxyType"), kCFPreferencesCurrentApplication);
  ASSERT_NE(stored, nullptr);
  SInt16 value = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(stored), kCFNumberShortType, &value);
  EXPECT_EQ(value, 3);
  CFRelease(stored);
  EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("NewLineStyle"), kCFPreferencesCurrentApplication), nullptr);
}

}  // namespace
