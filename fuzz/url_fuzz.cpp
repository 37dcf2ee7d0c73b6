// URLs parsed, written back and parsed again: whatever parses must write
// without an error and read back to the same protocol, user, password, host,
// port and path. The first byte picks the encodings; the rest is the URL.
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);
  static const EncodingList kUTF8ThenLatin1 = MakeEncodingList(kCFStringEncodingUTF8, kCFStringEncodingISOLatin1);
  static ErrorReportSuppressor quiet;
  const EncodingList& encodings = (data[0] & 1) ? kUTF8ThenLatin1 : kUTF8;
  bool angleBrackets = (data[0] & 2) != 0;
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);

  RemoteItemSpec spec;
  if (RemoteItemSpec::ParseURL(url, encodings, spec)) return 0;
  std::string written;
  try {
    written = spec.GetURL(kCFStringEncodingUTF8, true, angleBrackets);
  } catch (...) {
    __builtin_trap();  // a URL that was read can always be written in UTF-8
  }
  RemoteItemSpec again;
  if (RemoteItemSpec::ParseURL(written, kUTF8, again)) __builtin_trap();
  if (again.GetProtocol() != spec.GetProtocol() || again.GetUser() != spec.GetUser() ||
      again.GetPassword() != spec.GetPassword() || again.GetHost() != spec.GetHost() ||
      again.GetPort() != spec.GetPort() || again.GetPath() != spec.GetPath())
    __builtin_trap();
  return 0;
}
