// The sheets of the commands on the selection as a person sees them on a
// transfer window: the delete sheet's texts, the choice sheets of the nib
// and the dialog that asks for a URL. Commands that the sheets issue are
// caught as the command layer records them; no connection step runs.
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/OpenTyped.h"
#include "engine/SelectionCommands.h"
#include "engine/WindowTable.h"
#include "tests/windows/transfer_window_support.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/SelectionSheets.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// Pixels of the rectangle that differ clearly from its top-left corner.
int MarkedPixels(const QImage& image, const QRect& area) {
  QColor ground = image.pixelColor(area.topLeft());
  int marked = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) >
          60)
        ++marked;
    }
  return marked;
}

std::vector<std::string> LabelTexts(QWidget* widget) {
  std::vector<std::string> texts;
  for (QLabel* label : widget->findChildren<QLabel*>())
    if (label->isVisibleTo(widget) && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
  return texts;
}

QPushButton* ButtonTitled(QWidget* widget, const std::string& title) {
  for (QPushButton* button : widget->findChildren<QPushButton*>())
    if (button->text().toStdString() == title) return button;
  return nullptr;
}

struct Issued {
  SInt32 cmd;
  UInt32 word;
  std::vector<std::string> names;
};

class SelectionSheets : public TransferWindowTest {
 public:
  void SetUp() override {
    TransferWindowTest::SetUp();
    previous_step_ = SetConnStateStep([](TransferWindow* tw) { clear_poll(tw); });
    previous_sheets_ = install_selection_sheets();
    saved_hooks_ = command_hooks();
    command_hooks().record_command = [this](SInt32 cmd, TransferWindow*, const std::string&, const RecordList* names,
                                            Handle, UInt32 word) {
      Issued issued{cmd, word, {}};
      item_rec item;
      for (SInt32 row = 1; names != nullptr && row <= names->count; ++row)
        if (get_item_at_row(names, row, &item)) issued.names.push_back(item.name);
      issued_.push_back(issued);
    };
  }
  void TearDown() override {
    command_hooks() = saved_hooks_;
    SetSelectionSheetPresenter(previous_sheets_);
    SetConnStateStep(previous_step_);
    TransferWindowTest::TearDown();
  }

  TransferWindow* OpenWithListing() {
    TransferWindow* tw = Open();
    new_item_list(&tw->namelist);
    Fill(tw, {{"Photos", kItemFolder, -1, kFixtureDate},
              {"notes.txt", kItemFile, 1500, kFixtureDate + kDay},
              {"photo.png", kItemFile, 42000, kFixtureDate + 2 * kDay}});
    return tw;
  }

  // Selects the rows of these names, as the list shows them.
  static void Select(TransferWindow* tw, const std::vector<std::string>& names) {
    std::vector<std::string> shown = Column(tw, 0);
    for (const std::string& name : names) {
      auto at = std::find(shown.begin(), shown.end(), name);
      ASSERT_NE(at, shown.end()) << name;
      select_item_at_row(true, SInt32(at - shown.begin()) + 1, tw);
    }
  }

  static QWidget* SheetOf(TransferWindow* tw) {
    std::optional<Utilities::WindowRef> sheet = Utilities::WindowRef(ObjectOf(tw)->nib_window.Get()).GetSheet();
    return sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
  }

  std::vector<Issued> issued_;

 private:
  ConnStateStep previous_step_ = nullptr;
  SelectionSheetPresenter previous_sheets_;
  CommandHooks saved_hooks_;
};

TEST_F(SelectionSheets, TheDeleteSheetNamesAFolderAFileOrSeveralItemsAndDeletesOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> rows;
    std::string shot, message, explanation;
  } cases[] = {
      {{"Photos"},
       "delete-sheet-folder.png",
       "Are you sure you want to delete the folder \"Photos\" and all its contents?",
       "This action cannot be undone. The folder and its contents will be permanently deleted from the server."},
      {{"notes.txt"},
       "delete-sheet-file.png",
       "Are you sure you want to delete the file \"notes.txt\"?",
       "This action cannot be undone. The file will be permanently deleted from the server."},
      {{"Photos", "notes.txt", "photo.png"},
       "delete-sheet-several.png",
       "Are you sure you want to delete the selected items?",
       "This action cannot be undone. The selected items and their contents will be permanently deleted from the "
       "server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    issued_.clear();
    TransferWindow* tw = OpenWithListing();
    Select(tw, c.rows);
    do_command_on_selection(CMD_DELETE, tw, 0, false);
    EXPECT_TRUE(issued_.empty()) << "nothing is deleted before the answer";
    QWidget* sheet = SheetOf(tw);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(RunLoopUntil([&] { return sheet->isVisible(); }));
    std::vector<std::string> texts = LabelTexts(sheet);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.explanation), texts.end()) << ::testing::PrintToString(texts);
    QPushButton* remove = ButtonTitled(sheet, "Delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isDefault());
    ASSERT_NE(ButtonTitled(sheet, "Cancel"), nullptr);

    QImage shot = sheet->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath(c.shot))));
    // The texts are drawn: the upper part of the sheet is not blank.
    EXPECT_GT(MarkedPixels(shot, QRect(0, 0, shot.width(), shot.height() / 2)), 200);

    if (c.rows.size() == 1) {
      ButtonTitled(sheet, "Cancel")->click();
      ASSERT_TRUE(RunLoopUntil([&] { return SheetOf(tw) == nullptr; }));
      EXPECT_TRUE(issued_.empty());
      continue;
    }
    remove->click();
    ASSERT_TRUE(RunLoopUntil([&] { return !issued_.empty(); }));
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, CMD_DELETE);
    EXPECT_TRUE(issued_[0].word & kWordDeleteConfirmed);
    std::vector<std::string> names = issued_[0].names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Photos", "notes.txt", "photo.png"}));
  }
}

TEST_F(SelectionSheets, ViewAsStartsWithMediaForAnImageAndIssuesTheChosenWay) {
  TransferWindow* tw = OpenWithListing();
  Select(tw, {"photo.png"});
  do_command_on_selection(CMD_VIEW, tw, 0, true);
  QWidget* sheet = SheetOf(tw);
  ASSERT_NE(sheet, nullptr);
  QList<QRadioButton*> radios = sheet->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 2);
  std::sort(radios.begin(), radios.end(), [](auto* a, auto* b) { return a->objectName() < b->objectName(); });
  EXPECT_TRUE(radios[1]->isChecked()) << "an image starts as media";
  radios[0]->click();
  QPushButton* ok = ButtonTitled(sheet, "View");
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(RunLoopUntil([&] { return !issued_.empty(); }));
  EXPECT_EQ(issued_[0].cmd, CMD_VIEW);
  EXPECT_EQ(issued_[0].word, 0u) << "chosen as text";
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"photo.png"});
}

TEST_F(SelectionSheets, EditFileWithFollowsTheTypedNameAndKeepsOKOffWhileEmpty) {
  EditorFinder previous = SetEditorFinder([] {
    return EditorNames{std::string("Text Pad"), std::string("Picture Pad")};
  });
  TransferWindow* tw = OpenWithListing();
  show_command_sheet(CMD_EDIT, tw, kWordAskForName | kWordEditNewFile);
  QWidget* sheet = SheetOf(tw);
  ASSERT_NE(sheet, nullptr);
  std::vector<std::string> texts = LabelTexts(sheet);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Edit new file:"), texts.end());
  QList<QRadioButton*> radios = sheet->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 2);
  std::sort(radios.begin(), radios.end(), [](auto* a, auto* b) { return a->objectName() < b->objectName(); });
  EXPECT_EQ(radios[0]->text().toStdString(), "Text Pad");
  EXPECT_EQ(radios[1]->text().toStdString(), "Picture Pad");
  QLineEdit* field = sheet->findChild<QLineEdit*>();
  QPushButton* ok = ButtonTitled(sheet, "Edit");
  ASSERT_TRUE(field && ok);
  ASSERT_TRUE(RunLoopUntil([&] { return !ok->isEnabled(); }));
  field->setFocus();
  field->insert("drawing.png");
  ASSERT_TRUE(RunLoopUntil([&] { return ok->isEnabled() && radios[1]->isChecked(); }));
  QImage shot = sheet->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("edit-file-with-sheet.png"))));
  EXPECT_GT(MarkedPixels(shot, QRect(0, 0, shot.width(), shot.height())), 200);
  ok->click();
  ASSERT_TRUE(RunLoopUntil([&] { return !issued_.empty(); }));
  EXPECT_EQ(issued_[0].cmd, CMD_EDIT);
  EXPECT_EQ(issued_[0].word, UInt32(kWordAskForName | kWordEditNewFile | kWordImageEditor));
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"drawing.png"});
  SetEditorFinder(previous);
}

TEST_F(SelectionSheets, TheURLDialogStaysUpForAnInvalidURLAndIssuesAValidOne) {
  std::vector<std::string> notes;
  AlertPresenter alerts;
  alerts.note = [&](TransferWindow*, const std::string& message, const std::string&) { notes.push_back(message); };
  AlertPresenter previous = SetAlertPresenter(alerts);
  do_command_on_selection(CMD_GET, nullptr, 0, false);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->objectName() == "EnterTextDialog") dialog = top;
    return dialog != nullptr;
  }));
  std::vector<std::string> texts = LabelTexts(dialog);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Get items at URL:"), texts.end());
  QLineEdit* field = dialog->findChild<QLineEdit*>();
  QPushButton* ok = ButtonTitled(dialog, "OK");
  ASSERT_TRUE(field && ok);
  EXPECT_FALSE(ok->isEnabled());
  field->setFocus();
  field->insert("pub/readme.txt");
  ASSERT_TRUE(RunLoopUntil([&] { return ok->isEnabled(); }));
  {
    ErrorReportSuppressor quiet;
    ok->click();
  }
  ASSERT_EQ(notes.size(), 1u) << "why the text is no URL";
  EXPECT_TRUE(dialog->isVisible()) << "the dialog stays up for a correction";
  EXPECT_TRUE(issued_.empty());
  field->setText("ftp://anna@ftp.example.com/pub/readme.txt");
  ok->click();
  ASSERT_TRUE(RunLoopUntil([&] { return !dialog->isVisible(); }));
  ASSERT_EQ(issued_.size(), 1u);
  EXPECT_EQ(issued_[0].cmd, CMD_GET);
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"readme.txt"});
  SetAlertPresenter(previous);
  // The window the command opened.
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* record = window_table_record(i);
    if (record != nullptr && record->window && std::string(record->host) == "ftp.example.com" && record->command != 0)
      free_window_record(record);
  }
}

}  // namespace
