/*
 * Turns the C library's locale and time-zone data into the compact values kept in the globals
 * here. RecordSystemSettings reads the zone offset and the locale's format strings, then passes
 * the strings to InternationalSettingsFromFormats, which parses them without touching the globals.
 * Date orders and separators that the parser cannot use keep the record's defaults.
 */
#include "core/SystemSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <ctime>

InternationalSettingsRecord InternationalSettings;
SInt32 GMTOffset = 0;
UInt32 SystemCapabilities = kCapHFSPlusAPIs | kCapLongDateServices | kCapUTCDateTimeServices | kCapAliasManager;

namespace {

// A suffix is a blank and the locale's word, kept within its 4 bytes.
void SetSuffix(char (&suffix)[5], const std::string& word) {
  if (word.empty()) return;
  std::string text = " " + word;
  // Four bytes leave the fifth for the NUL. A longer word keeps the default suffix instead of
  // being cut, which could split a UTF-8 character.
  if (text.size() > 4) return;
  // Clearing all five bytes removes what a shorter suffix would leave of the default: " a" over "
  // AM" would otherwise keep the M.
  std::memset(suffix, 0, sizeof suffix);
  std::memcpy(suffix, text.data(), text.size());
}

}  // namespace

InternationalSettingsRecord InternationalSettingsFromFormats(const std::string& date_format,
                                                             const std::string& time_format, const std::string& morning,
                                                             const std::string& evening,
                                                             const std::string& thousands_separator) {
  InternationalSettingsRecord settings;

  // The order of the day, month and year directives, and the first byte
  // between two of them.
  std::string order;
  char separator = 0;
  for (size_t i = 0; i + 1 < date_format.size(); ++i) {
    if (date_format[i] != '%') {
      // Only the first ASCII byte after a directive counts, so "%d.%m.%Y" gives '.' and text ahead
      // of the first directive is ignored.
      if (separator == 0 && !order.empty() && static_cast<unsigned char>(date_format[i]) < 0x80)
        separator = date_format[i];
      continue;
    }
    char directive = date_format[++i];
    // E and O only modify the directive after them, so in "%Ey" the y is what counts.
    if (directive == 'E' || directive == 'O') {
      if (i + 1 >= date_format.size()) break;
      directive = date_format[++i];
    }
    switch (directive) {
      case 'd':
      case 'e': order += 'd'; break;
      case 'm':
      case 'b':
      case 'h':
      case 'B': order += 'm'; break;
      case 'y':
      case 'Y': order += 'y'; break;
      // %D and %F each stand for a whole date, so they supply all three parts and the separator at
      // once.
      case 'D':
        order += "mdy";
        separator = '/';
        break;
      case 'F':
        order += "ymd";
        separator = '-';
        break;
      default: break;
    }
  }
  static const char* const kOrders[] = {"mdy", "dmy", "ymd", "myd", "dym", "ydm"};
  // An order with a part missing or repeated, such as "md", equals no entry and leaves dateOrder
  // as it was.
  for (UInt8 code = 0; code < 6; ++code)
    if (order == kOrders[code]) settings.dateOrder = code;
  if (separator != 0 && separator != ' ') settings.dateSeparator = separator;

  // 12 hours when the time is written with %I or %r, else 24 hours.
  bool twelve_hours = time_format.find("%I") != std::string::npos || time_format.find("%r") != std::string::npos ||
                      time_format.find("%l") != std::string::npos;
  settings.timeCycle = twelve_hours ? 255 : 0;
  if (twelve_hours) {
    SetSuffix(settings.morningSuffix, morning);
    SetSuffix(settings.eveningSuffix, evening);
  }
  // Takes the byte right after the first %H or %I: "%H.%M" gives '.', while "%H%M" keeps the
  // default.
  for (size_t i = 0; i + 1 < time_format.size(); ++i) {
    if (time_format[i] == '%' && (time_format[i + 1] == 'H' || time_format[i + 1] == 'I')) {
      if (i + 2 < time_format.size() && time_format[i + 2] != '%' &&
          static_cast<unsigned char>(time_format[i + 2]) < 0x80)
        settings.timeSeparator = time_format[i + 2];
      break;
    }
  }

  // One byte holds the separator; a locale whose separator is not ASCII
  // (a narrow no-break space) gets a plain blank.
  if (thousands_separator.size() == 1 && static_cast<unsigned char>(thousands_separator[0]) < 0x80)
    settings.thousandsSeparator = thousands_separator[0];
  else if (!thousands_separator.empty())
    settings.thousandsSeparator = ' ';
  return settings;
}

void RecordSystemSettings() {
  // localtime_r, unlike localtime, is not required to load the time zone itself.
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) GMTOffset = SInt32(local.tm_gmtoff);

  // The empty name selects the locale from the environment. If it cannot be opened the format
  // defaults stay, though GMTOffset is already set.
  locale_t user = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", nullptr);
  if (user == nullptr) return;
  std::string date_format = nl_langinfo_l(D_FMT, user);
  std::string time_format = nl_langinfo_l(T_FMT, user);
  // The C locale's formats are the same whatever the user chose, and mean
  // that no conventions were chosen.
  locale_t plain = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", nullptr);
  bool chosen = plain == nullptr || date_format != nl_langinfo_l(D_FMT, plain) ||
                time_format != nl_langinfo_l(T_FMT, plain) ||
                std::strcmp(nl_langinfo_l(THOUSEP, user), nl_langinfo_l(THOUSEP, plain)) != 0;
  if (plain != nullptr) freelocale(plain);
  if (chosen)
    InternationalSettings = InternationalSettingsFromFormats(date_format, time_format, nl_langinfo_l(AM_STR, user),
                                                             nl_langinfo_l(PM_STR, user), nl_langinfo_l(THOUSEP, user));
  // Freed last, because the strings from nl_langinfo_l belong to the locale until they have been
  // copied.
  freelocale(user);
}
