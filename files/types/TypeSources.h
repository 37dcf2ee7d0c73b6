// What the system knows about kinds of files: the Internet settings' file
// mapping, the Uniform Type declarations, media importers and the archive
// engine's formats.
#pragma once

#include "files/types/FileTypes.h"
#include "files/types/StuffItSession.h"
#include "files/types/TypeDefinitions.h"

#include <optional>
#include <string>
#include <vector>

using OptionalExtensions = std::optional<std::vector<std::string>>;
using OptionalFileTypes = std::optional<std::vector<OSType>>;

// Read once per run; Internet Config errors throw OSError.
TypeRecordTable& ReadInternetConfigTypes();

// A new type of origin 5 from the system's declaration; nothing when the
// system does not declare the identifier or lacks the functions.
std::optional<AbstractType> TypeFromUniformTypes(const std::string& identifier);
std::optional<AbstractType> UniformTypeForExtension(const std::string& extension, const LazyType& base);
std::optional<AbstractType> UniformTypeForHFSType(OSType file_type, const LazyType& base);

// Append "public.image" / "public.video" for what media importers read.
void AddMediaSupertypes(const std::string& identifier, const OptionalExtensions& extensions,
                        const OptionalFileTypes& file_types, std::vector<LazyType>& supertypes);
// Append "com.tallowin.stuffit-decodable" for what the archive engine
// expands, and "com.tallowin.resource-preserving" for StuffIt and BinHex.
void AddArchiveSupertypes(const std::string& identifier, const OptionalExtensions& extensions,
                          const OptionalFileTypes& file_types, std::vector<LazyType>& supertypes);
bool StuffItRecognizes(const OptionalExtensions& extensions, const OptionalFileTypes& file_types);

bool HasMovieImporterForFileType(OSType file_type);
bool HasGraphicsImporterForFileType(OSType file_type);
bool HasMovieImporterForExtension(const std::string& extension);
bool HasGraphicsImporterForExtension(const std::string& extension);
// The extension's bytes upper-cased and padded with spaces: "jpg" is 'JPG '.
OSType ExtensionToComponentSubtype(const std::string& extension);
