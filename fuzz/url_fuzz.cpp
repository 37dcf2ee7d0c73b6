// Remote items read from URLs and built from parts. The first byte picks the
// encodings and the forms; the rest is read twice:
// - as a URL: whatever parses must write without an error and read back to
//   the same protocol, user, password, host, port and path; the rewrite
//   without a password must read back without one;
// - after two bytes of port, as lines "host\nuser\npassword\npath\njoined
//   path": an item from parts fails only with a URL parse error, and a valid
//   one composes to a URL that reads back to the same parts; joining and
//   walking up the folders ends.
// Only URL parse errors may leave the code under test.
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);
const EncodingList kUTF8ThenLatin1 = MakeEncodingList(kCFStringEncodingUTF8, kCFStringEncodingISOLatin1);

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Names, containing folders and equality stay consistent along the way up.
void CheckFolders(const RemoteItemSpec& spec) {
  size_t steps = 0;
  for (auto parent = spec.GetParentSpec(); parent; parent = parent->GetParentSpec()) {
    Check(parent->GetInfo().IsFolder() == true);
    Check(++steps <= spec.GetPath().size() + 2);
  }
  Check(spec == spec);
  Check(RemoteItemSpec(spec) == spec);
}

bool SameParts(const RemoteItemSpec& a, const RemoteItemSpec& b) {
  return a.GetProtocol().GetScheme() == b.GetProtocol().GetScheme() && a.GetUser() == b.GetUser() &&
         a.GetPassword() == b.GetPassword() && a.GetHost() == b.GetHost() && a.GetPort() == b.GetPort() &&
         a.GetPath() == b.GetPath();
}

void ReadAsURL(const std::string& url, const EncodingList& encodings, bool angleBrackets) {
  try {
    std::string rewritten = URLWithoutPassword(url);
    URLParts parts;
    Check(!ParseURLParts(rewritten, parts));
    Check(!parts.password);
  } catch (const RemoteItemSpec::URLParseError&) {
  }

  RemoteItemSpec spec;
  if (RemoteItemSpec::ParseURL(url, encodings, spec)) return;
  std::string written;
  try {
    written = spec.GetURL(kCFStringEncodingUTF8, true, angleBrackets);
  } catch (...) {
    __builtin_trap();  // a URL that was read can always be written in UTF-8
  }
  RemoteItemSpec again;
  Check(!RemoteItemSpec::ParseURL(written, kUTF8, again));
  Check(again.GetProtocol() == spec.GetProtocol());
  Check(SameParts(again, spec));
  Check(again == spec);

  RemoteItemSpec fromParts(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), spec.GetUser(), spec.GetPassword(),
                           spec.GetPath());
  Check(fromParts == spec);
  Check(fromParts.GetName() == spec.GetName() && fromParts.GetParentPath() == spec.GetParentPath());
  CheckFolders(spec);
  CheckFolders(RemoteItemSpec(spec, spec.GetPath()));
}

bool IsUTF8(const std::string& bytes) { return DecodeWithFirstEncoding(bytes, kUTF8).has_value(); }

void BuildFromParts(const std::string& text, uint8_t flags, uint16_t portSeed) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n' && lines.size() < 5)
      lines.emplace_back();
    else
      lines.back() += c;
  }
  lines.resize(5);
  const std::string& host = lines[0];
  const std::string& user = lines[1];
  std::optional<std::string> password;
  if (flags & 4) password = lines[2];
  const std::string& path = lines[3];
  const std::string& joinedPath = lines[4];
  const Protocol& protocol = (flags & 8) ? Protocol::FTP : (flags & 16) ? Protocol::SFTP : Protocol::SSHServiceSFTP;
  UInt16 port = UInt16(portSeed % 65535 + 1);

  std::optional<RemoteItemSpec> spec;
  try {
    spec.emplace(protocol, host, port, user, password, path);
  } catch (const RemoteItemSpec::URLParseError&) {
    return;
  }
  CheckFolders(*spec);
  RemoteItemSpec joined(*spec, joinedPath);
  CheckFolders(joined);
  Check(joined == RemoteItemSpec(protocol, host, port, user, password, joined.GetPath()));

  // Text that is not UTF-8 cannot be written, and a NUL is refused on the
  // way back in.
  bool composable = true;
  for (const std::string* part : {&user, &std::as_const(lines[2]), &path}) {
    composable = composable && IsUTF8(*part) && part->find('\0') == std::string::npos;
  }
  if (!composable) return;
  std::string url =
      ComposeURL(kCFStringEncodingUTF8, protocol, host, port, user, password, path, true, (flags & 32) != 0, true);
  RemoteItemSpec again;
  Check(!RemoteItemSpec::ParseURL(url, kUTF8, again));
  Check(again.GetProtocol().GetScheme() == protocol.GetScheme());
  Check(again.GetUser() == user && again.GetHost() == host && again.GetPort() == port && again.GetPath() == path);
  // Without a user there is no place for a password.
  Check(again.GetPassword() == (user.empty() ? std::nullopt : password));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static ErrorReportSuppressor quiet;
  const EncodingList& encodings = (data[0] & 1) ? kUTF8ThenLatin1 : kUTF8;
  bool angleBrackets = (data[0] & 2) != 0;
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  ReadAsURL(url, encodings, angleBrackets);
  // The next two bytes pick the port of the item from parts.
  BuildFromParts(std::string(reinterpret_cast<const char*>(data + 3), size - 3), data[0],
                 uint16_t(data[1] << 8 | data[2]));
  return 0;
}
