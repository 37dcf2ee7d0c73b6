// The kinds of files: each AbstractType decides how its files travel, whether
// they are decoded on arrival and what happens after a download. Settings come
// from several sources; the highest-numbered source wins, and what a type does
// not hold itself it inherits from its supertypes.
#pragma once

#include "files/ApplicationRef.h"
#include "files/types/TransferMode.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TypeSource = SInt32;
enum : TypeSource {
  kNoTypeSource = 0,
  kInternetConfigTypeSource = 1,
  kBuiltinTypeSource = 2,
  kDynamicTypeSource = 3,
  kLaunchServicesTypeSource = 4,
  kUniformTypesTypeSource = 5,
  kUserPreferencesTypeSource = 6,
  kStuffItEngineTypeSource = 7
};

// "N/A", "InternetConfig", "Quolt builtins", ...
const char* TypeSourceLabel(TypeSource source);

template <class T>
struct SourcedValue {
  TypeSource source = kNoTypeSource;
  std::optional<T> value;

  // Only a strictly higher source replaces what is held, so the order of the
  // offers does not matter.
  void Offer(const SourcedValue& other) {
    if (other.source > source) {
      source = other.source;
      value = other.value;
    }
  }
  void Set(T new_value, TypeSource new_source) {
    value = std::move(new_value);
    source = new_source;
  }
  std::optional<T> Value() const { return value; }
};

// The bits of the lazily loaded settings.
using PropertyMask = UInt32;
enum : PropertyMask {
  kCanAutoDecodeProperty = 1,
  kAutoDecodeProperty = 2,
  kAppendOutgoingExtensionProperty = 4,
  kTransferActionProperty = 8,
  kTransferModeProperty = 16,
  kOutgoingTypeProperty = 32,
  kApplicationsProperty = 64,
  kPreferredApplicationProperty = 128,
  kEditorsProperty = 256,
  kPreferredEditorProperty = 512
};

enum : SInt32 { kTransferActionSave = 1, kTransferActionOpen = 2, kTransferActionEdit = 3 };

class AbstractType;

// A type named by identifier, looked up on first use; copies share the
// lookup.
class LazyType {
 public:
  explicit LazyType(std::string identifier);
  std::string GetIdentifier() const;
  AbstractType Resolve() const;
  AbstractType ResolveConst() const;
  // A copy of the type, which shares its state.
  AbstractType GetType() const;
  // Forgets the type found, so that the next use looks it up again.
  void Unresolve();
  bool IsResolved() const;
  bool operator==(const LazyType& other) const { return GetIdentifier() == other.GetIdentifier(); }
  bool operator!=(const LazyType& other) const { return !(*this == other); }

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct NamedApplication {
  std::string name;
  ApplicationRef application;
};

// By the applications' own display names, case ignored.
bool CompareApplicationNames(const NamedApplication& first, const NamedApplication& second);

class AbstractType {
 public:
  class Impl;

  AbstractType() = default;
  explicit AbstractType(std::shared_ptr<Impl> impl) : px(std::move(impl)) {}

  std::string GetIdentifier() const;
  bool ConformsTo(const AbstractType& other) const;
  bool IsSameAs(const LazyType& type) const { return GetIdentifier() == type.GetIdentifier(); }
  bool operator==(const AbstractType& other) const { return GetIdentifier() == other.GetIdentifier(); }
  bool operator!=(const AbstractType& other) const { return !(*this == other); }

  std::string GetPreferredExtension() const;
  OSType GetFileType() const;

  bool GetCanAutoDecode() const;
  bool GetAutoDecode() const;
  void SetAutoDecode(bool value);
  bool GetAppendOutgoingExtension() const;
  void SetAppendOutgoingExtension(bool value);
  SInt32 GetTransferAction() const;
  void SetTransferAction(SInt32 action);
  TransferMode GetTransferMode() const;
  void SetTransferMode(const TransferMode& mode);
  AbstractType GetOutgoingType() const;
  std::vector<NamedApplication> GetApplications() const;
  std::optional<ApplicationRef> GetPreferredApplication() const;
  void SetPreferredApplication(const ApplicationRef& application);
  std::vector<NamedApplication> GetEditors() const;
  std::optional<ApplicationRef> GetPreferredEditor() const;
  void SetPreferredEditor(const ApplicationRef& application);

  std::string GetDescription() const;
  // Built once, like the description; each caller gets an owner of its own.
  Utilities::Icon GetIcon() const;

  Impl& GetImpl() const;
  const std::shared_ptr<Impl>& GetImplPointer() const { return px; }

 private:
  std::shared_ptr<Impl> px;
};

// Records of one source by identifier, in byte order.
using TypeRecordTable = std::map<std::string, std::shared_ptr<AbstractType::Impl>>;

// The state of one type, shared by every handle of it. Records of the
// definition tables are Impls too.
class AbstractType::Impl {
 public:
  // A definition: identity and the settings a record brings.
  Impl(TypeSource origin, std::string identifier, std::vector<LazyType> supertypes,
       std::optional<std::vector<std::string>> extensions, std::optional<std::vector<OSType>> file_types);
  // Settings only, for a type defined elsewhere.
  Impl(TypeSource origin, std::string identifier);

  TypeSource origin;
  std::string identifier;
  bool extrinsic = false;
  std::vector<LazyType> supertypes;
  std::optional<std::string> description_cache;
  std::optional<Utilities::Icon> icon_cache;
  std::optional<std::vector<std::string>> extensions;  // lower case
  std::optional<std::vector<OSType>> file_types;
  SourcedValue<bool> can_auto_decode;
  SourcedValue<bool> auto_decode;
  SourcedValue<bool> append_outgoing_extension;
  SourcedValue<SInt32> transfer_action;
  SourcedValue<TransferMode> transfer_mode;
  SourcedValue<LazyType> outgoing_type;
  SourcedValue<std::vector<NamedApplication>> applications;
  // A held empty optional: a source said "no application", which does not
  // hide the supertypes' application.
  SourcedValue<std::optional<ApplicationSpec>> preferred_application;
  SourcedValue<std::vector<NamedApplication>> editors;
  SourcedValue<std::optional<ApplicationSpec>> preferred_editor;
  PropertyMask loaded = 0;
  // Bits being loaded: a request for them made while the sources are asked
  // (a record inheriting from this very type) finds them not loaded instead
  // of asking again without end.
  PropertyMask loading = 0;

  // A copy of a record's identity and settings, with nothing loaded or cached.
  std::shared_ptr<Impl> CopyRecord() const;

  // Asks every source, in ascending order, for the requested settings not
  // yet loaded.
  void EnsureLoaded(PropertyMask mask);
  // The same with the given record tables in place of the process-wide ones.
  void EnsureLoadedFrom(PropertyMask mask, const TypeRecordTable& internet_config, const TypeRecordTable& builtins,
                        const TypeRecordTable& user);
  // Offers one record's values for the requested settings not yet loaded.
  void OfferRecord(const Impl& record, PropertyMask mask);
  // Applies the table's record of this type, with the built-in editor lists
  // for the text, image and data kinds.
  void ApplySourceRecord(PropertyMask mask, const TypeRecordTable& table);
  void LoadFromInternetConfig(PropertyMask mask, const TypeRecordTable& table);
  void LoadFromBuiltins(PropertyMask mask, const TypeRecordTable& table);
  // The desktop's default application and the applications of the kind's
  // own extensions and file types.
  void LoadFromLaunchServices(PropertyMask mask);
  void LoadFromUserPreferences(PropertyMask mask, const TypeRecordTable& table);

  // Own or inherited (nearest supertype first, depth first); a type met
  // again on the same path gives nothing, so a cycle ends the walk.
  std::optional<std::vector<std::string>> GetExtensions() const;
  std::optional<std::vector<OSType>> GetFileTypes() const;
  std::optional<bool> GetCanAutoDecode();
  std::optional<bool> GetAutoDecode();
  std::optional<bool> GetAppendOutgoingExtension();
  std::optional<SInt32> GetTransferAction();
  std::optional<TransferMode> GetTransferMode();
  std::optional<LazyType> GetOutgoingType();
  std::optional<std::vector<NamedApplication>> GetApplications();
  std::optional<std::optional<ApplicationRef>> GetPreferredApplication();
  std::optional<std::vector<NamedApplication>> GetEditors();
  std::optional<std::optional<ApplicationRef>> GetPreferredEditor();
  bool ConformsTo(const Impl& other) const;
};

// The well-known kinds that the program asks about by name.
struct WellKnownTypeHandles {
  LazyType alias{"com.tallowin.alias"};
  LazyType folder{"public.folder"};
  LazyType text{"public.text"};
  LazyType data{"public.data"};
  LazyType unknown_file{"com.tallowin.unknown-file"};
  LazyType unknown_folder{"com.tallowin.unknown-folder"};
  LazyType image{"public.image"};
  LazyType video{"public.video"};
  LazyType audio{"public.audio"};
  LazyType stuffit_decodable{"com.tallowin.stuffit-decodable"};
  LazyType resource_preserving{"com.tallowin.resource-preserving"};
  LazyType macbinary{"com.apple.macbinary-archive"};
  LazyType binhex{"com.apple.binhex-archive"};
  LazyType applesingle{"com.tallowin.applesingle"};
  LazyType machost{"com.tallowin.machost"};
  LazyType stuffit{"com.allume.stuffit-archive"};
  LazyType gzip{"org.gnu.gnu-zip-archive"};
  LazyType zip{"com.pkware.zip-archive"};
  LazyType gzip_tar{"org.gnu.gnu-zip-tar-archive"};

  void UnresolveAll();
};

WellKnownTypeHandles& WellKnownTypes();

// The icon of a kind: that of a sample folder or file named with the first
// extension, the file's type set from the kind when its preferred
// application has no information dictionary. The icon is a copy that later
// changes of the sample leave alone.
Utilities::Icon BuildTypeIcon(const std::optional<std::vector<std::string>>& extensions,
                              std::optional<ApplicationRef> preferred_application,
                              const std::optional<std::vector<OSType>>& file_types, bool folder);
