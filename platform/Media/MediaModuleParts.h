// Inside the media module: what its entry point's table holds.
#pragma once

#include "platform/Media/MediaModule.h"

namespace quolt_media {

OSStatus OpenMovie(const std::string& path, double wait_seconds, QuoltMovie** movie);
int ControllerHeight();
bool HasAudioOutput();
OSStatus StartSound(const std::string& path, std::function<void()> finished, QuoltSoundPlayer** player);
void DisposeSound(QuoltSoundPlayer* player);
std::vector<std::string> DecodedMimeTypes();

}  // namespace quolt_media
