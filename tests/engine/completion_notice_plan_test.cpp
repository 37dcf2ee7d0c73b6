// When the task-complete notice is due, and what it is made of.
#include "engine/CompletionNotice.h"

#include <gtest/gtest.h>

namespace {

// Two outcomes are kept apart here: an empty optional means no notice is due, while a plan with
// all four flags false is still a notice that is due, as with option 0 or a sound without a name.
TEST(CompletionNoticePlan, FollowsTheSettingsAndWhetherTheApplicationIsBehind) {
  NoticeFacts behind;
  behind.in_background = true;
  behind.front = false;
  NoticeFacts in_front;  // its own flag says so
  // Copied from the background case, so the flag still says behind while front says otherwise; no
  // plan may come back.
  NoticeFacts flag_lags = behind;
  flag_lags.front = true;  // the window system knows better
  NoticeFacts cannot_tell = behind;
  // An emptied front is a third state besides true and false, and only then does in_background
  // decide.
  cannot_tell.front.reset();
  NoticeFacts marking = behind;
  marking.blink_icon = true;
  NoticeFacts marked = marking;
  marked.mark_pending = true;
  NoticeFacts speaking = behind;
  speaking.speech_available = true;

  struct Case {
    const char* what;
    SInt32 option;
    const char* sound;
    bool forced;
    NoticeFacts facts;
    bool due, beep, play, mark, speak;
  } const cases[] = {
      {"beep behind", 1, "", false, behind, true, true, false, false, false},
      {"beep in front", 1, "", false, in_front, false, false, false, false, false},
      {"the front test overrules a lagging flag", 1, "", false, flag_lags, false, false, false, false, false},
      {"a front test that cannot answer lets the flag stand", 1, "", false, cannot_tell, true, true, false, false,
       false},
      {"a sound in front", 4, "Glass", false, in_front, false, false, false, false, false},
      {"a forced sound in front", 4, "Glass", true, in_front, true, false, true, false, false},
      {"a sound without a name", 4, "", false, behind, true, false, false, false, false},
      {"option 2 only marks", 2, "", false, marking, true, false, false, true, false},
      {"a second notice adds no mark", 2, "", false, marked, true, false, false, false, false},
      {"a forced notice never marks", 1, "", true, marking, true, true, false, false, false},
      {"speech where it can be had", 3, "", false, speaking, true, false, false, false, true},
      {"speech where it cannot", 3, "", false, behind, true, false, false, false, false},
      {"option 0 behind", 0, "Glass", false, behind, true, false, false, false, false},
  };
  // Example: option 4 with "Glass" in front gives no plan, but the same row with forced set gives
  // one with play_sound alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<NoticePlan> plan = plan_completion_notice(c.option, c.sound, c.forced, c.facts);
    ASSERT_EQ(plan.has_value(), c.due);
    // A row that is not due stops here, because there is no plan to read; its other four
    // expectations are not compared.
    if (!plan) continue;
    EXPECT_EQ(plan->beep, c.beep);
    EXPECT_EQ(plan->play_sound, c.play);
    EXPECT_EQ(plan->mark, c.mark);
    EXPECT_EQ(plan->speak, c.speak);
  }
}

}  // namespace
