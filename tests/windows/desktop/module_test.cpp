// The module's services for all transfer windows and its alert wrapper.
#include "tests/windows/desktop/desktop_session.h"
#include "tests/windows/transfer_window_support.h"

#include "engine/ConnectionErrors.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeDefinitions.h"
#include "windows/transfer/TransferWindowModule.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<FixtureItem> kItems = {
    {"notes.txt", 0, 10, kFixtureDate}, {"image.png", 0, 20, kFixtureDate}, {"archive.zip", 0, 30, kFixtureDate}};

int KindsKnown(TransferWindow* tw) {
  item_rec item;
  int known = 0;
  for (SInt32 row = 1; get_item_at_row(tw->file_list, row, &item); ++row) known += item.kind_index != 0;
  return known;
}

class ModuleTest : public TransferWindowTest {
 protected:
  void SetUp() override {
    TransferWindowTest::SetUp();
    make_window_table();
  }
};

TEST_F(ModuleTest, ATypeSettingsChangeRetypesTheItemsOfEveryWindowButAClosingOne) {
  TransferWindow* open = Open();
  TransferWindow* closing = Open();
  Fill(open, kItems);
  Fill(closing, kItems);
  Column(open, 1);
  Column(closing, 1);
  ASSERT_GT(KindsKnown(open), 0);
  ASSERT_GT(KindsKnown(closing), 0);
  const UInt32 key = closing->stream_key;
  closing->stream_key = 0;  // as a window does while it closes

  init_transfer_windows();
  WriteUserTypes(LazyType("public.plain-text").GetType());
  SetTypeSettingsRefreshHooks(TypeSettingsRefreshHooks{});
  closing->stream_key = key;

  EXPECT_EQ(KindsKnown(open), 0);
  EXPECT_EQ(KindsKnown(closing), int(kItems.size()));
  // The rows ask again and the kinds come back.
  EXPECT_EQ(Column(open, 1), Column(closing, 1));
  EXPECT_GT(KindsKnown(open), 0);
}

TEST_F(ModuleTest, TheWindowStaysStillDuringAnAlertAndBusyIsAsBeforeAfterwards) {
  TransferWindow* tw = Open();
  struct Case {
    UInt8 before;
    bool alert_fails;
  } cases[] = {{0, false}, {1, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.before) * 10 + c.alert_fails);
    std::vector<int> during;
    AlertPresenter previous =
        SetAlertPresenter(AlertPresenter{[&](TransferWindow*, const std::string&, const std::string&) {
                                           during.push_back(tw->busy);
                                           if (c.alert_fails) throw std::runtime_error("the alert could not be shown");
                                         },
                                         nullptr, nullptr});
    tw->busy = c.before;
    if (c.alert_fails)
      EXPECT_THROW(transfer_window_error_alert(tw, -36, "detail"), std::runtime_error);
    else
      transfer_window_error_alert(tw, -36, "detail");
    SetAlertPresenter(previous);
    EXPECT_EQ(during, std::vector<int>{1});
    EXPECT_EQ(tw->busy, c.before);
  }
  // Without a window only the alert.
  int shown = 0;
  AlertPresenter previous = SetAlertPresenter(
      AlertPresenter{[&](TransferWindow*, const std::string&, const std::string&) { ++shown; }, nullptr, nullptr});
  transfer_window_error_alert(nullptr, -36, "");
  SetAlertPresenter(previous);
  EXPECT_EQ(shown, 1);
}

}  // namespace
