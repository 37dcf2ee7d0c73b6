/*
 * Answers the core events sent to the application object: counting its elements, reading a
 * property or its size, and setting a property. HandleApplicationEvent takes a token already
 * resolved, finds the property's row in one static table, and lets the row's kind choose the
 * reader or writer. The row also points at the preference behind a setting, so reading and writing
 * go to the same stored value. Writers check a value before they store it, and
 * SetApplicationProperty saves the preferences once a setting has been stored. Process name,
 * window visibility and shortcut count come from hooks that may be unset, so they are tested
 * before each call.
 */
#include "scripting/ApplicationObject.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/ServerTransfer.h"
#include "files/Alias.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TransferMode.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/ProgramWindowProperties.h"
#include "scripting/Tokens.h"
#include "scripting/WindowList.h"

#include <unistd.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using Kind = ApplicationValueKind;

// The status for a value that was read well enough but that the setting does not take, as opposed
// to the coercion errors of a value that could not be read.
constexpr OSErr kWriteDenied = -10006;
constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kShortType = FOUR_CHAR_CODE("shor");
// Counted in bytes of UTF-8, not in characters.
constexpr size_t kVersionLimit = 99;
constexpr const char* kDesktopSuffix = ".desktop";
constexpr OSType kApplicationCreator = FOUR_CHAR_CODE("QuLT");

// The standard properties first, then the settings, as scripts look them up.
const std::vector<ApplicationProperty>& BuildProperties() {
  // A row's kind must match the type its pointer has in the variant, because the readers and
  // writers call std::get on the strength of the kind alone and a mismatch throws. A new
  // kFileTypeFlag row also needs an entry in kFileTypeFlags, a new enumerated row a case in both
  // enumerator functions, and a new numeric row an entry in kNumberRanges if its limits are to be
  // explained to the script.
  static const std::vector<ApplicationProperty> properties = {
      {FOUR_CHAR_CODE("pcls"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pbst"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("deft"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pnam"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("vers"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pisf"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pins"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pusl"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("sele"), Kind::kStandard, {}},
      {FOUR_CHAR_CODE("pcli"), Kind::kStandard, {}},

      {FOUR_CHAR_CODE("pTkl"), Kind::kBoolean, &TickleServer},
      {FOUR_CHAR_CODE("pTdT"), Kind::kBoolean, &TickleDuringTransfers},
      {FOUR_CHAR_CODE("pMgs"), Kind::kBoolean, &DisplayMessages},
      {FOUR_CHAR_CODE("pTpI"), Kind::kBoolean, &UseTypeImage},
      {FOUR_CHAR_CODE("pODF"), Kind::kBoolean, &OmitDotFiles},
      {FOUR_CHAR_CODE("pDUD"), Kind::kBoolean, &DontUploadDotFiles},
      {FOUR_CHAR_CODE("pSSD"), Kind::kBoolean, &ShowConnectWindow},
      {FOUR_CHAR_CODE("pPSV"), Kind::kBoolean, &PreferPassiveMode},
      {FOUR_CHAR_CODE("pEPS"), Kind::kBoolean, &PreferEpsv},
      {FOUR_CHAR_CODE("pAAU"), Kind::kBoolean, &AskAboutUnknownHosts},
      {FOUR_CHAR_CODE("pSks"), Kind::kBoolean, &UseSocksGateway},
      {FOUR_CHAR_CODE("pPxy"), Kind::kBoolean, &UseProxyServer},
      {FOUR_CHAR_CODE("pTMX"), Kind::kBoolean, &TextModeEditTransfers},
      {FOUR_CHAR_CODE("p!PD"), Kind::kBoolean, &DontPreserveDates},
      {FOUR_CHAR_CODE("pOvw"), Kind::kBoolean, &OverwriteFiles},
      {FOUR_CHAR_CODE("pCSN"), Kind::kBoolean, &CaseSensitiveNames},
      {FOUR_CHAR_CODE("pFFS"), Kind::kBoolean, &FoldersFirstSorting},
      {FOUR_CHAR_CODE("pEcN"), Kind::kBoolean, &EncodedNames},
      {FOUR_CHAR_CODE("pADC"), Kind::kBoolean, &PowerUserAsync},
      {FOUR_CHAR_CODE("pMIF"), Kind::kBoolean, &MysteryItemsAreFiles},
      {FOUR_CHAR_CODE("pUDF"), Kind::kBoolean, &UseDownloadFolder},
      {FOUR_CHAR_CODE("pIgC"), Kind::kBoolean, &IgnoreCache},
      {FOUR_CHAR_CODE("pACU"), Kind::kBoolean, &AutoCheckForUpdates},
      {FOUR_CHAR_CODE("pDXf"), Kind::kBoolean, &FancyTransfers},
      {FOUR_CHAR_CODE("pSM5"), Kind::kBoolean, &SkeyMD5},
      {FOUR_CHAR_CODE("p!AD"), Kind::kBoolean, &NoAdat},
      {FOUR_CHAR_CODE("p!MB"), Kind::kBoolean, &NoMacb},
      {FOUR_CHAR_CODE("p!MD"), Kind::kBoolean, &NoMdtm},
      {FOUR_CHAR_CODE("pUL-"), Kind::kBoolean, &UnixListDashAL},
      {FOUR_CHAR_CODE("pBli"), Kind::kBoolean, &NotifyBlinkIcon},
      {FOUR_CHAR_CODE("pWIP"), Kind::kBoolean, &WarnInsecurePassword},
      {FOUR_CHAR_CODE("pWCS"), Kind::kBoolean, &WarnCleartextSecureServer},
      {FOUR_CHAR_CODE("pSCP"), Kind::kBoolean, &StrictCheckProtLevel},
      {FOUR_CHAR_CODE("pFCr"), Kind::kBoolean, &ForwardableCredentials},
      {FOUR_CHAR_CODE("pSDP"), Kind::kBoolean, &SendDummyPass},
      {FOUR_CHAR_CODE("pGCB"), Kind::kBoolean, &UseGSSChannelBindings},

      {FOUR_CHAR_CODE("pCTo"), Kind::kShort, &CacheTimeout},
      {FOUR_CHAR_CODE("pTFS"), Kind::kShort, &DefaultFontSize},
      {FOUR_CHAR_CODE("pTbW"), Kind::kShort, &DefaultTabWidth},
      {FOUR_CHAR_CODE("pDBS"), Kind::kShort, &DefaultShortcutListFontSize},
      {FOUR_CHAR_CODE("pDTS"), Kind::kShort, &DefaultTransferWindowFontSize},
      {FOUR_CHAR_CODE("pMnP"), Kind::kUShort, &DataPortMin},
      {FOUR_CHAR_CODE("pMxP"), Kind::kUShort, &DataPortMax},
      {FOUR_CHAR_CODE("pSkP"), Kind::kUShort, &SocksGatewayPort},
      {FOUR_CHAR_CODE("pMCS"), Kind::kLong, &MaxCacheSize},
      {FOUR_CHAR_CODE("pRDy"), Kind::kLong, &RetryDelay},

      {FOUR_CHAR_CODE("pTFt"), Kind::kText, &DefaultFont},
      {FOUR_CHAR_CODE("pSkH"), Kind::kText, &SocksGateway},
      {FOUR_CHAR_CODE("pPxS"), Kind::kText, &ProxyServer},
      {FOUR_CHAR_CODE("pPUs"), Kind::kText, &ProxyUsername},
      {FOUR_CHAR_CODE("pPPw"), Kind::kText, &ProxyPassword},
      {FOUR_CHAR_CODE("pDBF"), Kind::kText, &DefaultShortcutListFont},
      {FOUR_CHAR_CODE("pDTF"), Kind::kText, &DefaultTransferWindowFont},
      {FOUR_CHAR_CODE("pDSh"), Kind::kText, &DefaultShortcut},
      {FOUR_CHAR_CODE("pDPD"), Kind::kText, &DontProxyList},
      {FOUR_CHAR_CODE("pNfS"), Kind::kText, &NotifySound},

      {FOUR_CHAR_CODE("pESt"), Kind::kEnumerated, &NewLineStyle},
      {FOUR_CHAR_CODE("pUBF"), Kind::kEnumerated, &DefaultBinaryUploadFormat},
      {FOUR_CHAR_CODE("pSkV"), Kind::kEnumerated, &SocksVersion},
      {FOUR_CHAR_CODE("pPTy"), Kind::kEnumerated, &ProxyType},
      {FOUR_CHAR_CODE("pDDM"), Kind::kEnumerated, &DefaultDownloadMode},
      {FOUR_CHAR_CODE("pNfO"), Kind::kEnumerated, &NotifyOptions},
      {FOUR_CHAR_CODE("pPEc"), Kind::kEnumerated, &PreferredEncoding},

      {FOUR_CHAR_CODE("pBhx"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pMb2"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pASg"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pMHt"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pSit"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pATS"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pAHS"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pABS"), Kind::kFileTypeFlag, {}},
      {FOUR_CHAR_CODE("pAIS"), Kind::kFileTypeFlag, {}},

      {FOUR_CHAR_CODE("pDDr"), Kind::kFile, {}},
      {FOUR_CHAR_CODE("pETE"), Kind::kFile, {}},
      {FOUR_CHAR_CODE("pEIE"), Kind::kFile, {}},
      {FOUR_CHAR_CODE("pFHp"), Kind::kFile, {}},
      {FOUR_CHAR_CODE("pSHp"), Kind::kFile, {}},
      {FOUR_CHAR_CODE("prdl"), Kind::kSetOnly, {}},
      {FOUR_CHAR_CODE("pwrl"), Kind::kSetOnly, {}},
  };
  return properties;
}

// The flag of a well-known type that a file type property reads and sets.
struct FileTypeFlag {
  DescType code;
  // A pointer to member rather than a type, so the table can be built without touching the
  // well-known types; TypeOf applies it when a property is used.
  LazyType WellKnownTypeHandles::*type;
  bool auto_decode;  // else: append the extension to uploaded names
};

// One well-known type can stand here twice, once for each flag: binhex is the decode flag under
// 'pBhx' and the append-extension flag under 'pAHS'. The code, not the type, is therefore the key.
const FileTypeFlag kFileTypeFlags[] = {
    {FOUR_CHAR_CODE("pBhx"), &WellKnownTypeHandles::binhex, true},
    {FOUR_CHAR_CODE("pMb2"), &WellKnownTypeHandles::macbinary, true},
    {FOUR_CHAR_CODE("pASg"), &WellKnownTypeHandles::applesingle, true},
    {FOUR_CHAR_CODE("pMHt"), &WellKnownTypeHandles::machost, true},
    {FOUR_CHAR_CODE("pSit"), &WellKnownTypeHandles::stuffit, true},
    {FOUR_CHAR_CODE("pATS"), &WellKnownTypeHandles::text, false},
    {FOUR_CHAR_CODE("pAHS"), &WellKnownTypeHandles::binhex, false},
    {FOUR_CHAR_CODE("pABS"), &WellKnownTypeHandles::macbinary, false},
    {FOUR_CHAR_CODE("pAIS"), &WellKnownTypeHandles::data, false},
};

// Null for a code without an entry. The property reader and writer dereference the answer
// unchecked, which holds as long as every kFileTypeFlag row of the property table has its entry
// here.
const FileTypeFlag* FindFileTypeFlag(DescType code) {
  for (const FileTypeFlag& flag : kFileTypeFlags)
    if (flag.code == code) return &flag;
  return nullptr;
}

// Both callers run this inside Guarded, so an exception while the type is resolved becomes a
// status instead of leaving the event handler.
AbstractType TypeOf(const FileTypeFlag& flag) { return (WellKnownTypes().*(flag.type)).Resolve(); }

// Runs code that may throw the program's errors; their status is answered.
template <class Body>
OSErr Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    // The cast narrows the status to 16 bits, so a nonzero status can turn into 0: -65536 would.
    OSErr status = OSErr(LogCurrentExceptionAndGetStatus());
    // Tested after the narrowing, so that a caught exception can't be reported as success.
    return status == noErr ? OSErr(errAEEventFailed) : status;
  }
}

// The descriptor's data is a single byte, 1 or 0, whatever the size of the compiler's bool.
OSErr MakeBooleanDesc(bool value, AEDesc* result) {
  const UInt8 byte = value ? 1 : 0;
  return MakeDescFromBytes(&byte, 1, kBooleanType, result);
}

OSErr MakeFileRefDesc(const Utilities::FileRef& file, AEDesc* result) {
  return MakeFileDesc(file.GetFSSpec(), typeAlias, result);
}

// The application a helper's creator code names, when one is there.
std::optional<Utilities::FileRef> ApplicationOfCreator(OSType creator) {
  FSRef ref;
  std::string path;
  if (LSFindApplicationForInfo(creator, nullptr, nullptr, &ref, &path) != noErr) return std::nullopt;
  return Utilities::FileRef(ref, false);
}

// The path of the running executable, or an empty string when the link cannot be read. DesktopIDOf
// compares it with an application's path to recognise this program.
std::string RunningProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure returns -1 and must not be used as a length.
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// The desktop file ID scripts name the application by; empty for one with
// no desktop entry. This program is its own entry even when run from the
// build.
std::string DesktopIDOf(ApplicationRef application) {
  const std::string id = application.GetBundleID();
  // A bundle ID of "editor" becomes "editor.desktop".
  if (!id.empty()) return id + kDesktopSuffix;
  const std::optional<Utilities::FileRef> file = application.GetFileRefIfExists();
  return file && file->GetPath() == RunningProgram() ? std::string(kQuoltDesktopEntry) : std::string();
}

// Empty both when no entry has this ID and when the entry's path cannot be turned into a file
// reference, so callers see one kind of failure for the two.
std::optional<ApplicationRef> ApplicationOfDesktopID(const std::string& id) {
  const std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(id);
  if (!entry) return std::nullopt;
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(entry->path.c_str()), &ref, nullptr) != noErr) return std::nullopt;
  return ApplicationRef(Utilities::FileRef(ref, false));
}

// A text that names a desktop entry rather than a file.
bool IsDesktopIDText(const AEDesc* desc, std::string* id) {
  // Other descriptor types, such as aliases, are left for the caller to read as files.
  const DescType type = desc->descriptorType;
  if (type != typeChar && type != typeUTF8Text && type != typeUnicodeText) return false;
  std::string text;
  // Unicode text is first coerced to plain text, since the string is then read from that
  // descriptor; a failed coercion means "not an ID" and is not an error.
  if (type == typeUnicodeText) {
    ScopedDesc plain;
    if (AECoerceDesc(desc, typeChar, &plain) != noErr || GetUTF8StringFromDesc(plain.get(), &text) != noErr)
      return false;
  } else if (GetUTF8StringFromDesc(desc, &text) != noErr) {
    return false;
  }
  if (text.empty() || text[0] == '/' || text.find("://") != std::string::npos) return false;
  *id = text;
  return true;
}

// The ftp or sftp helper as scripts name it: this program, or another
// application's desktop entry while it is installed.
OSErr GetHelperProperty(const std::optional<ICAppSpec>& helper, AEDesc* result) {
  if (!helper) return errAENoSuchObject;
  // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1, without a
  // terminator to rely on.
  const std::string id(reinterpret_cast<const char*>(helper->name + 1), helper->name[0]);
  // This program is recognised by either its creator code or its desktop ID, and is answered by
  // the same ID in both cases, without looking it up as installed.
  if (helper->fCreator == kApplicationCreator || id == kQuoltDesktopEntry)
    return MakeStringDesc(kQuoltDesktopEntry, typeChar, result);
  // A nonzero creator decides alone. The name is not tried as a second chance when no application
  // has that creator.
  if (helper->fCreator != 0) {
    std::optional<Utilities::FileRef> file = ApplicationOfCreator(helper->fCreator);
    if (!file) return errAENoSuchObject;
    return MakeApplicationDesc(ApplicationRef(*file), result);
  }
  // With no creator the name is taken as a desktop ID, and a helper whose entry has since gone is
  // answered as missing.
  if (id.empty() || !LSFindDesktopEntry(id)) return errAENoSuchObject;
  return MakeStringDesc(id, typeChar, result);
}

// Makes the application the scheme's handler, as the Preferences window does.
OSErr SetHelperProperty(bool ftp, ApplicationRef application) {
  const std::string id = DesktopIDOf(application);
  // This program registers itself by creator code, others by desktop ID. GetHelperProperty
  // recognises both forms when the setting is read back.
  if (id == kQuoltDesktopEntry)
    return ftp ? RegisterAsFTPHelper(kApplicationCreator) : RegisterAsSFTPHelper(kApplicationCreator);
  // Only a desktop entry can be the desktop's handler of a scheme.
  if (id.empty()) return kLSApplicationNotFoundErr;
  return ftp ? RegisterFTPHelper(id) : RegisterSFTPHelper(id);
}

std::string VersionText() {
  std::string text;
  // The value is borrowed under Core Foundation's Get rule, so it is not released here. A missing
  // key or a value that is no string leaves the version text empty.
  CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("CFBundleShortVersionString"));
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
    text = CFStringToUTF8String(static_cast<CFStringRef>(value));
  if (text.size() > kVersionLimit) text.resize(kVersionLimit);
  return text;
}

// The clipboard's flavors that scripts see, in this order: its text (UTF-8
// here, whether a script calls it 'TEXT' or 'utf8') and the program's own
// shortcuts. Other flavors have no place on this desktop's clipboard.
constexpr ScrapFlavorType kClipboardFlavors[] = {FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("STCT")};

// Folds the two names of text into the one flavor stored. Other types pass through unchanged, and
// IsClipboardFlavor decides afterwards whether they are kept.
ScrapFlavorType ClipboardFlavorOf(DescType type) {
  return type == FOUR_CHAR_CODE("utf8") ? FOUR_CHAR_CODE("TEXT") : type;
}

bool IsClipboardFlavor(ScrapFlavorType flavor) {
  for (ScrapFlavorType known : kClipboardFlavors)
    if (known == flavor) return true;
  return false;
}

// Builds a list with one item for each known flavor present, the item's type being the flavor. An
// empty clipboard therefore gives an empty list, not an error.
OSErr GetClipboard(AEDesc* result) {
  OSErr status = AECreateList(nullptr, 0, false, result);
  ScrapRef scrap = nullptr;
  if (status == noErr) status = OSErr(UCarbon::GetCurrentScrap(&scrap));
  for (ScrapFlavorType flavor : kClipboardFlavors) {
    if (status != noErr) break;
    ScrapFlavorFlags flags = 0;
    // A flavor that is not on the clipboard is skipped; only a failure on one that is there ends
    // the loop with an error.
    if (GetScrapFlavorFlags(scrap, flavor, &flags) != noErr) continue;
    Size size = 0;
    status = OSErr(UCarbon::GetScrapFlavorSize(scrap, flavor, &size));
    if (status != noErr) break;
    std::vector<UInt8> bytes(static_cast<size_t>(size));
    // The size goes in as the buffer's capacity and comes back as the number of bytes delivered,
    // which is what the list item is made with.
    status = OSErr(UCarbon::GetScrapFlavorData(scrap, flavor, &size, bytes.data()));
    if (status == noErr) status = AEPutPtr(result, 0, flavor, bytes.data(), size);
  }
  // A half-built list is never handed out with an error status.
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// Replaces the whole clipboard with the items given. Items of unknown types are dropped silently,
// so a list holding nothing else succeeds and leaves the clipboard empty.
OSErr SetClipboard(const AEDesc* data) {
  AEDesc list;
  InitNullDesc(&list);
  OSErr status = noErr;
  if (data->descriptorType == typeAEList) {
    status = AEDuplicateDesc(data, &list);
  } else {
    // One value stands for a list of itself.
    status = AECreateList(nullptr, 0, false, &list);
    if (status == noErr) status = AEPutDesc(&list, 0, data);
  }
  // The clipboard is cleared only once the list is in hand, so a failure up to here leaves the old
  // contents. A failure after it does not bring them back.
  if (status == noErr) status = OSErr(UCarbon::ClearCurrentScrap());
  ScrapRef scrap = nullptr;
  // Must follow the clearing: ClearCurrentScrap starts a new scrap, and a reference obtained
  // earlier would no longer be the current one.
  if (status == noErr) status = OSErr(UCarbon::GetCurrentScrap(&scrap));
  long count = 0;
  if (status == noErr) status = AECountItems(&list, &count);
  // Apple event lists count from 1, so the last index is the count itself.
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    status = AEGetNthDesc(&list, i, typeWildCard, nullptr, &item);
    if (status != noErr) break;
    const ScrapFlavorType flavor = ClipboardFlavorOf(item.descriptorType);
    if (!IsClipboardFlavor(flavor)) {
      // Each item fetched is a descriptor of its own, to be released on this path as well as at
      // the end of the loop body.
      ReleaseDesc(&item);
      continue;
    }
    std::vector<UInt8> bytes(size_t(UCarbon::AEGetDescDataSize(&item)));
    status = UCarbon::AEGetDescData(&item, bytes.data(), Size(bytes.size()));
    if (status == noErr)
      status = OSErr(UCarbon::PutScrapFlavor(scrap, flavor, kScrapFlavorMaskNone, Size(bytes.size()), bytes.data()));
    ReleaseDesc(&item);
  }
  ReleaseDesc(&list);
  return status;
}

// Reads the properties that are no settings. Listed codes without a case here, 'pins' and 'pusl',
// reach the default and are answered as missing objects.
OSErr GetStandardProperty(DescType code, AEDesc* result) {
  switch (code) {
    case FOUR_CHAR_CODE("pcls"):
    case FOUR_CHAR_CODE("pbst"): return MakeOSTypeDesc(cApplication, typeType, result);
    case FOUR_CHAR_CODE("deft"): return MakeOSTypeDesc(typeObjectSpecifier, typeType, result);
    case FOUR_CHAR_CODE("pnam"): {
      const auto& name = application_object_hooks().process_name;
      // Without the hook there is no name to give, and the script gets an error rather than an
      // empty name.
      if (!name) return errAEEventFailed;
      return MakeStringDesc(name(), typeChar, result);
    }
    case FOUR_CHAR_CODE("vers"): return MakeStringDesc(VersionText(), typeChar, result);
    case FOUR_CHAR_CODE("pisf"): {
      const auto& frontmost = application_object_hooks().frontmost;
      // With no hook set the application counts as frontmost.
      return MakeBooleanDesc(!frontmost || frontmost(), result);
    }
    case FOUR_CHAR_CODE("pcli"): return GetClipboard(result);
    // The selection belongs to the front program window; the insertion
    // location and the user selection are never answered.
    case FOUR_CHAR_CODE("sele"): {
      WindowRef front = FrontWindow();
      // All three tests must pass before a token is built: there is a front window, it is visible,
      // and it is a program window.
      if (front == nullptr || !UCarbon::IsWindowVisible(front) || !IsProgramWindow(front)) return errAENoSuchObject;
      // The request is handed on by building the token that "selection of the front window" would
      // have: the window's class, the window itself and the same property code. The window's own
      // property reader then answers it.
      TokenRecord selection;
      selection.object_class = WindowKindToClass(UCarbon::GetWindowKind(front));
      selection.is_property = 1;
      selection.property_code = code;
      selection.window = front;
      selection.window_kind = UCarbon::GetWindowKind(front);
      return GetProgramWindowProperty(selection, result);
    }
    default: return errAENoSuchObject;
  }
}

// Reads the folder, editor and helper settings. The whole body is guarded because resolving
// aliases and types can throw.
OSErr GetFileProperty(DescType code, AEDesc* result) {
  return Guarded([&]() -> OSErr {
    switch (code) {
      case FOUR_CHAR_CODE("pDDr"): {
        std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
        // GetApplicationProperty has already set the result to null, so success with nothing
        // written means "no folder". When no type is requested, the reply then carries no direct
        // object.
        if (!folder) return noErr;  // a null answer
        return MakeFileRefDesc(*folder, result);
      }
      case FOUR_CHAR_CODE("pETE"):
      case FOUR_CHAR_CODE("pEIE"): {
        LazyType& type = code == FOUR_CHAR_CODE("pETE") ? WellKnownTypes().text : WellKnownTypes().image;
        std::optional<ApplicationRef> editor = type.Resolve().GetPreferredEditor();
        // An editor that is still recorded but whose file is gone is treated like no editor at
        // all.
        if (!editor || !editor->GetFileRefIfExists()) return errAENoSuchObject;
        return MakeApplicationDesc(*editor, result);
      }
      default:
        // Only 'pFHp' and 'pSHp' get here, since the other codes of this kind have cases and the
        // log files are of kind kSetOnly.
        return GetHelperProperty(
            code == FOUR_CHAR_CODE("pFHp") ? GetInternetConfigFTPHelper() : GetInternetConfigSFTPHelper(), result);
    }
  });
}

template <class Slot>
struct IsNumberSlot : std::false_type {};
// bool has to be excluded by name because std::is_arithmetic counts it as a number. The type
// member exists for each Preference, number or not, so value must be tested before it is relied
// on.
template <class T>
struct IsNumberSlot<Preference<T>> : std::bool_constant<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> {
  using type = T;
};

// Enumerated settings are stored in integers of different types; this brings them to one so that
// ApplicationEnumeratorOf need not know which. A slot that holds no number gives 0.
SInt32 StoredNumber(const ApplicationPreferenceSlot& slot) {
  return std::visit(
      [](auto preference) -> SInt32 {
        using Slot = std::remove_pointer_t<decltype(preference)>;
        // The branch has to be if constexpr: visit instantiates the lambda for every slot type,
        // and the cast would not compile for a text preference.
        if constexpr (IsNumberSlot<Slot>::value)
          return SInt32(preference->Get());
        else
          return 0;
      },
      slot);
}

// Turns a stored setting into a descriptor. Each std::get relies on the table row pairing the kind
// with the right pointer type.
OSErr GetPreferenceProperty(const ApplicationProperty& property, AEDesc* result) {
  return Guarded([&]() -> OSErr {
    switch (property.kind) {
      case Kind::kBoolean: return MakeBooleanDesc(std::get<Preference<bool>*>(property.preference)->Get(), result);
      case Kind::kShort:
        return MakeShortDesc(std::get<Preference<SInt16>*>(property.preference)->Get(), kShortType, result);
      case Kind::kUShort:
        // Sent as a 32-bit number because a port can exceed 32767: as a signed short, 65535 would
        // reach the script as -1.
        return MakeLongDesc(std::get<Preference<UInt16>*>(property.preference)->Get(), typeSInt32, result);
      case Kind::kLong:
        return MakeLongDesc(std::get<Preference<PrefLong>*>(property.preference)->Get(), typeSInt32, result);
      case Kind::kText:
        return MakeStringDesc(std::get<Preference<std::string>*>(property.preference)->Get(), typeChar, result);
      case Kind::kEnumerated:
        return MakeOSTypeDesc(ApplicationEnumeratorOf(property.code, StoredNumber(property.preference)), typeEnumerated,
                              result);
      case Kind::kFileTypeFlag: {
        const FileTypeFlag& flag = *FindFileTypeFlag(property.code);
        AbstractType type = TypeOf(flag);
        return MakeBooleanDesc(flag.auto_decode ? type.GetAutoDecode() : type.GetAppendOutgoingExtension(), result);
      }
      // Standard, file and set-only properties are sorted out by GetApplicationProperty before
      // this function is called.
      default: return errAENoSuchObject;
    }
  });
}

std::string SettingName(DescType code) {
  return (boost::format(Localize("The setting %1%", "Script error; %1% = the setting's code")) % CodeText(code)).str();
}

// The numbers a numeric setting can use: a port is 1-65535, the data
// connections' ports 1024 and up (lower ones are never used for them).
struct NumberRange {
  DescType code;
  // Both ends are allowed values. They are 64 bits wide, like the parameters of RefuseNumber, so
  // the widest limits compare without overflow.
  SInt64 low, high;
};
// A code without a row passes the range check and is left to the setter's own tests. The low ends
// matter even where the type is signed: -5 would fit a 16-bit setting, but 'pTbW' starts at 0.
constexpr NumberRange kNumberRanges[] = {
    {FOUR_CHAR_CODE("pCTo"), 0, 32767},      {FOUR_CHAR_CODE("pTFS"), 0, 32767},
    {FOUR_CHAR_CODE("pTbW"), 0, 32767},      {FOUR_CHAR_CODE("pDBS"), 0, 32767},
    {FOUR_CHAR_CODE("pDTS"), 0, 32767},      {FOUR_CHAR_CODE("pMnP"), 1024, 65535},
    {FOUR_CHAR_CODE("pMxP"), 1024, 65535},   {FOUR_CHAR_CODE("pSkP"), 1, 65535},
    {FOUR_CHAR_CODE("pMCS"), 0, 2147483647}, {FOUR_CHAR_CODE("pRDy"), 0, 2147483647},
};

// Leaves the reason in words through NoteEventFailure and returns the status, so a caller can
// refuse with a single return.
OSErr RefuseNumber(DescType code, SInt64 value, SInt64 low, SInt64 high) {
  NoteEventFailure((boost::format(Localize("%1% takes a number from %2% to %3%; %4% is outside that range.",
                                           "Script error; %1% = the setting, %2%, %3% = the first and last number it "
                                           "takes, %4% = the number given")) %
                    SettingName(code) % low % high % value)
                       .str());
  return kWriteDenied;
}

// A number outside the setting's range is refused with the range named.
OSErr CheckNumberRange(DescType code, const AEDesc* data) {
  SInt32 value = 0;
  if (GetLongFromDesc(data, &value) != noErr) return noErr;  // the setter reports what it cannot read
  // Example: 80 for 'pMnP' is below 1024 and is refused with "1024 to 65535" in the reason, while
  // 1024 itself passes.
  for (const NumberRange& range : kNumberRanges)
    if (range.code == code && (value < range.low || value > range.high))
      return RefuseNumber(code, value, range.low, range.high);
  return noErr;
}

template <class T>
OSErr StoreIfAccepted(Preference<T>& preference, const T& value) {
  // The preference is asked before it is set, so a refused value leaves the old one in place.
  if (!preference.Accepts(value)) return kWriteDenied;
  preference.Set(value);
  return noErr;
}

// Works in two steps: the script's four-character code becomes the setting's number, with unknown
// codes refused there, and the number is then stored in whatever integer type the slot has.
OSErr SetEnumeratedProperty(const ApplicationProperty& property, const AEDesc* data) {
  OSType enumerator = 0;
  OSErr status = GetOSTypeFromDesc(data, &enumerator);
  SInt32 value = 0;
  if (status == noErr) status = ApplicationValueOfEnumerator(property.code, enumerator, &value);
  if (status != noErr) return status;
  // The slot's type is known only at run time, so visit supplies the type that the range test and
  // the store need.
  return std::visit(
      [&](auto preference) -> OSErr {
        using Slot = std::remove_pointer_t<decltype(preference)>;
        if constexpr (IsNumberSlot<Slot>::value) {
          using T = typename IsNumberSlot<Slot>::type;
          // A value outside the setting's type is refused, never cut.
          if (SInt64(value) != SInt64(T(value))) return kWriteDenied;
          // Reached only when the round trip kept the value. With a 16-bit slot, 70000 would come
          // back as 4464 and has already been refused.
          return StoreIfAccepted(*preference, T(value));
        } else {
          // Needed for the slot types that are not numbers, for which the lambda is compiled too.
          return errAENotModifiable;
        }
      },
      property.preference);
}

// 'pSkH': "host:port" sets both the gateway and its port; a host alone
// sets the SOCKS default port.
OSErr SetSocksGateway(const AEDesc* data) {
  std::string text;
  OSErr status = GetUTF8StringFromDesc(data, &text);
  if (status != noErr) return status;
  // Splits the text into host and port. When no port is written, GetPort supplies the one that the
  // SOCKS protocol implies.
  HostAddress address(Protocol::SOCKS, text);
  if (address.HasExplicitPort()) {
    // The port is read here whole: the address reader keeps only its low
    // 16 bits, so 99999 would become another port.
    const std::string port = text.substr(text.find_last_of(": ") + 1);
    // At most five characters, all digits: this keeps std::stol from throwing on empty,
    // non-numeric or huge text, as nothing here would catch it. The order of the conditions in the
    // next test relies on this.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(port) < 1 || std::stol(port) > 65535) {
      NoteEventFailure((boost::format(Localize("%1% takes a host name, with a colon and a port from 1 to 65535 when "
                                               "the port is not 1080; \"%2%\" has no such port.",
                                               "Script error; %1% = the setting, %2% = the text given")) %
                        SettingName(FOUR_CHAR_CODE("pSkH")) % text)
                           .str());
      return kWriteDenied;
    }
  }
  // Both halves are checked before either is stored, so a refused port cannot leave a new host
  // paired with the old port.
  if (!SocksGateway.Accepts(address.GetHost()) || !SocksGatewayPort.Accepts(address.GetPort())) return kWriteDenied;
  SocksGateway.Set(address.GetHost());
  SocksGatewayPort.Set(address.GetPort());
  return noErr;
}

// Sets an editor or a helper. A success from GetApplicationFromDesc means the optional is filled,
// which the dereferences below depend on.
OSErr SetApplicationFileProperty(DescType code, const AEDesc* data) {
  std::optional<ApplicationRef> application;
  OSErr status = GetApplicationFromDesc(data, &application);
  if (status != noErr) return status;
  return Guarded([&]() -> OSErr {
    switch (code) {
      case FOUR_CHAR_CODE("pETE"): WellKnownTypes().text.Resolve().SetPreferredEditor(*application); return noErr;
      case FOUR_CHAR_CODE("pEIE"): WellKnownTypes().image.Resolve().SetPreferredEditor(*application); return noErr;
      default: return SetHelperProperty(code == FOUR_CHAR_CODE("pFHp"), *application);
    }
  });
}

OSErr SetFileProperty(DescType code, const AEDesc* data) {
  // These four name an application, which may be given as a desktop ID; the remaining codes need a
  // real file specification and would reject such a text.
  if (code == FOUR_CHAR_CODE("pETE") || code == FOUR_CHAR_CODE("pEIE") || code == FOUR_CHAR_CODE("pFHp") ||
      code == FOUR_CHAR_CODE("pSHp"))
    return SetApplicationFileProperty(code, data);
  FSSpec spec;
  OSErr status = GetFSSpecFromDesc(data, &spec);
  if (status != noErr) return status;
  return Guarded([&]() -> OSErr {
    Utilities::FileRef file(spec, true);
    switch (code) {
      case FOUR_CHAR_CODE("pDDr"): DownloadFolder.Set(Utilities::Alias(file)); return noErr;
      default: {
        // 'prdl' plays the connection log back; 'pwrl' records to it.
        const bool recording = code == FOUR_CHAR_CODE("pwrl");
        // The one file serves both log settings, and the two flags are always set to opposite
        // values. Setting 'pwrl' after 'prdl' thus switches from playback to recording instead of
        // turning both on.
        StreamLogFile.Set(spec);
        StreamLogPlayback.Set(!recording);
        StreamLogRecording.Set(recording);
        return noErr;
      }
    }
  });
}

// Writes a setting by its kind and reports a refusal as a status. It does not save;
// SetApplicationProperty does that after a success.
OSErr SetPreferenceProperty(const ApplicationProperty& property, const AEDesc* data) {
  // Run ahead of the setters because they test only the width of the type and what the preference
  // accepts, and give no reason in words. For 70000 sent to 'pSkP' the script learns the allowed
  // range.
  if (property.kind == Kind::kShort || property.kind == Kind::kUShort || property.kind == Kind::kLong) {
    const OSErr status = CheckNumberRange(property.code, data);
    if (status != noErr) return status;
  }
  switch (property.kind) {
    case Kind::kBoolean: {
      OSErr status = SetBoolPreferenceFromDesc(*std::get<Preference<bool>*>(property.preference), data);
      // A separate variable holds the value in use, so it must be refreshed along with the
      // preference. It is read back from the preference, and only after a successful store.
      if (status == noErr && property.code == FOUR_CHAR_CODE("pDXf")) fancy_transfers = FancyTransfers.Get();
      return status;
    }
    case Kind::kShort: return SetShortPreferenceFromDesc(*std::get<Preference<SInt16>*>(property.preference), data);
    case Kind::kUShort: return SetUShortPreferenceFromDesc(*std::get<Preference<UInt16>*>(property.preference), data);
    case Kind::kLong: return SetLongPreferenceFromDesc(*std::get<Preference<PrefLong>*>(property.preference), data);
    case Kind::kText:
      // This text may carry a port that belongs to another setting, so it cannot go through the
      // plain text setter.
      if (property.code == FOUR_CHAR_CODE("pSkH")) return SetSocksGateway(data);
      return SetStringPreferenceFromDesc(*std::get<Preference<std::string>*>(property.preference), data);
    case Kind::kEnumerated: return SetEnumeratedProperty(property, data);
    case Kind::kFileTypeFlag: {
      Boolean value = false;
      // The value is read before any type is resolved, so unreadable data changes nothing.
      OSErr status = GetBooleanFromDesc(data, &value);
      if (status != noErr) return status;
      const FileTypeFlag& flag = *FindFileTypeFlag(property.code);
      return Guarded([&]() -> OSErr {
        AbstractType type = TypeOf(flag);
        if (flag.auto_decode)
          type.SetAutoDecode(value);
        else
          type.SetAppendOutgoingExtension(value);
        return noErr;
      });
    }
    case Kind::kFile:
    case Kind::kSetOnly: return SetFileProperty(property.code, data);
    // Standard properties have no setter here; the clipboard, the one that can be set, is handled
    // by SetApplicationProperty.
    default: return errAENotModifiable;
  }
}

}  // namespace

const std::vector<ApplicationProperty>& ApplicationProperties() { return BuildProperties(); }

// Null for an unknown code, which a reader reports as a missing object and a writer as not
// modifiable. The pointer stays valid for the life of the program because the table is static and
// never changed.
const ApplicationProperty* FindApplicationProperty(DescType code) {
  for (const ApplicationProperty& property : ApplicationProperties())
    if (property.code == code) return &property;
  return nullptr;
}

// Maps a stored number to the code that scripts see; ApplicationValueOfEnumerator goes the other
// way. An enumerated setting needs its case in both, or it can be read but not set, or set but not
// read.
OSType ApplicationEnumeratorOf(DescType code, SInt32 value) {
  switch (code) {
    case FOUR_CHAR_CODE("pESt"): return LineEndingToEnum(SInt16(value));
    case FOUR_CHAR_CODE("pUBF"): return FormatCodeToEnum(SInt16(value));
    case FOUR_CHAR_CODE("pSkV"): return SocksVersionToEnum(UInt16(value));
    case FOUR_CHAR_CODE("pPTy"): return ProxyTypeToEnum(SInt16(value));
    case FOUR_CHAR_CODE("pNfO"): return NotifyOptionToEnum(value);
    // The encoding number went through a signed 32-bit value, and casting back to unsigned
    // restores the same bits even when the number is above 2147483647.
    case FOUR_CHAR_CODE("pPEc"): return CodeForEncoding(CFStringEncoding(UInt32(value)));
    case FOUR_CHAR_CODE("pDDM"):
      for (const TransferMode& mode : GetTransferModes())
        if (mode.GetCode() == value) return mode.GetEnumeration();
      // A stored code that matches no mode is shown as the first mode, so the list of modes must
      // not be empty.
      return GetTransferModes().front().GetEnumeration();
    default: return 0;
  }
}

// Fills the value only when it returns noErr. A refusal goes through a helper that is given the
// accepted codes, or notes its own reason, so that the script can be told what the setting takes.
OSErr ApplicationValueOfEnumerator(DescType code, OSType enumerator, SInt32* value) {
  const std::string setting = SettingName(code);
  // An enumerator of no row is refused: read as a row's default it would
  // store a value the script never asked for.
  auto listed = [&](const std::vector<OSType>& taken) {
    return std::find(taken.begin(), taken.end(), enumerator) != taken.end();
  };
  switch (code) {
    case FOUR_CHAR_CODE("pESt"):
      if (!listed(LineEndingEnumerators()))
        return RefuseEnumerator(setting, enumerator, LineEndingEnumerators(), kWriteDenied);
      *value = EnumToLineEnding(enumerator);
      return noErr;
    case FOUR_CHAR_CODE("pUBF"): {
      // Only the formats that an upload of binary data can take.
      const SInt16 format = EnumToFormatCode(enumerator);
      if (format != 1 && format != 3 && format != 4 && format != 5 && format != 6 && format != 9) {
        std::vector<OSType> taken;
        // These numbers must stay the same as those in the condition above, or the message would
        // offer a format that is refused or hide one that is taken.
        for (SInt16 accepted : {1, 3, 4, 5, 6, 9}) taken.push_back(FormatCodeToEnum(accepted));
        return RefuseEnumerator(setting, enumerator, taken, errAEEventFailed);
      }
      *value = format;
      return noErr;
    }
    case FOUR_CHAR_CODE("pSkV"):
      if (!listed(SocksVersionEnumerators()))
        return RefuseEnumerator(setting, enumerator, SocksVersionEnumerators(), kWriteDenied);
      *value = EnumToSocksVersion(enumerator);
      return noErr;
    case FOUR_CHAR_CODE("pPTy"):
      if (!listed(ProxyTypeEnumerators()))
        return RefuseEnumerator(setting, enumerator, ProxyTypeEnumerators(), kWriteDenied);
      *value = EnumToProxyType(enumerator);
      return noErr;
    case FOUR_CHAR_CODE("pNfO"):
      if (!listed(NotifyOptionEnumerators()))
        return RefuseEnumerator(setting, enumerator, NotifyOptionEnumerators(), kWriteDenied);
      *value = EnumToNotifyOption(enumerator);
      return noErr;
    case FOUR_CHAR_CODE("pPEc"):
      if (!IsAvailableEncodingCode(enumerator)) {
        NoteEventFailure((boost::format(Localize("%1% takes the code of an encoding that Quolt has, such as eUTF (UTF-8); %2% "
                                                 "is not one.",
                                                 "Script error; %1% = the setting, %2% = the code given")) %
                          setting % CodeText(enumerator))
                             .str());
        return kWriteDenied;
      }
      *value = SInt32(EncodingForCode(enumerator));
      return noErr;
    case FOUR_CHAR_CODE("pDDM"): {
      // 'ctxt' is taken as another spelling of 'tTxt'. A refusal still quotes the code as the
      // script sent it.
      const OSType wanted = enumerator == FOUR_CHAR_CODE("ctxt") ? FOUR_CHAR_CODE("tTxt") : enumerator;
      std::vector<OSType> taken;
      for (const TransferMode& mode : GetTransferModes()) {
        // Collected while searching, so that a search that finds nothing ends with the full list
        // of accepted codes for the refusal.
        taken.push_back(mode.GetEnumeration());
        if (mode.GetEnumeration() == wanted) {
          *value = mode.GetCode();
          return noErr;
        }
      }
      return RefuseEnumerator(setting, enumerator, taken, errAEEventFailed);
    }
    default: return errAENotModifiable;
  }
}

// Prefers the desktop ID as text and falls back to an alias of the file when there is none.
// GetApplicationFromDesc reads both forms, so an answer can be sent back as a new value.
OSErr MakeApplicationDesc(ApplicationRef application, AEDesc* result) {
  // Done before anything can fail, so the caller may release the result whatever the status is.
  InitNullDesc(result);
  const std::string id = DesktopIDOf(application);
  if (!id.empty()) return MakeStringDesc(id, typeChar, result);
  const std::optional<Utilities::FileRef> file = application.GetFileRefIfExists();
  if (!file) return errAENoSuchObject;
  return Guarded([&]() -> OSErr { return MakeFileRefDesc(*file, result); });
}

OSErr GetApplicationFromDesc(const AEDesc* desc, std::optional<ApplicationRef>* application) {
  std::string id;
  if (IsDesktopIDText(desc, &id)) {
    *application = ApplicationOfDesktopID(id);
    // A text that looks like a desktop ID is final: if no such entry is installed, it is not tried
    // again as a file name.
    return *application ? OSErr(noErr) : OSErr(errAENoSuchObject);
  }
  FSSpec spec;
  OSErr status = GetFSSpecFromDesc(desc, &spec);
  if (status != noErr) return status;
  return Guarded([&]() -> OSErr {
    application->emplace(Utilities::FileRef(spec, true));
    return noErr;
  });
}

// One shared set of hooks, created empty on first use. Code that reads a hook tests it before the
// call, since it may not have been set.
ApplicationObjectHooks& application_object_hooks() {
  static ApplicationObjectHooks hooks;
  return hooks;
}

OSErr SetBoolPreferenceFromDesc(Preference<bool>& preference, const AEDesc* desc) {
  Boolean value = false;
  OSErr status = GetBooleanFromDesc(desc, &value);
  return status == noErr ? StoreIfAccepted(preference, bool(value)) : status;
}

OSErr SetShortPreferenceFromDesc(Preference<SInt16>& preference, const AEDesc* desc) {
  SInt32 value = 0;
  OSErr status = GetLongFromDesc(desc, &value);
  if (status != noErr) return status;
  // Tested before the cast, which would otherwise turn 40000 into -25536 and store that.
  if (value < -32768 || value > 32767) return kWriteDenied;
  return StoreIfAccepted(preference, SInt16(value));
}

OSErr SetUShortPreferenceFromDesc(Preference<UInt16>& preference, const AEDesc* desc) {
  SInt32 value = 0;
  OSErr status = GetLongFromDesc(desc, &value);
  if (status != noErr) return status;
  // A port past 65535 is refused, not cut to its low bits.
  if (value < 0 || value > 65535) return kWriteDenied;
  return StoreIfAccepted(preference, UInt16(value));
}

OSErr SetLongPreferenceFromDesc(Preference<PrefLong>& preference, const AEDesc* desc) {
  SInt32 value = 0;
  OSErr status = GetLongFromDesc(desc, &value);
  return status == noErr ? StoreIfAccepted(preference, PrefLong(value)) : status;
}

OSErr SetStringPreferenceFromDesc(Preference<std::string>& preference, const AEDesc* desc) {
  std::string value;
  OSErr status = GetUTF8StringFromDesc(desc, &value);
  return status == noErr ? StoreIfAccepted(preference, value) : status;
}

// Windows are counted through the window list. The shortcuts window and the transcript can be
// there once or not at all, and a hook that is not set counts as none.
OSErr CountApplicationElements(DescType element_class, AEDesc* result) {
  const ApplicationObjectHooks& hooks = application_object_hooks();
  long count = 0;
  switch (element_class) {
    case cWindow: count = CountWindows(0); break;
    case FOUR_CHAR_CODE("cQWE"):
      count = hooks.shortcuts_window_visible && hooks.shortcuts_window_visible() ? 1 : 0;
      break;
    case FOUR_CHAR_CODE("cQWF"): count = hooks.transcript_visible && hooks.transcript_visible() ? 1 : 0; break;
    case cShortcut: count = hooks.shortcut_count ? hooks.shortcut_count() : 0; break;
    default:
      // The class codes differ only in their last letter, so comparing them as numbers covers
      // 'cQWA' to 'cQWG'. 'cQWE' and 'cQWF' have their own cases above and do not get here.
      if (element_class < cQWA || element_class > cQWG) return errAENoSuchObject;
      count = CountWindows(ClassToWindowKind(element_class));
  }
  return MakeLongDesc(SInt32(count), typeSInt32, result);
}

// Reads the property that the token names. The result is null at the start and stays releasable on
// every path.
OSErr GetApplicationProperty(const AEDesc* token, AEDesc* result) {
  InitNullDesc(result);
  TokenRecord record;
  GetTokenRecord(token, &record);
  // A token for the application itself, not for one of its properties, succeeds with a null
  // result.
  if (!record.is_property) return noErr;
  const ApplicationProperty* property = FindApplicationProperty(record.property_code);
  if (property == nullptr) return errAENoSuchObject;
  // The proxy password is kept from scripts, as every password is.
  if (property->code == FOUR_CHAR_CODE("pPPw")) return -10005;
  switch (property->kind) {
    case Kind::kStandard: return GetStandardProperty(property->code, result);
    case Kind::kFile: return GetFileProperty(property->code, result);
    case Kind::kSetOnly: return errAENoSuchObject;
    default: return GetPreferenceProperty(*property, result);
  }
}

// Adds the requested type to GetApplicationProperty. The caller owns the result on success and
// gets it released on failure.
OSErr GetApplicationData(const AEDesc* token, const AEDesc* requested_type, AEDesc* result) {
  AEDesc value;
  OSErr status = GetApplicationProperty(token, &value);
  if (status == noErr && requested_type != nullptr && !IsNullDesc(requested_type)) {
    // The coercion makes a second descriptor, so the original is released here whether or not it
    // worked.
    status = CoerceToRequestedType(&value, requested_type, result);
    ReleaseDesc(&value);
    if (status == errAECoercionFail) status = errAECantSupplyType;
  } else {
    *result = value;
  }
  if (status != noErr) ReleaseDesc(result);
  return status;
}

OSErr SetApplicationProperty(const AEDesc* token, const AEDesc* data) {
  TokenRecord record;
  GetTokenRecord(token, &record);
  if (!record.is_property) return errAENotModifiable;
  const ApplicationProperty* property = FindApplicationProperty(record.property_code);
  if (property == nullptr) return errAENotModifiable;
  // The clipboard is the one standard property that can be set, so it is caught before the next
  // test refuses that kind. It is no setting, and nothing is saved for it.
  if (property->code == FOUR_CHAR_CODE("pcli")) return SetClipboard(data);
  if (property->kind == Kind::kStandard) return errAENotModifiable;
  OSErr status = SetPreferenceProperty(*property, data);
  // Saved only after a success, so a refused value does not cause a write.
  if (status == noErr) SavePreferences();
  return status;
}

// Reads the event's parameters, runs the matching function and puts a result into the reply. Other
// suites and unknown event IDs return errAEEventNotHandled, which tells the dispatch that the
// event is still open.
OSErr HandleApplicationEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                             const AEDesc* token, SInt32) {
  if (event_class != kCoreSuite) return errAEEventNotHandled;
  AEDesc result;
  InitNullDesc(&result);
  OSErr status = noErr;
  switch (event_id) {
    case FOUR_CHAR_CODE("cnte"): {
      DescType element_class = 0;
      DescType type = 0;
      Size size = 0;
      status =
          AEGetParamPtr(event, FOUR_CHAR_CODE("kocl"), typeType, &type, &element_class, sizeof element_class, &size);
      if (status == noErr) status = CountApplicationElements(element_class, &result);
      break;
    }
    case FOUR_CHAR_CODE("getd"):
    case FOUR_CHAR_CODE("dsiz"): {
      AEDesc requested;
      // The requested type is optional. When it is absent the descriptor is made null, which
      // GetApplicationData takes as "any type" and which can be released like a real one.
      if (AEGetParamDesc(event, FOUR_CHAR_CODE("rtyp"), typeWildCard, &requested) != noErr) InitNullDesc(&requested);
      status = GetApplicationData(token, &requested, &result);
      ReleaseDesc(&requested);
      if (status == noErr && event_id == FOUR_CHAR_CODE("dsiz")) {
        // The size is that of the value after coercion to the requested type, so the same property
        // can have different sizes for different types.
        const SInt32 size = SInt32(UCarbon::AEGetDescDataSize(&result));
        // The value is released before its descriptor is reused for the number; otherwise its data
        // would be lost without being freed.
        ReleaseDesc(&result);
        status = MakeLongDesc(size, typeSInt32, &result);
      }
      break;
    }
    case FOUR_CHAR_CODE("setd"): {
      AEDesc data;
      status = AEGetParamDesc(event, FOUR_CHAR_CODE("data"), typeWildCard, &data);
      if (status == noErr) {
        status = SetApplicationProperty(token, &data);
        ReleaseDesc(&data);
      }
      break;
    }
    // Returning directly is fine here because the result is still null and no parameter has been
    // fetched.
    default: return errAEEventNotHandled;
  }
  // A set event leaves the result null, and a sender that wants no answer gives a null reply; in
  // both cases nothing is put.
  if (status == noErr && !IsNullDesc(&result) && reply != nullptr && !IsNullDesc(reply))
    status = AEPutParamDesc(reply, keyDirectObject, &result);
  // AEPutParamDesc copies the descriptor into the reply, so this one still has to be released,
  // also when putting it failed.
  ReleaseDesc(&result);
  return status;
}
