/*
 * Gives the protocol objects their common state and the decisions taken from it: waking the owner,
 * judging the server type and choosing the first byte of a download. The owner hands over what it
 * expects of a file before a retrieve; the retrieve takes this once, through
 * checked_restart_offset or take_listed_size, and it is cleared so that a later file cannot
 * inherit it. A server that ignored a restart point is remembered for later retrieves. The listing
 * and silence limits belong to the whole program, not to one connection.
 */
#include "net/protocol.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "net/ItemRecords.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

GFTP::GFTP()
    : fWakeNow(nullptr),
      fWakeAt(nullptr),
      fCancelWake(nullptr),
      fReference(0),
      fServerType(kServerUnknown),
      fMacBinaryAccepted(false),
      fServerToServerAllowed(false),
      fDataAddress(0),
      fDataPort(0),
      fRetryCount(0),
      fRedialTime(0),
      fExpectedSize(0),
      fExpectedDate(0) {
  std::memset(fReplyText, 0, sizeof fReplyText);
}

GFTP::~GFTP() = default;

void GFTP::set_callbacks(WakeNowCallback wake_now, WakeAtCallback wake_at, CancelWakeCallback cancel_wake,
                         UInt32 reference) {
  fWakeNow = wake_now;
  fWakeAt = wake_at;
  fCancelWake = cancel_wake;
  fReference = reference;
}

void GFTP::wake_now() {
  if (fWakeNow != nullptr) fWakeNow(this, fReference);
}

void GFTP::wake_at(UInt32 tick_time) {
  if (fWakeAt != nullptr) fWakeAt(this, tick_time, fReference);
}

void GFTP::cancel_wake() {
  if (fCancelWake != nullptr) fCancelWake(this, fReference);
}

void GFTP::set_retry_count(UInt32 count) { fRetryCount = count; }

// Codes run up to kServerPSOS (17), so 16 and the unknown type 0 count as Unix-like, while -1
// becomes 4294967295 and does not. A new code above 17 stays outside until the bound in the
// default case moves.
bool UnixLikeServerType(SInt32 server_type) {
  // Negative codes count as large unsigned ones: not Unix-like.
  switch (UInt32(server_type)) {
    case kServerVMS:
    case kServerVMCMS:
    case kServerDCTS:
    case kServerMVS: return false;
    default: return UInt32(server_type) <= UInt32(kServerPSOS);
  }
}

bool GFTP::unix_like_server() { return UnixLikeServerType(fServerType); }

bool GFTP::supports_unix_listing() { return unix_like_server(); }

UInt32 GFTP::direct_transfer_address() { return 0; }

SInt16 GFTP::check_name(const char*) { return 0; }

void GFTP::expect_resumed_file(UInt64 size, SInt64 date) {
  fExpectedSize = size;
  fExpectedDate = date;
}

void GFTP::expect_listed_size(const char* name, UInt64 size) {
  fListedName = size > 0 && name != nullptr ? name : "";
  fListedSize = fListedName.empty() ? 0 : size;
}

// Used up even on a mismatch: after 500 bytes are expected for "a.txt", a call for "b.txt" gives
// 0, and so does a following call for "a.txt".
UInt64 GFTP::take_listed_size(const char* name, UInt64 offset) {
  const UInt64 size = offset == 0 && name != nullptr && fListedName == name ? fListedSize : 0;
  fListedName.clear();
  fListedSize = 0;
  return size;
}

void GFTP::name_item(const item_rec* item) { fNamedItem = item; }

// The pointer returned leads to fNamedItemBytes, which the next successful call overwrites.
// *folder counts only with a non-null result, since it is filled before the bytes are checked.
const std::string* GFTP::named_item_bytes(const std::string& argument, std::string* folder) {
  folder->clear();
  if (fNamedItem == nullptr) return nullptr;
  // Read at each command: the record changes as the window goes from item to item.
  std::optional<std::string> bytes = item_name_bytes(fNamedItem);
  if (!bytes) return nullptr;
  const std::string name = fNamedItem->name;
  if (argument != name) {
    // A path whose last part is the item.
    const size_t length = name.size();
    // The length test comes first because the index would wrap below zero without it. With the
    // item "a.txt", "docs/a.txt" gives the folder "docs/", while "xa.txt" fails on the missing
    // slash.
    if (argument.size() <= length || argument[argument.size() - length - 1] != '/' ||
        argument.compare(argument.size() - length, length, name) != 0)
      return nullptr;
    folder->assign(argument, 0, argument.size() - length);
  }
  if (!name_bytes_read_as(*bytes, name)) return nullptr;
  fNamedItemBytes = std::move(*bytes);
  return &fNamedItemBytes;
}

bool GFTP::name_bytes_read_as(const std::string&, const std::string&) { return false; }

std::string ResumeRefusalReason(UInt64 offset, SInt64 remote_size, SInt64 remote_date, UInt64 expected_size,
                                SInt64 expected_date) {
  char reason[200];
  if (remote_size >= 0 && offset > UInt64(remote_size)) {
    std::snprintf(reason, sizeof reason,
                  "the file on the server (%llu bytes) is shorter than the part already downloaded (%llu bytes)",
                  static_cast<unsigned long long>(remote_size), static_cast<unsigned long long>(offset));
    return reason;
  }
  // The test for 0 or more has to precede the cast: an unknown size of -1 would become the largest
  // UInt64 and differ from the expected size.
  if (remote_size >= 0 && expected_size != 0 && UInt64(remote_size) != expected_size) {
    std::snprintf(reason, sizeof reason,
                  "the file on the server is now %llu bytes long; it was %llu bytes when the download stopped",
                  static_cast<unsigned long long>(remote_size), static_cast<unsigned long long>(expected_size));
    return reason;
  }
  if (remote_date > 0 && expected_date > 0 && remote_date != expected_date)
    return "the file on the server was changed after the download stopped";
  return {};
}

// Both expectations are copied and cleared before the first return, so a retrieve from byte 0 uses
// them up too.
UInt64 GFTP::checked_restart_offset(const char* name, UInt64 offset, SInt64 remote_size, SInt64 remote_date) {
  const UInt64 expected_size = fExpectedSize;
  const SInt64 expected_date = fExpectedDate;
  fExpectedSize = 0;
  fExpectedDate = 0;
  fResumeRefusal.clear();
  if (offset == 0) return 0;
  fResumeRefusal = fRestartNotKept;
  if (fResumeRefusal.empty())
    fResumeRefusal = ResumeRefusalReason(offset, remote_size, remote_date, expected_size, expected_date);
  if (!fResumeRefusal.empty()) {
    transcript_printf("Cannot resume \"%s\": %s; downloading it again from the start\n", name, fResumeRefusal.c_str());
    return 0;
  }
  if (remote_size < 0 && remote_date <= 0)
    transcript_printf("Resuming \"%s\" at byte %llu without a check: the server tells neither size nor date\n", name,
                      static_cast<unsigned long long>(offset));
  return offset;
}

// Two copies are needed: checked_restart_offset clears fResumeRefusal at each retrieve, then fills
// it again from fRestartNotKept.
void GFTP::restart_not_kept(const std::string& reason) {
  fRestartNotKept = reason;
  fResumeRefusal = reason;
  transcript_printf("Restart points are not asked for again: %s\n", reason.c_str());
}

namespace {

constexpr SInt32 kMaxListingEntries = 5000000;
SInt32 sListingEntryLimit = kMaxListingEntries;

}  // namespace

SInt32 listing_entry_limit() { return sListingEntryLimit; }

void set_listing_entry_limit_for_testing(SInt32 limit) {
  sListingEntryLimit = limit > 0 ? limit : kMaxListingEntries;
}

std::string listing_too_long_text() {
  // The limit goes in after translation, so a translated text has to keep the %1% placeholder.
  return (boost::format(Localize("The listing has more than %1% entries; the rest was not read.",
                                 "FTP error: a listing longer than any real folder")) %
          sListingEntryLimit)
      .str();
}

namespace {

constexpr UInt32 kDefaultSilenceLimitTicks = 60 * 60;

// Sixty ticks make a second, rounded to the nearest: 0.5 gives 30, 0.001 gives 0. The cap of a
// day, 5184000 ticks, keeps the conversion within UInt32; NaN fails the comparison and gives 0.
UInt32 TicksOf(double seconds) { return seconds > 0 ? UInt32(std::min(seconds, 86400.0) * 60 + 0.5) : 0; }

UInt32 InitialSilenceLimit() {
  // Only for tests of the whole program; a value that does not read as a
  // positive number leaves the default.
  if (const char* text = std::getenv("QUOLT_SILENCE_LIMIT"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && TicksOf(seconds) > 0) return TicksOf(seconds);
  }
  return kDefaultSilenceLimitTicks;
}

UInt32 sSilenceLimitTicks = InitialSilenceLimit();

}  // namespace

UInt32 silence_limit_ticks() { return sSilenceLimitTicks; }

void set_silence_limit_for_testing(double seconds) {
  UInt32 ticks = TicksOf(seconds);
  sSilenceLimitTicks = ticks > 0 ? ticks : kDefaultSilenceLimitTicks;
}

// Rounds to the nearest second: 90 ticks give 2, while 29 give 0 and are raised to 1.
unsigned silence_limit_seconds() { return std::max(1u, unsigned((sSilenceLimitTicks + 30) / 60)); }
