// The update list's signature with keys and signatures made by openssl.
#include "update/UpdateSignature.h"

#include "tests/update/UpdatePeer.h"
#include "tests/update/UpdateTestSupport.h"

#include <stdexcept>
#include <string>

namespace {

void Verify(const std::string& list, const std::string& key, const std::string& signature) {
  VerifyUpdateListSignature(reinterpret_cast<const unsigned char*>(list.data()), list.size(),
                            reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                            reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

TEST(UpdateListSignature, OnlyTheExactBytesWithTheirOwnSignatureAndThePEMKeyPass) {
  UpdatePeer peer;
  ASSERT_TRUE(peer.Available()) << peer.Why();
  const std::string list = "<?xml version=\"1.0\"?>\n<plist>\n<dict/>\n</plist>\n";
  const std::string key = peer.PublicKey();
  const std::string signature = peer.Sign(list);
  ASSERT_EQ(signature.size(), 256u);  // the modulus of a 2048-bit key

  std::string flipped = list;
  flipped[10] ^= 0x01;
  std::string crlf;
  for (char c : list) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string bad_signature = signature;
  bad_signature[100] ^= 0x40;
  const std::string empty_signature = peer.Sign("");

  struct Case {
    const char* what;
    std::string list, key, signature;
    bool valid;
  };
  const Case cases[] = {
      {"the list as signed", list, key, signature, true},
      {"an empty list with its own signature", "", key, empty_signature, true},
      {"a flipped byte", flipped, key, signature, false},
      {"line ends converted", crlf, key, signature, false},
      {"a changed signature", list, key, bad_signature, false},
      {"no signature", list, key, "", false},
      {"a short signature", list, key, signature.substr(0, 255), false},
      {"a long signature", list, key, signature + '\0', false},
      {"another list's signature", list, key, empty_signature, false},
      {"the key as DER bytes", list, peer.PublicKeyDER(), signature, false},
      {"no key", list, "", signature, false},
  };
  ErrorReportSuppressor quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.valid) {
      EXPECT_NO_THROW(Verify(c.list, c.key, c.signature));
      continue;
    }
    try {
      Verify(c.list, c.key, c.signature);
      ADD_FAILURE() << "verified";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Signature verification failed");
    }
  }
}

}  // namespace
