// When the task-complete notice is due and what it consists of. The
// application side (ui/CompletionNotice.h) asks here, then beeps, plays,
// marks and speaks.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <optional>
#include <string>

// The NotifyOptions values; 0 and 2 make no sound.
enum : SInt32 { kNoticeBeep = 1, kNoticeSpeak = 3, kNoticePlaySound = 4 };

struct NoticeFacts {
  bool in_background = false;  // the application's own flag
  // Whether this program is the front one; empty when that cannot be told.
  std::optional<bool> front;
  bool mark_pending = false;  // a mark is already up
  bool blink_icon = false;    // NotifyBlinkIcon
  bool speech_available = false;
};

struct NoticePlan {
  bool beep = false;
  bool play_sound = false;
  bool mark = false;
  bool speak = false;
};

// Empty when no notice is due: not forced, and the application is in front
// (by its own flag, or by the front test when that can answer).
std::optional<NoticePlan> plan_completion_notice(SInt32 option, const std::string& sound_name, bool forced,
                                                 const NoticeFacts& facts);
