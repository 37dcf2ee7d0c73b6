// S/Key and RFC 2289 one-time password responses, the two message digests
// they use, and the hook through which the log-in asks the user to answer a
// challenge.
#include "net/OneTimePassword.h"

#include "net/FTP.h"
#include "net/StreamTranscript.h"

#include <string.h>

#include <cstring>
#include <utility>

namespace {

// ---- MD4 and MD5 ---------------------------------------------------------------------------------------------
// Both take 64-byte blocks of little-endian words, pad alike and start from
// the same four words; they differ in the compression of one block.

using DigestState = std::array<UInt32, 4>;

// The bit count must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the shift
// tables below hold 3 to 23.
constexpr UInt32 RotateLeft(UInt32 value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Building each word from single bytes makes the result independent of the machine's byte order
// and of the block's alignment: bytes 78 56 34 12 give 0x12345678.
void ReadWords(const UInt8* block, UInt32 words[16]) {
  for (int i = 0; i < 16; ++i)
    words[i] = UInt32(block[4 * i]) | UInt32(block[4 * i + 1]) << 8 | UInt32(block[4 * i + 2]) << 16 |
               UInt32(block[4 * i + 3]) << 24;
}

// Runs three rounds of sixteen steps over one block and adds the result to the state, so blocks
// must be given in message order.
void CompressMD4(DigestState& state, const UInt8* block) {
  UInt32 x[16];
  ReadWords(block, x);
  UInt32 a = state[0], b = state[1], c = state[2], d = state[3];
  auto f = [](UInt32 u, UInt32 v, UInt32 w) { return (u & v) | (~u & w); };
  auto g = [](UInt32 u, UInt32 v, UInt32 w) { return (u & v) | (u & w) | (v & w); };
  auto h = [](UInt32 u, UInt32 v, UInt32 w) { return u ^ v ^ w; };
  // Each round works on a, d, c, b in turn; the words' order and the
  // rotations are RFC 1320's.
  static const int kRound2Order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static const int kRound3Order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static const int kShifts[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
  for (int i = 0; i < 16; ++i) {
    UInt32 t = RotateLeft(a + f(b, c, d) + x[i], kShifts[0][i % 4]);
    // The variables change roles instead of the code being written out four times: the new word
    // becomes b, and after four steps each of the four has been replaced once.
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    UInt32 t = RotateLeft(a + g(b, c, d) + x[kRound2Order[i]] + 0x5A827999u, kShifts[1][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    UInt32 t = RotateLeft(a + h(b, c, d) + x[kRound3Order[i]] + 0x6ED9EBA1u, kShifts[2][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  // The words are a copy of the message, which can hold the pass phrase; explicit_bzero is not
  // optimised away as a plain memset before return could be.
  explicit_bzero(x, sizeof x);
}

// RFC 1321's table: the integer part of 2^32 × |sin(i + 1)|.
const UInt32 kMD5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Differs from MD4 in having four rounds, a separate constant for each step, and b added after the
// rotation.
void CompressMD5(DigestState& state, const UInt8* block) {
  UInt32 x[16];
  ReadWords(block, x);
  UInt32 a = state[0], b = state[1], c = state[2], d = state[3];
  static const int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    UInt32 mixed;
    int word;
    switch (round) {
      case 0: mixed = (b & c) | (~b & d), word = i; break;
      // The word index steps through the block by 5 from 1, so steps 16, 17 and 18 take words 1, 6
      // and 11; the next two rounds step by 3 from 5 and by 7 from 0. Each round thus uses all
      // sixteen words once.
      case 1: mixed = (b & d) | (c & ~d), word = (5 * i + 1) % 16; break;
      case 2: mixed = b ^ c ^ d, word = (3 * i + 5) % 16; break;
      default: mixed = c ^ (b | ~d), word = (7 * i) % 16; break;
    }
    UInt32 t = b + RotateLeft(a + mixed + x[word] + kMD5Sines[i], kShifts[round][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  explicit_bzero(x, sizeof x);
}

// Compresses the whole blocks straight from the data, then one or two padded blocks built in a
// local buffer, and writes out the state. The two algorithms share all of this and differ only in
// the function passed in.
MessageDigest Digest(std::string_view data, void (*compress)(DigestState&, const UInt8*)) {
  DigestState state = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* bytes = reinterpret_cast<const UInt8*>(data.data());
  size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) compress(state, bytes + at);
  // The rest, a 1 bit, zeros up to 8 bytes short of a block's end, then
  // the length in bits, least significant byte first.
  UInt8 tail[128] = {};
  size_t rest = data.size() - whole;
  // Empty data may come with a null pointer, which memcpy must not be given even for a length of
  // 0.
  if (rest > 0) std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes after the rest: 55 + 9 just fills one block,
  // while a rest of 56 needs a second.
  size_t tail_size = rest < 56 ? 64 : 128;
  UInt64 bits = UInt64(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 8 + size_t(i)] = UInt8(bits >> (8 * i));
  for (size_t at = 0; at < tail_size; at += 64) compress(state, tail + at);
  explicit_bzero(tail, sizeof tail);
  MessageDigest digest;
  // Writes each state word least significant byte first, the order in which ReadWords reads them:
  // 0x67452301 would come out as 01 23 45 67.
  for (int i = 0; i < 16; ++i) digest[size_t(i)] = UInt8(state[size_t(i / 4)] >> (8 * (i % 4)));
  explicit_bzero(state.data(), sizeof state);
  return digest;
}

// ---- RFC 2289 ------------------------------------------------------------------------------------------------

OneTimeKey Fold(OneTimeHash hash, std::string_view data) {
  MessageDigest digest = hash == OneTimeHash::kMD4 ? md4_digest(data) : md5_digest(data);
  OneTimeKey key;
  // Byte 0 is combined with byte 8, byte 1 with byte 9 and so on, which halves the 16 bytes to 8.
  for (size_t i = 0; i < 8; ++i) key[i] = UInt8(digest[i] ^ digest[i + 8]);
  explicit_bzero(digest.data(), digest.size());
  return key;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlphanumeric(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Where a word first occurs in the text, ignoring case; npos when it does not.
size_t FindCaseless(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < word.size() && Lower(text[at + i]) == Lower(word[i])) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

bool StartsCaseless(std::string_view text, std::string_view word) {
  // Cutting the text to the word's length leaves position 0 as the only place to match, so the
  // search does not run through the whole text.
  return text.size() >= word.size() && FindCaseless(text.substr(0, word.size()), word) == 0;
}

// The decimal sequence number at text[*at]: false when there are no digits
// there or the number is above kOneTimeMaxSequence.
bool ReadSequence(std::string_view text, size_t* at, unsigned* sequence) {
  if (*at >= text.size() || !IsDigit(text[*at])) return false;
  unsigned value = 0;
  for (; *at < text.size() && IsDigit(text[*at]); ++*at) {
    value = value * 10 + unsigned(text[*at] - '0');
    // Checked after each digit, so the value never passes 99999 and a long run of digits cannot
    // overflow. On this return *sequence is unchanged, but *at has already moved past the earlier
    // digits.
    if (value > kOneTimeMaxSequence) return false;
  }
  *sequence = value;
  return true;
}

// The response for seed and pass phrase joined, which are wiped with it.
std::string Respond(OneTimeHash hash, std::string& seed_and_phrase, unsigned sequence) {
  // The caller's buffer is wiped as soon as the key is made, so it cannot be used again after this
  // call.
  OneTimeKey key = one_time_key(hash, seed_and_phrase, sequence);
  explicit_bzero(seed_and_phrase.data(), seed_and_phrase.size());
  std::string response = one_time_hex(key);
  explicit_bzero(key.data(), key.size());
  return response;
}

ChallengeResponsePrompt& InstalledPrompt() {
  // Made on first use and kept for the rest of the run; it starts empty, which means that no
  // prompt is installed.
  static ChallengeResponsePrompt prompt;
  return prompt;
}

}  // namespace

MessageDigest md4_digest(std::string_view data) { return Digest(data, CompressMD4); }
MessageDigest md5_digest(std::string_view data) { return Digest(data, CompressMD5); }

OneTimeKey one_time_key(OneTimeHash hash, std::string_view seed_and_phrase, unsigned sequence) {
  // This first fold is not counted in the sequence: 0 returns it as it is, and 499 makes 500 folds
  // in all.
  OneTimeKey key = Fold(hash, seed_and_phrase);
  for (unsigned i = 0; i < sequence; ++i)
    key = Fold(hash, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return key;
}

std::string one_time_hex(const OneTimeKey& key) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (UInt8 byte : key) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string otp_response(std::string_view challenge, std::string_view pass_phrase) {
  OneTimeHash hash;
  if (StartsCaseless(challenge, "otp-md4"))
    hash = OneTimeHash::kMD4;
  else if (StartsCaseless(challenge, "otp-md5"))
    hash = OneTimeHash::kMD5;
  else
    return {};
  // "otp-md5 499 ke1234": the name ends at a blank (otp-md5x is no MD5).
  size_t at = 7;
  // Position 7 is just past "otp-md4" or "otp-md5", which have the same length. A challenge that
  // ends there has no sequence number and is refused too.
  if (at >= challenge.size() || !IsBlank(challenge[at])) return {};
  while (at < challenge.size() && IsBlank(challenge[at])) ++at;
  unsigned sequence;
  if (!ReadSequence(challenge, &at, &sequence)) return {};
  while (at < challenge.size() && IsBlank(challenge[at])) ++at;
  std::string seed_and_phrase;
  // The seed ends at the first character that is not a letter or digit, so "otp-md5 499 Ke1234
  // ext" gives sequence 499 and seed "ke1234", and "ext" is ignored.
  for (; at < challenge.size() && IsAlphanumeric(challenge[at]); ++at) seed_and_phrase += Lower(challenge[at]);
  // Must come before the pass phrase is appended; afterwards a missing seed could no longer be
  // told from a present one.
  if (seed_and_phrase.empty()) return {};
  seed_and_phrase.append(pass_phrase);
  return Respond(hash, seed_and_phrase, sequence);
}

// Finds "s/key" anywhere in the reply, skips to the first digit for the sequence number, and takes
// the seed up to a blank or the closing bracket. Unlike otp_response it accepts other characters
// in the seed and keeps its case.
std::string skey_response(std::string_view reply_text, std::string_view pass_phrase, bool use_md5) {
  size_t at = FindCaseless(reply_text, "s/key");
  if (at == std::string_view::npos) return {};
  // "(s/key 99 ke1234)" or "[s/key 99 ke1234]": the bracket closes the seed.
  char close = '\0';
  auto note_bracket = [&close](char c) {
    if (c == '(') close = ')';
    if (c == '[') close = ']';
  };
  if (at > 0) note_bracket(reply_text[at - 1]);
  // Starts after the five characters of "s/key". A bracket passed on the way to the number
  // replaces one noted before the word, so "s/key (99 ke1234)" also ends its seed at ")".
  for (at += 5; at < reply_text.size() && !IsDigit(reply_text[at]); ++at) note_bracket(reply_text[at]);
  unsigned sequence;
  if (!ReadSequence(reply_text, &at, &sequence)) return {};
  while (at < reply_text.size() && (IsBlank(reply_text[at]) || reply_text[at] == '/')) ++at;
  size_t seed_start = at;
  while (at < reply_text.size() && !IsBlank(reply_text[at]) && reply_text[at] != close) ++at;
  if (at == seed_start) return {};
  std::string seed_and_phrase(reply_text.substr(seed_start, at - seed_start));
  // The phrase follows the seed directly, with no separator, as in otp_response; both then go
  // through the 7-bit mask together.
  seed_and_phrase.append(pass_phrase);
  // S/Key works on 7-bit text.
  for (char& c : seed_and_phrase) c = char(c & 0x7F);
  return Respond(use_md5 ? OneTimeHash::kMD5 : OneTimeHash::kMD4, seed_and_phrase, sequence);
}

bool reply_has_one_time_challenge(const char* reply_text) {
  std::string_view text(reply_text);
  return FindCaseless(text, "otp-") != std::string_view::npos || FindCaseless(text, "s/key") != std::string_view::npos;
}

// Looks for "otp-" first and tries "s/key" only when it is absent, so an unreadable "otp-"
// challenge is an error even if the reply also mentions S/Key. The response is cleared at the
// start and stays empty on each error return.
SInt16 one_time_password_for_reply(const char* reply_text, const char* pass_phrase, bool skey_md5,
                                   std::string* response) {
  response->clear();
  std::string_view text(reply_text);
  // Without a pass phrase no response can be right.
  if (pass_phrase[0] == '\0') return kFTPErrorPasswordNeeded;
  size_t otp = FindCaseless(text, "otp-");
  if (otp != std::string_view::npos) {
    std::string_view challenge = text.substr(otp);
    // In "[otp-md5 499 ke1234]" the challenge ends before the bracket. Without a closing bracket
    // find gives npos, and substr then keeps the whole text.
    if (otp > 0 && text[otp - 1] == '[') challenge = challenge.substr(0, challenge.find(']'));
    *response = otp_response(challenge, pass_phrase);
    if (!response->empty()) transcript_printf("Generated OTP Response\n");
  } else {
    *response = skey_response(text, pass_phrase, skey_md5);
    if (!response->empty()) transcript_printf("Generated S/Key (%s) Response\n", skey_md5 ? "MD5" : "MD4");
  }
  if (response->empty()) {
    // Sending the stored password instead would give away the pass phrase.
    transcript_printf("The one-time password challenge cannot be answered\n");
    // The empty response is how both functions report failure; a real one has 16 digits.
    return kFTPErrorChallengeUnanswerable;
  }
  return 0;
}

ChallengeAnswer::~ChallengeAnswer() { explicit_bzero(text.data(), text.size()); }

ChallengeResponsePrompt set_challenge_response_prompt(ChallengeResponsePrompt prompt) {
  // Handing back the old prompt lets a caller install its own for a while and then restore the
  // previous one.
  return std::exchange(InstalledPrompt(), std::move(prompt));
}

// Returns without waiting for the user: the caller keeps the record and watches its answered flag.
// The flag may already be set on return, since the prompt may call a completion at once.
std::shared_ptr<ChallengeAnswer> challenge_response_prompt(GFTP* object, const std::string& challenge) {
  const ChallengeResponsePrompt& prompt = InstalledPrompt();
  if (!prompt) return nullptr;
  auto answer = std::make_shared<ChallengeAnswer>();
  // The completions hold the record, which outlives the log-in that waits
  // for it if the user answers after the connection has gone.
  prompt(
      object, challenge,
      [answer](const std::string& text) {
        // The first completion to arrive decides; a later call of either one changes nothing.
        if (answer->answered) return;
        answer->text = text;
        answer->answered = true;
      },
      [answer](SInt16 status) {
        if (answer->answered) return;
        // A cancellation reported with status 0 is stored as userCanceledErr, so result 0 on an
        // answered record means that the user gave a text.
        answer->result = status != 0 ? status : SInt16(userCanceledErr);
        answer->answered = true;
      });
  return answer;
}
