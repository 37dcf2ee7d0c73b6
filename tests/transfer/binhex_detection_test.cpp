// BinHex lines inside text downloads: what the common encoder writes is
// recognised, from one-line small files to many-line ones, and lines that
// only look alike are not.
#include "files/types/FileTypes.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testpeers::ReadFile;
using testpeers::TempFolder;

// The encoder's output for a data file of size bytes.
std::string Encoded(const TempFolder& folder, size_t size) {
  const std::string input = folder / ("sample" + std::to_string(size));
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += char('A' + i * 7 % 26);
  testpeers::WriteFile(input, bytes);
  const std::string output = input + ".hqx";
  const std::string command = "binhex -d '" + input + "' > '" + output + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(output);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

bool Judge(const std::string& line, bool continuing, SInt32 run_chars) {
  return is_binhex_line(reinterpret_cast<const UInt8*>(line.data()), SInt32(line.size()), continuing, run_chars);
}

TEST(BinHexDetection, LinesOfTheCommonEncoderAreRecognised) {
  ASSERT_EQ(std::system("command -v binhex > /dev/null"), 0) << "macutils' binhex is installed by scripts/deps";
  TempFolder folder("binhex");
  for (size_t size : {size_t(1), size_t(12), size_t(20), size_t(200), size_t(3000)}) {
    SCOPED_TRACE(size);
    const std::vector<std::string> lines = Lines(Encoded(folder, size));
    // A note, an empty line, then the data from the line starting with ':'.
    size_t first = 0;
    while (first < lines.size() && lines[first][0] != ':') ++first;
    ASSERT_LT(first, lines.size());
    for (size_t i = 0; i < first; ++i) EXPECT_FALSE(Judge(lines[i], false, 0)) << lines[i];
    ASSERT_TRUE(Judge(lines[first], false, 0)) << lines[first];
    const SInt32 run = SInt32(lines[first].size() - 1);
    for (size_t i = first + 1; i < lines.size(); ++i) EXPECT_TRUE(Judge(lines[i], true, run)) << lines[i];
  }
}

TEST(BinHexDetection, LinesThatOnlyLookAlikeAreNot) {
  const std::string full(63, 'A');
  struct Case {
    std::string line;
    bool continuing;
    SInt32 run;
  } cases[] = {
      {std::string(64, 'A') + "\n", false, 0},         // 64 alphabet characters without ':'
      {":-)\n", false, 0},                             // a smile
      {":" + std::string(20, 'A') + ":\n", false, 0},  // closed, but too short for any file
      {":" + std::string(62, 'A') + "g\n", false, 0},  // 'g' is not in the alphabet
      {":" + std::string(30, 'A') + ":x" + std::string(31, 'B') + "\n", false, 0},  // text after the end
      {":" + std::string(100, 'A') + "\n", false, 0},                               // wider than any encoder's line
      {":" + std::string(20, 'A') + "\n", false, 0},                                // short, and not closed
      {std::string(63, 'A') + "\n", true, 64},                                      // a run's line of another width
      {std::string(40, 'A') + "7" + std::string(23, 'A') + "\n", true, 64},         // '7' is not in the alphabet
      {"Subject: " + std::string(56, 'A') + "\n", false, 0},
  };
  for (const Case& c : cases) EXPECT_FALSE(Judge(c.line, c.continuing, c.run)) << c.line;
  // And the Part's own positive forms.
  EXPECT_TRUE(Judge(":" + full + "\n", false, 0));
  EXPECT_TRUE(Judge(":" + full + "\r\n", false, 0));
  EXPECT_TRUE(Judge(std::string(64, 'B') + "\n", true, 64));
  EXPECT_TRUE(Judge(std::string(10, 'B') + ": .\n", true, 64));
}

// In a download, text around BinHex stays text, and the BinHex itself
// becomes the file it encodes; the download is reported as BinHex.
TEST(BinHexDetection, ADownloadOfMailWithBinHexIsReportedAsBinHex) {
  PreferenceScope<SInt16> style(NewLineStyle, 2);
  AbstractType binhex = WellKnownTypes().binhex.Resolve();
  const bool decoded = binhex.GetAutoDecode();
  binhex.SetAutoDecode(true);
  TempFolder folder("mail");
  for (size_t size : {size_t(12), size_t(3000)}) {
    SCOPED_TRACE(size);
    const std::string hqx = Encoded(folder, size);
    const std::string head = "From: someone\r\nSubject: a file\r\n\r\n", tail = "\r\n-- \r\nbye\r\n";
    const std::string mail = head + hqx + tail;
    const LocalFolder local = FolderOf(folder.Path());
    dnld_rec record;
    txstatus_rec status;
    txstatus_init(&status, 112, nullptr);
    txstatus_start(&status, "mail.txt", 0);
    dnld_init(&record, "mail.txt", &status, false, false, true, local.vref, local.dirid, 0, false, true);
    // Small blocks, so that lines arrive split.
    for (size_t at = 0; at < mail.size(); at += 37) {
      const size_t n = std::min<size_t>(37, mail.size() - at);
      ASSERT_GE(dnld_data(&record, reinterpret_cast<const UInt8*>(mail.data() + at), SInt32(n), 0, false), 0);
    }
    EXPECT_EQ(dnld_data(&record, nullptr, 0, 0, true), 0);
    EXPECT_EQ(record.binhex_as_text, 0);
    EXPECT_EQ(record.format, kFormatBinHex);
    EXPECT_EQ(txstatus_get_format(&status), kFormatBinHex);
    dnld_finish(&record, false, true);
    txstatus_dispose(&status);
    const std::string kept = head + hqx.substr(0, hqx.find("\n:") + 1) + tail;
    std::string expected;
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i] != '\r') expected += kept[i];
    EXPECT_EQ(ReadFile(folder / "mail.txt"), expected);
  }
  binhex.SetAutoDecode(decoded);
}

}  // namespace
