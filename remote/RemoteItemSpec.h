// A remote item as an ftp or sftp URL: protocol, user, password, host, port
// and path, with the URL grammar that reads it, the composer that writes it,
// and the rewrites that keep a password out of a stored URL.
#pragma once

#include "core/Errors.h"
#include "core/TextEncodings.h"

#include <optional>
#include <string>

class Protocol;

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

  RemoteItemSpec() = default;
  // Throws URLParseError when the text does not parse, decode or validate.
  RemoteItemSpec(const std::string& url, const EncodingList& encodings);

  static std::optional<RemoteItemSpec> TryParseURL(const std::string& url, const EncodingList& encodings) noexcept;
  static std::optional<URLParseError> ParseURL(const std::string& url, const EncodingList& encodings,
                                               RemoteItemSpec& spec);
  static void ParseURLOrThrow(const std::string& url, const EncodingList& encodings, RemoteItemSpec& spec);

  const Protocol& GetProtocol() const { return *protocol_; }
  const std::string& GetUser() const { return user_; }
  std::optional<std::string> GetPassword() const { return password_; }
  const std::string& GetHost() const { return host_; }
  UInt16 GetPort() const { return port_; }
  const std::string& GetPath() const { return path_; }

  // Throws Utilities::TextEncodingError when user, password or path cannot
  // be written in the encoding.
  std::string GetURL(CFStringEncoding encoding, bool withPassword, bool inAngleBrackets) const;

 private:
  const Protocol* protocol_ = nullptr;  // set by every parse
  std::string user_;
  std::optional<std::string> password_;  // absent: none known; empty: the empty password
  std::string host_;
  UInt16 port_ = 0;
  std::string path_;
};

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
