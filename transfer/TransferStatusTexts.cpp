/*
 * Turns state numbers, byte counts and durations into the localized strings that a status line is
 * put together from. A state goes through status_state_text, which settles 106 and 309 itself and
 * looks any other number up in one table. The remaining functions work on a bare number and decide
 * its unit, its decimals and its layout. Nothing is kept between calls, so the functions may be
 * called in any order, and each text is localized anew when asked for.
 */
#include "transfer/TransferStatusTexts.h"

#include "core/Assertions.h"
#include "core/LocalizedText.h"

#include <boost/format.hpp>

#include <initializer_list>

namespace {

constexpr const char* kStatusComment = "TransferWindow: status string";
constexpr const char* kNamedComment = "TransferWindow: status string, 1 = filename";

// One row gives the texts for a whole group of states. The English strings are also the keys
// handed to Localize, so changing one here parts it from its translation.
struct StateText {
  const char* plain;
  const char* named;  // null: the state never names its item
  bool generic;       // an empty name sets the generic flag
  std::initializer_list<SInt16> states;
};

// The rows are searched from the top and the first hit wins, so a number should stand in one row
// only. 106 has no row because its text depends on the last transfer and not on the state alone.
// The "Receiving..." row has a named form but leaves the generic flag false, so an empty name goes
// unreported there.
const StateText kStateTexts[] = {
    {"Not Connected.", nullptr, false, {0, 5}},
    {"Disconnected.", nullptr, false, {1}},
    {"Connecting...", nullptr, false, {2, 3, 4, 6, 304, 305}},
    {"Getting server info...", nullptr, false, {103, 300, 301}},
    {"Getting folder name...", nullptr, false, {104, 124, 144, 168, 178, 188, 201, 208, 308}},
    {"Getting file list...", nullptr, false, {105, 125, 141, 145, 169, 172, 179, 189, 202, 209}},
    {"Stopping...", nullptr, false, {107, 150, 151, 152}},
    {"Changing folder...", nullptr, false, {108, 109, 123, 128, 132, 133, 143, 147, 156, 158, 159, 166, 167, 170,
                                            173, 176, 177, 180, 182, 196, 197, 199, 200, 203, 206, 211, 306, 307}},
    {"Changing folder?", nullptr, false, {110, 157}},
    {"Getting file...",
     "Getting %1%",
     true,
     {111, 112, 120, 121, 122, 126, 127, 139, 140, 153, 154, 155, 160, 163, 164}},
    {"Putting file...", "Putting %1%", true, {113, 114, 115, 129, 130, 134, 135, 136}},
    {"Deleting...", "Deleting %1%", true, {142, 146, 161, 174, 175, 207, 210}},
    {"Deleting file...", "Deleting %1%", true, {116}},
    {"Deleting folder...", "Deleting %1%", true, {117}},
    {"Renaming...", "Renaming %1%", true, {118}},
    {"Moving...", "Moving %1%", true, {220}},
    {"Creating folder...", "Creating folder %1%", true, {119, 131, 204}},
    {"Getting info...", "Getting info about %1%", true, {165}},
    {"Checking server...", nullptr, false, {137}},
    {"Sending command...", nullptr, false, {138}},
    {"Sending password...", nullptr, false, {148, 149}},
    {"Searching...", nullptr, false, {162}},
    {"Setting permissions...", nullptr, false, {219}},
    {"Enabling encryption...", nullptr, false, {302}},
    {"Disabling encryption...", nullptr, false, {303}},
    {"Transmitting...", "Transmitting %1%", true, {185, 186, 187, 190, 191, 192, 193, 194, 195, 215}},
    {"Receiving...", "Receiving %1%", false, {205, 212, 213, 214, 216, 217, 218}},
    {"Checking file modification date...", "Checking %1% modification date...", true, {171, 181, 183, 184, 198}},
    {"Expanding...", nullptr, false, {310}},
};

// The window asked for a folder to download into; the table above stops
// short of this state.
constexpr SInt16 kStateAskingDownloadFolder = 309;

// The argument is inserted and not parsed, so a percent sign in a file name comes out as it is.
// The format must hold %1%, in a translation too, because boost::format throws when it is fed more
// arguments than it has places for.
std::string Format(const std::string& format, const std::string& argument) {
  return boost::str(boost::format(format) % argument);
}

enum class SizeClass { kBytes, kKilobytes, kMegabytes, kGigabytes };

// Each limit belongs to the larger class: 1023 is bytes and 1024 is kilobytes. The choice is made
// before rounding, so 1048575 is still in kilobytes and prints as 1024.0KB.
SizeClass ClassOf(SInt64 value) {
  if (value < 1024) return SizeClass::kBytes;
  if (value < 1048576) return SizeClass::kKilobytes;
  if (value < 1073741824) return SizeClass::kMegabytes;
  return SizeClass::kGigabytes;
}

}  // namespace

std::string status_state_text(SInt16 state, bool last_completed, const std::string& name, const std::string& last_name,
                              bool* generic, const std::string& last_saved_as) {
  if (generic != nullptr) *generic = false;
  // The idle texts run from the most specific to the least, and each test drops a condition of the
  // one before. The order matters: with the plain "complete" test first, the name a file was saved
  // under would never be shown.
  if (state == 106) {
    if (last_completed && !last_name.empty() && !last_saved_as.empty() && last_saved_as != last_name)
      return (boost::format(Localize("Transfer of %1% complete, saved as %2%.",
                                     "TransferWindow: idle status string when a file was saved under another name; "
                                     "%1% == name of last file transferred, %2% == the name it was saved under")) %
              last_name % last_saved_as)
          .str();
    if (last_completed && !last_name.empty())
      return Format(Localize("Transfer of %1% complete.",
                             "TransferWindow: idle status string when transfer completed; %1% == name of last file "
                             "transfered"),
                    last_name);
    if (last_completed)
      return Localize("Transfer complete.", "TransferWindow: idle status string when transfer completed");
    return Localize("Connected.", "TransferWindow: idle status string");
  }
  if (state == kStateAskingDownloadFolder) return Localize("Choosing a download folder...", kStatusComment);
  for (const StateText& row : kStateTexts) {
    for (SInt16 s : row.states) {
      if (s != state) continue;
      // State 111 with the name "a.txt" gives "Getting a.txt". With an empty name it gives
      // "Getting file..." and sets *generic, which tells the caller that a name would have been
      // used.
      if (row.named != nullptr && !name.empty()) return Format(Localize(row.named, kNamedComment), name);
      if (row.named != nullptr && row.generic && generic != nullptr) *generic = true;
      return Localize(row.plain, kStatusComment);
    }
  }
  // A state found in no row is reported and shown as an empty text, so a new state needs a row
  // above or a case of its own.
  InlineAssertReport("txstatus", 429);
  return std::string();
}

std::string byte_count_text(SInt64 value, SInt64 reference) {
  if (value < 0) {
    InlineAssertReport("txstatus", 493);
    value = 0;
  }
  const SizeClass size_class = ClassOf(value);
  // A reference of 0 means there is none, and the unit stays. For 1536 against 2048 both are
  // kilobytes and the result is "1.5"; against 1048576 the classes differ and it is "1.5KB".
  const bool unit = reference == 0 || ClassOf(reference) != size_class;
  const double v = double(value);
  constexpr const char* kPlainComment = "Transfer window status pane byte count format string";
  switch (size_class) {
    case SizeClass::kBytes:
      if (!unit) return std::to_string(value);
      if (value == 1)
        return boost::str(boost::format(Localize("%|1$d| byte",
                                                 "Transfer window status pane byte count format string for one byte; "
                                                 "%|1$d| = number of bytes")) %
                          value);
      return boost::str(boost::format(Localize("%|1$d| bytes",
                                               "Transfer window status pane byte count format string; %|1$d| = "
                                               "number of bytes")) %
                        value);
    case SizeClass::kKilobytes:
      return boost::str(boost::format(unit ? Localize("%|1$.1f|KB",
                                                      "Transfer window status pane byte count format string; "
                                                      "%|1$.1f| = number of kilobytes")
                                           : Localize("%|1$.1f|", kPlainComment)) %
                        (v / 1024));
    case SizeClass::kMegabytes:
      return boost::str(boost::format(unit ? Localize("%|1$.1f|MB",
                                                      "Transfer window status pane byte count format string; "
                                                      "%|1$.1f| = number of megabytes")
                                           : Localize("%|1$.1f|", kPlainComment)) %
                        (v / 1048576));
    case SizeClass::kGigabytes:
      // The limit is ten times 1073741824. Below it two decimals are kept, so 1342177280 gives
      // "1.25GB"; from it on one is enough, and the limit itself gives "10.0GB".
      if (value < 10737418240LL)
        return boost::str(boost::format(unit ? Localize("%|1$.2f|GB",
                                                        "Transfer window status pane byte count format string; "
                                                        "%|1$.2f| = number of gigabytes")
                                             : Localize("%|1$.2f|", kPlainComment)) %
                          (v / 1073741824));
      return boost::str(boost::format(unit ? Localize("%|1$.1f|GB",
                                                      "Transfer window status pane byte count format string; "
                                                      "%|1$.1f| = number of gigabytes")
                                           : Localize("%|1$.1f|", kPlainComment)) %
                        (v / 1073741824));
  }
  // Not reached as long as the switch has a returning case for each size class.
  return std::string();
}

// The leading field is not padded, the later ones have two digits: 3599 gives "59:59", 3600 gives
// "1:00:00". The caller must pass zero or more, since the remainders of a negative number are
// negative too.
std::string time_left_text(SInt64 seconds) {
  if (seconds < 3600)
    return boost::str(boost::format(Localize("%1%:%|2$02|",
                                             "Transfer window status pane time remaining format string for durations "
                                             "under 1 hour; %1% = minutes, %2% = seconds")) %
                      (seconds / 60) % (seconds % 60));
  return boost::str(boost::format(Localize("%1%:%|2$02|:%|3$02|",
                                           "Transfer window status pane time remaining format string for durations "
                                           "over 1 hour; %1% = hours, %2% = minutes, %3% = seconds")) %
                    (seconds / 3600) % ((seconds % 3600) / 60) % (seconds % 60));
}

std::string rate_suffix_text() { return Localize("/s", "Transfer window status pane bytes-per-second suffix"); }
