/*
 * Opens downloaded files as pictures, sound or movies in windows of their own, and prints or
 * copies them. A download hook leads to NewMediaWindow, which takes a free record from a fixed
 * pool and has the movie, window, view and controller made for it. Window handlers hold the record
 * or look it up again from the window, and sizes are worked out from the movie's natural size plus
 * the controller bar. Closing the window ends in DisposeMediaWindow, which deletes the downloaded
 * file and frees the record.
 */
#include "app/MediaWindow.h"

#include "app/AppStartup.h"
#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/DownloadStates.h"
#include "files/FilesAndForks.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/Media/MediaMovie.h"
#include "platform/Printing/Printing.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "scripting/ScriptRecording.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/NavigationServices.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>

// One slot of the pool. It is free when both window and movie are null, so both must be cleared
// before it can be used again.
struct MediaWindow {
  ::WindowRef window = nullptr;
  std::unique_ptr<QuoltMovie> movie;
  QWidget* view = nullptr;
  QWidget* controller = nullptr;
  // Kept beside the path because deleting the temporary file needs the FSSpec, while opening and
  // copying go by path.
  FSSpec file{};
  std::string path;  // empty once the file has been deleted
};

namespace {

constexpr MenuCommand kCommandPrint = FOUR_CHAR_CODE("prnt"), kCommandSaveCopy = FOUR_CHAR_CODE("SVAS"),
                      kCommandSaveDocument = FOUR_CHAR_CODE("SAVE"), kCommandSave = FOUR_CHAR_CODE("save"),
                      kCommandSaveAsDocument = FOUR_CHAR_CODE("svas");
constexpr SInt16 kSoundOnlyWidth = 160;

// The records never move, so window handlers and the window's reference value can hold plain
// pointers to them.
std::array<MediaWindow, kMediaWindowCount>& Records() {
  static std::array<MediaWindow, kMediaWindowCount> records;
  return records;
}

bool IsEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

// When the two do not overlap, the first rectangle comes back unchanged instead of an empty one.
Rect Intersection(const Rect& a, const Rect& b) {
  Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
  return IsEmpty(r) ? a : r;
}

SInt16 Height(const Rect& r) { return SInt16(r.bottom - r.top); }
SInt16 Width(const Rect& r) { return SInt16(r.right - r.left); }

// The space a window's content may take on the screens.
Rect AvailableContent() {
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // QRect's bottom and right name the last pixel inside, while a Rect's edges lie just past it: an
  // area 768 high from 0 has bottom() 767 and gives 768 here.
  return Rect{SInt16(area.top()), SInt16(area.left()), SInt16(area.bottom() + 1), SInt16(area.right() + 1)};
}

MediaSize IdealSizeOf(const MediaWindow* record) {
  const QSize natural = record->movie->NaturalSize();
  const SInt16 bar =
      isMovieControllerVisible(record->controller) ? movieControllerHeight(record->controller) : SInt16(0);
  const Rect available = AvailableContent();
  // Sound has no size at all: nothing above the bar.
  const int height = std::clamp(natural.height(), 0, 32767), width = std::clamp(natural.width(), 0, 32767);
  // The natural size was clamped to 0 through 32767 above, so narrowing it to SInt16 cannot change
  // it.
  return MediaIdealSize(SInt16(height), SInt16(width), bar, Height(available), Width(available));
}

// The movie fills the content above the bar.
void LayOut(const MediaWindow* record) {
  QWidget* content = QuoltWidgetOfWindow(record->window);
  if (content == nullptr) return;
  const int height = content->height(), width = content->width();
  const int bar = isMovieControllerVisible(record->controller) ? movieControllerHeight(record->controller) : 0;
  // A window lower than the bar would give the view a negative height, so it stops at 0.
  if (record->view != nullptr) record->view->setGeometry(0, 0, width, std::max(0, height - bar));
  if (record->controller != nullptr) record->controller->setGeometry(0, height - bar, width, bar);
}

// Gives the picture with its size in points, which PrintMediaPictures lays out by. A PDF page 2550
// pixels wide is 2550 * 72 / 300 = 612 points; for other kinds a pixel counts as one point.
MediaPicture PictureOf(const MediaWindow* record, int page) {
  QImage image = record->movie->Picture(page);
  if (record->movie->GetKind() == QuoltMovie::Kind::PDF) {
    // Rendered at 300 dots per inch.
    return {image, QSizeF(image.size()) * 72.0 / 300.0};
  }
  return {image, QSizeF(image.size())};
}

void SaveMediaCopyAs(MediaWindow* record) {
  Utilities::WindowRef window(record->window);
  std::string proposed = localNameToServerName(window.GetTitle(), 0);
  // A slash cannot stand in a file name, and CopyMediaFile refuses one, so the proposed name gets
  // colons instead.
  std::replace(proposed.begin(), proposed.end(), '/', ':');
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  const ::WindowRef raw = record->window;
  Utilities::PutFile(
      window, proposed, Localize("Save a copy as:", "Media window: save sheet caption"), 0, 0,
      [raw](const Utilities::FileRef& folder, const std::string& name) {
        // The record is looked up again from the window when the sheet is answered, since the
        // window may have closed by then.
        MediaWindow* record = MediaWindowRecord(raw);
        if (record == nullptr) return;
        // A failed copy throws here, so the save is recorded for scripts only after the copy has
        // succeeded.
        if (OSStatus status = CopyMediaFile(record, folder, name); status != noErr) Utilities::ThrowIfOSStatus(status);
        RecordWindowSavedAs(raw, folder, name);
      },
      options);
}

// False tells the caller that the command is not one of the media window's own.
bool HandleMediaWindowCommand(MediaWindow* record, const HICommandExtended& command) {
  switch (command.commandID) {
    case kCommandPrint: PrintMediaWindow(record); return true;
    case kCommandSaveCopy: SaveMediaCopyAs(record); return true;
    default: return false;
  }
}

// Save a Copy is the one way of saving offered: the SAVE item stays visible but disabled, and the
// other two save items are hidden.
bool UpdateMediaWindowItems(const HICommandExtended& command, const Utilities::MenuItemRef& item) {
  switch (command.commandID) {
    case kCommandPrint: item.Enable(); return true;
    case kCommandSaveCopy:
      item.Show();
      item.Enable();
      return true;
    case kCommandSaveDocument:
      item.Show();
      item.Disable();
      return true;
    case kCommandSave:
    case kCommandSaveAsDocument:
      item.Show(false);
      item.Disable();
      return true;
    default: return false;
  }
}

void InstallMediaWindowCommands(const Utilities::WindowRef& window) {
  const ::WindowRef raw = window.Get();
  window.InstallCommandHandler([raw](const HICommandExtended& command) {
    // Going through the window instead of keeping the record means a slot that has been freed or
    // reused is not acted on.
    MediaWindow* record = MediaWindowRecord(raw);
    return record != nullptr && HandleMediaWindowCommand(record, command);
  });
  Utilities::InstallMenuCommandUpdateHandler(window, UpdateMediaWindowItems);
}

// Makes the window; a status, with nothing left behind on failure.
OSStatus MakeMediaWindow(MediaWindow* record, const Rect& position, bool show) {
  std::unique_ptr<QuoltMovie> movie;
  // The file is opened before any window is made, so one that cannot be read fails without a
  // window appearing. Failures after this point are undone by NewMediaWindow.
  if (OSStatus status = QuoltMovie::Open(record->path, movie); status != noErr) return status;
  record->movie = std::move(movie);
  record->window = IBNib("Media").CreateWindow("Media Window").Release().Get();
  Utilities::WindowRef window(record->window);
  QWidget* content = QuoltWidgetOfWindow(record->window);
  const QuoltMovie::Kind kind = record->movie->GetKind();

  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanged>(window, [record] {
    LayOut(record);
    return false;
  });
  Utilities::InstallMinimumSizeHandler(window, [](Utilities::WindowRef, Utilities::EventRef event) {
    // A Point holds the height first, then the width: no least height, but a least width.
    event.SetParameter<Utilities::eventParamDimensions>(Point{0, kMediaMinimumWidth});
    return true;
  });
  Utilities::InstallMaximumSizeHandler(window, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{32767, 32767});
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      window, [record](Utilities::WindowRef, Utilities::EventRef event) {
        const MediaSize ideal = IdealSizeOf(record);
        event.SetParameter<Utilities::eventParamDimensions>(Point{ideal.height, ideal.width});
        return true;
      });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      window, [record](Utilities::WindowRef, Utilities::EventRef event) {
        UInt32 attributes = 0;
        Rect bounds{};
        GetEventParameter(event.Get(), kEventParamAttributes, typeUInt32, nullptr, sizeof attributes, nullptr,
                          &attributes);
        GetEventParameter(event.Get(), kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof bounds, nullptr,
                          &bounds);
        // The proposed bounds are read from the event, fitted to the movie's proportions and
        // written back into the same event, which is how the window's resizing picks them up.
        bounds = ConstrainMediaBounds(bounds, attributes, IdealSizeOf(record), AvailableContent());
        SetEventParameter(event.Get(), kEventParamCurrentBounds, typeQDRectangle, sizeof bounds, &bounds);
        return true;
      });
  // The window is on its way out already: the rest goes with it.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [record] {
    // Cleared first so that DisposeMediaWindow does not dispose of a window that is already
    // closing.
    record->window = nullptr;
    DisposeMediaWindow(record);
    return false;
  });

  AddWindowItem(window);
  window.SetTitle(std::filesystem::path(record->path).filename().string());
  // MediaWindowRecord needs this reference value and the kind set below; until both are in place
  // the window is not recognised as a media window.
  SetWRefCon(record->window, reinterpret_cast<SRefCon>(record));
  window.SetKind(kMediaWindowKind);
  InstallWindowCommandHandlers(window);
  InstallWindowRecordingHandlers(window.Get());

  record->view = record->movie->CreateView(content);
  // A still picture neither plays nor zooms.
  if (kind == QuoltMovie::Kind::StillImage || kind == QuoltMovie::Kind::PDF)
    window.ClearAttributes(kWindowHorizontalZoomAttribute | kWindowVerticalZoomAttribute);
  else
    record->controller = record->movie->CreateController(content);
  if (content != nullptr) content->setMinimumWidth(kMediaMinimumWidth);

  // Worked out only after the controller has been made, since the bar's height is part of the
  // ideal size.
  const MediaSize ideal = IdealSizeOf(record);
  // Looks for the frontmost visible media window other than the new one, to cascade from.
  std::optional<Utilities::WindowRef> front;
  for (std::optional<Utilities::WindowRef> w = Utilities::FindFrontWindowOfKind(kMediaWindowKind, true); w;
       w = Utilities::FindNextWindowOfKind(*w, kMediaWindowKind, true))
    if (*w != window) {
      front = w;
      break;
    }
  Rect place = window.GetBounds(kWindowContentRgn);
  // An empty position means none was kept, and the nib's place is used. Either way just the top
  // left corner counts, as the ideal size replaces the height and width below.
  if (!IsEmpty(position)) place = position;
  place.bottom = SInt16(place.top + ideal.height);
  place.right = SInt16(place.left + ideal.width);
  if (front)
    window.Position(front, kWindowCascadeOnParentWindow, place);
  else
    window.SetBoundsOnScreen(place);
  LayOut(record);
  if (record->view != nullptr) record->view->show();
  if (record->controller != nullptr) record->controller->show();
  if (show) window.Show();
  bindWindowBoundsToPreference(window, MediaWindowPosition);
  return noErr;
}

}  // namespace

// The natural size plus the bar, shrunk in proportion when it does not fit; the bar itself keeps
// its height. For a 1920 by 1080 movie, a bar of 16 and 1024 by 768 available, the ratio is the
// larger of 1.875 and about 1.44, giving a width of 1024 and a height of 16 + 576 = 592.
MediaSize MediaIdealSize(SInt16 natural_height, SInt16 natural_width, SInt16 controller, SInt16 available_height,
                         SInt16 available_width) {
  // Summed in 32 bits, because a natural height near 32767 plus the bar would not fit in SInt16.
  SInt32 h = natural_height + controller, w = natural_width;
  if (w <= 0) w = kSoundOnlyWidth;
  if (w <= available_width && h <= available_height) return {SInt16(h), SInt16(w), controller};
  const double r = std::max(double(w) / available_width, double(h - controller) / (available_height - controller));
  return {SInt16(std::trunc(controller + (h - controller) / r)), SInt16(std::trunc(w / r)), controller};
}

// Keeps the picture's proportions while the window is resized, leaving the bar out of the ratio.
// The attributes must equal one of the two values exactly; changes with others, or with further
// bits set, pass through untouched.
Rect ConstrainMediaBounds(Rect b, UInt32 attributes, const MediaSize& ideal, const Rect& screens) {
  if (attributes != kWindowBoundsChangeUserResize && attributes != kWindowBoundsChangeSizeChanged) return b;
  b = Intersection(b, screens);
  const float k = float(ideal.controller);
  // Picture height per unit of width. An ideal size of 1024 by 592 with a bar of 16 gives 576 /
  // 1024 = 0.5625.
  const float a = (float(ideal.height) - k) / float(ideal.width);
  const float height = float(b.bottom - b.top), width = float(b.right - b.left);
  const float bb = width > 0 ? (height - k) / width : 0;
  // Too wide for its height: the right edge moves. Otherwise the bottom does. At the ratio 0.5625,
  // bounds 1024 wide and 416 high are cut to a width of 400 / 0.5625, truncated to 711; bounds 320
  // wide and 616 high get a height of 16 + 180 = 196.
  if (bb < a)
    b.right = SInt16(std::trunc(float(b.left) + (height - k) / a));
  else
    b.bottom = SInt16(std::trunc(k + std::fma(a, width, float(b.top))));
  // Comes last because fitting the ratio can make the width too small; the bottom is then worked
  // out anew from the minimum width.
  if (b.right - b.left < kMediaMinimumWidth) {
    b.right = SInt16(b.left + kMediaMinimumWidth);
    b.bottom = SInt16(std::trunc(k + std::fma(a, float(kMediaMinimumWidth), float(b.top))));
  }
  return b;
}

// Prints one picture spread over as many sheets as it needs, or a PDF page by page. The callback
// is asked for pages from 0 upwards, and a null image ends a PDF. The result is noErr,
// kMovieNotAMovieErr when there is no first picture, or kPMGeneralError when the printer fails.
OSStatus PrintMediaPictures(QPrinter& printer, bool pdf, const std::function<MediaPicture(int page)>& picture) {
  // A printer that makes the copies itself gets each page once; otherwise the loop below repeats
  // them.
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
  // A from or to page of 0 means that no limit was chosen, so printing starts at 1 and runs to the
  // end.
  const int first = printer.fromPage() > 0 ? printer.fromPage() : 1;
  const int last = printer.toPage() > 0 ? printer.toPage() : INT_MAX;
  QPainter painter;
  bool begun = false;
  // The print job starts with the first page that is really wanted, so a missing picture or an
  // empty range starts none. Beginning already supplies the first sheet; newPage is for those
  // after it.
  const auto begin_page = [&]() -> bool {
    if (!begun) {
      if (!painter.begin(&printer)) return false;
      // Points, whatever the printer's resolution.
      painter.scale(printer.resolution() / 72.0, printer.resolution() / 72.0);
      begun = true;
      return true;
    }
    return printer.newPage();
  };
  const QRectF paper = printer.pageLayout().paintRect(QPageLayout::Point);
  const double page_width = paper.width(), page_height = paper.height();
  int p = 1;
  for (int index = 0; p <= last; ++index) {
    MediaPicture shown = picture(index);
    if (shown.image.isNull()) {
      // Past the first page of a PDF a null image is the normal end, not an error.
      if (pdf && index > 0) break;
      if (begun) painter.end();
      return kMovieNotAMovieErr;
    }
    // A picture 1000 by 700 points on a printable area of 540 by 720 needs ceil(1.85) = 2 columns
    // and 1 row. A PDF page takes one sheet, scaled down below if it is too large.
    const int columns = pdf ? 1 : std::max(1, int(std::ceil(shown.points.width() / page_width)));
    const int rows = pdf ? 1 : std::max(1, int(std::ceil(shown.points.height() / page_height)));
    QSizeF size = shown.points;
    // A PDF page larger than the paper is made to fit it.
    if (pdf && (size.width() > page_width || size.height() > page_height))
      size.scale(page_width, page_height, Qt::KeepAspectRatio);
    for (int copy = 0; copy < copies; ++copy)
      for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column, ++p) {
          // Sheets outside the range are not drawn but still advance p, so numbering runs on from
          // the document's first sheet.
          if (p < first || p > last) continue;
          if (!begin_page()) {
            if (begun) painter.end();
            return kPMGeneralError;
          }
          painter.save();
          painter.setClipRect(QRectF(0, 0, page_width, page_height));
          // The whole picture is drawn, shifted left and up by the sheets before it, and the clip
          // leaves this sheet's part: column 1 of a 540 point wide area starts at -540. The save
          // and restore around it keep the clip from reaching the next sheet.
          painter.drawImage(QRectF(-column * page_width, -row * page_height, size.width(), size.height()), shown.image);
          painter.restore();
        }
    if (!pdf) break;
  }
  // No sheet fell within the range, so there is no job to end and nothing has failed.
  if (!begun) return noErr;
  return painter.end() ? OSStatus(noErr) : OSStatus(kPMGeneralError);
}

// Returns memFullErr when every slot is taken. On any failure the slot is freed again and out is
// left as it was; out may be null when the caller does not need the record.
OSStatus NewMediaWindow(const FSSpec& file, const Rect& position, bool show, MediaWindow** out) {
  MediaWindow* record = nullptr;
  for (MediaWindow& candidate : Records())
    if (candidate.window == nullptr && !candidate.movie) {
      record = &candidate;
      break;
    }
  if (record == nullptr) return memFullErr;
  record->file = file;
  OSStatus status = noErr;
  try {
    record->path = Utilities::FileRef(file, false).GetPath();
    status = MakeMediaWindow(record, position, show);
  } catch (...) {
    // Exceptions from the path or from making the window become a status here, so they take the
    // same clean-up as a returned error.
    status = LogCurrentExceptionAndGetStatus();
  }
  if (status != noErr) {
    // The downloaded file stays for the caller to deal with.
    record->path.clear();
    DisposeMediaWindow(record);
    return status;
  }
  if (out != nullptr) *out = record;
  return noErr;
}

// Frees the slot and deletes the downloaded file. It runs both from the window's closed event,
// with the window already null, and after a failed opening. The window and path are cleared before
// DisposeWindow, so a nested call during it finds neither to dispose of or delete again.
void DisposeMediaWindow(MediaWindow* record) {
  ::WindowRef window = record->window;
  record->window = nullptr;
  // An empty path means that the file is not to be deleted: NewMediaWindow clears it on failure,
  // and an earlier call may have dealt with it.
  if (!record->path.empty()) {
    deleteTemporaryItem(&record->file);
    record->path.clear();
  }
  record->view = nullptr;
  record->controller = nullptr;
  if (window != nullptr && IsValidWindowPtr(window)) {
    // Without its kind and reference value the window is no longer taken for a media window while
    // it is being disposed of.
    SetWindowKind(window, 8);
    SetWRefCon(window, 0);
    DisposeWindow(window);
  }
  // Released after the window, whose view and controller were made from the movie. Until this
  // point the slot does not count as free.
  record->movie.reset();
  record->file = FSSpec{};
}

void PrintMediaWindow(MediaWindow* record) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(Utilities::WindowRef(record->window).GetTitle()));
  OSStatus status = QuoltRunPrintDialog(QuoltWidgetOfWindow(record->window), printer);
  // Cancelling the dialog is not an error and ends without a message.
  if (status == kPMCancel) return;
  // The record may have gone while the dialog was up.
  if (status == noErr) {
    const bool pdf = record->movie->GetKind() == QuoltMovie::Kind::PDF;
    status = PrintMediaPictures(printer, pdf, [record](int page) { return PictureOf(record, page); });
  }
  if (status != noErr && status != userCanceledErr) {
    // The error handler works on the exception in flight, so the status is thrown and caught on
    // the spot to hand it over.
    try {
      Utilities::ThrowIfOSStatus(status);
    } catch (...) {
      ErrorHandler::HandleCurrentException();
    }
  }
}

// Copies to a temporary name in the target folder and then renames it, so a copy that breaks off
// does not leave a half-written file under the chosen name. An existing file of that name is
// replaced by the rename.
OSStatus CopyMediaFile(MediaWindow* record, const Utilities::FileRef& folder, const std::string& name) {
  if (record->path.empty()) return fnfErr;
  // The name must be a single component: a slash or a dot name would lead to another place than
  // the chosen folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return bdNamErr;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::path(folder.GetPath()) / name;
  const std::filesystem::path temporary = target.string() + ".quolt-copy";
  std::filesystem::copy_file(record->path, temporary, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary);
    // Missing rights and read-only volumes are told apart as an access error; other failures
    // become ioErr.
    return error == std::errc::permission_denied || error == std::errc::read_only_file_system
               ? OSStatus(afpAccessDenied)
               : OSStatus(ioErr);
  }
  return noErr;
}

Utilities::WindowRef MediaWindowOf(MediaWindow* record) { return Utilities::WindowRef(record->window); }

// Gives the record of a live media window, else null. Callers that kept a window across a sheet or
// an event use it to learn whether the record is still there.
MediaWindow* MediaWindowRecord(::WindowRef window) {
  if (window == nullptr || !IsValidWindowPtr(window) || UCarbon::GetWindowKind(window) != kMediaWindowKind)
    return nullptr;
  auto* record = reinterpret_cast<MediaWindow*>(GetWRefCon(window));
  // The reference value is compared with the pool's addresses before anything is read through it,
  // and the slot must still name this window, so a stale value gives null.
  for (MediaWindow& candidate : Records())
    if (&candidate == record && candidate.window == window) return record;
  return nullptr;
}

std::string MediaWindowFile(MediaWindow* record) { return record->path; }
QWidget* MediaWindowController(MediaWindow* record) { return record->controller; }

void install_media_windows() {
  window_kind_command_hooks().media_window = InstallMediaWindowCommands;
  // Files to edit go where they went before; files to view as media open here.
  DownloadStateHooks& hooks = download_state_hooks();
  // The hook set before is kept and called for files not meant for viewing, so the module that
  // installed it must do so before this call.
  auto earlier = hooks.open_downloaded_file;
  hooks.open_downloaded_file = [earlier](TransferWindow* tw, const FSSpec& file, UInt32 command_word) -> OSErr {
    // Either bit is enough to open the file here. Without them, and with no earlier hook, the
    // answer is the status -10814.
    if (command_word & (kWordViewAsMedia | kWordViewByType))
      return OSErr(NewMediaWindow(file, MediaWindowPosition.Get(), true, nullptr));
    return earlier ? earlier(tw, file, command_word) : OSErr(-10814);
  };
}
