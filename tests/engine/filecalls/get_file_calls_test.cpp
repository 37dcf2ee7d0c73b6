// How much a recursive get asks of the local disk per file: the look-ups
// (stat and its kin), writes, flushes and opens of a get of a few hundred
// small files, counted in the whole process while the command runs.
#include "tests/engine/walks/walk_test_support.h"
#include "tests/support/FileCallCounter.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "transfer/Download.h"

#include <time.h>

namespace walktest {
namespace {

// The most calls of each kind per file, counted in the whole process (the
// write-back thread's included) and divided by the files. A small file that
// comes whole is made, written, given its information and date and handed on
// with about a dozen look-ups: within a step of the walk its folder is
// looked at once, the file once after each change made to it, and its
// missing sidecar once. It is written once (4 KiB in one write; a resume
// record or sidecar would be more), opened by the download and by the
// write-back thread's flush, and flushed once, in a batch on that thread.
// A look-up per call and folder level (about eighty), a read of the missing
// sidecar at every call (twelve opens) or each file's write-back started on
// the window's thread (two flushes) goes over these.
constexpr double kMostLooksPerFile = 16;
constexpr double kMostWritesPerFile = 2;
constexpr double kMostFlushesPerFile = 1;
constexpr double kMostOpensPerFile = 6;
constexpr int kFiles = 300;
// And of the run loop: a file's data connection is one socket, watched by
// one pair of notifiers that are turned on and off rather than made anew;
// the status line's timer is moved, not stopped and started again at every
// change, and the connection trace starts none while its log is off (about
// four timers are started a file); and about twenty-five callbacks run (the
// window's steps, the sockets' events). A notifier made per step of a
// socket, a timer started for each trace or status change (about thirteen a
// file) or a wake-up for every idle event goes over these.
constexpr double kMostNotifiersPerFile = 3;
constexpr double kMostTimersStartedPerFile = 8;
constexpr double kMostLoopCallbacksPerFile = 36;

// A tree of kFiles small files, four levels deep so that a look-up per
// level of each file's folder would show.
void MakeSmallFiles(const std::string& top) {
  const std::string folders[] = {top, top + "/one", top + "/one/two", top + "/one/two/three",
                                 top + "/one/two/three/four"};
  for (const std::string& folder : folders) MakeFolder(folder);
  for (int i = 0; i < kFiles; ++i)
    WriteFile(folders[i % 5] + "/file" + std::to_string(i) + ".dat", enginetest::RandomBytes(4096, unsigned(i)));
}

class GetFileCallsTest : public WalkTest {};

TEST_F(GetFileCallsTest, ARecursiveGetMakesAFixedNumberOfDiskCallsPerFile) {
  // The counter sees this program's calls at all (it is the first
  // definition a call finds), so that a count of nothing cannot pass.
  {
    testpeers::TempFolder here("counted");
    file_calls_start();
    struct stat info {};
    ::stat(here.Path().c_str(), &info);
    const FileCallCounts counted = file_calls_stop();
    ASSERT_EQ(counted.looks, 1u) << "the counter stands between the program and the C library";
  }
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  std::vector<Peer> peers = {{"pyftpdlib", kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(),
                              pyftpd.Password(), pyftpd.Root(), ""}};
  if (vsftpd.Missing().empty()) {
    EXPECT_TRUE(vsftpd.Available()) << vsftpd.Why();
    peers.push_back({"vsftpd", kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(),
                     vsftpd.Password(), vsftpd.Root(), vsftpd.Root()});
  } else {
    std::cout << "vsftpd: " << vsftpd.Missing() << std::endl;
  }
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    MakeSmallFiles(peer.root + "/small");
    GiveToServer(peer.root);
    const auto expected = TreeOf(peer.root + "/small");
    testpeers::TempFolder local("small");
    TransferWindow* tw = Open(peer);
    TranscriptCapture transcript;
    timespec cpu_start{}, cpu_end{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
    const QuoltRunLoopCounts loop_start = QuoltRunLoopGetCounts();
    file_calls_start();
    const bool ran = RunOn(tw, CMD_GET, {"small"}, {SpecOf(local.Path())});
    // The batch of flushes the end of the command started is the get's too.
    dnld_flush_finished_files();
    const FileCallCounts counted = file_calls_stop();
    const QuoltRunLoopCounts loop_end = QuoltRunLoopGetCounts();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    // Told, never checked: a loaded machine makes any bound on time flaky.
    const double cpu_ms = double(cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 + double(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6;
    ASSERT_TRUE(ran) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    ASSERT_EQ(TreeDifferences(TreeOf(local / "small"), expected), "");
    const double looks = double(counted.looks) / kFiles, writes = double(counted.writes) / kFiles,
                 flushes = double(counted.flushes) / kFiles, opens = double(counted.opens) / kFiles;
    std::cout << peer.name << " per file: " << looks << " look-ups, " << writes << " writes, " << flushes
              << " flushes, " << opens << " opens; " << cpu_ms / kFiles << " ms of CPU" << std::endl;
    // (The test turns the loop itself, so its runs of the loop are not the
    // program's and are not counted.)
    const double callbacks = double(loop_end.callbacks - loop_start.callbacks) / kFiles,
                 notifiers = double(loop_end.notifiers_made - loop_start.notifiers_made) / kFiles,
                 timers = double(loop_end.timers_started - loop_start.timers_started) / kFiles;
    std::cout << peer.name << " per file: " << callbacks << " run-loop callbacks, " << notifiers
              << " socket notifiers made, " << timers << " timers started" << std::endl;
    EXPECT_LE(looks, kMostLooksPerFile);
    EXPECT_LE(writes, kMostWritesPerFile);
    EXPECT_LE(flushes, kMostFlushesPerFile);
    EXPECT_LE(opens, kMostOpensPerFile);
    EXPECT_LE(callbacks, kMostLoopCallbacksPerFile);
    EXPECT_LE(notifiers, kMostNotifiersPerFile);
    EXPECT_LE(timers, kMostTimersStartedPerFile);
  }
}

}  // namespace
}  // namespace walktest
