// The registry of file types: one type per identifier, and the lookups by
// identifier, file name, local file, extension and Finder file type.
#pragma once

#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeDefinitions.h"

#include <map>
#include <optional>
#include <string>

using TypeRegistry = std::map<std::string, AbstractType>;
TypeRegistry& GetTypeRegistry();

// Never fails for lack of a source: an unknown identifier gets a placeholder.
AbstractType FindTypeByIdentifier(const std::string& identifier);
AbstractType TypeForFilename(const std::string& name, const LazyType& base);
AbstractType TypeForFile(const Utilities::FileRef& file, const LazyType& base);
// Not yet registered.
AbstractType TypeForExtension(const std::string& extension, const LazyType& base);
AbstractType TypeForHFSType(OSType file_type, const LazyType& base);
// The earlier type of the identifier when there is one.
AbstractType RegisterType(const AbstractType& type);

std::optional<AbstractType> TypeFromRecord(const TypeRecordTable& table, const std::string& identifier);
std::optional<AbstractType> FindRecordWithExtension(const TypeRecordTable& table, const std::string& extension,
                                                    const LazyType& base, bool allow_extrinsic);
std::optional<AbstractType> FindRecordWithFileType(const TypeRecordTable& table, OSType file_type, const LazyType& base,
                                                   bool allow_extrinsic);

// The first user record, extrinsic ones included, that lists the key among
// its own and names the base as a direct supertype.
std::optional<AbstractType> UserRecordForFileType(OSType file_type, const LazyType& base);
std::optional<AbstractType> UserRecordForExtension(const std::string& extension, const LazyType& base);

std::string NewDynamicIdentifier();
bool IsDynamicType(const AbstractType& type);
AbstractType DynamicTypeForFileType(OSType file_type, const LazyType& base);
AbstractType DynamicTypeForExtension(const std::string& extension, const LazyType& base);

// Forgets every type and reads the user's definitions again.
void ClearTypeRegistry();
// The same, and the well-known handles look their types up again.
void ReloadFileTypes();
