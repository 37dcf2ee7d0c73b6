// Dragging selected items out of a transfer window: one drag item carries
// them all, as records for the program's own windows, as URLs in text and
// as a shortcut document offered as a file, none of it with the password;
// a window without a valid listing starts no drag.
#include "tests/windows/transfer_live_support.h"

#include "remote/ShortcutRecord.h"
#include "windows/transfer/TransferWindowDrag.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using DraggingOut = LiveWindowTest;

std::string FlavorBytes(DragRef drag, DragItemRef item, FlavorType type) {
  Size size = 0;
  if (GetFlavorDataSize(drag, item, type, &size) != noErr) return std::string();
  std::string bytes(size_t(size), '\0');
  EXPECT_EQ(GetFlavorData(drag, item, type, bytes.data(), &size, 0), noErr);
  bytes.resize(size_t(size));
  return bytes;
}

std::vector<std::string> RecordNames(const std::string& bytes) {
  std::vector<std::string> names;
  for (size_t at = 0; at < bytes.size();) {
    Size length = shortcut_record_size(bytes.data() + at, Size(bytes.size() - at));
    if (length <= 0) break;
    ShortcutRecord record;
    std::memcpy(&record, bytes.data() + at, size_t(length));
    names.push_back(shortcut_record_name(&record));
    at += size_t(length);
  }
  return names;
}

TEST_F(DraggingOut, ThreeItemsGoOnOneDragItemWithoutThePassword) {
  testpeers::PyFtpServer server;
  fs::create_directories(server.Root() + "/pub/docs");
  WriteFile(server.Root() + "/pub/one.txt", "1");
  WriteFile(server.Root() + "/pub/two.txt", "2");
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/");
  ASSERT_NE(tw, nullptr);
  Select(tw, {"docs", "one.txt", "two.txt"});

  DragRef drag = nullptr;
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_TRUE(list_add_drag_item(tw, drag, 1));
  // The list asks again for its other rows: nothing more is added.
  ASSERT_TRUE(list_add_drag_item(tw, drag, 2));
  EXPECT_EQ(drag_source_window(), tw);
  UInt16 items = 0;
  ASSERT_EQ(CountDragItems(drag, &items), noErr);
  EXPECT_EQ(items, 1);

  const std::string records = FlavorBytes(drag, 1, FOUR_CHAR_CODE("CRLS"));
  const std::vector<std::string> names = RecordNames(records);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(RecordNames(FlavorBytes(drag, 1, FOUR_CHAR_CODE("CURL"))), std::vector<std::string>{names.front()});

  // What other programs see: the URLs as text and the shortcut document.
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  const std::string text = data->text().toStdString();
  for (const char* name : {"docs", "one.txt", "two.txt"})
    EXPECT_NE(text.find(std::string("/pub/") + name), std::string::npos) << text;
  ASSERT_EQ(data->urls().size(), 1);
  const QUrl document = data->urls().front();
  ASSERT_TRUE(document.isLocalFile());
  std::ifstream in(document.toLocalFile().toStdString(), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(saved.empty());

  // The password is nowhere: not in the records, the text or the document.
  for (const std::string* bytes : {&records, &text, &saved})
    EXPECT_EQ(bytes->find(server.Password()), std::string::npos);
  EXPECT_EQ(FlavorBytes(drag, 1, FOUR_CHAR_CODE("CURL")).find(server.Password()), std::string::npos);

  list_post_process_drag(tw, drag);
  EXPECT_EQ(drag_source_window(), nullptr);
  DisposeDrag(drag);
}

TEST_F(DraggingOut, AWindowWithoutAValidListingStartsNoDrag) {
  TransferWindow* tw = nullptr;
  ASSERT_EQ(open_transfer_window("127.0.0.1", "", 0, TransferWindowPosition.Get(), true, &tw), noErr);
  DragRef drag = nullptr;
  ASSERT_EQ(NewDrag(&drag), noErr);
  EXPECT_FALSE(list_add_drag_item(tw, drag, 1));
  UInt16 items = 0;
  ASSERT_EQ(CountDragItems(drag, &items), noErr);
  EXPECT_EQ(items, 0);
  EXPECT_EQ(drag_source_window(), nullptr);
  list_post_process_drag(tw, drag);
  DisposeDrag(drag);
}

}  // namespace
