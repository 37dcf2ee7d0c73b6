// A binary download stopped midway describes itself well enough to go on
// later into the same partial file, and refuses states it did not make.
#include "transfer/DownloadResume.h"

#include "files/FilesAndForks.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using testpeers::ReadFile;
using testpeers::TempFolder;

// The same size and seed give the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Hands over the bytes from `from` up to but not including `to`. The length is passed as a signed
// 32-bit number, so one piece must stay below 2 GB.
SInt16 Give(dnld_rec* record, const std::string& bytes, size_t from, size_t to, bool last, SInt64 date = 0) {
  return dnld_data(record, reinterpret_cast<const UInt8*>(bytes.data() + from), SInt32(to - from), date, last);
}

OSType TypeOf(const FSSpec& spec) {
  OSType type = 0, creator = 0;
  getFileTypeAndCreator(&spec, &type, &creator);
  return type;
}

// Larger than 2147483647, so a date squeezed into a signed 32-bit number on its way through the
// saved state would come back wrong.
constexpr SInt64 kServerDate = 3'800'000'000;

// A binary download of the bytes into the folder, stopped after `cut` of
// them with its state saved and its partial file kept.
DownloadResumeState StopAfter(const LocalFolder& local, const std::string& bytes, size_t cut) {
  dnld_rec record;
  dnld_init(&record, "data.raw", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
  // Two pieces make the saved count a sum: a cut at 200 arrives as bytes 0 to 99 and 100 to 199,
  // and the state must say 200.
  EXPECT_EQ(Give(&record, bytes, 0, cut / 2, false, kServerDate), 0);
  EXPECT_EQ(Give(&record, bytes, cut / 2, cut, false, kServerDate), 0);
  DownloadResumeState state;
  // The state has to be taken before dnld_finish, which ends the download that the record
  // describes.
  EXPECT_EQ(dnld_save_state(&record, &state), noErr);
  dnld_finish(&record, false, false);
  return state;
}

}  // namespace

// The cuts fall early, at 128 KB and just before the end; the last one leaves only 2 of the
// 300,001 bytes for the second run.
TEST(DownloadResumeState, ABinaryDownloadGoesOnIntoItsPartialFile) {
  const std::string bytes = RandomBytes(300'001, 1);
  for (size_t cut : {size_t(200), size_t(131'072), size_t(299'999)}) {
    SCOPED_TRACE(cut);
    TempFolder folder("resume-state");
    const LocalFolder local = FolderOf(folder.Path());
    DownloadResumeState state = StopAfter(local, bytes, cut);
    EXPECT_EQ(state.format, kFormatBinary);
    EXPECT_EQ(state.bytes_done, cut);
    EXPECT_EQ(ReadFile(folder.Path() + "/data.raw"), bytes.substr(0, cut));
    // The driver leaves the partial marks to the resume record that keeps the file.
    EXPECT_EQ(TypeOf(state.partial), OSType(0));
    EXPECT_EQ(dnld_state_remote_date(state.state), kServerDate);

    dnld_rec record;
    dnld_init(&record, "data.raw", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
    // A fresh record is set up with the same arguments as the stopped one and then takes over the
    // partial file, so the next byte it expects is the one at `cut`.
    ASSERT_EQ(dnld_restore_state(&record, state.partial, state.bytes_done, state.state), noErr);
    EXPECT_EQ(Give(&record, bytes, cut, bytes.size(), true, kServerDate), 0);
    dnld_finish(&record, false, true);
    EXPECT_EQ(ReadFile(folder.Path() + "/data.raw"), bytes);
    EXPECT_NE(TypeOf(state.partial), kPartialFileType);
  }
}

// The new content is shorter than the part already kept, 20,000 bytes against 30,000. If starting
// over only went back to the beginning without cutting the file, 10,000 old bytes would remain at
// its end and the last comparison would fail.
TEST(DownloadResumeState, AChangedServerFileStartsThePartialFileOver) {
  const std::string before = RandomBytes(50'000, 2), after = RandomBytes(20'000, 3);
  TempFolder folder("resume-over");
  const LocalFolder local = FolderOf(folder.Path());
  DownloadResumeState state = StopAfter(local, before, 30'000);
  dnld_rec record;
  dnld_init(&record, "data.raw", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
  ASSERT_EQ(dnld_restore_state(&record, state.partial, state.bytes_done, state.state), noErr);
  // Starting over comes after the restore, since it is the restored partial file that has to be
  // emptied and used again.
  ASSERT_EQ(dnld_start_over(&record), noErr);
  EXPECT_EQ(Give(&record, after, 0, after.size(), true), 0);
  dnld_finish(&record, false, true);
  EXPECT_EQ(ReadFile(folder.Path() + "/data.raw"), after);
}

// A state is bound to its exact length, its leading tag and the offset it was saved at; a mismatch
// in one of them is enough to refuse it.
TEST(DownloadResumeState, OnlyAResumableDownloadSavesAndOnlyItsOwnStateIsTakenBack) {
  TempFolder folder("resume-refused");
  const LocalFolder local = FolderOf(folder.Path());
  const std::string bytes = RandomBytes(4'000, 4);

  // The first bytes are still being collected to decide the format.
  {
    dnld_rec record;
    dnld_init(&record, "early.raw", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
    EXPECT_EQ(Give(&record, bytes, 0, 10, false), 0);
    DownloadResumeState state;
    EXPECT_EQ(dnld_save_state(&record, &state), kDownloadNotResumable);
    dnld_finish(&record, true, false);
  }

  DownloadResumeState good = StopAfter(local, bytes, 1'000);
  struct Case {
    const char* name;
    std::vector<UInt8> state;
    UInt64 offset;
  };
  // Each variant starts as a copy of the good state and differs in one thing, so a refusal can be
  // put down to that change.
  std::vector<UInt8> wrong_tag = good.state, short_state = good.state, long_state = good.state;
  wrong_tag[0] = 'X';
  short_state.pop_back();
  long_state.push_back(0);
  // Offset 999 lies inside the 1,000 bytes kept but disagrees with the state, and 1,001 lies past
  // them; both are refused with the state itself intact.
  for (const Case& c : {Case{"wrong tag", wrong_tag, 1'000}, Case{"cut short", short_state, 1'000},
                        Case{"too long", long_state, 1'000}, Case{"another offset", good.state, 999},
                        Case{"past the file's end", good.state, 1'001}, Case{"empty", {}, 1'000}}) {
    SCOPED_TRACE(c.name);
    dnld_rec record;
    dnld_init(&record, "data.raw", nullptr, true, false, false, local.vref, local.dirid, 0, false, true);
    EXPECT_NE(dnld_restore_state(&record, good.partial, c.offset, c.state), noErr);
    // A refused restore must not leave the partial file open in the record.
    EXPECT_EQ(record.out_ref, 0);
    dnld_finish(&record, false, false);
    // The partial file is left as it was.
    EXPECT_EQ(ReadFile(folder.Path() + "/data.raw"), bytes.substr(0, 1'000));
  }
}
