// Reading parameters out of Apple event descriptors and making descriptors
// for replies and recorded events, with the program's conventions: readers
// coerce to the kinds they accept (an object specifier is first replaced by
// its value) and leave their output alone on failure; makers set theirs to
// null first.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFURL.h"

#include <string>
#include <vector>

// Texts read into a name: longer ones are refused, never cut.
constexpr size_t kMaxDescriptorCString = 255;

void InitNullDesc(AEDesc* desc);
void ReleaseDesc(AEDesc* desc);
Boolean IsNullDesc(const AEDesc* desc);
// A descriptor that releases itself; &desc gives it to the readers.
struct ScopedDesc {
  AEDesc desc;
  ScopedDesc() { InitNullDesc(&desc); }
  ~ScopedDesc() { ReleaseDesc(&desc); }
  ScopedDesc(const ScopedDesc&) = delete;
  ScopedDesc& operator=(const ScopedDesc&) = delete;
  AEDesc* operator&() { return &desc; }
  const AEDesc* get() const { return &desc; }
  bool null() const { return IsNullDesc(&desc); }
};

OSErr GetBooleanFromDesc(const AEDesc* desc, Boolean* value);
OSErr GetOSTypeFromDesc(const AEDesc* desc, OSType* value);
OSErr GetWideFromDesc(const AEDesc* desc, SInt64* value);
OSErr GetLongFromDesc(const AEDesc* desc, SInt32* value);
OSErr GetShortFromDesc(const AEDesc* desc, SInt16* value);
// top, left, bottom, right; a list is {left, top, right, bottom}.
OSErr GetRectFromDesc(const AEDesc* desc, Rect* value);
OSErr GetTextFromDesc(const AEDesc* desc, std::string* bytes);
OSErr GetUTF8StringFromDesc(const AEDesc* desc, std::string* text);
// At most kMaxDescriptorCString bytes and a NUL into a buffer of 256;
// errAEWrongDataType for a longer text.
OSErr GetCStringFromDesc(const AEDesc* desc, char* buffer);
// A list's items in turn (nested lists too); a text is split at CR, LF and
// CR LF, empty pieces left out.
OSErr GetNameListFromDesc(const AEDesc* desc, std::vector<std::string>* names);
// The file URL a descriptor names, or null: a POSIX path as text, or
// whatever the Apple event file URL conversions read ('furl', URL text,
// 'fss ', 'fsrf', 'alis', file object specifiers). The caller releases it.
CFURLRef CopyFileURLFromDesc(const AEDesc* desc);
// 'fss ', 'fsrf', 'alis', file URLs ('furl') and paths or file URLs as text,
// of an item that exists.
OSErr GetFSSpecFromDesc(const AEDesc* desc, FSSpec* spec);
OSErr GetFSSpecListFromDesc(const AEDesc* desc, std::vector<FSSpec>* specs);
OSErr GetRecordField(const AEDesc* desc, AEKeyword keyword, AEDesc* result);

// Why the event being handled failed, in words a person reads: the first
// reason noted is kept until the dispatch takes it for the reply's error
// text, so the innermost cause wins over a caller's more general one.
void NoteEventFailure(const std::string& text);
std::string TakeEventFailure();

OSErr MakeLongDesc(SInt32 value, DescType type, AEDesc* result);
OSErr MakeShortDesc(SInt16 value, DescType type, AEDesc* result);
OSErr MakeOSTypeDesc(OSType value, DescType type, AEDesc* result);
OSErr MakeDescFromBytes(const void* bytes, Size length, DescType type, AEDesc* result);
// 'TEXT' becomes 'utf8' when the text is not all ASCII and is valid UTF-8.
OSErr MakeCStringDesc(const char* text, DescType type, AEDesc* result);
OSErr MakeStringDesc(const std::string& text, DescType type, AEDesc* result);
// 'fss ' or 'alis' (an alias of the file); anything else, or an alias that
// cannot be made, leaves a null descriptor.
OSErr MakeFileDesc(const FSSpec& spec, DescType type, AEDesc* result);
// One 'alis' for one file, else a list of them.
OSErr MakeAliasListDesc(const std::vector<FSSpec>& specs, AEDesc* result);
