// Turns one line of an FTP folder listing into an item record: Unix ls -l
// lines and their variants, Windows/DOS, VMS, VM/CMS, EPLF and bare names.
// The FTP object owns one and reaches it only through the four callbacks.
#pragma once

#include "core/HandleContainers.h"
#include "net/ItemRecords.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <string>
#include <vector>

class ListingParser {
 public:
  using ServerTypeGetter = std::function<SInt32()>;
  using ServerTypeSetter = std::function<void(SInt32)>;
  using ServerTypeKnown = std::function<bool()>;
  using StyleUnknownSetter = std::function<void(bool)>;
  // Local seconds since 1904, for dates that give no year.
  using Clock = std::function<SInt64()>;

  ListingParser(ServerTypeGetter get_type, ServerTypeSetter set_type, ServerTypeKnown type_known,
                StyleUnknownSetter set_style_unknown, StringPool* names);

  // At every connection: the counts cover one connection.
  void Reset();
  // The line is one raw line (no line end), read whole; on return the
  // entry's name is the item's UTF-8 name, or nothing when the line gives no
  // entry. False when the name did not fit the record and was cut (whole
  // characters): it names no item on the server. Names that are valid UTF-8
  // are read as UTF-8, others in the encoding, failing that as Latin-1.
  bool Parse(item_rec* entry, std::string line, bool long_form, bool first_line, CFStringEncoding encoding,
             bool lower_case_vms, bool strip_vms_versions);
  // The same with the line in entry->name, as much of it as fits there.
  void Parse(item_rec* entry, bool long_form, bool first_line, CFStringEncoding encoding, bool lower_case_vms,
             bool strip_vms_versions);
  // The bytes the last parsed line gave its name in, before decoding.
  const std::string& NameBytes() const { return fNameBytes; }
  // Nothing recognised and more than five lines not: the server's long
  // listings cannot be read.
  bool GaveUp() const { return fRecognised == 0 && fUnrecognised > 5; }

  SInt32 recognised() const { return fRecognised; }
  SInt32 unrecognised() const { return fUnrecognised; }
  void SetClock(Clock clock) { fClock = std::move(clock); }

 private:
  struct Calendar {
    SInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  };

  void ParseEPLF(item_rec* entry, std::string& line, bool* ended);
  void ParseUnixFamily(item_rec* entry, std::string& line, bool long_form, bool first_line, CFStringEncoding encoding);
  void ReadUnixLine(item_rec* entry, std::string& line, SInt32 server_type, CFStringEncoding encoding);
  void ReadDOSLine(item_rec* entry, std::string& line);
  void ParseVMS(item_rec* entry, std::string& line, bool long_form, bool first_line, CFStringEncoding encoding,
                bool lower_case, bool strip_versions);
  void ParseVMCMS(item_rec* entry, std::string& line, bool long_form);
  struct Column {
    long start, end;
  };
  struct DateColumns {
    size_t next;  // the first column after the date
    Calendar date;
    bool known = false;  // false: the columns are a date, but one that cannot be read
    bool year_given = false;
    bool twelve_hour = false;  // ends in "am" or "pm", after which any white space goes
  };
  // How much a search for the date takes: months of the table only, then
  // any word shaped like a month, then (only where neither found a date)
  // columns shaped like a date whose numbers no calendar has.
  enum class DateSearch { kKnownMonths, kAnyMonthWord, kImpossibleDates };
  bool DateColumnsAt(const std::string& line, const std::vector<Column>& columns, size_t at, DateSearch search,
                     DateColumns* out) const;
  UInt32 InternName(const std::string& bytes, CFStringEncoding encoding);

  ServerTypeGetter fGetType;
  ServerTypeSetter fSetType;
  ServerTypeKnown fTypeKnown;
  StyleUnknownSetter fSetStyleUnknown;
  SInt32 fRecognised;
  SInt32 fUnrecognised;
  StringPool* fNames;
  bool fContinuation;
  std::string fPendingName;
  std::string fNameBytes;
  Clock fClock;

  friend struct ListingParserTestAccess;

 public:
  // The line tests, for the listing code and the tests.
  static bool UnixFormAt(const std::string& line);
  static bool DOSFormAt(const std::string& line);
  static bool NumericDateAt(const std::string& line, long p);
  static bool DateIsValid(SInt32 year, SInt32 month, SInt32 day, SInt32 hour, SInt32 minute, SInt32 second);
};
