// What the MacBinary, AppleSingle and MacHost decoders share: reading the
// big-endian fields of their headers, turning a header's name into a local
// name, and writing a decoded file's forks, Finder information, dates and
// comment through the files layer (the sidecar keeps what Linux has no
// place for).
#pragma once

#include "transfer/Download.h"

#include <string>

namespace macdecoding {

inline UInt16 Get16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }
inline UInt32 Get32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3]; }

// Flag bits that describe one Mac's desktop, not the file: on the desk,
// initialised, changed.
constexpr UInt16 kFinderFlagsKept = 0xFCFE;

// A name of an encoded header in UTF-8: script 0 (Roman) also takes the
// UTF-8 that this program's own uploads write; a script the system cannot
// map is read as Mac OS Roman.
std::string HeaderNameToUTF8(const UInt8* bytes, size_t length, UInt8 script);

// Creates the decoded file in the destination folder under the header's
// name, marked partial, with the files layer's rules (nothing outside the
// folder, nothing written through a link); bytes_written becomes 1.
OSErr CreateNamedOutput(dnld_rec* record, const std::string& name, const char* function);
// Opens a fork of out_spec for writing into out_ref.
OSErr OpenOutFork(dnld_rec* record, bool data);
// Writes what out_buf holds and closes out_ref.
OSErr CloseOutFork(dnld_rec* record);

// Finder information from the 16 big-endian bytes of a stream: location and
// folder are zeroed and the desktop's own flags cleared.
FInfo FinderInfoFromStream(const UInt8* bytes);
// The same with the location and folder the stream gives kept, as an
// AppleSingle file carries its place in its folder's window.
FInfo PlacedFinderInfoFromStream(const UInt8* bytes);
FXInfo ExtendedInfoFromStream(const UInt8* bytes);

// Sets the file's Finder information (and the extended one when given);
// dates of 0 are left alone.
OSErr SetFinderFacts(const FSSpec& file, const FInfo& finder, const FXInfo* extended, UInt32 created, UInt32 modified);
OSErr SetTypeAndCreator(const FSSpec& file, OSType type, OSType creator);
OSErr SetDates(const FSSpec& file, UInt32 created, UInt32 modified);
// A comment of an encoded file (Mac OS Roman, or UTF-8 from this program)
// as the file's comment.
OSErr SetComment(const FSSpec& file, const UInt8* bytes, size_t length);

}  // namespace macdecoding
