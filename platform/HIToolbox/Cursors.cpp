/*
 * Turns theme cursor kinds, cursor resources and image files into Qt cursors and shows them
 * through the application's override cursor. Resource cursors go from checked big-endian bytes to
 * a cached record, and become a QCursor when they are set. Image cursors are kept in a map by
 * name, so a name has to be registered before it can be set. Showing ends in one of two helpers:
 * one keeps a single override in place, the other clears the overrides for the arrow.
 */
#include "platform/HIToolbox/Cursors.h"

#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTransform>

#include <cmath>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Built on first use, so registering a name does not depend on the order in which static objects
// are set up.
std::map<std::string, QCursor>& NamedCursors() {
  static std::map<std::string, QCursor> cursors;
  return cursors;
}

// One override cursor at most: a new cursor replaces the one shown.
void ShowCursor(const QCursor& cursor) {
  if (QGuiApplication::overrideCursor() != nullptr)
    QGuiApplication::changeOverrideCursor(cursor);
  else
    QGuiApplication::setOverrideCursor(cursor);
}

// Qt stacks override cursors, so one restore could uncover another; the loop runs until the stack
// is empty, whoever pushed them.
void ShowArrow() {
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

}  // namespace

// The Qt shape of a theme cursor kind; false for a kind there is none of.
static bool QuoltThemeCursorShape(ThemeCursor kind, Qt::CursorShape* shape) {
  switch (kind) {
    // Qt draws no menu mark on an arrow.
    case kThemeArrowCursor:
    case kThemeContextualMenuArrowCursor: *shape = Qt::ArrowCursor; break;
    case kThemeCopyArrowCursor: *shape = Qt::DragCopyCursor; break;
    case kThemeAliasArrowCursor: *shape = Qt::DragLinkCursor; break;
    case kThemeIBeamCursor: *shape = Qt::IBeamCursor; break;
    // Qt has no plus sign of its own; the cross is its nearest.
    case kThemeCrossCursor:
    case kThemePlusCursor: *shape = Qt::CrossCursor; break;
    case kThemeWatchCursor: *shape = Qt::WaitCursor; break;
    case kThemeSpinningCursor: *shape = Qt::BusyCursor; break;
    case kThemeClosedHandCursor: *shape = Qt::ClosedHandCursor; break;
    case kThemeOpenHandCursor: *shape = Qt::OpenHandCursor; break;
    // The counting hands are pointing hands that count clicks.
    case kThemePointingHandCursor:
    case kThemeCountingUpHandCursor:
    case kThemeCountingDownHandCursor:
    case kThemeCountingUpAndDownHandCursor: *shape = Qt::PointingHandCursor; break;
    // Qt's horizontal and vertical resize shapes have two heads, so the one-way kinds look the
    // same as the two-way ones.
    case kThemeResizeLeftCursor:
    case kThemeResizeRightCursor:
    case kThemeResizeLeftRightCursor: *shape = Qt::SizeHorCursor; break;
    case kThemeResizeUpCursor:
    case kThemeResizeDownCursor:
    case kThemeResizeUpDownCursor: *shape = Qt::SizeVerCursor; break;
    // A drop that makes the item vanish does nothing here: the nearest Qt
    // meaning is the forbidden sign.
    case kThemeNotAllowedCursor:
    case kThemePoofCursor: *shape = Qt::ForbiddenCursor; break;
    // The shape is left untouched here, so a caller must look at the result before using it.
    default: return false;
  }
  return true;
}

OSStatus SetThemeCursor(ThemeCursor kind) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  // An unknown kind returns before anything is shown, so the present cursor stays.
  if (!QuoltThemeCursorShape(kind, &shape)) return themeBadCursorIndexErr;
  hitoolbox::EnsureApplication();
  // The test is on the shape, not the kind, so the contextual menu arrow also clears the override.
  if (shape == Qt::ArrowCursor)
    ShowArrow();
  else
    ShowCursor(QCursor(shape));
  return noErr;
}

// What a CCrsrHandle points to. The black-and-white part is filled in even when there is a colour
// image, because it supplies the hot spot and the mask.
struct OpaqueColorCursorRecord {
  Cursor blackAndWhite;
  QImage colour;  // null when the resource has no usable pixel map
};

namespace {

constexpr size_t kCursorRecordSize = 68;  // data, mask, hot spot
// Enough for the two offsets at bytes 2 and 6 and for the 68-byte black-and-white cursor at bytes
// 20 to 87, so these are read without further checks.
constexpr size_t kColorCursorHeaderSize = 96;

// The result is signed: bytes FF FE give -2. Callers that need an unsigned count or bit pattern
// cast it back to UInt16.
SInt16 Big16(const unsigned char* p) { return SInt16(UInt16((p[0] << 8) | p[1])); }
UInt32 Big32(const unsigned char* p) { return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3]; }

// Needs 68 readable bytes: 32 of data, 32 of mask, then the hot spot with its vertical part first,
// as in Point.
Cursor CursorFromBytes(const unsigned char* bytes) {
  Cursor c;
  for (int row = 0; row < 16; ++row) {
    c.data[row] = Big16(bytes + 2 * row);
    c.mask[row] = Big16(bytes + 32 + 2 * row);
  }
  c.hotSpot = Point{Big16(bytes + 64), Big16(bytes + 66)};
  return c;
}

// The resource's bytes, or nothing with ResError set.
std::optional<std::string> ResourceBytes(ResType type, short id, size_t least) {
  Handle handle = GetResource(type, id);
  if (handle == nullptr) {
    // An error already set by the lookup is kept; resNotFound is filled in only when none was
    // given.
    if (ResError() == noErr) QuoltSetResError(resNotFound);
    return std::nullopt;
  }
  std::string bytes(*handle, size_t(GetHandleSize(handle)));
  if (bytes.size() < least) {
    QuoltSetResError(eofErr);
    return std::nullopt;
  }
  return bytes;
}

// The colour pixel map of a 'crsr' resource: indexed pixels through the
// colour table, drawn where the mask is set. Null for a map that does not
// fit in the resource or that is not a small indexed one.
QImage ColourImage(const std::string& resource, const Cursor& bw) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(resource.data());
  const size_t size = resource.size();
  const size_t mapAt = Big32(bytes + 2), pixelsAt = Big32(bytes + 6);
  constexpr size_t kPixMapSize = 50;
  // The offset is tested before the subtraction, since an unsigned difference would wrap round for
  // an offset past the end. The later checks follow the same order.
  if (mapAt > size || size - mapAt < kPixMapSize) return {};
  const unsigned char* map = bytes + mapAt;
  // The top two bits are not part of the row length: 0x8008 gives 8 bytes.
  const size_t rowBytes = size_t(UInt16(Big16(map + 4)) & 0x3FFF);
  const int top = Big16(map + 6), left = Big16(map + 8), bottom = Big16(map + 10), right = Big16(map + 12);
  const int depth = Big16(map + 32);
  const size_t tableAt = Big32(map + 42);
  const int width = right - left, height = bottom - top;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return {};
  if (width <= 0 || height <= 0 || width > 64 || height > 64) return {};
  // A row must hold its pixels: 16 pixels of 4 bits need 8 bytes. As width and depth are positive
  // here, this also rejects a row length of 0, by which the next line divides.
  if (rowBytes * 8 < size_t(width) * size_t(depth)) return {};
  if (pixelsAt > size || (size - pixelsAt) / rowBytes < size_t(height)) return {};
  if (tableAt > size || size - tableAt < 8) return {};
  // The table stores its entry count less one: 15 means 16 entries, which take 8 + 16 * 8 = 136
  // bytes from the table's start.
  const size_t entries = size_t(UInt16(Big16(bytes + tableAt + 6))) + 1;
  if ((size - tableAt - 8) / 8 < entries) return {};
  // One colour for each possible index, black at first, so an index the table does not name is
  // drawn black and the lookup stays in range.
  std::vector<QRgb> colours(size_t(1) << depth, qRgb(0, 0, 0));
  for (size_t i = 0; i < entries; ++i) {
    const unsigned char* entry = bytes + tableAt + 8 + 8 * i;
    // The entry's value names its pixel; one out of range is passed over.
    const auto value = size_t(UInt16(Big16(entry)));
    if (value < colours.size())
      colours[value] = qRgb(entry[2], entry[4], entry[6]);  // the high bytes of 16-bit components
  }
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = bytes + pixelsAt + size_t(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const size_t bit = size_t(x) * size_t(depth);
      // The leftmost pixel is in a byte's high bits. At depth 2, x = 5 starts at bit 10: byte 1,
      // shifted right by 8 - 2 - 2 = 4, masked with 3. The allowed depths divide 8, so a pixel
      // never crosses a byte.
      const unsigned index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      // The mask is 16 by 16. The bounds are tested first, so a larger map does not read past it
      // and its outer pixels stay transparent.
      const bool shown = x < 16 && y < 16 && (UInt16(bw.mask[y]) & (0x8000u >> x)) != 0;
      image.setPixel(x, y, shown ? colours[index] : qRgba(0, 0, 0, 0));
    }
  }
  return image;
}

}  // namespace

// Callers asking for the same ID share one handle, so a change made through it is seen by them
// all. A failed read is not remembered, and the next call tries again.
CursHandle GetCursor(short resourceID) {
  // Never freed, as resources read into memory stay while the program runs.
  static auto& read = *new std::map<short, CursHandle>;
  if (auto found = read.find(resourceID); found != read.end()) return found->second;
  std::optional<std::string> bytes = ResourceBytes(FOUR_CHAR_CODE("CURS"), resourceID, kCursorRecordSize);
  if (!bytes) return nullptr;
  auto** handle = new CursPtr(new Cursor(CursorFromBytes(reinterpret_cast<const unsigned char*>(bytes->data()))));
  read.emplace(resourceID, handle);
  QuoltSetResError(noErr);
  return handle;
}

CCrsrHandle GetCCursor(short resourceID) {
  static auto& read = *new std::map<short, CCrsrHandle>;
  if (auto found = read.find(resourceID); found != read.end()) return found->second;
  std::optional<std::string> bytes = ResourceBytes(FOUR_CHAR_CODE("crsr"), resourceID, kColorCursorHeaderSize);
  if (!bytes) return nullptr;
  auto* record = new OpaqueColorCursorRecord;
  record->blackAndWhite = CursorFromBytes(reinterpret_cast<const unsigned char*>(bytes->data()) + 20);
  // Has to follow the black-and-white part, whose mask decides which colour pixels show.
  record->colour = ColourImage(*bytes, record->blackAndWhite);
  auto** handle = new OpaqueColorCursorRecord*(record);
  read.emplace(resourceID, handle);
  QuoltSetResError(noErr);
  return handle;
}

QCursor QuoltCursorOf(const Cursor& crsr) {
  hitoolbox::EnsureApplication();
  QImage data(16, 16, QImage::Format_Mono), mask(16, 16, QImage::Format_Mono);
  // Index 1 is a set bit: Qt's color1, which a cursor draws black.
  data.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      data.setPixel(x, y, (UInt16(crsr.data[y]) >> (15 - x)) & 1);
      mask.setPixel(x, y, (UInt16(crsr.mask[y]) >> (15 - x)) & 1);
    }
  // Point keeps v first, but Qt takes the horizontal part first.
  return QCursor(QBitmap::fromImage(data), QBitmap::fromImage(mask), crsr.hotSpot.h, crsr.hotSpot.v);
}

// The handle and the record pointer must both be non-null; SetCCursor tests them before calling.
QCursor QuoltColorCursorOf(CCrsrHandle cCrsr) {
  const OpaqueColorCursorRecord& record = **cCrsr;
  if (record.colour.isNull()) return QuoltCursorOf(record.blackAndWhite);
  hitoolbox::EnsureApplication();
  return QCursor(QPixmap::fromImage(record.colour), record.blackAndWhite.hotSpot.h, record.blackAndWhite.hotSpot.v);
}

void SetCursor(const Cursor* crsr) {
  if (crsr != nullptr) ShowCursor(QuoltCursorOf(*crsr));
}

void SetCCursor(CCrsrHandle cCrsr) {
  if (cCrsr != nullptr && *cCrsr != nullptr) ShowCursor(QuoltColorCursorOf(cCrsr));
}

OSStatus QDRegisterNamedPixMapCursor(const QImage& image, Point hotSpot, const char* name) {
  if (image.isNull() || name == nullptr) return paramErr;
  hitoolbox::EnsureApplication();
  // Qt holds its own copy of the cursor on screen, so replacing a name shows only once that name
  // is set again.
  NamedCursors().insert_or_assign(name, QCursor(QPixmap::fromImage(image), hotSpot.h, hotSpot.v));
  return noErr;
}

void SetIdentityMatrix(MatrixRecord* m) { *m = MatrixRecord{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

namespace {

// QTransform also multiplies row vectors, so the elements keep their places and need no
// transposing; StoreTransform is the exact reverse.
QTransform TransformOf(const MatrixRecord& m) {
  return QTransform(m.matrix[0][0], m.matrix[0][1], m.matrix[0][2], m.matrix[1][0], m.matrix[1][1], m.matrix[1][2],
                    m.matrix[2][0], m.matrix[2][1], m.matrix[2][2]);
}

void StoreTransform(const QTransform& t, MatrixRecord* m) {
  *m = MatrixRecord{{{t.m11(), t.m12(), t.m13()}, {t.m21(), t.m22(), t.m23()}, {t.m31(), t.m32(), t.m33()}}};
}

}  // namespace

void RotateMatrix(MatrixRecord* m, double degrees, double aboutX, double aboutY) {
  QTransform turn;
  // Qt applies the last call first: the point moves to the origin, turns, and moves back. By 90
  // degrees about (8, 8), (8, 0) goes to (16, 8).
  turn.translate(aboutX, aboutY).rotate(degrees).translate(-aboutX, -aboutY);
  // Multiplying on the right makes the turn act after whatever the matrix already did.
  StoreTransform(TransformOf(*m) * turn, m);
}

OSStatus QuoltRegisterImageFileCursor(const char* path, Point hotSpot, const MatrixRecord* matrix, const char* name) {
  if (path == nullptr || matrix == nullptr || name == nullptr) return paramErr;
  QImageReader reader(QString::fromUtf8(path));
  QImage image = reader.read();
  // A failed read returns before the name map is touched, so an earlier cursor of that name
  // remains.
  if (image.isNull()) return cantFindHandler;
  // The turned image starts at its bounds' top-left corner, so the hot spot
  // is taken relative to it.
  QTransform transform = TransformOf(*matrix);
  QRectF bounds = transform.mapRect(QRectF(image.rect()));
  QImage turned = image.transformed(transform, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
  // For a 16 by 16 image turned 90 degrees about the origin, hot spot h 2, v 3 has its centre at
  // (2.5, 3.5), which maps to (-3.5, 2.5). The bounds start at (-16, 0), giving (12.5, 2.5) and so
  // pixel h 12, v 2. Without the half pixel it would land on h 13.
  QPointF spot = transform.map(QPointF(hotSpot.h + 0.5, hotSpot.v + 0.5)) - bounds.topLeft();
  Point turnedSpot{static_cast<short>(std::floor(spot.y())), static_cast<short>(std::floor(spot.x()))};
  return QDRegisterNamedPixMapCursor(turned, turnedSpot, name);
}

OSStatus QDSetNamedPixMapCursor(const char* name) {
  if (name == nullptr) return paramErr;
  auto found = NamedCursors().find(name);
  if (found == NamedCursors().end()) return kQDCursorNotRegistered;
  ShowCursor(found->second);
  return noErr;
}

// Returns a copy, which a caller can keep and later pass to QuoltShowCursor; the arrow returned
// for no override then clears the override again.
QCursor QuoltCurrentCursor() {
  const QCursor* shown = QGuiApplication::overrideCursor();
  return shown != nullptr ? *shown : QCursor(Qt::ArrowCursor);
}

void QuoltShowCursor(const QCursor& cursor) {
  if (cursor.shape() == Qt::ArrowCursor)
    ShowArrow();
  else
    ShowCursor(cursor);
}
