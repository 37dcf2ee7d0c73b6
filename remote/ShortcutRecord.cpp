/*
 * Keeps saved connections as compact records: a fixed header followed by three texts packed back
 * to back, held in a RecordList that knows them through a size function and a set of comparators.
 * The setters unpack all three texts, change one and pack them again, so the texts stay contiguous
 * and within their area. Sorting and name navigation read the records in place, and host, user and
 * path are parsed out of the URL each time they are compared. Writing a block works on a temporary
 * list whose URLs have lost their passwords, while reading one repairs the loaded list in place,
 * changing or removing single records.
 */
#include "remote/ShortcutRecord.h"

#include "core/Collation.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "files/Keychain.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr OSType kBlockTag = FOUR_CHAR_CODE("URL2");

// ---- Texts ---------------------------------------------------------------------

struct Texts {
  std::string name, url, extra;
};

// Copies the texts out of the record. The setters need copies, since WriteTexts overwrites the
// very bytes these pointers lead to.
Texts ReadTexts(const ShortcutRecord* record) {
  return {shortcut_record_name(record), shortcut_record_url(record), shortcut_record_extra(record)};
}

// Lays the three texts out again; the caller has cut them to fit.
void WriteTexts(ShortcutRecord* record, const Texts& t) {
  char* at = record->texts;
  for (const std::string* text : {&t.name, &t.url, &t.extra}) {
    std::memcpy(at, text->c_str(), text->size() + 1);
    at += text->size() + 1;
  }
}

// The text cut to at most room - 1 bytes on a UTF-8 character boundary.
std::string Bounded(const std::string& text, size_t room) {
  // The buffer holds a whole text area, so room must be from 1 to kShortcutRecordTextSize. The
  // setters keep to that as long as the record's texts already fit their area.
  char buffer[kShortcutRecordTextSize];
  copyCStringBounded(buffer, text.c_str(), room);
  return buffer;
}

// ---- Comparators ---------------------------------------------------------------

const ShortcutRecord* Rec(const void* p) { return static_cast<const ShortcutRecord*>(p); }

// strcmp promises only the sign of its result. Bringing it to -1, 0 or 1 lets CompareBySecurity
// negate an order without overflow.
SInt32 Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

SInt32 CompareBytes(const char* a, const char* b) { return Sign(std::strcmp(a, b)); }
SInt32 CompareLocalized(const char* a, const char* b) { return Sign(compareStringsLocalized(a, b, false)); }

// Names that the localized comparison holds equal are put in order by their bytes, so 0 comes back
// only for identical names and the sorted order does not depend on the order of insertion of
// different names.
SInt32 CompareByName(const void* a, const void* b) {
  const char* na = shortcut_record_name(Rec(a));
  const char* nb = shortcut_record_name(Rec(b));
  if (SInt32 order = CompareLocalized(na, nb)) return order;
  return CompareBytes(na, nb);
}

// Plain byte order: "Zebra" comes before "apple", because 'Z' is 0x5A and 'a' is 0x61.
SInt32 CompareByNameExactly(const void* a, const void* b) {
  return CompareBytes(shortcut_record_name(Rec(a)), shortcut_record_name(Rec(b)));
}

// Built once and then shared. Offering UTF-8 alone matters to shortcut_list_read_block, which
// takes a failed parse as its cue to try the preferred encoding.
const EncodingList& UTF8Only() {
  static const EncodingList list = MakeEncodingList(kCFStringEncodingUTF8);
  return list;
}

// A URL that does not parse compares as empty parts.
RemoteItemSpec SpecOf(const void* record) {
  // Nothing is cached, so sorting by host, user or path parses two URLs for every comparison.
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(shortcut_record_url(Rec(record)), UTF8Only());
  return spec ? *spec : RemoteItemSpec();
}

// The URL's protocol decides. The stored connection kind counts only when the URL does not parse,
// so a record marked FTP with an SFTP URL is still SFTP.
bool IsSFTP(const void* record) {
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(shortcut_record_url(Rec(record)), UTF8Only());
  if (!spec) return Rec(record)->connection_kind == kShortcutConnectionSFTP;
  return spec->GetProtocol() == Protocol::SFTP || spec->GetProtocol() == Protocol::SSHServiceSFTP;
}

// SFTP records come last. Among the others, kind 0 comes first, then the lower protection, then
// the higher kind, so with equal protection kShortcutConnectionKerberosIV (2) stands before
// kShortcutConnectionGSSAPI (1). Kind and protection are not looked at when both records are SFTP.
SInt32 CompareBySecurity(const void* a, const void* b) {
  bool sftp_a = IsSFTP(a), sftp_b = IsSFTP(b);
  if (sftp_a != sftp_b) return sftp_a ? 1 : -1;
  if (!sftp_a) {
    UInt8 kind_a = Rec(a)->connection_kind, kind_b = Rec(b)->connection_kind;
    if ((kind_a == 0) != (kind_b == 0)) return kind_a == 0 ? -1 : 1;
    UInt8 prot_a = Rec(a)->protection, prot_b = Rec(b)->protection;
    if (prot_a != prot_b) return prot_a < prot_b ? -1 : 1;
    if (kind_a != kind_b) return kind_a > kind_b ? -1 : 1;
  }
  // Records of equal security are listed by name in descending order, unlike the tie-breaks of the
  // size, host, user and date orders.
  return -CompareByName(a, b);
}

// Largest first. An unknown size is -1 and so falls behind every known one, even an empty file's
// 0.
SInt32 CompareBySize(const void* a, const void* b) {
  SInt64 sa = Rec(a)->size, sb = Rec(b)->size;
  if (sa != sb) return sa > sb ? -1 : 1;
  return CompareByName(a, b);
}

SInt32 CompareByHost(const void* a, const void* b) {
  // The strings are temporaries that live until the whole comparison has been evaluated, so the
  // pointers taken from them hold for the length of the call.
  if (SInt32 order = CompareLocalized(SpecOf(a).GetHost().c_str(), SpecOf(b).GetHost().c_str())) return order;
  return CompareByName(a, b);
}

SInt32 CompareByUser(const void* a, const void* b) {
  if (SInt32 order = CompareLocalized(SpecOf(a).GetUser().c_str(), SpecOf(b).GetUser().c_str())) return order;
  return CompareByName(a, b);
}

SInt32 CompareByPath(const void* a, const void* b) {
  // Both paths are kept in variables because the byte comparison needs them again after the
  // localized one. Records with the same path compare as equal here, whatever their names or
  // hosts.
  std::string pa = SpecOf(a).GetPath(), pb = SpecOf(b).GetPath();
  if (SInt32 order = CompareLocalized(pa.c_str(), pb.c_str())) return order;
  return CompareBytes(pa.c_str(), pb.c_str());
}

SInt32 CompareByPathExactly(const void* a, const void* b) {
  return CompareBytes(SpecOf(a).GetPath().c_str(), SpecOf(b).GetPath().c_str());
}

// Newest first, so records without a date (0) come after the dated ones. The comparison is signed:
// a stored value with its top bit set would count as negative and sort behind 0.
SInt32 CompareByDate(const void* a, const void* b) {
  SInt64 da = SInt64(UInt64(Rec(a)->date)), db = SInt64(UInt64(Rec(b)->date));
  if (da != db) return da > db ? -1 : 1;
  return CompareByName(a, b);
}

Size RecordSize(const void* record, Size available) { return shortcut_record_size(record, available); }

// ---- Navigation by name -------------------------------------------------------

enum class Want { NotBefore, After, Before };

// Looks through the whole list, because the list may be sorted by something other than the name or
// not at all. It keeps the closest record on the wanted side of the name, plus the smallest and
// largest names as a fallback. With Apple, Mango, Cherry at 1, 2, 3, the next after "Banana" first
// picks Mango, then Cherry as the closer one, and returns 3.
SInt32 Navigate(const ShortcutRecordList* list, const char* name, bool case_sensitive, Want want) {
  // The comparators take records, so the name is wrapped in one. With the other texts empty it may
  // be up to 509 bytes long and is cut beyond that.
  ShortcutRecord probe;
  shortcut_record_init(&probe);
  shortcut_record_set_name(&probe, name);
  // Type-to-select compares without the byte tie-break, so a record whose name is equal under the
  // chosen options counts as reached. The arrow keys need the tie-break: without it, names that
  // differ only in their bytes would be skipped over when stepping.
  auto compare = [&](const void* a, const void* b) -> SInt32 {
    if (want == Want::NotBefore)
      return Sign(
          compareStringsLocalizedOptions(shortcut_record_name(Rec(a)), shortcut_record_name(Rec(b)), case_sensitive));
    return case_sensitive ? CompareByNameExactly(a, b) : CompareByName(a, b);
  };
  SInt32 best = 0, smallest = 0, largest = 0;
  for (SInt32 position = 1; position <= list->count; ++position) {
    const void* record = recordListPtrAt(list, position);
    // Only a strictly smaller or larger name takes over, here and for best below, so of equal
    // names the first position wins.
    if (smallest == 0 || compare(record, recordListPtrAt(list, smallest)) < 0) smallest = position;
    if (largest == 0 || compare(record, recordListPtrAt(list, largest)) > 0) largest = position;
    SInt32 against_probe = compare(record, &probe);
    bool wanted = want == Want::NotBefore ? against_probe >= 0
                  : want == Want::After   ? against_probe > 0
                                          : against_probe < 0;
    if (!wanted) continue;
    if (best == 0) {
      best = position;
      continue;
    }
    SInt32 against_best = compare(record, recordListPtrAt(list, best));
    if (want == Want::Before ? against_best > 0 : against_best < 0) best = position;
  }
  // With nothing on the wanted side, the selection stays at the end it has reached: going forward
  // gives the last name in order, going back the first. In an empty list both are still 0.
  if (best != 0) return best;
  return want == Want::Before ? smallest : largest;
}

// ---- Passwords of stored URLs -------------------------------------------------

// Puts the password where the connection code looks for it: an internet
// password of host, user, empty path and port, authentication 'dflt'.
void KeepPasswordInKeychain(const RemoteItemSpec& spec) {
  SecKeychainRef keychain = nullptr;
  if (SecKeychainCopyDefault(&keychain) != noErr) {
    ReportSecretsNotSaved();
    return;
  }
  KeychainHolder holder(keychain, true);
  // The spec must have a password, which StoredURL has checked. Exceptions from the keychain calls
  // stop here, because shortcut_list_write_block disposes of its temporary list by hand and would
  // be left before doing so.
  try {
    std::optional<KeychainItemHolder> item = AddInternetPassword(
        holder, spec.GetHost(), spec.GetUser(), "", spec.GetPort(), spec.GetProtocol().GetKeychainProtocol(),
        kSecAuthenticationTypeDefault, *spec.GetPassword(), true);
    if (item) SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
  } catch (...) {
    LogCurrentException();
    ReportSecretsNotSaved();
  }
}

// The URL as a block keeps it: without its password, which goes to the
// keychain when the URL names one.
std::string StoredURL(const std::string& url) {
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(url, UTF8Only());
  // A URL that does not parse yields no host or user to file a password under, so the password is
  // cut out as text and nothing goes to the keychain.
  if (!spec) return URLWithoutStoredPassword(url);
  std::optional<std::string> password = spec->GetPassword();
  // An empty password is no secret, and "user@" is how it is written.
  if (!password || password->empty()) return url;
  // The result is not asked for: the password stays out of the block even when the keychain did
  // not take it, and the user is told from within.
  KeepPasswordInKeychain(*spec);
  return URLWithoutPassword(url);
}

}  // namespace

// ---- Records ------------------------------------------------------------------

void shortcut_record_init(ShortcutRecord* record) {
  // The zero fill also makes three empty texts, which the setters rely on, since they read all
  // three before changing one. A fresh record packs to 28 + 3 = 31 bytes.
  std::memset(record, 0, sizeof *record);
  record->size = -1;
  record->item_kind = -1;
  record->protection = 1;
}

Size shortcut_record_size(const void* record, Size available) {
  if (available < Size(kShortcutRecordHeaderSize)) return 0;
  size_t limit = size_t(std::min<Size>(available, Size(kShortcutRecordMaxSize)));
  const char* bytes = static_cast<const char*>(record);
  size_t at = kShortcutRecordHeaderSize;
  for (int text = 0; text < 3; ++text) {
    const void* end = std::memchr(bytes + at, 0, limit - at);
    if (end == nullptr) return 0;
    at = size_t(static_cast<const char*>(end) - bytes) + 1;
    // The first two texts may not end at the limit, as at least one more NUL has to follow. The
    // third may end exactly there.
    if (text < 2 && at >= limit) return 0;
  }
  return Size(at);
}

const char* shortcut_record_name(const ShortcutRecord* record) { return record->texts; }
// Found by walking over the name, so all texts must be terminated. The pointer leads into the
// record: setting the name moves the URL, and a pointer taken earlier no longer marks its start.
const char* shortcut_record_url(const ShortcutRecord* record) {
  const char* name = shortcut_record_name(record);
  return name + std::strlen(name) + 1;
}
const char* shortcut_record_extra(const ShortcutRecord* record) {
  const char* url = shortcut_record_url(record);
  return url + std::strlen(url) + 1;
}

void shortcut_record_set_name(ShortcutRecord* record, const char* name) {
  Texts t = ReadTexts(record);
  // The other two texts keep their full length and only the one being set gives way. With a URL of
  // 30 bytes and no extra text, room is 512 - 32 = 480, which leaves 479 bytes for the name and
  // one for its NUL.
  size_t room = kShortcutRecordTextSize - (t.url.size() + t.extra.size() + 2);
  t.name = Bounded(name, std::min(std::strlen(name) + 1, room));
  WriteTexts(record, t);
}

void shortcut_record_set_url(ShortcutRecord* record, const char* url) {
  // The texts are copied before anything is written, so url may itself point into this record. A
  // caller that cannot accept a shortened URL has to read it back and compare, as
  // shortcut_list_read_block does.
  Texts t = ReadTexts(record);
  size_t room = kShortcutRecordTextSize - (t.name.size() + 1) - (t.extra.size() + 1);
  t.url = Bounded(url, std::min(std::strlen(url) + 1, room));
  WriteTexts(record, t);
}

void shortcut_record_set_extra(ShortcutRecord* record, const char* extra) {
  Texts t = ReadTexts(record);
  size_t room = kShortcutRecordTextSize - (t.name.size() + 1) - (t.url.size() + 1);
  t.extra = Bounded(extra, std::min(std::strlen(extra) + 1, room));
  WriteTexts(record, t);
}

bool shortcut_record_matches(const ShortcutRecord* record, const char* text, bool case_sensitive, bool word_start) {
  for (const char* field : {shortcut_record_name(record), shortcut_record_url(record)})
    if (findTextInRange(text, field, 0, long(std::strlen(field)), case_sensitive, word_start) >= 0) return true;
  return false;
}

// ---- Lists ----------------------------------------------------------------------

RecordComparator shortcut_sort_comparator(SInt32 sort_key) {
  // The keys must stay in step with kShortcutSortKeyCount, which shortcut_list_set_sort_key uses
  // as its bound. Key 0 means unsorted and therefore has no comparator.
  switch (sort_key) {
    case 1: return CompareByName;
    case 2: return CompareBySecurity;
    case 3: return CompareBySize;
    case 4: return CompareByNameExactly;
    case 5: return CompareByHost;
    case 6: return CompareByUser;
    case 7: return CompareByPath;
    case 8: return CompareByPathExactly;
    case 9: return CompareByDate;
    default: return nullptr;
  }
}

// The caller owns the list and gives it back through shortcut_list_dispose. Null means that it
// could not be set up.
ShortcutRecordList* shortcut_list_new() {
  auto* list = new ShortcutRecordList;
  if (recordListNew(list, RecordSize, shortcut_sort_comparator) != noErr) {
    delete list;
    return nullptr;
  }
  return list;
}

ShortcutRecordList* shortcut_list_copy(const ShortcutRecordList* list) {
  auto* copy = new ShortcutRecordList;
  if (recordListCopy(copy, list) != noErr) {
    // Contents are released before the struct. This relies on recordListCopy leaving something
    // that can be disposed of even when it fails.
    recordListDispose(copy);
    delete copy;
    return nullptr;
  }
  return copy;
}

void shortcut_list_dispose(ShortcutRecordList* list) {
  if (list == nullptr) return;
  recordListDispose(list);
  delete list;
}

SInt32 record_list_count(const RecordList* list) { return list->count; }
void shortcut_list_clear(ShortcutRecordList* list) { recordListClear(list); }

bool shortcut_list_get(const ShortcutRecordList* list, SInt32 position, ShortcutRecord* record) {
  // The size passed is the room in the caller's struct, 540 bytes, which is also the most that
  // shortcut_record_size answers.
  return recordListGetAt(list, position, sizeof *record, record);
}
bool shortcut_list_remove(ShortcutRecordList* list, SInt32 position, ShortcutRecord* record) {
  return recordListDeleteAt(list, position, sizeof *record, record);
}
bool shortcut_record_by_id(const ShortcutRecordList* list, UInt32 id, ShortcutRecord* record) {
  return recordListGetByID(list, id, sizeof *record, record);
}
bool shortcut_record_delete(ShortcutRecordList* list, UInt32 id, ShortcutRecord* record) {
  return recordListDeleteByID(list, id, record != nullptr ? Size(sizeof *record) : 0, record);
}
SInt32 shortcut_record_replace(ShortcutRecordList* list, UInt32 id, const ShortcutRecord* record) {
  return recordListReplaceByID(list, id, record);
}
UInt32 shortcut_record_id_at(const ShortcutRecordList* list, SInt32 position) { return recordListIDAt(list, position); }

SInt32 shortcut_list_sort_key(const ShortcutRecordList* list) { return list->sortKey; }
void shortcut_list_set_sort_key(ShortcutRecordList* list, SInt32 key) {
  if (key >= 0 && key < kShortcutSortKeyCount) recordListSetSortKey(list, key);
}

SInt32 shortcut_list_add(ShortcutRecordList* list, const ShortcutRecord* record, UInt32* out_id) {
  if (list->sortKey == 0) return recordListAppend(list, record, out_id);
  return recordListInsertSorted(list, record, out_id, false);
}

SInt32 shortcut_list_append(ShortcutRecordList* list, const ShortcutRecord* record, UInt32* out_id) {
  // Inserting at a place would turn the list's sorting off.
  SInt32 key = list->sortKey;
  // With the key at 0 the record goes to the end, and the key is put back whether or not the
  // append worked. The list then names a sort key that its last record may not obey.
  list->sortKey = 0;
  SInt32 position = recordListAppend(list, record, out_id);
  list->sortKey = key;
  return position;
}

SInt32 shortcut_list_find_name(const ShortcutRecordList* list, const char* name, bool exact) {
  for (SInt32 position = 1; position <= list->count; ++position) {
    const char* candidate = shortcut_record_name(Rec(recordListPtrAt(list, position)));
    if (exact ? std::strcmp(candidate, name) == 0 : compareStringsLocalized(candidate, name, false) == 0)
      return position;
  }
  return 0;
}

SInt32 shortcut_list_find_from(const ShortcutRecordList* list, const char* name, bool case_sensitive) {
  return Navigate(list, name, case_sensitive, Want::NotBefore);
}
SInt32 shortcut_list_next(const ShortcutRecordList* list, const char* name, bool case_sensitive) {
  return Navigate(list, name, case_sensitive, Want::After);
}
SInt32 shortcut_list_previous(const ShortcutRecordList* list, const char* name, bool case_sensitive) {
  return Navigate(list, name, case_sensitive, Want::Before);
}

bool shortcut_record_id_matches(const ShortcutRecordList* list, UInt32 id, const char* text, bool case_sensitive,
                                bool word_start) {
  const void* record = recordListPtrByID(list, id);
  return record != nullptr && shortcut_record_matches(Rec(record), text, case_sensitive, word_start);
}

SInt32 shortcut_list_compare_ids(const ShortcutRecordList* list, UInt32 a, UInt32 b, SInt32 sort_key) {
  // The comparator follows the key passed in, not the list's own, so two records can be compared
  // in an order the list is not sorted by.
  return recordListCompareByID(list, a, b, shortcut_sort_comparator(sort_key));
}

OSErr shortcut_list_write_block(const ShortcutRecordList* list, Handle block) {
  // The block is made from a second list, so the records in memory keep their passwords for this
  // run. Once this list exists, every way out of the function must pass recordListDispose.
  RecordList stored;
  if (OSErr status = recordListNew(&stored, RecordSize, shortcut_sort_comparator); status != noErr) return status;
  OSErr status = noErr;
  for (SInt32 position = 1; position <= list->count && status == noErr; ++position) {
    ShortcutRecord record;
    if (!shortcut_list_get(list, position, &record)) continue;
    std::string url = StoredURL(shortcut_record_url(&record));
    shortcut_record_set_url(&record, url.c_str());
    record.reserved = 0;
    if (recordListAppend(&stored, &record, nullptr) < 0) status = memFullErr;
  }
  if (status == noErr) status = recordListFlatten(&stored, block, kBlockTag);
  recordListDispose(&stored);
  return status;
}

OSErr shortcut_list_read_block(ShortcutRecordList* list, Handle block) {
  if (OSErr status = recordListLoad(list, block, kBlockTag); status != noErr) return status;
  const EncodingList preferred = MakeEncodingList(CFStringEncoding(PreferredEncoding.Get()));
  // From the last to the first, as records are removed on the way.
  for (SInt32 position = list->count; position >= 1; --position) {
    ShortcutRecord record;
    if (!shortcut_list_get(list, position, &record)) continue;
    // This has to come before parsing, because a password written without encoding can keep an
    // otherwise good URL from being parsed.
    std::string url = URLWithoutStoredPassword(shortcut_record_url(&record));
    std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(url, UTF8Only());
    if (!spec) {
      spec = RemoteItemSpec::TryParseURL(url, preferred);
      std::optional<std::string> in_utf8;
      if (spec) {
        // A URL that cannot be expressed in UTF-8 leaves in_utf8 empty, and its record is then
        // removed like one that does not parse.
        try {
          in_utf8 = spec->GetURL(kCFStringEncodingUTF8, false, false);
        } catch (...) {
          LogCurrentException();
        }
      }
      if (!in_utf8) {
        recordListDeleteAt(list, position, 0, nullptr);
        continue;
      }
      url = *in_utf8;
    }
    // True after a dropped password as well as after a change of encoding. Records that need
    // neither are left alone.
    if (url != shortcut_record_url(&record)) {
      shortcut_record_set_url(&record, url.c_str());
      // A URL grown by its new encoding that no longer fits would be cut
      // into another item's URL.
      if (url != shortcut_record_url(&record) ||
          recordListReplaceByID(list, shortcut_record_id_at(list, position), &record) < 0)
        recordListDeleteAt(list, position, 0, nullptr);
    }
  }
  return noErr;
}

std::string URLWithoutStoredPassword(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find('/', start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" ends the user part, so one inside an unencoded password, as in "ann:p@ss@host",
  // is removed with it.
  size_t at = authority.rfind('@');
  if (at == std::string::npos && end != std::string::npos) {
    // Earlier versions wrote passwords without encoding them, so a "/" in
    // one ends the authority early ("ftp://ann:pa/ss@host/"). A colon whose
    // text is no port number then starts such a password; the user part
    // ends at the last "@" before the path that follows the host.
    size_t colon = authority.find(':');
    // A host in brackets is an IPv6 address, whose colons do not introduce a password.
    bool bracketed = !authority.empty() && authority[0] == '[';
    std::string after = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    bool port = after.size() <= 5 && after.find_first_not_of("0123456789") == std::string::npos;
    size_t first_at = url.find('@', end);
    if (colon == std::string::npos || bracketed || port || first_at == std::string::npos) return url;
    size_t path = url.find('/', first_at);
    size_t last_at = url.rfind('@', path == std::string::npos ? std::string::npos : path - 1);
    return url.substr(0, start + colon) + ":" + url.substr(last_at);
  }
  if (at == std::string::npos) return url;
  size_t colon = authority.find(':');
  // A colon behind the "@" belongs to the port, as in "ann@host:21", and there is no password to
  // remove.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, start) + authority.substr(0, colon) + ":" + authority.substr(at) +
         (end == std::string::npos ? "" : url.substr(end));
}
