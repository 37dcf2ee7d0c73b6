// The conversions of servers' text follow the PreferredEncoding setting.
#include "core/Errors.h"
#include "net/StreamTranscript.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case sets the setting for itself and puts the earlier value back.
class ServerEncoding : public testing::Test {
 protected:
  void TearDown() override { PreferredEncoding.Set(saved_); }
  PrefULong saved_ = PreferredEncoding.Get();
};

// The status of the OSError that the call throws; 0 when it throws none.
template <class F>
int32_t ThrownStatus(F&& f) {
  ErrorReportSuppressor quiet;
  try {
    f();
  } catch (const OSError& error) {
    return error.Number();
  }
  return 0;
}

TEST_F(ServerEncoding, TextTravelsInTheChosenEncoding) {
  const struct {
    PrefULong encoding;
    std::string bytes;
  } cases[] = {{0x0201, "caf\xE9"}, {0, "caf\x8E"}, {0x08000100, "caf\xC3\xA9"}};
  for (const auto& c : cases) {
    PreferredEncoding.Set(c.encoding);
    EXPECT_EQ(UTF8ToServerEncoding("caf\xC3\xA9"), c.bytes) << c.encoding;
    EXPECT_EQ(ServerEncodingToUTF8(c.bytes), "caf\xC3\xA9") << c.encoding;
    EXPECT_EQ(PreferredEncodingToUTF8(c.bytes), "caf\xC3\xA9") << c.encoding;
  }
}

TEST_F(ServerEncoding, WhatTheEncodingCannotHoldFailsLoudly) {
  std::string transcript;
  TranscriptSink previous = SetTranscriptSink([&](const std::string& entry) { transcript += entry; });
  PreferredEncoding.Set(0x0201);  // ISO Latin 1
  EXPECT_EQ(ThrownStatus([] { UTF8ToServerEncoding("\xE6\x97\xA5"); }), -21019);
  EXPECT_EQ(transcript, "UTF8ToPreferredEncoding failed converting \xE6\x97\xA5 to encoding 513\n");

  transcript.clear();
  PreferredEncoding.Set(0x08000100);  // UTF-8
  EXPECT_EQ(ThrownStatus([] { PreferredEncodingToUTF8("caf\xE9"); }), -21020);
  EXPECT_EQ(transcript, "EncodingToUTF8 failed converting caf\xE9 from encoding 134217984\n");
  SetTranscriptSink(previous);
  // Replies and log lines are read as Latin-1 instead, where 0xE9 is an e
  // with an acute accent.
  EXPECT_EQ(ServerEncodingToUTF8("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
