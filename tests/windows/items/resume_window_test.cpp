// The Resume Transfer window and the taking up of interrupted downloads:
// its rows and their texts, clearing, the size it zooms to, 'RDN!', the
// document path's refusals, and real downloads stopped midway and resumed
// from the window against pyftpdlib and sshd.
#include "windows/items/ResumeDownloads.h"
#include "windows/items/ResumeTransferWindow.h"

#include "core/NumberUtilities.h"
#include "engine/ConnectionEngine.h"
#include "engine/ResumeRecording.h"
#include "engine/ResumeStates.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/engine/download/download_test_support.h"
#include "ui/Control.h"
#include "ui/Event.h"
#include "ui/Menu.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace download_tests;

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  return spec;
}

CFIndex StoredRecords() {
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return 0;
  CFIndex count = CFDictionaryGetCount(stored);
  CFRelease(stored);
  return count;
}

// A partial file and its stored record, as a download that stopped left them.
FSSpec StorePartial(const std::string& path, const std::string& url, UInt64 total, UInt64 done) {
  testpeers::WriteFile(path, std::string(size_t(done), 'x'));
  FSSpec spec = SpecOf(path);
  FInfo info{};
  EXPECT_EQ(FSpGetFInfo(&spec, &info), noErr);
  info.fdType = kPartialFileType;
  info.fdCreator = kPartialFileCreator;
  EXPECT_EQ(FSpSetFInfo(&spec, &info), noErr);
  ResumeRecord record;
  record.url = url;
  record.partial = spec;
  record.total = total;
  record.bytes_done = done;
  local_file_dates(spec, &record.created, &record.modified);
  Handle blob = NewHandle(0);
  EXPECT_EQ(flatten_resume_record(record, blob), noErr);
  EXPECT_EQ(resume_record_store(blob, 0, nullptr), noErr);
  DisposeHandle(blob);
  return spec;
}

void SendCommand(EventTargetRef target, UInt32 command) {
  Utilities::Event event = Utilities::Event::Create(kEventClassCommand, kEventCommandProcess);
  event.SetHICommand(0, command, nullptr, 0);
  Utilities::EventTarget(target).SendEvent(event);
}

Utilities::WindowRef TheWindow() {
  std::optional<Utilities::WindowRef> window = resume_transfer_window();
  if (!window) throw std::runtime_error("no Resume Transfer window");
  return *window;
}

ControlRef List() { return TheWindow().GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), 1)).Get(); }

QTableView* View() { return dynamic_cast<QTableView*>(QuoltWidgetOfControl(List())); }

// The texts of the rows, name, remaining and total, in displayed order.
std::vector<std::vector<std::string>> Rows() {
  std::vector<std::vector<std::string>> rows;
  // Rows added lately show at the next turn or at the list's next question:
  // one is asked here, as the window's own code would before reading rows.
  DataBrowserSortOrder order = 0;
  GetDataBrowserSortOrder(List(), &order);
  QAbstractItemModel* model = View()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    std::vector<std::string> texts;
    for (int column = 1; column <= 3; ++column)
      texts.push_back(model->data(model->index(row, column)).toString().toStdString());
    rows.push_back(texts);
  }
  return rows;
}

DataBrowserItemID FirstRow() {
  Handle all = NewHandle(0);
  DataBrowserItemID row = 0;
  if (GetDataBrowserItems(List(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, all) == noErr &&
      GetHandleSize(all) >= Size(sizeof row))
    std::memcpy(&row, *all, sizeof row);
  DisposeHandle(all);
  return row;
}

// No connection window is in the middle of a step.
bool AllAtRest() {
  for (int i = 0; i < kWindowTableSize; ++i)
    if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->stream_key != 0 && tw->busy) return false;
  return true;
}

void CloseTheWindow() {
  if (!resume_transfer_window()) return;
  // As the close box does.
  QuoltWidgetOfWindow(TheWindow().Get())->close();
  RunUntil([] { return !resume_transfer_window(); });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The status 'RDN!' answers for a menu item; the menu holds the handlers
// for the question's length.
bool ResumeCommandEnabled() {
  Utilities::Menu menu(0, 0);
  InstallResumeDownloadsCommand(menu);
  MenuItemIndex item = 0;
  AppendMenuItemTextWithCFString(menu.Get(), CFSTR("Resume Downloads"), 0, kResumeDownloadsCommand, &item);
  Utilities::Event event = Utilities::Event::Create(kEventClassCommand, kEventCommandUpdateStatus);
  event.SetHICommand(kHICommandFromMenu, kResumeDownloadsCommand, menu.Get(), item);
  EXPECT_TRUE(menu.SendEvent(event));
  return Utilities::MenuItemRef(menu, item).IsEnabled();
}

class ResumeWindow : public DownloadCommands {
 protected:
  void SetUp() override {
    DownloadCommands::SetUp();
    // What earlier tests stored goes first.
    CFDictionaryRef none = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    resume_records_write(none);
    CFRelease(none);
    ResumeDownloadWindowPosition.Set(Rect{0, 0, 0, 0});
    install_resume_states();
    install_resume_recording();
    install_resume_downloads();
    load_resume_records();
  }
  void TearDown() override {
    CloseTheWindow();
    dispose_resume_records();
    DownloadCommands::TearDown();
  }
};

TEST(ResumeWindowTexts, SizesShowWhatRemainsAndItsShareOrUnknown) {
  struct Case {
    UInt64 total, done;
    std::string remaining, total_text;
  };
  const Case cases[] = {
      {0, 500, "Unknown", "Unknown"},
      {6000000, 4500000, formatByteCountShort(1500000) + " (25%)", formatByteCountShort(6000000)},
      {1000, 1000, formatByteCountShort(0) + " (0%)", formatByteCountShort(1000)},
      // More written than expected: nothing remains, never a negative share.
      {1000, 5000, formatByteCountShort(0) + " (0%)", formatByteCountShort(1000)},
      {3, 1, formatByteCountShort(2) + " (66%)", formatByteCountShort(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.done));
    EXPECT_EQ(resume_remaining_text(c.total, c.done), c.remaining);
    EXPECT_EQ(resume_total_text(c.total), c.total_text);
  }
}

TEST(ResumeWindowZoom, RowsReachAtMost16000PixelsThenTheScreenCutsWholeRows) {
  // Content 300 high with a list of 200: a frame of 100; header 20.
  ResumeWindowMeasures m{300, 200, 500, 20, 20, 1000, 100000, 100000, 360, 160};
  SInt32 width = 0, height = 0;
  resume_window_ideal_size(m, &width, &height);
  EXPECT_EQ(width, 498);
  EXPECT_EQ(height, 800 * 20 + 100 + 20);
  // A screen of 1000: whole rows come off until it fits.
  m.standard_height = 1000;
  m.standard_width = 400;
  resume_window_ideal_size(m, &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_LE(height, 1000);
  EXPECT_EQ((height - 120) % 20, 0);
  EXPECT_GT(height, 1000 - 20);
  // No rows: the minimum, grown by whole rows.
  m.rows = 0;
  m.standard_height = 100000;
  resume_window_ideal_size(m, &width, &height);
  EXPECT_GE(height, 160);
  EXPECT_EQ((height - 120) % 20, 0);
  m.list_width = 100;
  resume_window_ideal_size(m, &width, &height);
  EXPECT_EQ(width, 360);
}

TEST(ResumeWindowResize, TheListShowsWholeRowsOnly) {
  // A list of 200 with a header of 20 shows nine rows of 20; growing the
  // window by 30 would show ten and a half.
  const Rect previous{100, 100, 400, 600};
  struct Case {
    SInt16 new_bottom, kept_bottom;
  };
  const Case cases[] = {{430, 420}, {420, 420}, {400, 400}, {395, 380}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_bottom);
    const Rect current{100, 100, c.new_bottom, 600};
    EXPECT_EQ(resume_window_whole_rows_bottom(previous, current, 200, 20, 20), c.kept_bottom);
  }
}

TEST_F(ResumeWindow, RowsShowTheRecordsAndClearedOnesStayStoredButHidden) {
  testpeers::TempFolder folder("resume-window-rows");
  EXPECT_FALSE(ResumeCommandEnabled());
  const FSSpec unknown = StorePartial(folder.Path() + "/unknown.bin", "ftp://anna@h.example/pub/unknown.bin", 0, 10);
  const FSSpec quarter =
      StorePartial(folder.Path() + "/quarter.bin", "ftp://anna@h.example/pub/quarter.bin", 6000000, 4500000);
  load_resume_records();
  ASSERT_NE(find_resume_record(unknown), nullptr);
  EXPECT_TRUE(ResumeCommandEnabled());

  OpenResumeTransferWindow();
  OpenResumeTransferWindow();
  int windows = 0;
  for (std::optional<Utilities::WindowRef> w = Utilities::FindFrontWindowOfKind(14, false); w;
       w = Utilities::FindNextWindowOfKind(*w, 14, false))
    ++windows;
  EXPECT_EQ(windows, 1);
  std::vector<std::vector<std::string>> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"quarter.bin", formatByteCountShort(1500000) + " (25%)",
                                               formatByteCountShort(6000000)}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"unknown.bin", "Unknown", "Unknown"}));
  // The first opening keeps the window description's size.
  const Rect first = TheWindow().GetBounds(kWindowContentRgn);
  EXPECT_EQ(first.right - first.left, 520);
  EXPECT_EQ(first.bottom - first.top, 260);
  QWidget* widget = QuoltWidgetOfWindow(TheWindow().Get());
  const std::string shot = folder.Path() + "/resume-window.png";
  ASSERT_TRUE(widget->grab().save(QString::fromStdString(shot)));
  EXPECT_GT(std::filesystem::file_size(shot), 0u);

  // Clear the unknown one: its row goes, its record stays stored.
  ControlRef resume_button = TheWindow().GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), 3)).Get();
  EXPECT_FALSE(IsControlEnabled(resume_button));
  Handle all = NewHandle(0);
  ASSERT_EQ(GetDataBrowserItems(List(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, all), noErr);
  std::vector<DataBrowserItemID> ids(size_t(GetHandleSize(all)) / sizeof(DataBrowserItemID));
  std::memcpy(ids.data(), *all, ids.size() * sizeof(DataBrowserItemID));
  DisposeHandle(all);
  DataBrowserItemID unknown_row = 0;
  QAbstractItemModel* model = View()->model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->data(model->index(row, 1)).toString() == "unknown.bin") unknown_row = ids[size_t(row)];
  ASSERT_NE(unknown_row, 0u);
  ASSERT_EQ(SetDataBrowserSelectedItems(List(), 1, &unknown_row, kDataBrowserItemsAssign), noErr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(IsControlEnabled(resume_button));
  SendCommand(GetControlEventTarget(List()), FOUR_CHAR_CODE("clea"));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0][0], "quarter.bin");
  EXPECT_EQ(find_resume_record(unknown)->cleared, 1);
  EXPECT_EQ(StoredRecords(), 2);

  // Still hidden when opened again, also after a restart; the other record
  // keeps the command enabled.
  TheWindow().SetBounds(kWindowContentRgn, Rect{140, 150, 440, 750});
  const Rect resized = TheWindow().GetBounds(kWindowContentRgn);
  EXPECT_EQ(resized.right - resized.left, 600);
  // Resizing keeps whole rows in the list.
  EXPECT_LE(resized.bottom - resized.top, 300);
  EXPECT_GT(resized.bottom - resized.top, 300 - 40);
  CloseTheWindow();
  dispose_resume_records();
  load_resume_records();
  ASSERT_NE(find_resume_record(unknown), nullptr);
  EXPECT_EQ(find_resume_record(unknown)->cleared, 1);
  EXPECT_TRUE(ResumeCommandEnabled());
  OpenResumeTransferWindow();
  ASSERT_EQ(Rows().size(), 1u);
  // A later opening takes the size it had.
  const Rect later = TheWindow().GetBounds(kWindowContentRgn);
  EXPECT_EQ(later.right - later.left, resized.right - resized.left);
  EXPECT_EQ(later.bottom - later.top, resized.bottom - resized.top);

  // With the other one running, nothing is left to resume.
  find_resume_record(quarter)->in_progress = 1;
  EXPECT_FALSE(ResumeCommandEnabled());
}

TEST_F(ResumeWindow, OpeningAPartialFileResumesOnlyAStoppedDownloadWhoseFileIsThere) {
  testpeers::TempFolder folder("resume-document");
  const std::string stray = folder.Path() + "/stray.bin";
  testpeers::WriteFile(stray, "no download");
  const FSSpec running = StorePartial(folder.Path() + "/running.bin", "ftp://anna@h.example/running.bin", 100, 10);
  const FSSpec gone = StorePartial(folder.Path() + "/gone.bin", "ftp://anna@h.example/gone.bin", 100, 10);
  load_resume_records();
  find_resume_record(running)->in_progress = 1;
  ASSERT_EQ(::unlink((folder.Path() + "/gone.bin").c_str()), 0);

  EXPECT_EQ(resume_download_of_file(SpecOf(stray), nullptr, nullptr), kResumeNoRecordErr);
  EXPECT_EQ(resume_download_of_file(running, nullptr, nullptr), kResumeInProgressErr);
  EXPECT_EQ(resume_download_of_file(gone, nullptr, nullptr), kResumePartialMissingErr);
  // The window's path refuses the missing file too, and keeps the record.
  ResumeRecord* record = find_resume_record(gone);
  ASSERT_NE(record, nullptr);
  try {
    resume_download_record(record, nullptr, nullptr);
    ADD_FAILURE() << "resumed without its partial file";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), kResumePartialMissingErr);
  }
  EXPECT_NE(find_resume_record(gone), nullptr);
}

TEST_F(ResumeWindow, AStoppedDownloadGoesOnFromTheWindowAndItsRowGoes) {
  constexpr UInt64 kSize = 20u << 20;
  bool stop_at_first_record = false;
  auto save = download_state_hooks().save_resume_record;
  download_state_hooks().save_resume_record = [&stop_at_first_record, save](TransferWindow* tw, bool in_progress) {
    bool saved = save(tw, in_progress);
    if (saved && in_progress && stop_at_first_record) {
      stop_at_first_record = false;
      stop_current_operation(tw);
    }
    return saved;
  };
  std::string password;
  command_hooks().ask_connection_password = [&password](TransferWindow* tw) {
    copyCStringBounded(tw->answer_text, password.c_str(), sizeof tw->answer_text);
    tw->answer_status = 0;
    tw->answer_ready = 1;
    post_window_idle(tw);
  };
  for (const Peer& peer : Peers()) {
    if (peer.name == "vsftpd") continue;
    SCOPED_TRACE(peer.name);
    testpeers::TempFolder folder("resume-from-window");
    destination = folder.Path();
    const std::string remote = peer.root + "/big.raw", local = folder.Path() + "/big.raw";
    const std::string sum = WritePattern(remote, kSize, 11);
    const size_t at = peer.url.find('@'), colon = peer.url.find(':', peer.url.find("//") + 2);
    password = colon < at ? peer.url.substr(colon + 1, at - colon - 1) : "";

    stop_at_first_record = true;
    bool done = false;
    TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, peer.url, {"big.raw"}, 0, &done);
    ASSERT_NE(tw, nullptr);
    ASSERT_TRUE(LoopUntil([&] { return !tw->busy && (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC); }));
    struct stat info {};
    ASSERT_EQ(::stat(local.c_str(), &info), 0);
    ASSERT_LT(UInt64(info.st_size), kSize);
    ASSERT_NE(find_resume_record(SpecOf(local)), nullptr);
    EXPECT_EQ(StoredRecords(), 1);

    const FSSpec partial = SpecOf(local);
    OpenResumeTransferWindow();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][0], "big.raw");
    // Cleared: the row goes, the record stays and still resumes by its
    // file; stopped again, the download's row is back.
    DataBrowserItemID row = FirstRow();
    ASSERT_EQ(SetDataBrowserSelectedItems(List(), 1, &row, kDataBrowserItemsAssign), noErr);
    SendCommand(GetControlEventTarget(List()), FOUR_CHAR_CODE("clea"));
    EXPECT_TRUE(Rows().empty());
    ASSERT_NE(find_resume_record(partial), nullptr);
    EXPECT_EQ(find_resume_record(partial)->cleared, 1);
    stop_at_first_record = true;
    ASSERT_EQ(resume_download_of_file(partial, nullptr, nullptr), noErr);
    EXPECT_TRUE(LoopUntil([&] {
      ResumeRecord* record = find_resume_record(partial);
      return !stop_at_first_record && record != nullptr && !record->in_progress && AllAtRest();
    }));
    // The window shows a batch of changed records together, soon after.
    ASSERT_TRUE(LoopUntil([&] { return Rows().size() == 1u; }));
    EXPECT_EQ(find_resume_record(partial)->cleared, 0);

    // The window's OK takes it to its end.
    row = FirstRow();
    ASSERT_EQ(SetDataBrowserSelectedItems(List(), 1, &row, kDataBrowserItemsAssign), noErr);
    SendCommand(GetWindowEventTarget(TheWindow().Get()), FOUR_CHAR_CODE("ok  "));

    EXPECT_TRUE(LoopUntil([&] { return find_resume_record(partial) == nullptr; })) << ErrorText(tw);
    // Whatever window the engine chose is closed with the others.
    for (int i = 0; i < kWindowTableSize; ++i)
      if (TransferWindow* other = window_table_record(i); other != nullptr && other->stream_key != 0) Watch(other);
    EXPECT_TRUE(LoopUntil([&] { return !tw->busy && tw->quolt_state != GET_RETRIEVING; }));
    EXPECT_EQ(testpeers::Sha256OfFile(local), sum);
    EXPECT_EQ(StoredRecords(), 0);
    EXPECT_TRUE(LoopUntil([&] { return Rows().empty(); }));
    CloseTheWindow();
    if (peer.kill) peer.kill();
  }
}

}  // namespace
