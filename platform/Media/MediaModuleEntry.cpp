/*
 * Hands the loader one constant table of the module's functions, so that later calls go straight
 * through its pointers.
 */
#include "platform/Media/MediaModuleParts.h"

#include <QMediaFormat>
#include <QMimeType>

namespace quolt_media {

// Asking loads Qt Multimedia's backend.
std::vector<std::string> DecodedMimeTypes() {
  std::vector<std::string> names;
  for (QMediaFormat::FileFormat format : QMediaFormat().supportedFileFormats(QMediaFormat::Decode)) {
    QMimeType type = QMediaFormat(format).mimeType();
    // A format without a valid MIME type is left out of the list.
    if (type.isValid()) names.push_back(type.name().toStdString());
  }
  return names;
}

}  // namespace quolt_media

// C linkage and default visibility let dlsym find the function by its plain name.
extern "C" __attribute__((visibility("default"))) const QuoltMediaModule* QuoltMediaModuleEntry() {
  static const QuoltMediaModule table{
      kQuoltMediaModuleVersion, quolt_media::OpenMovie,    quolt_media::ControllerHeight, quolt_media::HasAudioOutput,
      quolt_media::StartSound,  quolt_media::DisposeSound, quolt_media::DecodedMimeTypes,
  };
  return &table;
}
