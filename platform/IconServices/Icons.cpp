/*
 * Keeps reference-counted icons as small records of theme names, encoded image bytes or two other
 * icons to be layered, and draws them with Qt. Lookups by creator and type, by file or by MIME
 * type produce such a record, and pixels are made later, when an image or a QIcon pixmap is
 * wanted. Functions that create or look up an icon give the caller one reference, to be returned
 * through ReleaseIconRef. An icon family is a separate copy of the same record, returned through
 * QuoltDisposeIconFamily, and can be turned into 'icns' bytes and back. The registry, the MIME
 * database and the one-time theme search are shared by the whole process.
 */
#include "platform/IconServices/Icons.h"

#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QMimeDatabase>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

struct IconName {
  OSType creator;
  OSType type;
  const char* theme_name;
  const char* generic_name;
};

// The system icons the program asks for, and the theme icons that show the
// same thing on this desktop.
constexpr IconName kIcons[] = {
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ftps"), "network-server", nullptr},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ilge"), "network-workgroup", nullptr},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("fldr"), "folder", nullptr},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("docu"), "text-x-generic", nullptr},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("APPL"), "application-x-executable", nullptr},
    // The badge that marks a link.
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("abdg"), "emblem-symbolic-link", nullptr},
};

}  // namespace

// Copying this struct copies base and badge as bare pointers without counting them, so code that
// keeps a copy must acquire both itself. When drawn, base takes precedence over image, and image
// over the names.
struct QuoltIconFamily {
  std::string theme_name;
  std::string generic_name;
  QByteArray image;  // encoded image data
  IconRef base = nullptr;
  IconRef badge = nullptr;
};

// The count starts at one, for whoever called new. The destructor gives back the parts, so
// dropping the last reference to a composite can free its layers too, down through nested
// composites.
struct __IconRef {
  QuoltIconFamily data;
  std::atomic<UInt16> owners{1};

  ~__IconRef() {
    if (data.base != nullptr) ReleaseIconRef(data.base);
    if (data.badge != nullptr) ReleaseIconRef(data.badge);
  }
};

namespace {

// Acquires the parts to balance the releases in the destructor. The caller's own references to
// them, and the data passed in, stay the caller's.
IconRef NewIcon(const QuoltIconFamily& data) {
  IconRef icon = new __IconRef{data};
  if (data.base != nullptr) AcquireIconRef(data.base);
  if (data.badge != nullptr) AcquireIconRef(data.badge);
  return icon;
}

IconRef NewThemeIcon(std::string theme_name, std::string generic_name) {
  QuoltIconFamily data;
  data.theme_name = std::move(theme_name);
  data.generic_name = std::move(generic_name);
  return NewIcon(data);
}

// Icons registered under a creator and type; the table holds one reference
// to each for the rest of the run.
struct Registry {
  std::mutex lock;
  // Each entry owns one reference to its icon, apart from any the callers hold.
  std::map<std::pair<OSType, OSType>, IconRef> icons;

  ~Registry() {
    for (const auto& [key, icon] : icons) ReleaseIconRef(icon);
  }
};

// A function-local static is built on first use, so registration works even from other static
// initialisers.
Registry& Registered() {
  static Registry registry;
  return registry;
}

// Adds the icon or replaces the one under the same key. The new reference is taken before the old
// one is dropped: if the same icon is registered again while the table is its only owner, the
// count goes 1, 2, 1 and never touches zero.
void Register(OSType creator, OSType type, IconRef icon) {
  Registry& registry = Registered();
  std::lock_guard guard(registry.lock);
  AcquireIconRef(icon);
  auto [place, added] = registry.icons.try_emplace({creator, type}, icon);
  if (!added) {
    ReleaseIconRef(place->second);
    place->second = icon;
  }
}

QMimeDatabase& Mimes() {
  static QMimeDatabase database;
  return database;
}

// The size test must come first, because the unsigned subtraction would wrap for a text shorter
// than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Registered icons are searched first, so a registration overrides the built-in table for the same
// creator and type.
OSErr GetIconRef(SInt16, OSType creator, OSType type, IconRef* icon) {
  if (icon == nullptr) return paramErr;
  {
    Registry& registry = Registered();
    std::lock_guard guard(registry.lock);
    if (auto found = registry.icons.find({creator, type}); found != registry.icons.end()) {
      // Acquired while the lock is still held; otherwise another thread could replace the entry
      // and free the icon between the lookup and this call.
      AcquireIconRef(found->second);
      *icon = found->second;
      return noErr;
    }
  }
  // A match makes a new icon on each call and does not register it. A null generic name is turned
  // into an empty string because std::string cannot be built from a null pointer.
  for (const IconName& entry : kIcons) {
    if (entry.creator == creator && entry.type == type) {
      *icon = NewThemeIcon(entry.theme_name, entry.generic_name ? entry.generic_name : "");
      return noErr;
    }
  }
  return noIconDataAvailableErr;
}

// Tries the sources from most to least specific: custom icon, folder, desktop entry, file name,
// file type code, execute permission. The name and catalog arguments are ignored; what is needed
// is read from the file itself, and the label is reported as 0.
OSErr GetIconRefFromFileInfo(const FSRef* ref, UniCharCount, const UniChar*, FSCatalogInfoBitmap, const FSCatalogInfo*,
                             IconServicesUsageFlags, IconRef* icon, SInt16* label) {
  if (ref == nullptr || icon == nullptr) return paramErr;
  if (label != nullptr) *label = 0;
  struct stat info;
  // stat follows symbolic links, so a link gets the icon of its target and a dangling link gives
  // fnfErr.
  if (stat(ref->path.c_str(), &info) != 0) return fnfErr;
  OSType file_type = 0;
  if (S_ISREG(info.st_mode)) {
    FSCatalogInfo catalog;
    if (FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr) == noErr) {
      FileInfo finder;
      // The Finder info is copied out as bytes rather than read through a cast pointer, which
      // avoids alignment and aliasing trouble.
      std::memcpy(&finder, catalog.finderInfo, sizeof finder);
      file_type = finder.fileType;
      // An icon of the file's own, such as the one a binding to an
      // application gives; a damaged one is passed over.
      if ((finder.finderFlags & kHasCustomIcon) != 0) {
        if (std::optional<std::string> bytes =
                LSCopyItemResource(ref->path, FOUR_CHAR_CODE("icns"), kCustomIconResource)) {
          // NewIcon copies the family and takes its own references, which is why the family can be
          // disposed of straight afterwards.
          IconFamilyHandle family = nullptr;
          if (QuoltIconFamilyFromIcns(*bytes, &family) == noErr) {
            *icon = NewIcon(*family);
            QuoltDisposeIconFamily(family);
            return noErr;
          }
        }
      }
    }
  }
  if (S_ISDIR(info.st_mode)) {
    *icon = NewThemeIcon("folder", "inode-directory");
    return noErr;
  }
  // The first non-empty Icon key wins. A file that cannot be read as a desktop entry falls through
  // to the lookup by name below.
  if (EndsWith(ref->path, ".desktop")) {
    if (std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(ref->path)) {
      for (const auto& [key, value] : entry->keys) {
        if (key == "Icon" && !value.empty()) {
          *icon = NewThemeIcon(value, "application-x-executable");
          return noErr;
        }
      }
      *icon = NewThemeIcon("application-x-executable", "");
      return noErr;
    }
  }
  // Like the kind text, the name decides; a program without a telling name
  // is known by its execute permission.
  QMimeType mime = Mimes().mimeTypeForFile(QString::fromStdString(ref->path), QMimeDatabase::MatchExtension);
  // A name that tells nothing: the file type code may.
  if (!mime.isValid() || mime.isDefault()) {
    // An empty answer, or a MIME name the database does not know, leaves mime as it was, so the
    // permission test below still gets its turn.
    if (std::string by_type = LSMIMETypeForFileType(file_type); !by_type.empty()) {
      QMimeType known = Mimes().mimeTypeForName(QString::fromStdString(by_type));
      if (known.isValid()) mime = known;
    }
  }
  // Runs after the name and type code have failed, so an executable script with a recognised
  // extension keeps the icon of its script type.
  if ((!mime.isValid() || mime.isDefault()) && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0) {
    *icon = NewThemeIcon("application-x-executable", "");
    return noErr;
  }
  // The default type is itself valid, so an unrecognised file without execute permission still
  // gets that type's icon.
  if (!mime.isValid()) return noIconDataAvailableErr;
  *icon = NewThemeIcon(mime.iconName().toStdString(), mime.genericIconName().toStdString());
  return noErr;
}

// All checks come before Register, so a file that is missing or not an image leaves an earlier
// registration in place. On success the icon has two owners, the caller and the registry.
OSErr RegisterIconRefFromFSRef(OSType creator, OSType type, const FSRef* file, IconRef* icon) {
  if (file == nullptr || icon == nullptr) return paramErr;
  QFile source(QString::fromStdString(file->path));
  if (!source.exists()) return fnfErr;
  if (!source.open(QIODevice::ReadOnly)) return ioErr;
  QuoltIconFamily data;
  data.image = source.readAll();
  // Decoded here just to reject bad data early. The encoded bytes are what is kept, to be decoded
  // again at each drawing.
  if (QImage::fromData(data.image).isNull()) return noIconDataAvailableErr;
  *icon = NewIcon(data);
  Register(creator, type, *icon);
  return noErr;
}

// The struct copy does not count the parts, so they are acquired here; QuoltDisposeIconFamily
// makes the matching releases.
OSErr IconRefToIconFamily(IconRef icon, IconSelectorValue, IconFamilyHandle* family) {
  if (icon == nullptr || family == nullptr) return paramErr;
  *family = new QuoltIconFamily(icon->data);
  if ((*family)->base != nullptr) AcquireIconRef((*family)->base);
  if ((*family)->badge != nullptr) AcquireIconRef((*family)->badge);
  return noErr;
}

// The family is copied and remains the caller's to dispose of.
OSErr RegisterIconRefFromIconFamily(OSType creator, OSType type, IconFamilyHandle family, IconRef* icon) {
  if (family == nullptr || icon == nullptr) return paramErr;
  *icon = NewIcon(*family);
  Register(creator, type, *icon);
  return noErr;
}

OSErr QuoltCreateIconRefFromIconFamily(IconFamilyHandle family, IconRef* icon) {
  if (family == nullptr || icon == nullptr) return paramErr;
  *icon = NewIcon(*family);
  return noErr;
}

// The struct has no destructor that releases its parts, so a plain delete would leak the
// references to base and badge.
void QuoltDisposeIconFamily(IconFamilyHandle family) {
  if (family == nullptr) return;
  if (family->base != nullptr) ReleaseIconRef(family->base);
  if (family->badge != nullptr) ReleaseIconRef(family->badge);
  delete family;
}

// Nothing is drawn yet: the two icons are kept as layers and rendered afresh at each size. The
// composite takes its own references, so the caller may release both inputs.
OSErr CompositeIconRef(IconRef background, IconRef foreground, IconRef* composite) {
  if (background == nullptr || foreground == nullptr || composite == nullptr) return paramErr;
  QuoltIconFamily data;
  data.base = background;
  data.badge = foreground;
  *composite = NewIcon(data);
  return noErr;
}

OSErr AcquireIconRef(IconRef icon) {
  if (icon == nullptr) return paramErr;
  ++icon->owners;
  return noErr;
}

OSErr ReleaseIconRef(IconRef icon) {
  if (icon == nullptr) return paramErr;
  // Decrement and test are one atomic operation, so when several threads release at once exactly
  // one sees zero and deletes.
  if (--icon->owners == 0) delete icon;
  return noErr;
}

UInt16 QuoltIconRefGetOwnerCount(IconRef icon) { return icon->owners; }

// The string belongs to the icon and is valid while the icon lives. Null stands for an icon
// without a theme name, such as a composite or an image.
const char* QuoltIconRefGetThemeName(IconRef icon) {
  return icon->data.theme_name.empty() ? nullptr : icon->data.theme_name.c_str();
}

const char* QuoltIconRefGetGenericThemeName(IconRef icon) {
  return icon->data.generic_name.empty() ? nullptr : icon->data.generic_name.c_str();
}

// Borrowed pointers: neither getter adds a reference, so a caller that outlives the composite must
// acquire the part.
IconRef QuoltIconRefGetCompositeBase(IconRef icon) { return icon->data.base; }
IconRef QuoltIconRefGetCompositeBadge(IconRef icon) { return icon->data.badge; }

namespace {

// Without a desktop session (a bare window manager) Qt's icon theme is the
// bare "hicolor", which has no icons of kinds or folders, and every themed
// icon draws as nothing: an installed theme that has them is taken instead,
// once. (Qt's fallback theme is not searched for these.)
void FindIconTheme() {
  static bool looked = false;
  // The theme's search paths are known once the application is.
  if (looked || QCoreApplication::instance() == nullptr) return;
  // Set before the search, so a search that finds nothing is not repeated. A call made before the
  // application exists returns earlier and leaves the flag clear for a later try.
  looked = true;
  [] {
    auto complete = [] {
      return QIcon::hasThemeIcon(QStringLiteral("folder")) && QIcon::hasThemeIcon(QStringLiteral("text-x-generic"));
    };
    if (complete()) return true;
    // Preferred themes come first, followed by installed ones that have an index.theme file, in
    // name order within each search path and without duplicates.
    QStringList themes{QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("Tango")};
    for (const QString& path : QIcon::themeSearchPaths())
      for (const QString& name : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!themes.contains(name) && QFile::exists(path + "/" + name + "/index.theme")) themes.push_back(name);
    // hasThemeIcon answers for the current theme, so each candidate has to be made current to be
    // tested. A complete one stays set; if none is, the earlier name is restored.
    const QString before = QIcon::themeName();
    for (const QString& theme : themes) {
      QIcon::setThemeName(theme);
      if (complete()) return true;
    }
    QIcon::setThemeName(before);
    return false;
  }();
}

}  // namespace

void QuoltFindIconTheme() { FindIconTheme(); }

// Uses the first source present: layers, then image bytes, then theme names. If nothing can be
// drawn the result is a transparent square, not an error.
QImage QuoltIconRefCreateImage(IconRef icon, int size) {
  QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  const QuoltIconFamily& data = icon->data;
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (data.base != nullptr) {
    // CompositeIconRef sets base and badge together, so testing base covers both. The recursion
    // handles layers that are composites themselves. At size 128 the badge is 64 wide and is drawn
    // at (0, 64).
    painter.drawImage(0, 0, QuoltIconRefCreateImage(data.base, size));
    // The badge covers the lower left quarter, where a link's arrow sits.
    int badge = size / 2;
    painter.drawImage(QRect(0, size - badge, badge, badge), QuoltIconRefCreateImage(data.badge, badge));
  } else if (!data.image.isEmpty()) {
    QImage image = QImage::fromData(data.image);
    painter.drawImage(QRect(0, 0, size, size), image);
  } else if (!data.theme_name.empty()) {
    FindIconTheme();
    // The generic icon is used if the theme lacks the specific one.
    QIcon fallback = data.generic_name.empty() ? QIcon() : QIcon::fromTheme(QString::fromStdString(data.generic_name));
    QIcon themed = QIcon::fromTheme(QString::fromStdString(data.theme_name), fallback);
    if (!themed.isNull()) painter.drawPixmap(0, 0, themed.pixmap(size, size));
  }
  return result;
}

namespace {

// The sizes an icon offers, each drawn on first use and kept while the icon
// lives. The sizes a window or view asks for and the modes are then Qt's own
// work over the best of them, as for an icon of those pixmaps. It draws from
// a copy of the icon of its own, as the pixmaps were copies: the icon given
// keeps its owners.
class IconRefEngine : public QIconEngine {
 public:
  IconRefEngine(IconRef icon, QList<int> sizes, std::map<int, QPixmap> drawn = {})
      : icon_(NewIcon(icon->data)), sizes_(std::move(sizes)), drawn_(std::move(drawn)) {}
  ~IconRefEngine() override { ReleaseIconRef(icon_); }
  // A copied engine would hold the same icon_ pointer and release it twice. clone() goes through
  // the constructor instead, which makes a new icon.
  IconRefEngine(const IconRefEngine&) = delete;
  IconRefEngine& operator=(const IconRefEngine&) = delete;

  // With sides 16, 32 and 64, a request for 24 by 24 draws and caches 32, then a temporary QIcon
  // scales it down. That QIcon also produces the disabled and selected looks, so only the normal
  // drawing is cached.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const int side = BestSide(size);
    auto found = drawn_.find(side);
    if (found == drawn_.end())
      found = drawn_.emplace(side, QPixmap::fromImage(QuoltIconRefCreateImage(icon_, side))).first;
    if (mode == QIcon::Normal && QSize(side, side) == size) return found->second;
    return QIcon(found->second).pixmap(size, 1.0, mode, state);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Asks for device pixels: a 16 by 16 rectangle at ratio 2 fetches a 32 by 32 pixmap and draws
    // it into the 16 by 16 area, keeping it sharp.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    QSize best(BestSide(size), BestSide(size));
    // Shrinks but does not enlarge: a 32 side asked for 24 by 16 gives 16 by 16, while a request
    // for 100 by 100 gives 32 by 32.
    if (best.width() > size.width() || best.height() > size.height()) best.scale(size, Qt::KeepAspectRatio);
    return best;
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    QList<QSize> result;
    if (mode == QIcon::Normal && state == QIcon::Off)
      for (int side : sizes_) result.push_back(QSize(side, side));
    return result;
  }
  bool isNull() override { return sizes_.isEmpty(); }
  // Passes on the pixmaps already drawn so the clone need not render them again.
  QIconEngine* clone() const override { return new IconRefEngine(icon_, sizes_, drawn_); }
  QString key() const override { return QStringLiteral("QuoltIconRef"); }

 private:
  // The smallest size at least as large as asked for, else the largest.
  int BestSide(const QSize& size) const {
    // Compares areas, in 64 bits so the products cannot overflow. For 20 by 20 wanted is 400: side
    // 16 (256) is taken first, 32 (1024) replaces it as large enough, and 64 (4096) loses to the
    // smaller fit. The order of the list does not matter.
    const qint64 wanted = qint64(size.width()) * size.height();
    // Zero means nothing chosen yet, and is also the answer for an empty list.
    int best = 0;
    for (int side : sizes_) {
      const qint64 area = qint64(side) * side;
      const qint64 best_area = qint64(best) * best;
      if (best == 0 || (area >= wanted && (best_area < wanted || area < best_area)) ||
          (best_area < wanted && area > best_area))
        best = side;
    }
    return best;
  }

  IconRef icon_;
  QList<int> sizes_;
  std::map<int, QPixmap> drawn_;
};

}  // namespace

// The QIcon takes ownership of the engine, and the caller keeps its own reference to the icon. No
// size is drawn until it is asked for.
QIcon QuoltIconRefCreateIcon(IconRef icon, std::initializer_list<int> sizes) {
  if (icon == nullptr || sizes.size() == 0) return QIcon();
  return QIcon(new IconRefEngine(icon, QList<int>(sizes)));
}

OSErr QuoltGetIconRefForMIMEType(const char* mimeType, IconRef* icon) {
  if (mimeType == nullptr || icon == nullptr) return paramErr;
  QMimeType mime = Mimes().mimeTypeForName(QString::fromUtf8(mimeType));
  if (!mime.isValid()) return paramErr;
  *icon = NewThemeIcon(mime.iconName().toStdString(), mime.genericIconName().toStdString());
  return noErr;
}

// ---- 'icns' resources ----

namespace {

constexpr OSType kIcnsType = FOUR_CHAR_CODE("icns");
constexpr OSType kPNGElement = FOUR_CHAR_CODE("ic07");
// Names are stored as text, so a themed icon read back still follows whatever theme is current
// when it is drawn.
constexpr OSType kThemeNameElement = FOUR_CHAR_CODE("Qthm");
constexpr OSType kGenericNameElement = FOUR_CHAR_CODE("Qgen");
const QByteArray kPNGSignature("\x89PNG\r\n\x1a\n", 8);

// Writes the most significant byte first: 264 becomes 00 00 01 08.
void PutUInt32(std::string& out, UInt32 value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

// The caller must ensure four bytes are there. Each goes through UInt8 because a signed char of
// 0x80 or more would otherwise smear ones over the higher bits.
UInt32 GetUInt32(const std::string& in, size_t at) {
  return (UInt32(UInt8(in[at])) << 24) | (UInt32(UInt8(in[at + 1])) << 16) | (UInt32(UInt8(in[at + 2])) << 8) |
         UInt32(UInt8(in[at + 3]));
}

void PutElement(std::string& out, OSType type, const std::string& data) {
  PutUInt32(out, type);
  // The length counts the 8-byte header too, so the name "folder" is written with length 14.
  PutUInt32(out, UInt32(8 + data.size()));
  out += data;
}

std::string PNGOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

}  // namespace

// Layers have no element of their own here, so a composite is flattened to one 128-pixel PNG and
// cannot be taken apart again. Otherwise the names and the image are each written if present.
OSErr QuoltIconFamilyToIcns(IconFamilyHandle family, std::string* bytes) {
  if (family == nullptr || bytes == nullptr) return paramErr;
  std::string body;
  if (family->base != nullptr) {
    IconRef composite = NewIcon(*family);
    PutElement(body, kPNGElement, PNGOf(QuoltIconRefCreateImage(composite, 128)));
    ReleaseIconRef(composite);
  } else {
    if (!family->theme_name.empty()) PutElement(body, kThemeNameElement, family->theme_name);
    if (!family->generic_name.empty()) PutElement(body, kGenericNameElement, family->generic_name);
    if (!family->image.isEmpty()) {
      // PNG data is stored untouched; other encodings are decoded and written again as PNG.
      std::string png = family->image.startsWith(kPNGSignature) ? family->image.toStdString()
                                                                : PNGOf(QImage::fromData(family->image));
      PutElement(body, kPNGElement, png);
    }
  }
  // Checked before bytes is cleared, so this failure leaves the caller's string alone.
  if (body.empty()) return noIconDataAvailableErr;
  bytes->clear();
  PutUInt32(*bytes, kIcnsType);
  // The total includes this outer header: a lone "folder" element of 14 bytes gives 22, which
  // QuoltIconFamilyFromIcns compares with the actual size.
  PutUInt32(*bytes, UInt32(8 + body.size()));
  *bytes += body;
  return noErr;
}

// Parses into a local record and allocates at the end, so on a parse error the caller gets a null
// family and has nothing to free.
OSErr QuoltIconFamilyFromIcns(const std::string& bytes, IconFamilyHandle* family) {
  if (family == nullptr) return paramErr;
  *family = nullptr;
  if (bytes.size() < 8 || GetUInt32(bytes, 0) != kIcnsType || GetUInt32(bytes, 4) != bytes.size()) return paramErr;
  QuoltIconFamily data;
  for (size_t at = 8; at < bytes.size();) {
    if (bytes.size() - at < 8) return paramErr;
    OSType type = GetUInt32(bytes, at);
    UInt32 length = GetUInt32(bytes, at + 4);
    // A length under 8 would wrap the subtraction below, and zero would loop forever. Comparing
    // with the bytes left, rather than adding to the position, avoids overflow.
    if (length < 8 || length > bytes.size() - at) return paramErr;
    // Images are recognised by the PNG signature, not the element type, and the first one wins.
    // Other elements are skipped; a repeated name replaces the earlier one.
    std::string element = bytes.substr(at + 8, length - 8);
    if (type == kThemeNameElement)
      data.theme_name = element;
    else if (type == kGenericNameElement)
      data.generic_name = element;
    else if (data.image.isEmpty() && QByteArray::fromStdString(element).startsWith(kPNGSignature))
      data.image = QByteArray::fromStdString(element);
    at += length;
  }
  // A generic name alone is refused, since drawing uses it merely as a fallback for a theme name.
  if (data.theme_name.empty() && data.image.isEmpty()) return paramErr;
  *family = new QuoltIconFamily(data);
  return noErr;
}
