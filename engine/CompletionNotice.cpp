#include "engine/CompletionNotice.h"

std::optional<NoticePlan> plan_completion_notice(SInt32 option, const std::string& sound_name, bool forced,
                                                 const NoticeFacts& facts) {
  if (!forced) {
    if (!facts.in_background) return std::nullopt;
    // The flag may lag behind; a front test that cannot answer lets it stand.
    if (facts.front.value_or(false)) return std::nullopt;
  }
  NoticePlan plan;
  plan.beep = option == kNoticeBeep;
  plan.play_sound = option == kNoticePlaySound && !sound_name.empty();
  // One mark at a time, and only for a task the user did not just watch end.
  plan.mark = !forced && !facts.mark_pending && facts.blink_icon;
  plan.speak = facts.speech_available && option == kNoticeSpeak;
  return plan;
}
