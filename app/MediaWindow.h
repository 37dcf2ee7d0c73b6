// Media windows: a file downloaded for viewing as media (a picture, an
// animated image, a PDF document, sound or video) in a window of kind 12
// with a controller bar for what plays. The window keeps the movie's aspect
// ratio as it is resized, prints its picture (every page of a PDF), saves a
// copy of the file, and deletes the downloaded file when it closes.
#pragma once

#include "files/FileRef.h"
#include "platform/Files/Files.h"
#include "ui/Window.h"

#include <QImage>
#include <QSizeF>

#include <functional>

class QPrinter;
class QWidget;
struct MediaWindow;

constexpr int kMediaWindowCount = 256;
constexpr SInt16 kMediaMinimumWidth = 100;

// A size of a media window's content, and the controller bar's part of its height.
struct MediaSize {
  SInt16 height, width, controller;
};

// The ideal content size of a movie of the natural size (a width of 0 or
// less becomes 160) with the bar's height K when it shows, fitted into the
// available size, the bar keeping its height.
MediaSize MediaIdealSize(SInt16 natural_height, SInt16 natural_width, SInt16 controller, SInt16 available_height,
                         SInt16 available_width);
// The bounds a resize may have: for a user resize (attributes 2) or a size
// change (4), within the screens, at the movie's aspect ratio, at least 100
// wide. Other changes keep their bounds.
Rect ConstrainMediaBounds(Rect bounds, UInt32 attributes, const MediaSize& ideal, const Rect& screens);

// One picture to print, and its size in points.
struct MediaPicture {
  QImage image;
  QSizeF points;
};
// Prints the pictures (a PDF's pages: one tile each; anything else: the one
// picture, tiled over as many pages as it takes) for the copies and page
// range the printer holds. 0 or a printing status.
OSStatus PrintMediaPictures(QPrinter& printer, bool pdf, const std::function<MediaPicture(int page)>& picture);

// Opens the file in a new media window at the position (empty: where the
// nib puts it, or cascaded on a visible media window). 0 or a status; the
// window's record in *out when out is given.
OSStatus NewMediaWindow(const FSSpec& file, const Rect& position, bool show, MediaWindow** out);
void DisposeMediaWindow(MediaWindow* record);
void PrintMediaWindow(MediaWindow* record);
// Copies the downloaded file into the folder under the name; 0 or a status.
OSStatus CopyMediaFile(MediaWindow* record, const Utilities::FileRef& folder, const std::string& name);
Utilities::WindowRef MediaWindowOf(MediaWindow* record);
// The record of a media window, or null.
MediaWindow* MediaWindowRecord(::WindowRef window);
// The path of the file the window shows; empty once it has been deleted.
std::string MediaWindowFile(MediaWindow* record);
// The window's movie controller (its controller bar), or null.
QWidget* MediaWindowController(MediaWindow* record);

// Once, at start-up: the media window's commands, and the engine's opening
// of files downloaded to view as media.
void install_media_windows();
