/*
 * Owns an alias record in a Memory Manager handle and turns it into a file reference on demand.
 * The constructors and factories end with a handle that belongs to one Alias alone; copying
 * duplicates it and the destructor disposes of it. Comparison works on what the records resolve to
 * at that moment, not on their bytes.
 */
#include "files/Alias.h"

#include "core/Errors.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cctype>
#include <istream>

namespace Utilities {

namespace {

// Records here hold a path; anything far larger is not one.
constexpr size_t kMaxRecordSize = 0xFFFF;

// HandToHand replaces the handle in copy with a new one holding the same bytes, so the caller's
// handle is untouched.
AliasHandle Duplicate(AliasHandle handle) {
  Handle copy = handle;
  OSErr status = HandToHand(&copy);
  if (status != noErr) ThrowWithReport(OSError(status));
  return copy;
}

[[noreturn]] void ThrowBadStream() { ThrowWithReport(OSError(paramErr)); }

}  // namespace

Alias::Alias(const FileRef& file) {
  OSErr status = FSNewAlias(nullptr, &file.Get(), &handle_);
  if (status != noErr) ThrowWithReport(OSError(status));
}

Alias::Alias(const Alias& other) : handle_(Duplicate(other.handle_)) {}

Alias& Alias::operator=(const Alias& other) {
  if (this != &other) {
    // The copy comes first: if it throws, this alias still owns its old handle.
    AliasHandle copy = Duplicate(other.handle_);
    DisposeHandle(handle_);
    handle_ = copy;
  }
  return *this;
}

Alias::~Alias() { DisposeHandle(handle_); }

Alias Alias::ReadFromStream(std::istream& stream) {
  unsigned char length_bytes[4];
  if (!stream.read(reinterpret_cast<char*>(length_bytes), 4)) ThrowBadStream();
  // A record of 150 bytes starts with the bytes 00 00 00 03 and the digits 150.
  UInt32 length =
      UInt32(length_bytes[0]) << 24 | UInt32(length_bytes[1]) << 16 | UInt32(length_bytes[2]) << 8 | length_bytes[3];
  if (length == 0 || length > 10) ThrowBadStream();
  std::string digits(length, '\0');
  if (!stream.read(digits.data(), length)) ThrowBadStream();
  size_t size = 0;
  for (char digit : digits) {
    if (!std::isdigit(static_cast<unsigned char>(digit))) ThrowBadStream();
    size = size * 10 + size_t(digit - '0');
    // Checked after each digit, so size never exceeds 65535 before it is multiplied and cannot
    // overflow.
    if (size > kMaxRecordSize) ThrowBadStream();
  }
  Handle record = NewHandle(Size(size));
  if (record == nullptr) ThrowWithReport(OSError(MemError()));
  // No Alias owns the buffer yet, so a short read must free it before throwing.
  if (!stream.read(*record, std::streamsize(size))) {
    DisposeHandle(record);
    ThrowBadStream();
  }
  Handle copy = record;
  OSErr status = HandToHand(&copy);
  DisposeHandle(record);
  if (status != noErr) ThrowWithReport(OSError(status));
  return Alias(copy);
}

Alias Alias::FromPath(const std::string& absolute_path) {
  FSRef ref;
  OSErr status = FSPathMakeRef(reinterpret_cast<const UInt8*>(absolute_path.c_str()), &ref, nullptr);
  if (status != noErr) ThrowWithReport(OSError(status));
  return Alias(FileRef(ref, false));
}

Alias Alias::FromRecord(const UInt8* bytes, size_t size) {
  if (size > kMaxRecordSize) ThrowWithReport(OSError(paramErr));
  Handle record = nullptr;
  OSErr status = PtrToHand(bytes, &record, long(size));
  if (status != noErr) ThrowWithReport(OSError(status));
  return Alias(record);
}

std::vector<UInt8> Alias::Record() const {
  const auto* bytes = reinterpret_cast<const UInt8*>(*handle_);
  return std::vector<UInt8>(bytes, bytes + GetHandleSize(handle_));
}

std::optional<FileRef> Alias::Resolve() const {
  FSRef target;
  Boolean changed = false;
  if (FSResolveAlias(nullptr, handle_, &target, &changed) != noErr) return std::nullopt;
  try {
    return FileRef(target, true);
  } catch (const OSError&) {
    // An OSError from making the FileRef counts as not resolving; other exceptions pass through.
    return std::nullopt;
  }
}

bool Alias::RefersTo(const FileRef& file) const {
  std::optional<FileRef> target = Resolve();
  return target && *target == file;
}

bool operator==(const Alias& first, const Alias& second) {
  std::optional<FileRef> a = first.Resolve(), b = second.Resolve();
  // Two aliases that both resolve to nothing are equal even when their records differ; one that
  // resolves never equals one that does not.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool operator!=(const Alias& first, const Alias& second) { return !(first == second); }

}  // namespace Utilities
