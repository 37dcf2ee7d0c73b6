/*
 * Builds the settings as static objects, pairing a chain of places to read from with a check on
 * the value. CF, P, IC, D, Default and Transient make the usual links, and their order is the
 * order of precedence: typically the user's own value, the old preferences file, the Internet
 * settings, the application's resource, then a constant. Range16, OneOf16 and their 32-bit twins
 * make the checks. Defaults that need a translation or a folder are worked out in Read, not during
 * construction. C++ builds the objects of one source file in order of definition, so moving a
 * definition moves the setting's place in loading and saving.
 */
#include "prefs/Preferences.h"

#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "platform/Files/Folders.h"
#include "prefs/InternetConfig.h"

namespace {

// Resource type that P reads; the download folder and the scrambled password pass it directly,
// because they have storage classes of their own.
constexpr ResType kPREF = FOUR_CHAR_CODE("PREF");
// Resource type that D reads. A setting that has both uses the same ID and offset in each, so PREF
// 12 and DPRF 12 both belong to TickleServer.
constexpr ResType kDPRF = FOUR_CHAR_CODE("DPRF");

// The key is the name under which the value is stored, so changing one cuts users off from what
// they have saved. In the table below it is the same as the variable's name.
template <class T>
CoreFoundationPreferenceStorage<T> CF(const char* key) {
  return CoreFoundationPreferenceStorage<T>(key);
}
// A setting of the old preferences file, then the application's default.
template <class T>
ResourcePreferenceStorage<T> P(SInt16 id, UInt32 offset = 0) {
  // True confines the lookup to the old preferences file, so that a resource found elsewhere is
  // not taken for the user's own choice.
  return ResourcePreferenceStorage<T>(kPREF, id, offset, true);
}
// Comes after P, and after IC where there is one, so that a value shipped with the application
// gives way to anything the user has chosen.
template <class T>
ResourcePreferenceStorage<T> D(SInt16 id, UInt32 offset = 0) {
  // False lets the lookup go beyond the old preferences file, which it must do to reach the
  // application's own resources.
  return ResourcePreferenceStorage<T>(kDPRF, id, offset, false);
}
// N is a template argument, so the snapshot entry is fixed at compile time. In the table it is the
// resource ID of the same setting, as in P<bool>(35) beside IC<bool, 35>; DownloadFolder, which
// has two IDs, uses 17.
template <class T, SInt16 N>
InternetConfigPreferenceStorage<T, N> IC() {
  // The entry number is part of the type and the storage has no data members, so empty braces are
  // all it needs.
  return {};
}
// Ends a chain, since its Read has a value whatever the other places hold. T is deduced from the
// argument: Default(false) gives bool, but a plain 2 would give int and a literal would give const
// char*, so those settings name the type, as in Default<SInt16>(2).
template <class T>
ConstantDefaultPreferenceStorage<T> Default(T value) {
  return ConstantDefaultPreferenceStorage<T>(std::move(value));
}
// Put first in a chain, it finds nothing on reading and accepts a write without storing it, so the
// setting begins each run at the default behind it.
template <class T>
TransientPreferenceStorage<T> Transient() {
  return {};
}

// Stands for a window whose place was never saved: all four edges are 0, so the rectangle has no
// area. It has constant initializers, so it is ready before the settings that copy it are built.
const Rect kNoPosition{0, 0, 0, 0};

// The bounds are captured by value because the returned check outlives this call. Range16(1, 3),
// for example, gives a check that passes 1, 3 and the value to InRange16.
auto Range16(SInt16 min, SInt16 max) {
  return [min, max](SInt16 value) { return InRange16(min, max, value); };
}
// The same for 32-bit settings; using Range16 there would cut a large value down to 16 bits before
// it was tested.
auto Range32(SInt32 min, SInt32 max) {
  return [min, max](SInt32 value) { return InRange32(min, max, value); };
}
// For settings whose permitted values are a list and may have gaps. The check keeps its own copy
// of the vector, since the argument is gone once this function returns.
auto OneOf16(std::vector<SInt16> values) {
  return [values](SInt16 value) { return IsOneOf16(values, value); };
}
// Takes SInt32 so that a PrefLong setting reaches the comparison at its full width.
auto OneOf32(std::vector<SInt32> values) {
  return [values](SInt32 value) { return IsOneOf32(values, value); };
}

// A font name whose default is translated; looked up when first needed, not
// while the program's static objects are built.
class LocalizedDefaultStorage : public PreferenceStoragePolicy<std::string> {
 public:
  // Stores the two pointers and does nothing else, so it can run during static construction,
  // before any translation can be looked up.
  LocalizedDefaultStorage(const char* text, const char* comment) : text_(text), comment_(comment) {}
  // Looks the text up anew on each call and always returns a value, so a chain that reaches this
  // storage ends here.
  std::optional<std::string> Read() override { return Localize(text_, comment_); }
  // A translated default cannot be changed by the user. The settings that use this class start
  // their chains with CF, which is the place that takes a new value.
  void Write(const std::string&) override { FailReadOnlyWrite("PreferenceStoragePolicy"); }
  // Shows the untranslated text in quotation marks, as in default localized "Lucida Grande", so
  // describing the table needs no lookup.
  std::string Describe() const override { return std::string("default localized \"") + text_ + "\""; }

 private:
  // Borrowed, not copied: both strings must outlive the setting, which string literals do.
  const char* text_;
  const char* comment_;
};

// The desktop's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// ~/Downloads), made when it is missing. Found on first use rather than while
// static objects are built, so that a program that never asks for the
// download folder touches no folder.
class DownloadsFolderDefaultStorage : public PreferenceStoragePolicy<Utilities::Alias> {
 public:
  // Never returns an empty result: either there is a folder to give, or the error is reported.
  // This suits the last link of a chain, which has nothing behind it to try.
  std::optional<Utilities::Alias> Read() override {
    FSRef downloads;
    // kCreateFolder makes this read change the disk when the folder is missing, so it should run
    // only when the download folder is really wanted.
    OSErr status = FSFindFolder(kUserDomain, kDownloadsFolderType, kCreateFolder, &downloads);
    // Must come before the return, because downloads holds a usable reference only when the call
    // has succeeded.
    if (status != noErr) ThrowWithReport(OSError(status));
    return Utilities::Alias(Utilities::FileRef(downloads, false));
  }
  void Write(const Utilities::Alias&) override { FailReadOnlyWrite("PreferenceStoragePolicy"); }
  // Names the folder in general terms instead of its path, because finding the path would mean
  // calling FSFindFolder and perhaps creating the folder.
  std::string Describe() const override { return "default alias of Downloads"; }
};

}  // namespace

// Built in the order of their numbers.
Preference<SInt16> NewLineStyle(CF<SInt16>("NewLineStyle"), P<SInt16>(103), D<SInt16>(103), Default<SInt16>(2),
                                OneOf16({1, 2, 3}));
// Has no P link: the chain goes from the user's own value straight to the application's resource
// 109, then to false.
Preference<bool> TickleDuringTransfers(CF<bool>("TickleDuringTransfers"), D<bool>(109), Default(false),
                                       AlwaysValid<bool>);
// No resource ever supplies this one, so without a saved value it is 0. The upper bound, 32767, is
// the largest number an SInt16 can hold.
Preference<SInt16> DelayBetweenTransfers(CF<SInt16>("DelayBetweenTransfers"), Default<SInt16>(0), Range16(0, 32767));
// A full chain in its usual form: the key CacheTimeout, then PREF 4, then DPRF 4, then 60. If only
// the application's resource is there, the first two reads find nothing and DPRF 4 decides.
Preference<SInt16> CacheTimeout(CF<SInt16>("CacheTimeout"), P<SInt16>(4), D<SInt16>(4), Default<SInt16>(60),
                                Range16(0, 32767));
Preference<bool> TickleServer(CF<bool>("TickleServer"), P<bool>(12), D<bool>(12), Default(false), AlwaysValid<bool>);
// The old format spreads the folder over two resources, 16 for the volume name and 17 for the
// folder ID, so a storage of its own joins them. The folder from the Internet settings comes after
// the old file but before the application's resource, and the Downloads folder is looked for only
// when all of these have nothing.
Preference<Utilities::Alias> DownloadFolder(CF<Utilities::Alias>("DownloadFolder"),
                                            DownloadFolderPreferenceStorage(kPREF, 16, 17, true),
                                            IC<Utilities::Alias, 17>(),
                                            DownloadFolderPreferenceStorage(kDPRF, 16, 17, false),
                                            DownloadsFolderDefaultStorage(), AlwaysValid<Utilities::Alias>);
Preference<bool> DisplayMessages(CF<bool>("DisplayMessages"), P<bool>(19), D<bool>(19), Default(false),
                                 AlwaysValid<bool>);
Preference<bool> UseTypeImage(CF<bool>("UseTypeImage"), P<bool>(20), D<bool>(20), Default(true), AlwaysValid<bool>);
Preference<bool> OmitDotFiles(CF<bool>("OmitDotFiles"), P<bool>(21), D<bool>(21), Default(false), AlwaysValid<bool>);
// The Internet settings stand before D, so a font the user chose for the whole system beats the
// application's resource but not the old preferences file.
Preference<std::string> DefaultFont(CF<std::string>("DefaultFont"), P<std::string>(13), IC<std::string, 13>(),
                                    D<std::string>(13), Default<std::string>("Monaco"), AlwaysValid<std::string>);
// Follows the same order as the font name but is looked up separately, so name and size may come
// from different places.
Preference<SInt16> DefaultFontSize(CF<SInt16>("DefaultFontSize"), P<SInt16>(14), IC<SInt16, 14>(), D<SInt16>(14),
                                   Default<SInt16>(9), Range16(0, 32767));
Preference<SInt16> DefaultTabWidth(CF<SInt16>("DefaultTabWidth"), P<SInt16>(15), D<SInt16>(15), Default<SInt16>(8),
                                   Range16(0, 32767));
// The window positions share resource 22, one Rect of four 16-bit numbers at each offset. This one
// takes bytes 16 to 23 and the next window's starts at 24, so a wrong offset would read another
// window's edges. There is no D link: a window never placed gets kNoPosition.
Preference<Rect> TranscriptWindowPosition(CF<Rect>("TranscriptWindowPosition"), P<Rect>(22, 16), Default(kNoPosition),
                                          AlwaysValid<Rect>);
// Offset 0, the default argument of P: the first eight bytes of resource 22.
Preference<Rect> TransferWindowPosition(CF<Rect>("TransferWindowPosition"), P<Rect>(22), Default(kNoPosition),
                                        AlwaysValid<Rect>);
Preference<Rect> TextWindowPosition(CF<Rect>("TextWindowPosition"), P<Rect>(22, 24), Default(kNoPosition),
                                    AlwaysValid<Rect>);
// The offsets follow the layout of the old resource, not the order of this table: 216 here is
// followed by 32 for the next setting.
Preference<Rect> InfoWindowPosition(CF<Rect>("InfoWindowPosition"), P<Rect>(22, 216), Default(kNoPosition),
                                    AlwaysValid<Rect>);
Preference<Rect> ConnectWindowPosition(CF<Rect>("ConnectWindowPosition"), P<Rect>(22, 32), Default(kNoPosition),
                                       AlwaysValid<Rect>);
Preference<Rect> PreferencesWindowPosition(CF<Rect>("PreferencesWindowPosition"), P<Rect>(22, 40), Default(kNoPosition),
                                           AlwaysValid<Rect>);
// The preceding window ends at byte 47 and this one starts at 64; the bytes between are not used
// by this table, and the offsets must not be closed up.
Preference<Rect> ShortcutListWindowPosition(CF<Rect>("ShortcutListWindowPosition"), P<Rect>(22, 64),
                                            Default(kNoPosition), AlwaysValid<Rect>);
Preference<Rect> ShortcutEditorWindowPosition(CF<Rect>("ShortcutEditorWindowPosition"), P<Rect>(22, 72),
                                              Default(kNoPosition), AlwaysValid<Rect>);
Preference<Rect> FindWindowPosition(CF<Rect>("FindWindowPosition"), P<Rect>(22, 96), Default(kNoPosition),
                                    AlwaysValid<Rect>);
Preference<Rect> EnterLongNameWindowPosition(CF<Rect>("EnterLongNameWindowPosition"), P<Rect>(22, 112),
                                             Default(kNoPosition), AlwaysValid<Rect>);
Preference<Rect> MirrorWindowPosition(CF<Rect>("MirrorWindowPosition"), P<Rect>(22, 208), Default(kNoPosition),
                                      AlwaysValid<Rect>);
// The highest offset in the table: bytes 224 to 231 of resource 22.
Preference<Rect> MediaWindowPosition(CF<Rect>("MediaWindowPosition"), P<Rect>(22, 224), Default(kNoPosition),
                                     AlwaysValid<Rect>);
// Resource 25 packs several flags: this one is at offset 0, and the next two settings are at 2 and
// 3. Nothing here reads offset 1.
Preference<bool> TranscriptVisible(CF<bool>("TranscriptVisible"), P<bool>(25), D<bool>(25), Default(false),
                                   AlwaysValid<bool>);
Preference<bool> ShortcutListVisible(CF<bool>("ShortcutListVisible"), P<bool>(25, 2), D<bool>(25, 2), Default(true),
                                     AlwaysValid<bool>);
Preference<bool> TransferWindowExpanded(CF<bool>("TransferWindowExpanded"), P<bool>(25, 3), D<bool>(25, 3),
                                        Default(true), AlwaysValid<bool>);
Preference<bool> ShowConnectWindow(CF<bool>("ShowConnectWindow"), P<bool>(27), D<bool>(27), Default(true),
                                   AlwaysValid<bool>);
// The default, 9, lies inside the permitted range, as a default should: it is what remains when
// nothing is stored.
Preference<SInt16> DefaultBinaryUploadFormat(CF<SInt16>("DefaultBinaryUploadFormat"), P<SInt16>(76), D<SInt16>(76),
                                             Default<SInt16>(9), Range16(1, 14));
// Resource 31 holds the pair side by side: the lower port in bytes 0 and 1, the upper one from
// offset 2. Each is read and checked on its own, so one may come from the user and the other from
// a default.
Preference<UInt16> DataPortMin(CF<UInt16>("DataPortMin"), P<UInt16>(31), D<UInt16>(31), Default<UInt16>(1024),
                               AlwaysValid<UInt16>);
Preference<UInt16> DataPortMax(CF<UInt16>("DataPortMax"), P<UInt16>(31, 2), D<UInt16>(31, 2), Default<UInt16>(65535),
                               AlwaysValid<UInt16>);
Preference<SInt16> DefaultDownloadMode(CF<SInt16>("DefaultDownloadMode"), P<SInt16>(79), D<SInt16>(79),
                                       Default<SInt16>(1), Range16(1, 3));
Preference<bool> PreferPassiveMode(CF<bool>("PreferPassiveMode"), P<bool>(30), D<bool>(30), Default(true),
                                   AlwaysValid<bool>);
Preference<bool> PreferEpsv(CF<bool>("PreferEpsv"), P<bool>(105), D<bool>(105), Default(false), AlwaysValid<bool>);
// True by default: ssh's question about a host key it does not know goes to
// the user unless the user chose otherwise.
Preference<bool> AskAboutUnknownHosts(CF<bool>("AskAboutUnknownHosts"), P<bool>(106), D<bool>(106), Default(true),
                                      AlwaysValid<bool>);
Preference<bool> UseSocksGateway(CF<bool>("UseSocksGateway"), P<bool>(32), D<bool>(32), Default(false),
                                 AlwaysValid<bool>);
Preference<std::string> SocksGateway(CF<std::string>("SocksGateway"), P<std::string>(33), D<std::string>(33),
                                     Default<std::string>(""), AlwaysValid<std::string>);
// 1080 is the registered port for SOCKS. Every UInt16 is accepted here, 0 included.
Preference<UInt16> SocksGatewayPort(CF<UInt16>("SocksGatewayPort"), P<UInt16>(34), D<UInt16>(34), Default<UInt16>(1080),
                                    AlwaysValid<UInt16>);
// A list and not a range: 1073 lies between two permitted values but is not one of them.
Preference<UInt16> SocksVersion(CF<UInt16>("SocksVersion"), P<UInt16>(77), D<UInt16>(77), Default<UInt16>(1072),
                                OneOf16({1024, 1072, 1280}));
// Of the proxy settings, only this switch also looks in the Internet settings; the server, user
// name and type do not.
Preference<bool> UseProxyServer(CF<bool>("UseProxyServer"), P<bool>(35), IC<bool, 35>(), D<bool>(35), Default(false),
                                AlwaysValid<bool>);
Preference<std::string> ProxyServer(CF<std::string>("ProxyServer"), P<std::string>(36), D<std::string>(36),
                                    Default<std::string>(""), AlwaysValid<std::string>);
Preference<std::string> ProxyUsername(CF<std::string>("ProxyUsername"), P<std::string>(68), D<std::string>(68),
                                      Default<std::string>(""), AlwaysValid<std::string>);
// A password: kept with the secrets, never in the preferences file.
Preference<std::string> ProxyPassword(SecretPreferenceStorage("ProxyPassword"), P<std::string>(102),
                                      ProxyPasswordPreferenceStorage(kPREF, 69, true), D<std::string>(102),
                                      ProxyPasswordPreferenceStorage(kDPRF, 69, true), Default<std::string>(""),
                                      AlwaysValid<std::string>);
// The list has no gaps, so it permits exactly the whole numbers from 1 to 8.
Preference<SInt16> ProxyType(CF<SInt16>("ProxyType"), P<SInt16>(70), D<SInt16>(70), Default<SInt16>(5),
                             OneOf16({1, 2, 3, 4, 5, 6, 7, 8}));
// PrefLong is needed because the default of 500000 is far beyond the 32767 of an SInt16.
Preference<PrefLong> MaxCacheSize(CF<PrefLong>("MaxCacheSize"), P<PrefLong>(38), D<PrefLong>(38),
                                  Default<PrefLong>(500000), AlwaysValid<PrefLong>);
Preference<bool> OverwriteFiles(CF<bool>("OverwriteFiles"), P<bool>(39), D<bool>(39), Default(false),
                                AlwaysValid<bool>);
Preference<bool> CaseSensitiveNames(CF<bool>("CaseSensitiveNames"), P<bool>(41), D<bool>(41), Default(false),
                                    AlwaysValid<bool>);
Preference<bool> FoldersFirstSorting(CF<bool>("FoldersFirstSorting"), P<bool>(95), D<bool>(95), Default(false),
                                     AlwaysValid<bool>);
// The default goes through Localize, so its name can differ from one language to another, while a
// name the user has saved is used as it stands.
Preference<std::string> DefaultShortcutListFont(
    CF<std::string>("DefaultShortcutListFont"), P<std::string>(42), D<std::string>(42),
    LocalizedDefaultStorage("Lucida Grande", "Default shortcut list font name: default preference value"),
    AlwaysValid<std::string>);
Preference<SInt16> DefaultShortcutListFontSize(CF<SInt16>("DefaultShortcutListFontSize"), P<SInt16>(43), D<SInt16>(43),
                                               Default<SInt16>(10), Range16(0, 32767));
Preference<std::string> DefaultTransferWindowFont(
    CF<std::string>("DefaultTransferWindowFont"), P<std::string>(73), D<std::string>(73),
    LocalizedDefaultStorage("Lucida Grande", "Default transfer window font name: default preference value"),
    AlwaysValid<std::string>);
// The size is a plain constant, unlike the font name above it, because a number needs no
// translation.
Preference<SInt16> DefaultTransferWindowFontSize(CF<SInt16>("DefaultTransferWindowFontSize"), P<SInt16>(74),
                                                 D<SInt16>(74), Default<SInt16>(10), Range16(0, 32767));
Preference<bool> EncodedNames(CF<bool>("EncodedNames"), P<bool>(47), D<bool>(47), Default(false), AlwaysValid<bool>);
Preference<bool> PowerUserAsync(CF<bool>("PowerUserAsync"), P<bool>(49), D<bool>(49), Default(false),
                                AlwaysValid<bool>);
Preference<std::string> DefaultShortcut(CF<std::string>("DefaultShortcut"), P<std::string>(53), D<std::string>(53),
                                        Default<std::string>(""), AlwaysValid<std::string>);
Preference<bool> MysteryItemsAreFiles(CF<bool>("MysteryItemsAreFiles"), P<bool>(55), D<bool>(55), Default(false),
                                      AlwaysValid<bool>);
Preference<bool> UseDownloadFolder(CF<bool>("UseDownloadFolder"), P<bool>(56), D<bool>(56), Default(true),
                                   AlwaysValid<bool>);
Preference<std::string> DontProxyList(CF<std::string>("DontProxyList"), P<std::string>(57), D<std::string>(57),
                                      Default<std::string>(""), AlwaysValid<std::string>);
Preference<bool> IgnoreCache(CF<bool>("IgnoreCache"), P<bool>(108), D<bool>(108), Default(false), AlwaysValid<bool>);
Preference<bool> AutoCheckForUpdates(CF<bool>("AutoCheckForUpdates"), Default(true), AlwaysValid<bool>);
// 604800 is 7 × 24 × 3600, which is one week when counted in seconds.
Preference<double> AutoUpdateCheckInterval(CF<double>("AutoUpdateCheckInterval"), Default(604800.0),
                                           AlwaysValid<double>);
// With nothing saved this reads as 0.0, as do the next two, so 0.0 has to be understood as "not
// yet".
Preference<double> UpdateLastCheck(CF<double>("UpdateLastCheck"), Default(0.0), AlwaysValid<double>);
Preference<double> UpdateSuccessfulCheck(CF<double>("UpdateSuccessfulCheck"), Default(0.0), AlwaysValid<double>);
Preference<double> UpdateNextCheck(CF<double>("UpdateNextCheck"), Default(0.0), AlwaysValid<double>);
// The constant is the whole chain, so no saved value or resource can change it. 131072 is 128 ×
// 1024.
Preference<PrefLong> TransferBufferSize(Default<PrefLong>(131072), AlwaysValid<PrefLong>);
Preference<bool> UseStouByDefault(CF<bool>("UseStouByDefault"), P<bool>(63), D<bool>(63), Default(false),
                                  AlwaysValid<bool>);
// A 32-bit setting, hence OneOf32; the values 0 to 4 are permitted and nothing else.
Preference<PrefLong> NotifyOptions(CF<PrefLong>("NotifyOptions"), P<PrefLong>(64), D<PrefLong>(64),
                                   Default<PrefLong>(0), OneOf32({0, 1, 2, 3, 4}));
Preference<std::string> NotifySound(CF<std::string>("NotifySound"), P<std::string>(72), D<std::string>(72),
                                    Default<std::string>(""), AlwaysValid<std::string>);
Preference<bool> NotifyBlinkIcon(CF<bool>("NotifyBlinkIcon"), P<bool>(78), D<bool>(78), Default(false),
                                 AlwaysValid<bool>);
// The default names a sort column but has an empty column map, so by the layout's own comparison
// it differs from any layout that lists a column.
Preference<Utilities::DataBrowserLayout> TransferWindowColumnLayout(
    CF<Utilities::DataBrowserLayout>("TransferWindowColumnLayout"),
    Default(Utilities::DataBrowserLayout(FOUR_CHAR_CODE("QLC0"))), AlwaysValid<Utilities::DataBrowserLayout>);
Preference<bool> FancyTransfers(CF<bool>("FancyTransfers"), P<bool>(81), D<bool>(81), Default(false),
                                AlwaysValid<bool>);
Preference<bool> SkeyMD5(CF<bool>("SkeyMD5"), P<bool>(86), D<bool>(86), Default(false), AlwaysValid<bool>);
Preference<bool> NoAdat(CF<bool>("NoAdat"), P<bool>(87), D<bool>(87), Default(false), AlwaysValid<bool>);
Preference<bool> NoMacb(CF<bool>("NoMacb"), P<bool>(88), D<bool>(88), Default(false), AlwaysValid<bool>);
Preference<bool> NoMdtm(CF<bool>("NoMdtm"), P<bool>(98), D<bool>(98), Default(false), AlwaysValid<bool>);
Preference<bool> UnixListDashAL(CF<bool>("UnixListDashAL"), P<bool>(90), D<bool>(90), Default(true), AlwaysValid<bool>);
// The upper bound is the largest SInt32, so in practice this check is there to keep out negative
// delays.
Preference<PrefLong> RetryDelay(CF<PrefLong>("RetryDelay"), P<PrefLong>(92), D<PrefLong>(92), Default<PrefLong>(0),
                                Range32(0, 2147483647));
Preference<bool> DontUploadDotFiles(CF<bool>("DontUploadDotFiles"), P<bool>(93), D<bool>(93), Default(false),
                                    AlwaysValid<bool>);
Preference<bool> NewConnectionExpanded(CF<bool>("NewConnectionExpanded"), P<bool>(94), D<bool>(94), Default(false),
                                       AlwaysValid<bool>);
Preference<bool> TextModeEditTransfers(CF<bool>("TextModeEditTransfers"), P<bool>(99), D<bool>(99), Default(true),
                                       AlwaysValid<bool>);
// Fixed at true, as no place that can hold a different value is in the chain.
Preference<bool> KeepAliveWithPwd(Default(true), AlwaysValid<bool>);
Preference<bool> DontPreserveDates(CF<bool>("DontPreserveDates"), P<bool>(104), D<bool>(104), Default(false),
                                   AlwaysValid<bool>);
Preference<bool> WarnInsecurePassword(CF<bool>("WarnInsecurePassword"), P<bool>(59), D<bool>(59), Default(false),
                                      AlwaysValid<bool>);
Preference<bool> WarnCleartextSecureServer(CF<bool>("WarnCleartextSecureServer"), P<bool>(71), D<bool>(71),
                                           Default(false), AlwaysValid<bool>);
Preference<bool> StrictCheckProtLevel(CF<bool>("StrictCheckProtLevel"), P<bool>(60), D<bool>(60), Default(true),
                                      AlwaysValid<bool>);
Preference<bool> ForwardableCredentials(CF<bool>("ForwardableCredentials"), P<bool>(61), D<bool>(61), Default(true),
                                        AlwaysValid<bool>);
Preference<bool> SendDummyPass(CF<bool>("SendDummyPass"), P<bool>(62), D<bool>(62), Default(false), AlwaysValid<bool>);
Preference<bool> UseGSSChannelBindings(CF<bool>("UseGSSChannelBindings"), P<bool>(100), D<bool>(100), Default(true),
                                       AlwaysValid<bool>);
// Opens at pane 1 in each run, since Transient has nothing to read and drops what is written.
Preference<PrefULong> PreferencesWindowPane(Transient<PrefULong>(), Default<PrefULong>(1), AlwaysValid<PrefULong>);
Preference<bool> RecordWindowMovement(CF<bool>("RecordWindowMovement"), Default(false), AlwaysValid<bool>);
Preference<bool> UploadShowHidden(CF<bool>("UploadShowHidden"), Default(false), AlwaysValid<bool>);
Preference<bool> UseDataConnectionMagic(CF<bool>("UseDataConnectionMagic"), Default(true), AlwaysValid<bool>);
// 0 is permitted here and is the default, whereas NewLineStyle starts at 1, so a value of one
// cannot simply be handed to the other.
Preference<SInt16> SFTPUploadTextEOLStyle(CF<SInt16>("SFTPUploadTextEOLStyle"), Default<SInt16>(0),
                                          OneOf16({0, 1, 2, 3}));
// UTF-8 unless chosen: what nearly every server speaks today. A stored choice
// is kept, since only a changed setting is ever written.
Preference<PrefULong> PreferredEncoding(CF<PrefULong>("PreferredEncoding"), D<PrefULong>(110),
                                        Default<PrefULong>(0x08000100),
                                        IsAvailableEncoding);
Preference<PrefULong> MaxRecentConnections(CF<PrefULong>("MaxRecentConnections"), Default<PrefULong>(10),
                                           AlwaysValid<PrefULong>);
// A marker more than a choice: false until something sets it, and then saved under its key for
// later runs.
Preference<bool> HaveAutomaticallyImportedShortcuts(CF<bool>("HaveAutomaticallyImportedShortcuts"), Default(false),
                                                    AlwaysValid<bool>);
Preference<bool> LowerCaseVMSNames(CF<bool>("LowerCaseVMSNames"), Default(false), AlwaysValid<bool>);
Preference<bool> ShowVMSVersionNumbers(CF<bool>("ShowVMSVersionNumbers"), Default(false), AlwaysValid<bool>);
// This and the next two settings start with Transient, so neither a recording nor a playback
// carries over into the next run.
Preference<bool> StreamLogPlayback(Transient<bool>(), Default(false), AlwaysValid<bool>);
Preference<bool> StreamLogRecording(Transient<bool>(), Default(false), AlwaysValid<bool>);
// The default has a name of length 0. Comparing two such values looks at no name bytes, so they
// are equal when volume and parent are.
Preference<FSSpec> StreamLogFile(Transient<FSSpec>(), Default(FSSpec{0, 0, {0}}), AlwaysValid<FSSpec>);
// From here to AutoDecodeBinHex the chains start with P and have no CF link. The values come from
// resources, the Internet settings or a constant, and the first storage fails an assertion if it
// is written to.
Preference<PrefULong> TextApplicationCreator(P<PrefULong>(3), IC<PrefULong, 3>(), D<PrefULong>(3),
                                             Default<PrefULong>(FOUR_CHAR_CODE("ttxt")), AlwaysValid<PrefULong>);
Preference<std::string> TextEditorName(P<std::string>(83), IC<std::string, 83>(), D<std::string>(83),
                                       Default<std::string>("BBEdit"), AlwaysValid<std::string>);
// The editor's creator code is looked up apart from its name, 82 here and 83 above, so the two
// need not come from the same place.
Preference<PrefULong> TextEditorCreator(P<PrefULong>(82), IC<PrefULong, 82>(), D<PrefULong>(82),
                                        Default<PrefULong>(FOUR_CHAR_CODE("R*ch")), AlwaysValid<PrefULong>);
Preference<std::string> ImageEditorName(P<std::string>(85), IC<std::string, 85>(), D<std::string>(85),
                                        Default<std::string>("GraphicConverter"), AlwaysValid<std::string>);
Preference<PrefULong> ImageEditorCreator(P<PrefULong>(84), IC<PrefULong, 84>(), D<PrefULong>(84),
                                         Default<PrefULong>(FOUR_CHAR_CODE("GKON")), AlwaysValid<PrefULong>);
// The code starts four bytes into resource 24, in PREF and DPRF alike. The Internet settings entry
// has the same number but no offset, as it is a value by itself.
Preference<PrefULong> DataApplicationCreator(P<PrefULong>(24, 4), IC<PrefULong, 24>(), D<PrefULong>(24, 4),
                                             Default<PrefULong>(FOUR_CHAR_CODE("????")), AlwaysValid<PrefULong>);
// The four extension settings differ in their defaults: BinHex and MacBinary are on, text and data
// are off.
Preference<bool> AppendTextExtension(P<bool>(44), D<bool>(44), Default(false), AlwaysValid<bool>);
Preference<bool> AppendBinHexExtension(P<bool>(45), D<bool>(45), Default(true), AlwaysValid<bool>);
Preference<bool> AppendMacBinaryExtension(P<bool>(46), D<bool>(46), Default(true), AlwaysValid<bool>);
Preference<bool> AppendDataExtension(P<bool>(67), D<bool>(67), Default(false), AlwaysValid<bool>);
// With no resource to say otherwise, each of the five decoders is on.
Preference<bool> AutoDecodeStuffIt(P<bool>(5), D<bool>(5), Default(true), AlwaysValid<bool>);
Preference<bool> AutoDecodeMacHost(P<bool>(8), D<bool>(8), Default(true), AlwaysValid<bool>);
Preference<bool> AutoDecodeMacBinary(P<bool>(7), D<bool>(7), Default(true), AlwaysValid<bool>);
Preference<bool> AutoDecodeAppleSingle(P<bool>(9), D<bool>(9), Default(true), AlwaysValid<bool>);
Preference<bool> AutoDecodeBinHex(P<bool>(10), D<bool>(10), Default(true), AlwaysValid<bool>);
// Starts with CF again, so unlike the settings just above it can be saved. It is defined last and
// therefore built after them.
Preference<bool> DebugMenuVisible(CF<bool>("DebugMenuVisible"), Default(false), AlwaysValid<bool>);
