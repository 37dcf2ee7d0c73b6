#include "platform/Media/Components.h"

#include "platform/LaunchServices/UTTypes.h"
#include "platform/Media/MediaFileFormats.h"
#include "platform/Media/MediaModule.h"

#include <QImageReader>
#include <QMimeDatabase>

#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

struct QuoltComponentRecord {
  ComponentDescription description;
  std::string name;
};

namespace {

// An extension's subtype code: its first four bytes upper-cased (ASCII
// only), padded with spaces.
OSType ExtensionCode(const std::string& extension) {
  std::string padded = extension + "    ";
  OSType code = 0;
  for (size_t i = 0; i < 4; ++i) {
    auto byte = UInt8(padded[i]);
    if (byte >= 'a' && byte <= 'z') byte = UInt8(byte - 'a' + 'A');
    code = (code << 8) | byte;
  }
  return code;
}

// The image readers are cheap to ask and always listed. Asking Qt
// Multimedia which formats it decodes loads the media module and its backend
// (a tenth of a second or more, and megabytes of memory), so the movie
// importers are listed only when a question could find one: the subtypes of
// every format Qt Multimedia knows come from the shared MIME database and
// the formats' MIME types, which the build wrote down, and the backend
// decodes some of those formats.
class Registry {
 public:
  Registry() {
    std::vector<QMimeType> images;
    for (const QByteArray& mime : QImageReader::supportedMimeTypes()) {
      QMimeType type = database_.mimeTypeForName(QString::fromLatin1(mime));
      if (type.isValid()) images.push_back(type);
    }
    // QImageReader's format names are extensions too ("jpg", "tif").
    std::vector<std::string> image_extensions;
    for (const QByteArray& name : QImageReader::supportedImageFormats()) image_extensions.push_back(name.toStdString());
    Register(GraphicsImporterComponentType, 0, images, image_extensions);
  }

  const std::vector<std::unique_ptr<QuoltComponentRecord>>& ComponentsFor(const ComponentDescription& looking) {
    if (!movies_listed_ && CouldBeMovieImporter(looking)) ListMovieImporters();
    return components_;
  }

 private:
  // The subtypes that any format Qt Multimedia knows would be registered
  // under: those its backend decodes are among them.
  bool CouldBeMovieImporter(const ComponentDescription& looking) {
    if (looking.componentType != 0 && looking.componentType != MovieImportType) return false;
    if (looking.componentSubType == 0) return true;
    if (!media_subtypes_) {
      media_subtypes_.emplace();
      for (const char* name : kMediaFileFormatMimeTypes) {
        QMimeType format = database_.mimeTypeForName(QString::fromLatin1(name));
        if (!format.isValid()) continue;
        for (const QString& suffix : format.suffixes()) media_subtypes_->insert(ExtensionCode(suffix.toStdString()));
        for (const auto& [os_type, mime] : QuoltOSTypesWithMIMETypes())
          if (format.inherits(QString::fromStdString(mime))) media_subtypes_->insert(os_type);
      }
    }
    return media_subtypes_->count(looking.componentSubType) != 0;
  }

  void ListMovieImporters() {
    movies_listed_ = true;
    const QuoltMediaModule* module = QuoltLoadMediaModule();
    if (module == nullptr) return;
    std::vector<QMimeType> movies;
    for (const std::string& name : module->decoded_mime_types()) {
      QMimeType type = database_.mimeTypeForName(QString::fromStdString(name));
      if (type.isValid()) movies.push_back(type);
    }
    Register(MovieImportType, canMovieImportFiles, movies, {});
  }

  void Add(OSType type, OSType subtype, UInt32 flags, const std::string& name) {
    if (!added_.insert({type, subtype, flags}).second) return;
    components_.push_back(std::make_unique<QuoltComponentRecord>(
        QuoltComponentRecord{ComponentDescription{type, subtype, 0, flags, 0}, name}));
  }

  void Register(OSType type, UInt32 flags, const std::vector<QMimeType>& formats,
                const std::vector<std::string>& extra_extensions) {
    for (const QMimeType& format : formats) {
      for (const QString& suffix : format.suffixes())
        Add(type, ExtensionCode(suffix.toStdString()), flags | movieImportSubTypeIsFileExtension,
            format.name().toStdString());
      for (const auto& [os_type, mime] : QuoltOSTypesWithMIMETypes())
        if (format.inherits(QString::fromStdString(mime))) Add(type, os_type, flags, format.name().toStdString());
    }
    for (const std::string& extension : extra_extensions)
      Add(type, ExtensionCode(extension), flags | movieImportSubTypeIsFileExtension, extension);
  }

  QMimeDatabase database_;
  std::vector<std::unique_ptr<QuoltComponentRecord>> components_;
  std::set<std::tuple<OSType, OSType, UInt32>> added_;
  bool movies_listed_ = false;
  std::optional<std::set<OSType>> media_subtypes_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool Matches(const ComponentDescription& component, const ComponentDescription& looking) {
  if (looking.componentType != 0 && looking.componentType != component.componentType) return false;
  if (looking.componentSubType != 0 && looking.componentSubType != component.componentSubType) return false;
  if (looking.componentManufacturer != 0 && looking.componentManufacturer != component.componentManufacturer)
    return false;
  return (component.componentFlags & looking.componentFlagsMask) ==
         (looking.componentFlags & looking.componentFlagsMask);
}

}  // namespace

Component FindNextComponent(Component aComponent, ComponentDescription* looking) {
  if (looking == nullptr) return nullptr;
  const auto& components = TheRegistry().ComponentsFor(*looking);
  size_t start = 0;
  if (aComponent != nullptr) {
    while (start < components.size() && components[start].get() != aComponent) ++start;
    ++start;
  }
  for (size_t i = start; i < components.size(); ++i)
    if (Matches(components[i]->description, *looking)) return components[i].get();
  return nullptr;
}

long CountComponents(ComponentDescription* looking) {
  long count = 0;
  for (Component c = FindNextComponent(nullptr, looking); c != nullptr; c = FindNextComponent(c, looking)) ++count;
  return count;
}

OSErr GetComponentDescription(Component component, ComponentDescription* description, std::string* name) {
  if (component == nullptr) return paramErr;
  if (description != nullptr) *description = component->description;
  if (name != nullptr) *name = component->name;
  return noErr;
}
