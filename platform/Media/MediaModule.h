// The media module: everything that plays, shows PDF documents or asks Qt
// Multimedia's backend about formats lives in a library of its own
// (quolt-media.so), loaded the first time it is needed. Linking Qt
// Multimedia and Qt Pdf into the program costs megabytes of resident memory
// in every run, even in the many that never open a movie nor play a sound.
//
// The module exports one C function, named by kQuoltMediaModuleEntry, that
// returns the table below. It uses Qt alone and none of the program's own
// code.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QuoltMovie;
class QuoltSoundPlayer;

// Raised whenever the table changes, so that a stale module is refused.
constexpr int kQuoltMediaModuleVersion = 1;

struct QuoltMediaModule {
  int version;
  OSStatus (*open_movie)(const std::string& path, double wait_seconds, QuoltMovie** movie);
  int (*controller_height)();
  bool (*has_audio_output)();
  // The file has been checked to be a readable sound; 0 or a status.
  OSStatus (*start_sound)(const std::string& path, std::function<void()> finished, QuoltSoundPlayer** player);
  // Stops the player and frees it.
  void (*dispose_sound)(QuoltSoundPlayer* player);
  // The MIME type names of the file formats Qt Multimedia's backend decodes.
  std::vector<std::string> (*decoded_mime_types)();
};

constexpr const char* kQuoltMediaModuleEntry = "QuoltMediaModuleEntry";
typedef const QuoltMediaModule* (*QuoltMediaModuleEntryFunction)();

// The module's table, loaded on the first call; null when it cannot be
// loaded, after writing why to standard error (once).
const QuoltMediaModule* QuoltLoadMediaModule();
// The table of the first of the files that is a media module of this
// version; otherwise null, with why none was: the errors of those that are
// there, or the files looked for when none is.
const QuoltMediaModule* QuoltLoadMediaModuleFrom(const std::vector<std::filesystem::path>& candidates,
                                                 std::string& why);
