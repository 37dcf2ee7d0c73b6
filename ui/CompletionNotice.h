// The task-complete notice: when a task ends while the application is in
// the background it beeps, plays a sound, speaks or marks the application's
// windows, as the user chose (NotifyOptions, NotifySound, NotifyBlinkIcon).
// Here a beep is the desktop's bell, the mark is the windows' urgency hint
// and speech is espeak-ng's, when it is installed.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>

// Sets the flag when this program is not the one in front (its windows do
// not have the focus); -1 without a window system to ask.
OSStatus isInBackground(Boolean* flag);

void completion_notice(SInt32 option, const std::string& sound_name, bool forced);
// Takes a pending mark down. Coming to the front does it too.
void remove_completion_notice();
bool completion_notice_pending();

// Whether espeak-ng can be run here.
bool speech_available();
// Speaks the text with espeak-ng, without waiting for it to finish:
// noSynthFound when espeak-ng is not installed, -1 when it cannot start.
enum : OSStatus { noSynthFound = -240 };
OSStatus SpeakString(const std::string& text);

// What the notices did since the program started; each counts a step that
// was carried out (a speech counts once the speaker has started).
struct CompletionNoticeCounts {
  int beeps = 0;
  int sounds = 0;
  int marks = 0;
  int speeches = 0;
};
CompletionNoticeCounts completion_notice_counts();

// Keeps ApplicationInBackground with the application's state, takes the
// mark down when the application comes to the front, and makes the engine
// give the notice, with the user's settings, when a window's task ends.
// Once; needs the QApplication.
void install_completion_notice();
