// One-time passwords: the two digests against their RFCs' test suites and
// the system's cryptography library, RFC 2289's verification examples, the
// forms of S/Key and RFC 2289 challenges, and the log-in answering a
// scripted server's challenge without the pass phrase or the response ever
// reaching the transcript.
#include "net/OneTimePassword.h"
#include "tests/net/ftp_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lower-case digits a byte, which is how the RFC test suites' expected strings are written.
// The three characters of digits are those two and the terminating zero.
std::string Hex(const UInt8* bytes, size_t count) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    hex += digits;
  }
  return hex;
}

std::string Hex(const MessageDigest& digest) { return Hex(digest.data(), digest.size()); }

// The system's cryptography library as the reference: MD4 comes from its
// legacy provider, which OpenSSL 3 ships but does not load by default.
class ReferenceDigests {
 public:
  // Once a program loads a provider by name, OpenSSL 3 no longer brings in the default one by
  // itself. MD5 comes from the default provider, so it is loaded by name next to the legacy one.
  ReferenceDigests() {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
  }
  ~ReferenceDigests() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  }
  // Tests that need MD4 from the reference assert this first; without the legacy provider the
  // fetch in Digest would give null.
  bool HaveMD4() const { return legacy_ != nullptr; }

  MessageDigest Digest(OneTimeHash hash, const std::string& data) const {
    MessageDigest digest{};
    // A failed fetch leaves md null. The digest then stays all zero and size stays 0, so both this
    // check and the size check report it; EVP_MD_free accepts null.
    EVP_MD* md = EVP_MD_fetch(nullptr, hash == OneTimeHash::kMD4 ? "MD4" : "MD5", nullptr);
    EXPECT_NE(md, nullptr);
    unsigned size = 0;
    if (md != nullptr) {
      EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, md, nullptr), 1);
    }
    EXPECT_EQ(size, 16u);
    EVP_MD_free(md);
    return digest;
  }

  // RFC 2289's computation written out from its text, over the library's digests.
  OneTimeKey Key(OneTimeHash hash, const std::string& seed_and_phrase, unsigned sequence) const {
    std::string data = seed_and_phrase;
    OneTimeKey key{};
    // The bound is inclusive because the first digest, over the seed and phrase, is not counted in
    // the sequence number. Sequence 0 takes one digest, and 99 takes 100, each after the first
    // over the eight bytes of the key before.
    for (unsigned round = 0; round <= sequence; ++round) {
      MessageDigest digest = Digest(hash, data);
      // Folds 16 bytes into 8: byte 0 is XORed with byte 8, byte 1 with byte 9, and so on up to 7
      // with 15.
      for (size_t i = 0; i < 8; ++i) key[i] = UInt8(digest[i] ^ digest[i + 8]);
      // The length is given because a key is binary: a zero byte inside it must not end the next
      // round's input.
      data.assign(reinterpret_cast<const char*>(key.data()), key.size());
    }
    return key;
  }

 private:
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* default_;
};

// ---- Digests --------------------------------------------------------------------------------------------------

TEST(MessageDigests, RFCTestSuites) {
  // 80 bytes are more than one 64-byte block, so this case makes the digests carry their state
  // from one block to the next.
  const std::string digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  struct Case {
    std::string data, md4, md5;
  };
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {digits80, "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Hex(md4_digest(c.data)), c.md4);
    EXPECT_EQ(Hex(md5_digest(c.data)), c.md5);
  }
}

// Every length around the block and padding edges, up to several blocks.
TEST(MessageDigests, AgreeWithTheSystemLibraryAtEveryLength) {
  ReferenceDigests reference;
  ASSERT_TRUE(reference.HaveMD4()) << "OpenSSL's legacy provider (MD4) could not be loaded";
  std::string data;
  // The byte is added after the comparison, so each pass hashes exactly length bytes, starting
  // with none. Both digests pad within a 64-byte block that ends in an 8-byte length: 55 bytes
  // still fit into one block, and 56 need a second.
  for (int length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Hex(md4_digest(data)), Hex(reference.Digest(OneTimeHash::kMD4, data)));
    EXPECT_EQ(Hex(md5_digest(data)), Hex(reference.Digest(OneTimeHash::kMD5, data)));
    // The bytes run 7, 138, 13 (269 & 0xFF) and so on. As 131 is odd, 256 steps pass through all
    // byte values before any repeats, so bytes with the high bit set and zero bytes are hashed
    // too.
    data += char((length * 131 + 7) & 0xFF);
  }
}

// ---- RFC 2289 -------------------------------------------------------------------------------------------------

struct Vector {
  const char* hash;  // the challenge's algorithm
  const char* pass_phrase;
  // In the case a server might send it in. The keys belong to the lower-case form, so "TeSt" is
  // hashed as "test".
  const char* seed;
  unsigned sequence;
  const char* hex;
};

// RFC 2289, Appendix C, for the two hashes answered here.
const Vector kAppendixC[] = {
    {"md4", "This is a test.", "TeSt", 0, "D18D97AE8A54672D"},
    {"md4", "This is a test.", "TeSt", 1, "63473EF01CD0B444"},
    {"md4", "This is a test.", "TeSt", 99, "C5E612776E6C237A"},
    {"md4", "AbCdEfGhIjK", "alpha1", 0, "50076F47EB1ADE4E"},
    {"md4", "AbCdEfGhIjK", "alpha1", 1, "65D20D1949B5F7AB"},
    {"md4", "AbCdEfGhIjK", "alpha1", 99, "D150C82CCE6F62D1"},
    {"md4", "OTP's are good", "correct", 0, "849C79D4F6F55388"},
    {"md4", "OTP's are good", "correct", 1, "8C0992FB250847B1"},
    {"md4", "OTP's are good", "correct", 99, "3F3BF4B4145FD74B"},
    {"md5", "This is a test.", "TeSt", 0, "9E876134D90499DD"},
    {"md5", "This is a test.", "TeSt", 1, "7965E05436F5029F"},
    {"md5", "This is a test.", "TeSt", 99, "5013DBDB7ABCEB99"},
    {"md5", "AbCdEfGhIjK", "alpha1", 0, "87066DD9644BF206"},
    {"md5", "AbCdEfGhIjK", "alpha1", 1, "7C9299BDDB8F4AD1"},
    {"md5", "AbCdEfGhIjK", "alpha1", 99, "5AA37A81F212146C"},
    {"md5", "OTP's are good", "correct", 0, "F205753943DE4CF9"},
    {"md5", "OTP's are good", "correct", 1, "DDCDAC956F234937"},
    {"md5", "OTP's are good", "correct", 99, "B203E28FA525BE47"},
};

// The cast matters: tolower is undefined for a negative argument other than EOF, and a plain char
// may be negative.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(OneTimePasswords, RFC2289VerificationExamples) {
  for (const Vector& v : kAppendixC) {
    // The first row gives "otp-md4 0 TeSt".
    std::string challenge = std::string("otp-") + v.hash + " " + std::to_string(v.sequence) + " " + v.seed;
    SCOPED_TRACE(challenge + " / " + v.pass_phrase);
    OneTimeHash hash = std::string(v.hash) == "md4" ? OneTimeHash::kMD4 : OneTimeHash::kMD5;
    // one_time_key gets seed and phrase as one string and cannot tell them apart, so the seed is
    // lowered here. The phrase keeps its case: the first row hashes "testThis is a test.".
    // otp_response below gets the seed as written and must lower it itself.
    OneTimeKey key = one_time_key(hash, Lower(v.seed) + v.pass_phrase, v.sequence);
    EXPECT_EQ(one_time_hex(key), v.hex);
    EXPECT_EQ(otp_response(challenge, v.pass_phrase), v.hex);
    // The challenge as servers write it, with text after the seed.
    EXPECT_EQ(otp_response(challenge + " ext", v.pass_phrase), v.hex);
  }
}

// The S/Key forms, and the seeds' case. The expected keys come from the
// system library's digests.
TEST(OneTimePasswords, SKeyChallengesInTheirForms) {
  ReferenceDigests reference;
  ASSERT_TRUE(reference.HaveMD4()) << "OpenSSL's legacy provider (MD4) could not be loaded";
  const std::string phrase = "This is a test.";
  // The seed is joined to the phrase as it stands, without lowering, so "TeSt" and "test" lead to
  // different keys here.
  auto expected = [&](OneTimeHash hash, const std::string& seed, unsigned sequence) {
    return one_time_hex(reference.Key(hash, seed + phrase, sequence));
  };
  struct Case {
    std::string reply;
    std::string seed;
    unsigned sequence;
  };
  // What surrounds a challenge must stay out of the seed: a closing bracket, a full stop after it,
  // further words, or the slash before "ab99". A character too many would change the first digest
  // and with it the whole key.
  const Case cases[] = {
      {"s/key 99 test", "test", 99},
      {"S/Key 97 ke1234 required for skey.", "ke1234", 97},
      {"[s/key 99 test]", "test", 99},
      {"Password required for user1 [s/key 98 ke01583]", "ke01583", 98},
      {"(s/key 0 test)", "test", 0},
      {"Password required for user7 (s/key 95 wi01583).", "wi01583", 95},
      {"s/key 12 /ab99", "ab99", 12},
      // An S/Key seed keeps its case.
      {"s/key 99 TeSt", "TeSt", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // An S/Key challenge does not name its hash, so the caller chooses it: false for MD4, true for
    // MD5. Each reply is answered both ways.
    EXPECT_EQ(skey_response(c.reply, phrase, false), expected(OneTimeHash::kMD4, c.seed, c.sequence));
    EXPECT_EQ(skey_response(c.reply, phrase, true), expected(OneTimeHash::kMD5, c.seed, c.sequence));
  }
  // Known answers: an S/Key challenge is RFC 2289's own over the same seed.
  EXPECT_EQ(skey_response("s/key 99 test", phrase, false), "C5E612776E6C237A");
  EXPECT_EQ(skey_response("[s/key 99 test]", phrase, true), "5013DBDB7ABCEB99");
  // Guards the case rule from the other side: an implementation that lowered S/Key seeds as RFC
  // 2289 asks would give the same answer twice.
  EXPECT_NE(skey_response("s/key 99 TeSt", phrase, false), skey_response("s/key 99 test", phrase, false));
}

TEST(OneTimePasswords, AnRFC2289SeedAnswersAlikeInEitherCase) {
  const std::string phrase = "AbCdEfGhIjK";
  const std::string answer = "5AA37A81F212146C";
  // Besides the seed's case, these vary the case of the algorithm's name and the number of spaces
  // between the fields. The answer is the Appendix C value for MD5, "alpha1" and 99.
  for (const char* challenge : {"otp-md5 99 alpha1", "otp-md5 99 ALPHA1", "OTP-MD5 99 AlPhA1", "otp-md5  99  alpha1"}) {
    SCOPED_TRACE(challenge);
    EXPECT_EQ(otp_response(challenge, phrase), answer);
  }
}

TEST(OneTimePasswords, ChallengesThatGetNoResponse) {
  // In turn: hashes that are not answered, a known name with a letter added, missing fields, a
  // seed with no letter or digit, a sequence number of five digits, one too large for 64 bits, and
  // a challenge without its "otp-" prefix.
  for (const char* challenge :
       {"otp-sha1 99 test", "otp-rmd160 99 test", "otp-md5x 99 test", "otp-md5", "otp-md5 test", "otp-md5 99",
        "otp-md5 99 ", "otp-md5 99 !", "otp-md5 10000 test", "otp-md5 99999999999999999999999 test", "md5 99 test"}) {
    SCOPED_TRACE(challenge);
    EXPECT_EQ(otp_response(challenge, "This is a test."), "");
  }
  // "s/key 99" and "(s/key 99)" have a sequence number but no seed; the closing bracket must not
  // pass for one.
  for (const char* reply : {"s/key", "s/key test", "s/key 99", "(s/key 99)", "s/key 10000 test"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(skey_response(reply, "This is a test.", false), "");
  }
  // The largest sequence number answered.
  EXPECT_NE(otp_response("otp-md5 9999 test", "This is a test."), "");
}

// Nothing is cut: a seed and pass phrase longer than a digest block, or than
// RFC 2289's limits, hash whole.
TEST(OneTimePasswords, LongSeedsAndPassPhrasesGiveTheStandardResult) {
  ReferenceDigests reference;
  ASSERT_TRUE(reference.HaveMD4()) << "OpenSSL's legacy provider (MD4) could not be loaded";
  const std::string seed = "abcdefghij0123456789xyz";  // 23 characters, over RFC 2289's 16
  std::string phrase;
  // Pieces of 14 characters for the numbers 0 to 9 make 140, and the piece for 10 adds 15, so the
  // phrase ends at 155 characters.
  for (int i = 0; phrase.size() < 150; ++i) phrase += "pass phrase " + std::to_string(i) + " ";
  // With the 23 characters of the seed, the hashed text is 65, 86, 143 and 178 bytes long. The
  // first is just one byte over a block, where cutting at 64 would already show.
  for (size_t phrase_length : {size_t(42), size_t(63), size_t(120), phrase.size()}) {
    std::string p = phrase.substr(0, phrase_length);
    SCOPED_TRACE(p.size());
    // Keeps the cases honest: if seed or lengths are changed so that the text fits into one block,
    // the test stops instead of passing without testing anything.
    ASSERT_GT(seed.size() + p.size(), 64u);
    EXPECT_EQ(otp_response("otp-md4 5 " + seed, p), one_time_hex(reference.Key(OneTimeHash::kMD4, seed + p, 5)));
    EXPECT_EQ(otp_response("otp-md5 5 " + seed, p), one_time_hex(reference.Key(OneTimeHash::kMD5, seed + p, 5)));
    EXPECT_EQ(skey_response("s/key 5 " + seed, p, false), one_time_hex(reference.Key(OneTimeHash::kMD4, seed + p, 5)));
  }
}

// ---- The log-in -------------------------------------------------------------------------------------------------

class OneTimeLoginFTP : public TestFTP {
 public:
  // Prepared with the key that CountingOwner listens for, so a test that has an owner counts this
  // object's wake-ups.
  OneTimeLoginFTP() { EXPECT_EQ(prepare_connection(CountingOwner::kKey, nullptr), 0); }
  ~OneTimeLoginFTP() override { close_session(); }

  // One call of the log-in, as one wake-up of the window makes it.
  SInt16 Step(int port) {
    // The text is kept in a member so that the pointer handed over outlives the call. Each step
    // builds the same text again.
    host_ = "127.0.0.1:" + std::to_string(port);
    // The password goes in as a writable buffer with its size, since the log-in stores a prompt's
    // answer there.
    return connect_and_login(host_.c_str(), "u", password, sizeof password, 0, false);
  }
  SInt16 Login(int port, const char* pass_phrase) {
    // Copied once, before the steps begin. Copying in Step would overwrite an answer that the
    // log-in had put into the buffer between two calls.
    copyCStringBounded(password, pass_phrase, sizeof password);
    return Drive([&] { return Step(port); });
  }

  // Public, so that the prompt tests can put the marker in before the first step and read the
  // answer back afterwards.
  char password[256] = "";

 private:
  std::string host_;
};

// A response never reaches the transcript, nor does the pass phrase.
void ExpectNothingSecretIn(const std::string& transcript, const std::string& response, const std::string& phrase) {
  EXPECT_EQ(transcript.find(response), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(phrase), std::string::npos) << transcript;
  // The PASS command must still appear, with nothing between it and the line's end. Otherwise a
  // transcript that recorded nothing at all would pass the two checks above.
  EXPECT_NE(transcript.find("\nPASS\r"), std::string::npos) << transcript;
}

TEST(OneTimePasswordLogin, TheResponseIsSentAndNeverShown) {
  // HaveMD4 is not asserted here because only an MD5 key is taken from the reference. The other
  // rows use Appendix C's values.
  ReferenceDigests reference;
  const std::string phrase = "A phrase for the seed";
  struct Case {
    std::string reply;  // to USER
    std::string pass_phrase;
    bool skey_md5;
    std::string response;
    std::string transcript_line;
  };
  // The challenge may stand anywhere in the reply, even within quotes and brackets. The transcript
  // line names the hash for S/Key alone, where the setting picks it; the otp- rows take theirs
  // from the challenge, so the first is MD5 although skey_md5 is false.
  const Case cases[] = {
      {"331 otp-md5 99 seed\r\n", phrase, false, one_time_hex(reference.Key(OneTimeHash::kMD5, "seed" + phrase, 99)),
       "Generated OTP Response\n"},
      {"331 Response to otp-md5 99 alpha1 ext required for u.\r\n", "AbCdEfGhIjK", false, "5AA37A81F212146C",
       "Generated OTP Response\n"},
      {"331 Challenge \"[otp-md4 0 TeSt]\", password required\r\n", "This is a test.", false, "D18D97AE8A54672D",
       "Generated OTP Response\n"},
      {"331 s/key 99 test required for u.\r\n", "This is a test.", false, "C5E612776E6C237A",
       "Generated S/Key (MD4) Response\n"},
      {"331 Password required for u (s/key 99 test)\r\n", "This is a test.", true, "5013DBDB7ABCEB99",
       "Generated S/Key (MD5) Response\n"},
  };
  CountingOwner owner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Setting<bool> md5(SkeyMD5, c.skey_md5);
    TranscriptCapture transcript;
    ScriptedServer server("220 hi\r\n", {c.reply, "230 in\r\n"});
    {
      // The inner scope ends the session through the destructor before the server's commands are
      // read.
      OneTimeLoginFTP ftp;
      EXPECT_EQ(ftp.Login(server.Port(), c.pass_phrase.c_str()), 0);
    }
    // The whole list is compared, so a second PASS, or the pass phrase sent in any other command,
    // would fail here too.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS " + c.response, "FEAT"}));
    EXPECT_NE(transcript.text.find(c.transcript_line), std::string::npos) << transcript.text;
    ExpectNothingSecretIn(transcript.text, c.response, c.pass_phrase);
  }
}

// A challenge that cannot be answered ends the log-in: neither the pass
// phrase nor anything else goes out as the password.
TEST(OneTimePasswordLogin, UnanswerableChallengesSendNothing) {
  CountingOwner owner;
  struct Case {
    const char* reply;
    const char* password;
    SInt16 status;
  };
  // The first names a hash that is not answered, the second lacks the sequence number, and the
  // third only mentions s/key. The last has a complete challenge, so its status is about the
  // password instead.
  const Case cases[] = {
      {"331 otp-sha1 99 seed\r\n", "the pass phrase", kFTPErrorChallengeUnanswerable},
      {"331 otp-md5 seed\r\n", "the pass phrase", kFTPErrorChallengeUnanswerable},
      {"331 s/key required\r\n", "the pass phrase", kFTPErrorChallengeUnanswerable},
      {"331 otp-md5 99 seed\r\n", "", kFTPErrorPasswordNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TranscriptCapture transcript;
    ScriptedServer server("220 hi\r\n", {c.reply});
    {
      OneTimeLoginFTP ftp;
      EXPECT_EQ(ftp.Login(server.Port(), c.password), c.status);
      // The log-in is back at its first step, so a later call would start afresh instead of going
      // on from the challenge.
      EXPECT_EQ(ftp.LoginStep(), 0);
    }
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER u"});
    // An empty string is found at position 0 of any text, so the search would fail for a case
    // without a password.
    if (c.password[0] != '\0') {
      EXPECT_EQ(transcript.text.find(c.password), std::string::npos);
    }
  }
}

// ---- The challenge prompt -------------------------------------------------------------------------------------

const char kPromptMarker[] = "***OTPPROMPT***";

// A prompt that keeps what it was shown and lets the test answer later.
class RecordingPrompt {
 public:
  RecordingPrompt() {
    // The handler captures this, so the object must not move or go away while it is installed; the
    // destructor puts the previous handler back. It only stores the two callbacks and returns,
    // which leaves the log-in waiting until the test calls one of them.
    previous_ = set_challenge_response_prompt(
        [this](GFTP* asker, const std::string& challenge, ChallengeAnswered answered, ChallengeCancelled cancelled) {
          object = asker;
          challenges.push_back(challenge);
          answer = std::move(answered);
          cancel = std::move(cancelled);
        });
  }
  ~RecordingPrompt() { set_challenge_response_prompt(previous_); }

  GFTP* object = nullptr;
  std::vector<std::string> challenges;
  ChallengeAnswered answer;
  ChallengeCancelled cancel;

 private:
  ChallengeResponsePrompt previous_;
};

// Runs the log-in until it waits for the prompt: it asks again and again
// without sending anything while the prompt is open.
::testing::AssertionResult WaitsForThePrompt(OneTimeLoginFTP& ftp, int port, RecordingPrompt& prompt) {
  // Also stops on any status other than waiting, so a log-in that fails early is reported at once
  // by the checks below and does not use up RunUntil's time limit.
  RunUntil([&] {
    SInt16 status = ftp.Step(port);
    return status != kProtocolWaiting || !prompt.challenges.empty();
  });
  if (prompt.challenges.size() != 1) return ::testing::AssertionFailure() << "the prompt was not shown once";
  // Step 20 is where the log-in stands while a prompt is open.
  if (ftp.LoginStep() != 20) return ::testing::AssertionFailure() << "log-in step " << ftp.LoginStep();
  // Further wake-ups must neither move the log-in on nor ask a second time; the count is checked
  // again after them.
  for (int i = 0; i < 3; ++i)
    if (ftp.Step(port) != kProtocolWaiting) return ::testing::AssertionFailure() << "the log-in went on unanswered";
  if (prompt.challenges.size() != 1) return ::testing::AssertionFailure() << "the prompt was shown again";
  return ::testing::AssertionSuccess();
}

TEST(ChallengePrompt, TheAnswerIsSentAsThePassword) {
  CountingOwner owner;
  RecordingPrompt prompt;
  TranscriptCapture transcript;
  ScriptedServer server("220 hi\r\n", {"331 Enter the response to challenge 31416\r\n", "230 in\r\n"});
  {
    OneTimeLoginFTP ftp;
    // The marker takes the place of a password and makes the log-in ask for one.
    copyCStringBounded(ftp.password, kPromptMarker, sizeof ftp.password);
    ASSERT_TRUE(WaitsForThePrompt(ftp, server.Port(), prompt));
    EXPECT_EQ(prompt.object, &ftp);
    // The prompt is shown the reply's text without its 331 code and line end.
    EXPECT_EQ(prompt.challenges[0], "Enter the response to challenge 31416");
    // The callback only hands over the answer; the steps driven next send it.
    prompt.answer("27182");
    EXPECT_EQ(ftp.Drive([&] { return ftp.Step(server.Port()); }), 0);
    // The window's password buffer holds the answer.
    EXPECT_STREQ(ftp.password, "27182");
  }
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS 27182", "FEAT"}));
  ExpectNothingSecretIn(transcript.text, "27182", kPromptMarker);
}

// To a one-time password challenge the answer is the pass phrase: only the
// response computed from it goes out.
TEST(ChallengePrompt, AnAnsweredOneTimeChallengeSendsTheResponse) {
  CountingOwner owner;
  RecordingPrompt prompt;
  TranscriptCapture transcript;
  ScriptedServer server("220 hi\r\n", {"331 Response to otp-md5 1 alpha1 required\r\n", "230 in\r\n"});
  {
    OneTimeLoginFTP ftp;
    copyCStringBounded(ftp.password, kPromptMarker, sizeof ftp.password);
    ASSERT_TRUE(WaitsForThePrompt(ftp, server.Port(), prompt));
    EXPECT_EQ(prompt.challenges[0], "Response to otp-md5 1 alpha1 required");
    // MD5 over "alpha1" and this phrase at sequence 1 is the Appendix C row 7CD34C1040ADD14B,
    // expected below.
    prompt.answer("AbCdEfGhIjK");
    EXPECT_EQ(ftp.Drive([&] { return ftp.Step(server.Port()); }), 0);
  }
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS 7C9299BDDB8F4AD1", "FEAT"}));
  ExpectNothingSecretIn(transcript.text, "7C9299BDDB8F4AD1", "AbCdEfGhIjK");
}

TEST(ChallengePrompt, ACancelledPromptEndsTheLogin) {
  CountingOwner owner;
  RecordingPrompt prompt;
  // Only the reply to USER is scripted, because no command may follow it.
  ScriptedServer server("220 hi\r\n", {"331 Enter the response to challenge 31416\r\n"});
  {
    OneTimeLoginFTP ftp;
    copyCStringBounded(ftp.password, kPromptMarker, sizeof ftp.password);
    ASSERT_TRUE(WaitsForThePrompt(ftp, server.Port(), prompt));
    prompt.cancel(userCanceledErr);
    // The code given to cancel comes back as the log-in's own status, on the very next step.
    EXPECT_EQ(ftp.Step(server.Port()), userCanceledErr);
    EXPECT_EQ(ftp.LoginStep(), 0);
  }
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER u"});
}

// Without a prompt to ask with, the log-in ends with its own error; the
// marker is never sent as a password.
TEST(ChallengePrompt, WithoutAPromptTheLoginEndsWithAnError) {
  CountingOwner owner;
  // The checks before the handler is put back are EXPECTs: an ASSERT would return from the test
  // early and leave later tests without their prompt.
  ChallengeResponsePrompt previous = set_challenge_response_prompt(nullptr);
  ScriptedServer server("220 hi\r\n", {"331 Enter the response to challenge 31416\r\n"});
  {
    OneTimeLoginFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port(), kPromptMarker), kFTPErrorNoChallengePrompt);
    EXPECT_EQ(ftp.LoginStep(), 0);
  }
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER u"});
  set_challenge_response_prompt(previous);
}

// The plain log-in on an open connection asks as well, and sends the answer as it is.
TEST(ChallengePrompt, ThePlainLoginSendsTheAnswer) {
  CountingOwner owner;
  RecordingPrompt prompt;
  ScriptedServer server("220 hi\r\n", {"331 Enter the response to challenge 31416\r\n", "230 in\r\n"});
  {
    TestFTP ftp;
    // login starts at USER, so the connection must be open and the greeting read before it is
    // called.
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    SInt16 status = kProtocolWaiting;
    RunUntil([&] {
      status = ftp.login("u", kPromptMarker);
      return status != kProtocolWaiting || !prompt.challenges.empty();
    });
    ASSERT_EQ(prompt.challenges.size(), 1u);
    EXPECT_EQ(ftp.login("u", kPromptMarker), kProtocolWaiting);
    prompt.answer("27182");
    // The marker is passed again even after the answer is given. It is constant, so the answer
    // cannot be stored in it as in the window's buffer, and the object has to keep it until PASS
    // is sent.
    EXPECT_EQ(ftp.Drive([&] { return ftp.login("u", kPromptMarker); }), 0);
    // A plain TestFTP is used here, so the session is closed by hand before the commands are read.
    ftp.close_session();
  }
  // No FEAT follows: that belongs to connect_and_login, not to login.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS 27182"}));
}

}  // namespace
