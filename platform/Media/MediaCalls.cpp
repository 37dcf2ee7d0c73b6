// The program's movies and sounds, played by the media module, which is
// loaded on the first call that needs it.
#include "platform/Media/MediaModule.h"
#include "platform/Media/MediaMovie.h"
#include "platform/Media/SoundPlayer.h"

#include <QFileInfo>
#include <QMimeDatabase>

// Without the module nothing is read as a movie.
OSStatus QuoltMovie::Open(const std::string& path, std::unique_ptr<QuoltMovie>& movie, double wait_seconds) {
  const QuoltMediaModule* module = QuoltLoadMediaModule();
  if (module == nullptr) return kMovieNotAMovieErr;
  QuoltMovie* opened = nullptr;
  const OSStatus status = module->open_movie(path, wait_seconds, &opened);
  movie.reset(opened);
  return status;
}

// Only asked of a movie with a bar, which the module made.
int QuoltMovieControllerHeight() {
  const QuoltMediaModule* module = QuoltLoadMediaModule();
  return module != nullptr ? module->controller_height() : 0;
}

// Types the platform declares its own are not sounds to QMimeDatabase, yet
// the player reads them.
static bool IsSound(const QString& path) {
  QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
  return type.name().startsWith("audio/") || type.inherits("audio/x-wav") || type.inherits("audio/x-aiff");
}

// Without the module there is nothing to play on.
bool QuoltHasAudioOutput() {
  const QuoltMediaModule* module = QuoltLoadMediaModule();
  return module != nullptr && module->has_audio_output();
}

OSStatus QuoltSoundPlayerStart(const std::string& path, std::function<void()> finished, QuoltSoundPlayerPtr& player) {
  QString file = QString::fromStdString(path);
  if (!QFileInfo(file).isReadable()) return fnfErr;
  if (!IsSound(file)) return kSoundNotASoundFile;
  const QuoltMediaModule* module = QuoltLoadMediaModule();
  if (module == nullptr) return kSoundNoOutputDevice;
  QuoltSoundPlayer* started = nullptr;
  const OSStatus status = module->start_sound(path, std::move(finished), &started);
  player.reset(started);
  return status;
}

void QuoltSoundPlayerDispose(QuoltSoundPlayerPtr& player) { player.reset(); }

// A player exists only when the module made it.
void QuoltSoundPlayerDeleter::operator()(QuoltSoundPlayer* player) const {
  if (player != nullptr) QuoltLoadMediaModule()->dispose_sound(player);
}
