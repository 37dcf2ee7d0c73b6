// Puts issued through the command interface and carried out by the engine's
// put states against pyftpdlib, vsftpd and sshd.
#include "tests/engine/upload/engine_upload_support.h"
#include "tests/support/SilentFtpServer.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

namespace {

using namespace enginetest;
using testpeers::ReadFile;
using testpeers::Sha256OfBytes;
using testpeers::TempFolder;

class PutStates : public EngineCommandTest {};

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// The paths of regular files anywhere below the folder, but for the icon
// files that other programs of the suite, running beside this one, keep in
// the same temporary folder.
std::set<std::string> RegularFilesBelow(const std::string& folder) {
  std::set<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || name.find(" IconFile ") != std::string::npos) continue;
      struct stat info;
      std::string path = folder + "/" + name;
      if (lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        std::set<std::string> below = RegularFilesBelow(path);
        found.insert(below.begin(), below.end());
      } else {
        found.insert(path);
      }
    }
    closedir(dir);
  }
  return found;
}

TEST_F(PutStates, FilesOfEverySizeArriveWholeAndJoinTheListWithoutANewListing) {
  TempFolder local;
  const std::vector<SizedFile> files = FilesOfEverySize(local);
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    TransferWindow* tw = Open(peer);
    ASSERT_EQ(tw->quolt_state, IDLE);
    for (const SizedFile& file : files) {
      SCOPED_TRACE(file.size);
      TranscriptCapture transcript;
      ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {file.name}, {file.spec}, PutWord(1, 4))) << transcript.text;
      EXPECT_EQ(tw->quolt_state, IDLE);
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      EXPECT_EQ(testpeers::Sha256OfFile(peer.root + "/" + file.name), file.sha);
      item_rec listed = Listed(tw, file.name);
      EXPECT_EQ(listed.code, kItemFile);
      EXPECT_EQ(listed.size, SInt64(file.size));
      EXPECT_NE(listed.mod_date, 0);
      EXPECT_TRUE(WentThrough(tw, PUT_SENDING));
      // The list was brought up to date without reading it again.
      EXPECT_FALSE(WentThrough(tw, GETTING_LIST));
      EXPECT_NE(transcript.text.find("Transfer of " + file.name + " ("), std::string::npos) << transcript.text;
      EXPECT_EQ(tw->upload, nullptr);
      ::unlink((peer.root + "/" + file.name).c_str());
    }
  }
}

TEST_F(PutStates, TextGoesWithTheConnectionsLineEndsAcrossSplitPairs) {
  TempFolder local;
  // Line ends of every kind at every place, CR LF pairs across each block
  // boundary the text encoder reads at (a half or a whole buffer), and a CR
  // at the very end.
  std::string text;
  for (int i = 0; text.size() < 400000; ++i) {
    text += std::string(size_t(i % 11), char('a' + i % 26));
    text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  for (size_t boundary : {size_t(65536), size_t(131072), size_t(196608), size_t(262144)}) {
    text[boundary - 1] = '\r';
    text[boundary] = '\n';
  }
  text += "\r";
  testpeers::WriteFile(local / "notes.txt", text);
  const FSSpec spec = SpecOf(local / "notes.txt");
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    struct Case {
      SInt16 sftp_style, newline_style;
      const char* nl;
    };
    // FTP's text mode carries CR LF; SFTP takes its own setting, whose 0
    // means the general line-ending setting.
    std::vector<Case> cases;
    if (peer.kind == kConnSFTP)
      cases = {{0, 1, "\r"}, {0, 3, "\r\n"}, {2, 1, "\n"}, {3, 2, "\r\n"}, {1, 2, "\r"}};
    else
      cases = {{0, 2, "\r\n"}};
    TransferWindow* tw = Open(peer);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sftp_style);
      Setting<SInt16> sftp_style(SFTPUploadTextEOLStyle, c.sftp_style);
      Setting<SInt16> newline(NewLineStyle, c.newline_style);
      ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"notes.txt"}, {spec}, PutWord(1, 4)));
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      std::string sent = WithLineEnds(text, c.nl);
      // pyftpdlib stores text-mode uploads with this system's LF; the
      // others keep the bytes as they came.
      std::string expected = peer.name == "pyftpdlib" ? WithLineEnds(sent, "\n") : sent;
      EXPECT_TRUE(ReadFile(peer.root + "/notes.txt") == expected);
      // Listed at the size the server keeps, not the count that went over
      // the line.
      EXPECT_EQ(Listed(tw, "notes.txt").size, SInt64(expected.size()));
    }
  }
}

TEST_F(PutStates, SeveralItemsGoAsOneArchiveUnderTheListsName) {
  TempFolder local;
  const std::string a = RandomBytes(5000, 1), b = "second item\n", c = RandomBytes(70000, 3);
  testpeers::WriteFile(local / "a.dat", a);
  testpeers::WriteFile(local / "b.txt", b);
  testpeers::WriteFile(local / "c.bin", c);
  const std::vector<FSSpec> items = {SpecOf(local / "c.bin"), SpecOf(local / "b.txt"), SpecOf(local / "a.dat")};
  const std::string temporary = std::string(getenv("XDG_RUNTIME_DIR")) + "/Quolt Temporary Items";
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    TransferWindow* tw = Open(peer);
    // Several items in a format that is no archive are refused at once.
    EXPECT_EQ(Issue(tw, CMD_PUT_LIST, {"all.bin"}, items, PutWord(1, 3)), -50);
    ASSERT_TRUE(Rests(tw));
    EXPECT_FALSE(testpeers::Exists(peer.root + "/all.bin"));
    for (SInt16 format : {SInt16(13), SInt16(14)}) {
      SCOPED_TRACE(format);
      const std::string name = format == 13 ? "bundle.zip" : "bundle.tar.gz";
      const std::set<std::string> temporary_before = RegularFilesBelow(temporary);
      ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {name}, items, PutWord(1, format)));
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
      const std::string remote = peer.root + "/" + name;
      std::string listing;
      if (FILE* pipe = popen(("bsdtar -tf '" + remote + "'").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
        pclose(pipe);
      }
      std::set<std::string> listed;
      for (size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        listed.insert(listing.substr(start, end - start));
      }
      EXPECT_EQ(listed, (std::set<std::string>{"a.dat", "b.txt", "c.bin"})) << listing;
      EXPECT_EQ(Listed(tw, name).code, kItemFile);
      EXPECT_FALSE(WentThrough(tw, GETTING_LIST));
      // The temporary archive is gone; the originals stay as they were.
      EXPECT_EQ(RegularFilesBelow(temporary), temporary_before);
      EXPECT_EQ(ReadFile(local / "a.dat"), a);
      EXPECT_EQ(ReadFile(local / "b.txt"), b);
      EXPECT_EQ(ReadFile(local / "c.bin"), c);
      ::unlink(remote.c_str());
    }
  }
}

TEST_F(PutStates, AUniquePutOnVsftpdIsListedUnderTheNameTheServerStored) {
  Peers peers;
  ASSERT_TRUE(peers.Has("vsftpd")) << "vsftpd is installed by scripts/deps and must start";
  const Peer& peer = peers.Named("vsftpd");
  TempFolder local;
  const std::string bytes = RandomBytes(3000, 11);
  testpeers::WriteFile(local / "same.dat", bytes);
  testpeers::WriteFile(peer.root + "/same.dat", "already here");
  TransferWindow* tw = Open(peer);
  std::set<std::string> before = FilesIn(peer.root);
  ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"same.dat"}, {SpecOf(local / "same.dat")}, PutWord(1, 4, true)));
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  std::set<std::string> added;
  for (const std::string& name : FilesIn(peer.root))
    if (!before.count(name)) added.insert(name);
  ASSERT_EQ(added.size(), 1u);
  const std::string stored = *added.begin();
  EXPECT_NE(stored, "same.dat");
  EXPECT_EQ(ReadFile(peer.root + "/" + stored), bytes);
  EXPECT_EQ(ReadFile(peer.root + "/same.dat"), "already here");
  EXPECT_EQ(Listed(tw, stored).code, kItemFile);
  EXPECT_EQ(Listed(tw, stored).size, SInt64(bytes.size()));
}

TEST_F(PutStates, AResumedPutCompletesThePartialFileAndAShorterLocalFileFails) {
  TempFolder local;
  const std::string bytes = RandomBytes(3 << 20, 5);
  testpeers::WriteFile(local / "big.dat", bytes);
  testpeers::WriteFile(local / "short.dat", bytes.substr(0, 1000));
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    TransferWindow* tw = Open(peer);
    // Partial files the server's account may write to (vsftpd's is not ours).
    auto partial = [&](const std::string& name, size_t size) {
      testpeers::WriteFile(peer.root + "/" + name, bytes.substr(0, size));
      chmod((peer.root + "/" + name).c_str(), 0666);
    };
    partial("big.dat", 1234567);
    ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"big.dat"}, {SpecOf(local / "big.dat")}, PutWord(1, 4, false, true)));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_TRUE(ReadFile(peer.root + "/big.dat") == bytes);
    EXPECT_EQ(Listed(tw, "big.dat").size, SInt64(bytes.size()));

    // The server holds more than the local file has.
    partial("short.dat", 5000);
    TranscriptCapture transcript;
    ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"short.dat"}, {SpecOf(local / "short.dat")}, PutWord(1, 4, false, true)));
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    EXPECT_EQ(Errors(tw)[0].code, -21022);
    EXPECT_EQ(Errors(tw)[0].detail, "");
    EXPECT_NE(transcript.text.find("ftp_store_setup: -21022 (state == PUT_SETTING_UP)"), std::string::npos)
        << transcript.text;
    EXPECT_EQ(ReadFile(peer.root + "/short.dat"), bytes.substr(0, 5000));
    EXPECT_EQ(tw->upload, nullptr);
    Errors(tw).clear();
    // The connection goes on.
    ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {"again.dat"}, {SpecOf(local / "short.dat")}, PutWord(1, 4)));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(peer.root + "/again.dat"), bytes.substr(0, 1000));
  }
}

TEST_F(PutStates, AStopWhileTheServerStopsReadingRestsWithinASecond) {
  TempFolder local;
  testpeers::WriteFile(local / "big.dat", RandomBytes(32 << 20, 9));
  struct Case {
    const char* mode;
    SInt16 rests_in;
    const char* said;
  };
  const Case cases[] = {
      {"stalled-store", IDLE, "Putting \"big.dat\" was stopped."},
      {"stalled-store-silent", IDLE_DISC,
       "Putting \"big.dat\" was stopped. The server did not answer, so the connection was closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testpeers::SilentFtpServer server(c.mode);
    ASSERT_NE(server.Port(), 0) << server.Log();
    Setting<bool> magic{UseDataConnectionMagic, false};
    Setting<bool> passive{PreferPassiveMode, true};
    Setting<bool> epsv{PreferEpsv, false};
    TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), "user", "pw", "");
    // The listing the server refuses leaves the window at rest all the same.
    ASSERT_TRUE(Rests(tw));
    Errors(tw).clear();
    TranscriptCapture transcript;
    ASSERT_EQ(Issue(tw, CMD_PUT_LIST, {"big.dat"}, {SpecOf(local / "big.dat")}, PutWord(1, 4)), 0);
    // The server took the data connection and stopped reading; the window
    // has filled what the connection holds and waits.
    ASSERT_TRUE(LoopUntil([&] {
      return server.Log().find("STALLED") != std::string::npos && tw->quolt_state == PUT_SENDING &&
             !tw->gftp->data_flushed();
    })) << server.Log();
    UInt32 stopped_at = TickCount();
    stop_current_operation(tw);
    ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state != ABORTING && tw->quolt_state != PUT_SENDING; }));
    EXPECT_LE(TickCount() - stopped_at, kStopWaitTicks + 60) << "ticks";
    EXPECT_EQ(tw->quolt_state, c.rests_in) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    ASSERT_FALSE(View(tw).statuses.empty());
    EXPECT_EQ(View(tw).statuses.back(), c.said);
    EXPECT_NE(transcript.text.find("Unsuccessful transfer of big.dat"), std::string::npos) << transcript.text;
    // The local side ended with the put.
    EXPECT_EQ(tw->upload, nullptr);
    EXPECT_NE(server.Log().find("CMD ABOR"), std::string::npos) << server.Log();
    free_window_record(tw);
  }
}

}  // namespace
