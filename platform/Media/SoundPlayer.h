// The file player of sound playback, over Qt Multimedia: streams one sound
// file to the default audio output on the library's own threads and reports
// its end once, on the main thread.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <memory>
#include <string>

enum : OSStatus {
  kSoundNoOutputDevice = -2070,  // no default output: nothing to play on
  kSoundNotASoundFile = -2048,   // the file is no sound the player reads
};

class QuoltSoundPlayer;
struct QuoltSoundPlayerDeleter {
  void operator()(QuoltSoundPlayer* player) const;
};
typedef std::unique_ptr<QuoltSoundPlayer, QuoltSoundPlayerDeleter> QuoltSoundPlayerPtr;

// Whether the system has a default audio output.
bool QuoltHasAudioOutput();

// Checks the file (readable, audio by its content) and starts playing it;
// finished runs once when it has been played, or when playing fails later.
// The status is 0 or one of the above (or fnfErr).
OSStatus QuoltSoundPlayerStart(const std::string& path, std::function<void()> finished, QuoltSoundPlayerPtr& player);
// Stops and frees the player.
void QuoltSoundPlayerDispose(QuoltSoundPlayerPtr& player);
