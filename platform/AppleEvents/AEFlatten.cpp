/*
 * Turns a descriptor tree into one run of bytes and back. Write walks the tree depth first and
 * appends to a vector, and both flattening entry points run it in full, so asking for the size
 * costs as much as flattening. Read mirrors it over a Reader cursor that the recursion shares, so
 * each nested item begins where the one before it ended. A change to the layout in one must be
 * made in the other.
 */
#include "platform/AppleEvents/AEFlatten.h"

#include <cstring>
#include <string>

namespace {

// What follows a descriptor's type.
enum Kind : UInt8 { kBytes = 0, kList = 1, kRecord = 2 };

void Put32(std::vector<UInt8>& out, UInt32 value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(UInt8(value >> shift));
}

void PutBytes(std::vector<UInt8>& out, const UInt8* bytes, size_t size) {
  Put32(out, UInt32(size));
  out.insert(out.end(), bytes, bytes + size);
}

// On failure out keeps whatever was already appended, so callers drop it instead of using it.
OSErr Write(const AEDesc* desc, std::vector<UInt8>& out, int depth) {
  if (depth > kAEFlattenMaxDepth) return errAECorruptData;
  Put32(out, desc->descriptorType);
  long count = 0;
  // Whether the items can be counted decides the form: a descriptor that refuses the count is
  // written as plain bytes further down.
  if (AECountItems(desc, &count) == noErr) {
    // Every countable type except typeAEList goes out as a record, and its own type, already
    // written, is what Read later puts back.
    bool record = desc->descriptorType != typeAEList;
    out.push_back(record ? kRecord : kList);
    Put32(out, UInt32(count));
    for (long index = 1; index <= count; ++index) {
      AEKeyword keyword = 0;
      AEDesc item;
      AEInitializeDesc(&item);
      OSErr status = AEGetNthDesc(desc, index, typeWildCard, &keyword, &item);
      if (status == noErr) {
        // A list item gets a zero keyword so that items have one layout in both kinds; Read skips
        // over it for lists.
        Put32(out, record ? keyword : 0);
        status = Write(&item, out, depth + 1);
      }
      AEDisposeDesc(&item);
      if (status != noErr) return status;
    }
    return noErr;
  }
  out.push_back(kBytes);
  // The reference holds its path in a string object, so its memory cannot be sent as it is. Its
  // fields are laid out instead: 8 bytes of device, 8 of inode, then the path without a
  // terminator, so the path "/tmp" makes 20 bytes.
  if (desc->descriptorType == typeFSRef) {
    FSRef ref;
    OSErr status = AEGetDescData(desc, &ref, Size(sizeof ref));
    if (status != noErr) return status;
    std::vector<UInt8> bytes(16 + ref.path.size());
    std::memcpy(bytes.data(), &ref.device, 8);
    std::memcpy(bytes.data() + 8, &ref.inode, 8);
    std::memcpy(bytes.data() + 16, ref.path.data(), ref.path.size());
    PutBytes(out, bytes.data(), bytes.size());
    return noErr;
  }
  std::vector<UInt8> bytes(size_t(AEGetDescDataSize(desc)));
  if (!bytes.empty()) {
    OSErr status = AEGetDescData(desc, bytes.data(), Size(bytes.size()));
    if (status != noErr) return status;
  }
  PutBytes(out, bytes.data(), bytes.size());
  return noErr;
}

struct Reader {
  const UInt8* at;
  const UInt8* end;

  // Moves the cursor only on success. The bytes 00 00 01 02 give 258.
  bool Get32(UInt32& value) {
    if (end - at < 4) return false;
    value = UInt32(at[0]) << 24 | UInt32(at[1]) << 16 | UInt32(at[2]) << 8 | UInt32(at[3]);
    at += 4;
    return true;
  }
  bool Get8(UInt8& value) {
    if (at == end) return false;
    value = *at++;
    return true;
  }
};

// Sets result to null before any check, so the caller may dispose of it whatever comes back.
OSErr Read(Reader& in, AEDesc* result, int depth) {
  AEInitializeDesc(result);
  UInt32 type = 0;
  UInt8 kind = 0;
  UInt32 size = 0;
  // The third number is a byte count for plain data but an item count for a list or record.
  if (depth > kAEFlattenMaxDepth || !in.Get32(type) || !in.Get8(kind) || !in.Get32(size)) return errAECorruptData;
  if (kind == kBytes) {
    // Compares with what is left instead of adding size to the pointer, which could run past the
    // end of the buffer.
    if (size_t(in.end - in.at) < size) return errAECorruptData;
    const UInt8* bytes = in.at;
    in.at += size;
    if (type == typeFSRef) {
      // Exactly 16 bytes is accepted and gives an empty path.
      if (size < 16) return errAECorruptData;
      FSRef ref;
      std::memcpy(&ref.device, bytes, 8);
      std::memcpy(&ref.inode, bytes + 8, 8);
      ref.path.assign(reinterpret_cast<const char*>(bytes) + 16, size - 16);
      return AECreateDesc(typeFSRef, &ref, Size(sizeof ref), result);
    }
    return AECreateDesc(type, bytes, Size(size), result);
  }
  if (kind != kList && kind != kRecord) return errAECorruptData;
  // A list is always of the list type and a record never is, as the writer
  // makes them.
  if ((kind == kList) != (type == typeAEList)) return errAECorruptData;
  // Each item takes at least a keyword, a type, a kind and a size.
  if (size > size_t(in.end - in.at) / 13) return errAECorruptData;
  OSErr status = AECreateList(nullptr, 0, kind == kRecord, result);
  if (status != noErr) return status;
  // The list was made with a general type; the type from the stream replaces it.
  result->descriptorType = type;
  for (UInt32 index = 0; index < size && status == noErr; ++index) {
    UInt32 keyword = 0;
    AEDesc item;
    if (!in.Get32(keyword)) {
      status = errAECorruptData;
      break;
    }
    status = Read(in, &item, depth + 1);
    if (status == noErr)
      status = kind == kRecord ? AEPutParamDesc(result, keyword, &item) : AEPutDesc(result, 0, &item);
    AEDisposeDesc(&item);
    // A keyword given twice would silently replace the first item.
    long count = 0;
    // With two items under one keyword the count is still 1 at index 1, where 2 is expected, so
    // the stream is refused.
    if (status == noErr && (AECountItems(result, &count) != noErr || count != long(index) + 1))
      status = errAECorruptData;
  }
  if (status != noErr) AEDisposeDesc(result);
  return status;
}

}  // namespace

// A flattened descriptor takes at least 9 bytes (type, kind and size), so 0 only ever means
// failure.
Size AESizeOfFlattenedDesc(const AEDesc* theAEDesc) {
  std::vector<UInt8> bytes;
  if (theAEDesc == nullptr || Write(theAEDesc, bytes, 0) != noErr) return 0;
  return Size(bytes.size());
}

OSStatus AEFlattenDesc(const AEDesc* theAEDesc, Ptr buffer, Size bufferSize, Size* actualSize) {
  if (actualSize != nullptr) *actualSize = 0;
  if (theAEDesc == nullptr || bufferSize < 0 || (bufferSize > 0 && buffer == nullptr)) return paramErr;
  std::vector<UInt8> bytes;
  OSErr status = Write(theAEDesc, bytes, 0);
  if (status != noErr) return status;
  // Set before the size check, so a call with a null buffer and size 0 learns the size needed
  // along with errAEBufferTooSmall.
  if (actualSize != nullptr) *actualSize = Size(bytes.size());
  if (Size(bytes.size()) > bufferSize) return errAEBufferTooSmall;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return noErr;
}

OSStatus AEUnflattenDesc(const void* buffer, Size bufferSize, AEDesc* result) {
  if (result == nullptr) return paramErr;
  AEInitializeDesc(result);
  if (buffer == nullptr || bufferSize <= 0) return errAECorruptData;
  Reader in{static_cast<const UInt8*>(buffer), static_cast<const UInt8*>(buffer) + bufferSize};
  OSErr status = Read(in, result, 0);
  // Read stops after one whole descriptor, so leftover bytes show only here, when result already
  // owns data to free.
  if (status == noErr && in.at != in.end) {
    AEDisposeDesc(result);
    status = errAECorruptData;
  }
  return status;
}
