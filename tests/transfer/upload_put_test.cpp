// Puts through the upload driver to real servers: pyftpdlib, vsftpd and
// sshd, the driver's bytes handed to the protocol object's store as the
// state machine hands them.
#include "net/CTask.h"
#include "net/sftpobj.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/UploadFormats.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <cstring>
#include <set>

namespace {

using testpeers::ReadFile;
using testpeers::Sha256OfBytes;
using testpeers::TempFolder;
using namespace uploadtest;

// One logged-in connection to each kind of server.
struct Peer {
  const char* what;
  GFTP* object;
  std::string root;
  bool sftp;
};

class Peers {
 public:
  // Calls body for each server that runs here; a server that can run but
  // does not start fails the test.
  void ForEach(const std::function<void(const Peer&)>& body) {
    {
      CountingOwner owner;
      Setting<bool> magic(UseDataConnectionMagic, false);
      testpeers::PyFtpServer server;
      ASSERT_NE(server.Port(), 0);
      TestFTP ftp;
      LogIn(ftp, server.Port(), server.User(), server.Password());
      if (testing::Test::HasFatalFailure()) return;
      body({"pyftpdlib", &ftp, server.Root(), false});
    }
    {
      CountingOwner owner;
      Setting<bool> magic(UseDataConnectionMagic, false);
      testpeers::Vsftpd server;
      QUOLT_REQUIRE_PEER(server);
      TestFTP ftp;
      LogIn(ftp, server.Port(), server.User(), server.Password());
      if (testing::Test::HasFatalFailure()) return;
      body({"vsftpd", &ftp, server.Root(), false});
    }
    {
      testpeers::SSHServer server;
      ASSERT_EQ(server.Failure(), "");
      SFTP::SetProgramPath(server.SSHProgram());
      SFTP::SetPromptToolPath(server.PromptTool());
      SFTP sftp;
      ASSERT_EQ(::Drive(sftp,
                        [&] {
                          return sftp.connect_and_login(server.HostText().c_str(), server.User().c_str(), nullptr, 0, 0,
                                                        false);
                        }),
                0)
          << sftp.reply_text();
      body({"sshd", &sftp, server.Root(), true});
      sftp.close_session();
      RunUntil([] { return CTask::ReapEndedChildren().empty(); });
    }
  }
};

// Puts the items of a handle as the state machine does: each ready item
// is stored under the driver's name (or name when given); the names stored.
std::vector<std::string> PutAll(const Peer& peer, const std::vector<FSSpec>& items, SInt16 text_format,
                                SInt16 binary_format, size_t capacity, const std::string& name = "") {
  upload_rec rec;
  upload_clear(&rec);
  SpecHandle handle(items);
  EXPECT_EQ(upload_setup(&rec, handle.get(), text_format, binary_format, false, false, false,
                         upload_newline_style(peer.sftp), peer.object->server_type()),
            0);
  std::vector<std::string> stored;
  for (;;) {
    item_rec item{};
    bool enter = false, binary = true, macbinary = false, unique = false;
    FSSpec send{};
    SInt16 status = upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send);
    if (status == 0) break;
    EXPECT_EQ(status, 1);
    if (status != 1) break;
    EXPECT_EQ(item.code, 3) << "only files in these puts";
    std::string remote = name.empty() ? std::string(item.name) : name;
    EXPECT_EQ(StoreItem(*peer.object, rec, remote, binary, macbinary, capacity), 0)
        << peer.what << " " << remote << ": " << peer.object->reply_text();
    stored.push_back(remote);
    upload_delete_temporary(&rec);
  }
  upload_free(&rec);
  return stored;
}

TEST(UploadPut, FilesOfEverySizeArriveWhole) {
  TempFolder local;
  const std::vector<SizedFile> files = FilesOfEverySize(local);
  Peers().ForEach([&](const Peer& peer) {
    SCOPED_TRACE(peer.what);
    for (const SizedFile& file : files) {
      SCOPED_TRACE(file.size);
      upload_rec rec;
      upload_clear(&rec);
      SpecHandle handle({file.spec});
      ASSERT_EQ(upload_setup(&rec, handle.get(), 1, 4, false, false, false, upload_newline_style(peer.sftp),
                             peer.object->server_type()),
                0);
      item_rec item{};
      bool enter = true, binary = false, macbinary = true, unique = true;
      FSSpec send{};
      ASSERT_EQ(upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send), 1);
      EXPECT_FALSE(enter);
      EXPECT_TRUE(binary);
      EXPECT_FALSE(macbinary);
      EXPECT_FALSE(unique);
      EXPECT_EQ(std::string(item.name), file.name);
      EXPECT_EQ(item.size, SInt64(file.size));
      ASSERT_EQ(StoreItem(*peer.object, rec, item.name, binary, macbinary, 256 * 1024), 0) << peer.object->reply_text();
      EXPECT_EQ(Sha256OfBytes(ReadFile(peer.root + "/" + file.name)), file.sha);
      EXPECT_EQ(upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send), 0);
      upload_free(&rec);
      ::unlink((peer.root + "/" + file.name).c_str());
    }
  });
}

TEST(UploadPut, TextGoesWithTheConnectionsLineEnds) {
  TempFolder local;
  // Line ends of every kind at every place, a CR LF pair split by each
  // block size in turn, and a CR at the very end.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += std::string(size_t(i % 7), 'a' + char(i % 26));
    text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  text += "\r";
  const FSSpec spec = MakeMacFile(local / "notes.txt", text);
  Peers().ForEach([&](const Peer& peer) {
    SCOPED_TRACE(peer.what);
    struct Case {
      SInt16 sftp_style, newline_style;
      const char* nl;
    };
    // FTP's text mode carries CR LF; SFTP takes its own setting, whose 0
    // means the general line-ending setting.
    std::vector<Case> cases;
    if (peer.sftp)
      cases = {{0, 1, "\r"}, {0, 3, "\r\n"}, {2, 1, "\n"}, {3, 2, "\r\n"}};
    else
      cases = {{0, 2, "\r\n"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sftp_style);
      Setting<SInt16> sftp_style(SFTPUploadTextEOLStyle, c.sftp_style);
      Setting<SInt16> newline(NewLineStyle, c.newline_style);
      for (size_t capacity : {size_t(4), size_t(5), size_t(7), size_t(65536)}) {
        SCOPED_TRACE(capacity);
        std::vector<std::string> stored = PutAll(peer, {spec}, 1, 4, capacity);
        ASSERT_EQ(stored, std::vector<std::string>{"notes.txt"});
        std::string sent = WithLineEnds(text, c.nl);
        // pyftpdlib stores text-mode uploads with this system's LF; the
        // others keep the bytes as they came.
        std::string expected = std::string(peer.what) == "pyftpdlib" ? WithLineEnds(sent, "\n") : sent;
        EXPECT_EQ(ReadFile(peer.root + "/notes.txt"), expected);
      }
    }
  });
}

TEST(UploadPut, SeveralItemsGoAsOneArchive) {
  TempFolder local;
  const std::string a = RandomBytes(5000, 1), b = "second item\n", c = RandomBytes(70000, 3);
  // The command layer hands the items in descending name order; the driver
  // takes them from the end.
  const FSSpec folder_item = (testpeers::WriteFile(local / "b-folder/inner.txt", b), SpecOf(local / "b-folder"));
  const std::vector<FSSpec> items = {MakeMacFile(local / "c.bin", c), folder_item, MakeMacFile(local / "a.dat", a)};
  Peers().ForEach([&](const Peer& peer) {
    SCOPED_TRACE(peer.what);
    for (SInt16 format : {SInt16(13), SInt16(14)}) {
      SCOPED_TRACE(format);
      const std::string name = format == 13 ? "bundle.zip" : "bundle.tar.gz";
      upload_rec rec;
      upload_clear(&rec);
      SpecHandle handle(items);
      ASSERT_EQ(upload_list_format_status(items.size(), format), 0);
      ASSERT_EQ(upload_setup(&rec, handle.get(), format, format, false, false, false, 3, 1), 0);
      item_rec item{};
      bool enter = true, binary = false, macbinary = true, unique = false;
      FSSpec send{};
      ASSERT_EQ(upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send), 1);
      EXPECT_TRUE(binary);
      EXPECT_FALSE(macbinary);
      EXPECT_EQ(std::string(item.name), "a.dat etc");
      // The temporary archive lies in the user's private temporary folder.
      FSRef archive_ref;
      ASSERT_EQ(FSpMakeFSRef(&send, &archive_ref), 0);
      const std::string archive = archive_ref.path;
      const std::string private_folder = std::string(getenv("XDG_RUNTIME_DIR")) + "/Quolt Temporary Items";
      EXPECT_EQ(archive.rfind(private_folder + "/", 0), 0u) << archive;
      struct stat info;
      ASSERT_EQ(stat(private_folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      ASSERT_EQ(StoreItem(*peer.object, rec, name, binary, macbinary, 256 * 1024), 0) << peer.object->reply_text();
      upload_delete_temporary(&rec);
      EXPECT_FALSE(testpeers::Exists(archive));
      EXPECT_EQ(upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send), 0);
      upload_free(&rec);
      const std::string remote = peer.root + "/" + name;
      std::set<std::string> listed;
      std::string listing = Output("bsdtar -tf '" + remote + "'");
      for (size_t start = 0, end; start < listing.size(); start = end + 1) {
        end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        listed.insert(listing.substr(start, end - start));
      }
      EXPECT_EQ(listed, (std::set<std::string>{"a.dat", "b-folder/", "b-folder/inner.txt", "c.bin"})) << listing;
      if (format == 14) {
        EXPECT_EQ(system(("gzip -t '" + remote + "'").c_str()), 0);
      }
      EXPECT_EQ(Output("bsdtar -xOf '" + remote + "' a.dat"), a);
      // The originals stay as they were.
      EXPECT_EQ(ReadFile(local / "a.dat"), a);
      EXPECT_EQ(ReadFile(local / "b-folder/inner.txt"), b);
      EXPECT_EQ(ReadFile(local / "c.bin"), c);
      ::unlink(remote.c_str());
    }
  });
}

// Names go up by the one rule for server names: with names encoded, a line
// end becomes "_" (no server takes it in a command) and a name in the
// servers' encoding (Shift-JIS X0213 here) goes as ASCII escapes of its
// bytes there, which the download side reads back as the same name.
TEST(UploadPut, NamesGoUpAsTheServerNameRuleGivesAndComeBackAsTheyWere) {
  Setting<bool> encoded(EncodedNames, true);
  Setting<PrefULong> encoding(PreferredEncoding, PrefULong(0x0628));
  TempFolder local;
  struct Name {
    std::string local, server, back, bytes;
  } names[] = {
      {"line\nfeed\r.bin", "line_feed_.bin", "line_feed_.bin", RandomBytes(3000, 7)},
      {"\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A a/b.bin", "%95%f1%8d%90-%82%f5 a%2fb.bin",
       "\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A a/b.bin", "second\n"},
  };
  std::vector<FSSpec> items;
  // The driver takes the items from the end.
  for (auto name = std::rbegin(names); name != std::rend(names); ++name) {
    std::string disk = name->local;
    std::replace(disk.begin(), disk.end(), '/', ':');  // the file layer's "/"
    testpeers::WriteFile(local / disk, name->bytes);
    items.push_back(SpecOf(local / disk));
  }
  Peers().ForEach([&](const Peer& peer) {
    SCOPED_TRACE(peer.what);
    const std::vector<std::string> stored = PutAll(peer, items, 1, 4, 64 * 1024);
    ASSERT_EQ(stored.size(), std::size(names));
    for (size_t i = 0; i < stored.size(); ++i) {
      SCOPED_TRACE(names[i].server);
      EXPECT_EQ(stored[i], names[i].server);
      EXPECT_EQ(ReadFile(peer.root + "/" + names[i].server), names[i].bytes);
      EXPECT_EQ(serverNameToLocalName(stored[i], peer.object->server_type()), names[i].back);
      ::unlink((peer.root + "/" + names[i].server).c_str());
    }
  });
}

TEST(UploadPut, SeveralItemsInAFormatThatIsNoArchiveAreRefused) {
  for (SInt16 format : {SInt16(3), SInt16(4), SInt16(6), SInt16(12)})
    EXPECT_EQ(upload_list_format_status(3, format), -50) << format;
  for (SInt16 format : {SInt16(3), SInt16(4), SInt16(13), SInt16(14)})
    EXPECT_EQ(upload_list_format_status(1, format), 0) << format;
}

TEST(UploadPut, AFolderIsWalkedWithoutFollowingLinks) {
  TempFolder local;
  testpeers::WriteFile(local / "top/one.txt", "1");
  testpeers::WriteFile(local / "top/sub/two.txt", "2");
  std::filesystem::create_directories(local / "top/empty");
  ASSERT_EQ(symlink(local.Path().c_str(), (local / "top/loop").c_str()), 0);
  upload_rec rec;
  upload_clear(&rec);
  SpecHandle handle({SpecOf(local / "top")});
  ASSERT_EQ(upload_setup(&rec, handle.get(), 4, 4, false, false, false, 3, 1), 0);
  std::vector<std::string> steps;
  for (int i = 0; i < 50; ++i) {
    item_rec item{};
    bool enter = false, binary = false, macbinary = false, unique = false;
    FSSpec send{};
    SInt16 status = upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send);
    ASSERT_GE(status, 0);
    if (status == 0) break;
    steps.push_back(item.code == 1 ? (enter ? "enter " : "leave ") + std::string(item.name) : item.name);
  }
  // Mirroring asks which remote items have a local twin in the folder just left.
  struct Twin {
    const char* name;
    SInt16 code;
    bool exists;
  };
  const Twin twins[] = {{"one.txt", 3, true}, {"one.txt.bin", 3, true}, {"sub", 1, true},
                        {"sub", 3, false},    {"one.txt", 1, false},    {"missing", 3, false}};
  for (const Twin& twin : twins) {
    item_rec remote{};
    std::strcpy(remote.name, twin.name);
    remote.code = twin.code;
    EXPECT_EQ(upload_local_twin_exists(&rec, &remote, 1, true), twin.exists) << twin.name << " " << twin.code;
  }
  upload_free(&rec);
  EXPECT_EQ(steps, (std::vector<std::string>{"enter top", "enter empty", "leave empty", "one.txt", "enter sub",
                                             "two.txt", "leave sub", "leave top"}));
}

// A folder whose name the server cannot be sent is left with all it
// holds, at the top of the put or inside another folder, and the walk goes
// on after it.
TEST(UploadPut, AFolderLeftAtItsEntryIsSkippedWithAllItHolds) {
  TempFolder local;
  testpeers::WriteFile(local / "top/one.txt", "1");
  testpeers::WriteFile(local / "top/sub/two.txt", "2");
  testpeers::WriteFile(local / "top/sub/deeper/three.txt", "3");
  testpeers::WriteFile(local / "top/zz.txt", "4");
  testpeers::WriteFile(local / "after.txt", "5");
  struct Case {
    const char* skip;
    std::vector<std::string> steps;
  } cases[] = {
      {"sub", {"enter top", "one.txt", "enter sub", "zz.txt", "leave top", "after.txt"}},
      {"top", {"enter top", "after.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    upload_rec rec;
    upload_clear(&rec);
    // Items are taken from the end of the handle.
    SpecHandle handle({SpecOf(local / "after.txt"), SpecOf(local / "top")});
    ASSERT_EQ(upload_setup(&rec, handle.get(), 4, 4, false, false, false, 3, 1), 0);
    std::vector<std::string> steps;
    for (int i = 0; i < 50; ++i) {
      item_rec item{};
      bool enter = false, binary = false, macbinary = false, unique = false;
      FSSpec send{};
      SInt16 status = upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send);
      ASSERT_GE(status, 0);
      if (status == 0) break;
      steps.push_back(item.code == 1 ? (enter ? "enter " : "leave ") + std::string(item.name) : item.name);
      if (enter && std::string(item.name) == c.skip) {
        EXPECT_EQ(upload_skip_entered_folder(&rec), noErr);
      }
      upload_close_file(&rec);
    }
    upload_free(&rec);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(UploadPut, AWalkDeeperThanItsIndexStopsWithAnError) {
  TempFolder local;
  std::string path = local / "d";
  for (int i = 0; i < kUploadMaxDepth + 2; ++i) path += "/d";
  std::filesystem::create_directories(path);
  upload_rec rec;
  upload_clear(&rec);
  SpecHandle handle({SpecOf(local / "d")});
  ASSERT_EQ(upload_setup(&rec, handle.get(), 4, 4, false, false, false, 3, 1), 0);
  int entered = 0;
  SInt16 status = 1;
  for (int i = 0; i < 1000 && status == 1; ++i) {
    item_rec item{};
    bool enter = false, binary = false, macbinary = false, unique = false;
    FSSpec send{};
    status = upload_next_item(&rec, &item, &enter, &binary, &macbinary, &unique, &send);
    if (status == 1 && enter) ++entered;
  }
  upload_free(&rec);
  EXPECT_EQ(status, -50);
  EXPECT_EQ(entered, kUploadMaxDepth);
}

}  // namespace
