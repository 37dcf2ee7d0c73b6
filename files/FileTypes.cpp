/*
 * Answers questions about kinds of files, such as their extensions, transfer mode, applications
 * and description, from a graph of types that refer to each other by identifier. A LazyType holds
 * such a reference and looks the type up on first use. For an inherited property, the walk in
 * Inherit asks a type for its own value, loading it from the record tables if it comes from there,
 * and then tries the supertypes; AbstractType supplies a default when the walk finds nothing. The
 * setters put a user value on the type itself, mark it loaded so that the tables no longer touch
 * it, and write it out. Descriptions come from Launch Services, by way of a temporary sample item
 * renamed to suit the kind, and are cached on the type.
 */
#include "FileTypes.h"

#include "Assertions.h"
#include "CFObject.h"
#include "FileNameExtensions.h"
#include "LocalizedText.h"
#include "TemporaryItems.h"
#include "TypeDefinitions.h"
#include "TypeRegistry.h"
#include "TypeSources.h"
#include "UTTypes.h"

#include <algorithm>

const char* TypeSourceLabel(TypeSource source) {
  switch (source) {
    case kInternetConfigTypeSource:
      return "InternetConfig";
    case kBuiltinTypeSource:
      return "Quolt builtins";
    case kDynamicTypeSource:
      return "Dynamically generated";
    case kLaunchServicesTypeSource:
      return "LaunchServices";
    case kUniformTypesTypeSource:
      return "UniformTypes";
    case kUserPreferencesTypeSource:
      return "User preferences";
    case kStuffItEngineTypeSource:
      return "StuffIt engine";
    default:
      return "N/A";
  }
}

// ---- LazyType --------------------------------------------------------------

struct LazyType::Slot {
  // Holds the name only while the slot is unresolved. Resolve clears it, and from then on the
  // type's own identifier is the one to read.
  std::string identifier;
  // Null until Resolve succeeds, and null again after Unresolve.
  std::shared_ptr<AbstractType::Impl> type;
};

LazyType::LazyType(std::string identifier) : slot_(std::make_shared<Slot>()) {
  slot_->identifier = std::move(identifier);
}

std::string LazyType::GetIdentifier() const {
  return slot_->type ? slot_->type->identifier : slot_->identifier;
}

// Looks the type up once and then keeps handing out the same Impl until Unresolve. The slot
// changes only after the lookup has returned a type, so a lookup that throws leaves the identifier
// in place for another attempt.
AbstractType LazyType::Resolve() const {
  if (!slot_->type) {
    AbstractType found = FindTypeByIdentifier(slot_->identifier);
    QUOLT_ASSERT(found.GetImplPointer() != nullptr);
    slot_->type = found.GetImplPointer();
    slot_->identifier.clear();
  }
  return AbstractType(slot_->type);
}

bool LazyType::IsResolved() const { return slot_->type != nullptr; }

void LazyType::Unresolve() {
  if (!slot_->type) return;
  // The identifier has to be copied back before the reset: the slot may hold the last reference to
  // the type, and the string would go with it.
  slot_->identifier = slot_->type->identifier;
  slot_->type.reset();
}

// After this, each listed handle looks its type up afresh at its next Resolve. A handle added to
// the struct must be added to this list too, or it keeps pointing at the old type.
void WellKnownTypeHandles::UnresolveAll() {
  for (LazyType* handle : {&alias, &folder, &text, &data, &unknown_file, &unknown_folder, &image, &video, &audio,
                           &stuffit_decodable, &resource_preserving, &macbinary, &binhex, &applesingle, &machost,
                           &stuffit, &gzip, &zip, &gzip_tar})
    handle->Unresolve();
}

WellKnownTypeHandles& WellKnownTypes() {
  static WellKnownTypeHandles handles;
  return handles;
}

// ---- AbstractType::Impl ----------------------------------------------------

namespace {

// Lowers case through Core Foundation rather than byte by byte, so letters outside ASCII are
// handled as well. Order and count are kept, which matters because the first extension serves as
// the preferred one.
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
  // Stops the walk on circular supertypes. The path holds only the chain from the start to the
  // current type, so a type reachable through two branches may be asked twice, but never from
  // within itself.
  if (std::find(path.begin(), path.end(), &impl) != path.end()) return std::nullopt;
  if (std::optional<T> value = own(impl)) return value;
  path.push_back(&impl);
  // The loop runs over a copy, so it stays valid even if resolving a supertype leads to a change
  // of impl.supertypes.
  std::vector<LazyType> supertypes = impl.supertypes;
  for (const LazyType& supertype : supertypes) {
    // This handle keeps the supertype alive while the recursion works on a plain reference to its
    // Impl.
    AbstractType resolved = supertype.Resolve();
    if (std::optional<T> value = Inherit<T>(resolved.GetImpl(), own, path)) {
      path.pop_back();
      return value;
    }
  }
  path.pop_back();
  return std::nullopt;
}

// Starts a walk with an empty path. The const_cast is there because some of the callbacks call
// EnsureLoaded, which fills in properties on the types visited.
template <class T, class Own>
std::optional<T> Inherit(const AbstractType::Impl& impl, const Own& own) {
  ImplPath path;
  return Inherit<T>(const_cast<AbstractType::Impl&>(impl), own, path);
}

// Compares identifiers, not addresses, so a type conforms to itself and two records with the same
// identifier count as one type. With A below B and B below C, asking A about C recurses twice and
// returns true at C. The path guards against cycles as in Inherit.
bool Conforms(const AbstractType::Impl& impl, const std::string& identifier, ImplPath& path) {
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

// The outer optional steers Inherit. Empty means this type names no application, and the walk goes
// on to the supertypes; a filled one ends the walk, even when the value inside it is empty.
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
    : origin(origin_), identifier(std::move(identifier_)), supertypes(std::move(supertypes_)),
      file_types(std::move(file_types_)) {
  // A missing list stays unset and is inherited from a supertype. An empty list counts as a value:
  // it ends the walk, and GetPreferredExtension then returns an empty string.
  if (extensions_) extensions = LowerCased(*extensions_);
}

AbstractType::Impl::Impl(TypeSource origin_, std::string identifier_)
    : origin(origin_), identifier(std::move(identifier_)), extrinsic(true) {}

// The copy keeps the property values but forgets that they were loaded, so its first request for a
// property consults the sources again. The cached description is dropped because it belongs to the
// original record.
std::shared_ptr<AbstractType::Impl> AbstractType::Impl::CopyRecord() const {
  auto copy = std::make_shared<Impl>(*this);
  copy->loaded = 0;
  copy->description_cache.reset();
  return copy;
}

void AbstractType::Impl::OfferRecord(const Impl& record, PropertyMask mask) {
  // Properties already loaded are taken out of the request, which keeps a user's choice from being
  // offered over. If auto decode is loaded and the mask asks for auto decode and transfer mode,
  // only transfer mode is offered.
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

void AbstractType::Impl::EnsureLoaded(PropertyMask mask) {
  // Returns early only if every requested bit is loaded. With some of them missing, the sources
  // are consulted again and OfferRecord skips the bits that are done.
  if ((loaded & mask) == mask) return;
  auto offer_from = [&](const TypeRecordTable& table) {
    // A source without a record for this identifier changes nothing. The property is still marked
    // loaded below, so its absence is remembered too.
    auto found = table.find(identifier);
    if (found != table.end()) OfferRecord(*found->second, mask);
  };
  offer_from(ReadInternetConfigTypes());
  offer_from(ReadBuiltinTypes());
  // Launch Services would come here (source 4): the applications of the kind
  // and its default one. Nothing on this system answers those questions yet.
  offer_from(ReadUserTypes(false));
  // Only after every source answered: a failure above leaves the bits
  // unloaded, so the next request tries again.
  loaded |= mask;
}

// Needs no EnsureLoaded, since OfferRecord does not deal with extensions or file types; they are
// read straight from the record.
std::optional<std::vector<std::string>> AbstractType::Impl::GetExtensions() const {
  return Inherit<std::vector<std::string>>(*this, [](Impl& impl) { return impl.extensions; });
}

std::optional<std::vector<OSType>> AbstractType::Impl::GetFileTypes() const {
  return Inherit<std::vector<OSType>>(*this, [](Impl& impl) { return impl.file_types; });
}

// Each generated getter loads just its own property, and only on the types the walk reaches. When
// the type itself has a value, its supertypes are neither resolved nor loaded.
#define QUOLT_INHERITED_GETTER(Name, Type, field, bit)                                                  \
  std::optional<Type> AbstractType::Impl::Name() {                                                      \
    return Inherit<Type>(*this, [](Impl& impl) {                                                        \
      impl.EnsureLoaded(bit);                                                                           \
      return impl.field.Value();                                                                        \
    });                                                                                                 \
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
  // Empty when no source gave this very type an action; AbstractType::GetTransferAction then falls
  // back to kTransferActionSave.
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
  // The methods below reach the record through this check, so calling them on an empty handle
  // trips the assertion.
  QUOLT_ASSERT(px != 0);
  return *px;
}

std::string AbstractType::GetIdentifier() const { return GetImpl().identifier; }

bool AbstractType::ConformsTo(const AbstractType& other) const { return GetImpl().ConformsTo(other.GetImpl()); }

// The first extension in the list is the preferred one, and it may come from a supertype. The
// result is empty when there is none.
std::string AbstractType::GetPreferredExtension() const {
  auto extensions = GetImpl().GetExtensions();
  return extensions && !extensions->empty() ? extensions->front() : std::string();
}

// Returns 0 when neither the type nor its supertypes give a file type, or when the list found is
// empty.
OSType AbstractType::GetFileType() const {
  auto file_types = GetImpl().GetFileTypes();
  return file_types && !file_types->empty() ? file_types->front() : 0;
}

bool AbstractType::GetCanAutoDecode() const { return GetImpl().GetCanAutoDecode().value_or(false); }
bool AbstractType::GetAutoDecode() const { return GetImpl().GetAutoDecode().value_or(false); }
bool AbstractType::GetAppendOutgoingExtension() const {
  return GetImpl().GetAppendOutgoingExtension().value_or(false);
}
SInt32 AbstractType::GetTransferAction() const {
  return GetImpl().GetTransferAction().value_or(kTransferActionSave);
}
TransferMode AbstractType::GetTransferMode() const {
  return GetImpl().GetTransferMode().value_or(kBinaryTransferMode);
}
// If the walk finds no outgoing type, the well-known resource_preserving type is used.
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
// Flattens the two levels: callers get the same empty result whether no type names an application
// or the one named was not found.
std::optional<ApplicationRef> AbstractType::GetPreferredApplication() const {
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
  // Compares with the type's own value, not the inherited one. If auto decode is true only through
  // a supertype, setting it to true still stores and writes it here.
  if (property.value && *property.value == value) return;
  property.Set(value, kUserPreferencesTypeSource);
  type.GetImpl().loaded |= bit;
  WriteUserTypes(type);
}

void SetUserApplication(const AbstractType& type, SourcedValue<std::optional<ApplicationSpec>>& property,
                        PropertyMask bit, const ApplicationRef& application) {
  // Compares the applications found, not the specs. A stored spec that finds nothing never
  // matches, so the new choice is then stored and written.
  if (auto own = ResolvedOwnApplication(property); own && *own && **own == application) return;
  property.Set(std::optional<ApplicationSpec>(ApplicationSpec(application)), kUserPreferencesTypeSource);
  type.GetImpl().loaded |= bit;
  if (bit == kPreferredApplicationProperty) type.GetImpl().description_cache.reset();
  WriteUserTypes(type);
}

}  // namespace

void AbstractType::SetAutoDecode(bool value) {
  SetUserValue(*this, GetImpl().auto_decode, kAutoDecodeProperty, value);
}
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

// One sample file serves the whole run. It is created at the first request and handed out by
// reference, so each rename carries over to the next caller.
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
  // On failure this throws before the string is wrapped. On success the caller owns the string
  // under Core Foundation's Copy rule, hence the holder.
  if (status != noErr) ThrowWithReport(OSError(status));
  Whisper::MCFObject<CFStringRef> held(kind, true);
  return Utilities::CFStringToUTF8(held.Get());
}

}  // namespace

std::string AbstractType::GetDescription() const {
  Impl& impl = GetImpl();
  if (impl.description_cache) return *impl.description_cache;
  std::string description;
  // Aliases are settled first, by a fixed localized text, and need no sample.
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
      // The sample still bears the extension of the last kind described, so the extension is
      // replaced, not appended.
      sample.Rename(ReplaceExtension(item.GetName(), extension));
      // The sample is asked for its item again, after the rename, so that Launch Services judges
      // it by the new name.
      return KindOfSample(sample.Get());
    };
    description = folder ? rename_and_describe(IconFolderSample()) : rename_and_describe(IconFileSample());
  }
  // Reached only if the lookup succeeded. An exception above leaves the cache empty, and the next
  // call tries again.
  impl.description_cache = description;
  return description;
}
