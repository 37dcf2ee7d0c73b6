// Files of every size put into a server's folder, and their download
// through a protocol object into the driver, checked file by file.
#pragma once

#include "core/Transcript.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

// Writes size bytes of the pattern of seed; their SHA-256 in hex (the net
// tests' helper).
std::string WritePatternFile(const std::string& path, UInt64 size, UInt64 seed);

// Collects what reaches the transcript while it lives.
class TranscriptLines {
 public:
  TranscriptLines() {
    previous_ = SetTranscriptSink([this](const std::string& entry) { text += entry; });
  }
  ~TranscriptLines() { SetTranscriptSink(previous_); }
  std::string text;

 private:
  TranscriptSink previous_;
};

namespace server_downloads {

using testpeers::Sha256OfFile;
using testpeers::TempFolder;

constexpr UInt64 kSizes[] = {0, 1, UInt64(1) << 20, UInt64(100) << 20};
// 2001-09-09 01:46:40 UTC: far from the time of any test run.
constexpr time_t kServerTime = 1000000000;

inline void SetTime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// One file of each size into the server's folder at root; the SHA-256 of each.
inline std::vector<std::string> PutFiles(const std::string& root) {
  std::vector<std::string> sums;
  for (UInt64 size : kSizes) {
    const std::string path = root + "/file" + std::to_string(size);
    sums.push_back(WritePatternFile(path, size, size + 7));
    ::chmod(path.c_str(), 0644);
    SetTime(path, kServerTime);
  }
  return sums;
}

// Downloads every size with object into a fresh folder and checks each file.
inline void DownloadsArriveWhole(GFTP& object, const std::vector<std::string>& sums, bool preserve_dates) {
  PreferenceScope<bool> dates(DontPreserveDates, !preserve_dates);
  TempFolder folder("dnld");
  const LocalFolder local = FolderOf(folder.Path());
  ASSERT_NE(local.dirid, 0);
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string name = "file" + std::to_string(kSizes[i]);
    SCOPED_TRACE(name);
    TranscriptLines transcript;
    dnld_rec record;
    txstatus_rec status;
    txstatus_init(&status, 112, nullptr);
    txstatus_start(&status, name, 0);
    dnld_init(&record, name.c_str(), &status, true, false, false, local.vref, local.dirid, object.server_type(), false,
              true);
    const time_t before = std::time(nullptr);
    DriveResult result = DriveDownload(object, name, true, &record, &status);
    EXPECT_EQ(result.retrieve, 0) << object.reply_text();
    EXPECT_EQ(result.driver, 0);
    EXPECT_EQ(record.format, kFormatBinary);
    EndDownload(result, &record, &status);
    txstatus_dispose(&status);

    const std::string path = folder / name;
    ASSERT_TRUE(Exists(path));
    EXPECT_EQ(Sha256OfFile(path), sums[i]);
    EXPECT_FALSE(Exists(AppleDouble::SidecarPath(path))) << "a finished plain download keeps no sidecar";
    if (preserve_dates) {
      EXPECT_EQ(ModificationTime(path), kServerTime);
    } else {
      EXPECT_GE(ModificationTime(path), before);
    }
    // The summary counts with thousands separators.
    std::string count = std::to_string(kSizes[i]);
    for (int at = int(count.size()) - 3; at > 0; at -= 3) count.insert(size_t(at), ",");
    const std::regex summary("Transfer of " + name + " \\(" + count +
                             " bytes, [0-9,]+ bytes/sec, [0-9]+:[0-9]{2} elapsed\\) completed at .+\n");
    EXPECT_TRUE(std::regex_search(transcript.text, summary)) << transcript.text;
  }
}

}  // namespace server_downloads
