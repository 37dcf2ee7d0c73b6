// Transcript entries: secrets of commands never stay in them.
#include "core/Transcript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Everything after the command word goes, later lines included: the row with two NOOPs loses its
// last one. A cut entry ends in a carriage return instead of a newline. A command word further
// along its line, as in the 220 reply, cuts nothing.
TEST(Transcript, SecretsAreCutWhereverTheCommandStandsOnItsLine) {
  const struct {
    const char* text;
    const char* entry;
  } cases[] = {
      {"PASS s3cret\n", "PASS\r"},
      {"  pass s3cret\n", "  pass\r"},
      {"\tACCT s3cret\n", "\tACCT\r"},
      {" \t ADAT s3cret\n", " \t ADAT\r"},
      {"NOOP\n  PASS s3cret\n", "NOOP\n  PASS\r"},
      {"NOOP\rPASS s3cret\rNOOP\n", "NOOP\nPASS\r"},  // carriage returns are line ends too
      {"USER ann\n", "USER ann\n"},
      {"   \n", "   \n"},
      {"220 PASS is a word here\n", "220 PASS is a word here\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MakeTranscriptEntry(c.text), c.entry);
    EXPECT_EQ(MakeTranscriptEntry(c.text).find("s3cret"), std::string::npos);
  }
}

TEST(Transcript, EntriesGoToTheSinkMasked) {
  std::string seen;
  TranscriptSink previous = SetTranscriptSink([&](const std::string& entry) { seen += entry; });
  transcript_printf("%s %s\n", "  PASS", "s3cret");
  transcript_printf("%s\n", "230 in");
  // The sink holds a reference to the local string, so it must be replaced before the test
  // returns.
  SetTranscriptSink(previous);
  EXPECT_EQ(seen, "  PASS\r230 in\n");
}

}  // namespace
