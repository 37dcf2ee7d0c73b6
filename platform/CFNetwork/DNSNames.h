// Reading names out of DNS messages (RFC 1035, section 4.1.4): labels and
// compression pointers, bounded by the message and by the 255 bytes a name
// may have.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>

namespace DNSNames {

// Results of ReadName.
enum : int {
  kNameRead = 0,
  kBadPointer = -2,  // a pointer that does not lead backwards, or a reserved label kind
  kPastEnd = -3,     // a label or pointer passes the end, or the name is over 255 bytes
};

// Reads the name at *cursor of the message [msg, msg + len). out (when
// given) gets each label followed by "." ("server.local."), the root alone
// as "". *cursor ends just past the name's bytes where it stands (past the
// first pointer, when the name has one). Every pointer must lead before the
// place it was read from, so reading always ends.
int ReadName(const UInt8** cursor, const UInt8* msg, size_t len, std::string* out);

// Appends the name given in presentation form ("Lab\.Server._ftp._tcp.local.",
// with "\." "\\" and "\DDD" escapes) as uncompressed labels; false for a
// label over 63 bytes, an empty label or a name over 255 bytes.
bool AppendWireName(const std::string& name, std::string& wire);

}  // namespace DNSNames
