/*
 * Turns property-list dictionaries into type records and a type's user settings back into a
 * dictionary. ReadBuiltinTypes and ReadUserTypes each fill their own static table through
 * ParseTypeRecords; the user's table is seeded from old preferences first, so that stored entries
 * replace the seeds. Each setting carries its source, and WriteUserTypes relies on this to store
 * only what the user set. It changes the preferences and not the table, which sees a new entry at
 * the next reload.
 */
#include "files/types/TypeDefinitions.h"

#include "core/CFObject.h"
#include "core/TextEncodings.h"
#include "files/Alias.h"
#include "files/types/TypeRegistry.h"
#include "files/types/TypeSources.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"

#include <sstream>
#include <vector>

namespace {

using Whisper::MCFObject;

// CFSTR takes only literals, while the key arrives here as a pointer. The result is a constant
// string that callers must not release, and it stays for the whole run, so this suits a fixed set
// of keys.
CFStringRef Key(const char* text) { return __CFStringMakeConstantString(text); }

// The value of key with its kind checked; null when absent.
template <class T>
T Checked(CFDictionaryRef dictionary, const char* key) {
  // The dictionary keeps ownership of the value, so the result is good only as long as the
  // dictionary is. An absent key is no error, but a value of the wrong kind is.
  CFTypeRef value = CFDictionaryGetValue(dictionary, Key(key));
  if (value == nullptr) return nullptr;
  Utilities::CheckCFType(value, Utilities::CFTypeTraits<T>::GetTypeID());
  return static_cast<T>(value);
}

std::optional<bool> ReadBool(CFDictionaryRef dictionary, const char* key) {
  if (CFBooleanRef value = Checked<CFBooleanRef>(dictionary, key)) return CFBooleanGetValue(value) != 0;
  return std::nullopt;
}

std::optional<std::string> ReadString(CFDictionaryRef dictionary, const char* key) {
  if (CFStringRef value = Checked<CFStringRef>(dictionary, key)) return Utilities::CFStringToUTF8(value);
  return std::nullopt;
}

std::optional<std::vector<std::string>> ReadStrings(CFDictionaryRef dictionary, const char* key) {
  // An absent key gives nullopt and an empty array gives an empty list; the two stay distinct in
  // the record. One element that is no string fails the whole read.
  CFArrayRef array = Checked<CFArrayRef>(dictionary, key);
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(array, i);
    Utilities::CheckCFType(element, CFStringGetTypeID());
    strings.push_back(Utilities::CFStringToUTF8(static_cast<CFStringRef>(element)));
  }
  return strings;
}

template <class T>
SourcedValue<T> Sourced(std::optional<T> value, TypeSource source) {
  // Without a value the result keeps its default state and the source is not recorded, so a
  // setting missing from a dictionary does not pass for one made by that source.
  SourcedValue<T> sourced;
  if (value) sourced.Set(std::move(*value), source);
  return sourced;
}

// Read on the first parse of the run and kept.
CFDictionaryRef TypeAliases() {
  // If the Info.plist lacks the key, ThrowIfNil throws before anything is kept and the next call
  // tries again. The false marks a value from a Get function, which is not ours to release;
  // results of Create and Copy functions are wrapped with true.
  static MCFObject<CFDictionaryRef> aliases;
  if (!aliases) {
    CFTypeRef value =
        ThrowIfNil(CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("com.tallowin.TypeAliases")));
    aliases = MCFObject<CFDictionaryRef>(value, false);
  }
  return aliases.Get();
}

struct Table {
  TypeRecordTable records;
  bool read = false;
};

Table& UserTable() {
  static Table table;
  return table;
}

// Replaces the whole record and merges nothing. If the user's stored "public.text" entry holds
// only a TransferMode, the application and editor seeded for that identifier are gone from the
// table.
void PutRecord(TypeRecordTable& table, std::shared_ptr<AbstractType::Impl> record) {
  std::string identifier = record->identifier;
  table[identifier] = std::move(record);
}

// Uses the constructor that ParseTypeRecords uses for extrinsic records: a seed brings settings
// for an identifier, with no supertypes, extensions or file types.
std::shared_ptr<AbstractType::Impl> SeedRecord(const char* identifier) {
  return std::make_shared<AbstractType::Impl>(kUserPreferencesTypeSource, identifier);
}

std::optional<ApplicationSpec> DescribedApplication(OSType creator, std::optional<std::string> name = std::nullopt) {
  return ApplicationSpec(creator, std::nullopt, std::move(name));
}

}  // namespace

void ParseTypeRecords(TypeRecordTable& table, TypeSource source, CFDictionaryRef types) {
  // The alias table is needed for every parse, the user's types included, so a missing alias table
  // makes each of them throw.
  CFDictionaryRef aliases = TypeAliases();
  Utilities::CheckCFType(aliases, CFDictionaryGetTypeID());
  CFIndex count = CFDictionaryGetCount(types);
  // The two arrays run in parallel and hold borrowed references, valid while the types dictionary
  // lives. Both pointers of a pair are checked before they are cast. When an entry throws, the
  // entries handled before it stay in the table.
  std::vector<const void*> keys(static_cast<size_t>(count), nullptr), values(static_cast<size_t>(count), nullptr);
  CFDictionaryGetKeysAndValues(types, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) {
    Utilities::CheckCFType(values[size_t(i)], CFDictionaryGetTypeID());
    Utilities::CheckCFType(keys[size_t(i)], CFStringGetTypeID());
    auto key = static_cast<CFStringRef>(keys[size_t(i)]);
    auto definition = static_cast<CFDictionaryRef>(values[size_t(i)]);

    std::string identifier = Utilities::CFStringToUTF8(key);
    // A stored key may be another name for a type. It is translated before the record is built, so
    // the record, its place in the table and the archive supertypes all use the identifier the
    // alias names.
    if (CFTypeRef alias = CFDictionaryGetValue(aliases, key)) {
      Utilities::CheckCFType(alias, CFStringGetTypeID());
      identifier = Utilities::CFStringToUTF8(static_cast<CFStringRef>(alias));
    }

    // An extrinsic entry only adds settings to a type defined elsewhere. Its extensions, file
    // types and supertypes are still read, and so still checked for their kind, but do not enter
    // the record.
    bool extrinsic = ReadBool(definition, "Extrinsic").value_or(false);
    auto extensions = ReadStrings(definition, "Extensions");
    std::optional<std::vector<OSType>> file_types;
    if (auto codes = ReadStrings(definition, "FileTypes")) {
      file_types.emplace();
      for (const auto& code : *codes) file_types->push_back(StringToFourCharCode(code));
    }
    auto can_auto_decode = ReadBool(definition, "CanAutoDecode");
    auto auto_decode = ReadBool(definition, "AutoDecode");
    std::optional<SInt32> transfer_action;
    if (CFNumberRef number = Checked<CFNumberRef>(definition, "TransferAction")) {
      SInt32 action = 0;
      CFNumberGetValue(number, kCFNumberSInt32Type, &action);
      // A number outside the range from Save to Edit counts as no setting, whereas a value that is
      // no number throws in Checked.
      if (action >= kTransferActionSave && action <= kTransferActionEdit) transfer_action = action;
    }
    auto append_outgoing_extension = ReadBool(definition, "AppendOutgoingExtension");
    std::optional<TransferMode> transfer_mode;
    // The name must be the identifier of a row in the transfer mode table; an unknown name fails
    // the assertion in WithIdentifier and ends the parse.
    if (auto mode = ReadString(definition, "TransferMode")) transfer_mode = WithIdentifier(*mode);
    std::optional<LazyType> outgoing_type;
    if (auto outgoing = ReadString(definition, "OutgoingType")) outgoing_type = LazyType(*outgoing);
    std::vector<LazyType> supertypes;
    if (auto names = ReadStrings(definition, "SuperTypes"))
      for (const auto& name : *names) supertypes.emplace_back(name);
    // Two levels of optional: the outer one says whether the entry has the setting at all, the
    // inner one whether it names an application. An empty "Application" dictionary gives a set
    // outer and an empty inner value, meaning no application on purpose; a missing key leaves the
    // outer one empty.
    std::optional<std::optional<ApplicationSpec>> application, editor;
    if (CFDictionaryRef dictionary = Checked<CFDictionaryRef>(definition, "Application"))
      application = ApplicationFromDictionary(dictionary);
    if (CFDictionaryRef dictionary = Checked<CFDictionaryRef>(definition, "Editor"))
      editor = ApplicationFromDictionary(dictionary);

    // Must come before the record is made, because the lists it looks at are moved into the
    // constructor there.
    AddArchiveSupertypes(identifier, extensions, file_types, supertypes);

    auto record = extrinsic ? std::make_shared<AbstractType::Impl>(source, identifier)
                            : std::make_shared<AbstractType::Impl>(source, identifier, std::move(supertypes),
                                                                   std::move(extensions), std::move(file_types));
    record->can_auto_decode = Sourced(can_auto_decode, source);
    record->auto_decode = Sourced(auto_decode, source);
    record->transfer_action = Sourced(transfer_action, source);
    record->append_outgoing_extension = Sourced(append_outgoing_extension, source);
    record->transfer_mode = Sourced(transfer_mode, source);
    record->outgoing_type = Sourced(outgoing_type, source);
    record->preferred_application = Sourced(application, source);
    record->preferred_editor = Sourced(editor, source);
    PutRecord(table, std::move(record));
  }
}

void SeedUserTypeRecords(TypeRecordTable& table) {
  constexpr TypeSource user = kUserPreferencesTypeSource;
  // The old flags are fetched once and then spread over the five archive and encoding records
  // below, one flag to each.
  LegacyAutoDecodeFlags decode = GetLegacyAutoDecodeFlags();

  auto text = SeedRecord("public.text");
  text->append_outgoing_extension.Set(AppendTextExtension.Get(), user);
  text->preferred_application.Set(DescribedApplication(TextApplicationCreator.Get()), user);
  text->preferred_editor.Set(DescribedApplication(TextEditorCreator.Get(), TextEditorName.Get()), user);
  PutRecord(table, text);

  // Only the editor is seeded for images. The application stays unset, which differs from a
  // setting that names no application.
  auto image = SeedRecord("public.image");
  image->preferred_editor.Set(DescribedApplication(ImageEditorCreator.Get(), ImageEditorName.Get()), user);
  PutRecord(table, image);

  auto data = SeedRecord("public.data");
  data->append_outgoing_extension.Set(AppendDataExtension.Get(), user);
  data->preferred_application.Set(DescribedApplication(DataApplicationCreator.Get()), user);
  PutRecord(table, data);

  // For this and the next four records can_auto_decode is set to true whatever the old preferences
  // say; only auto_decode follows the user's old choice.
  auto binhex = SeedRecord("com.apple.binhex-archive");
  binhex->can_auto_decode.Set(true, user);
  binhex->auto_decode.Set(decode.binhex, user);
  binhex->append_outgoing_extension.Set(AppendBinHexExtension.Get(), user);
  PutRecord(table, binhex);

  auto macbinary = SeedRecord("com.apple.macbinary-archive");
  macbinary->can_auto_decode.Set(true, user);
  macbinary->auto_decode.Set(decode.macbinary, user);
  macbinary->append_outgoing_extension.Set(AppendMacBinaryExtension.Get(), user);
  PutRecord(table, macbinary);

  auto machost = SeedRecord("com.tallowin.machost");
  machost->can_auto_decode.Set(true, user);
  machost->auto_decode.Set(decode.machost, user);
  PutRecord(table, machost);

  auto applesingle = SeedRecord("com.tallowin.applesingle");
  applesingle->can_auto_decode.Set(true, user);
  applesingle->auto_decode.Set(decode.applesingle, user);
  PutRecord(table, applesingle);

  auto stuffit = SeedRecord("com.allume.stuffit-archive");
  stuffit->can_auto_decode.Set(true, user);
  stuffit->auto_decode.Set(decode.stuffit, user);
  PutRecord(table, stuffit);
}

TypeRecordTable& ReadUserTypes(bool reload) {
  Table& table = UserTable();
  if (table.read && !reload) return table.records;
  // Seeding comes before parsing because a later record replaces an earlier one: in the other
  // order the old preferences would win over the stored types. On a reload the seeds first
  // overwrite the records of their identifiers, then the stored entries are put back over them.
  SeedUserTypeRecords(table.records);
  CFPropertyListRef value = CFPreferencesCopyAppValue(CFSTR("Types"), kCFPreferencesCurrentApplication);
  if (value != nullptr) {
    MCFObject<CFTypeRef> held(value, true);
    // The writer refuses to store over a value of another kind; the reader
    // passes it over.
    if (CFGetTypeID(value) == CFDictionaryGetTypeID())
      ParseTypeRecords(table.records, kUserPreferencesTypeSource, static_cast<CFDictionaryRef>(value));
  }
  // Set only once everything has succeeded. If seeding or parsing throws, the next call starts
  // again instead of returning a half-filled table as complete.
  table.read = true;
  return table.records;
}

TypeRecordTable& ReadBuiltinTypes() {
  // Kept apart from the user's table, so the same identifier can have a record in both and the
  // caller decides which to ask first.
  static Table table;
  if (table.read) return table.records;
  CFTypeRef value =
      ThrowIfNil(CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("com.tallowin.Types")));
  Utilities::CheckCFType(value, CFDictionaryGetTypeID());
  ParseTypeRecords(table.records, kBuiltinTypeSource, static_cast<CFDictionaryRef>(value));
  table.read = true;
  return table.records;
}

std::optional<ApplicationSpec> ApplicationFromDictionary(CFDictionaryRef dictionary) {
  // The alias comes first: if it resolves to a file, that file alone makes the result and the
  // other keys are not read. Otherwise the description by signature, bundle identifier and name is
  // used.
  if (CFDataRef alias_data = Checked<CFDataRef>(dictionary, "Alias")) {
    // Built with an explicit length because the data is binary and may hold zero bytes, at which a
    // plain C string would end.
    std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(alias_data)), size_t(CFDataGetLength(alias_data)));
    std::istringstream stream(bytes);
    if (auto file = Utilities::Alias::ReadFromStream(stream).Resolve()) return ApplicationSpec(*file);
  }
  auto signature = ReadString(dictionary, "Signature");
  auto bundle_id = ReadString(dictionary, "BundleID");
  auto name = ReadString(dictionary, "Name");
  if (!signature && !bundle_id && !name) return std::nullopt;
  // One of the three is enough. A dictionary with only a "Name" gives signature 0, no bundle
  // identifier and that name.
  return ApplicationSpec(signature ? StringToFourCharCode(*signature) : 0, bundle_id, name);
}

CFMutableDictionaryRef ApplicationToDictionary(std::optional<ApplicationSpec> application) {
  CFMutableDictionaryRef dictionary =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // The empty dictionary is a value in its own right: ApplicationFromDictionary reads it back as
  // nullopt, so the choice of no application survives being stored.
  if (!application) return dictionary;
  auto put = [&](const char* key, const std::string& text) {
    MCFObject<CFStringRef> value = Whisper::MakeCFString(text);
    // The dictionary retains what it is given, so the string may be released when value goes out
    // of scope.
    CFDictionarySetValue(dictionary, Key(key), value.Get());
  };
  if (auto signature = application->GetSignature()) put("Signature", FourCharCodeToString(*signature));
  if (auto bundle_id = application->GetBundleID()) put("BundleID", *bundle_id);
  if (auto name = application->GetName()) put("Name", *name);
  return dictionary;
}

namespace {

TypeSettingsRefreshHooks& RefreshHooks() {
  static TypeSettingsRefreshHooks hooks;
  return hooks;
}

}  // namespace

// Replaces both hooks together. To change only one, start from a copy of what
// GetTypeSettingsRefreshHooks returns, or the other is lost.
void SetTypeSettingsRefreshHooks(const TypeSettingsRefreshHooks& hooks) { RefreshHooks() = hooks; }
const TypeSettingsRefreshHooks& GetTypeSettingsRefreshHooks() { return RefreshHooks(); }

void WriteUserTypes(const AbstractType& type) {
  const AbstractType::Impl& impl = type.GetImpl();
  constexpr TypeSource user = kUserPreferencesTypeSource;
  // The entry starts empty and later replaces the stored entry of this identifier as a whole, so a
  // key not put here disappears from the preferences.
  MCFObject<CFMutableDictionaryRef> entry(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks), true);
  auto put = [&](const char* key, CFTypeRef value) { CFDictionarySetValue(entry.Get(), Key(key), value); };
  auto put_string = [&](const char* key, const std::string& text) { put(key, Whisper::MakeCFString(text).Get()); };
  auto put_strings = [&](const char* key, const std::vector<std::string>& texts) {
    MCFObject<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), true);
    for (const auto& text : texts) CFArrayAppendValue(array.Get(), Whisper::MakeCFString(text).Get());
    put(key, array.Get());
  };

  // Both tests are needed here and for the settings below. A value from another source, such as
  // the built-in definitions, is left out; storing it would turn it into a user's setting that
  // hides later changes of the original.
  if (impl.auto_decode.source == user && impl.auto_decode.value)
    put("AutoDecode", *impl.auto_decode.value ? kCFBooleanTrue : kCFBooleanFalse);
  if (impl.transfer_action.source == user && impl.transfer_action.value) {
    SInt32 action = *impl.transfer_action.value;
    MCFObject<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &action), true);
    put("TransferAction", number.Get());
  }
  if (impl.append_outgoing_extension.source == user && impl.append_outgoing_extension.value)
    put("AppendOutgoingExtension", *impl.append_outgoing_extension.value ? kCFBooleanTrue : kCFBooleanFalse);
  if (impl.transfer_mode.source == user && impl.transfer_mode.value)
    put_string("TransferMode", impl.transfer_mode.value->GetIdentifier());
  if (impl.outgoing_type.source == user && impl.outgoing_type.value)
    put_string("OutgoingType", impl.outgoing_type.value->GetIdentifier());
  if (impl.preferred_application.source == user && impl.preferred_application.value) {
    MCFObject<CFMutableDictionaryRef> application(ApplicationToDictionary(*impl.preferred_application.value), true);
    put("Application", application.Get());
  }
  if (impl.preferred_editor.source == user && impl.preferred_editor.value) {
    MCFObject<CFMutableDictionaryRef> editor(ApplicationToDictionary(*impl.preferred_editor.value), true);
    put("Editor", editor.Get());
  }
  // A dynamic or user-defined type has no definition elsewhere, so its extensions, file types and
  // supertypes are stored with it and the next run can find it under the same identifier. For
  // other types the entry is marked extrinsic, and TypeFromRecord will not take it for a
  // definition.
  if (impl.origin == kDynamicTypeSource || impl.origin == user) {
    if (impl.extensions) put_strings("Extensions", *impl.extensions);
    if (impl.file_types) {
      std::vector<std::string> codes;
      for (OSType code : *impl.file_types) codes.push_back(FourCharCodeToString(code));
      put_strings("FileTypes", codes);
    }
    std::vector<std::string> supertypes;
    for (const auto& supertype : impl.supertypes) supertypes.push_back(supertype.GetIdentifier());
    put_strings("SuperTypes", supertypes);
  } else {
    put("Extrinsic", kCFBooleanTrue);
  }

  MCFObject<CFMutableDictionaryRef> types;
  CFPropertyListRef stored = CFPreferencesCopyAppValue(CFSTR("Types"), kCFPreferencesCurrentApplication);
  if (stored != nullptr) {
    MCFObject<CFDictionaryRef> held(stored, true);  // another kind throws the conversion error
    // Preference values are immutable, so the change is made in a copy. Copying the whole
    // dictionary keeps the entries of all other types.
    types = MCFObject<CFMutableDictionaryRef>(CFDictionaryCreateMutableCopy(nullptr, 0, held.Get()), true);
  } else {
    types = MCFObject<CFMutableDictionaryRef>(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks), true);
  }
  CFDictionarySetValue(types.Get(), Whisper::MakeCFString(impl.identifier).Get(), entry.Get());
  CFPreferencesSetAppValue(CFSTR("Types"), types.Get(), kCFPreferencesCurrentApplication);
  // The preferences are saved before the hooks run, so a window that reads them while refreshing
  // finds the new entry.
  SavePreferences();
  if (RefreshHooks().refreshTransferWindowLists) RefreshHooks().refreshTransferWindowLists();
  if (RefreshHooks().refreshInfoWindows) RefreshHooks().refreshInfoWindows();
}
