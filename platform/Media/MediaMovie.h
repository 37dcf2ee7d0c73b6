// The movies of media windows, over Qt: still and animated images through
// QImageReader and QMovie, PDF documents through QtPdf, sound and video
// through Qt Multimedia (GStreamer). A movie has a natural size (empty for
// sound), a view that shows it, and for anything that plays a controller
// bar; its picture is the current frame, or a page of a PDF.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <string>

class QWidget;

enum : OSStatus {
  kMovieNotAMovieErr = -2048,   // nothing the players read
  kMovieCannotOpenErr = -8969,  // a file that could not be read as its kind
};

class QuoltMovie {
 public:
  enum class Kind { StillImage, AnimatedImage, PDF, Playable };

  // Opens the file: the kind by content. Sound and video are loaded before
  // this returns (for at most wait_seconds) so that their size is known.
  static OSStatus Open(const std::string& path, std::unique_ptr<QuoltMovie>& movie, double wait_seconds = 10);
  virtual ~QuoltMovie() = default;

  virtual Kind GetKind() const = 0;
  // Pixels; empty for sound alone. For a PDF its first page at 72 dpi.
  virtual QSize NaturalSize() const = 0;
  // Frames of an image, pages of a PDF, 1 otherwise.
  virtual int FrameCount() const = 0;
  // The view of the movie, a child of parent.
  virtual QWidget* CreateView(QWidget* parent) = 0;
  // The controller bar, a child of parent; null for a still image or a PDF.
  virtual QWidget* CreateController(QWidget* parent) = 0;
  // The picture at a page (PDF) or the one shown now; null when there is none.
  virtual QImage Picture(int page) const = 0;
};

// The height of the controller bar, measured on a bar of its own.
int QuoltMovieControllerHeight();
