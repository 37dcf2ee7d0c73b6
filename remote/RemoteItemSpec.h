// A remote item: protocol, user, password, host, port and path, with its
// listing attributes and the name, containing folder and path style read
// from the path; the URL grammar that reads it, the composer that writes it,
// and the rewrites that keep a password out of a stored URL.
#pragma once

#include "core/Errors.h"
#include "core/MessageFields.h"
#include "core/TextEncodings.h"
#include "remote/RemoteItemInfo.h"

#include <functional>
#include <optional>
#include <string>

class Protocol;
struct ShortcutRecord;

class RemoteItemSpec {
 public:
  class URLParseError : public Error {
   public:
    enum Part : SInt32 {
      kProtocol = 0,
      kHostname = 1,
      kAddress = 2,
      kPort = 3,
      kUsername = 4,
      kPassword = 5,
      kPath = 6,
      kURL = 7,
    };
    URLParseError(const std::string& message, const std::string& explanation, Part part);
    Part GetPart() const { return part_; }

   private:
    Part part_;
  };

  // Protocol and port are unset until a parse fills them in.
  RemoteItemSpec();
  // Throws URLParseError for a protocol other than FTP and SFTP or a host
  // that is neither a host name nor an address.
  RemoteItemSpec(const Protocol& protocol, const std::string& host, UInt16 port, const std::string& user,
                 const std::optional<std::string>& password, const std::string& path);
  // Throws URLParseError when the text does not parse, decode or validate.
  RemoteItemSpec(const std::string& url, const EncodingList& encodings);
  // The path taken relative to the parent's path, unless it is absolute in
  // the parent's path style; the account comes from the parent unchecked.
  RemoteItemSpec(const RemoteItemSpec& parent, const std::string& path);
  // A shortcut record's URL (read as UTF-8, the preferred encoding, then
  // Mac Roman) with the record's kind, date and size; its name is not used.
  // Throws URLParseError when the URL does not parse, decode or validate.
  explicit RemoteItemSpec(const ShortcutRecord& record);
  // The info copied with the rest always names its own spec.
  RemoteItemSpec(const RemoteItemSpec& original);
  // A copy whose attributes are those of info.
  RemoteItemSpec(const RemoteItemSpec& original, const RemoteItemInfo& info);
  RemoteItemSpec& operator=(const RemoteItemSpec& original);
  void swap(RemoteItemSpec& other);

  // The item stream form: the info, then the URL in UTF-8 with its
  // password. Reading throws URLParseError for a URL that does not parse,
  // and the stream's own errors (ItemStreamFormat.h).
  static void Write(MessageOutStream& stream, const RemoteItemSpec& spec);
  explicit RemoteItemSpec(MessageInStream& stream);

  static std::optional<RemoteItemSpec> TryParseURL(const std::string& url, const EncodingList& encodings) noexcept;
  static std::optional<URLParseError> ParseURL(const std::string& url, const EncodingList& encodings,
                                               RemoteItemSpec& spec);
  static void ParseURLOrThrow(const std::string& url, const EncodingList& encodings, RemoteItemSpec& spec);

  const Protocol& GetProtocol() const { return *protocol_; }
  const std::string& GetUser() const { return user_; }
  std::optional<std::string> GetPassword() const { return password_; }
  const std::string& GetHost() const { return host_; }
  UInt16 GetPort() const { return port_; }
  // The host as a person reads it wherever it is shown alone: with ":port"
  // when the port is not the scheme's default (an IPv6 address then in
  // brackets), so that two servers of one host are told apart.
  std::string GetHostText() const;
  const std::string& GetPath() const { return path_; }
  // The last component without a trailing separator, or the VMS file or
  // folder name; empty for the login folder and the root.
  std::string GetName() const { return name_; }
  // Absent where no containing folder can be named: the login folder, the
  // root, a drive such as "C:", a VMS volume root.
  const std::optional<std::string>& GetParentPath() const { return parent_path_; }
  bool IsVMS() const { return vms_; }
  RemoteItemInfo& GetInfo() { return info_; }
  const RemoteItemInfo& GetInfo() const { return info_; }
  // The containing folder, marked as a folder.
  std::optional<RemoteItemSpec> GetParentSpec() const;
  // Anonymous FTP: the user is empty or exactly "anonymous".
  bool IsAnonymous() const;

  // Throws Utilities::TextEncodingError when user, password or path cannot
  // be written in the encoding.
  std::string GetURL(CFStringEncoding encoding, bool withPassword, bool inAngleBrackets) const;

  // The same account, host and chain of names; the port never counts, and
  // "pub/a" equals "/pub/a".
  bool operator==(const RemoteItemSpec& other) const;
  bool operator!=(const RemoteItemSpec& other) const { return !(*this == other); }

 private:
  // Name, parent path and VMS flag from the path; a trailing separator
  // marks a folder.
  void Normalise();
  // A whole VMS path split into name and parent path, with its kind;
  // false, changing nothing, for anything else and for a bare device.
  bool SplitVMSPath(const std::string& text);

  const Protocol* protocol_ = nullptr;  // set by every parse
  std::string user_;
  std::optional<std::string> password_;  // absent: none known; empty: the empty password
  std::string host_;
  UInt16 port_ = 0;
  std::string path_;
  RemoteItemInfo info_;
  std::optional<std::string> parent_path_;
  std::string name_;
  bool vms_ = false;
};

inline void swap(RemoteItemSpec& first, RemoteItemSpec& second) { first.swap(second); }

// The whole text is a VMS path: device ":", optionally "[dir.dir]", then
// optionally name, ".type" and ";version" (1 to 32767).
bool IsVMSPath(const std::string& text);

// How the help action of a URL parse error opens its anchor of the help
// book. The user interface sets it at start-up; until then the action does
// nothing. The anchor is looked up when the action runs.
using HelpAnchorOpener = std::function<void(const std::string& anchor)>;
void SetURLHelpAnchorOpener(HelpAnchorOpener opener);
bool URLHelpAnchorOpenerInstalled();

QUOLT_ERROR_TYPE_CHAIN(RemoteItemSpec::URLParseError, "!std::exception!!Error!!RemoteItemSpec::URLParseError!!");

// A URL's parts as written, before percent decoding; the port as its digits.
struct URLParts {
  std::string scheme;
  std::string user;
  std::optional<std::string> password;
  std::string host;
  std::string port;
  std::string path;
};

// The grammar alone: the parts, or the error of the part that is wrong.
std::optional<RemoteItemSpec::URLParseError> ParseURLParts(const std::string& url, URLParts& parts);
std::optional<RemoteItemSpec::URLParseError> CheckLocation(const Protocol& protocol, const std::string& host);
void ValidateLocation(const Protocol& protocol, const std::string& host);

// "/" encoded by the first, kept by the second.
std::string PercentEncodeComponent(const std::string& bytes);
std::string PercentEncodePath(const std::string& bytes);
// std::runtime_error for a "%" without two hexadecimal digits after it.
std::string PercentDecode(const std::string& text);

// The URL of the parts: user, password and path written in the encoding,
// the password percent-encoded only when encodePassword is set, an absent
// password as "user:@" so that it reads back as absent. Throws
// Utilities::TextEncodingError for text the encoding cannot hold.
std::string ComposeURL(CFStringEncoding encoding, const Protocol& protocol, const std::string& host, UInt16 port,
                       const std::string& user, const std::optional<std::string>& password, const std::string& path,
                       bool withPassword, bool inAngleBrackets, bool encodePassword);

// The URL rebuilt from its parts as written, the password scrambled, or
// left out so that it reads as not given. Throw URLParseError.
std::string URLWithScrambledPassword(const std::string& url);
std::string URLWithoutPassword(const std::string& url);

// The one constant with which both scramblers combine bytes; its high bit is
// set, so a scrambled ASCII password is all high bytes.
constexpr UInt8 kURLScrambleByte = 0xB6;
// Every byte combined with the constant: applying it twice gives the text back.
std::string ScramblePassword(const std::string& text);
// Only bytes of 128 and above combined with the constant.
std::string ScrambleHighBytes(const std::string& text);
