// Cursors as values that can make themselves the current cursor, and the
// animated cursor that cycles through a list of them while the application
// is idle (the busy cursor of transfer windows). One animation runs at a
// time; setting any cursor with Set, or starting another, ends it.
#pragma once

#include "platform/HIToolbox/Cursors.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Utilities {

class FileRef;

class Cursor {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void Set() const = 0;
  };

  explicit Cursor(std::shared_ptr<const Impl> impl) : mImpl(std::move(impl)) {}

  static Cursor Theme(ThemeCursor kind);
  static Cursor Arrow() { return Theme(kThemeArrowCursor); }
  static Cursor CopyArrow() { return Theme(kThemeCopyArrowCursor); }
  static Cursor AliasArrow() { return Theme(kThemeAliasArrowCursor); }
  static Cursor ContextualMenuArrow() { return Theme(kThemeContextualMenuArrowCursor); }
  static Cursor NotAllowed() { return Theme(kThemeNotAllowedCursor); }
  // A 'crsr' resource when color is true, else a 'CURS' one.
  static Cursor FromResource(short resourceID, bool color);
  // The image of the file turned by matrix, registered under name; the hot
  // spot is a pixel of the unturned image and turns with it.
  static Cursor FromImageFile(const FileRef& file, Point hotSpot, const std::string& name, const MatrixRecord& matrix);

  // Makes this the current cursor and stops any animation.
  void Set() const;
  // Makes this the current cursor and leaves the animation alone.
  void SetFrame() const;

  // Copies share their implementation; equal cursors share it.
  bool operator==(const Cursor& other) const { return mImpl == other.mImpl; }

 private:
  std::shared_ptr<const Impl> mImpl;
};

// The starting matrix of frame rotations.
inline MatrixRecord IdentityMatrix() {
  MatrixRecord m;
  SetIdentityMatrix(&m);
  return m;
}

class AnimatedCursor {
 public:
  // The count cursors in order; the first shows first.
  AnimatedCursor(const Cursor* cursors, std::size_t count);
  explicit AnimatedCursor(const std::vector<Cursor>& cursors) : AnimatedCursor(cursors.data(), cursors.size()) {}

  // Shows the frames one after another every interval seconds. Starting the
  // animation that runs already, at the same interval, changes nothing.
  void Start(double interval) const;

  bool SameFrames(const AnimatedCursor& other) const { return mCursors == other.mCursors; }

 private:
  friend struct AnimationState;
  void Step();

  std::vector<Cursor> mCursors;
  std::size_t mCurrent = 0;
};

void StopAnimatedCursor();

}  // namespace Utilities
