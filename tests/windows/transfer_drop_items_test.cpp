// Items dragged between transfer windows: within one window onto a folder
// they are renamed into it, with Alt copied server to server; from another
// window of the same account moved; from another account or server copied
// server to server, the two windows partners. A folder dropped on itself
// does nothing.
#include "tests/windows/transfer_live_support.h"

#include "remote/ShortcutRecord.h"
#include "windows/transfer/TransferWindowDrag.h"
#include "windows/transfer/TransferWindowDrops.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class DroppingItems : public LiveWindowTest {
 protected:
  // The selected rows dragged out of the window, as the list starts it; the
  // data outlives the drag, as Qt's does.
  static std::unique_ptr<QMimeData> DragOut(TransferWindow* tw, const std::vector<std::string>& names) {
    Select(tw, names);
    DragRef drag = nullptr;
    EXPECT_EQ(NewDrag(&drag), noErr);
    EXPECT_TRUE(list_add_drag_item(tw, drag, 1));
    std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
    list_post_process_drag(tw, drag);
    DisposeDrag(drag);
    return data;
  }

  static void MakeItems(const std::string& root) {
    fs::create_directories(root + "/pub/docs");
    WriteFile(root + "/pub/one.txt", "first file");
    WriteFile(root + "/pub/two.txt", "second file");
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DroppingItems, WithinOneWindowOntoAFolderTheyAreMovedWithAltCopied) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root());
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  TransferWindow* tw = Open(url);
  ASSERT_NE(tw, nullptr);

  // A folder dropped on itself does nothing.
  auto itself = DragOut(tw, {"docs"});
  EXPECT_FALSE(Drop(tw, itself.get(), PointOf(tw, "docs")));
  EXPECT_EQ(tw->command, 0);
  // Nor do the window's own items dropped on its empty space.
  auto own = DragOut(tw, {"one.txt"});
  EXPECT_FALSE(Drop(tw, own.get(), PointOf(tw, nullptr)));

  auto data = DragOut(tw, {"one.txt"});
  ASSERT_TRUE(Drop(tw, data.get(), PointOf(tw, "docs")));
  ASSERT_TRUE(LogShows(server, "RNTO " + server.Root() + "/pub/docs/one.txt 250")) << server.Log();
  EXPECT_NE(server.Log().find("RNFR " + server.Root() + "/pub/one.txt"), std::string::npos) << server.Log();
  ASSERT_TRUE(Rests(tw));
  EXPECT_FALSE(fs::exists(server.Root() + "/pub/one.txt"));
  EXPECT_EQ(Read(server.Root() + "/pub/docs/one.txt"), "first file");

  // With Alt the item is copied through a second connection to the server.
  auto copy = DragOut(tw, {"two.txt"});
  ASSERT_TRUE(Drop(tw, copy.get(), PointOf(tw, "docs"), Qt::AltModifier));
  ASSERT_TRUE(RunLoopUntil([&] { return Read(server.Root() + "/pub/docs/two.txt") == "second file"; }, 30000))
      << server.Log();
  EXPECT_EQ(Read(server.Root() + "/pub/two.txt"), "second file");
  EXPECT_EQ(server.Log().find("RNFR " + server.Root() + "/pub/two.txt"), std::string::npos);
  ASSERT_TRUE(Rests(tw));
}

TEST_F(DroppingItems, FromAnotherWindowOfTheSameAccountTheyAreMoved) {
  testpeers::PyFtpServer server;
  MakeItems(server.Root());
  const std::string base = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port());
  TransferWindow* source = Open(base + "/pub/");
  TransferWindow* target = Open(base + "/pub/docs/");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(source, target);

  auto data = DragOut(source, {"one.txt", "two.txt"});
  ASSERT_TRUE(Drop(target, data.get(), PointOf(target, nullptr)));
  ASSERT_TRUE(LogShows(server, "RNTO " + server.Root() + "/pub/docs/two.txt 250")) << server.Log();
  ASSERT_TRUE(Rests(target));
  EXPECT_EQ(Read(server.Root() + "/pub/docs/one.txt"), "first file");
  EXPECT_EQ(Read(server.Root() + "/pub/docs/two.txt"), "second file");
  EXPECT_FALSE(fs::exists(server.Root() + "/pub/one.txt"));
  EXPECT_EQ(target->move_source, nullptr);
}

TEST_F(DroppingItems, FromAnotherServerTheyAreCopiedServerToServer) {
  testpeers::PyFtpServer pyftpd;
  MakeItems(pyftpd.Root());
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  TransferWindow* source = Open("ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/pub/");
  TransferWindow* target = Open("ftp://" + std::string(vsftpd.User()) + ":" + vsftpd.Password() +
                                "@127.0.0.1:" + std::to_string(vsftpd.Port()) + "/");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);

  auto data = DragOut(source, {"one.txt", "two.txt"});
  ASSERT_TRUE(Drop(target, data.get(), PointOf(target, nullptr)));
  // The two windows of the transfer are each other's partners while it runs.
  ASSERT_NE(target->partner, nullptr);
  EXPECT_EQ(target->partner->partner, target);
  EXPECT_STRCASEEQ(target->partner->host, source->host);
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        return Read(vsftpd.Root() + "/one.txt") == "first file" && Read(vsftpd.Root() + "/two.txt") == "second file";
      },
      30000))
      << vsftpd.Log();
  // A copy leaves the source as it was.
  EXPECT_EQ(Read(pyftpd.Root() + "/pub/one.txt"), "first file");
  EXPECT_EQ(pyftpd.Log().find("RNFR"), std::string::npos);
}

// Which drops count as moves: a move deletes the source, so only the same
// protocol, host text (any case) and user (exact case) move; a port that is
// not the protocol's own is part of the host text.
TEST_F(DroppingItems, OnlyTheSameAccountMoves) {
  struct Case {
    const char* url;
    const char* host;
    const char* user;
    bool move;
  };
  const Case cases[] = {
      {"ftp://bob@Example.COM/pub/a.txt", "example.com", "bob", true},
      {"ftp://Bob@example.com/pub/a.txt", "example.com", "bob", false},
      {"ftp://bob@other.example.com/pub/a.txt", "example.com", "bob", false},
      {"ftp://bob@example.com:2121/pub/a.txt", "example.com", "bob", false},
      {"ftp://bob@example.com:2121/pub/a.txt", "example.com:2121", "bob", true},
      {"ftp://bob@example.com:21/pub/a.txt", "example.com", "bob", true},
      {"sftp://bob@example.com/pub/a.txt", "example.com", "bob", false},
  };
  // Windows that are not connected: only their records take part.
  struct Windows : TransferWindowTest {
    void TestBody() override {}
  };
  for (const Case& c : cases) {
    Windows windows;
    windows.SetUp();
    TransferWindow* source = windows.Open();
    TransferWindow* target = windows.Open();
    set_window_host(target, c.host);
    set_window_user(target, c.user);

    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, "a.txt");
    shortcut_record_set_url(&record, c.url);
    const Size size = shortcut_record_size(&record);
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("TURL"), &record, size, flavorSenderOnly), noErr);
    ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("CRLS"), &record, size, flavorSenderOnly), noErr);
    ASSERT_EQ(QuoltSetDragSource(drag, QuoltWidgetOfControl(ObjectOf(source)->List().Get())), noErr);
    std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
    DragRef received = QuoltNewDragFromMimeData(data.get());
    bool finder = true, remote = false, move = !c.move;
    classify_drop(target, received, &finder, &remote, &move);
    EXPECT_FALSE(finder) << c.url;
    EXPECT_TRUE(remote) << c.url;
    EXPECT_EQ(move, c.move) << c.url << " into " << c.host << " as " << c.user;
    QuoltDisposeDrag(received);
    DisposeDrag(drag);
    windows.TearDown();
  }
}

}  // namespace
