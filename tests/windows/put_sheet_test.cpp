// The Put sheet on a transfer window connected to a real server: items are
// picked in the sheet's browser, the custom area's pop-ups and field are
// used as a person would, and what reaches the server is read back from it.
#include "tests/windows/transfer_live_support.h"

#include "engine/OpenTyped.h"
#include "tests/support/TempFolder.h"
#include "windows/transfer/PutSheet.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class PutSheetTest : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    saved_hooks_ = open_typed_hooks();
    install_put_sheet();
  }
  void TearDown() override {
    // A sheet left up goes with its window.
    LiveWindowTest::TearDown();
    open_typed_hooks() = saved_hooks_;
  }

  TransferWindow* OpenPub(const testpeers::PyFtpServer& server) {
    fs::create_directories(server.Root() + "/pub");
    return Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/");
  }

  // The visible file dialog on the window.
  static QFileDialog* SheetOf(TransferWindow* tw) {
    QWidget* window = QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get());
    for (QFileDialog* dialog : window->findChildren<QFileDialog*>())
      if (dialog->isVisible()) return dialog;
    return nullptr;
  }

  // The Put command, and the sheet it shows.
  static QFileDialog* ShowSheet(TransferWindow* tw) {
    put_with_sheet(tw);
    QFileDialog* sheet = nullptr;
    EXPECT_TRUE(RunLoopUntil([&] { return (sheet = SheetOf(tw)) != nullptr; }));
    return sheet;
  }

  template <class W>
  static W* Part(QFileDialog* sheet, const char* name) {
    W* widget = sheet->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QComboBox* Formats(QFileDialog* sheet) { return Part<QComboBox>(sheet, "format"); }
  static QComboBox* IfExists(QFileDialog* sheet) { return Part<QComboBox>(sheet, "ifExists"); }
  static QLineEdit* RemoteName(QFileDialog* sheet) { return Part<QLineEdit>(sheet, "remoteName"); }

  static int IndexOf(QComboBox* popup, const QString& text) {
    int index = popup->findText(text);
    EXPECT_GE(index, 0) << text.toStdString();
    return index;
  }
  static bool ItemEnabled(QComboBox* popup, const QString& text) {
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    return model->item(IndexOf(popup, text))->isEnabled();
  }
  // A person's choice of an item of the pop-up.
  static void Choose(QComboBox* popup, const QString& text) {
    int index = IndexOf(popup, text);
    popup->setCurrentIndex(index);
    emit popup->activated(index);
  }

  // Shows the folder in the browser and selects the named items there, one
  // click after another, once the folder is read.
  static void Pick(QFileDialog* sheet, const std::string& folder, const std::vector<std::string>& names) {
    sheet->setDirectory(QString::fromStdString(folder));
    auto* list = sheet->findChild<QAbstractItemView*>("listView");
    ASSERT_NE(list, nullptr);
    auto row_of = [&](const std::string& name) {
      QAbstractItemModel* model = list->model();
      for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        QModelIndex index = model->index(row, 0, list->rootIndex());
        if (index.data().toString().toStdString() == name) return index;
      }
      return QModelIndex();
    };
    ASSERT_TRUE(RunLoopUntil([&] {
      for (const std::string& name : names)
        if (!row_of(name).isValid()) return false;
      return true;
    })) << folder;
    list->selectionModel()->clearSelection();
    for (const std::string& name : names)
      list->selectionModel()->select(row_of(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  static void Screenshot(QFileDialog* sheet, const char* name) {
    if (const char* folder = std::getenv("QUOLT_SCREENSHOTS"))
      sheet->grab().save(QString(folder) + "/" + name + ".png");
  }

  // Put: the sheet goes, and the window runs the put and rests again.
  static void Put(TransferWindow* tw, QFileDialog* sheet) {
    static_cast<QDialog*>(sheet)->accept();
    EXPECT_TRUE(RunLoopUntil([&] { return SheetOf(tw) == nullptr; }));
  }

  testpeers::TempFolder local_{"put-sheet"};
  PreferenceFor<bool> replace_{UseStouByDefault, false};
  PreferenceFor<bool> visible_{UploadShowHidden, false};

 private:
  OpenTypedHooks saved_hooks_;
};

TEST_F(PutSheetTest, ThreeChosenFilesReachTheServerInNameOrder) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenPub(server);
  ASSERT_NE(tw, nullptr);
  const std::vector<std::string> names = {"c.dat", "a.dat", "b.dat"};
  for (const std::string& name : names) WriteFile(local_ / name, "bytes of " + name);

  QFileDialog* sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->labelText(QFileDialog::Accept), "Put");
  // Named for what it does, its one filter named in words.
  EXPECT_EQ(QString(sheet->windowTitle()).remove("[*]"), "Put");
  EXPECT_EQ(sheet->nameFilters(), QStringList{"All files (*)"});
  EXPECT_EQ(Part<QComboBox>(sheet, "fileTypeCombo")->currentText(), "All files");
  Pick(sheet, local_.Path(), names);
  // Several files under a format that is no archive: no one remote name.
  EXPECT_FALSE(RemoteName(sheet)->isEnabled());
  EXPECT_EQ(RemoteName(sheet)->text(), "");
  Screenshot(sheet, "put-sheet-three-files");
  Put(tw, sheet);

  ASSERT_TRUE(LogShows(server, "completed=1")) << server.Log();
  ASSERT_TRUE(Rests(tw)) << conn_state_name(tw->quolt_state);
  const std::string pub = server.Root() + "/pub";
  ASSERT_TRUE(RunLoopUntil([&] { return StoredOrder(server.Log(), pub, names).size() == names.size(); }, 30000))
      << server.Log();
  EXPECT_EQ(StoredOrder(server.Log(), pub, names), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}))
      << server.Log();
  for (const std::string& name : names) EXPECT_EQ(testpeers::ReadFile(pub + "/" + name), "bytes of " + name);
}

TEST_F(PutSheetTest, BinHexChosenInTheSheetArrivesAsHqxThatDecodesBack) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenPub(server);
  ASSERT_NE(tw, nullptr);
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += char(i * 7 % 256);
  WriteFile(local_ / "notes.dat", bytes);

  QFileDialog* sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  Pick(sheet, local_.Path(), {"notes.dat"});
  EXPECT_TRUE(RemoteName(sheet)->isEnabled());
  Choose(Formats(sheet), "BinHex");
  EXPECT_EQ(RemoteName(sheet)->text(), "notes.dat.hqx");
  Screenshot(sheet, "put-sheet-binhex");
  Put(tw, sheet);

  const std::string stored = server.Root() + "/pub/notes.dat.hqx";
  ASSERT_TRUE(LogShows(server, stored + " completed=1")) << server.Log();
  ASSERT_TRUE(Rests(tw));
  EXPECT_FALSE(fs::exists(server.Root() + "/pub/notes.dat"));
  // macutils' decoder gives back the file.
  const std::string work = local_ / "decoded";
  const std::string command = "mkdir '" + work + "' && cd '" + work + "' && hexbin -3 < '" + stored + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(testpeers::ReadFile(work + "/notes.dat.data"), bytes);
}

TEST_F(PutSheetTest, FormatChoicesRenameTheFileAndResumeOnlyWhereItCan) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenPub(server);
  ASSERT_NE(tw, nullptr);
  WriteFile(local_ / "report.dat", std::string(5000, 'r'));

  QFileDialog* sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  Pick(sheet, local_.Path(), {"report.dat"});
  QComboBox* formats = Formats(sheet);
  QComboBox* exists = IfExists(sheet);
  QLineEdit* name = RemoteName(sheet);

  // Resuming is for binary data only: chosen, then BinHex turns it back to
  // replacing.
  Choose(formats, "Binary");
  EXPECT_EQ(name->text(), "report.dat");
  EXPECT_TRUE(ItemEnabled(exists, "Resume the upload"));
  Choose(exists, "Resume the upload");
  Choose(formats, "BinHex");
  EXPECT_EQ(exists->currentText(), "Replace it");
  EXPECT_FALSE(ItemEnabled(exists, "Resume the upload"));

  // The extension a format added goes again when another is chosen, also
  // from a name the user typed.
  struct Step {
    const char* format;
    const char* typed;  // typed into the field first, or null
    const char* shown;
  };
  for (const Step& step :
       {Step{"MacBinary III", nullptr, "report.dat.bin"}, Step{"Binary", nullptr, "report.dat"},
        Step{"MacBinary III", "custom.dat", "custom.dat.bin"}, Step{"BinHex", nullptr, "report.dat.hqx"},
        Step{"MacBinary III", nullptr, "report.dat.bin"}, Step{"Binary", nullptr, "report.dat"}}) {
    SCOPED_TRACE(step.format);
    if (step.typed != nullptr) name->setText(step.typed);
    Choose(formats, step.format);
    EXPECT_EQ(name->text().toStdString(), step.shown);
    // After a typed name, back to the file's own.
    if (step.typed != nullptr) name->setText("report.dat.bin");
  }
  Choose(formats, "MacBinary III");
  Choose(formats, "Text");
  EXPECT_EQ(name->text().toStdString().find(".bin"), std::string::npos) << name->text().toStdString();

  // An emptied field puts the file under its own name.
  Choose(formats, "Binary");
  name->clear();
  Put(tw, sheet);
  ASSERT_TRUE(LogShows(server, server.Root() + "/pub/report.dat completed=1")) << server.Log();
  ASSERT_TRUE(Rests(tw));
  EXPECT_EQ(testpeers::ReadFile(server.Root() + "/pub/report.dat"), std::string(5000, 'r'));
}

TEST_F(PutSheetTest, ArchivesAreChosenOnlyWhereTheEngineMakesThemAndNamedAfterTheFirstItem) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenPub(server);
  ASSERT_NE(tw, nullptr);
  const std::vector<std::string> names = {"c.dat", "a.dat", "b.dat"};
  for (const std::string& name : names) WriteFile(local_ / name, "archived " + name);

  QFileDialog* sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  QComboBox* formats = Formats(sheet);
  // StuffIt X is never made here; the engine makes the other three.
  EXPECT_FALSE(ItemEnabled(formats, "StuffIt X Archive"));
  for (const char* made : {"Gzip", "Zip Archive", "Gzipped Tar Archive"}) EXPECT_TRUE(ItemEnabled(formats, made));

  Pick(sheet, local_.Path(), names);
  EXPECT_FALSE(RemoteName(sheet)->isEnabled());
  Choose(formats, "Zip Archive");
  EXPECT_TRUE(RemoteName(sheet)->isEnabled());
  const std::string archive = RemoteName(sheet)->text().toStdString();
  EXPECT_EQ(archive.rfind("a.dat", 0), 0u) << archive;
  Screenshot(sheet, "put-sheet-zip");
  Put(tw, sheet);

  const std::string stored = server.Root() + "/pub/" + archive;
  ASSERT_TRUE(LogShows(server, stored + " completed=1")) << server.Log();
  ASSERT_TRUE(Rests(tw));
  // The archive holds the items in name order.
  const std::string listing = local_ / "listing.txt";
  ASSERT_EQ(std::system(("unzip -Z1 '" + stored + "' > '" + listing + "'").c_str()), 0);
  EXPECT_EQ(testpeers::ReadFile(listing), "a.dat\nb.dat\nc.dat\n");
}

TEST_F(PutSheetTest, TheInvisibleFilesBoxKeepsTheFolderShownCancelPutsNothingAndAFolderGoesUp) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenPub(server);
  ASSERT_NE(tw, nullptr);
  fs::create_directories(local_ / "inner");
  WriteFile(local_ / "inner/.hidden", "h");
  WriteFile(local_ / "inner/shown.dat", "s");

  QFileDialog* sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->filter().testFlag(QDir::Hidden));
  Pick(sheet, local_ / "inner", {"shown.dat"});
  Part<QCheckBox>(sheet, "showInvisible")->click();
  QFileDialog* again = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (again = SheetOf(tw)) != nullptr && again != sheet; }));
  EXPECT_TRUE(UploadShowHidden.Get());
  EXPECT_EQ(again->directory().absolutePath().toStdString(), local_ / "inner");
  EXPECT_TRUE(again->filter().testFlag(QDir::Hidden));
  EXPECT_TRUE(Part<QCheckBox>(again, "showInvisible")->isChecked());
  Pick(again, local_ / "inner", {".hidden"});
  Screenshot(again, "put-sheet-invisible");

  again->reject();
  ASSERT_TRUE(RunLoopUntil([&] { return SheetOf(tw) == nullptr; }));
  EXPECT_EQ(tw->command, 0);
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(server.Log().find("STOR"), std::string::npos);

  // A chosen folder goes up with what is in it.
  sheet = ShowSheet(tw);
  ASSERT_NE(sheet, nullptr);
  Pick(sheet, local_.Path(), {"inner"});
  EXPECT_EQ(RemoteName(sheet)->text(), "inner");
  EXPECT_FALSE(RemoteName(sheet)->isEnabled());
  Put(tw, sheet);
  ASSERT_TRUE(LogShows(server, server.Root() + "/pub/inner/shown.dat completed=1")) << server.Log();
  ASSERT_TRUE(Rests(tw));
}

}  // namespace
