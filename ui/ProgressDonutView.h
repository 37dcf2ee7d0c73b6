// The progress ring: the style's progress bar, drawn into a strip and
// wrapped around six concentric bands. The rendered ring is drawn into the
// view and handed to a post-process function as well (the Dock tile's
// progress shows it that way, also while the view is hidden). While the view
// is shown, its phase turns every 0.125 s, which moves a busy bar's stripes.
#pragma once

#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Timer.h"

#include <QImage>

#include <functional>

class QPainter;

namespace Utilities {

// Receives each rendered ring.
using DrawPostProcessHandler = std::function<void(const QImage&)>;

// The ring's control data besides 'inde' (kControlProgressBarIndeterminateTag,
// 1 or 4 bytes to set, whose last byte counts; 1 byte to read).
enum : ResType {
  kProgressDonutAlphaTag = FOUR_CHAR_CODE("ALFA"),        // float; 1.0 is fully transparent
  kProgressDonutPostProcessTag = FOUR_CHAR_CODE("DPP "),  // a DrawPostProcessHandler, copied
};

class ProgressDonutView {
 public:
  static constexpr char kClassID[] = "com.tallowin.ProgressDonutView";
  // The strip's length: 4 × 16 pixels of track and 1 of frame at each end.
  static constexpr int kStripLength = 66;
  static constexpr int kBands = 6;
  static constexpr int kSegments = 64;
  static constexpr EventTimerInterval kPhaseInterval = 0.125;

  explicit ProgressDonutView(const ControlRef& view);
  ~ProgressDonutView();
  ProgressDonutView(const ProgressDonutView&) = delete;
  ProgressDonutView& operator=(const ProgressDonutView&) = delete;

  bool InitializeHandler(ControlRef control);
  bool GetDataHandler(EventRef event);
  bool SetDataHandler(EventRef event);
  bool ValueFieldChangedHandler(ControlRef control);
  bool DrawHandler(ControlRef control, EventRef event);
  bool VisibilityChangedHandler(ControlRef control, EventRef event);
  bool HitTestHandler(ControlRef control, EventRef event);

  bool IsIndeterminate() const { return indeterminate_; }
  UInt32 Phase() const { return phase_; }
  bool IsAnimating() const { return timer_ != nullptr; }

 private:
  void Prepare();
  void DrawStrip();
  void WrapStrip();
  // Draws into the painter when there is one; the post-process function
  // gets the ring in any case.
  void Render(QPainter* painter);
  void RemoveTimer();

  ControlRef view_;
  bool indeterminate_ = false;
  QSize strip_size_;        // thickness high, kStripLength long
  QSize strip_world_size_;  // both rounded up to powers of two
  QImage strip_;
  QSize ring_size_;  // the view's
  QImage ring_;
  UInt32 phase_ = 0;
  EventLoopTimerRef timer_ = nullptr;
  float alpha_ = 0.0f;
  DrawPostProcessHandler post_process_;
};

// Once, at start-up. Throws OSError when the class is registered already.
void RegisterProgressDonutView();

}  // namespace Utilities
