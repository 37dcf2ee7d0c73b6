/*
 * Answers questions about file types: extensions, transfer settings, applications, icons and
 * descriptions. A type holds its own values, with their sources, and names its supertypes by
 * LazyType handles that look them up when needed. The inheriting getters walk from the type
 * through its supertypes; a type on the way loads the asked property from Internet Config,
 * built-in, Launch Services and user records, in that order. Setters store a value as the user's,
 * mark it loaded so that no source replaces it, and save it. Icons and descriptions come from
 * shared samples renamed to fit the type.
 */
#include "files/types/FileTypes.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "files/FileNameExtensions.h"
#include "files/LaunchServicesUtilities.h"
#include "files/TemporaryItems.h"
#include "files/types/TypeDefinitions.h"
#include "files/types/TypeRegistry.h"
#include "files/types/TypeSources.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/LaunchServices/UTTypes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <map>

const char* TypeSourceLabel(TypeSource source) {
  switch (source) {
    case kInternetConfigTypeSource: return "InternetConfig";
    case kBuiltinTypeSource: return "Quolt builtins";
    case kDynamicTypeSource: return "Dynamically generated";
    case kLaunchServicesTypeSource: return "LaunchServices";
    case kUniformTypesTypeSource: return "UniformTypes";
    case kUserPreferencesTypeSource: return "User preferences";
    case kStuffItEngineTypeSource: return "StuffIt engine";
    default: return "N/A";
  }
}

// ---- LazyType --------------------------------------------------------------

struct LazyType::Slot {
  // The name asked for at first; Resolve replaces it by the found type's own identifier.
  std::string identifier;
  // Not an owner: the registry keeps the types it hands out. A type's own
  // links (its outgoing type may be itself, its supertypes may lead back to
  // it) would otherwise keep it alive for good. A type the registry has let
  // go is looked up again.
  std::weak_ptr<AbstractType::Impl> type;
};

// The slot lies behind a pointer, so that the const Resolve can fill it in.
LazyType::LazyType(std::string identifier) : slot_(std::make_shared<Slot>()) {
  slot_->identifier = std::move(identifier);
}

// Asks no registry: an unresolved handle answers with the name it holds, so comparing identifiers
// costs no lookup.
std::string LazyType::GetIdentifier() const {
  if (std::shared_ptr<AbstractType::Impl> type = slot_->type.lock()) return type->identifier;
  return slot_->identifier;
}

// Gives the type held while it is alive, otherwise looks it up and remembers it. The result owns
// the type, whereas the slot does not, so a caller must keep the result for as long as it uses the
// record.
AbstractType LazyType::Resolve() const {
  if (std::shared_ptr<AbstractType::Impl> type = slot_->type.lock()) return AbstractType(type);
  AbstractType found = FindTypeByIdentifier(slot_->identifier);
  QUOLT_ASSERT(found.GetImplPointer() != nullptr);
  slot_->type = found.GetImplPointer();
  slot_->identifier = found.GetImplPointer()->identifier;
  return found;
}

AbstractType LazyType::ResolveConst() const { return Resolve(); }

AbstractType LazyType::GetType() const { return Resolve(); }

bool LazyType::IsResolved() const { return !slot_->type.expired(); }

// The identifier stays, so the next Resolve looks the type up anew.
void LazyType::Unresolve() { slot_->type.reset(); }

// A handle missing from this list would go on naming a type from before the call, so a new member
// of WellKnownTypeHandles belongs here too.
void WellKnownTypeHandles::UnresolveAll() {
  for (LazyType* handle :
       {&alias, &folder, &text, &data, &unknown_file, &unknown_folder, &image, &video, &audio, &stuffit_decodable,
        &resource_preserving, &macbinary, &binhex, &applesingle, &machost, &stuffit, &gzip, &zip, &gzip_tar})
    handle->Unresolve();
}

WellKnownTypeHandles& WellKnownTypes() {
  static WellKnownTypeHandles handles;
  return handles;
}

// ---- AbstractType::Impl ----------------------------------------------------

namespace {

// Keeps the order, because the first extension is the one that GetPreferredExtension and the icon
// sample use: {"JPG", "Jpeg"} becomes {"jpg", "jpeg"}.
std::vector<std::string> LowerCased(const std::vector<std::string>& extensions) {
  std::vector<std::string> lowered;
  for (const auto& extension : extensions) {
    Whisper::MCFObject<CFStringRef> text = Whisper::MakeCFString(extension);
    Whisper::MCFObject<CFMutableStringRef> mutable_text(CFStringCreateMutableCopy(nullptr, 0, text.Get()), true);
    CFStringLowercase(mutable_text.Get(), nullptr);
    lowered.push_back(Utilities::CFStringToUTF8(mutable_text.Get()));
  }
  return lowered;
}

using ImplPath = std::vector<const AbstractType::Impl*>;

// The walk of inheritance: own value, else the first supertype (depth first)
// that yields one. A type already on the path yields nothing.
template <class T, class Own>
std::optional<T> Inherit(AbstractType::Impl& impl, const Own& own, ImplPath& path) {
  // Supertypes can form a loop. With A under B and B under A, the walk A, B, A stops at the second
  // A, and B then tries its next supertype.
  if (std::find(path.begin(), path.end(), &impl) != path.end()) return std::nullopt;
  if (std::optional<T> value = own(impl)) return value;
  path.push_back(&impl);
  // A copy, so that the loop stays valid whatever happens to the type's own list while supertypes
  // are resolved and loaded.
  std::vector<LazyType> supertypes = impl.supertypes;
  for (const LazyType& supertype : supertypes) {
    // Holds the supertype's record alive during the recursion, since the handle itself does not
    // own it.
    AbstractType resolved = supertype.Resolve();
    if (std::optional<T> value = Inherit<T>(resolved.GetImpl(), own, path)) {
      // The path lists just the chain above the current type, so each return after the push must
      // take the entry off again. A type met on two separate branches is asked on both.
      path.pop_back();
      return value;
    }
  }
  path.pop_back();
  return std::nullopt;
}

template <class T, class Own>
std::optional<T> Inherit(const AbstractType::Impl& impl, const Own& own) {
  ImplPath path;
  // The cast is needed because asking for a property may load it into the record, though the
  // getters for extensions and file types are const.
  return Inherit<T>(const_cast<AbstractType::Impl&>(impl), own, path);
}

bool Conforms(const AbstractType::Impl& impl, const std::string& identifier, ImplPath& path) {
  // Compared before the loop test, so a type conforms to itself. Identifiers decide, not records,
  // so two records of one identifier are the same type here.
  if (impl.identifier == identifier) return true;
  if (std::find(path.begin(), path.end(), &impl) != path.end()) return false;
  path.push_back(&impl);
  std::vector<LazyType> supertypes = impl.supertypes;
  bool conforms = false;
  for (const LazyType& supertype : supertypes) {
    if (Conforms(supertype.Resolve().GetImpl(), identifier, path)) {
      conforms = true;
      break;
    }
  }
  path.pop_back();
  return conforms;
}

// The outer optional says whether this type decides the matter. Nothing stored and a stored "no
// application" both give nullopt, so Inherit goes on to the supertypes; otherwise the answer is
// what the spec resolves to.
std::optional<std::optional<ApplicationRef>> ResolvedOwnApplication(
    const SourcedValue<std::optional<ApplicationSpec>>& property) {
  if (!property.value || !*property.value) return std::nullopt;
  // A copy: a spec that finds nothing is asked again next time.
  ApplicationSpec spec = **property.value;
  return spec.Resolve();
}

}  // namespace

AbstractType::Impl::Impl(TypeSource origin_, std::string identifier_, std::vector<LazyType> supertypes_,
                         std::optional<std::vector<std::string>> extensions_,
                         std::optional<std::vector<OSType>> file_types_)
    : origin(origin_),
      identifier(std::move(identifier_)),
      supertypes(std::move(supertypes_)),
      file_types(std::move(file_types_)) {
  // A list left out stays unset and is inherited, while an empty list is the type's own value and
  // ends the walk.
  if (extensions_) extensions = LowerCased(*extensions_);
}

AbstractType::Impl::Impl(TypeSource origin_, std::string identifier_)
    : origin(origin_), identifier(std::move(identifier_)), extrinsic(true) {}

// The stored values and their sources are kept, but the load marks and caches are dropped, so the
// copy asks the sources again on first use.
std::shared_ptr<AbstractType::Impl> AbstractType::Impl::CopyRecord() const {
  auto copy = std::make_shared<Impl>(*this);
  copy->loaded = 0;
  copy->loading = 0;
  copy->description_cache.reset();
  copy->icon_cache.reset();
  return copy;
}

void AbstractType::Impl::OfferRecord(const Impl& record, PropertyMask mask) {
  // A property already loaded is settled: taking its bit out keeps records from touching it, a
  // user's choice above all.
  mask &= ~loaded;
  if (mask & kCanAutoDecodeProperty) can_auto_decode.Offer(record.can_auto_decode);
  if (mask & kAutoDecodeProperty) auto_decode.Offer(record.auto_decode);
  if (mask & kAppendOutgoingExtensionProperty) append_outgoing_extension.Offer(record.append_outgoing_extension);
  if (mask & kTransferActionProperty) transfer_action.Offer(record.transfer_action);
  if (mask & kTransferModeProperty) transfer_mode.Offer(record.transfer_mode);
  if (mask & kOutgoingTypeProperty) outgoing_type.Offer(record.outgoing_type);
  if (mask & kApplicationsProperty) applications.Offer(record.applications);
  if (mask & kPreferredApplicationProperty) preferred_application.Offer(record.preferred_application);
  if (mask & kEditorsProperty) editors.Offer(record.editors);
  if (mask & kPreferredEditorProperty) preferred_editor.Offer(record.preferred_editor);
}

// A cheap way out before the source tables are read. Bits being loaded count as done, so a getter
// called from inside a load sees what has been stored so far instead of recursing.
void AbstractType::Impl::EnsureLoaded(PropertyMask mask) {
  if ((mask & ~(loaded | loading)) == 0) return;
  EnsureLoadedFrom(mask, ReadInternetConfigTypes(), ReadBuiltinTypes(), ReadUserTypes(false));
}

void AbstractType::Impl::EnsureLoadedFrom(PropertyMask mask, const TypeRecordTable& internet_config,
                                          const TypeRecordTable& builtins, const TypeRecordTable& user) {
  // With mask 0111, loaded 0001 and loading 0010 (binary), just 0100 is requested.
  PropertyMask requested = mask & ~(loaded | loading);
  if (requested == 0) return;
  // Marked before the sources are asked, because they may ask other types for properties and so
  // come back to this one.
  loading |= requested;
  try {
    // Ascending by source: what is stored outright (the Internet Config
    // outgoing type, the editor lists, the desktop's lists) gives way to a
    // later offer from a higher source.
    LoadFromInternetConfig(requested, internet_config);
    LoadFromBuiltins(requested, builtins);
    LoadFromLaunchServices(requested);
    LoadFromUserPreferences(requested, user);
  } catch (...) {
    // Not marked loaded: the next request tries again.
    loading &= ~requested;
    throw;
  }
  // Just this call's bits are cleared: an outer call on the same type may still be loading others.
  loading &= ~requested;
  loaded |= requested;
}

namespace {

// One of the built-in editor lists of the Info dictionary: an array of
// {"Name", "Signature"}. An editor that is not installed is left out.
std::vector<NamedApplication> BuiltinEditors(CFStringRef key) {
  // A missing list throws, and EnsureLoadedFrom then leaves the property unloaded. The value
  // belongs to the bundle and is not released.
  CFTypeRef value = ThrowIfNil(CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), key));
  Utilities::CheckCFType(value, CFArrayGetTypeID());
  auto array = static_cast<CFArrayRef>(value);
  std::vector<NamedApplication> editors;
  for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(array, i);
    Utilities::CheckCFType(element, CFDictionaryGetTypeID());
    auto entry = static_cast<CFDictionaryRef>(element);
    CFTypeRef name = ThrowIfNil(CFDictionaryGetValue(entry, CFSTR("Name")));
    Utilities::CheckCFType(name, CFStringGetTypeID());
    CFTypeRef signature = ThrowIfNil(CFDictionaryGetValue(entry, CFSTR("Signature")));
    Utilities::CheckCFType(signature, CFStringGetTypeID());
    std::string display_name = Utilities::CFStringToUTF8(static_cast<CFStringRef>(name));
    OSType code = StringToFourCharCode(Utilities::CFStringToUTF8(static_cast<CFStringRef>(signature)));
    // The entry carries the name from the list, not the one the application gives itself.
    if (auto application = FindApplication(code, std::nullopt, display_name))
      editors.push_back(NamedApplication{display_name, *application});
  }
  return editors;
}

}  // namespace

void AbstractType::Impl::ApplySourceRecord(PropertyMask mask, const TypeRecordTable& table) {
  // Without a record for the type in this table nothing below happens, the editor lists included.
  auto found = table.find(identifier);
  if (found == table.end()) return;
  // Editors and applications are left out: for them the lists below are used, not the records.
  constexpr PropertyMask kFromRecords =
      kCanAutoDecodeProperty | kAutoDecodeProperty | kAppendOutgoingExtensionProperty | kTransferActionProperty |
      kTransferModeProperty | kOutgoingTypeProperty | kPreferredApplicationProperty | kPreferredEditorProperty;
  OfferRecord(*found->second, mask & kFromRecords);

  bool text = identifier == WellKnownTypes().text.GetIdentifier();
  bool image = identifier == WellKnownTypes().image.GetIdentifier();
  bool data = identifier == WellKnownTypes().data.GetIdentifier();
  if (!text && !image && !data) return;
  PropertyMask wanted = mask & ~loaded;
  // Reading the lists means looking for every editor's application, so it is skipped when neither
  // property is open.
  if ((wanted & (kEditorsProperty | kApplicationsProperty)) == 0) return;
  std::vector<NamedApplication> editors;
  // Text gets the text editors, image the image editors and data both: lists of 2 and 3 installed
  // editors give data 5.
  if (text || data) {
    std::vector<NamedApplication> found_editors = BuiltinEditors(CFSTR("com.tallowin.Quolt.TextEditors"));
    editors.insert(editors.end(), found_editors.begin(), found_editors.end());
  }
  if (image || data) {
    std::vector<NamedApplication> found_editors = BuiltinEditors(CFSTR("com.tallowin.Quolt.ImageEditors"));
    editors.insert(editors.end(), found_editors.begin(), found_editors.end());
  }
  if (wanted & kEditorsProperty) this->editors.Set(editors, kBuiltinTypeSource);
  if (data || (wanted & kApplicationsProperty) == 0) return;
  if (applications.source > kBuiltinTypeSource && applications.value) {
    // The user's records come after the desktop's: the applications the
    // desktop lists for the kind stay, and the built-in editors it lacks
    // join them.
    std::vector<NamedApplication> merged = *applications.value;
    // With A and B from the desktop and B and C built in, the result is A, B and C.
    for (const NamedApplication& editor : editors)
      if (std::none_of(merged.begin(), merged.end(),
                       [&](const NamedApplication& held) { return held.application == editor.application; }))
        merged.push_back(editor);
    // Sorted again because the additions went to the end. The source is left as it was, since the
    // desktop's value is extended, not replaced.
    std::sort(merged.begin(), merged.end(), CompareApplicationNames);
    applications.value = merged;
  } else {
    applications.Set(editors, kBuiltinTypeSource);
  }
}

void AbstractType::Impl::LoadFromInternetConfig(PropertyMask mask, const TypeRecordTable& table) {
  if (origin == kInternetConfigTypeSource) {
    ApplySourceRecord(mask, table);
    return;
  }
  // Another kind takes only the outgoing type, and only when every record
  // that claims one of its extensions or file types agrees on it.
  if (!(mask & kOutgoingTypeProperty) || (loaded & kOutgoingTypeProperty)) return;
  const LazyType& data = WellKnownTypes().data;
  std::vector<AbstractType> candidates;
  // Inherited extensions count too. A record may be found more than once, which does no harm to a
  // test for agreement.
  for (const std::string& extension : GetExtensions().value_or(std::vector<std::string>()))
    if (auto record = FindRecordWithExtension(table, extension, data, false)) candidates.push_back(*record);
  for (OSType file_type : GetFileTypes().value_or(std::vector<OSType>()))
    if (auto record = FindRecordWithFileType(table, file_type, data, false)) candidates.push_back(*record);
  if (candidates.empty()) return;
  // A candidate without an outgoing type of its own or inherited counts with the
  // resource_preserving default. Candidates saying X and X give X; X and Y leave the property to
  // the later sources.
  std::string agreed = candidates.front().GetOutgoingType().GetIdentifier();
  for (const AbstractType& candidate : candidates)
    if (candidate.GetOutgoingType().GetIdentifier() != agreed) return;
  outgoing_type.Set(LazyType(agreed), kInternetConfigTypeSource);
}

void AbstractType::Impl::LoadFromBuiltins(PropertyMask mask, const TypeRecordTable& table) {
  ApplySourceRecord(mask, table);
}

void AbstractType::Impl::LoadFromUserPreferences(PropertyMask mask, const TypeRecordTable& table) {
  ApplySourceRecord(mask, table);
}

void AbstractType::Impl::LoadFromLaunchServices(PropertyMask mask) {
  mask &= ~loaded;
  if (mask & kPreferredApplicationProperty) {
    // The type's own lists are read, not the inherited ones: a supertype does its own lookup when
    // the walk of Inherit reaches it. 0 stands for no file type.
    OSType file_type = file_types && !file_types->empty() ? file_types->front() : 0;
    std::optional<std::string> extension;
    if (extensions && !extensions->empty()) extension = extensions->front();
    if (auto application = ApplicationRef::ForTypeAndCreator(file_type, 0, extension)) {
      // An offer, not a store: a value of a higher source that the type's
      // own definition holds stays, as it would after the user records.
      SourcedValue<std::optional<ApplicationSpec>> found;
      found.Set(std::optional<ApplicationSpec>(ApplicationSpec(*application)), kLaunchServicesTypeSource);
      preferred_application.Offer(found);
    }
  }
  if (mask & kApplicationsProperty) {
    // The applications of each own file type's and extension's MIME type.
    std::vector<std::string> mime_types;
    for (OSType code : file_types.value_or(std::vector<OSType>()))
      if (std::string mime_type = LSMIMETypeForFileType(code); !mime_type.empty()) mime_types.push_back(mime_type);
    for (const std::string& extension : extensions.value_or(std::vector<std::string>()))
      if (std::string mime_type = LSMIMETypeForExtension(extension); !mime_type.empty())
        mime_types.push_back(mime_type);
    std::vector<ApplicationRef> collected;
    // Two extensions may share a MIME type and bring the same applications twice; the grouping
    // below takes the doubles out.
    for (const std::string& mime_type : mime_types) {
      std::vector<ApplicationRef> found = ApplicationsForMIMEType(mime_type, kLSRolesAll);
      collected.insert(collected.end(), found.begin(), found.end());
    }
    // One entry per application, however many copies are installed; copies
    // are told apart by version.
    std::map<std::pair<OSType, std::string>, std::vector<Utilities::FileRef>> groups;
    for (ApplicationRef& application : collected) {
      auto& files = groups[{application.GetSignature(), application.GetBundleID()}];
      if (auto file = application.GetFileRefIfExists()) files.push_back(*file);
    }
    std::vector<NamedApplication> entries;
    for (const auto& [key, files] : groups) {
      std::optional<ApplicationRef> found = FindApplication(key.first, key.second, std::nullopt);
      if (!found) continue;
      // One file reached through several MIME types counts once. An application "Paint" with one
      // file is listed as "Paint"; with two different files it is listed as "Paint (2.1)", the
      // version being that of the copy FindApplication gave.
      std::vector<Utilities::FileRef> distinct;
      for (const Utilities::FileRef& file : files)
        if (std::find(distinct.begin(), distinct.end(), file) == distinct.end()) distinct.push_back(file);
      std::string name = distinct.size() == 1 ? found->GetName()
                                              : (boost::format(Localize("%1% (%2%)",
                                                                        "Application lists: an application installed "
                                                                        "more than once; %1% = name, %2% = version")) %
                                                 found->GetName() % found->GetVersion())
                                                    .str();
      entries.push_back(NamedApplication{name, *found});
    }
    std::sort(entries.begin(), entries.end(), CompareApplicationNames);
    // An empty result does not wipe out the built-in editors stored before.
    if (!entries.empty()) applications.Set(entries, kLaunchServicesTypeSource);
  }
}

// Orders by the application's own name, not the display name, ignoring case: "ant" comes before
// "Bee". Equal names give false both ways, as std::sort requires.
bool CompareApplicationNames(const NamedApplication& first, const NamedApplication& second) {
  ApplicationRef a = first.application, b = second.application;
  Whisper::MCFObject<CFStringRef> a_name = Whisper::MakeCFString(a.GetName());
  Whisper::MCFObject<CFStringRef> b_name = Whisper::MakeCFString(b.GetName());
  return CFStringCompare(a_name.Get(), b_name.Get(), kCFCompareCaseInsensitive) == kCFCompareLessThan;
}

// Extensions are set when the record is made and need no load, so LoadFromInternetConfig can ask
// for them in the middle of one.
std::optional<std::vector<std::string>> AbstractType::Impl::GetExtensions() const {
  return Inherit<std::vector<std::string>>(*this, [](Impl& impl) { return impl.extensions; });
}

std::optional<std::vector<OSType>> AbstractType::Impl::GetFileTypes() const {
  return Inherit<std::vector<OSType>>(*this, [](Impl& impl) { return impl.file_types; });
}

// Each type on the walk loads the one property asked for before its value is read, so supertypes
// behind the first answer are not loaded.
#define QUOLT_INHERITED_GETTER(Name, Type, field, bit) \
  std::optional<Type> AbstractType::Impl::Name() {     \
    return Inherit<Type>(*this, [](Impl& impl) {       \
      impl.EnsureLoaded(bit);                          \
      return impl.field.Value();                       \
    });                                                \
  }

QUOLT_INHERITED_GETTER(GetCanAutoDecode, bool, can_auto_decode, kCanAutoDecodeProperty)
QUOLT_INHERITED_GETTER(GetAutoDecode, bool, auto_decode, kAutoDecodeProperty)
QUOLT_INHERITED_GETTER(GetAppendOutgoingExtension, bool, append_outgoing_extension, kAppendOutgoingExtensionProperty)
QUOLT_INHERITED_GETTER(GetTransferMode, TransferMode, transfer_mode, kTransferModeProperty)
QUOLT_INHERITED_GETTER(GetOutgoingType, LazyType, outgoing_type, kOutgoingTypeProperty)
QUOLT_INHERITED_GETTER(GetApplications, std::vector<NamedApplication>, applications, kApplicationsProperty)
QUOLT_INHERITED_GETTER(GetEditors, std::vector<NamedApplication>, editors, kEditorsProperty)

#undef QUOLT_INHERITED_GETTER

std::optional<SInt32> AbstractType::Impl::GetTransferAction() {
  // What happens to a download is decided per kind, never inherited.
  EnsureLoaded(kTransferActionProperty);
  return transfer_action.Value();
}

std::optional<std::optional<ApplicationRef>> AbstractType::Impl::GetPreferredApplication() {
  return Inherit<std::optional<ApplicationRef>>(*this, [](Impl& impl) {
    impl.EnsureLoaded(kPreferredApplicationProperty);
    return ResolvedOwnApplication(impl.preferred_application);
  });
}

std::optional<std::optional<ApplicationRef>> AbstractType::Impl::GetPreferredEditor() {
  return Inherit<std::optional<ApplicationRef>>(*this, [](Impl& impl) {
    impl.EnsureLoaded(kPreferredEditorProperty);
    return ResolvedOwnApplication(impl.preferred_editor);
  });
}

bool AbstractType::Impl::ConformsTo(const Impl& other) const {
  ImplPath path;
  return Conforms(*this, other.identifier, path);
}

// ---- AbstractType ----------------------------------------------------------

AbstractType::Impl& AbstractType::GetImpl() const {
  QUOLT_ASSERT(px != 0);
  return *px;
}

std::string AbstractType::GetIdentifier() const { return GetImpl().identifier; }

bool AbstractType::ConformsTo(const AbstractType& other) const { return GetImpl().ConformsTo(other.GetImpl()); }

std::string AbstractType::GetPreferredExtension() const {
  auto extensions = GetImpl().GetExtensions();
  return extensions && !extensions->empty() ? extensions->front() : std::string();
}

OSType AbstractType::GetFileType() const {
  auto file_types = GetImpl().GetFileTypes();
  return file_types && !file_types->empty() ? file_types->front() : 0;
}

// A property for which no value is found falls back on a default: no decoding, no added extension,
// saving the download, binary transfer.
bool AbstractType::GetCanAutoDecode() const { return GetImpl().GetCanAutoDecode().value_or(false); }
bool AbstractType::GetAutoDecode() const { return GetImpl().GetAutoDecode().value_or(false); }
bool AbstractType::GetAppendOutgoingExtension() const { return GetImpl().GetAppendOutgoingExtension().value_or(false); }
SInt32 AbstractType::GetTransferAction() const { return GetImpl().GetTransferAction().value_or(kTransferActionSave); }
TransferMode AbstractType::GetTransferMode() const { return GetImpl().GetTransferMode().value_or(kBinaryTransferMode); }
AbstractType AbstractType::GetOutgoingType() const {
  auto outgoing = GetImpl().GetOutgoingType();
  return outgoing ? outgoing->Resolve() : WellKnownTypes().resource_preserving.Resolve();
}
std::vector<NamedApplication> AbstractType::GetApplications() const {
  return GetImpl().GetApplications().value_or(std::vector<NamedApplication>());
}
std::vector<NamedApplication> AbstractType::GetEditors() const {
  return GetImpl().GetEditors().value_or(std::vector<NamedApplication>());
}
std::optional<ApplicationRef> AbstractType::GetPreferredApplication() const {
  // An absent outer optional and an empty inner one look the same to the caller: no application.
  return GetImpl().GetPreferredApplication().value_or(std::nullopt);
}
std::optional<ApplicationRef> AbstractType::GetPreferredEditor() const {
  return GetImpl().GetPreferredEditor().value_or(std::nullopt);
}

namespace {

// The user's choice stands from now on: no source is asked for it again,
// and it is written where the next run reads it.
template <class T>
void SetUserValue(const AbstractType& type, SourcedValue<T>& property, PropertyMask bit, const T& value) {
  // Compares the type's own value as it stands, without loading or inheriting. Setting what a
  // supertype already gives therefore still stores it here, and it outlives a change there.
  if (property.value && *property.value == value) return;
  property.Set(value, kUserPreferencesTypeSource);
  // Without this mark a later load would offer the sources' values for the property again.
  type.GetImpl().loaded |= bit;
  WriteUserTypes(type);
}

void SetUserApplication(const AbstractType& type, SourcedValue<std::optional<ApplicationSpec>>& property,
                        PropertyMask bit, const ApplicationRef& application) {
  // Compared after resolving, as the stored spec may describe the same application in another way.
  if (auto own = ResolvedOwnApplication(property); own && *own && **own == application) return;
  property.Set(std::optional<ApplicationSpec>(ApplicationSpec(application)), kUserPreferencesTypeSource);
  type.GetImpl().loaded |= bit;
  // BuildTypeIcon depends on the preferred application, so the icon must be made anew; the
  // preferred editor plays no part in it.
  if (bit == kPreferredApplicationProperty) {
    type.GetImpl().description_cache.reset();
    type.GetImpl().icon_cache.reset();
  }
  WriteUserTypes(type);
}

}  // namespace

void AbstractType::SetAutoDecode(bool value) { SetUserValue(*this, GetImpl().auto_decode, kAutoDecodeProperty, value); }
void AbstractType::SetAppendOutgoingExtension(bool value) {
  SetUserValue(*this, GetImpl().append_outgoing_extension, kAppendOutgoingExtensionProperty, value);
}
void AbstractType::SetTransferAction(SInt32 action) {
  SetUserValue(*this, GetImpl().transfer_action, kTransferActionProperty, action);
}
void AbstractType::SetTransferMode(const TransferMode& mode) {
  SetUserValue(*this, GetImpl().transfer_mode, kTransferModeProperty, mode);
}
void AbstractType::SetPreferredApplication(const ApplicationRef& application) {
  SetUserApplication(*this, GetImpl().preferred_application, kPreferredApplicationProperty, application);
}
void AbstractType::SetPreferredEditor(const ApplicationRef& application) {
  SetUserApplication(*this, GetImpl().preferred_editor, kPreferredEditorProperty, application);
}

namespace {

// One sample serves all types and is renamed for each, so whoever uses it must set everything that
// matters and not rely on what the last type left.
Utilities::TemporaryFile& IconFileSample() {
  static Utilities::TemporaryFile sample("IconFile", kOnAppropriateDisk);
  return sample;
}

Utilities::TemporaryFolder& IconFolderSample() {
  static Utilities::TemporaryFolder sample("IconFolder", kOnAppropriateDisk);
  return sample;
}

std::string KindOfSample(const Utilities::FileRef& sample) {
  CFStringRef kind = nullptr;
  OSStatus status = LSCopyKindStringForRef(&sample.Get(), &kind);
  if (status != noErr) ThrowWithReport(OSError(status));
  // The copied string is ours to release, and the holder does so even if the conversion throws.
  Whisper::MCFObject<CFStringRef> held(kind, true);
  return Utilities::CFStringToUTF8(held.Get());
}

}  // namespace

Utilities::Icon BuildTypeIcon(const std::optional<std::vector<std::string>>& extensions,
                              std::optional<ApplicationRef> preferred_application,
                              const std::optional<std::vector<OSType>>& file_types, bool folder) {
  std::string extension = extensions && !extensions->empty() ? extensions->front() : std::string();
  auto rename = [&](auto& sample) {
    const Utilities::FileRef& item = sample.Get();
    // Starts from the sample's present name, so the last type's extension is replaced and does not
    // pile up.
    sample.Rename(ReplaceExtension(item.GetName(), extension));
  };
  if (folder) {
    rename(IconFolderSample());
    return Utilities::Icon::DetachedCopyForFile(IconFolderSample().Get().Get());
  }
  Utilities::TemporaryFile& sample = IconFileSample();
  rename(sample);
  Utilities::FileRef item = sample.Get();
  // A kind known by its file type code alone is told by that code; so is
  // the kind of an application that does not describe itself.
  OSType first_file_type = file_types && !file_types->empty() ? file_types->front() : 0;
  // Extension "txt" with file type 'TEXT' gives 0; no extension with 'TEXT' gives 'TEXT'.
  OSType file_type = extension.empty() ? first_file_type : 0;
  item.SetCreatorAndType(item.GetCreator(), file_type);
  if (preferred_application) {
    // The document icon the application gives the kind.
    item.SetBindingOverride(*preferred_application);
    if (!preferred_application->GetInfoDictionary()) file_type = first_file_type;
  } else {
    // Otherwise the binding of the type drawn before would still decide the icon.
    item.RemoveBindingOverride();
  }
  // Written again because the application's case above may have changed the code from 0.
  item.SetCreatorAndType(item.GetCreator(), file_type);
  // A detached copy, because the sample changes with the next type.
  return Utilities::Icon::DetachedCopyForFile(item.Get());
}

Utilities::Icon AbstractType::GetIcon() const {
  Impl& impl = GetImpl();
  // SetPreferredApplication drops the cached icon. If building throws, nothing is kept and the
  // next call tries again.
  if (!impl.icon_cache) {
    impl.icon_cache = BuildTypeIcon(impl.GetExtensions(), GetPreferredApplication(), impl.GetFileTypes(),
                                    ConformsTo(WellKnownTypes().folder.Resolve()));
  }
  return *impl.icon_cache;
}

std::string AbstractType::GetDescription() const {
  Impl& impl = GetImpl();
  if (impl.description_cache) return *impl.description_cache;
  std::string description;
  // Tested first, since neither sample is an alias.
  if (ConformsTo(WellKnownTypes().alias.Resolve())) {
    description = Localize("Alias", "File kind for aliases");
  } else {
    // The kind of an item named like files of this kind. The kind shown
    // here follows the name alone, so a preferred application changes
    // nothing and the sample is not bound to one.
    bool folder = ConformsTo(WellKnownTypes().folder.Resolve());
    std::string extension = GetPreferredExtension();
    auto rename_and_describe = [&](auto& sample) {
      const Utilities::FileRef& item = sample.Get();
      sample.Rename(ReplaceExtension(item.GetName(), extension));
      return KindOfSample(sample.Get());
    };
    description = folder ? rename_and_describe(IconFolderSample()) : rename_and_describe(IconFileSample());
  }
  // Stored once the sample has been described without an exception, so a failure is not
  // remembered.
  impl.description_cache = description;
  return description;
}
