// The driver fed directly, block by block: detection across small blocks,
// names from a server never leaving the destination folder, and the endings
// of a download that wrote nothing.
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>

namespace {

using testpeers::ReadFile;
using testpeers::TempFolder;

// Feeds bytes in blocks of the given sizes (cycled), the last call carrying
// no bytes; the driver's first failure or its last answer.
SInt16 Feed(dnld_rec* record, const std::string& bytes, const std::vector<size_t>& sizes) {
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    const size_t n = std::min(sizes[k++ % sizes.size()], bytes.size() - at);
    SInt16 status = dnld_data(record, reinterpret_cast<const UInt8*>(bytes.data() + at), SInt32(n), 0, false);
    if (status < 0) return status;
    at += n;
  }
  return dnld_data(record, nullptr, 0, 0, true);
}

std::string RandomText(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char pieces[] = "abc \r\n:!";
  std::string text(size, ' ');
  for (char& c : text) c = pieces[random() % 8];
  return text;
}

TEST(DownloadRecord, BlocksOfAnySizeGiveTheSameFile) {
  PreferenceScope<SInt16> style(NewLineStyle, 2);
  const std::string binary = RandomText(5000, 1) + std::string(300, '\0');
  const std::string text = RandomText(5000, 2);
  for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{{1}, {127, 1, 3}, {128}, {129}, {100000}}) {
    SCOPED_TRACE(sizes.front());
    TempFolder folder("blocks");
    const LocalFolder local = FolderOf(folder.Path());
    dnld_rec record;
    dnld_init(&record, "data", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
    EXPECT_EQ(Feed(&record, binary, sizes), 0);
    dnld_finish(&record, false, true);
    EXPECT_EQ(ReadFile(folder / "data"), binary);

    dnld_init(&record, "text", nullptr, false, false, false, local.vref, local.dirid, 0, false, true);
    EXPECT_EQ(Feed(&record, text, sizes), 0);
    dnld_finish(&record, false, true);
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      expected += text[i] == '\r' ? '\n' : text[i];
    }
    EXPECT_EQ(ReadFile(folder / "text"), expected);
  }
}

// Names the server chose never reach outside the folder, and no file is
// written through a link that stands in the folder.
TEST(DownloadRecord, HostileNamesStayInsideTheDownloadFolder) {
  TempFolder outside("outside");
  testpeers::WriteFile(outside / "target", "keep");
  const char* names[] = {"../escape", "../../escape", "a/../../escape", "/etc/escape", "..",       ".",
                         "",          "link",         "dir/link",       "x\ny",        "._sidecar"};
  for (bool replace : {false, true}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (replace ? " (replace)" : ""));
      TempFolder folder("hostile");
      ASSERT_EQ(::symlink((outside / "target").c_str(), (folder / "link").c_str()), 0);
      const LocalFolder local = FolderOf(folder.Path());
      dnld_rec record;
      dnld_init(&record, name, nullptr, true, false, replace, local.vref, local.dirid, 1, false, true);
      const std::string bytes = "payload";
      SInt16 status = dnld_data(&record, reinterpret_cast<const UInt8*>(bytes.data()), SInt32(bytes.size()), 0, true);
      FSSpec spec{};
      const bool have_file = status == 0 && record.out_spec.name[0] != 0;
      if (have_file) spec = record.out_spec;
      dnld_finish(&record, false, status == 0);
      EXPECT_EQ(ReadFile(outside / "target"), "keep");
      EXPECT_FALSE(Exists(outside / "escape"));
      EXPECT_FALSE(Exists(folder.Path() + "/../escape"));
      if (have_file) {
        const std::string path = PathOf(spec);
        EXPECT_EQ(path.substr(0, folder.Path().size() + 1), folder.Path() + "/");
        EXPECT_EQ(path.find('/', folder.Path().size() + 1), std::string::npos) << path;
        EXPECT_EQ(ReadFile(path), bytes);
      }
    }
  }
}

TEST(DownloadRecord, EndingsOfDownloadsThatWroteNothing) {
  TempFolder folder("empty");
  const LocalFolder local = FolderOf(folder.Path());
  // A last call without bytes still makes the (empty) file, text or binary.
  for (bool binary : {true, false}) {
    dnld_rec record;
    dnld_init(&record, binary ? "empty.bin" : "empty.txt", nullptr, binary, false, false, local.vref, local.dirid, 0,
              false, true);
    EXPECT_EQ(dnld_data(&record, nullptr, 0, 0, true), 0);
    FSSpec spec;
    EXPECT_EQ(dnld_get_fsspec(&record, &spec), 0);
    dnld_finish(&record, false, true);
    EXPECT_TRUE(Exists(folder / (binary ? "empty.bin" : "empty.txt")));
    EXPECT_EQ(dnld_get_fsspec(&record, &spec), paramErr);
  }
  // Without a folder nothing can be written: the download says so.
  dnld_rec record;
  dnld_init(&record, "nowhere", nullptr, true, false, false, 0, 0, 0, false, true);
  EXPECT_EQ(dnld_data(&record, nullptr, 0, 0, true), kDownloadNothingWritten);
  dnld_abandon(&record);
}

TEST(DownloadRecord, AbandoningRemovesThePartialFile) {
  TempFolder folder("abandon");
  const LocalFolder local = FolderOf(folder.Path());
  for (bool binary : {true, false}) {
    dnld_rec record;
    dnld_init(&record, "partial", nullptr, binary, false, false, local.vref, local.dirid, 0, false, true);
    const std::string bytes(4000, 'a');
    EXPECT_GE(dnld_data(&record, reinterpret_cast<const UInt8*>(bytes.data()), SInt32(bytes.size()), 0, false), 0);
    // A plain file being written has no side file: the partial marks come
    // only with a resume record that keeps it.
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&record.out_spec, &info), noErr);
    EXPECT_EQ(info.fdType, OSType(0));
    EXPECT_FALSE(Exists(AppleDouble::SidecarPath(folder / "partial")));
    dnld_abandon(&record);
    EXPECT_FALSE(Exists(folder / "partial"));
    EXPECT_FALSE(Exists(AppleDouble::SidecarPath(folder / "partial")));
  }
}

}  // namespace
