// Remote items named by scripts in transfer windows of real servers: URLs,
// names and positions per class, the properties of listed and unlisted
// items, and the properties whose setting changes the server's disk.
#include "tests/scripting/items/remote_item_scripts_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace remote_item_scripts;

constexpr DescType pName = FOUR_CHAR_CODE("pnam");
constexpr DescType pURL = FOUR_CHAR_CODE("pURL");
constexpr DescType pClass = FOUR_CHAR_CODE("pcls");
constexpr DescType pKind = FOUR_CHAR_CODE("pTyp");
constexpr DescType pPermissions = FOUR_CHAR_CODE("pPrm");
constexpr DescType pSize = FOUR_CHAR_CODE("pSiz");
constexpr DescType pSelected = FOUR_CHAR_CODE("selc");

class RemoteItemObjects : public RemoteItemScripts {
 protected:
  // Folders alpha and beta, files README, a.txt and b.txt.
  static void MakeItems(const std::string& root) {
    for (const char* folder : {"alpha", "beta"}) ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0);
    for (const char* file : {"README", "a.txt", "b.txt"}) WriteFile(root + "/" + file, file);
  }
};

TEST_F(RemoteItemObjects, URLsNamesAndPositionsNameTheirItems) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root());
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::vector<std::string> folders = Shown(tw, true);
  const std::vector<std::string> files = Shown(tw, false);
  ASSERT_EQ(folders.size(), 2u);
  ASSERT_EQ(files.size(), 3u);

  // A URL names its place in any container, front window or not.
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/a.txt";
  for (AEDesc container : {App(), WindowOf(tw)}) {
    AEDesc copy;
    AEDuplicateDesc(&container, &copy);
    EXPECT_EQ(TextOf(Get(Property(pURL, Named(cQHB, url, container)))), url);
    EXPECT_EQ(CodeOf(Get(Property(pClass, Named(cQHB, url, copy)))), cQHB);
  }
  EXPECT_FALSE(BoolOf(Send(Event(kCore, FOUR_CHAR_CODE("doex"), Named(cQHA, url)))));
  EXPECT_EQ(ErrorOf(Get(Property(pName, Named(cRemoteURL, "plain")))), errAENoSuchObject);
  EXPECT_EQ(ErrorOf(Get(Property(pName, Indexed(cRemoteURL, 1)))), errAEBadKeyForm);

  // Names match byte for byte; a name not listed still names an item.
  struct NameCase {
    const char* name;
    bool listed;
  };
  for (const NameCase& c : {NameCase{"README", true}, NameCase{"Readme", false}, NameCase{"nothing.txt", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoolOf(Send(Event(kCore, FOUR_CHAR_CODE("doex"), Named(cQHA, c.name)))), c.listed);
    EXPECT_EQ(TextOf(Get(Property(pName, Named(cQHA, c.name)))), c.name);
    const AppleEvent& size = Get(Property(pSize, Named(cQHA, c.name)));
    EXPECT_EQ(ErrorOf(size), c.listed ? 0 : errAENoSuchObject);
    if (c.listed) {
      EXPECT_EQ(NumberOf(size), 6);
    }
    EXPECT_EQ(ErrorOf(Get(Property(pKind, Named(cQHA, c.name)))), c.listed ? 0 : errAENoSuchObject);
  }

  // Positions count within the class, in the order shown.
  EXPECT_EQ(TextOf(Get(Property(pName, Indexed(cQHC, 2)))), folders[1]);
  EXPECT_EQ(TextOf(Get(Property(pName, Indexed(cQHB, 1)))), files[0]);
  item_rec second;
  ASSERT_TRUE(get_item_at_view_row(2, &second, tw));
  EXPECT_EQ(TextOf(Get(Property(pName, Indexed(cQHA, 2)))), second.name);
  EXPECT_EQ(ErrorOf(Get(Property(pName, Indexed(cQHC, 3)))), errAENoSuchObject);
  EXPECT_EQ(NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("cnte"), Every(cQHC)))), 2);
  EXPECT_EQ(NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("cnte"), Every(cQHA, WindowOf(tw))))), 5);
  EXPECT_EQ(CodeOf(Get(Property(pKind, Indexed(cQHC, 1)))), FOUR_CHAR_CODE("hDir"));
  EXPECT_EQ(CodeOf(Get(Property(pKind, Indexed(cQHB, 1)))), FOUR_CHAR_CODE("hFil"));
  EXPECT_EQ(CodeOf(Get(Property(pClass, Indexed(cQHA, RowOf(tw, folders[0]))))), cQHA);

  // Selecting file 1 selects the first file's row, not the first row.
  EXPECT_EQ(ErrorOf(Set(Property(pSelected, Indexed(cQHB, 1)), Bool(true))), 0);
  EXPECT_TRUE(is_row_selected(RowOf(tw, files[0]), tw));
  EXPECT_FALSE(is_row_selected(RowOf(tw, folders[0]), tw));
  EXPECT_TRUE(BoolOf(Get(Property(pSelected, Indexed(cQHB, 1)))));
  EXPECT_FALSE(BoolOf(Get(Property(pSelected, Indexed(cQHC, 1)))));
  // Select replaces the selection.
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("misc"), FOUR_CHAR_CODE("slct"), Indexed(cQHC, 2)))), 0);
  EXPECT_FALSE(is_row_selected(RowOf(tw, files[0]), tw));
  EXPECT_TRUE(is_row_selected(RowOf(tw, folders[1]), tw));
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("misc"), FOUR_CHAR_CODE("slct"), Named(cQHA, "nothing.txt")))),
            errAENoSuchObject);
  // Read-only properties stay.
  EXPECT_EQ(ErrorOf(Set(Property(pSize, Indexed(cQHB, 1)), Long(1))), errAENotModifiable);
}

// With Latin-1 chosen, a listed item's URL is in Latin-1 where its name
// has only Latin-1 characters and in UTF-8 where it has others (pyftpdlib
// takes UTF-8, so such names list). Latin-1 bytes that would read as UTF-8
// ("Ã©") go out in UTF-8 too. Every URL handed back names the same item.
TEST_F(RemoteItemObjects, URLsAreInTheChosenEncodingWhereTheNameFitsElseInUTF8AndReadBack) {
  PreferenceFor<PrefULong> latin1(PreferredEncoding, PrefULong(kCFStringEncodingISOLatin1));
  testpeers::PyFtpServer server;
  struct Case {
    const char* what;
    std::string name;     // as listed, UTF-8
    std::string escaped;  // its last component in the URL
  } cases[] = {
      {"French", "Caf\xC3\xA9 cr\xC3\xA8me.txt", "Caf%e9%20cr%e8me.txt"},
      {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "%e6%97%a5%e6%9c%ac%e8%aa%9e.txt"},
      {"Cyrillic", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "%d0%9e%d1%82%d1%87%d1%91%d1%82.txt"},
      {"ASCII", "plain.txt", "plain.txt"},
      {"Latin-1 bytes that are UTF-8", "\xC3\x83\xC2\xA9.txt", "%c3%83%c2%a9.txt"},
  };
  for (const Case& c : cases) WriteFile(server.Root() + "/" + c.name, c.what);
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string place = "ftp://test:@127.0.0.1:" + std::to_string(server.Port()) + "/%2F";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(RowOf(tw, c.name), 0);
    const std::string url = TextOf(Get(Property(pURL, Named(cQHB, c.name, WindowOf(tw)))));
    EXPECT_EQ(url, place + c.escaped);
    // Handed back in any container, the URL names the item it came from.
    for (AEDesc container : {App(), WindowOf(tw)}) {
      EXPECT_EQ(TextOf(Get(Property(pName, Named(cQHB, url, container)))), c.name);
    }
  }
}

TEST_F(RemoteItemObjects, SizesPast32BitsKeepEveryBit) {
  testpeers::PyFtpServer server;
  const SInt64 big = SInt64(5) << 30;
  int fd = open((server.Root() + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, big), 0);  // sparse: no disk taken
  close(fd);
  WriteFile(server.Root() + "/small.bin", "12345");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  struct Case {
    const char* name;
    DescType type;
    SInt64 size;
  };
  for (const Case& c : {Case{"big.bin", FOUR_CHAR_CODE("comp"), big}, Case{"small.bin", typeSInt32, 5}}) {
    SCOPED_TRACE(c.name);
    const AppleEvent& answer = Get(Property(pSize, Named(cQHB, c.name)));
    EXPECT_EQ(ResultType(answer), c.type);
    EXPECT_EQ(NumberOf(answer), c.size);
  }
}

TEST_F(RemoteItemObjects, NameAndPermissionsChangeTheServersDisk) {
  testpeers::PyFtpServer server;
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "") << "sshd did not start";
  SFTPThrough sftp(sshd);
  struct Peer {
    std::string name, url, root;
  } peers[] = {{"pyftpdlib", Account(server) + "/", server.Root()},
               {"sshd", "sftp://" + sshd.User() + "@" + sshd.HostText() + "/", sshd.Root()}};
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    WriteFile(peer.root + "/old.txt", "old");
    ASSERT_EQ(chmod((peer.root + "/old.txt").c_str(), 0644), 0);
    TransferWindow* tw = Open(peer.url);
    ASSERT_NE(tw, nullptr);

    EXPECT_EQ(NumberOf(Get(Property(pPermissions, Named(cQHB, "old.txt")))), 644);
    EXPECT_EQ(ErrorOf(Set(Property(pPermissions, Named(cQHB, "old.txt")), Long(755))), 0);
    EXPECT_EQ(ModeOf(peer.root + "/old.txt"), "755");
    // A digit above 7 is refused before anything reaches the server.
    EXPECT_EQ(ErrorOf(Set(Property(pPermissions, Named(cQHB, "old.txt")), Long(758))), -10006);
    EXPECT_EQ(ModeOf(peer.root + "/old.txt"), "755");

    EXPECT_EQ(ErrorOf(Set(Property(pName, Named(cQHB, "old.txt")), Text("new.txt"))), 0);
    EXPECT_TRUE(Exists(peer.root + "/new.txt"));
    EXPECT_FALSE(Exists(peer.root + "/old.txt"));
    CloseAll();
  }

  // A setgid folder keeps its setgid bit when three digits are set.
  ASSERT_EQ(mkdir((sshd.Root() + "/shared").c_str(), 0775), 0);
  ASSERT_EQ(chmod((sshd.Root() + "/shared").c_str(), 02775), 0);
  TransferWindow* tw = Open(peers[1].url);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(NumberOf(Get(Property(pPermissions, Named(cQHC, "shared")))), 2775);
  EXPECT_EQ(ErrorOf(Set(Property(pPermissions, Named(cQHC, "shared")), Long(755))), 0);
  EXPECT_EQ(ModeOf(sshd.Root() + "/shared"), "2755");
  EXPECT_EQ(NumberOf(Get(Property(pPermissions, Named(cQHC, "shared")))), 2755);

  // A listing that gave no permissions: nothing to read.
  SInt32 row = find_item_row(tw->file_list, "shared", true);
  ASSERT_GT(row, 0);
  item_rec item;
  ASSERT_TRUE(get_item_at_row(tw->file_list, row, &item));
  item.mode = 0;
  replace_item(tw->file_list, item_id_at(tw->file_list, row), &item);
  EXPECT_EQ(ErrorOf(Get(Property(pPermissions, Named(cQHC, "shared")))), errAENoSuchObject);
}

}  // namespace
