// How a file goes to the server: its format, whether the data connection
// carries it as binary and whether the server is told it is MacBinary, the
// name it gets there, and how many bytes it will take.
#pragma once

#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "platform/Files/Files.h"

#include <string>

SInt64 upload_size_estimate(const FSSpec& spec, SInt16 format);
bool upload_format_fits_forks(const FSSpec& spec, SInt16 format);
bool upload_format_fits_name(const FSSpec& spec, SInt16 format);

// Whether the resource fork holds anything worth keeping; false also when
// it cannot be read.
bool HasSignificantResources(const Utilities::FileRef& file);
AbstractType OutgoingTypeForFile(const Utilities::FileRef& file, bool prefer_macbinary, bool prefer_applesingle);
void UploadFormatForFile(const FSSpec& spec, bool prefer_macbinary, bool prefer_applesingle, SInt16* format);

std::string UploadRemoteNameAndExtension(const std::string& local_name, const AbstractType& send_type,
                                         const AbstractType& file_type, std::string* extension);
std::string UploadRemoteName(const std::string& local_name, const AbstractType& send_type,
                             const AbstractType& file_type);

// Handle of FSSpec records.
std::string ArchiveBaseNameForHandle(Handle items);

// The choice for one file of a put with text format T and binary format B.
struct UploadChoice {
  SInt16 format = 4;
  bool binary = true;
  bool macbinary = false;
  std::string remote_name;
};
UploadChoice ChooseUploadFormat(const FSSpec& spec, const std::string& local_name, SInt16 text_format,
                                SInt16 binary_format, bool prefer_macbinary, bool prefer_applesingle,
                                SInt32 server_type);
