/*
 * Runs base64Encode and base64Decode over the standard's vectors, random data and malformed text.
 * Both return a status and pass the length back through a pointer. The tests preset that length to
 * a marker, so they can tell a written result from an untouched one. On refusal, the marker must
 * survive.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& in) {
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2 groups, so
  // 8 characters. The capacity passed is exactly this size.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  size_t written = 0;
  EXPECT_EQ(base64Encode(in.data(), in.size(), out.size(), out.data(), &written), noErr);
  out.resize(written);
  return out;
}

TEST(Base64Test, MatchesRFC4648Vectors) {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    EXPECT_EQ(Encode(v[0]), v[1]);
    // The spare byte keeps the buffer from being empty when the text is.
    std::vector<char> out(std::strlen(v[1]) / 4 * 3 + 1);
    size_t written = 99;
    ASSERT_EQ(base64Decode(v[1], std::strlen(v[1]), out.data(), &written), noErr) << v[1];
    EXPECT_EQ(std::string(out.data(), written), v[0]);
  }
}

TEST(Base64Test, RoundTripsEveryLengthUpTo64) {
  std::mt19937 random(4648);
  for (size_t length = 0; length <= 64; ++length) {
    std::string data(length, '\0');
    for (char& c : data) c = char(random());
    std::string text = Encode(data);
    std::vector<char> back(text.size() / 4 * 3 + 1);
    size_t written = 0;
    ASSERT_EQ(base64Decode(text.data(), text.size(), back.data(), &written), noErr);
    EXPECT_EQ(std::string(back.data(), written), data) << length;
  }
}

TEST(Base64Test, EncoderCapacity) {
  char out[8];
  size_t written = 123;
  // Four bytes need 8 characters, so a capacity of 7 is one short and the marker 123 stays.
  EXPECT_EQ(base64Encode("abcd", 4, 7, out, &written), -30200);
  EXPECT_EQ(written, 123u);
  EXPECT_EQ(base64Encode("abcd", 4, 8, out, &written), noErr);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(base64Encode("", 0, 0, out, &written), noErr);
  EXPECT_EQ(written, 0u);
}

TEST(Base64Test, RefusesMalformedTextWithoutWriting) {
  // Each case sits at the very end of its own allocation, so AddressSanitizer
  // catches any read past it.
  for (const char* bad : {"Zg=", "Zm9vY", "Zm*v", "Zm9v Yg==", "Z===", "====", "Zg==Zm9v", "Zm=v", "Zg\r\n"}) {
    std::vector<char> in(bad, bad + std::strlen(bad));
    // The fill shows whether a refused text left decoded bytes at the start of the buffer.
    std::vector<char> out(in.size() / 4 * 3 + 1, 'x');
    size_t written = 77;
    EXPECT_EQ(base64Decode(in.data(), in.size(), out.data(), &written), paramErr) << bad;
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(out[0], 'x');
  }
}

}  // namespace
