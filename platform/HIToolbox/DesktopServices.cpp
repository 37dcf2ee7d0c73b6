/*
 * Answers toolbox calls for screens, keyboard modifiers, the clipboard, fonts and control state
 * from Qt's application-wide objects. Screen and font handles are positions counted from 1, so 0
 * or null can mean none, and each call turns them back into a Qt object or name. The scrap is a
 * fixed token for the desktop clipboard. Its readers go through FlavorData or Flavors, which look
 * at the clipboard afresh on each call, so its contents may change between asking for a size and
 * fetching the data. The control calls keep no state here and work on the widget's own enabled and
 * pressed flags.
 */
#include "platform/HIToolbox/DesktopServices.h"

#include "platform/HIToolbox/ClipboardFlavors.h"
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Screens are numbered from 1 in QGuiApplication's order; a handle is that number.
QScreen* ScreenOf(GDHandle device) {
  hitoolbox::EnsureApplication();
  // The handle is a position checked against the screens present now, not a lasting identity: once
  // a screen is gone, its number gives null or names the screen that moved into its place.
  auto index = reinterpret_cast<uintptr_t>(device);
  QList<QScreen*> screens = QGuiApplication::screens();
  if (index == 0 || index > uintptr_t(screens.size())) return nullptr;
  return screens[qsizetype(index - 1)];
}

// Takes a 0-based index: index 0 becomes handle 1, which keeps the null handle free to mean no
// screen.
GDHandle HandleOf(qsizetype index) { return reinterpret_cast<GDHandle>(uintptr_t(index + 1)); }

// Right and bottom are exclusive, one past the last pixel: a 1920 by 1080 screen at the origin
// gives right 1920 and bottom 1080. QRect's own right() and bottom() would give 1919 and 1079.
Rect RectFrom(const QRect& r) {
  return Rect{SInt16(r.y()), SInt16(r.x()), SInt16(r.y() + r.height()), SInt16(r.x() + r.width())};
}

// Every flavor but 'TEXT' and 'url ' travels under a type of the program's
// own.
const QString kFlavorMimePrefix = QStringLiteral("application/x-quolt-flavor-");

// The code's four bytes, highest first, are written as hex after the prefix: 'abcd' ends in
// 61626364. Flavors() parses this form back, so the two must change together.
QString MimeTypeOf(ScrapFlavorType flavor) {
  if (flavor == kScrapFlavorTypeURIList) return QStringLiteral("text/uri-list");
  char code[5] = {char(flavor >> 24), char(flavor >> 16), char(flavor >> 8), char(flavor), 0};
  return kFlavorMimePrefix + QString::fromLatin1(QByteArray(code).toHex());
}

// An empty optional means the flavor is absent, while a present flavor without data gives an empty
// array; callers turn just the former into noTypeErr.
std::optional<QByteArray> FlavorData(ScrapFlavorType flavor) {
  hitoolbox::EnsureApplication();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return std::nullopt;
  if (flavor == kScrapFlavorTypeText) {
    if (!data->hasText()) return std::nullopt;
    return data->text().toUtf8();
  }
  if (!data->hasFormat(MimeTypeOf(flavor))) return std::nullopt;
  return data->data(MimeTypeOf(flavor));
}

// The flavors the clipboard holds, in the order GetScrapFlavorInfoList gives.
std::vector<ScrapFlavorType> Flavors() {
  hitoolbox::EnsureApplication();
  std::vector<ScrapFlavorType> flavors;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return flavors;
  // Text is listed from hasText() because it travels as ordinary clipboard text, not under the
  // program's prefix.
  if (data->hasText()) flavors.push_back(kScrapFlavorTypeText);
  for (const QString& format : data->formats()) {
    if (format == MimeTypeOf(kScrapFlavorTypeURIList)) {
      flavors.push_back(kScrapFlavorTypeURIList);
      continue;
    }
    // Skips other programs' formats and names without exactly eight characters after the prefix,
    // the length of four bytes in hex.
    if (!format.startsWith(kFlavorMimePrefix) || format.size() != kFlavorMimePrefix.size() + 8) continue;
    bool ok = false;
    const UInt32 code = format.mid(kFlavorMimePrefix.size()).toUInt(&ok, 16);
    // Text was already listed above, so a prefixed entry with its code must not list it twice.
    if (ok && code != kScrapFlavorTypeText) flavors.push_back(code);
  }
  return flavors;
}

// The one scrap: the desktop's clipboard.
ScrapRef TheScrap() { return reinterpret_cast<ScrapRef>(uintptr_t(1)); }

struct FontEntry {
  QString family;
  QString style;
};

// Built once on first use and then kept, so a font ID, the index here plus 1, names the same entry
// for the whole run. Fonts installed later do not appear.
const std::vector<FontEntry>& Fonts() {
  static std::vector<FontEntry> fonts = [] {
    hitoolbox::EnsureApplication();
    std::vector<FontEntry> list;
    for (const QString& family : QFontDatabase::families())
      for (const QString& style : QFontDatabase::styles(family)) list.push_back({family, style});
    return list;
  }();
  return fonts;
}

}  // namespace

GDHandle DMGetFirstScreenDevice(Boolean) { return ScreenOf(HandleOf(0)) != nullptr ? HandleOf(0) : nullptr; }

GDHandle DMGetNextScreenDevice(GDHandle device, Boolean) {
  auto next = reinterpret_cast<GDHandle>(reinterpret_cast<uintptr_t>(device) + 1);
  // The given device is checked too, since a null one plus 1 would otherwise yield the first
  // screen. With two screens, 1 leads to 2 and 2 to null.
  return ScreenOf(device) != nullptr && ScreenOf(next) != nullptr ? next : nullptr;
}

OSStatus QuoltGetScreenDeviceRect(GDHandle device, Rect* outRect) {
  QScreen* screen = ScreenOf(device);
  if (screen == nullptr || outRect == nullptr) return paramErr;
  *outRect = RectFrom(screen->geometry());
  return noErr;
}

OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* outRect) {
  QScreen* screen = ScreenOf(device);
  if (screen == nullptr || outRect == nullptr) return paramErr;
  *outRect = RectFrom(screen->availableGeometry());
  return noErr;
}

OSStatus ConstrainWindowToScreen(WindowRef inWindowRef, WindowRegionCode inRegionCode, WindowConstrainOptions inOptions,
                                 const Rect* inScreenRect, Rect* outStructure) {
  Rect bounds;
  if (OSStatus status = GetWindowBounds(inWindowRef, inRegionCode, &bounds); status != noErr) return status;
  QRect window(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  QRect area;
  if (inScreenRect != nullptr) {
    area = QRect(inScreenRect->left, inScreenRect->top, inScreenRect->right - inScreenRect->left,
                 inScreenRect->bottom - inScreenRect->top);
  } else {
    hitoolbox::EnsureApplication();
    // Starting from the primary screen with an overlap of 0 makes it the choice for a window that
    // lies off every screen. On equal overlaps the earlier screen stays.
    QScreen* best = QGuiApplication::primaryScreen();
    int most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
      QRect common = screen->availableGeometry().intersected(window);
      if (common.width() * common.height() > most) {
        most = common.width() * common.height();
        best = screen;
      }
    }
    if (best == nullptr) return paramErr;
    area = best->availableGeometry();
  }
  // Shrinking comes before moving because the positions below depend on the final size.
  if (inOptions & kWindowConstrainMayResize) {
    window.setWidth(std::min(window.width(), area.width()));
    window.setHeight(std::min(window.height(), area.height()));
  }
  // QRect's right() is inclusive, hence the + 1. On an area from 0 to 1920, a window 400 wide at
  // 1800 moves to 1520. If the window is wider than the area, the outer max wins: its left edge
  // sits at the area's left and the rest hangs over on the right. The next line does the same for
  // the top.
  window.moveLeft(std::max(area.left(), std::min(window.left(), area.right() + 1 - window.width())));
  window.moveTop(std::max(area.top(), std::min(window.top(), area.bottom() + 1 - window.height())));
  Rect fitted = RectFrom(window);
  if (OSStatus status = SetWindowBounds(inWindowRef, inRegionCode, &fitted); status != noErr) return status;
  // Read back from the window because the region fitted may not be the structure region the caller
  // gets here.
  if (outStructure != nullptr) return GetWindowBounds(inWindowRef, kWindowStructureRgn, outStructure);
  return noErr;
}

UInt32 GetCurrentKeyModifiers() {
  hitoolbox::EnsureApplication();
  // Asks the window system for the keys held at this moment, rather than the state as of the last
  // event Qt handled.
  Qt::KeyboardModifiers qt = QGuiApplication::queryKeyboardModifiers();
  UInt32 modifiers = 0;
  if (qt & Qt::ShiftModifier) modifiers |= shiftKey;
  // Ctrl plays the command key's part, so the control bit is left to the Meta key below.
  if (qt & Qt::ControlModifier) modifiers |= cmdKey;
  if (qt & Qt::AltModifier) modifiers |= optionKey;
  if (qt & Qt::MetaModifier) modifiers |= controlKey;
  return modifiers;
}

OSStatus GetCurrentScrap(ScrapRef* outScrap) {
  if (outScrap == nullptr) return paramErr;
  hitoolbox::EnsureApplication();
  if (QGuiApplication::clipboard() == nullptr) return noScrapErr;
  *outScrap = TheScrap();
  return noErr;
}

OSStatus ClearCurrentScrap() {
  hitoolbox::EnsureApplication();
  QGuiApplication::clipboard()->clear();
  return noErr;
}

OSStatus GetScrapFlavorFlags(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags* flavorFlags) {
  if (scrap != TheScrap()) return badScrapRefErr;
  // The flags answered are constant, so what a caller learns here is whether the flavor is
  // present; flavorFlags may be null.
  if (!FlavorData(flavorType)) return noTypeErr;
  if (flavorFlags != nullptr) *flavorFlags = kScrapFlavorMaskNone;
  return noErr;
}

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount) {
  if (scrap != TheScrap()) return badScrapRefErr;
  if (byteCount == nullptr) return paramErr;
  // For text this counts UTF-8 bytes, not characters, with no terminating zero: "é" counts 2.
  auto data = FlavorData(flavorType);
  if (!data) return noTypeErr;
  *byteCount = Size(data->size());
  return noErr;
}

OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination) {
  if (scrap != TheScrap()) return badScrapRefErr;
  if (byteCount == nullptr || *byteCount < 0 || (destination == nullptr && *byteCount > 0)) return paramErr;
  auto data = FlavorData(flavorType);
  if (!data) return noTypeErr;
  // A short buffer is not an error: with 10 bytes on the clipboard and room for 4, 4 are copied
  // and *byteCount becomes 4. Text can thus be cut inside a multi-byte character.
  Size count = std::min(*byteCount, Size(data->size()));
  if (count > 0) std::memcpy(destination, data->constData(), size_t(count));
  *byteCount = count;
  return noErr;
}

OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags, Size flavorSize,
                        const void* flavorData) {
  if (scrap != TheScrap()) return badScrapRefErr;
  // Negative sizes must be turned away before the QByteArray is made, which would take one as a
  // request to measure a zero-terminated string.
  if (flavorSize < 0 || (flavorData == nullptr && flavorSize > 0)) return paramErr;
  QByteArray bytes(static_cast<const char*>(flavorData), qsizetype(flavorSize));
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The flavors already there stay beside the new one.
  auto* data = new QMimeData;
  // The clipboard's own data object cannot be changed in place, so its formats are copied to a new
  // one. The new flavor goes in last and thereby replaces an earlier one of the same type.
  if (const QMimeData* old = clipboard->mimeData())
    for (const QString& format : old->formats()) data->setData(format, old->data(format));
  if (flavorType == kScrapFlavorTypeText)
    data->setText(QString::fromUtf8(bytes));
  else
    data->setData(MimeTypeOf(flavorType), bytes);
  // The clipboard takes ownership of data; the old object must not be used after this.
  clipboard->setMimeData(data);
  return noErr;
}

OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount) {
  if (scrap != TheScrap()) return badScrapRefErr;
  if (infoCount == nullptr) return paramErr;
  *infoCount = UInt32(Flavors().size());
  return noErr;
}

OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]) {
  if (scrap != TheScrap()) return badScrapRefErr;
  if (infoCount == nullptr || (info == nullptr && *infoCount > 0)) return paramErr;
  const std::vector<ScrapFlavorType> flavors = Flavors();
  // Count and list both come from Flavors(), so a buffer sized by GetScrapFlavorCount holds
  // everything unless the clipboard changes in between.
  const UInt32 count = std::min(*infoCount, UInt32(flavors.size()));
  for (UInt32 i = 0; i < count; ++i) info[i] = ScrapFlavorInfo{flavors[i], kScrapFlavorMaskNone};
  *infoCount = count;
  return noErr;
}

UInt32 QuoltCountFonts() { return UInt32(Fonts().size()); }

OSStatus QuoltGetFontName(ATSUFontID font, FontNameCode code, std::string* outName) {
  if (font == 0 || font > Fonts().size() || outName == nullptr) return kATSUInvalidFontErr;
  const FontEntry& entry = Fonts()[font - 1];
  switch (code) {
    case kFontFamilyName: *outName = entry.family.toStdString(); return noErr;
    case kFontStyleName: *outName = entry.style.toStdString(); return noErr;
    case kFontUniqueName:
    // Unique and full name are the same here, family then style: "Sans" and "Bold" give "Sans
    // Bold".
    case kFontFullName: *outName = (entry.family + QLatin1Char(' ') + entry.style).toStdString(); return noErr;
    default: return kATSUInvalidFontErr;
  }
}

FMFontFamily QuoltFontFamilyOf(ATSUFontID font) {
  if (font == 0 || font > Fonts().size()) return 0;
  const QStringList families = QFontDatabase::families();
  qsizetype index = families.indexOf(Fonts()[font - 1].family);
  // The result must fit a signed 16-bit number: index 0x7FFE gives 32767, the largest, and later
  // families give 0, as does a family no longer found.
  return index < 0 || index >= 0x7FFF ? 0 : FMFontFamily(index + 1);
}

std::string QuoltApplicationFontFamily() {
  hitoolbox::EnsureApplication();
  return QGuiApplication::font().family().toStdString();
}

// Qt has one state for inactive and disabled controls: enabled.
void HiliteControl(ControlRef theControl, ControlPartCode hiliteState) {
  QWidget* widget = QuoltWidgetOfControl(theControl);
  if (widget == nullptr) return;
  if (hiliteState == kControlInactivePart) {
    widget->setEnabled(false);
    return;
  }
  // Enabling comes with any other code, so a call with 0 also reactivates an inactive control.
  // Widgets that are not buttons have no pressed state to set.
  widget->setEnabled(true);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setDown(hiliteState != kControlNoPart);
}

ControlPartCode GetControlHilite(ControlRef theControl) {
  QWidget* widget = QuoltWidgetOfControl(theControl);
  if (widget == nullptr || !widget->isEnabled()) return kControlInactivePart;
  auto* button = qobject_cast<QAbstractButton*>(widget);
  // The part code passed to HiliteControl is not kept, so any pressed button reads back as
  // kControlButtonPart.
  return button != nullptr && button->isDown() ? kControlButtonPart : kControlNoPart;
}

OSStatus ActivateControl(ControlRef inControl) {
  QWidget* widget = QuoltWidgetOfControl(inControl);
  if (widget == nullptr) return errInvalidWindowRef;
  widget->setEnabled(true);
  return noErr;
}

OSStatus DeactivateControl(ControlRef inControl) {
  QWidget* widget = QuoltWidgetOfControl(inControl);
  if (widget == nullptr) return errInvalidWindowRef;
  widget->setEnabled(false);
  return noErr;
}

Boolean IsControlActive(ControlRef inControl) {
  QWidget* widget = QuoltWidgetOfControl(inControl);
  // Qt also reports a widget as disabled while a parent is, so this can be false right after
  // ActivateControl succeeded.
  return widget != nullptr && widget->isEnabled();
}
