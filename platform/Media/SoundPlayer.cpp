#include "platform/Media/SoundPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QUrl>

class QuoltSoundPlayer {
 public:
  QuoltSoundPlayer() { player.setAudioOutput(&output); }
  QAudioOutput output;
  QMediaPlayer player;
};

// Types the platform declares its own are not sounds to QMimeDatabase, yet
// the player reads them.
static bool IsSound(const QString& path) {
  QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
  return type.name().startsWith("audio/") || type.inherits("audio/x-wav") || type.inherits("audio/x-aiff");
}

bool QuoltHasAudioOutput() { return !QMediaDevices::defaultAudioOutput().isNull(); }

OSStatus QuoltSoundPlayerStart(const std::string& path, std::function<void()> finished, QuoltSoundPlayerPtr& player) {
  QString file = QString::fromStdString(path);
  if (!QFileInfo(file).isReadable()) return fnfErr;
  if (!IsSound(file)) return kSoundNotASoundFile;
  if (!QuoltHasAudioOutput()) return kSoundNoOutputDevice;
  player.reset(new QuoltSoundPlayer);
  QMediaPlayer* media = &player->player;
  auto once = std::make_shared<std::function<void()>>(std::move(finished));
  auto report = [once] {
    if (*once) {
      auto f = std::move(*once);
      *once = nullptr;
      f();
    }
  };
  QObject::connect(media, &QMediaPlayer::mediaStatusChanged, [report](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) report();
  });
  QObject::connect(media, &QMediaPlayer::errorOccurred, [report](QMediaPlayer::Error, const QString&) { report(); });
  media->setSource(QUrl::fromLocalFile(file));
  media->play();
  return noErr;
}

void QuoltSoundPlayerDispose(QuoltSoundPlayerPtr& player) {
  if (player) player->player.stop();
  player.reset();
}

void QuoltSoundPlayerDeleter::operator()(QuoltSoundPlayer* player) const { delete player; }
