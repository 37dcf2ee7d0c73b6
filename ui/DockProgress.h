// The application icon as progress: while a transfer window's status line
// shows its progress bar, the icon that task bars show carries the
// progress ring in its lower right quarter, and the session bus hears the
// fraction as a launcher entry's progress. Of several transferring
// windows, the frontmost keeps the icon; one behind it cannot take it
// over until the front one is done.
//
// The ring lives in a window that is never shown: hidden, it renders in
// memory and hands each picture to Draw.
#pragma once

#include "ui/Control.h"
#include "ui/Window.h"

#include <QIcon>
#include <QImage>

#include <optional>

class DockProgress {
 public:
  // The one object, made on first use; a construction that throws leaves
  // it unmade, so the next use tries again.
  static DockProgress& Get();
  // The object when it has been made, else null.
  static DockProgress* Existing();
  // At the end of the run, before the application object goes: the ring's
  // window and the icon go with it.
  static void DisposeInstance();

  // Throws OSError and the nib's errors.
  DockProgress();
  ~DockProgress();
  DockProgress(const DockProgress&) = delete;
  DockProgress& operator=(const DockProgress&) = delete;

  // fraction from 0 to 1, or negative for a transfer of unknown size, which
  // keeps the ring's last value and shows it busy.
  void Update(const Utilities::WindowRef& window, double fraction);
  // Gives the plain icon back when window owns the progress.
  void Restore(const Utilities::WindowRef& window);
  // The ring's picture: icon and ring become the application's icon.
  void Draw(const QImage& ring);

  std::optional<Utilities::WindowRef> Owner() const { return owner; }
  Utilities::ControlRef Ring() const { return ring; }
  // The icon drawn last; the plain icon while no window owns it.
  const QImage& Tile() const { return tile; }

  static constexpr int kTileSize = 128;
  static constexpr SInt32 kRingMaximum = 32000;
  // The desktop entry the launcher-entry signal names.
  static constexpr char kApplicationURI[] = "application://quolt.desktop";

 private:
  void SendLauncherEntry(bool visible, double progress) const;

  std::optional<Utilities::WindowRef> owner;
  Utilities::Window window;
  Utilities::ControlRef ring;
  QImage iconImage;  // the application icon at kTileSize
  QImage tile;
  double lastProgress = 0.0;
};

// The ring's value for a fraction: 0 to 1 maps to 0 to kRingMaximum; a
// fraction outside is taken as its nearer end, so that it never wraps.
SInt16 dock_ring_value(double fraction);
