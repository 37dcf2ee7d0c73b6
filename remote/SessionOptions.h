// The connection settings that travel with a remote item besides its URL:
// the FTP security mechanism to log in with, the data channel's protection
// level, and how often a failed connection is retried.
#pragma once

#include "core/Errors.h"
#include "core/MessageFields.h"
#include "platform/CoreFoundation/MacTypes.h"

class SessionOptions {
 public:
  enum Authentication : SInt32 { kAuthNone = 0, kAuthKerberosIV = 1, kAuthGSSAPI = 2 };
  enum Protection : SInt32 {
    kProtectionClear = 0,
    kProtectionIntegrity = 1,
    kProtectionEncryption = 2,
    kProtectionBoth = 3,
  };

  // The retry count that a user typed is not a number from 1 to 65535.
  class Error : public ::Error {
   public:
    Error(std::string message, std::string explanation);
  };
  // The one prepared value, its texts localized on first use.
  static const Error& RetryCountError();

  SessionOptions() = default;
  // Stores the values unchecked; retry count 0 means the preference applies.
  SessionOptions(SInt32 authentication, SInt32 protection, SInt32 retry_count)
      : authentication_(authentication), protection_(protection), retry_count_(retry_count) {}

  SInt32 GetAuthentication() const { return authentication_; }
  SInt32 GetProtection() const { return protection_; }
  SInt32 GetRetryCount() const { return retry_count_; }

  bool operator==(const SessionOptions& other) const = default;

  // The item stream form: authentication, protection and retry count as
  // signed numbers, read back unchecked as the constructor takes them.
  static void Write(MessageOutStream& stream, const SessionOptions& options);
  static void Read(MessageInStream& stream, SessionOptions& options);

 private:
  SInt32 authentication_ = kAuthNone;
  SInt32 protection_ = kProtectionClear;
  SInt32 retry_count_ = 0;
};

QUOLT_ERROR_TYPE_CHAIN(SessionOptions::Error, "!std::exception!!Error!!SessionOptions::Error!!");

// From a record's connection kind (1 GSS-API, 2 Kerberos IV, anything else
// none) and protection flag (any protection is read back as both); the
// record's reserved word is ignored.
SessionOptions SessionOptionsFromRecord(UInt8 connection_kind, UInt8 protection_flag, UInt32 reserved,
                                        UInt32 retry_count);
// The record's codes: kind 2 for Kerberos IV, 1 for GSS-API, else 0; flag 1
// for any protection but clear; the count in the low 32 bits.
void SessionOptionsToRecord(const SessionOptions& options, UInt8& connection_kind, UInt8& protection_flag,
                            UInt64& retry_count);
