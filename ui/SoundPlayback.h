// Plays one sound file to its end without blocking the interface; a timer
// of the main loop notices the end (up to a second late) and tears the
// player down on the main thread.
#pragma once

#include "platform/Media/SoundPlayer.h"
#include "ui/Timer.h"

#include <atomic>
#include <memory>
#include <string>

struct SoundPlaying {
  std::atomic<bool> finished{false};
  QuoltSoundPlayerPtr filePlayer;
};

// Throws OSError when playing cannot start (a missing file, a file that is
// not a sound). Without any audio output the sound is silently skipped.
void playSoundFile(const std::string& path);
void soundFinished(SoundPlaying& playing);
void pollSoundPlaying(EventLoopTimerRef timer, const std::shared_ptr<SoundPlaying>& playing);
void stopSoundPlaying(SoundPlaying& playing);
// Sounds started and not yet torn down (for the Debug menu and the tests).
int soundsPlaying();
