// Values about the system that start-up records once and the utility layer
// reads: the user's date, time and number conventions, the time zone's
// offset, and which system services exist.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>

struct InternationalSettingsRecord {
  // 0 month-day-year, 1 day-month-year, 2 year-month-day,
  // 3 month-year-day, 4 day-year-month, 5 year-day-month.
  UInt8 dateOrder = 0;
  char dateSeparator = '/';
  char thousandsSeparator = ',';
  // 255: 12-hour dial showing 12 for hour 0; 1: 12-hour dial showing 0 to 11;
  // 0: 24 hours.
  UInt8 timeCycle = 255;
  char morningSuffix[5] = " AM";
  char eveningSuffix[5] = " PM";
  char timeSeparator = ':';
};

extern InternationalSettingsRecord InternationalSettings;

// Seconds east of GMT, as the time zone had it at start-up.
extern SInt32 GMTOffset;

enum : UInt32 {
  kCapLaunchServicesInitialized = 1u << 0,
  kCapHFSPlusAPIs = 1u << 1,
  kCapLongDateServices = 1u << 2,
  kCapUTCDateTimeServices = 1u << 3,
  kCapAliasManager = 1u << 4,
  kCapFinderAppleEvents = 1u << 5,
  kCapRealTempMemory = 1u << 6,
  kCapGSSAPI = 1u << 7,
  kCapKClient = 1u << 8
};

// The long-date and UTC services always exist here (the C library);
// there is no separate temporary memory.
extern UInt32 SystemCapabilities;

// Reads the settings from the user's locale (LC_TIME, LC_NUMERIC) and the
// time zone. A "C" or "POSIX" locale means that the user chose none, and the
// defaults above stay.
void RecordSystemSettings();

// The settings that a locale's date and time formats give (nl_langinfo's
// D_FMT, T_FMT, AM_STR, PM_STR and THOUSEP), starting from the defaults.
InternationalSettingsRecord InternationalSettingsFromFormats(const std::string& date_format,
                                                             const std::string& time_format, const std::string& morning,
                                                             const std::string& evening,
                                                             const std::string& thousands_separator);
