/*
 * Starts a sound and hands its record to a repeating one-second timer, whose callback keeps it
 * alive. The player's own callback merely sets the finished flag; the next poll sees it, disposes
 * of the player, lowers the count and removes the timer.
 */
#include "ui/SoundPlayback.h"

#include "core/Errors.h"

namespace {
int playing_count = 0;
}

void playSoundFile(const std::string& path) {
  auto playing = std::make_shared<SoundPlaying>();
  std::weak_ptr<SoundPlaying> weak = playing;
  OSStatus status = QuoltSoundPlayerStart(
      path,
      [weak] {
        // The pointer is weak so that the player's callback does not keep alive the record that
        // holds the player.
        if (auto p = weak.lock()) soundFinished(*p);
      },
      playing->filePlayer);
  // A notice without a sound device is silent; nothing fails.
  if (status == kSoundNoOutputDevice) return;
  if (status != noErr) ThrowWithReport(OSError(status));
  ++playing_count;
  Utilities::InstallTimer(Utilities::EventLoopRef::GetMain(), 1.0, 1.0,
                          [playing](EventLoopTimerRef timer) { pollSoundPlaying(timer, playing); });
}

void soundFinished(SoundPlaying& playing) { playing.finished = true; }

void pollSoundPlaying(EventLoopTimerRef timer, const std::shared_ptr<SoundPlaying>& playing) {
  if (!playing->finished) return;
  stopSoundPlaying(*playing);
  --playing_count;
  // Removing the timer drops the callback, and with it the record.
  Utilities::RemoveTimer(Utilities::EventLoopRef::GetMain(), timer);
}

void stopSoundPlaying(SoundPlaying& playing) { QuoltSoundPlayerDispose(playing.filePlayer); }

int soundsPlaying() { return playing_count; }
