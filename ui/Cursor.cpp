#include "ui/Cursor.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "files/FileRef.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "platform/ResourceManager/Resources.h"
#include "ui/CarbonStatus.h"
#include "ui/Timer.h"

#include <cmath>
#include <optional>

namespace Utilities {

namespace {

class ThemeImpl : public Cursor::Impl {
 public:
  explicit ThemeImpl(ThemeCursor kind) : mKind(kind) {}
  void Set() const override { ThrowIfOSStatus(SetThemeCursor(mKind)); }

 private:
  ThemeCursor mKind;
};

class PixMapImpl : public Cursor::Impl {
 public:
  explicit PixMapImpl(std::string name) : mName(std::move(name)) {}
  void Set() const override { ThrowIfOSStatus(QDSetNamedPixMapCursor(mName.c_str())); }

 private:
  std::string mName;
};

class CursorResourceImpl : public Cursor::Impl {
 public:
  explicit CursorResourceImpl(CursHandle handle) : mHandle(handle) {}
  void Set() const override { SetCursor(*mHandle); }

 private:
  CursHandle mHandle;
};

class ColorCursorResourceImpl : public Cursor::Impl {
 public:
  explicit ColorCursorResourceImpl(CCrsrHandle handle) : mHandle(handle) {}
  void Set() const override { SetCCursor(mHandle); }

 private:
  CCrsrHandle mHandle;
};

// A resource that could not be had: the resource status says why, else the
// memory status, else there was no memory.
[[noreturn]] void ThrowNoResource() {
  OSStatus status = ResError();
  // Reported here, once: left set, it would be blamed for a later, unrelated
  // null result.
  QuoltSetResError(noErr);
  if (status == noErr) status = MemError();
  if (status == noErr) status = memFullErr;
  ThrowWithReport(OSError(status));
}

}  // namespace

Cursor Cursor::Theme(ThemeCursor kind) { return Cursor(std::make_shared<ThemeImpl>(kind)); }

Cursor Cursor::FromResource(short resourceID, bool color) {
  if (color) {
    CCrsrHandle handle = GetCCursor(resourceID);
    if (handle == nullptr) ThrowNoResource();
    return Cursor(std::make_shared<ColorCursorResourceImpl>(handle));
  }
  CursHandle handle = GetCursor(resourceID);
  if (handle == nullptr) ThrowNoResource();
  return Cursor(std::make_shared<CursorResourceImpl>(handle));
}

Cursor Cursor::FromImageFile(const FileRef& file, Point hotSpot, const std::string& name, const MatrixRecord& matrix) {
  ThrowIfOSStatus(QuoltRegisterImageFileCursor(file.GetPath().c_str(), hotSpot, &matrix, name.c_str()));
  return Cursor(std::make_shared<PixMapImpl>(name));
}

void Cursor::SetFrame() const {
  QUOLT_ASSERT(mImpl != nullptr);
  mImpl->Set();
}

void Cursor::Set() const {
  SetFrame();
  StopAnimatedCursor();
}

// The one animation of the application. Its frames are read and advanced
// on the main thread only, so they need no lock.
struct AnimationState {
  std::optional<AnimatedCursor> active;
  EventLoopTimerRef timer = nullptr;
  double interval = -1.0;
  double lastFrameTime = -HUGE_VAL;

  static AnimationState& Get() {
    static AnimationState state;
    return state;
  }

  void FrameStep() {
    double now = TickCount() / 60.0;
    if (!active || now < lastFrameTime + interval) return;
    active->Step();
    lastFrameTime = now;
  }
};

AnimatedCursor::AnimatedCursor(const Cursor* cursors, std::size_t count) : mCursors(cursors, cursors + count) {
  if (mCursors.empty()) ThrowAssertionError("not mCursors.empty()", "Cursor", __func__, __LINE__);
}

void AnimatedCursor::Step() {
  mCursors[mCurrent].SetFrame();
  mCurrent = (mCurrent + 1) % mCursors.size();
}

void AnimatedCursor::Start(double interval) const {
  AnimationState& state = AnimationState::Get();
  if (state.active && state.active->SameFrames(*this) && interval == state.interval) return;
  StopAnimatedCursor();
  // The frames live in the state, not in the callback, so that the running
  // animation can be compared with a new one.
  state.timer = InstallIdleTimer(EventLoopRef::GetMain(), 0, interval,
                                 [](EventLoopTimerRef) { AnimationState::Get().FrameStep(); });
  state.active = *this;
  state.interval = interval;
  state.lastFrameTime = -HUGE_VAL;  // the first step shows the first frame at once
}

void StopAnimatedCursor() {
  AnimationState& state = AnimationState::Get();
  if (state.timer != nullptr) {
    EventLoopTimerRef timer = state.timer;
    state.timer = nullptr;
    RemoveTimer(EventLoopRef::GetMain(), timer);
  }
  state.active.reset();
  state.interval = -1.0;
}

}  // namespace Utilities
