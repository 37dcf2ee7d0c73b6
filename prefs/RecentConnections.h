// The list of recent connections and its flattened form ('URL2' followed by
// the packed shortcut records), as the old preferences file keeps it.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>
#include <vector>

struct RecentConnection {
  UInt64 date = 0;  // seconds since 1904, 0 for none
  SInt64 size = -1;
  UInt32 retry_count = 0;
  SInt16 item_kind = -1;
  UInt8 connection_kind = 0;
  UInt8 protection = 1;
  std::string name;
  std::string url;  // UTF-8, never with a password
  std::string extra;
};

using RecentConnectionList = std::vector<RecentConnection>;

RecentConnectionList& RecentConnectionsList();

// Fills the list from a flattened handle; paramErr (-50) for a wrong stamp
// or damaged records (the list is then left empty). Passwords in the URLs
// are dropped, and URLs that are not UTF-8 are read in the preferred
// encoding or dropped.
OSErr recent_connections_read(RecentConnectionList& list, Handle handle);
// Writes the list, URLs without their passwords.
OSErr recent_connections_write(const RecentConnectionList& list, Handle handle);

// The URL with its password removed ("ftp://user:@host/path").
std::string URLWithoutStoredPassword(const std::string& url);
