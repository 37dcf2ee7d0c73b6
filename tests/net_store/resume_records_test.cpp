// Resume records: the 'RST5' blob, the store in the preferences, and the
// loading that drops records whose partial file is no longer theirs.
#include "net/ResumeRecords.h"

#include "core/DateUtilities.h"
#include "core/HandleContainers.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/net_store/store_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Goes through an FSRef, which can only be made for something that exists, so the file must be
// written before this is called. Failures are reported as non-fatal checks and the caller still
// gets a spec back.
FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  return spec;
}

// Gives an empty string when the spec no longer leads to a file, so a comparison with the expected
// path fails instead of stopping the test.
std::string PathOf(const FSSpec& spec) {
  FSRef ref;
  UInt8 path[1024] = "";
  if (FSpMakeFSRef(&spec, &ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
  return reinterpret_cast<char*>(path);
}

void SetFinderInfo(const std::string& path, OSType type, OSType creator) {
  FSSpec spec = SpecOf(path);
  FInfo info{};
  // The info is read first and written back whole, so changing the type and creator leaves the
  // other Finder fields as they were.
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  info.fdType = type;
  info.fdCreator = creator;
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
}

// A partial download's file, marked as the download code marks it.
std::string MakePartialFile(const std::string& name) {
  std::string path = netstore::Home() / name;
  // The text is 14 bytes long, the number RecordFor puts in bytes_done.
  testpeers::WriteFile(path, "the first half");
  SetFinderInfo(path, FOUR_CHAR_CODE("Qtmp"), FOUR_CHAR_CODE("QuLT"));
  return path;
}

// Each UTC date comes as a high and a low part. The high part is widened to 64 bits before it
// moves up 32 places, since a shift in its own width would lose it. The sum is then turned into
// local seconds, the form the record's dates are compared in.
void DatesOf(const std::string& path, SInt64* created, SInt64* modified) {
  FSSpec spec = SpecOf(path);
  FSRef ref;
  FSCatalogInfo info;
  ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr),
            noErr);
  *created = utcToLocalSeconds(SInt64(UInt64(info.createDate.highSeconds) << 32 | info.createDate.lowSeconds));
  *modified = utcToLocalSeconds(SInt64(UInt64(info.contentModDate.highSeconds) << 32 | info.contentModDate.lowSeconds));
}

// Moves the file's modification time by seconds.
void Touch(const std::string& path, long seconds) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // utimes takes the access time first and the modification time second. The access time stays the
  // same to the second, and a negative argument makes the file look older.
  struct timeval times[2] = {{info.st_atime, 0}, {info.st_mtime + seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The file must exist already, because its spec and dates are read here. The record describes the
// file at this moment, so a test that wants a mismatch changes the file after this call.
ResumeRecord RecordFor(const std::string& path) {
  ResumeRecord record;
  record.url = "ftp://me@host.example/pub/" + path.substr(path.rfind('/') + 1);
  // The zero and the 0xFF are there to expose a copy that stops at a null byte or treats bytes as
  // signed.
  record.decoder_state = {'D', 'S', 'S', '9', 0, 1, 2, 0xFF};
  record.partial = SpecOf(path);
  DatesOf(path, &record.created, &record.modified);
  record.bytes_done = 14;
  record.saved_at = 12345;
  record.total = 1u << 20;
  record.format = 5;
  record.key = -7;
  record.connection_kind = 3;
  record.encrypted = 1;
  record.binary_xfer = 1;
  record.binhex = 1;
  // Set so that the loading test can see the mark being cleared: it expects 0 in what comes back.
  record.in_progress = 1;
  return record;
}

// The caller owns the handle and has to dispose of it.
Handle Flattened(const ResumeRecord& record) {
  Handle blob = NewHandle(0);
  EXPECT_EQ(flatten_resume_record(record, blob), noErr);
  return blob;
}

void ClearStore() {
  // A null value removes the key. The synchronize that follows carries the removal to the stored
  // preferences, so entries of one test don't reach the next.
  CFPreferencesSetAppValue(CFSTR("ResumeDownloadRecords"), nullptr, kCFPreferencesCurrentApplication);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

// A key of 0 asks the store to choose a fresh one; another value names the entry to write or
// replace. The result is the key really used. The blob is disposed of right after the call, so the
// store has to have its own copy of the bytes by then.
SInt16 Store(const ResumeRecord& record, SInt16 key = 0) {
  Handle blob = Flattened(record);
  SInt16 used = 0;
  EXPECT_EQ(resume_record_store(blob, key, &used), noErr);
  DisposeHandle(blob);
  return used;
}

// The stored entries: key text to blob bytes.
std::map<std::string, std::string> StoredEntries() {
  std::map<std::string, std::string> entries;
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return entries;
  CFIndex count = CFDictionaryGetCount(stored);
  std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
  CFDictionaryGetKeysAndValues(stored, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) {
    // Room enough for a 16-bit key in decimal: the longest, -32768, takes six characters and a
    // null.
    char text[32] = "";
    CFStringGetCString(static_cast<CFStringRef>(keys[size_t(i)]), text, sizeof text, kCFStringEncodingUTF8);
    std::string bytes;
    // A value that is not data is still listed, with empty bytes, so that counting entries and
    // looking up keys also covers damaged stores.
    if (CFGetTypeID(values[size_t(i)]) == CFDataGetTypeID()) {
      auto data = static_cast<CFDataRef>(values[size_t(i)]);
      bytes.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    }
    entries[text] = bytes;
  }
  // The dictionary from resume_records_read belongs to the caller. Its keys and values are only
  // borrowed, which is why the texts and bytes are copied before this release.
  CFRelease(stored);
  return entries;
}

TEST(ResumeRecordTest, ARecordComesBackFromItsBlob) {
  std::string path = MakePartialFile("round trip.part");
  std::string second = netstore::Home() / "second file";
  testpeers::WriteFile(second, "");
  ResumeRecord record = RecordFor(path);
  record.second = SpecOf(second);
  Handle blob = Flattened(record);
  // Only a lower bound: the URL and the decoder state, each with a length of its own, follow the
  // 8-byte header and the fixed record.
  ASSERT_GE(GetHandleSize(blob), Size(8 + kResumeRecordSize));
  EXPECT_EQ(std::string(*blob, 4), "RST5");
  // The record length, 0xE4 or 228, is big-endian. The explicit count of 4 is needed because the
  // literal starts with null bytes.
  EXPECT_EQ(std::string(*blob + 4, 4), std::string("\0\0\0\xE4", 4));

  ResumeRecord back;
  ASSERT_EQ(unflatten_resume_record(blob, &back), noErr);
  EXPECT_EQ(back.url, record.url);
  EXPECT_EQ(back.decoder_state, record.decoder_state);
  EXPECT_EQ(PathOf(back.partial), path);
  EXPECT_EQ(PathOf(back.second), second);
  EXPECT_EQ(back.created, record.created);
  EXPECT_EQ(back.modified, record.modified);
  EXPECT_EQ(back.bytes_done, 14u);
  EXPECT_EQ(back.total, UInt64(1) << 20);
  EXPECT_EQ(back.format, 5);
  EXPECT_EQ(back.key, -7);
  EXPECT_EQ(back.connection_kind, 3);
  EXPECT_EQ(back.encrypted, 1);
  EXPECT_EQ(back.binhex, 1);
  EXPECT_EQ(back.in_progress, 1);
  // The image keeps its fields where the stored form has them.
  EXPECT_EQ(UInt8((*blob)[8 + 218]), 0xFF);
  // As 16 bits, -7 is 0xFFF9, so 0xFF stands at 218 and 0xF9 at 219.
  EXPECT_EQ(UInt8((*blob)[8 + 219]), 0xF9);  // key -7, big-endian
  EXPECT_EQ(UInt8((*blob)[8 + 225]), 1);     // in progress
  DisposeHandle(blob);
}

TEST(ResumeRecordTest, ABlobThatIsNotWholeIsRefused) {
  std::string path = MakePartialFile("damaged.part");
  Handle good = Flattened(RecordFor(path));
  const std::string bytes(*good, size_t(GetHandleSize(good)));
  DisposeHandle(good);
  const size_t url_length_at = 8 + kResumeRecordSize;

  struct Case {
    std::string name;
    std::string blob;
  };
  std::vector<Case> cases;
  // The cuts fall at the edges of the parts: nothing at all, a header short of one byte, a header
  // alone, a record with no URL length, a URL length short of one byte, and a blob that lacks just
  // its last byte.
  for (size_t cut : {size_t(0), size_t(7), size_t(8), url_length_at, url_length_at + 3, bytes.size() - 1})
    cases.push_back({"cut to " + std::to_string(cut) + " bytes", bytes.substr(0, cut)});
  std::string tag = bytes;
  tag[3] = '4';
  cases.push_back({"another tag", tag});
  std::string length = bytes;
  // Byte 7 is the low byte of the record length, so 228 becomes 229 while the data stays the same.
  length[7] = char(0xE5);
  cases.push_back({"another record length", length});
  // A URL length whose top bit is set, read as a signed number, is negative.
  std::string negative = bytes;
  std::memcpy(negative.data() + url_length_at, "\xFF\xFF\xFF\xFF", 4);
  cases.push_back({"a URL length of 0xFFFFFFFF", negative});
  std::string state = bytes;
  // The state is the last part and RecordFor makes it 8 bytes long, so its 4-byte length starts 12
  // bytes before the end. 0x7FFFFFFF is the largest positive signed value; added to an offset in
  // 32 bits it would overflow.
  std::memcpy(state.data() + state.size() - 8 - 4, "\x7F\xFF\xFF\xFF", 4);
  cases.push_back({"a state length past the end", state});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle blob = nullptr;
    ASSERT_EQ(PtrToHand(c.blob.data(), &blob, Size(c.blob.size())), noErr);
    ResumeRecord record;
    // A marker: a refused blob must leave the caller's record untouched, even when the damage
    // comes late in the blob.
    record.url = "unchanged";
    EXPECT_EQ(unflatten_resume_record(blob, &record), kResumeBlobErr);
    EXPECT_EQ(record.url, "unchanged");
    DisposeHandle(blob);
  }
}

// The decoder state inside a record keeps its byte buffers as 'OTP1' parts;
// a length with its top bit set is refused as any other past the end.
TEST(ResumeRecordTest, ASavedBufferWithANegativeLengthIsRefused) {
  Handle h = NewHandle(0);
  OutletPtr saved;
  saved.Assign("hello", 5);
  ASSERT_EQ(saved.SaveToHandle(h), noErr);
  // The length follows the four-byte tag. 0xFFFFFFFF reads as -1 when signed, which a check for
  // "too large" alone would let through.
  std::memcpy(*h + 4, "\xFF\xFF\xFF\xFF", 4);
  OutletPtr loaded;
  SInt32 offset = 0;
  EXPECT_NE(loaded.LoadFromHandle(h, offset), noErr);
  // A failed load must not move the offset past the part it refused.
  EXPECT_EQ(offset, 0);
  DisposeHandle(h);
}

TEST(ResumeRecordStoreTest, KeysAreFreshAndEntriesAreReplacedAndRemoved) {
  ClearStore();
  std::string path = MakePartialFile("store.part");
  ResumeRecord record = RecordFor(path);
  std::set<SInt16> keys;
  for (int i = 0; i < 20; ++i) {
    SInt16 key = Store(record);
    EXPECT_NE(key, 0);
    // insert reports false for a key already in the set, so a repeated key is caught in the round
    // that gives it.
    EXPECT_TRUE(keys.insert(key).second) << "key " << key << " given twice";
  }
  auto entries = StoredEntries();
  EXPECT_EQ(entries.size(), keys.size());
  for (SInt16 key : keys) EXPECT_EQ(entries.count(std::to_string(key)), 1u) << key;

  // A known key (negative ones written with their sign) is replaced.
  record.bytes_done = 99;
  EXPECT_EQ(Store(record, -300), -300);
  record.bytes_done = 100;
  EXPECT_EQ(Store(record, -300), -300);
  entries = StoredEntries();
  ASSERT_EQ(entries.count("-300"), 1u);
  // Two stores under -300 add one entry, not two.
  EXPECT_EQ(entries.size(), keys.size() + 1);
  Handle blob = nullptr;
  ASSERT_EQ(PtrToHand(entries["-300"].data(), &blob, Size(entries["-300"].size())), noErr);
  ResumeRecord back;
  ASSERT_EQ(unflatten_resume_record(blob, &back), noErr);
  // 100 is the second value stored, which shows that the replacement won over the 99.
  EXPECT_EQ(back.bytes_done, 100u);
  DisposeHandle(blob);

  resume_record_remove(-300);
  EXPECT_EQ(StoredEntries().count("-300"), 0u);
  EXPECT_EQ(StoredEntries().size(), keys.size());
  ClearStore();
}

TEST(ResumeRecordStoreTest, AStoreThatIsNotADictionaryLoadsEmptyAndStartsAgain) {
  CFPreferencesSetAppValue(CFSTR("ResumeDownloadRecords"), CFSTR("not records"), kCFPreferencesCurrentApplication);
  // A value of the wrong type reads as no store at all, and the next store call replaces it with a
  // dictionary.
  EXPECT_EQ(resume_records_read(), nullptr);
  EXPECT_EQ(resume_records_load(), nullptr);
  std::string path = MakePartialFile("again.part");
  SInt16 key = Store(RecordFor(path));
  EXPECT_EQ(StoredEntries().size(), 1u);
  EXPECT_EQ(StoredEntries().count(std::to_string(key)), 1u);
  ClearStore();
}

TEST(ResumeRecordStoreTest, LoadingKeepsOnlyRecordsWhosePartialFileIsStillTheirs) {
  ClearStore();
  std::map<std::string, SInt16> kept, dropped;
  // Still as recorded, or touched since: kept.
  std::string as_recorded = MakePartialFile("as recorded.part");
  kept["as recorded"] = Store(RecordFor(as_recorded));
  std::string touched = MakePartialFile("touched.part");
  kept["touched later"] = Store(RecordFor(touched));
  // The file is now an hour newer than its record says. Later changes are accepted, while the
  // opposite case below, an hour older, is dropped.
  Touch(touched, 3600);

  std::string deleted = MakePartialFile("deleted.part");
  ResumeRecord deleted_record = RecordFor(deleted);
  dropped["deleted"] = Store(deleted_record);
  unlink(deleted.c_str());
  std::string retyped = MakePartialFile("retyped.part");
  dropped["retyped"] = Store(RecordFor(retyped));
  // Only the type changes, with the creator left as QuLT, so the type by itself has to be enough
  // to drop the record.
  SetFinderInfo(retyped, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("QuLT"));
  std::string older = MakePartialFile("older.part");
  dropped["an older copy"] = Store(RecordFor(older));
  Touch(older, -3600);

  // Blobs that are not whole, or not blobs at all.
  CFDictionaryRef stored = resume_records_read();
  ASSERT_NE(stored, nullptr);
  // Damaged entries can't be made through Store, so they are put into a mutable copy that is then
  // written back whole.
  CFMutableDictionaryRef records = CFDictionaryCreateMutableCopy(nullptr, 0, stored);
  CFRelease(stored);
  Handle good = Flattened(RecordFor(as_recorded));
  std::string past_end(*good, size_t(GetHandleSize(good)));
  DisposeHandle(good);
  // The URL length becomes 0x00100000, or 1,048,576 bytes, far more than the blob holds.
  std::memcpy(past_end.data() + 8 + kResumeRecordSize, "\x00\x10\x00\x00", 4);
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(past_end.data()), CFIndex(past_end.size()));
  CFDictionarySetValue(records, CFSTR("31000"), data);
  CFRelease(data);
  CFDictionarySetValue(records, CFSTR("31001"), CFSTR("a text, not data"));
  resume_records_write(records);
  CFRelease(records);
  dropped["lengths past the end"] = 31000;
  dropped["not data"] = 31001;

  ResumeRecord* head = resume_records_load();
  std::map<SInt16, std::string> loaded;
  for (ResumeRecord* r = head; r != nullptr; r = r->next) {
    // The records were built with key -7, so finding them under the keys Store returned shows that
    // a loaded record carries the key of its entry.
    loaded[r->key] = PathOf(r->partial);
    EXPECT_EQ(r->in_progress, 0);
  }
  dispose_resume_record_chain(head);
  EXPECT_EQ(loaded.size(), kept.size());
  // operator[] adds an empty path for a missing key, so the size is checked before these lookups,
  // and a lost record fails the comparison.
  EXPECT_EQ(loaded[kept["as recorded"]], as_recorded);
  EXPECT_EQ(loaded[kept["touched later"]], touched);

  // The store was written again without the dropped entries, on disk too.
  auto entries = StoredEntries();
  EXPECT_EQ(entries.size(), kept.size());
  for (const auto& [name, key] : dropped) EXPECT_EQ(entries.count(std::to_string(key)), 0u) << name;
  std::string keys;
  // Each key is followed by a space, the last one too, because the reader takes a key only when it
  // finds the space that ends it.
  for (const auto& [name, key] : kept) keys += std::to_string(key) + " ";
  // A new process has no cached preferences from this one, so it sees what was really saved. The
  // store may be cleared only after it has finished.
  EXPECT_EQ(testpeers::RunTestsInNewProcess("ResumeRecordNextRun.DISABLED_FindsTheKeptEntriesOnly",
                                            {{"QUOLT_KEPT_RESUME_KEYS", keys}}),
            0);
  ClearStore();
}

// Run by the test above in a process of its own, sharing its home.
TEST(ResumeRecordNextRun, DISABLED_FindsTheKeptEntriesOnly) {
  std::set<std::string> expected;
  const char* keys = std::getenv("QUOLT_KEPT_RESUME_KEYS");
  ASSERT_NE(keys, nullptr);
  std::string text = keys;
  // For "12 -300 " the ranges are 0 to 2 and 3 to 7; the search from 8 then finds no space and
  // ends the loop.
  for (size_t at = 0, end; (end = text.find(' ', at)) != std::string::npos; at = end + 1)
    expected.insert(text.substr(at, end - at));
  std::set<std::string> found;
  for (const auto& [key, blob] : StoredEntries()) found.insert(key);
  EXPECT_EQ(found, expected);
  ResumeRecord* head = resume_records_load();
  size_t count = 0;
  for (ResumeRecord* r = head; r != nullptr; r = r->next) ++count;
  dispose_resume_record_chain(head);
  // A second load drops nothing more: each entry left in the store still gives a record.
  EXPECT_EQ(count, expected.size());
}

}  // namespace
