/*
 * Translates between Uniform Type Identifiers and MIME types, file extensions and classic type
 * codes, using a built-in table backed by the shared MIME database. Questions about an identifier
 * go through Declare, which merges its table row with its database entry; Conforms repeats that
 * for each parent to climb the type graph. Questions about a tag run the other way, through
 * CandidatesForTag and IdentifierOfMime. The shared state is the table and the database handle,
 * both built on first use and constant afterwards, so the calls need no particular order. Text is
 * handled inside as UTF-8 std::string, and the CF objects returned belong to the caller.
 */
#include "platform/LaunchServices/UTTypes.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
const CFStringRef kUTTagClassFilenameExtension = CFSTR("public.filename-extension");
const CFStringRef kUTTagClassOSType = CFSTR("com.apple.ostype");
const CFStringRef kUTTagClassMIMEType = CFSTR("public.mime-type");
}

namespace {

constexpr const char kMimePrefix[] = "org.freedesktop.mime.";
constexpr const char kDynamicPrefix[] = "dyn.";

// The identifiers the program knows by name. A row without a MIME type is an
// abstract kind of its own; extra extensions and Finder types are those that
// the database does not list for the type.
struct KnownType {
  const char* identifier;
  // Compared exactly with the database's canonical name in IdentifierOfMime, so an alias written
  // here would not be matched for a type the database knows.
  const char* mime;
  // Must be set when mime is null, because Declare turns it into a std::string without a test.
  const char* conforms_to;  // for abstract kinds only
  // Declare puts these ahead of the database's suffixes, so the first one becomes the preferred
  // extension.
  std::vector<const char*> extra_extensions;
  // The first code is the preferred one: for StuffIt that is 'SIT!'.
  std::vector<OSType> os_types;
};

// Row order matters: searches by type code or MIME type take the first row that fits. The table
// lives until the program ends, so pointers to its rows stay valid.
const std::vector<KnownType>& KnownTypes() {
  static const std::vector<KnownType> table{
      {"public.data", "application/octet-stream", nullptr, {}, {}},
      {"public.text", "text/plain", nullptr, {}, {FOUR_CHAR_CODE("TEXT")}},
      {"public.folder", "inode/directory", nullptr, {}, {}},
      {"public.image", nullptr, "public.data", {}, {}},
      {"public.video", nullptr, "public.data", {}, {}},
      {"public.audio", nullptr, "public.data", {}, {}},
      {"public.html", "text/html", nullptr, {}, {FOUR_CHAR_CODE("HTML")}},
      {"public.xml", "application/xml", nullptr, {}, {}},
      {"public.c-source", "text/x-csrc", nullptr, {}, {}},
      {"public.c-header", "text/x-chdr", nullptr, {}, {}},
      {"public.c-plus-plus-source", "text/x-c++src", nullptr, {}, {}},
      {"public.python-script", "text/x-python", nullptr, {}, {}},
      {"public.shell-script", "application/x-shellscript", nullptr, {}, {}},
      {"public.jpeg", "image/jpeg", nullptr, {}, {FOUR_CHAR_CODE("JPEG")}},
      {"public.png", "image/png", nullptr, {}, {FOUR_CHAR_CODE("PNGf")}},
      {"public.tiff", "image/tiff", nullptr, {}, {FOUR_CHAR_CODE("TIFF")}},
      {"com.compuserve.gif", "image/gif", nullptr, {}, {FOUR_CHAR_CODE("GIFf")}},
      {"com.adobe.pdf", "application/pdf", nullptr, {}, {FOUR_CHAR_CODE("PDF ")}},
      {"public.mpeg", "video/mpeg", nullptr, {}, {FOUR_CHAR_CODE("MPEG")}},
      {"public.mpeg-4", "video/mp4", nullptr, {}, {}},
      {"com.apple.quicktime-movie", "video/quicktime", nullptr, {}, {FOUR_CHAR_CODE("MooV")}},
      {"public.mp3", "audio/mpeg", nullptr, {}, {FOUR_CHAR_CODE("MPG3")}},
      {"com.pkware.zip-archive", "application/zip", nullptr, {}, {FOUR_CHAR_CODE("ZIP ")}},
      {"org.gnu.gnu-zip-archive", "application/gzip", nullptr, {}, {FOUR_CHAR_CODE("Gzip")}},
      {"org.gnu.gnu-zip-tar-archive", "application/x-compressed-tar", nullptr, {}, {}},
      {"public.tar-archive", "application/x-tar", nullptr, {}, {FOUR_CHAR_CODE("TARF")}},
      {"com.allume.stuffit-archive",
       "application/x-stuffit",
       nullptr,
       {"sitx"},
       {FOUR_CHAR_CODE("SIT!"), FOUR_CHAR_CODE("SITD"), FOUR_CHAR_CODE("SIT5"), FOUR_CHAR_CODE("SITX")}},
      {"com.apple.binhex-archive", "application/mac-binhex40", nullptr, {"hqx"}, {}},
      {"com.apple.macbinary-archive", "application/x-macbinary", nullptr, {"bin"}, {}},
  };
  return table;
}

const QMimeDatabase& Database() {
  static const QMimeDatabase database;
  return database;
}

const KnownType* KnownByIdentifier(const std::string& identifier) {
  for (const auto& known : KnownTypes())
    if (identifier == known.identifier) return &known;
  return nullptr;
}

// Gives an empty string both for an unknown identifier and for an abstract kind such as
// public.image, which has no MIME type.
std::string MimeOfIdentifier(const std::string& identifier) {
  if (const KnownType* known = KnownByIdentifier(identifier)) return known->mime != nullptr ? known->mime : "";
  if (identifier.rfind(kMimePrefix, 0) != 0) return {};
  // sizeof counts the terminating zero of the prefix, hence the minus one.
  std::string mime = identifier.substr(sizeof kMimePrefix - 1);
  // Only the first dot separates media from subtype, since a subtype may hold dots itself:
  // "application.vnd.ms-excel" becomes "application/vnd.ms-excel".
  size_t dot = mime.find('.');
  if (dot == std::string::npos) return {};
  mime[dot] = '/';
  return mime;
}

// The database lookup comes first so that an alias ends up at the same identifier as its canonical
// name. A name the database does not know is used as it stands. For example, "image/png" gives
// "public.png", while "image/bmp", which has no row, gives "org.freedesktop.mime.image.bmp".
std::string IdentifierOfMime(const QString& mime_name) {
  QMimeType mime = Database().mimeTypeForName(mime_name);
  std::string name = (mime.isValid() ? mime.name() : mime_name).toStdString();
  for (const auto& known : KnownTypes())
    if (known.mime != nullptr && name == known.mime) return known.identifier;
  std::string identifier = name;
  std::replace(identifier.begin(), identifier.end(), '/', '.');
  return kMimePrefix + identifier;
}

// The kind a media type belongs to, for types the table does not name.
const char* MediaKind(const std::string& mime) {
  if (mime.rfind("image/", 0) == 0) return "public.image";
  if (mime.rfind("video/", 0) == 0) return "public.video";
  if (mime.rfind("audio/", 0) == 0) return "public.audio";
  return nullptr;
}

// What is known of one identifier. The order within the lists counts: the front extension and the
// front type code are handed out as the preferred tags.
struct Declaration {
  std::string identifier;
  std::vector<std::string> conforms_to;
  std::vector<std::string> extensions;
  std::vector<OSType> os_types;
  std::string mime;
  std::string description;
};

// Fills the declaration from the table row, then from the database. On false the declaration may
// be partly filled, with the identifier and the row's extras, so callers must not use it.
bool Declare(const std::string& identifier, Declaration& declaration) {
  declaration = Declaration();
  declaration.identifier = identifier;
  const KnownType* known = KnownByIdentifier(identifier);
  if (known != nullptr) {
    for (const char* extension : known->extra_extensions) declaration.extensions.push_back(extension);
    declaration.os_types = known->os_types;
    if (known->mime == nullptr) {
      // An abstract kind ends here with its one parent; it has no MIME type, description or
      // extensions from the database.
      declaration.conforms_to.push_back(known->conforms_to);
      return true;
    }
  }
  std::string mime_name = MimeOfIdentifier(identifier);
  if (mime_name.empty()) return false;
  QMimeType mime = Database().mimeTypeForName(QString::fromStdString(mime_name));
  // A table row is not enough by itself: if the database lacks its MIME type, the identifier
  // counts as undeclared.
  if (!mime.isValid()) return false;
  declaration.mime = mime.name().toStdString();
  // The comment is the database's readable name for the type, in the user's language where a
  // translation exists.
  declaration.description = mime.comment().toStdString();
  for (const QString& suffix : mime.suffixes()) {
    std::string extension = suffix.toStdString();
    // The database may list an extension that the table also gives; it keeps its earlier place and
    // is not added twice.
    if (std::find(declaration.extensions.begin(), declaration.extensions.end(), extension) ==
        declaration.extensions.end())
      declaration.extensions.push_back(extension);
  }
  // An image, video or sound is first of all that kind; the database's
  // implicit parent application/octet-stream then comes through it.
  const char* media = MediaKind(declaration.mime);
  bool media_parent = false;
  // Comparing pointers works here because MediaKind returns the same literal each time for the
  // same kind. A parent of the same kind already leads to public.image, public.video or
  // public.audio, so the kind need not be added again.
  for (const QString& parent : mime.parentMimeTypes())
    if (media != nullptr && MediaKind(parent.toStdString()) == media) media_parent = true;
  if (media != nullptr && !media_parent) declaration.conforms_to.push_back(media);
  for (const QString& parent : mime.parentMimeTypes()) {
    std::string parent_identifier = IdentifierOfMime(parent);
    // Dropped because the media kind just added conforms to public.data itself. An image type
    // whose database parent is application/xml gets public.image first and then public.xml.
    if (media != nullptr && !media_parent && parent_identifier == "public.data") continue;
    declaration.conforms_to.push_back(parent_identifier);
  }
  return true;
}

// Searches depth first through the parents. Equality is tested before the declaration is looked
// up, so an undeclared identifier, a "dyn." one included, still conforms to itself.
bool Conforms(const std::string& identifier, const std::string& target, int depth = 0) {
  if (identifier == target) return true;
  Declaration declaration;
  // The database's graph has no cycles, but a bound keeps a damaged one finite.
  if (depth > 32 || !Declare(identifier, declaration)) return false;
  for (const auto& parent : declaration.conforms_to)
    if (Conforms(parent, target, depth + 1)) return true;
  return false;
}

// Null becomes the empty string, which UTTypeCreatePreferredIdentifierForTag reads as no
// constraint.
std::string ToUTF8(CFStringRef string) { return string != nullptr ? QuoltCFStringToUTF8(string) : std::string(); }

CFStringRef FromUTF8(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0xc3 gives "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses Hex, two digits to a byte: "78797a" gives "xyz". An odd digit at the end is ignored.
std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// "dyn.e" + the extension's bytes in hex, "dyn.o" for a Finder type.
std::string DynamicIdentifier(const std::string& tag_class, const std::string& tag) {
  // A MIME type tag gets "m", and any class not named here falls to "e". The extension "xyz" thus
  // becomes "dyn.e78797a".
  std::string kind = tag_class == "com.apple.ostype" ? "o" : tag_class == "public.mime-type" ? "m" : "e";
  return kDynamicPrefix + kind + Hex(tag);
}

// Lists the identifiers that claim a tag, best first and without duplicates, as the caller takes
// the first that conforms. The code is used for the type code class alone; an unknown class gives
// an empty list.
std::vector<std::string> CandidatesForTag(const std::string& tag_class, const std::string& tag, OSType code) {
  std::vector<std::string> candidates;
  auto add = [&](const std::string& identifier) {
    if (std::find(candidates.begin(), candidates.end(), identifier) == candidates.end())
      candidates.push_back(identifier);
  };
  if (tag_class == "public.filename-extension") {
    if (tag.empty()) return candidates;
    // The table's extra extensions come first, so "sitx" yields the StuffIt identifier ahead of
    // whatever the database offers.
    for (const auto& known : KnownTypes())
      for (const char* extension : known.extra_extensions)
        if (tag == extension) add(known.identifier);
    // The database matches whole file names, so the extension is attached to a made-up stem.
    // Several types may share one extension, and all of them become candidates.
    for (const QMimeType& mime : Database().mimeTypesForFileName(QString::fromStdString("x." + tag)))
      add(IdentifierOfMime(mime.name()));
  } else if (tag_class == "com.apple.ostype") {
    for (const auto& known : KnownTypes())
      if (std::find(known.os_types.begin(), known.os_types.end(), code) != known.os_types.end()) add(known.identifier);
  } else if (tag_class == "public.mime-type") {
    QMimeType mime = Database().mimeTypeForName(QString::fromStdString(tag));
    if (mime.isValid()) add(IdentifierOfMime(mime.name()));
  }
  return candidates;
}

}  // namespace

void QuoltUTTypesLinked() {}

extern "C" {

// A null class or tag gives null, while conforming_to may be null. The "dyn." fallback is returned
// without regard to conforming_to.
CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef tag_class, CFStringRef tag, CFStringRef conforming_to) {
  if (tag_class == nullptr || tag == nullptr) return nullptr;
  std::string the_class = ToUTF8(tag_class), the_tag = ToUTF8(tag), target = ToUTF8(conforming_to);
  for (const auto& candidate : CandidatesForTag(the_class, the_tag, UTGetOSTypeFromString(tag)))
    if (target.empty() || Conforms(candidate, target)) return FromUTF8(candidate);
  return FromUTF8(DynamicIdentifier(the_class, the_tag));
}

CFStringRef UTCreateStringForOSType(OSType type) {
  // The highest byte comes first, so 0x54455854 becomes "TEXT".
  char text[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text), 4, kCFStringEncodingMacRoman, false);
}

// Reverses UTCreateStringForOSType, reading at most the first four characters; one that Mac Roman
// lacks becomes '?'.
OSType UTGetOSTypeFromString(CFStringRef string) {
  if (string == nullptr) return 0;
  UInt8 bytes[4] = {0, 0, 0, 0};
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, std::min<CFIndex>(4, CFStringGetLength(string))), kCFStringEncodingMacRoman,
                   '?', false, bytes, 4, &used);
  // A shorter string is not padded: "PDF" gives 0, while "PDF " with its space gives a code.
  if (used != 4) return 0;
  return OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | OSType(bytes[3]);
}

CFDictionaryRef UTTypeCopyDeclaration(CFStringRef identifier) {
  Declaration declaration;
  if (identifier == nullptr || !Declare(ToUTF8(identifier), declaration)) return nullptr;
  auto strings = [](const std::vector<std::string>& texts) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& text : texts) {
      CFStringRef string = FromUTF8(text);
      CFArrayAppendValue(array, string);
      // The array retains what it holds, so the reference from creation is given up here.
      CFRelease(string);
    }
    return array;
  };
  CFMutableDictionaryRef result =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Takes over the caller's reference to the value, so pass it only a newly created object or one
  // whose reference you are done with.
  auto put = [&](CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(dictionary, key, value);
    CFRelease(value);
  };
  put(result, CFSTR("UTTypeIdentifier"), FromUTF8(declaration.identifier));
  put(result, CFSTR("UTTypeConformsTo"), strings(declaration.conforms_to));
  CFMutableDictionaryRef tags =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  put(tags, kUTTagClassFilenameExtension, strings(declaration.extensions));
  // Type codes and the MIME type get a key only when there are some; the extension key is present
  // even with an empty array.
  if (!declaration.os_types.empty()) {
    CFMutableArrayRef codes = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (OSType code : declaration.os_types) {
      CFStringRef text = UTCreateStringForOSType(code);
      CFArrayAppendValue(codes, text);
      CFRelease(text);
    }
    put(tags, kUTTagClassOSType, codes);
  }
  if (!declaration.mime.empty()) put(tags, kUTTagClassMIMEType, FromUTF8(declaration.mime));
  put(result, CFSTR("UTTypeTagSpecification"), tags);
  return result;
}

CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef identifier, CFStringRef tag_class) {
  std::string id = ToUTF8(identifier), the_class = ToUTF8(tag_class);
  // A dynamic identifier has no declaration; its tag is decoded from the identifier itself.
  if (id.rfind(kDynamicPrefix, 0) == 0) {
    std::string rest = id.substr(sizeof kDynamicPrefix - 1);
    // Building an identifier for an empty tag leaves just the class letter to compare.
    // "dyn.e78797a" therefore gives "xyz" as an extension and null as a type code.
    if (rest.empty() || DynamicIdentifier(the_class, "").substr(sizeof kDynamicPrefix - 1) != rest.substr(0, 1))
      return nullptr;
    return FromUTF8(Unhex(rest.substr(1)));
  }
  Declaration declaration;
  if (!Declare(id, declaration)) return nullptr;
  if (the_class == "public.filename-extension" && !declaration.extensions.empty())
    return FromUTF8(declaration.extensions.front());
  if (the_class == "com.apple.ostype" && !declaration.os_types.empty())
    return UTCreateStringForOSType(declaration.os_types.front());
  if (the_class == "public.mime-type" && !declaration.mime.empty()) return FromUTF8(declaration.mime);
  return nullptr;
}

CFStringRef UTTypeCopyDescription(CFStringRef identifier) {
  Declaration declaration;
  // Abstract kinds are declared but have no description, so they give null too.
  if (identifier == nullptr || !Declare(ToUTF8(identifier), declaration) || declaration.description.empty())
    return nullptr;
  return FromUTF8(declaration.description);
}

Boolean UTTypeConformsTo(CFStringRef identifier, CFStringRef conforms_to) {
  return Conforms(ToUTF8(identifier), ToUTF8(conforms_to));
}

}  // extern "C"

OSStatus LSCopyKindStringForRef(const FSRef* ref, CFStringRef* kind) {
  if (ref == nullptr || kind == nullptr) return paramErr;
  *kind = nullptr;
  // Stat follows symbolic links: a link to a folder is named as a folder, and a link whose target
  // is gone gives fnfErr.
  struct stat info;
  if (stat(ref->path.c_str(), &info) != 0) return fnfErr;
  // Folders are recognised by their mode; anything else is judged by its name, without reading the
  // contents.
  QMimeType mime = S_ISDIR(info.st_mode)
                       ? Database().mimeTypeForName(QStringLiteral("inode/directory"))
                       : Database().mimeTypeForFile(QString::fromStdString(ref->path), QMimeDatabase::MatchExtension);
  if (!mime.isValid()) return kLSUnknownErr;
  *kind = FromUTF8(mime.comment().toStdString());
  return noErr;
}

std::string QuoltMIMETypeForOSType(OSType type) {
  // 0 is also what UTGetOSTypeFromString returns when it finds no full code.
  if (type == 0) return {};
  for (const auto& known : KnownTypes())
    if (known.mime != nullptr && std::find(known.os_types.begin(), known.os_types.end(), type) != known.os_types.end())
      return known.mime;
  return {};
}

// Gives one pair for each code, so the StuffIt row yields four pairs with the same MIME type. The
// component registry tests its formats against these MIME types to find the codes to list them
// under.
std::vector<std::pair<OSType, std::string>> QuoltOSTypesWithMIMETypes() {
  std::vector<std::pair<OSType, std::string>> types;
  for (const auto& known : KnownTypes())
    if (known.mime != nullptr)
      for (OSType type : known.os_types) types.emplace_back(type, known.mime);
  return types;
}
