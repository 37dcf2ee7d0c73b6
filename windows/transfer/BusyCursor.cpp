/*
 * Gives a busy transfer window its animated pointer. set_busy_cursor looks at the pointer's place,
 * the modifier keys and the connection state, and picks a direction; ShowCourier then tries the
 * image frames and, if they throw, the colour resources. Frames and animations are kept in six
 * static sets, so later calls only restart them. Two flags shared by both directions remember a
 * source that failed, and adding or removing a screen raises them again.
 */
#include "windows/transfer/BusyCursor.h"

#include "core/Errors.h"
#include "engine/ConnectionStates.h"
#include "files/FileRef.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "ui/Window.h"
#include "windows/transfer/TransferWindowEvents.h"
#include "windows/transfer/TransferWindowModule.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

// Shared by both directions; a display change sets both again.
bool courier_png_usable = true;
bool courier_resource_usable = true;
bool display_notice_registered = false;

// One direction from one source: the frames built so far, then the
// animation once all five are.
struct CourierSet {
  std::optional<MatrixRecord> matrix;
  std::vector<Utilities::Cursor> frames;
  std::optional<Utilities::AnimatedCursor> animation;
};

// Both directions load the same files, number 1 being courier_cursor_24_1.png under the bundle's
// path; only the matrix and the cursor's name differ. A missing bundle path or a failed lookup
// throws, which ShowCourier takes as a failed source.
Utilities::Cursor ImageFrame(int number, const MatrixRecord& matrix, const char* name_prefix) {
  const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
  if (bundle == nullptr) ThrowWithReport(OSError(fnfErr));
  const std::string path = std::string(bundle) + "/courier_cursor_24_" + std::to_string(number) + ".png";
  FSRef ref;
  Utilities::ThrowIfOSStatus(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  return Utilities::Cursor::FromImageFile(Utilities::FileRef(ref, false), kCourierHotSpot,
                                          name_prefix + std::to_string(number), matrix);
}

void Start(CourierSet& set) {
  const PrefULong speed = CourierSpeed.Get();
  // No speed: the first frame stands still rather than waiting forever.
  if (speed == 0) {
    set.frames.front().Set();
    return;
  }
  // The preference is a rate and the animation takes its inverse: 10 gives 0.1.
  set.animation->Start(1.0 / double(speed));
}

void StartImageSet(CourierSet& set, bool right) {
  if (!set.matrix) {
    MatrixRecord identity;
    SetIdentityMatrix(&identity);
    set.matrix = right ? courier_mirror_matrix() : identity;
  }
  // Each frame once; after a failure the next attempt goes on from there.
  while (set.frames.size() < 5)
    set.frames.push_back(
        ImageFrame(int(set.frames.size()) + 1, *set.matrix, right ? "courier_right_" : "courier_left_"));
  // Reached only with all five frames, as a throw leaves the loop above; the animation is then
  // made once and reused.
  if (!set.animation) set.animation.emplace(set.frames);
  Start(set);
}

// The count of built frames is also the index of the next: with two built, the right-facing colour
// set goes on at ids[2], resource 145.
void StartResourceSet(CourierSet& set, const std::array<short, 5>& ids, bool color) {
  while (set.frames.size() < 5) set.frames.push_back(Utilities::Cursor::FromResource(ids[set.frames.size()], color));
  if (!set.animation) set.animation.emplace(set.frames);
  Start(set);
}

CourierSet& Set(int index) {
  // Sets 0 to 2 run right and 3 to 5 left, each in the order images, colour, black and white.
  // Callers must stay within 0 to 5.
  static CourierSet sets[6];
  return sets[index];
}

void RegisterDisplayNotice() {
  if (display_notice_registered) return;
  // Without the flag each call would connect again, and one screen change would run the notice
  // many times.
  display_notice_registered = true;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen*) { courier_display_changed(); });
  QObject::connect(app, &QGuiApplication::screenRemoved, app, [](QScreen*) { courier_display_changed(); });
}

void ShowCourier(void (*png)(), void (*color)(), void (*bw)()) {
  ErrorReportSuppressor quiet;
  RegisterDisplayNotice();
  // The program needs a system where images make cursors, so the chain
  // always starts with them.
  if (courier_png_usable) {
    try {
      png();
      return;
    } catch (...) {
      courier_png_usable = false;
    }
  }
  if (courier_resource_usable) {
    try {
      color();
      return;
    } catch (...) {
      courier_resource_usable = false;
    }
  }
  (void)bw;  // only for systems before image cursors
}

}  // namespace

MatrixRecord courier_mirror_matrix() {
  MatrixRecord m;
  SetIdentityMatrix(&m);
  m.matrix[0][0] = -1.0;
  return m;
}

void start_courier_png_right() { StartImageSet(Set(0), true); }
void start_courier_color_right() { StartResourceSet(Set(1), {143, 144, 145, 146, 147}, true); }
void start_courier_bw_right() { StartResourceSet(Set(2), {133, 134, 135, 136, 137}, false); }
void start_courier_png_left() { StartImageSet(Set(3), false); }
void start_courier_color_left() { StartResourceSet(Set(4), {138, 139, 140, 141, 142}, true); }
void start_courier_bw_left() { StartResourceSet(Set(5), {128, 129, 130, 131, 132}, false); }

// Only the flags are reset; finished frames stay in their sets, so a retry builds just the missing
// ones.
void courier_display_changed() {
  courier_png_usable = true;
  courier_resource_usable = true;
}

void show_courier_cursor_right() {
  ShowCourier(start_courier_png_right, start_courier_color_right, start_courier_bw_right);
}

void show_courier_cursor_left() {
  ShowCourier(start_courier_png_left, start_courier_color_left, start_courier_bw_left);
}

bool set_busy_cursor(TransferWindow* tw) {
  Point mouse{};
  GetGlobalMouse(&mouse);
  // Over the desktop or another program's window the pointer is not ours.
  if (!Utilities::FindWindowAt(mouse, kAllWindowClasses)) return false;
  // The menu key alone: the contextual-menu arrow, whatever the connection does.
  if (GetCurrentKeyModifiers() == controlKey) {
    contextual_menu_arrow_cursor().Set();
    return true;
  }
  const SInt16 state = tw->quolt_state;
  // Uploads are three ranges of states, so this relies on the order of the constants: a state
  // added inside a range counts as an upload.
  if ((state >= PUT_SETTING_UP && state <= PUT_CLOSING) || (state >= RPUT_START && state <= RPUT_CLOSING) ||
      (state >= RPUT_CHECKING_DATE && state <= RPUT_RDEL_GET_LIST)) {
    show_courier_cursor_right();
    return true;
  }
  // These four count as quiet; a state matched neither here nor above is taken as busy and runs
  // left.
  if (state == NOT_CONNECTED || state == IDLE_DISC || state == IDLE || state == TICKLING) return false;
  show_courier_cursor_left();
  return true;
}
