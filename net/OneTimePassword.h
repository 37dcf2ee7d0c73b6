// One-time passwords: the responses to the S/Key and RFC 2289 challenges
// that some FTP servers give in their reply to USER instead of asking for
// the password itself. The user's stored password serves as the secret pass
// phrase; only the response computed from it goes to the server.
//
// And the connection engine's prompt for a challenge that the user answers
// (the password "***OTPPROMPT***" asks for it).
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class GFTP;

// Status codes of the one-time password log-in.
enum : SInt16 {
  kFTPErrorChallengeUnanswerable = -30106,  // a challenge of a hash or form this program cannot answer
  kFTPErrorNoChallengePrompt = -30107       // a challenge for the user to answer, and no prompt to ask with
};

// ---- Message digests -----------------------------------------------------------------------------------------

using MessageDigest = std::array<UInt8, 16>;
// RFC 1320 (MD4; not offered by the system's cryptography library) and
// RFC 1321 (MD5), over the whole of the data.
MessageDigest md4_digest(std::string_view data);
MessageDigest md5_digest(std::string_view data);

// ---- RFC 2289 ------------------------------------------------------------------------------------------------

enum class OneTimeHash : UInt8 { kMD4, kMD5 };
using OneTimeKey = std::array<UInt8, 8>;

// Sequence numbers above this are refused: servers start far below it, and a
// larger one would only keep the program hashing.
constexpr unsigned kOneTimeMaxSequence = 9999;

// The digest of the data folded to 64 bits (the 8 bytes of its first half
// exclusive-or those of its second half), then folded again `sequence`
// times over its own 8 bytes.
OneTimeKey one_time_key(OneTimeHash hash, std::string_view seed_and_phrase, unsigned sequence);
// The key as 16 upper-case hexadecimal digits, first byte first
// ("9E876134D90499DD"): the response form every RFC 2289 server takes.
std::string one_time_hex(const OneTimeKey& key);

// The response to an RFC 2289 challenge, which begins at "otp-"
// ("otp-md5 499 ke1234 ext"); the seed counts in lower case. Empty when the
// challenge names a hash other than MD4 and MD5 (otp-sha1 among them), or
// lacks its sequence number or seed.
std::string otp_response(std::string_view challenge, std::string_view pass_phrase);
// The response to an S/Key challenge found in a reply's text
// ("s/key 99 ke1234", also within brackets or parentheses); the seed keeps
// its case. MD5 when use_md5, else MD4. Empty when no challenge can be read.
std::string skey_response(std::string_view reply_text, std::string_view pass_phrase, bool use_md5);

// Whether a reply's text holds a one-time password challenge ("otp-" or
// "s/key", in any case): its answer is never the stored password itself.
bool reply_has_one_time_challenge(const char* reply_text);
// What the log-in sends with PASS for such a reply: 0 with the response in
// *response, which the transcript says was made but never shows;
// kFTPErrorPasswordNeeded without a pass phrase; kFTPErrorChallengeUnanswerable
// when the challenge cannot be answered.
SInt16 one_time_password_for_reply(const char* reply_text, const char* pass_phrase, bool skey_md5,
                                   std::string* response);

// ---- The challenge prompt --------------------------------------------------------------------------------------

// The user's answer to a challenge prompt, filled by one of the prompt's two
// completions. The text is wiped when the record goes.
struct ChallengeAnswer {
  ChallengeAnswer() = default;
  ChallengeAnswer(const ChallengeAnswer&) = delete;
  ChallengeAnswer& operator=(const ChallengeAnswer&) = delete;
  ~ChallengeAnswer();

  bool answered = false;
  SInt16 result = 0;  // not 0 when the user cancelled (userCanceledErr, say)
  std::string text;
};

// The connection engine's challenge_response_prompt: brings forward the
// window whose protocol object asks, shows it the challenge without
// blocking, and later calls exactly one of the two completions on the main
// thread (it may call it at once).
using ChallengeAnswered = std::function<void(const std::string& answer)>;
using ChallengeCancelled = std::function<void(SInt16 status)>;
using ChallengeResponsePrompt = std::function<void(GFTP* object, const std::string& challenge,
                                                   ChallengeAnswered answered, ChallengeCancelled cancelled)>;

// Installs the prompt (an empty one removes it) and returns the one it replaces.
ChallengeResponsePrompt set_challenge_response_prompt(ChallengeResponsePrompt prompt);

// Shows a challenge through the installed prompt: the record its answer
// arrives in, or null when no prompt is installed.
std::shared_ptr<ChallengeAnswer> challenge_response_prompt(GFTP* object, const std::string& challenge);
