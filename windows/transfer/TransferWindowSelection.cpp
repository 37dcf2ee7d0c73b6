#include "windows/transfer/TransferWindowSelection.h"

#include "core/Collation.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionStates.h"
#include "engine/SecurityLock.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "net/ItemRecordsSort.h"
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "platform/UnicodeUtilities/CollationKeys.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QApplication>
#include <QTimer>

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The typing buffer that every window shares: a pause longer than the
// double-click interval starts a new name.
struct TypingBuffer {
  std::u16string characters;
  UInt32 last_tick = 0;
};
constexpr size_t kTypingBufferSize = 256;

TypingBuffer& Typing() {
  static TypingBuffer buffer;
  return buffer;
}

std::string PString(const Str255 text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

std::string Thousands(SInt32 value) {
  Str255 text;
  formatWithThousands(UInt64(value < 0 ? 0 : value), text);
  return PString(text);
}

std::string Fill(const std::string& format, const std::string& value) { return (boost::format(format) % value).str(); }

// Makes the item at a position of file_list the only selected one and
// scrolls it into view.
void SelectOnly(TransferWindow* tw, SInt32 position) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr || tw->file_list == nullptr || position < 1) return;
  DataBrowserItemID id = item_id_at(tw->file_list, position);
  if (id == 0) return;
  ControlRef list = object->List().Get();
  Utilities::ThrowIfOSStatus(SetDataBrowserSelectedItems(list, 1, &id, kDataBrowserItemsAssign));
  Utilities::ThrowIfOSStatus(RevealDataBrowserItem(list, id, kNameColumnProperty, kDataBrowserRevealOnly));
}

// The first selected item in row order, by its row and name.
bool FirstSelected(TransferWindow* tw, UInt32* id, std::string* name) {
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, true);
  item_rec item;
  bool found = next_item(&iterator, nullptr, id, &item);
  end_item_iteration(&iterator);
  if (found && name != nullptr) *name = item.name;
  return found;
}

std::string ToUTF8(const std::u16string& text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdString();
}

// The position of the name that sorts last.
SInt32 LastByName(const RecordList* list, bool exact) {
  SInt32 last = -1;
  item_rec best, item;
  for (SInt32 row = 1; get_item_at_row(list, row, &item); ++row) {
    if (last > 0 && (exact ? compare_item_names_exact(&item, &best) : compare_item_names(&item, &best)) <= 0) continue;
    best = item;
    last = row;
  }
  return last;
}

const char* NameAtRow(const RecordList* list, SInt32 row) {
  return static_cast<const char*>(recordListPtrAt(list, row)) + kItemHeaderSize;
}

// The names of a list, in row order, as one number: the index below is
// used only while its list's names are the ones it was made from. Reading
// every name costs far less than comparing them. A digest starts from the
// list's count and takes in the names one after another.
UInt64 NamesDigestStart(const RecordList* list) { return 1469598103934665603ull ^ UInt64(list->count); }

UInt64 NamesDigestWith(UInt64 digest, const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name);; ++c) {
    digest = (digest ^ *c) * 1099511628211ull;
    if (*c == 0) break;
  }
  return digest;
}

// The digest of the names of the first `rows` rows.
UInt64 NamesDigest(const RecordList* list, size_t rows) {
  UInt64 digest = NamesDigestStart(list);
  for (size_t row = 1; row <= rows; ++row) digest = NamesDigestWith(digest, NameAtRow(list, SInt32(row)));
  return digest;
}

// A list's rows in the plain order of their names, case aside, then case,
// then row: the order in which the typed text's nearest name is the first
// one not before it. Made in steps, each ending when its time is up, so that
// a long list's index is made between other events once the list is read,
// and the first key finds it made.
using IndexClock = std::chrono::steady_clock;

// The rows are ordered by their names' collation keys a window at a time
// (key_window), those alike so far by the windows that follow (kDeeper,
// then kRuns and kMerges over them again); once they are ordered, the names
// are read again (kCheck) and the index is kept only when they are still
// the ones it was made from.
enum class IndexPhase { kNone, kKeys, kRuns, kMerges, kGroups, kDeeper, kCheck, kMade };

// Room for rows that is not written until it is used: a million rows'
// worth written at once took a long turn of the loop in fresh memory.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using IndexRows = std::vector<SInt32, UnwrittenAllocator<SInt32>>;

// Rows up to an end whose keys are alike before a depth.
struct AlikeRows {
  size_t end = 0, depth = 0;
};

struct NameIndex {
  const RecordList* list = nullptr;
  SInt32 count = -1;
  // Of the names the index is made from, taken in as their keys are made
  // (the first `digested` rows); in kCheck, of the names read again so far.
  UInt64 digest = 0, check = 0;
  size_t digested = 0;
  IndexPhase phase = IndexPhase::kNone;
  IndexRows rows;
  // While it is made: each row's key window, by row; the shorter of two
  // runs being merged, and whether it is the one on the right;
  // the ranges of rows alike so far, the innermost last; the range being
  // ordered ([low, high)), the depth its windows start at and, when that
  // depth was guessed from a few of its keys, the bytes before it that
  // every key of the range must have; where the step that comes next goes
  // on.
  std::vector<UInt64> windows;
  IndexRows merged;
  bool merging_back = false;
  std::vector<AlikeRows> alike;
  size_t low = 0, high = 0, depth = 0;
  std::string shared;
  bool keys_sampled = false;
  size_t at = 0, width = 0, left = 0, right = 0, out = 0;
};

NameIndex& TypedNameIndex() {
  static NameIndex index;
  return index;
}

// The UTF-16 form of the name, its bytes widened when they are ASCII.
void NameToUTF16(const char* name, std::string& out) {
  out.clear();
  for (const char* c = name; *c != 0; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 0x80) {
      out = UTF8ToUTF16String(name);
      return;
    }
    const UniChar unit = byte;
    out.append(reinterpret_cast<const char*>(&unit), sizeof unit);
  }
}

// The collation key that orders the name, case aside. False when it cannot
// be made.
bool NameKey(const char* name, std::string& unicode, std::string& key) {
  NameToUTF16(name, unicode);
  return QuoltUCCollationKey(kPlainCollateOptions | kUCCollateCaseInsensitiveMask,
                             reinterpret_cast<const UniChar*>(unicode.data()), UniCharCount(unicode.size() / 2), key);
}

// Rows sorted first in runs of this many, then merged.
constexpr size_t kIndexRun = 512;
// Units of work between looks at the clock.
constexpr size_t kIndexKeysPerLook = 64;
constexpr size_t kIndexMergesPerLook = 4096;
constexpr size_t kIndexChecksPerLook = 4096;

void StartNameIndex(NameIndex& index, const RecordList* list) {
  index = NameIndex();
  index.list = list;
  index.count = list->count;
  index.digest = NamesDigestStart(list);
  index.phase = IndexPhase::kKeys;
  index.windows.reserve(size_t(list->count));
  index.rows.reserve(size_t(list->count));
}

// The pair of runs that starts at index.at: the shorter is put aside and
// the pair merged in place, from its start when the left one is put aside
// (left: the next row put aside, right: the next row of the right run, out:
// where the next row goes) and from its end otherwise (left: the end of what
// is left of the left run, right: how many rows put aside are still to go,
// out: the end of the rows still to be written). The room put aside is at most half the
// rows, where merging them into another buffer took as much as them all.
void BeginMerge(NameIndex& index) {
  const size_t m = index.high - index.low;
  const size_t middle = std::min(index.at + index.width, m), end = std::min(index.at + 2 * index.width, m);
  SInt32* rows = index.rows.data() + index.low;
  index.merging_back = end - middle < middle - index.at;
  if (!index.merging_back) {
    std::copy(rows + index.at, rows + middle, index.merged.begin());
    index.left = 0;
    index.right = middle;
    index.out = index.at;
  } else {
    std::copy(rows + middle, rows + end, index.merged.begin());
    index.left = middle;
    index.right = end - middle;
    index.out = end;
  }
}

// The room the shorter runs of all the merges of m rows take at most.
size_t MergeRoom(size_t m) {
  size_t room = 0;
  for (size_t width = kIndexRun; width < m; width *= 2) room = std::max(room, std::min(width, m - width));
  return room;
}

// The rows index.low to index.high, alike before `depth` in their keys,
// are to be told apart by their windows from a depth on: from where a few
// of their keys part when that is further.
bool BeginDeeper(NameIndex& index, const RecordList* list, size_t depth) {
  index.at = index.low;
  std::string unicode;
  auto sample = [&](size_t place, std::string& key) {
    return NameKey(NameAtRow(list, index.rows[index.low + place]), unicode, key);
  };
  if (!sampled_key_start(index.high - index.low, sample, index.shared)) return false;
  if (index.shared.size() <= depth) index.shared.clear();
  index.depth = index.shared.empty() ? depth : index.shared.size();
  return true;
}

enum class IndexProgress { kMore, kMade, kFailed };

// Works on the index until it is made or the time is up (at least one unit
// of work is done). Orders the rows by collation keys made once each for
// every depth their names are alike to: comparing the names themselves, a
// million times over, took most of a second for a long list. With
// names_checked (the names were compared with the digest in this same
// turn) the names are not read again.
IndexProgress MakeNameIndex(NameIndex& index, const RecordList* list, IndexClock::time_point until,
                            bool names_checked) {
  auto time_up = [&] { return IndexClock::now() >= until; };
  auto less = [&](SInt32 a, SInt32 b) {
    const UInt64 x = index.windows[size_t(a - 1)], y = index.windows[size_t(b - 1)];
    return x != y ? x < y : a < b;
  };
  // Names whose keys are the same: in their case-sensitive order, then by
  // row.
  auto same_key_less = [&](SInt32 a, SInt32 b) {
    const SInt32 order = compareStringsLocalizedOptions(NameAtRow(list, a), NameAtRow(list, b), true);
    return order != 0 ? order < 0 : a < b;
  };
  const size_t n = size_t(index.count);
  std::string unicode, key;
  if (index.phase == IndexPhase::kKeys) {
    // Names with a long start in common are told apart from where a few of
    // them part.
    if (!index.keys_sampled) {
      index.keys_sampled = true;
      auto sample = [&](size_t place, std::string& sampled) {
        return NameKey(NameAtRow(list, SInt32(place + 1)), unicode, sampled);
      };
      if (!sampled_key_start(n, sample, index.shared)) return IndexProgress::kFailed;
      index.depth = index.shared.size();
    }
    while (index.at < n) {
      for (size_t done = 0; done < kIndexKeysPerLook && index.at < n; ++done, ++index.at) {
        const char* name = NameAtRow(list, SInt32(index.at + 1));
        if (!NameKey(name, unicode, key)) return IndexProgress::kFailed;
        // A name that parts from the sampled ones before their common
        // start: the windows are taken from the keys' first bytes.
        if (key.compare(0, index.shared.size(), index.shared) != 0) {
          index.shared.clear();
          index.depth = 0;
          index.windows.clear();
          index.rows.clear();
          index.digest = NamesDigestStart(list);
          index.digested = 0;
          index.at = 0;
          break;
        }
        index.digest = NamesDigestWith(index.digest, name);
        index.digested = index.at + 1;
        index.windows.push_back(key_window(key.data(), key.size(), index.depth));
        index.rows.push_back(SInt32(index.at + 1));
      }
      if (index.at < n && time_up()) return IndexProgress::kMore;
    }
    index.alike.push_back({n, index.depth});
    index.shared.clear();
    index.low = 0;
    index.high = n;
    index.phase = IndexPhase::kRuns;
    index.at = 0;
    if (time_up()) return IndexProgress::kMore;
  }
  while (index.phase == IndexPhase::kRuns || index.phase == IndexPhase::kMerges || index.phase == IndexPhase::kGroups ||
         index.phase == IndexPhase::kDeeper) {
    if (index.phase == IndexPhase::kRuns) {
      while (index.at < index.high) {
        const auto run = index.rows.begin() + std::ptrdiff_t(index.at);
        index.at = std::min(index.at + kIndexRun, index.high);
        std::sort(run, index.rows.begin() + std::ptrdiff_t(index.at), less);
        if (index.at < index.high && time_up()) return IndexProgress::kMore;
      }
      index.phase = IndexPhase::kMerges;
      index.merged.resize(MergeRoom(index.high - index.low));
      index.width = kIndexRun;
      index.at = 0;
      if (index.width < index.high - index.low) BeginMerge(index);
    }
    if (index.phase == IndexPhase::kMerges) {
      const size_t m = index.high - index.low;
      SInt32* rows = index.rows.data() + index.low;
      const SInt32* aside = index.merged.data();
      while (index.width < m) {
        const size_t middle = std::min(index.at + index.width, m), end = std::min(index.at + 2 * index.width, m);
        bool pair_done;
        if (!index.merging_back) {
          const size_t put_aside = middle - index.at;
          for (size_t done = 0; done < kIndexMergesPerLook && index.left < put_aside; ++done)
            rows[index.out++] = index.right < end && less(rows[index.right], aside[index.left]) ? rows[index.right++]
                                                                                                : aside[index.left++];
          // The rest of the right run is in its place.
          pair_done = index.left == put_aside;
        } else {
          for (size_t done = 0; done < kIndexMergesPerLook && index.right > 0; ++done)
            rows[--index.out] = index.left > index.at && less(aside[index.right - 1], rows[index.left - 1])
                                    ? rows[--index.left]
                                    : aside[--index.right];
          // The rest of the left run is in its place.
          pair_done = index.right == 0;
        }
        if (pair_done) {
          index.at = end;
          // A run without a pair stays as it is until the next width.
          if (index.at + index.width >= m) {
            index.width *= 2;
            index.at = 0;
          }
          if (index.width < m) BeginMerge(index);
        }
        if (index.width < m && time_up()) return IndexProgress::kMore;
      }
      index.merged = IndexRows();
      index.phase = IndexPhase::kGroups;
      index.at = index.low;
      if (time_up()) return IndexProgress::kMore;
    }
    if (index.phase == IndexPhase::kGroups) {
      size_t looked = 0;
      while (!index.alike.empty() && index.phase == IndexPhase::kGroups) {
        const AlikeRows range = index.alike.back();
        if (index.at >= range.end) {
          index.alike.pop_back();
          continue;
        }
        const UInt64 window = index.windows[size_t(index.rows[index.at] - 1)];
        size_t end = index.at + 1;
        while (end < range.end && index.windows[size_t(index.rows[end] - 1)] == window) ++end;
        looked += end - index.at;
        if (end - index.at > 1 && key_goes_on(window)) {
          index.low = index.at;
          index.high = end;
          if (!BeginDeeper(index, list, range.depth + kKeyWindowBytes)) return IndexProgress::kFailed;
          index.phase = IndexPhase::kDeeper;
          break;
        }
        if (end - index.at > 1)
          std::sort(index.rows.begin() + std::ptrdiff_t(index.at), index.rows.begin() + std::ptrdiff_t(end),
                    same_key_less);
        index.at = end;
        if (looked >= kIndexChecksPerLook) {
          looked = 0;
          if (time_up()) return IndexProgress::kMore;
        }
      }
      if (index.alike.empty()) {
        index.phase = IndexPhase::kCheck;
        index.at = 0;
        index.check = NamesDigestStart(list);
        index.windows = std::vector<UInt64>();
        index.alike = std::vector<AlikeRows>();
        break;
      }
      if (time_up()) return IndexProgress::kMore;
    }
    if (index.phase == IndexPhase::kDeeper) {
      while (index.at < index.high) {
        for (size_t done = 0; done < kIndexKeysPerLook && index.at < index.high; ++done, ++index.at) {
          const SInt32 row = index.rows[index.at];
          if (!NameKey(NameAtRow(list, row), unicode, key)) return IndexProgress::kFailed;
          // A key that parts from the others before the guessed depth: the
          // range is gone over again from the depth known to be shared.
          if (!index.shared.empty() && key.compare(0, index.shared.size(), index.shared) != 0) {
            index.depth = index.alike.back().depth + kKeyWindowBytes;
            index.shared.clear();
            index.at = index.low;
            break;
          }
          index.windows[size_t(row - 1)] = key_window(key.data(), key.size(), index.depth);
        }
        if (index.at < index.high && time_up()) return IndexProgress::kMore;
      }
      index.alike.push_back({index.high, index.depth});
      index.shared.clear();
      index.phase = IndexPhase::kRuns;
      index.at = index.low;
      if (time_up()) return IndexProgress::kMore;
    }
  }
  if (index.phase == IndexPhase::kCheck && !names_checked) {
    while (index.at < n) {
      for (size_t done = 0; done < kIndexChecksPerLook && index.at < n; ++done, ++index.at)
        index.check = NamesDigestWith(index.check, NameAtRow(list, SInt32(index.at + 1)));
      if (index.at < n && time_up()) return IndexProgress::kMore;
    }
    // The names changed between the steps.
    if (index.check != index.digest) {
      StartNameIndex(index, list);
      return IndexProgress::kMore;
    }
  }
  index.phase = IndexPhase::kMade;
  return IndexProgress::kMade;
}

bool WithinPause(UInt32 tick) { return tick - Typing().last_tick <= type_select_pause_ticks(); }

}  // namespace

namespace {

// Goes on with the index of the list's names, started anew when the list is
// not the one it is being made from. The names are compared with those it
// is made from before it is used (a key), and read again in steps once its
// rows are ordered: between steps only the list and its count are looked
// at, as reading every name at each step would double a long list's work,
// and reading them all in one step made a long turn of the loop.
IndexProgress MakeTypedNames(const RecordList* list, IndexClock::time_point until, bool for_a_key) {
  NameIndex& index = TypedNameIndex();
  if (index.list != list || index.count != list->count) {
    StartNameIndex(index, list);
  } else if (for_a_key || index.phase == IndexPhase::kMade) {
    if (NamesDigest(list, index.digested) != index.digest)
      StartNameIndex(index, list);
    else if (index.phase == IndexPhase::kMade)
      return IndexProgress::kMade;
  }
  // A key's index is made in this turn, from names just compared.
  IndexProgress progress = MakeNameIndex(index, list, until, for_a_key);
  if (progress == IndexProgress::kFailed) index = NameIndex();
  return progress;
}

// How long one step of making the index may take while the window waits
// for nothing else.
constexpr auto kIndexStep = std::chrono::milliseconds(8);
// How often a window that is busy is looked at again.
constexpr int kIndexBusyRecheckMilliseconds = 250;

// The window whose names are indexed between events, by its key (a window
// closed meanwhile is not found), and whether a step is on its way.
struct IndexTask {
  UInt32 key = 0;
  bool queued = false;
};

IndexTask& TypedNamesTask() {
  static IndexTask task;
  return task;
}

void QueueTypedNamesStep(int delay_milliseconds);

// One step: the listing over and the window quiet, the index is worked on
// for a short while; the next step follows unless it is made.
void TypedNamesStep() {
  IndexTask& task = TypedNamesTask();
  task.queued = false;
  TransferWindow* tw = find_window_by_key(task.key);
  if (tw == nullptr || tw->file_list == nullptr || tw->file_list->count <= 0) return;
  // Rows still arriving would make the index stale before it is done.
  if (!conn_state_is_quiet(tw->quolt_state)) {
    QueueTypedNamesStep(kIndexBusyRecheckMilliseconds);
    return;
  }
  try {
    if (MakeTypedNames(tw->file_list, IndexClock::now() + kIndexStep, false) == IndexProgress::kMore)
      QueueTypedNamesStep(0);
  } catch (...) {
    LogCurrentException();
  }
}

void QueueTypedNamesStep(int delay_milliseconds) {
  IndexTask& task = TypedNamesTask();
  if (task.queued || qApp == nullptr) return;
  task.queued = true;
  QTimer::singleShot(delay_milliseconds, qApp, TypedNamesStep);
}

// The window's names are indexed ahead of the first key, a long listing's
// included, unless the index is already made or being made for its list.
void PrepareTypedNames(TransferWindow* tw) {
  if (tw->file_list == nullptr || tw->file_list->count <= 0) return;
  const NameIndex& index = TypedNameIndex();
  IndexTask& task = TypedNamesTask();
  if (index.list == tw->file_list && index.count == tw->file_list->count &&
      (index.phase == IndexPhase::kMade || (task.queued && task.key == tw->stream_key)))
    return;
  task.key = tw->stream_key;
  QueueTypedNamesStep(0);
}

}  // namespace

SInt32 typed_name_row(const RecordList* list, const char* text) {
  if (list == nullptr || list->count <= 0) return -1;
  if (MakeTypedNames(list, IndexClock::time_point::max(), true) != IndexProgress::kMade)
    return nearest_item_at_or_after(list, text, false);
  const NameIndex& index = TypedNameIndex();
  auto before = [&](SInt32 row, const char* other) {
    return compareStringsLocalizedOptions(NameAtRow(list, row), other, false) < 0;
  };
  auto found = std::lower_bound(index.rows.begin(), index.rows.end(), text, before);
  // Every name comes before the text: the first row of the greatest name.
  if (found == index.rows.end())
    found = std::lower_bound(index.rows.begin(), index.rows.end(), NameAtRow(list, index.rows.back()), before);
  return *found;
}

Boolean typed_name_index_made(const RecordList* list) {
  const NameIndex& index = TypedNameIndex();
  return list != nullptr && index.list == list && index.count == list->count && index.phase == IndexPhase::kMade;
}

Boolean make_typed_name_index(const RecordList* list, double seconds) {
  if (list == nullptr || list->count <= 0) return true;
  const auto until = IndexClock::now() + std::chrono::duration_cast<IndexClock::duration>(
                                             std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  return MakeTypedNames(list, until, false) != IndexProgress::kMore;
}

void select_all_items(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  ControlRef list = object->List().Get();
  Handle ids = NewHandle(0);
  OSStatus status = GetDataBrowserItems(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, ids);
  if (status == noErr)
    status = SetDataBrowserSelectedItems(list, UInt32(GetHandleSize(ids) / sizeof(DataBrowserItemID)),
                                         reinterpret_cast<const DataBrowserItemID*>(*ids), kDataBrowserItemsAssign);
  DisposeHandle(ids);
  Utilities::ThrowIfOSStatus(status);
}

void select_no_items(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  Utilities::ThrowIfOSStatus(SetDataBrowserSelectedItems(object->List().Get(), 0, nullptr, kDataBrowserItemsAssign));
}

UInt32 type_select_pause_ticks() { return UInt32(QApplication::doubleClickInterval()) * 60 / 1000; }

bool type_select(TransferWindow* tw, const UniChar* characters, UInt32 count, UInt32 tick, UInt32 modifiers) {
  TypingBuffer& typing = Typing();
  const bool command = (modifiers & cmdKey) != 0;
  // A space right after other keys is part of the name.
  const bool typed_space =
      count == 1 && characters[0] == u' ' && !typing.characters.empty() && WithinPause(tick) && !command;
  if (count == 1 && characters[0] == u' ' && !typed_space) {
    // A space after a pause shows the selection instead of being typed.
    typing.characters.clear();
    UInt32 id = 0;
    if (FirstSelected(tw, &id, nullptr) && ObjectOf(tw) != nullptr)
      Utilities::ThrowIfOSStatus(
          RevealDataBrowserItem(ObjectOf(tw)->List().Get(), id, kNameColumnProperty, kDataBrowserRevealOnly));
    return true;
  }
  if (count == 1 && characters[0] == u'\t') {
    typing.characters.clear();
    if (tw->file_list == nullptr) return false;
    std::string name;
    const bool selected = FirstSelected(tw, nullptr, &name);
    const bool exact = CaseSensitiveNames.Get();
    SInt32 position;
    if (!(modifiers & shiftKey))
      position = next_item_after(tw->file_list, name.c_str(), exact);
    else if (selected)
      position = previous_item_before(tw->file_list, name.c_str(), exact);
    else
      position = LastByName(tw->file_list, exact);  // nothing is before the empty name
    if (position < 1) return false;
    SelectOnly(tw, position);
    return true;
  }
  if (count >= 1 && (characters[0] > 32 || typed_space) && characters[0] != 127 && !command &&
      tw->quolt_state != kNotConnected) {
    if (!WithinPause(tick)) typing.characters.clear();
    typing.last_tick = tick;
    for (UInt32 i = 0; i < count && typing.characters.size() < kTypingBufferSize; ++i)
      typing.characters.push_back(char16_t(characters[i]));
    if (tw->file_list != nullptr) {
      SInt32 position = typed_name_row(tw->file_list, ToUTF8(typing.characters).c_str());
      if (position >= 1) SelectOnly(tw, position);
    }
    return true;
  }
  typing.characters.clear();
  return false;
}

bool text_input_handler(TransferWindow* tw, const Utilities::EventRef& event) {
  // A name edited in place takes what is typed.
  if (TransferWindowObject* object = ObjectOf(tw)) {
    DataBrowserItemID editing = kDataBrowserNoItem;
    if (GetDataBrowserEditItem(object->List().Get(), &editing, nullptr) == noErr && editing != kDataBrowserNoItem)
      return false;
  }
  ByteCount size = 0;
  if (GetEventParameter(event.Get(), kEventParamTextInputSendText, typeUnicodeText, nullptr, 0, &size, nullptr) !=
          noErr ||
      size < sizeof(UniChar))
    return false;
  std::vector<UniChar> text(size / sizeof(UniChar));
  Utilities::ThrowIfOSStatus(GetEventParameter(event.Get(), kEventParamTextInputSendText, typeUnicodeText, nullptr,
                                               text.size() * sizeof(UniChar), nullptr, text.data()));
  const UInt32 tick = UInt32(GetEventTime(event.Get()) * 60);
  UInt32 modifiers = 0;
  if (auto keyboard = event.GetOptionalParameter<Utilities::eventParamTextInputSendKeyboardEvent>()) {
    if (auto from_key = keyboard->GetOptionalParameter<Utilities::eventParamKeyModifiers>()) modifiers = *from_key;
    // Shift-Tab may come as another character; the key's own code says Tab.
    if (auto code = keyboard->GetOptionalParameter<Utilities::eventParamKeyMacCharCodes>(); code && *code == '\t')
      text.assign(1, UniChar(u'\t'));
  }
  return type_select(tw, text.data(), UInt32(text.size()), tick, modifiers);
}

std::string transfer_window_title(const TransferWindow* tw) {
  std::string title = tw->host;
  if (tw->window && tw->gftp && tw->stream_key != 0) {
    std::optional<ItemAccessSpec> location;
    try {
      location = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
      if (!location) location = OptionalItemAccessSpecForTransferWindowCurrentLocation(tw, true);
    } catch (const std::exception&) {
      location.reset();
    }
    if (location) {
      const RemoteItemSpec& item = location->GetRemoteItemSpec();
      std::string folder = item.GetName();
      if (folder.empty()) folder = "/";
      const std::string host = HostAddress(item.GetProtocol(), item.GetHost(), item.GetPort()).GetDisplayText();
      title =
          (boost::format(Localize("%1% -- %2%", "Transfer window title string; %1% = hostname, %2% = folder name")) %
           host % folder)
              .str();
    }
  }
  char cut[100];
  copyCStringBounded(cut, title.c_str(), sizeof cut);
  return cut;
}

void update_transfer_window_title(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  if (tw->work_dir_valid)
    update_path_menu(tw, tw->work_dir, tw->home_dir);
  else
    update_path_menu(tw, "", tw->home_dir);
  update_back_button(tw);
  update_path_button(tw);
  object->nib_window.SetTitle(transfer_window_title(tw));
}

void update_list_date_text(TransferWindow* tw, UInt64 date) {
  tw->list_date = date;
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  const Utilities::ControlRef& control = object->controls[2];
  if (date == 0) {
    control.Hide();
    return;
  }
  // The items' own form, so that the listing's date reads like theirs.
  { Utilities::ControlFormat(control, true) % dateTimeText(SInt64(date)); }
  control.Show();
}

std::string item_count_text(SInt32 total, SInt32 selected) {
  if (selected > 0) {
    std::string selected_part = Fill(Localize("%1%",
                                              "Transfer window selected item count dependent portion, item(s) "
                                              "selected; %1% = selected item count"),
                                     Thousands(selected));
    std::string total_part =
        Fill(Localize("%1%", "Transfer window item count dependent portion, item(s) selected; %1% = total item count"),
             Thousands(total));
    return (boost::format(Localize("%1% of %2% selected",
                                   "Transfer window item count independent portion, item(s) selected; %1% = selected "
                                   "item dependent portion, %2% = item count dependent portion")) %
            selected_part % total_part)
        .str();
  }
  // The counted text is looked up once more, so that "1 items" reads "1 item".
  std::string items = LocalizeKey(
      Fill(Localize("%1% items", "Transfer window item count dependent portion, nothing selected; %1% = item count"),
           Thousands(total)));
  return Fill(
      Localize("%1%", "Transfer window item count independent portion, nothing selected; %1% = independent portion"),
      items);
}

void update_item_count_text(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  SInt32 total = tw->file_list != nullptr ? tw->file_list->count : 0;
  UInt32 selected = 0;
  if (GetDataBrowserItemCount(object->List().Get(), kDataBrowserNoItem, false, kDataBrowserItemIsSelected, &selected) !=
      noErr)
    selected = 0;
  Utilities::ControlFormat(object->controls[1], true) % item_count_text(total, SInt32(selected));
  // Shown when the listing ends, among other times.
  PrepareTypedNames(tw);
}

void set_window_active(TransferWindow* tw, bool active) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  if (!active) {
    update_security_icon(tw);
    return;
  }
  object->nib_window.ClearKeyboardFocus();
  object->nib_window.SetKeyboardFocus(object->List());
  // The lock follows once the activation is over; the window may be gone
  // by then, so it is found again by its key.
  const UInt32 key = tw->stream_key;
  QTimer::singleShot(0, qApp, [key] { update_security_icon_for_key(key); });
}
