/*
 * Supplies the shared error for a bad retry count and translates session options to and from the
 * numeric codes of a record. The mechanism survives a round trip, but the record has just one flag
 * for protection, so integrity alone (1) is written as flag 1 and comes back as both (3).
 */
#include "remote/SessionOptions.h"

#include "core/LocalizedText.h"

SessionOptions::Error::Error(std::string message, std::string explanation)
    : ::Error(std::move(message), std::move(explanation)) {}

const SessionOptions::Error& SessionOptions::RetryCountError() {
  static const Error error(
      Localize("the number of retries is invalid", "Session options error message"),
      Localize("The number of retries has to be between 1 and 65535, inclusive.", "Session options error explanation"));
  return error;
}

SessionOptions SessionOptionsFromRecord(UInt8 connection_kind, UInt8 protection_flag, UInt32 /*reserved*/,
                                        UInt32 retry_count) {
  // The codes run crosswise to the enum: 1 is GSS-API here but Kerberos IV in SessionOptions, so a
  // cast would swap the two.
  SInt32 authentication = connection_kind == 2   ? SessionOptions::kAuthKerberosIV
                          : connection_kind == 1 ? SessionOptions::kAuthGSSAPI
                                                 : SessionOptions::kAuthNone;
  SInt32 protection = protection_flag != 0 ? SessionOptions::kProtectionBoth : SessionOptions::kProtectionClear;
  return SessionOptions(authentication, protection, SInt32(retry_count));
}

void SessionOptionsToRecord(const SessionOptions& options, UInt8& connection_kind, UInt8& protection_flag,
                            UInt64& retry_count) {
  connection_kind = options.GetAuthentication() == SessionOptions::kAuthKerberosIV ? 2
                    : options.GetAuthentication() == SessionOptions::kAuthGSSAPI   ? 1
                                                                                   : 0;
  protection_flag = options.GetProtection() != SessionOptions::kProtectionClear ? 1 : 0;
  // Going through UInt32 first prevents sign extension: a count of -1 becomes 4294967295, not a
  // value with all 64 bits set.
  retry_count = UInt64(UInt32(options.GetRetryCount()));
}
