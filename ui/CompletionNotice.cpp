/*
 * Gives notice that a task has ended, by beep, sound, window mark or speech. completion_notice
 * collects facts about the application, lets plan_completion_notice decide, and carries out the
 * plan, counting each step that worked. install_completion_notice connects this to Qt's
 * application state and to the engine's hook. The pending mark and the counts are plain globals
 * without a lock.
 */
#include "ui/CompletionNotice.h"

#include "core/ErrorHandling.h"
#include "engine/CompletionNotice.h"
#include "engine/ConnectionStates.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/Preferences.h"
#include "ui/SoundPlayback.h"
#include "ui/WindowUtilities.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <filesystem>
#include <iostream>

namespace {

// Set once a window has been marked, cleared when the application becomes active, and passed to
// the planner as one of its facts.
bool g_mark_pending = false;
CompletionNoticeCounts g_counts;

// The bundle's sound of that name, else the name as a path.
std::string SoundPath(const std::string& name) {
  if (const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle())) {
    std::filesystem::path resource = std::filesystem::path(bundle) / (name + ".aiff");
    std::error_code error;
    // With the error_code form, a file that cannot be examined counts as absent instead of
    // throwing, and the name is then tried as a path.
    if (std::filesystem::is_regular_file(resource, error)) return resource.string();
  }
  return name;
}

// A sound that fails is logged and goes no further, so the mark and the speech after it still get
// their turn. The count rises only once playSoundFile has returned.
void PlaySound(const std::string& name) {
  try {
    std::string path = SoundPath(name);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return;  // a folder is no sound
    playSoundFile(path);
    ++g_counts.sounds;
  } catch (...) {
    LogCurrentException();
  }
}

// The urgency hint on every window shown; the desktop takes it down as soon
// as one of them is activated.
bool Mark() {
  bool marked = false;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    QApplication::alert(window, 0);
    marked = true;
  }
  return marked;
}

}  // namespace

OSStatus isInBackground(Boolean* flag) {
  // The cast gives null both without an application object and with one that has no GUI; the flag
  // is then left untouched.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return -1;
  *flag = QGuiApplication::applicationState() != Qt::ApplicationActive;
  return noErr;
}

bool speech_available() { return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty(); }

OSStatus SpeakString(const std::string& text) {
  QString speaker = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
  // The text travels as one argument in a list, with no shell in between, so quotes and spaces in
  // it need no escaping.
  if (speaker.isEmpty()) return noSynthFound;
  // Started on its own: the speaker is nobody's child to reap.
  if (!QProcess::startDetached(speaker, {QString::fromStdString(text)})) return -1;
  return noErr;
}

void completion_notice(SInt32 option, const std::string& sound_name, bool forced) {
  NoticeFacts facts;
  facts.in_background = ApplicationInBackground;
  Boolean background = false;
  // When the question fails, facts.front keeps its default.
  if (isInBackground(&background) == noErr) facts.front = !background;
  facts.mark_pending = g_mark_pending;
  facts.blink_icon = NotifyBlinkIcon.Get();
  facts.speech_available = speech_available();
  std::optional<NoticePlan> plan = plan_completion_notice(option, sound_name, forced, facts);
  if (!plan) return;
  if (plan->beep) {
    QApplication::beep();
    ++g_counts.beeps;
  }
  if (plan->play_sound) PlaySound(sound_name);
  // Mark() runs only if the plan asks for it, and nothing becomes pending when no window was
  // visible to mark.
  if (plan->mark && Mark()) {
    g_mark_pending = true;
    ++g_counts.marks;
  }
  if (plan->speak) {
    // Not localized: the speaker's voice is English.
    if (OSStatus status = SpeakString("Quolt task complete"); status == noErr)
      ++g_counts.speeches;
    else
      std::cerr << "completion_notice: SpeakString returns " << status << std::endl;
  }
}

// Clears only this flag; no window is touched here.
void remove_completion_notice() { g_mark_pending = false; }

bool completion_notice_pending() { return g_mark_pending; }

CompletionNoticeCounts completion_notice_counts() { return g_counts; }

void install_completion_notice() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto follow = [](Qt::ApplicationState state) {
    ApplicationInBackground = state != Qt::ApplicationActive;
    if (!ApplicationInBackground) remove_completion_notice();
  };
  // Called once by hand because the signal reports changes only, and the state at this moment
  // would otherwise go unrecorded.
  follow(QGuiApplication::applicationState());
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, follow);
  // The settings are read when a task ends, not now, so later changes to them take effect without
  // installing again.
  connection_engine_hooks().completion_notice = [](TransferWindow*) {
    completion_notice(SInt32(NotifyOptions.Get()), NotifySound.Get(), false);
  };
}
