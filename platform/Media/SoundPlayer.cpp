/*
 * Plays one sound file through a QMediaPlayer and reports its end or failure through a callback
 * that runs at most once.
 */
#include "platform/Media/SoundPlayer.h"

#include "platform/Media/MediaModuleParts.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <memory>

class QuoltSoundPlayer {
 public:
  QuoltSoundPlayer() { player.setAudioOutput(&output); }
  // Declared before the player so that it is destroyed after it: members go in reverse order.
  QAudioOutput output;
  QMediaPlayer player;
};

namespace quolt_media {

bool HasAudioOutput() { return !QMediaDevices::defaultAudioOutput().isNull(); }

OSStatus StartSound(const std::string& path, std::function<void()> finished, QuoltSoundPlayer** player) {
  if (!HasAudioOutput()) return kSoundNoOutputDevice;
  auto started = std::make_unique<QuoltSoundPlayer>();
  QMediaPlayer* media = &started->player;
  // Both connections below share this one function. It is moved out and cleared before the call,
  // so when a bad file raises both an error and InvalidMedia, the second signal finds nothing to
  // run.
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
  media->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
  media->play();
  *player = started.release();
  // The caller now owns the player and frees it with DisposeSound.
  return noErr;
}

void DisposeSound(QuoltSoundPlayer* player) {
  if (player == nullptr) return;
  player->player.stop();
  delete player;
}

}  // namespace quolt_media
