/*
 * Turns a window's folder or selected items into clipboard data, a shortcut document or printed
 * pages. The clipboard and document routines get their items from SpecsOf, and exceptions on the
 * way become status codes through CurrentStatus. Printing takes its rows from the list view's
 * model instead: print_item_list shows the dialog, print_items runs through copies and pages, and
 * print_page lays out one page and advances the row counter that links it to the next. The sheet
 * and the dialog answer later, so their handlers keep the window's stream key and look the window
 * up again.
 */
#include "windows/transfer/TransferCopyPrint.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/ItemListRoutines.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/ClipboardFlavors.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/MacWindows.h"
#include "remote/Shortcut.h"
#include "ui/NavigationServices.h"
#include "ui/ScriptRecorders.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferWindowModule.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr ScrapFlavorFlags kSenderOnlyFlavor = 1;
// The printing system's status for a failure it gives no reason for.
constexpr OSStatus kPMGeneralError = -30870;

// Null for a null window as well as for one whose object is of another type, so callers need a
// single check.
TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The folder, or the selected items when there are any and the folder was
// not asked for. Complete paths start at the server's root; the others at
// the login folder where they lie within it.
std::vector<ItemAccessSpec> SpecsOf(TransferWindow* tw, bool from_location, bool complete_path = true) {
  // The result holds at least one spec: an empty selection falls back to the folder just as
  // from_location does.
  std::vector<ItemAccessSpec> specs;
  if (!from_location) specs = ItemAccessSpecsForSelectedTransferWindowItems(tw, complete_path);
  if (specs.empty()) specs.push_back(ItemAccessSpecForTransferWindowLocation(tw, complete_path));
  return specs;
}

// The URLs as other programs read them: a path within the login folder is
// written from there, as a person types it, and needs no "%2F" to reach
// the same place.
std::vector<std::string> URLsForOtherPrograms(TransferWindow* tw, bool from_location) {
  std::vector<std::string> urls;
  for (const ItemAccessSpec& spec : SpecsOf(tw, from_location, false))
    urls.push_back(URLForOtherPrograms(spec.GetRemoteItemSpec()));
  return urls;
}

// Any program may read the clipboard: the password stays in the secret
// store.
ItemAccessSpec WithoutPassword(const ItemAccessSpec& spec) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  if (!item.GetPassword()) return spec;
  // This constructor takes only the address parts, with nullopt for the password. The item's info
  // and the session options are put back in the next step, or the copy would lose them.
  RemoteItemSpec bare(item.GetProtocol(), item.GetHost(), item.GetPort(), item.GetUser(), std::nullopt, item.GetPath());
  return ItemAccessSpec(RemoteItemSpec(bare, item.GetInfo()), spec.GetSessionOptions());
}

// MemError reports on the latest Memory Manager call, so it is read straight after the resize. The
// handle is dereferenced only after that, since resizing may move its block.
OSStatus SetHandleBytes(Handle buffer, const std::string& bytes) {
  SetHandleSize(buffer, Size(bytes.size()));
  if (OSErr status = MemError(); status != noErr) return status;
  if (!bytes.empty()) std::memcpy(*buffer, bytes.data(), bytes.size());
  return noErr;
}

// The status of the exception being handled.
OSStatus CurrentStatus() {
  // Rethrows the current exception to sort it by type, so this may be called only from within a
  // catch block; anywhere else the bare throw ends the program.
  try {
    throw;
  } catch (const OSError& error) {
    return OSStatus(error.Number());
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (...) {
    return paramErr;
  }
}

QAbstractItemView* ListViewOf(const TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return nullptr;
  return qobject_cast<QAbstractItemView*>(QuoltWidgetOfControl(object->List().Get()));
}

// The print layout in points: one line per row, the column titles above.
struct PageLayout {
  QFont font;
  int rowHeight = 0;
  int headerHeight = 0;
  std::vector<int> columnX;  // left edges, as fractions of the page width
};

// columnX receives finished positions, with the shares already multiplied by the page width: a
// page starting at 0 and 500 wide gives 0, 225, 325 and 390.
PageLayout LayoutFor(QAbstractItemView* view, const QRect& page) {
  PageLayout layout;
  layout.font = view != nullptr ? view->font() : QApplication::font();
  // In pixels of the page's 72 a inch, whatever the printer's resolution.
  layout.font.setPixelSize(10);
  QFontMetrics metrics(layout.font);
  layout.rowHeight = metrics.height() + 2;
  // The 4 extra units make room for the line that print_page draws under the titles, at rowHeight
  // + 1.
  layout.headerHeight = layout.rowHeight + 4;
  // Name, Kind, Size, Date: the name takes the most room.
  for (double share : {0.0, 0.45, 0.65, 0.78}) layout.columnX.push_back(page.left() + int(share * page.width()));
  return layout;
}

}  // namespace

OSStatus build_url_buffer(TransferWindow* tw, Handle buffer, bool with_kinds, bool from_location,
                          bool in_angle_brackets, bool with_authentication) {
  // Emptied before the connection check, so a window that is not connected yields an empty handle
  // together with noErr.
  SetHandleSize(buffer, 0);
  if (tw->quolt_state == kNotConnected) return noErr;
  try {
    ItemAccessSpecsToURLBuffer(SpecsOf(tw, from_location), with_kinds, in_angle_brackets, with_authentication, buffer);
  } catch (...) {
    return CurrentStatus();
  }
  return noErr;
}

OSStatus build_shortcut_data(TransferWindow* tw, Handle buffer) {
  try {
    std::ostringstream stream;
    // The records follow one another in a single stream. The handle is touched only after the last
    // one is written, so an exception in this loop leaves its old contents.
    for (const ItemAccessSpec& spec : SpecsOf(tw, !items_selected(tw))) {
      const ItemAccessSpec bare = WithoutPassword(spec);
      Shortcut::Write(stream, Shortcut(bare));
    }
    return SetHandleBytes(buffer, stream.str());
  } catch (...) {
    return CurrentStatus();
  }
}

// Puts up to three flavors on the clipboard in two independent parts, text first and shortcuts
// second. Within a part each step runs only if the ones before it succeeded, and each part reports
// its own failure, so one copy can show two alerts.
void copy_item_urls(TransferWindow* tw, bool option, bool from_location) {
  (void)option;  // the plain text never holds angle brackets, whichever item asked
  if (tw->quolt_state == kNotConnected) {
    QApplication::beep();
    return;
  }
  Handle buffer = NewHandle(0);
  if (buffer == nullptr) {
    transfer_window_error_alert(tw, memFullErr, std::string());
    return;
  }
  ScrapRef scrap = nullptr;
  std::vector<std::string> urls;
  OSStatus status = noErr;
  try {
    // The URLs are built before the clipboard is cleared, so a failure here does not clear what it
    // held.
    urls = URLsForOtherPrograms(tw, from_location);
  } catch (...) {
    status = CurrentStatus();
  }
  // Clearing makes earlier scrap references invalid, so the reference is fetched only afterwards.
  if (status == noErr) status = UCarbon::ClearCurrentScrap();
  if (status == noErr) status = UCarbon::GetCurrentScrap(&scrap);
  if (status == noErr) {
    const std::string text = PlainTextOfURLs(urls);
    status = UCarbon::PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, Size(text.size()), text.data());
  }
  if (status == noErr) {
    const std::string list = URIListOfURLs(urls);
    status =
        UCarbon::PutScrapFlavor(scrap, kScrapFlavorTypeURIList, kScrapFlavorMaskNone, Size(list.size()), list.data());
  }
  if (status != noErr) transfer_window_error_alert(tw, SInt16(status), std::string());
  // The shortcuts go on even when the text could not.
  OSStatus shortcuts = build_shortcut_data(tw, buffer);
  // scrap is still null when the text part stopped before fetching it.
  if (shortcuts == noErr && scrap == nullptr) shortcuts = UCarbon::GetCurrentScrap(&scrap);
  if (shortcuts == noErr) {
    // Locked so that the block cannot move while the call reads through the bare pointer *buffer.
    HLock(buffer);
    shortcuts = UCarbon::PutScrapFlavor(scrap, kShortcutDataFlavor, kSenderOnlyFlavor, GetHandleSize(buffer), *buffer);
    HUnlock(buffer);
  }
  if (shortcuts != noErr) transfer_window_error_alert(tw, SInt16(shortcuts), std::string());
  DisposeHandle(buffer);
}

OSStatus SaveTransferWindowShortcut(TransferWindow* tw, const Utilities::FileRef& folder, const std::string& name,
                                    bool replace, bool from_location, FSSpec* document) {
  if (tw->quolt_state == kNotConnected) return paramErr;
  FSSpec made{};
  try {
    // The result goes into a local first, so the caller's document is written only on success.
    WriteShortcutDocument(SpecsOf(tw, from_location), folder.GetVolume(), SInt32(folder.GetNodeID()), name, replace,
                          &made);
  } catch (...) {
    return CurrentStatus();
  }
  if (document != nullptr) *document = made;
  return noErr;
}

// Reads at most two names, which is enough to tell one item from several. One item "notes"
// proposes "notes shortcut" in English; none or two fall through to the host name.
std::string default_shortcut_name(TransferWindow* tw) {
  std::vector<std::string> names;
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, true);
  item_rec item;
  while (names.size() < 2 && next_item(&iterator, nullptr, nullptr, &item)) names.emplace_back(item.name);
  end_item_iteration(&iterator);
  if (names.size() == 1)
    return boost::str(
        boost::format(
            Localize("%1% shortcut", "Transfer window: default Save Shortcut file name; %1% = file or folder name")) %
        names.front());
  return boost::str(
      boost::format(Localize("%1% shortcut", "Transfer window: default Save Shortcut file name; %1% = hostname")) %
      tw->host);
}

void show_save_shortcut_sheet(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  // The window may close while the sheet is up: the answer finds it by key.
  const UInt32 key = tw->stream_key;
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  Utilities::PutFile(
      object->nib_window, default_shortcut_name(tw),
      Localize("Save shortcut as:", "Transfer window: Save Shortcut window caption"), kShortcutDocumentType,
      kShortcutDocumentCreator,
      [key](const Utilities::FileRef& folder, const std::string& name) {
        // A window closed while the sheet was up gives null, and nothing is saved.
        TransferWindow* window = find_window_by_key(key);
        if (window == nullptr) return;
        // The sheet asked before it let an existing name be chosen.
        OSStatus status = SaveTransferWindowShortcut(window, folder, name, true, false);
        if (status != noErr) transfer_window_error_alert(window, SInt16(status), std::string());
        // The save is recorded only after it succeeded, and only while the window still has its
        // object.
        auto* saved = dynamic_cast<TransferWindowObject*>(window->window.get());
        if (status == noErr && saved != nullptr) RecordWindowSavedAs(saved->nib_window.Get(), folder, name);
      },
      options);
}

// First counts the rows that fit, then draws them, so a page holds the same rows with or without a
// painter. With a page 100 high at top 0 and rows of 14, the titles take 18 and bottom() is 99:
// five rows end at 88, a sixth would end at 102. *row goes from 0 to 5, and the next page starts
// with row 6.
void print_page(TransferWindow* tw, SInt32* row, const QRect& page, QPainter* painter) {
  QAbstractItemView* view = ListViewOf(tw);
  QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
  const SInt32 count = model != nullptr ? SInt32(model->rowCount()) : 0;
  const PageLayout layout = LayoutFor(view, page);
  SInt32 last = *row;
  int y = page.top() + layout.headerHeight;
  // A page takes at least one row, so that printing always ends.
  while (last < count && (last == *row || y + layout.rowHeight <= page.bottom())) {
    ++last;
    y += layout.rowHeight;
  }
  if (painter != nullptr && model != nullptr) {
    painter->save();
    painter->setFont(layout.font);
    // The layout has four columns; any further ones in the model are not printed, and a model with
    // fewer prints just those.
    const int columns = std::min<int>(model->columnCount(), int(layout.columnX.size()));
    auto cell = [&](int column, int top, const QString& text, bool bold) {
      // A column stops 6 units before the next one so that texts do not touch; the last one runs
      // to the page's edge.
      const int right = column + 1 < columns ? layout.columnX[size_t(column) + 1] - 6 : page.right();
      QFont font = layout.font;
      font.setBold(bold);
      // Set before the text is shortened, because fontMetrics() measures with the painter's
      // current font and bold titles are wider.
      painter->setFont(font);
      const QRect box(layout.columnX[size_t(column)], top, right - layout.columnX[size_t(column)], layout.rowHeight);
      painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                        painter->fontMetrics().elidedText(text, Qt::ElideMiddle, box.width()));
    };
    for (int column = 0; column < columns; ++column)
      cell(column, page.top(), model->headerData(column, Qt::Horizontal).toString(), true);
    painter->drawLine(page.left(), page.top() + layout.rowHeight + 1, page.right(), page.top() + layout.rowHeight + 1);
    int top = page.top() + layout.headerHeight;
    // Rows count from 1 here and from 0 in the model, hence r - 1 below.
    for (SInt32 r = *row + 1; r <= last; ++r, top += layout.rowHeight)
      for (int column = 0; column < columns; ++column)
        cell(column, top, model->index(int(r - 1), column).data().toString(), false);
    painter->restore();
  }
  *row = last;
}

// An empty list never enters the page loop, so not even the column titles are drawn.
OSStatus print_items(TransferWindow* tw, QPrinter& printer) {
  QAbstractItemView* view = ListViewOf(tw);
  const SInt32 count = view != nullptr && view->model() != nullptr ? SInt32(view->model()->rowCount()) : 0;
  // A printer that makes the copies itself gets the pages once; otherwise the loop below sends
  // them once per copy.
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
  // A page number of 0 means that no range was set: printing then starts at page 1 and goes on
  // until the rows run out.
  const int first = printer.fromPage() > 0 ? printer.fromPage() : 1;
  const int last = printer.toPage() > 0 ? printer.toPage() : INT_MAX;
  QPainter painter;
  if (!painter.begin(&printer)) return kPMGeneralError;
  // Points, whatever the printer's resolution.
  const double scale = printer.resolution() / 72.0;
  // At 600 dots an inch the scale is about 8.33, so a row 14 points high covers about 117 device
  // pixels.
  painter.scale(scale, scale);
  const QRectF points = printer.pageLayout().paintRect(QPageLayout::Point);
  // Only the size of the printable area is used; the rectangle starts at 0, 0 because the
  // painter's origin is already that area's corner.
  const QRect page(0, 0, int(points.width()), int(points.height()));
  bool first_sheet = true;
  for (int copy = 0; copy < copies; ++copy) {
    SInt32 row = 0;
    // For pages 2 to 3, page 1 is laid out without a painter to move row forward, 2 and 3 are
    // drawn, and the loop ends at 4 even if rows are left.
    for (int number = 1; row < count && number <= last; ++number) {
      if (number < first) {
        print_page(tw, &row, page, nullptr);
        continue;
      }
      // begin() has already opened the first sheet, so newPage() comes before each later one.
      // first_sheet lives outside the copy loop, so a second copy also starts on a new sheet.
      if (!first_sheet && !printer.newPage()) {
        painter.end();
        return kPMGeneralError;
      }
      first_sheet = false;
      print_page(tw, &row, page, &painter);
    }
  }
  return painter.end() ? OSStatus(noErr) : OSStatus(kPMGeneralError);
}

void print_item_list(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  QWidget* parent = QuoltWidgetOfWindow(object->nib_window.Get());
  // On the heap because open() below returns at once, while the dialog goes on using the printer.
  auto* printer = new QPrinter(QPrinter::HighResolution);
  auto* dialog = new QPrintDialog(printer, parent);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const UInt32 key = tw->stream_key;
  // finished comes for a cancel as well as for an acceptance, so the printer is deleted either
  // way, after any printing is done.
  QObject::connect(dialog, &QDialog::finished, dialog, [printer, key](int result) {
    TransferWindow* window = find_window_by_key(key);
    if (result == QDialog::Accepted && window != nullptr) {
      OSStatus status = print_items(window, *printer);
      // The alert takes 16 bits; kPMGeneralError, -30870, still fits.
      if (status != noErr) transfer_window_error_alert(window, SInt16(status), std::string());
    }
    delete printer;
  });
  dialog->open();
}
