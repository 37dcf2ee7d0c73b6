/*
 * Packs the state of an unfinished download into a self-contained blob, keeps the blobs in a
 * preference dictionary, and turns them back into a chain of records at load. Flattening and
 * unflattening walk the same sequence of parts, so a change to one needs the same change in the
 * other. Stores and removals copy the stored dictionary, change the copy and pass it to
 * resume_records_write, which writes the preferences file at once or, while writes are held,
 * leaves that to a flush. The hold state, its hooks and its single timer are shared by the whole
 * process.
 */
#include "net/ResumeRecords.h"

#include "core/DateUtilities.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/Files/Aliases.h"
#include "platform/MemoryManager/MacMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Stored high byte first, so a blob begins with these four letters in reading order.
constexpr FourCharCode kBlobTag = FOUR_CHAR_CODE("RST5");
// A file whose type or creator differs from these two no longer counts as a partial download, and
// its record is dropped at load.
constexpr OSType kPartialType = FOUR_CHAR_CODE("Qtmp");
constexpr OSType kPartialCreator = FOUR_CHAR_CODE("QuLT");

CFStringRef StoreName() { return CFSTR("ResumeDownloadRecords"); }

// Writes the low bytes of value, most significant first, whatever the host's byte order: 228 in 4
// bytes becomes 00 00 00 E4. Bits above the given width are dropped.
void Put(UInt8* at, UInt64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = UInt8(value);
}

// Reads Put's order back: the bytes 01 02 give 1, then 1 << 8 | 2 = 258.
UInt64 Get(const UInt8* at, int bytes) {
  UInt64 value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// A location takes 70 bytes: volume at 0, parent directory at 2, name length at 6, name from 7.
// Written at 12 it ends just before offset 82, where the dates start. Bytes behind a short name
// are not touched, so the image must be zeroed beforehand.
void PutSpec(UInt8* at, const FSSpec& spec) {
  Put(at, UInt16(spec.vRefNum), 2);
  Put(at + 2, UInt32(spec.parID), 4);
  size_t length = std::min<size_t>(spec.name[0], 63);
  at[6] = UInt8(length);
  std::memcpy(at + 7, spec.name + 1, length);
}

void GetSpec(const UInt8* at, FSSpec* spec) {
  *spec = FSSpec{};
  // Narrowing to the signed type restores negative volume numbers: FF FF reads as 65535 and
  // becomes -1.
  spec->vRefNum = FSVolumeRefNum(Get(at, 2));
  spec->parID = SInt32(UInt32(Get(at + 2, 4)));
  // The length byte comes from stored data and could say up to 255, so it is capped again before
  // the copy.
  size_t length = std::min<size_t>(at[6], 63);
  spec->name[0] = UInt8(length);
  std::memcpy(spec->name + 1, at + 7, length);
}

OSErr Append(Handle out, const void* bytes, size_t count) {
  Size at = GetHandleSize(out);
  SetHandleSize(out, at + Size(count));
  // SetHandleSize returns nothing; its failure shows only in MemError, which must be asked before
  // another Memory Manager call resets it.
  if (OSErr status = MemError(); status != noErr) return status;
  // *out is read only after the resize, since growing a handle may move its block. The count test
  // spares memcpy the null pointer that an empty vector may give.
  if (count > 0) std::memcpy(*out + at, bytes, count);
  return noErr;
}

OSErr AppendLength(Handle out, size_t length) {
  UInt8 bytes[4];
  Put(bytes, UInt32(length), 4);
  return Append(out, bytes, 4);
}

// An empty name stands for "no file" and becomes a bare zero length, which ResolveInto turns back
// into an empty location. Otherwise each step runs only if the one before succeeded, while the
// alias handle is disposed of on either outcome.
OSErr AppendAlias(Handle out, const FSSpec& spec) {
  if (spec.name[0] == 0) return AppendLength(out, 0);
  FSRef ref;
  OSErr status = FSpMakeFSRef(&spec, &ref);
  AliasHandle alias = nullptr;
  if (status == noErr) status = FSNewAlias(nullptr, &ref, &alias);
  if (status == noErr) status = AppendLength(out, size_t(GetHandleSize(alias)));
  if (status == noErr) status = Append(out, *alias, size_t(GetHandleSize(alias)));
  if (alias != nullptr) DisposeHandle(alias);
  return status;
}

// Reads the parts of a blob, never past its end.
class BlobReader {
 public:
  BlobReader(const UInt8* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Take(size_t count, const UInt8** out) {
    // Compares with what is left instead of adding count to at_, a sum that could wrap for a huge
    // count. As at_ never passes size_, the subtraction cannot wrap: with 10 bytes and at_ at 4, a
    // count of 6 fits and 7 is refused.
    if (count > size_ - at_) return false;
    *out = bytes_ + at_;
    at_ += count;
    return true;
  }
  bool Length(size_t* length) {
    const UInt8* bytes;
    if (!Take(4, &bytes)) return false;
    *length = size_t(Get(bytes, 4));
    return true;
  }
  // A length and as many bytes after it.
  bool Part(const UInt8** bytes, size_t* length) { return Length(length) && Take(*length, bytes); }

 private:
  const UInt8* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// Replaces the location taken from the image by the one the alias leads to. A zero length succeeds
// and leaves the location empty.
OSErr ResolveInto(const UInt8* bytes, size_t length, FSSpec* spec) {
  *spec = FSSpec{};
  if (length == 0) return noErr;
  Handle alias = nullptr;
  if (PtrToHand(bytes, &alias, Size(length)) != noErr) return memFullErr;
  FSRef ref;
  Boolean changed = false;
  OSErr status = FSResolveAlias(nullptr, alias, &ref, &changed);
  DisposeHandle(alias);
  if (status == noErr) status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  return status;
}

// Still the partial file the record was made for: there, not older than
// recorded, and still marked as a partial download.
bool PartialFileStands(const ResumeRecord& record) {
  SInt64 created = 0, modified = 0;
  if (!local_file_dates(record.partial, &created, &modified)) return false;
  // Only earlier dates fail: a file written to after its record was saved still stands.
  if (created < record.created || modified < record.modified) return false;
  FInfo info;
  return FSpGetFInfo(&record.partial, &info) == noErr && info.fdType == kPartialType &&
         info.fdCreator == kPartialCreator;
}

// The caller releases the returned string.
CFStringRef KeyText(SInt16 key) {
  return CFStringCreateWithCString(nullptr, std::to_string(key).c_str(), kCFStringEncodingUTF8);
}

// The number must reach to the end of the text and fit a non-zero SInt16: "-12" gives -12, while
// "12x", "40000" and "0" are refused. Text too long for the buffer fails in CFStringGetCString.
bool KeyOf(CFTypeRef text, SInt16* key) {
  if (text == nullptr || CFGetTypeID(text) != CFStringGetTypeID()) return false;
  char buffer[16];
  if (!CFStringGetCString(static_cast<CFStringRef>(text), buffer, sizeof buffer, kCFStringEncodingUTF8)) return false;
  char* end = nullptr;
  long value = std::strtol(buffer, &end, 10);
  if (end == buffer || *end != '\0' || value < -32768 || value > 32767 || value == 0) return false;
  *key = SInt16(value);
  return true;
}

// Keeps 16 bits of each draw, so negative keys and 0 can come out; resume_record_store draws again
// on 0.
SInt16 RandomKey() {
  static std::mt19937 generator{std::random_device{}()};
  return SInt16(UInt16(generator()));
}

}  // namespace

bool local_file_dates(const FSSpec& spec, SInt64* created, SInt64* modified) {
  FSRef ref;
  FSCatalogInfo info;
  if (FSpMakeFSRef(&spec, &ref) != noErr ||
      FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr) != noErr)
    return false;
  auto seconds = [](const UTCDateTime& date) {
    // Joins the two halves into one 64-bit count of seconds before the conversion: high 1 and low
    // 5 give 4294967301.
    return utcToLocalSeconds(SInt64(UInt64(date.highSeconds) << 32 | date.lowSeconds));
  };
  *created = seconds(info.createDate);
  *modified = seconds(info.contentModDate);
  return true;
}

// These offsets are the stored format and must match resume_record_from_image. The memset supplies
// the zeros in the gaps, such as 168 to 183 and 192 to 199, and behind short names.
void resume_record_image(const ResumeRecord& r, UInt8 image[kResumeRecordSize]) {
  std::memset(image, 0, kResumeRecordSize);
  PutSpec(image + 12, r.partial);
  Put(image + 82, UInt64(r.created), 8);
  Put(image + 90, UInt64(r.modified), 8);
  PutSpec(image + 98, r.second);
  Put(image + 184, r.bytes_done, 8);
  Put(image + 200, r.saved_at, 8);
  Put(image + 208, r.total, 8);
  Put(image + 216, UInt16(r.format), 2);
  Put(image + 218, UInt16(r.key), 2);
  image[220] = r.connection_kind;
  image[221] = r.encrypted;
  image[222] = r.binary_xfer;
  image[223] = r.macbin_xfer;
  image[224] = r.binhex;
  image[225] = r.in_progress;
  image[226] = r.cleared;
}

// Reads fixed offsets without a length check, so the caller must have all 228 bytes, as
// unflatten_resume_record makes sure with Take. The link, URL and decoder state are left alone.
void resume_record_from_image(const UInt8 image[kResumeRecordSize], ResumeRecord* r) {
  GetSpec(image + 12, &r->partial);
  r->created = SInt64(Get(image + 82, 8));
  r->modified = SInt64(Get(image + 90, 8));
  GetSpec(image + 98, &r->second);
  r->bytes_done = Get(image + 184, 8);
  r->saved_at = Get(image + 200, 8);
  r->total = Get(image + 208, 8);
  r->format = SInt16(UInt16(Get(image + 216, 2)));
  r->key = SInt16(UInt16(Get(image + 218, 2)));
  r->connection_kind = image[220];
  r->encrypted = image[221];
  r->binary_xfer = image[222];
  r->macbin_xfer = image[223];
  r->binhex = image[224];
  r->in_progress = image[225];
  r->cleared = image[226];
}

// Worked size: a 20-character URL, a 300-byte alias, no second file and no decoder state give 8 +
// 228 + (4 + 21) + (4 + 300) + 4 + 4 = 573 bytes. After a failure, out keeps the parts appended so
// far, so its content is not a usable blob.
OSErr flatten_resume_record(const ResumeRecord& record, Handle out) {
  if (out == nullptr) return paramErr;
  UInt8 head[8];
  Put(head, kBlobTag, 4);
  Put(head + 4, kResumeRecordSize, 4);
  UInt8 image[kResumeRecordSize];
  resume_record_image(record, image);
  OSErr status = Append(out, head, sizeof head);
  if (status == noErr) status = Append(out, image, sizeof image);
  // The URL part keeps its terminating NUL.
  if (status == noErr) status = AppendLength(out, record.url.size() + 1);
  if (status == noErr) status = Append(out, record.url.c_str(), record.url.size() + 1);
  if (status == noErr) status = AppendAlias(out, record.partial);
  if (status == noErr) status = AppendAlias(out, record.second);
  if (status == noErr) status = AppendLength(out, record.decoder_state.size());
  if (status == noErr) status = Append(out, record.decoder_state.data(), record.decoder_state.size());
  return status;
}

OSErr unflatten_resume_record(Handle blob, ResumeRecord* record) {
  if (blob == nullptr || record == nullptr) return paramErr;
  BlobReader in(reinterpret_cast<const UInt8*>(*blob), size_t(GetHandleSize(blob)));
  const UInt8* head;
  if (!in.Take(8, &head) || Get(head, 4) != kBlobTag || Get(head + 4, 4) != kResumeRecordSize) return kResumeBlobErr;
  const UInt8 *image, *url, *alias, *second_alias, *state;
  size_t url_length, alias_length, second_length, state_length;
  // Every part must lie inside the blob before any of it is taken.
  if (!in.Take(kResumeRecordSize, &image) || !in.Part(&url, &url_length) || !in.Part(&alias, &alias_length) ||
      !in.Part(&second_alias, &second_length) || !in.Part(&state, &state_length))
    return kResumeBlobErr;
  // Everything is built in a separate record and moved over at the end, so a failure leaves the
  // caller's record as it was.
  ResumeRecord fresh;
  resume_record_from_image(image, &fresh);
  size_t text_length = url_length;
  while (text_length > 0 && url[text_length - 1] == '\0') --text_length;
  // The text also ends at a NUL inside the part, not just at the trailing ones stripped above.
  fresh.url.assign(reinterpret_cast<const char*>(url), strnlen(reinterpret_cast<const char*>(url), text_length));
  fresh.decoder_state.assign(state, state + state_length);
  if (OSErr status = ResolveInto(alias, alias_length, &fresh.partial); status != noErr) return status;
  if (OSErr status = ResolveInto(second_alias, second_length, &fresh.second); status != noErr) return status;
  // The link belongs to the caller's chain, not to the blob, so it is carried over.
  fresh.next = record->next;
  *record = std::move(fresh);
  return noErr;
}

CFDictionaryRef resume_records_read() {
  CFPropertyListRef value = CFPreferencesCopyAppValue(StoreName(), kCFPreferencesCurrentApplication);
  if (value == nullptr) return nullptr;
  // A value of another type under this name is treated like no store at all.
  if (CFGetTypeID(value) != CFDictionaryGetTypeID()) {
    CFRelease(value);
    return nullptr;
  }
  return static_cast<CFDictionaryRef>(value);
}

namespace {

// pending means that a change is set in the preference values but not known to have reached the
// file.
struct HeldWrites {
  bool hold = false;
  bool pending = false;
  void (*before_write)() = nullptr;
  bool (*due)() = nullptr;
  CFRunLoopTimerRef timer = nullptr;  // fires kResumeWriteDelay after the first waiting change
};

// No lock guards this state and the timer fires on the main run loop, so the functions that use it
// belong on the main thread.
HeldWrites& Held() {
  static HeldWrites held;
  return held;
}

void DropTimer() {
  if (Held().timer == nullptr) return;
  CFRunLoopTimerInvalidate(Held().timer);
  CFRelease(Held().timer);
  Held().timer = nullptr;
}

void ArmTimer() {
  // A running timer is left alone, so later changes do not push the write back: changes at 0 and
  // 1.5 seconds are both written at about 2 seconds.
  if (Held().timer != nullptr) return;
  CFRunLoopTimerContext context{0, nullptr, nullptr, nullptr, nullptr};
  Held().timer = CFRunLoopTimerCreate(
      nullptr, CFAbsoluteTimeGetCurrent() + kResumeWriteDelay, 0, 0, 0,
      [](CFRunLoopTimerRef, void*) {
        if (Held().pending && Held().due != nullptr && !Held().due()) {
          // The fired timer must be dropped first, because ArmTimer does nothing while one is set.
          DropTimer();
          ArmTimer();
          return;
        }
        resume_records_flush();
      },
      &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), Held().timer, kCFRunLoopCommonModes);
}

}  // namespace

void resume_records_write(CFDictionaryRef records) {
  // The value is set even while writes are held, which is why reads see it at once; only the file
  // waits.
  CFPreferencesSetAppValue(StoreName(), records, kCFPreferencesCurrentApplication);
  if (Held().hold) {
    Held().pending = true;
    ArmTimer();
    return;
  }
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

void resume_records_hold_writes(bool hold, void (*before_write)(), bool (*due)()) {
  Held().hold = hold;
  Held().before_write = before_write;
  Held().due = due;
  // hold is already off here, so if this flush fails the change stays pending without a timer,
  // until another flush.
  if (!hold) resume_records_flush();
}

bool resume_records_flush() {
  DropTimer();
  if (!Held().pending) return true;
  // Cleared before the hook runs, so that a held write made by the hook sets it again and keeps
  // its own timer.
  Held().pending = false;
  if (Held().before_write != nullptr) Held().before_write();
  if (CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication)) return true;
  // Not written: tried again later rather than lost.
  Held().pending = true;
  if (Held().hold) ArmTimer();
  return false;
}

bool resume_records_write_pending() { return Held().pending; }

ResumeRecord* resume_records_load() {
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return nullptr;
  // Invalid entries are removed from this copy while the keys and values of stored are walked.
  // Those pointers are borrowed, so stored is released only after the loop.
  CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, stored);
  CFIndex count = CFDictionaryGetCount(stored);
  std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
  CFDictionaryGetKeysAndValues(stored, keys.data(), values.data());
  bool changed = false;
  ResumeRecord* head = nullptr;
  for (CFIndex i = 0; i < count; ++i) {
    SInt16 key = 0;
    bool valid = KeyOf(keys[size_t(i)], &key) && values[size_t(i)] != nullptr &&
                 CFGetTypeID(values[size_t(i)]) == CFDataGetTypeID();
    auto* record = new ResumeRecord;
    if (valid) {
      auto data = static_cast<CFDataRef>(values[size_t(i)]);
      Handle blob = nullptr;
      valid = PtrToHand(CFDataGetBytePtr(data), &blob, CFDataGetLength(data)) == noErr &&
              unflatten_resume_record(blob, record) == noErr;
      if (blob != nullptr) DisposeHandle(blob);
    }
    if (valid) {
      // The flag may have been saved as set; a loaded record starts as not in progress.
      record->in_progress = 0;
      valid = PartialFileStands(*record);
    }
    if (!valid) {
      delete record;
      CFDictionaryRemoveValue(copy, keys[size_t(i)]);
      changed = true;
      continue;
    }
    // The dictionary's key wins over the one in the image, which can still be 0 when the key was
    // drawn only as the blob was stored.
    record->key = key;
    record->next = head;
    head = record;
  }
  if (changed) resume_records_write(copy);
  CFRelease(copy);
  CFRelease(stored);
  return head;
}

void dispose_resume_record_chain(ResumeRecord* head) {
  while (head != nullptr) {
    ResumeRecord* next = head->next;
    delete head;
    head = next;
  }
}

// A non-zero key replaces the entry already under it. The blob stays the caller's, since
// CFDataCreate copies its bytes.
OSErr resume_record_store(Handle blob, SInt16 key, SInt16* used_key) {
  if (blob == nullptr) return paramErr;
  CFDictionaryRef stored = resume_records_read();
  CFMutableDictionaryRef records =
      stored != nullptr
          ? CFDictionaryCreateMutableCopy(nullptr, 0, stored)
          : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (stored != nullptr) CFRelease(stored);
  if (records == nullptr) return memFullErr;
  // Draws until a key is neither 0, which means "none", nor taken, which would overwrite another
  // download's record.
  while (key == 0) {
    SInt16 drawn = RandomKey();
    if (drawn == 0) continue;
    CFStringRef text = KeyText(drawn);
    if (!CFDictionaryContainsKey(records, text)) key = drawn;
    CFRelease(text);
  }
  CFStringRef text = KeyText(key);
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*blob), CFIndex(GetHandleSize(blob)));
  CFDictionarySetValue(records, text, data);
  CFRelease(data);
  CFRelease(text);
  resume_records_write(records);
  CFRelease(records);
  if (used_key != nullptr) *used_key = key;
  return noErr;
}

void resume_record_remove(SInt16 key) {
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return;
  CFMutableDictionaryRef records = CFDictionaryCreateMutableCopy(nullptr, 0, stored);
  CFRelease(stored);
  CFStringRef text = KeyText(key);
  // Removing a key that is not there does nothing, though the store is still written afterwards.
  CFDictionaryRemoveValue(records, text);
  CFRelease(text);
  resume_records_write(records);
  CFRelease(records);
}
