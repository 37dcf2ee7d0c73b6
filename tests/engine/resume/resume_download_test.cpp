// Downloads stopped midway and continued later through the command
// interface, against real servers: the partial file stays marked and has a
// resume record, also across a restart; resuming brings the whole file; a
// file that changed on the server meanwhile is fetched whole again.
#include "core/DateUtilities.h"
#include "engine/ResumeRecording.h"
#include "engine/ResumeStates.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/engine/download/download_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using namespace download_tests;

constexpr UInt64 kSize = 24u << 20;
constexpr SInt64 kSecondsFrom1904To1970 = 2082844800;

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  return spec;
}

UInt64 SizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? UInt64(info.st_size) : 0;
}

OSType TypeOf(const std::string& path) {
  FSSpec spec = SpecOf(path);
  OSType type = 0, creator = 0;
  getFileTypeAndCreator(&spec, &type, &creator);
  return type;
}

// The password part of a URL's "user:password@", with its ':' and '@'.
std::string PasswordOf(const std::string& url) {
  size_t start = url.find("//") + 2, at = url.find('@', start);
  size_t colon = url.find(':', start);
  return url.substr(colon, at + 1 - colon);
}

CFIndex StoredRecords() {
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return 0;
  CFIndex count = CFDictionaryGetCount(stored);
  CFRelease(stored);
  return count;
}

class ResumingDownloads : public DownloadCommands {
 protected:
  void SetUp() override {
    DownloadCommands::SetUp();
    install_resume_states();
    install_resume_recording();
    load_resume_records();
    // A Stop right after a download's first record was saved: however fast
    // the server, the download is cut off midway.
    auto save = download_state_hooks().save_resume_record;
    download_state_hooks().save_resume_record = [this, save](TransferWindow* tw, bool in_progress) {
      bool saved = save(tw, in_progress);
      if (saved && in_progress && stop_at_first_record) {
        stop_at_first_record = false;
        stop_current_operation(tw);
      }
      return saved;
    };
  }
  void TearDown() override {
    dispose_resume_records();
    DownloadCommands::TearDown();
  }

  bool stop_at_first_record = false;

  // Queues CMD_RESUME_GET of the partial file in the window and turns the
  // loop until the command ended.
  void Resume(TransferWindow* tw, const std::string& name, const FSSpec& partial) {
    Handle files = nullptr;
    ASSERT_EQ(PtrToHand(&partial, &files, sizeof partial), noErr);
    std::optional<ItemAccessSpec> spec;
    bool done = false;
    TransferWindow* chosen = nullptr;
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item;
    init_item(&item);
    copyCStringBounded(item.name, name.c_str(), sizeof item.name);
    item.code = kItemFile;
    append_item(names, &item, nullptr);
    OSErr status = queue_command(CMD_RESUME_GET, tw, spec, names, files, 0, nullptr, nullptr, &chosen, false,
                                 [&done] { done = true; });
    dispose_item_list(&names);
    DisposeHandle(files);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(chosen, tw);
    // The command's end comes before the window's rest: the folder may be
    // read again after the download.
    ASSERT_TRUE(LoopUntil([&] {
      return !tw->busy && (tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED ||
                           (tw->quolt_state == IDLE && (done || tw->command == 0)));
    }));
    ASSERT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
  }
};

}  // namespace

TEST_F(ResumingDownloads, AStoppedDownloadKeepsItsFileAndRecordAndGoesOnOrStartsOverWhenTheFileChanged) {
  std::vector<Peer> peers = Peers();
  for (const Peer& peer : peers) {
    if (peer.name == "pyftpdlib") continue;
    for (bool changed : {false, true}) {
      SCOPED_TRACE(peer.name + (changed ? ", file changed on the server" : ", file unchanged"));
      testpeers::TempFolder folder("resume-download");
      destination = folder.Path();
      const std::string remote = peer.root + "/big.raw", local = folder.Path() + "/big.raw";
      std::string sum = WritePattern(remote, kSize, 7);
      // Got from a listing, whose date (to the minute) is not the one the
      // server tells when asked for the file's date.
      struct stat written {};
      ASSERT_EQ(::stat(remote.c_str(), &written), 0);
      listed_date = utcToLocalSeconds(SInt64(written.st_mtime) + kSecondsFrom1904To1970) / 60 * 60 - 60;
      TranscriptCapture transcript;

      bool done = false;
      stop_at_first_record = true;
      TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, peer.url, {"big.raw"}, 0, &done);
      ASSERT_NE(tw, nullptr);
      // An SFTP transfer can only be stopped by ending its session.
      ASSERT_TRUE(LoopUntil([&] { return !tw->busy && (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC); }))
          << conn_state_name(tw->quolt_state);

      const UInt64 kept = SizeOf(local);
      ASSERT_GT(kept, 0u);
      ASSERT_LT(kept, kSize);
      EXPECT_EQ(TypeOf(local), kPartialFileType);
      // As after a restart: the record comes back from the store.
      dispose_resume_records();
      load_resume_records();
      ResumeRecord* record = find_resume_record(SpecOf(local));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->bytes_done, kept);
      EXPECT_EQ(record->total, kSize);
      EXPECT_EQ(record->in_progress, 0);
      EXPECT_NE(record->url.find("/big.raw"), std::string::npos) << record->url;
      EXPECT_EQ(record->url.find(PasswordOf(peer.url)), std::string::npos) << record->url;
      // The checkpoints and the stop left one stored entry.
      EXPECT_EQ(StoredRecords(), 1);

      if (changed) sum = WritePattern(remote, kSize / 2 + 7, 8);
      Resume(tw, "big.raw", SpecOf(local));
      ASSERT_FALSE(HasFatalFailure()) << transcript.text;
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      EXPECT_EQ(testpeers::Sha256OfFile(local), sum);
      EXPECT_NE(TypeOf(local), kPartialFileType);
      EXPECT_EQ(find_resume_record(SpecOf(local)), nullptr);
      EXPECT_EQ(StoredRecords(), 0);
      if (changed) {
        EXPECT_NE(transcript.text.find("Cannot resume \"big.raw\""), std::string::npos) << transcript.text;
      } else {
        EXPECT_EQ(transcript.text.find("Cannot resume"), std::string::npos) << transcript.text;
        // Only the rest came over the second time.
        EXPECT_EQ(tw->status->start_offset, SInt64(kept));
      }
      if (tw->gftp) tw->gftp->close_session();
      free_window_record(tw);
    }
  }
}

TEST_F(ResumingDownloads, OnlyARecordedFileNotBeingResumedAlreadyCanBeResumed) {
  testpeers::TempFolder folder("resume-refused");
  const std::string partial = folder.Path() + "/half.raw", stray = folder.Path() + "/stray.raw";
  testpeers::WriteFile(partial, "the first half");
  testpeers::WriteFile(stray, "not a download");
  FSSpec spec = SpecOf(partial);
  FInfo info{};
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  info.fdType = kPartialFileType;
  info.fdCreator = kPartialFileCreator;
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
  ResumeRecord record;
  record.url = "ftp://anna@h.example/half.raw";
  record.partial = spec;
  Handle blob = NewHandle(0);
  ASSERT_EQ(flatten_resume_record(record, blob), noErr);
  ASSERT_EQ(resume_record_store(blob, 0, nullptr), noErr);
  DisposeHandle(blob);
  load_resume_records();

  auto& begin = start_command_hooks().begin_resume;
  ASSERT_TRUE(begin);
  EXPECT_FALSE(begin(SpecOf(stray)));
  EXPECT_TRUE(begin(spec));
  EXPECT_EQ(find_resume_record(spec)->in_progress, 1);
  // A second resume of the same file while the first runs.
  EXPECT_FALSE(begin(spec));
  remove_resume_record(spec);
}

// A server that takes REST and sends the file from its first byte: the
// download fails and says so, and the local file is never left full-sized
// with the part followed by the file's start; the next try brings the file.
TEST_F(ResumingDownloads, AServerThatIgnoresTheRestartPointLeavesNoFileOfTheRightSizeAndWrongBytes) {
  testpeers::PyFtpServer server("127.0.0.1", {"IGNORE-REST"});
  testpeers::TempFolder folder("resume-ignored");
  destination = folder.Path();
  const std::string remote = server.Root() + "/big.raw", local = folder.Path() + "/big.raw";
  const std::string sum = WritePattern(remote, kSize, 9);
  const std::string url =
      std::string("ftp://") + server.User() + ":" + server.Password() + "@127.0.0.1:" + std::to_string(server.Port()) +
      "/";
  TranscriptCapture transcript;
  bool done = false;
  stop_at_first_record = true;
  TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, url, {"big.raw"}, 0, &done);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(LoopUntil([&] { return !tw->busy && (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC); }));
  const UInt64 kept = SizeOf(local);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, kSize);

  Resume(tw, "big.raw", SpecOf(local));
  ASSERT_FALSE(HasFatalFailure()) << transcript.text;
  EXPECT_NE(ErrorText(tw).find("after it was asked to continue at byte " + std::to_string(kept)), std::string::npos)
      << ErrorText(tw);
  // Dropped: nothing of the server's wrong bytes behind the part, and no
  // record that would resume it.
  EXPECT_FALSE(std::filesystem::exists(local));
  EXPECT_EQ(StoredRecords(), 0);
  EXPECT_EQ(tw->quolt_state, IDLE) << "the connection itself was sound";

  done = false;
  ASSERT_EQ(Give(CMD_CHANGE_FOLDER_OR_GET, tw, url, {"big.raw"}, 0, &done), tw);
  ASSERT_TRUE(LoopUntil([&] { return done && !tw->busy && tw->quolt_state == IDLE; })) << ErrorText(tw);
  EXPECT_EQ(testpeers::Sha256OfFile(local), sum);
  EXPECT_NE(TypeOf(local), kPartialFileType);
  if (tw->gftp) tw->gftp->close_session();
  free_window_record(tw);
}

// An SFTP server that says end of file at half the size it gave for the
// file: the download fails and says so, as an FTP one that ends short does;
// the half stays, marked, with its resume record; and resuming it against
// a sound server (the real sshd) brings the rest.
TEST_F(ResumingDownloads, AnSFTPDownloadThatEndsShortKeepsItsPartWithARecordAndAResumeCompletesIt) {
  constexpr UInt64 kFile = 1u << 20, kHalf = kFile / 2;
  sshd_ = std::make_unique<testpeers::SSHServer>();
  ASSERT_EQ(sshd_->Failure(), "");
  testpeers::TempFolder folder("short-sftp"), tools("short-sftp-ssh");
  destination = folder.Path();
  const std::string remote = sshd_->Root() + "/half.raw", local = folder.Path() + "/half.raw";
  const std::string sum = WritePattern(remote, kFile, 5);
  // The server's own sftp-server behind a proxy that answers every READ
  // from the middle on with end of file.
  const std::string program = tools.Path() + "/ssh";
  testpeers::WriteFile(program, std::string("#!/bin/sh\nexec /usr/bin/python3 ") + std::getenv("QUOLT_TEST_DATA") +
                                    "/sftp/short_file_proxy.py eof-at " + std::to_string(kHalf) +
                                    " /usr/lib/openssh/sftp-server -d " + sshd_->Root() + "\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  SFTP::SetProgramPath(program);
  SFTP::SetPromptToolPath(sshd_->PromptTool());
  const std::string url = "sftp://" + sshd_->User() + ":@" + sshd_->HostText() + "/";
  TranscriptCapture transcript;

  bool done = false;
  TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, url, {"half.raw"}, 0, &done);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(LoopUntil([&] {
    return !tw->busy && (tw->quolt_state == IDLE_DISC || tw->quolt_state == NOT_CONNECTED ||
                         (tw->quolt_state == IDLE && (done || tw->command == 0)));
  })) << conn_state_name(tw->quolt_state);
  EXPECT_FALSE(done && Errors(tw).empty()) << "a short download was taken as complete";
  EXPECT_NE(ErrorText(tw).find("The server ended the file after " + std::to_string(kHalf) + " of its " +
                               std::to_string(kFile) + " bytes."),
            std::string::npos)
      << ErrorText(tw) << transcript.text;
  EXPECT_EQ(SizeOf(local), kHalf);
  EXPECT_EQ(TypeOf(local), kPartialFileType);
  // As after a restart: the record comes back from the store.
  dispose_resume_records();
  load_resume_records();
  ResumeRecord* record = find_resume_record(SpecOf(local));
  ASSERT_NE(record, nullptr) << transcript.text;
  EXPECT_EQ(record->bytes_done, kHalf);
  EXPECT_EQ(record->total, kFile);
  EXPECT_EQ(StoredRecords(), 1);

  SFTP::SetProgramPath(sshd_->SSHProgram());
  const size_t errors = Errors(tw).size();
  Resume(tw, "half.raw", SpecOf(local));
  ASSERT_FALSE(HasFatalFailure()) << transcript.text;
  EXPECT_EQ(Errors(tw).size(), errors) << ErrorText(tw);
  EXPECT_EQ(testpeers::Sha256OfFile(local), sum);
  EXPECT_NE(TypeOf(local), kPartialFileType);
  EXPECT_EQ(find_resume_record(SpecOf(local)), nullptr);
  EXPECT_EQ(StoredRecords(), 0);
  EXPECT_EQ(tw->status->start_offset, SInt64(kHalf));
  if (tw->gftp) tw->gftp->close_session();
  free_window_record(tw);
}
