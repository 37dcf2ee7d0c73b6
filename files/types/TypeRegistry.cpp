/*
 * Finds the type for an identifier, an extension, a Finder type or a file. A search asks the
 * registry of types already handed out, then the system's uniform types, then the record tables,
 * and ends with a placeholder or a new dynamic type. Lookups by extension or Finder type do not
 * register their result; TypeForFilename and TypeForFile do it for them, which lets a later search
 * find the same dynamic type again. ReloadFileTypes starts everything afresh.
 */
#include "files/types/TypeRegistry.h"

#include "core/CFObject.h"
#include "files/FileNameExtensions.h"
#include "files/types/TypeSources.h"

#include <algorithm>

namespace {

constexpr const char kDynamicPrefix[] = "com.tallowin.Quolt.dyn.";

std::string LowerCased(const std::string& text) {
  Whisper::MCFObject<CFStringRef> string = Whisper::MakeCFString(text);
  Whisper::MCFObject<CFMutableStringRef> lowered(CFStringCreateMutableCopy(nullptr, 0, string.Get()), true);
  // The null locale keeps the result independent of the user's language; under Turkish rules "GIF"
  // would not become "gif".
  CFStringLowercase(lowered.Get(), nullptr);
  return Utilities::CFStringToUTF8(lowered.Get());
}

template <class T>
bool Contains(const std::optional<std::vector<T>>& list, const T& value) {
  // An absent list contains nothing. The comparison is exact, so extensions must already be in the
  // case the list uses.
  return list && std::find(list->begin(), list->end(), value) != list->end();
}

bool ConformsToBase(const AbstractType& type, const LazyType& base) { return type.ConformsTo(base.Resolve()); }

// The unknown kinds stand for names without extension and files without type.
std::optional<AbstractType> UnknownKind(const LazyType& base) {
  // The file kind is tried first, so a base that covers both files and folders gives the unknown
  // file. With a base that covers neither, the caller goes on with its ordinary search.
  AbstractType file = WellKnownTypes().unknown_file.Resolve();
  if (ConformsToBase(file, base)) return file;
  AbstractType folder = WellKnownTypes().unknown_folder.Resolve();
  if (ConformsToBase(folder, base)) return folder;
  return std::nullopt;
}

// Compares names only and resolves nothing, so an indirect supertype does not count.
bool HasDirectSupertype(const AbstractType::Impl& record, const std::string& identifier) {
  return std::any_of(record.supertypes.begin(), record.supertypes.end(),
                     [&](const LazyType& type) { return type.GetIdentifier() == identifier; });
}

// A user record (extrinsic ones too) that lists the key and names the base
// as a direct supertype.
template <class Matches>
std::optional<AbstractType> UserRecordFor(const LazyType& base, Matches matches) {
  for (const auto& [identifier, record] : ReadUserTypes(false))
    if (matches(*record) && HasDirectSupertype(*record, base.GetIdentifier()))
      return AbstractType(record->CopyRecord());
  return std::nullopt;
}

std::vector<LazyType> DynamicSupertypes(const std::string& identifier, const LazyType& base,
                                        const OptionalExtensions& extensions, const OptionalFileTypes& file_types) {
  // The base goes in as a direct supertype. UserRecordFor asks for exactly that, so the type can
  // be found again once it has been stored as a user record.
  std::vector<LazyType> supertypes{LazyType(base.GetIdentifier())};
  // A folder named like a picture or an archive is neither: those supertypes
  // would make it data, and a file of its name would then find it.
  if (base.GetIdentifier() == WellKnownTypes().folder.GetIdentifier()) return supertypes;
  AddMediaSupertypes(identifier, extensions, file_types, supertypes);
  AddArchiveSupertypes(identifier, extensions, file_types, supertypes);
  return supertypes;
}

}  // namespace

TypeRegistry& GetTypeRegistry() {
  static TypeRegistry registry;
  return registry;
}

// An identifier already registered keeps its first type, and the new one is dropped. Callers must
// go on with the returned type, which may not be the one they passed.
AbstractType RegisterType(const AbstractType& type) {
  auto [entry, inserted] = GetTypeRegistry().emplace(type.GetIdentifier(), type);
  return entry->second;
}

std::optional<AbstractType> TypeFromRecord(const TypeRecordTable& table, const std::string& identifier) {
  auto found = table.find(identifier);
  if (found == table.end() || found->second->extrinsic) return std::nullopt;
  return AbstractType(found->second->CopyRecord());
}

AbstractType FindTypeByIdentifier(const std::string& identifier) {
  // The user's definitions come before the built-in ones here, while the searches by extension and
  // Finder type ask the built-in table first. Whatever is found is registered, the placeholder
  // too, so an unknown identifier is not searched for again until the registry is cleared.
  auto& registry = GetTypeRegistry();
  if (auto found = registry.find(identifier); found != registry.end()) return found->second;
  if (auto type = TypeFromUniformTypes(identifier)) return RegisterType(*type);
  if (auto type = TypeFromRecord(ReadUserTypes(false), identifier)) return RegisterType(*type);
  if (auto type = TypeFromRecord(ReadBuiltinTypes(), identifier)) return RegisterType(*type);
  if (auto type = TypeFromRecord(ReadInternetConfigTypes(), identifier)) return RegisterType(*type);
  // Nobody knows it: a placeholder that can still take settings from
  // records of its identifier.
  return RegisterType(AbstractType(std::make_shared<AbstractType::Impl>(kNoTypeSource, identifier)));
}

std::optional<AbstractType> FindRecordWithExtension(const TypeRecordTable& table, const std::string& extension,
                                                    const LazyType& base, bool allow_extrinsic) {
  std::string base_identifier = base.GetIdentifier();
  for (const auto& [identifier, record] : table) {
    if (record->extrinsic && !allow_extrinsic) continue;
    if (!Contains(record->extensions, extension)) continue;
    // The base's own record qualifies without looking at supertypes. Otherwise one conforming
    // supertype is enough, and since it is resolved first, conformance may be indirect.
    bool conforms = identifier == base_identifier;
    for (const auto& supertype : record->supertypes) {
      if (conforms) break;
      conforms = ConformsToBase(supertype.Resolve(), base);
    }
    if (conforms) return AbstractType(record->CopyRecord());
  }
  return std::nullopt;
}

std::optional<AbstractType> FindRecordWithFileType(const TypeRecordTable& table, OSType file_type, const LazyType& base,
                                                   bool allow_extrinsic) {
  for (const auto& [identifier, record] : table) {
    if (record->extrinsic && !allow_extrinsic) continue;
    // Stricter than the extension search: the base must be a direct supertype. A record that lists
    // only "public.image" is not found for base "public.data".
    if (Contains(record->file_types, file_type) && HasDirectSupertype(*record, base.GetIdentifier()))
      return AbstractType(record->CopyRecord());
  }
  return std::nullopt;
}

AbstractType TypeForExtension(const std::string& given, const LazyType& base) {
  if (given.empty())
    if (auto unknown = UnknownKind(base)) return *unknown;
  // Types already handed out answer without asking the system.
  for (const auto& [identifier, type] : GetTypeRegistry())
    if (Contains(type.GetImpl().extensions, given) && ConformsToBase(type, base)) return type;
  // The registry was searched with the spelling as given; everything from here on uses lower case.
  // For "ABC" the loop above may miss a registered dynamic type that lists "abc", and
  // DynamicTypeForExtension then finds it.
  std::string extension = LowerCased(given);
  // A dynamic answer only means the system does not know the extension, so it is passed over to
  // give the record tables their turn.
  if (auto type = UniformTypeForExtension(extension, base); type && !IsDynamicType(*type)) return *type;
  if (auto type = FindRecordWithExtension(ReadBuiltinTypes(), extension, base, false)) return *type;
  if (auto type = FindRecordWithExtension(ReadUserTypes(false), extension, base, false)) return *type;
  if (auto type = FindRecordWithExtension(ReadInternetConfigTypes(), extension, base, false)) return *type;
  return DynamicTypeForExtension(extension, base);
}

AbstractType TypeForHFSType(OSType file_type, const LazyType& base) {
  // Zero means the file has no Finder type.
  if (file_type == 0)
    if (auto unknown = UnknownKind(base)) return *unknown;
  for (const auto& [identifier, type] : GetTypeRegistry())
    if (Contains(type.GetImpl().file_types, file_type) && ConformsToBase(type, base)) return type;
  if (auto type = UniformTypeForHFSType(file_type, base); type && !IsDynamicType(*type)) return *type;
  if (auto type = FindRecordWithFileType(ReadBuiltinTypes(), file_type, base, false)) return *type;
  if (auto type = FindRecordWithFileType(ReadUserTypes(false), file_type, base, false)) return *type;
  if (auto type = FindRecordWithFileType(ReadInternetConfigTypes(), file_type, base, false)) return *type;
  return DynamicTypeForFileType(file_type, base);
}

AbstractType TypeForFilename(const std::string& name, const LazyType& base) {
  return RegisterType(TypeForExtension(GetExtension(name), base));
}

AbstractType TypeForFile(const Utilities::FileRef& file, const LazyType& base) {
  AbstractType type = TypeForExtension(GetExtension(file.GetName()), base);
  // A name that says too little leaves it to the Finder type.
  if (IsDynamicType(type) || type.IsSameAs(WellKnownTypes().unknown_file)) type = TypeForHFSType(file.GetType(), base);
  return RegisterType(type);
}

std::optional<AbstractType> UserRecordForFileType(OSType file_type, const LazyType& base) {
  return UserRecordFor(base, [&](const AbstractType::Impl& record) { return Contains(record.file_types, file_type); });
}

std::optional<AbstractType> UserRecordForExtension(const std::string& extension, const LazyType& base) {
  return UserRecordFor(base, [&](const AbstractType::Impl& record) { return Contains(record.extensions, extension); });
}

// Each call gives a different identifier, even for the same extension, so both callers look for an
// existing type before they ask for one.
std::string NewDynamicIdentifier() {
  Whisper::MCFObject<CFUUIDRef> uuid(CFUUIDCreate(nullptr), true);
  Whisper::MCFObject<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.Get()), true);
  return kDynamicPrefix + Utilities::CFStringToUTF8(text.Get());
}

bool IsDynamicType(const AbstractType& type) {
  std::string identifier = type.GetIdentifier();
  // Searching backwards from position 0 can match only at the start. "dyn." marks the system's
  // dynamic types, the longer prefix those made here.
  return identifier.rfind("dyn.", 0) == 0 || identifier.rfind(kDynamicPrefix, 0) == 0;
}

AbstractType DynamicTypeForFileType(OSType file_type, const LazyType& base) {
  // Reuse comes first: a registered dynamic type, then a user's record, and only then a new
  // identifier. The new type is not registered here; until a caller does so, the same question
  // produces another one.
  for (const auto& [identifier, type] : GetTypeRegistry())
    if (IsDynamicType(type) && ConformsToBase(type, base) && Contains(type.GetImpl().GetFileTypes(), file_type))
      return type;
  if (auto type = UserRecordForFileType(file_type, base)) return *type;
  std::string identifier = NewDynamicIdentifier();
  OptionalFileTypes file_types(std::vector<OSType>{file_type});
  auto supertypes = DynamicSupertypes(identifier, base, std::nullopt, file_types);
  return AbstractType(std::make_shared<AbstractType::Impl>(kDynamicTypeSource, identifier, std::move(supertypes),
                                                           std::nullopt, std::move(file_types)));
}

AbstractType DynamicTypeForExtension(const std::string& extension, const LazyType& base) {
  for (const auto& [identifier, type] : GetTypeRegistry())
    if (IsDynamicType(type) && ConformsToBase(type, base) && Contains(type.GetImpl().GetExtensions(), extension))
      return type;
  if (auto type = UserRecordForExtension(extension, base)) return *type;
  std::string identifier = NewDynamicIdentifier();
  OptionalExtensions extensions(std::vector<std::string>{extension});
  // Needs the extension list intact, so it comes before the list is moved into the record.
  auto supertypes = DynamicSupertypes(identifier, base, extensions, std::nullopt);
  return AbstractType(std::make_shared<AbstractType::Impl>(kDynamicTypeSource, identifier, std::move(supertypes),
                                                           std::move(extensions), std::nullopt));
}

void ClearTypeRegistry() {
  // The registry is emptied before the user's types are read again. The built-in table is not read
  // again.
  GetTypeRegistry() = TypeRegistry();
  ReadUserTypes(true);
}

void ReloadFileTypes() {
  ClearTypeRegistry();
  // Without this the well-known types would go on pointing to types from the registry that was
  // just thrown away.
  WellKnownTypes().UnresolveAll();
}
