// A quit sent by another program while a connection is busy: the window
// asks in its sheet, and when the user cancels there the sender is answered
// -128 and nothing quits.
#include "tests/app/one_copy/script_peer_support.h"

#include "app/QuitSequence.h"
#include "engine/ConnectionStates.h"
#include "engine/EngineUtilities.h"
#include "net/ItemRecords.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/support/SilentFtpServer.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QPushButton>

#include <cstdio>
#include <cstring>

namespace {

using QuitFromAPeer = ScriptPeer;

QWidget* SheetOf(TransferWindow* tw) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return nullptr;
  std::optional<Utilities::WindowRef> sheet = object->nib_window.GetSheet();
  return sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
}

TEST_F(QuitFromAPeer, CancelledByTheUserIsAnsweredCancelledAndNothingQuits) {
  // The download states, as start-up installs them.
  install_shell_modules();
  // A server that stops in the middle of a file keeps the window busy.
  testpeers::SilentFtpServer server("partial-file");
  ASSERT_NE(server.Port(), 0);
  testpeers::TempFolder local("quit-local", 0755);
  FSRef folder_ref;
  FSSpec folder_spec;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(local.Path().c_str()), &folder_ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&folder_ref, kFSCatInfoNone, nullptr, nullptr, &folder_spec, nullptr), noErr);
  Handle files = NewHandle(Size(sizeof folder_spec));
  std::memcpy(*files, &folder_spec, sizeof folder_spec);
  quit_in_progress = false;
  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec item;
  init_item(&item);
  std::snprintf(item.name, sizeof item.name, "%s", "big.bin");
  item.code = kItemFile;
  append_item(names, &item, nullptr);
  TransferWindow* tw = nullptr;
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_EQ(issue_command(CMD_GET, nullptr, url.c_str(), names, files, kWordNotRecorded, nullptr, nullptr, &tw, true),
            noErr);
  dispose_item_list(&names);
  DisposeHandle(files);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return connection_busy(tw); }, 30000))
      << conn_state_name(tw->quolt_state) << transcript_ << server.Log();

  const std::string log = runtime_ / "quit.log";
  testpeers::Process quitting(PeerCommand({"send", folder_, "aevt", "quit"}), {}, log);
  QWidget* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (sheet = SheetOf(tw)) != nullptr && sheet->isVisible(); }, 30000))
      << testpeers::ReadFile(log);
  QPushButton* cancel = nullptr;
  for (QPushButton* button : sheet->findChildren<QPushButton*>())
    if (button->text() == "Cancel") cancel = button;
  ASSERT_NE(cancel, nullptr);
  // Not answered while the user has not answered.
  EXPECT_EQ(testpeers::ReadFile(log), "");
  cancel->click();

  ASSERT_TRUE(RunLoopUntilEnded(quitting, 30000)) << "the quit was never answered";
  EXPECT_EQ(quitting.Wait(), 0);
  const std::string answer = testpeers::ReadFile(log);
  EXPECT_EQ(answer.substr(0, 10), "errn -128\n") << answer;
  EXPECT_FALSE(quit_in_progress);
  EXPECT_EQ(transfer_windows_front_to_back(), std::vector<TransferWindow*>{tw});
}

}  // namespace
