/*
 * Builds file types from the system's declarations and widens their supertypes by asking the media
 * components and the archive engine. An extension or file type is first turned into an identifier,
 * and TypeFromUniformTypes makes a type of that identifier, from its declaration or, for a dynamic
 * one, from the tags it carries. The media and archive steps then append to the supertype list
 * before the type is constructed. The system functions sit in one shared table; where the function
 * that starts a lookup is absent, the lookup gives no type. The Internet settings' table stands
 * apart from this path and is kept for the whole run.
 */
#include "files/types/TypeSources.h"

#include "core/Bundle.h"
#include "core/CFObject.h"
#include "files/types/TypeRegistry.h"
#include "platform/InternetConfig/InternetConfig.h"
#include "platform/LaunchServices/UTTypes.h"
#include "platform/Media/Components.h"

#include <algorithm>

namespace {

using Whisper::MCFObject;

// The Uniform Type functions, found by name when first asked for; each is
// empty where the system lacks it.
struct UniformTypeFunctions {
  UniformTypeFunctions() {
    // The substitute is looked up by name only: keep it in the program.
    QuoltUTTypesLinked();
  }
  Utilities::BundleFunction<CFStringRef(CFStringRef, CFStringRef, CFStringRef)> create_preferred_identifier{
      "com.apple.ApplicationServices", "UTTypeCreatePreferredIdentifierForTag"};
  Utilities::BundleFunction<CFStringRef(OSType)> create_string_for_os_type{"com.apple.ApplicationServices",
                                                                           "UTCreateStringForOSType"};
  Utilities::BundleFunction<OSType(CFStringRef)> get_os_type_from_string{"com.apple.ApplicationServices",
                                                                         "UTGetOSTypeFromString"};
  Utilities::BundleFunction<CFStringRef(CFStringRef)> copy_description{"com.apple.ApplicationServices",
                                                                       "UTTypeCopyDescription"};
  Utilities::BundleFunction<CFDictionaryRef(CFStringRef)> copy_declaration{"com.apple.ApplicationServices",
                                                                           "UTTypeCopyDeclaration"};
  Utilities::BundleFunction<CFStringRef(CFStringRef, CFStringRef)> copy_preferred_tag{
      "com.apple.ApplicationServices", "UTTypeCopyPreferredTagWithClass"};
  BundleData<CFStringRef> tag_class_os_type{"com.apple.ApplicationServices", "kUTTagClassOSType"};
  BundleData<CFStringRef> tag_class_filename_extension{"com.apple.ApplicationServices", "kUTTagClassFilenameExtension"};
};

// Built on the first call rather than at program start, so a static initialiser elsewhere cannot
// meet it unbuilt; later calls share the same table.
UniformTypeFunctions& UT() {
  static UniformTypeFunctions functions;
  return functions;
}

// A string or an array of strings; other kinds give nothing. An array
// element of another kind throws the conversion error.
std::vector<std::string> StringOrStrings(CFTypeRef value) {
  std::vector<std::string> strings;
  // A dictionary returns null for a key it lacks, and CFGetTypeID must not be given null. A
  // missing key thus reads as an empty list.
  if (value == nullptr) return strings;
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    strings.push_back(Utilities::CFStringToUTF8(static_cast<CFStringRef>(value)));
  } else if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
      CFTypeRef element = CFArrayGetValueAtIndex(array, i);
      // The static_cast below checks nothing, so the kind has to be established first.
      Utilities::CheckCFType(element, CFStringGetTypeID());
      strings.push_back(Utilities::CFStringToUTF8(static_cast<CFStringRef>(element)));
    }
  }
  return strings;
}

// The base steers the system towards an identifier that conforms to it. For a tag nobody declares,
// the answer may be a made-up "dyn." identifier, which TypeFromUniformTypes knows how to take
// apart.
std::optional<AbstractType> PreferredTypeForTag(CFStringRef tag_class, CFStringRef tag, const LazyType& base) {
  MCFObject<CFStringRef> conforming = Whisper::MakeCFString(base.GetIdentifier());
  CFStringRef identifier = UT().create_preferred_identifier(tag_class, tag, conforming.Get());
  if (identifier == nullptr) return std::nullopt;
  // The string comes from a Create function and is ours to release; the holder takes that over,
  // also when the conversion below throws.
  MCFObject<CFStringRef> held(identifier, true);
  return TypeFromUniformTypes(Utilities::CFStringToUTF8(held.Get()));
}

// Swaps the places of two entries and adds or drops nothing: "sit", "sitx" becomes "sitx", "sit".
// If either is missing the list stays as it was.
template <class T>
void Exchange(std::vector<T>& list, const T& first, const T& second) {
  auto a = std::find(list.begin(), list.end(), first);
  auto b = std::find(list.begin(), list.end(), second);
  if (a != list.end() && b != list.end()) std::iter_swap(a, b);
}

// Looks at the listed supertypes only, not at theirs: a list holding just "public.jpeg" does not
// count as having "public.image".
bool HasSupertype(const std::vector<LazyType>& supertypes, const char* identifier) {
  return std::any_of(supertypes.begin(), supertypes.end(),
                     [&](const LazyType& type) { return type.GetIdentifier() == identifier; });
}

}  // namespace

TypeRecordTable& ReadInternetConfigTypes() {
  static TypeRecordTable table;
  static bool read = false;
  if (read) return table;
  ICInstance instance = nullptr;
  OSStatus status = ICStart(&instance, FOUR_CHAR_CODE("QuLT"));
  if (status != noErr) ThrowWithReport(OSError(status));
  long size = 0;
  ICAttr attr = 0;
  // The key is a Pascal string whose first byte, 7, counts the letters of "Mapping". No buffer is
  // passed, so the call yields a status and no mapping data.
  status = ICGetPref(instance, reinterpret_cast<const unsigned char*>("\x07Mapping"), &attr, nullptr, &size);
  // Stopped before the status is judged, so the session is also closed on the path that throws.
  ICStop(instance);
  // The Internet settings of this system keep no file mapping: a table that
  // is not there maps nothing. One that were there could not be read here.
  if (status == icPrefNotFoundErr) {
    // Set only on this path: after an error the next call asks Internet Config again.
    read = true;
    return table;
  }
  // Success here means that a mapping exists. It is turned into icPrefDataErr so that the
  // exception carries an error and not noErr.
  ThrowWithReport(OSError(status != noErr ? status : OSStatus(icPrefDataErr)));
  return table;
}

// The lists are gathered first, from the tags or the declaration, and the type is constructed
// last. It is returned without being registered here.
std::optional<AbstractType> TypeFromUniformTypes(const std::string& identifier) {
  if (UT().copy_declaration.empty()) return std::nullopt;
  std::vector<LazyType> supertypes;
  std::vector<std::string> extensions;
  std::vector<OSType> file_types;
  MCFObject<CFStringRef> id_string = Whisper::MakeCFString(identifier);
  // rfind with position 0 tests the prefix alone. A dynamic identifier encodes its tags in itself,
  // so they are read back out of it; its supertypes stay empty until the media and archive steps.
  if (identifier.rfind("dyn.", 0) == 0) {
    CFStringRef extension = UT().copy_preferred_tag(id_string.Get(), UT().tag_class_filename_extension.Get());
    if (extension != nullptr) {
      MCFObject<CFStringRef> held(extension, true);
      extensions.push_back(Utilities::CFStringToUTF8(held.Get()));
    }
    CFStringRef os_type = UT().copy_preferred_tag(id_string.Get(), UT().tag_class_os_type.Get());
    if (os_type != nullptr) {
      MCFObject<CFStringRef> held(os_type, true);
      file_types.push_back(UT().get_os_type_from_string(held.Get()));
    }
  } else {
    CFDictionaryRef declaration = UT().copy_declaration(id_string.Get());
    if (declaration == nullptr) return std::nullopt;
    // Values fetched from the dictionary below are borrowed: they must not be released, and they
    // stay valid only while this holder keeps the declaration.
    MCFObject<CFDictionaryRef> held(declaration, true);
    for (const auto& supertype : StringOrStrings(CFDictionaryGetValue(declaration, CFSTR("UTTypeConformsTo"))))
      supertypes.emplace_back(supertype);
    if (CFTypeRef tags = CFDictionaryGetValue(declaration, CFSTR("UTTypeTagSpecification"))) {
      Utilities::CheckCFType(tags, CFDictionaryGetTypeID());
      auto tag_dictionary = static_cast<CFDictionaryRef>(tags);
      extensions = StringOrStrings(CFDictionaryGetValue(tag_dictionary, CFSTR("public.filename-extension")));
      for (const auto& code : StringOrStrings(CFDictionaryGetValue(tag_dictionary, CFSTR("com.apple.ostype")))) {
        MCFObject<CFStringRef> code_string = Whisper::MakeCFString(code);
        file_types.push_back(UT().get_os_type_from_string(code_string.Get()));
      }
    }
    if (identifier == "com.allume.stuffit-archive") {
      Exchange(extensions, std::string("sit"), std::string("sitx"));
      Exchange(file_types, FOUR_CHAR_CODE("SIT5"), FOUR_CHAR_CODE("SITX"));
    } else if (identifier == "com.apple.binhex-archive") {
      // BinHex is text first of all: it travels as text unless its own
      // definition says otherwise.
      supertypes.insert(supertypes.begin(), LazyType("public.text"));
    }
  }
  // Both optionals hold a list from here on, even an empty one; neither is ever nullopt.
  OptionalExtensions optional_extensions(extensions);
  OptionalFileTypes optional_file_types(file_types);
  // Both steps read the lists that the construction below moves away, so they have to come first.
  AddMediaSupertypes(identifier, optional_extensions, optional_file_types, supertypes);
  AddArchiveSupertypes(identifier, optional_extensions, optional_file_types, supertypes);
  return AbstractType(std::make_shared<AbstractType::Impl>(kUniformTypesTypeSource, identifier, std::move(supertypes),
                                                           std::move(optional_extensions),
                                                           std::move(optional_file_types)));
}

// For "jpg" the system would typically name "public.jpeg", whose declaration then supplies the
// type. An empty extension is no usable tag and is turned away before the system is asked.
std::optional<AbstractType> UniformTypeForExtension(const std::string& extension, const LazyType& base) {
  if (UT().create_preferred_identifier.empty() || extension.empty()) return std::nullopt;
  MCFObject<CFStringRef> tag = Whisper::MakeCFString(extension);
  return PreferredTypeForTag(UT().tag_class_filename_extension.Get(), tag.Get(), base);
}

// The same path as for an extension, except that the system takes tags as strings, so the
// four-byte code is first spelled out as one, owned by the holder.
std::optional<AbstractType> UniformTypeForHFSType(OSType file_type, const LazyType& base) {
  if (UT().create_preferred_identifier.empty()) return std::nullopt;
  MCFObject<CFStringRef> tag(UT().create_string_for_os_type(file_type), true);
  return PreferredTypeForTag(UT().tag_class_os_type.Get(), tag.Get(), base);
}

void AddMediaSupertypes(const std::string& identifier, const OptionalExtensions& extensions,
                        const OptionalFileTypes& file_types, std::vector<LazyType>& supertypes) {
  // Otherwise these two could be given themselves or each other as a supertype, and a walk up the
  // supertypes could go round in a circle.
  if (identifier == "public.video" || identifier == "public.image") return;
  bool image = HasSupertype(supertypes, "public.image");
  bool video = HasSupertype(supertypes, "public.video");
  // Sets image and video as it appends, so each supertype is added at most once. The callers test
  // the same flags before searching: once "mov" has brought in "public.video", a following "mp4"
  // starts no further movie search.
  auto consider = [&](bool has_graphics, bool has_movie) {
    if (!image && has_graphics) {
      supertypes.emplace_back("public.image");
      image = true;
    }
    if (!video && has_movie) {
      supertypes.emplace_back("public.video");
      video = true;
    }
  };
  if (extensions)
    for (const auto& extension : *extensions)
      consider(!image && HasGraphicsImporterForExtension(extension), !video && HasMovieImporterForExtension(extension));
  if (file_types)
    for (OSType file_type : *file_types)
      consider(!image && HasGraphicsImporterForFileType(file_type), !video && HasMovieImporterForFileType(file_type));
}

void AddArchiveSupertypes(const std::string& identifier, const OptionalExtensions& extensions,
                          const OptionalFileTypes& file_types, std::vector<LazyType>& supertypes) {
  if (identifier == "com.tallowin.stuffit-decodable") return;
  if (StuffItRecognizes(extensions, file_types)) supertypes.emplace_back("com.tallowin.stuffit-decodable");
  // Decided by the identifier alone, so it holds even where no archive engine is present.
  if (identifier == "com.allume.stuffit-archive" || identifier == "com.apple.binhex-archive")
    supertypes.emplace_back("com.tallowin.resource-preserving");
}

bool StuffItRecognizes(const OptionalExtensions& extensions, const OptionalFileTypes& file_types) {
  // Without an engine nothing is recognised, and no session is opened.
  if (!StuffItSession::EngineAvailable()) return false;
  // One session answers for both lists. An empty format name means not recognised, and the first
  // recognised entry ends the search.
  StuffItSession session;
  if (extensions)
    for (const auto& extension : *extensions)
      if (!session.FormatForExtension(extension).empty()) return true;
  if (file_types)
    for (OSType file_type : *file_types)
      if (!session.FormatForFileType(file_type).empty()) return true;
  return false;
}

namespace {

// A subtype of 0 would ask for any importer at all: no file type is none.
bool HasComponent(OSType type, OSType subtype, UInt32 flags, UInt32 mask) {
  if (subtype == 0) return false;
  // The 0 in third place accepts any manufacturer, and the mask names the flag bits that must
  // equal those in flags. The component found is only compared with null, never opened, so there
  // is nothing to close.
  ComponentDescription looking{type, subtype, 0, flags, mask};
  return FindNextComponent(nullptr, &looking) != nullptr;
}

}  // namespace

bool HasMovieImporterForFileType(OSType file_type) {
  return HasComponent(MovieImportType, file_type, canMovieImportFiles, canMovieImportFiles);
}

// Asked without the extension flag: a subtype that is a file type is
// registered without it, so asking with it would find only the extensions
// that happen to spell a file type ('JPEG'), never 'PNGf' or 'GIFf'.
bool HasGraphicsImporterForFileType(OSType file_type) {
  // Flags of 0 under this mask ask for components with the bit clear; a mask of 0 would let both
  // kinds match.
  return HasComponent(GraphicsImporterComponentType, file_type, 0, movieImportSubTypeIsFileExtension);
}

// Both bits must be set: the component imports files, and its subtype is an extension rather than
// a file type.
bool HasMovieImporterForExtension(const std::string& extension) {
  constexpr UInt32 kFlags = canMovieImportFiles | movieImportSubTypeIsFileExtension;
  return HasComponent(MovieImportType, ExtensionToComponentSubtype(extension), kFlags, kFlags);
}

bool HasGraphicsImporterForExtension(const std::string& extension) {
  return HasComponent(GraphicsImporterComponentType, ExtensionToComponentSubtype(extension),
                      movieImportSubTypeIsFileExtension, movieImportSubTypeIsFileExtension);
}

OSType ExtensionToComponentSubtype(const std::string& extension) {
  // Four added spaces guarantee four bytes to read, even from an empty extension, which gives
  // 0x20202020 and not 0. A longer one is cut: "jpeg2" becomes 'JPEG'.
  std::string padded = extension + "    ";
  OSType code = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Where char is signed, a byte above 127 would be negative, and OR-ing it in would overwrite
    // the bytes already collected with ones.
    auto byte = UInt8(padded[i]);
    // Only ASCII letters change, whatever the locale; bytes of 128 and above pass as they are.
    if (byte < 128 && byte >= 'a' && byte <= 'z') byte = UInt8(byte - 'a' + 'A');
    // The first character ends up in the highest byte: "jpg" grows from 0x4A through 0x4A50 and
    // 0x4A5047 to 0x4A504720.
    code = (code << 8) | byte;
  }
  return code;
}
