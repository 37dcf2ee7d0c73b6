/*
 * Opens file, folder, save and question dialogs on a window loaded from a nib, answers them
 * through their Qt widgets and checks what the callbacks received. Sheets return to the caller
 * while still open, so a test finds the sheet with SheetOf, fills it in, and accepts or rejects
 * it. Application-modal dialogs block their caller, so their answer is queued on a zero timer
 * before the call and runs inside the dialog's own event loop. Tests of the download dialogs
 * install the hooks first and clear them at the end. The fixture supplies the window and a
 * temporary folder of small files.
 */
#include "ui/NavigationServices.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "files/FilesAndForks.h"
#include "platform/Files/AppleDouble.h"
#include "platform/HIToolbox/Nibs.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"
#include "ui/Event.h"
#include "ui/EventTarget.h"

#include "tests/support/TempFolder.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <vector>

using testpeers::TempFolder;
using testpeers::WriteFile;

using Utilities::FileRef;
using Utilities::NavDialogOptions;
using Utilities::Window;
using namespace Utilities;  // the operations under test
using UWindowRef = Utilities::WindowRef;
using UControlRef = Utilities::ControlRef;

namespace {

Window LoadWindow() {
  // The leading :: is needed, because the plain name would find this function, which takes no
  // argument.
  Window result = ::LoadWindow("Connection");
  result.Show();
  return result;
}
// The file dialog shown as a sheet on the window.
QFileDialog* SheetOf(const UWindowRef& window) {
  // A dialog that has been answered can remain a child of the window until it is deleted, so
  // visibility decides which one is open. The result is null when none is.
  for (QFileDialog* dialog : QuoltWidgetOfWindow(window.Get())->findChildren<QFileDialog*>())
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

// What the dialog's button does.
void Accept(QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); }

void TypeName(QFileDialog* dialog, const QString& name) {
  // This and "listView" are the object names inside Qt's own file dialog; a native dialog would
  // have no such children.
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  // A failed ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
  // Typing into the focused field leaves only what it names selected; the
  // field has no focus here, so what earlier texts selected goes by hand.
  if (auto* list = dialog->findChild<QAbstractItemView*>("listView")) list->clearSelection();
}

NavDialogOptions DefaultOptions() {
  NavDialogOptions options;
  GetDefaultNavDialogOptions(options);
  return options;
}

// TearDown runs while the window and folder still exist, as members are destroyed after it. The
// window then goes before the folder, in reverse order of declaration.
class NavigationServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((temp / "folder").c_str(), 0700), 0);
    WriteFile(temp / "folder/one.txt", "1");
    WriteFile(temp / "folder/two.txt", "2");
    WriteFile(temp / "folder/three.txt", "3");
    // A desktop entry of type Application, the one file here that the application filter must let
    // through.
    WriteFile(temp / "folder/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=true\n");
  }
  void TearDown() override { FlushDeletions(); }

  TempFolder temp;
  Window window = LoadWindow();
};

}  // namespace

TEST_F(NavigationServicesTest, ChooseFileSheetGivesTheChosenFile) {
  std::vector<std::string> chosen;
  // Returns with the sheet still open; the callback runs only when the sheet is answered.
  ChooseFile(
      window, "Choose the editor:", [&](const FileRef& file) { chosen.push_back(file.GetPath()); }, DefaultOptions());
  QFileDialog* sheet = SheetOf(window);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->fileMode(), QFileDialog::ExistingFile);
  sheet->setDirectory(QString::fromStdString(temp / "folder"));
  sheet->selectFile(QString::fromStdString(temp / "folder/editor.desktop"));
  // Accept goes through QDialog because QFileDialog declares its accept protected; the call is
  // virtual, so the file dialog's own version still runs.
  Accept(sheet);
  EXPECT_EQ(chosen, std::vector<std::string>{temp / "folder/editor.desktop"});
  // The sheet is no longer visible as soon as the answer has been handled.
  EXPECT_EQ(SheetOf(window), nullptr);

  // A cancelled choose-file sheet calls nothing.
  ChooseFile(
      window, "Choose the editor:", [&](const FileRef& file) { chosen.push_back(file.GetPath()); }, DefaultOptions());
  SheetOf(window)->reject();
  // Still the one file from the first sheet.
  EXPECT_EQ(chosen.size(), 1u);
}

// Calls the filter directly, without a dialog, on items made from real paths. The filter applies
// to the browser list alone: one.txt is hidden there but passes in another mode.
TEST_F(NavigationServicesTest, ApplicationFilterShowsFoldersAndApplications) {
  struct Case {
    std::string path;
    NavFilterModes mode;
    bool shown;
  } cases[] = {
      {temp / "folder", kNavFilteringBrowserList, true},
      {temp / "folder/editor.desktop", kNavFilteringBrowserList, true},
      {temp / "folder/one.txt", kNavFilteringBrowserList, false},
      {temp / "folder/one.txt", kNavFilteringShortCutVolumes, true},
  };
  for (const Case& c : cases) {
    FSRef ref;
    // The reference can be made only for something that exists, which is why the paths come from
    // the fixture's folder.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.path.c_str()), &ref, nullptr), noErr);
    AEDesc item;
    AECreateDesc(typeFSRef, &ref, sizeof ref, &item);
    EXPECT_EQ(bool(ApplicationObjectFilter(&item, nullptr, nullptr, c.mode)), c.shown) << c.path;
    // The descriptor belongs to the test, which disposes of it in each round.
    AEDisposeDesc(&item);
  }
  // An item that cannot be read is hidden, and why is logged.
  ErrorReportSuppressor quiet;
  SInt32 number = 1;
  AEDesc other;
  // A number cannot be read as a file, so this takes the path where the filter fails.
  AECreateDesc(typeSInt32, &number, sizeof number, &other);
  EXPECT_FALSE(ApplicationObjectFilter(&other, nullptr, nullptr, kNavFilteringBrowserList));
  AEDisposeDesc(&other);
}

TEST_F(NavigationServicesTest, ChooseFolderReportsTheFolderOrTheCancel) {
  std::vector<std::string> chosen;
  int cancelled = 0;
  // Opens a new sheet for each answer, as a sheet is finished once answered.
  auto choose = [&] {
    ChooseFolder(
        window, "Choose the download folder:", [&](const FileRef& folder) { chosen.push_back(folder.GetPath()); },
        [&] { ++cancelled; }, DefaultOptions());
    return SheetOf(window);
  };
  QFileDialog* sheet = choose();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->labelText(QFileDialog::Accept), "Choose");
  sheet->reject();
  // Cancelling has a callback of its own here, unlike choosing a file.
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(chosen.empty());

  sheet = choose();
  // The sheet shows the parent, and the folder is picked as an item in it.
  sheet->setDirectory(QString::fromStdString(temp.Path()));
  sheet->selectFile(QString::fromStdString(temp / "folder"));
  Accept(sheet);
  EXPECT_EQ(chosen, std::vector<std::string>{temp / "folder"});
  // Unchanged, so a choice does not report a cancel as well.
  EXPECT_EQ(cancelled, 1);
}

TEST_F(NavigationServicesTest, ChooseObjectGivesEveryItemAtOnce) {
  // The outer list has one entry for each call and the inner one that call's paths, so several
  // files given one by one would show as several entries.
  std::vector<std::vector<std::string>> calls;
  auto chosen = [&](const std::vector<FileRef>& files) {
    std::vector<std::string> paths;
    for (const FileRef& file : files) paths.push_back(file.GetPath());
    calls.push_back(paths);
  };
  // The custom area: a control of a window that is not compositing.
  window.ClearAttributes(kWindowCompositingAttribute);
  UControlRef custom = window.GetControlByID(Utilities::ControlID(1));
  std::vector<NavEventCallbackMessage> notices;
  NavDialogRef dialog = ChooseObject(
      window, "Choose the items to upload:", chosen, custom,
      [&](NavEventCallbackMessage message, NavCBRecPtr) {
        // Typing names changes the browser's selection on the way.
        if (message != kNavCBSelectEntry) notices.push_back(message);
      },
      DefaultOptions());
  ASSERT_NE(dialog, nullptr);
  QFileDialog* sheet = SheetOf(window);
  ASSERT_NE(sheet, nullptr);
  // The caller's control must have moved into the sheet, below its widget.
  EXPECT_TRUE(sheet->isAncestorOf(QuoltWidgetOfControl(custom.Get())));
  sheet->setDirectory(QString::fromStdString(temp / "folder"));
  // Quoted names separated by blanks are how Qt's file name field takes several files.
  TypeName(sheet, "\"two.txt\" \"one.txt\" \"three.txt\"");
  Accept(sheet);
  ASSERT_EQ(calls.size(), 1u);
  // The files arrive in the order they were typed, not sorted.
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{temp / "folder/two.txt", temp / "folder/one.txt", temp / "folder/three.txt"}));
  // The order is part of the contract: the custom area is asked for before the start, and the
  // user's action is reported before the dialog terminates.
  EXPECT_EQ(notices, (std::vector<NavEventCallbackMessage>{kNavCBCustomize, kNavCBStart, kNavCBAccept, kNavCBUserAction,
                                                           kNavCBTerminate}));
}

TEST_F(NavigationServicesTest, PutFileGivesFolderAndNameAndRefusesNamesThatAreNoItem) {
  std::vector<std::pair<std::string, std::string>> saved;
  auto save = [&](const FileRef& folder, const std::string& name) { saved.emplace_back(folder.GetPath(), name); };
  UWindowRef sheetWindow = PutFile(window, "Untitled.qsc", "Save the shortcut as:", FOUR_CHAR_CODE("QSht"),
                                   FOUR_CHAR_CODE("Quol"), save, DefaultOptions());
  QFileDialog* sheet = SheetOf(window);
  ASSERT_NE(sheet, nullptr);
  // The window returned is the sheet itself, not its parent.
  EXPECT_EQ(QuoltWidgetOfWindow(sheetWindow.Get()), sheet);
  EXPECT_EQ(sheet->acceptMode(), QFileDialog::AcceptSave);
  sheet->setDirectory(QString::fromStdString(temp / "folder"));
  // An empty name, the two directory names and names with a slash do not name an item in the
  // chosen folder.
  for (const char* refused : {"", ".", "..", "a/b", "../escape"}) {
    TypeName(sheet, QString::fromUtf8(refused));
    Accept(sheet);
    // A refusal leaves the sheet open for another try and does not call the callback.
    EXPECT_TRUE(sheet->isVisible()) << refused;
  }
  EXPECT_TRUE(saved.empty());
  // The name in UTF-8, with each accented letter as a single composed character. The callback must
  // get exactly these bytes.
  TypeName(sheet, QString::fromUtf8("R\xC3\xA9sum\xC3\xA9.qsc"));
  // Saves a picture of the sheet when the variable names a folder; the checks do not depend on it.
  if (const char* folder = std::getenv("QUOLT_SCREENSHOTS")) sheet->grab().save(QString(folder) + "/save-sheet.png");
  Accept(sheet);
  ASSERT_EQ(saved.size(), 1u);
  // Folder and name arrive apart, since the file need not exist yet.
  EXPECT_EQ(saved[0].first, temp / "folder");
  EXPECT_EQ(saved[0].second, "R\xC3\xA9sum\xC3\xA9.qsc");
}

TEST_F(NavigationServicesTest, FailuresInTheSheetGoToTheHandlerOfItsMaking) {
  ErrorReportSuppressor quiet;
  std::vector<std::string> seen;
  {
    // Installed only while the sheet is being made. Its scope has ended when the sheet is
    // answered, so the handler and the description must be carried along with the sheet.
    ErrorHandler making([&] { seen.push_back("making: " + GetFailureDescription()); });
    ErrorHandlerScope scope(making);
    FailureDescriptionScope description(std::string("Quolt could not choose the folder"));
    ChooseFolder(
        window, "Choose:", [](const FileRef&) { ThrowWithReport(OSError(-36)); }, nullptr, DefaultOptions());
  }
  // In force when the failure happens, and still it must not be called.
  ErrorHandler current([&] { seen.push_back("current"); });
  ErrorHandlerScope scope(current);
  QFileDialog* sheet = SheetOf(window);
  sheet->setDirectory(QString::fromStdString(temp.Path()));
  sheet->selectFile(QString::fromStdString(temp / "folder"));
  Accept(sheet);
  // Exactly one report, with the description from the time of making.
  EXPECT_EQ(seen, std::vector<std::string>{"making: Quolt could not choose the folder"});
}

TEST_F(NavigationServicesTest, CancelledDialogHasNoReply) {
  NavDialogCreationOptions options;
  NavGetDefaultDialogCreationOptions(&options);
  // Window-modal, so NavDialogRun returns while the dialog is open and the test can go on to
  // answer it.
  options.modality = kWindowModalityWindowModal;
  options.parentWindow = window.Get();
  struct Seen {
    // Starts at a value the test does not expect, so a callback that never ran would be noticed.
    OSStatus status = 1;
    NavUserAction action = kNavUserActionNone;
  } seen;
  // The callback is a plain function pointer, so the lambda captures nothing and reaches its
  // results through the data pointer.
  NavEventUPP callback = [](NavEventCallbackMessage message, NavCBRecPtr record, void* data) {
    auto* seen = static_cast<Seen*>(data);
    if (message == kNavCBUserAction) {
      NavReplyRecord reply;
      // Asked even after a cancel: the call then returns userCanceledErr and leaves the record
      // marked as not valid.
      seen->status = NavDialogGetReply(record->context, &reply);
      seen->action = record->userAction;
      EXPECT_FALSE(reply.validRecord);
    } else if (message == kNavCBTerminate) {
      // The dialog is disposed of at its last message, after the user action above has used it.
      NavDialogDispose(record->context);
    }
  };
  NavDialogRef dialog = nullptr;
  ASSERT_EQ(NavCreatePutFileDialog(&options, 0, 0, callback, &seen, &dialog), noErr);
  ASSERT_EQ(NavDialogRun(dialog), noErr);
  // A dialog that is already running cannot be run again.
  EXPECT_EQ(NavDialogRun(dialog), kNavWrongDialogStateErr);
  SheetOf(window)->reject();
  EXPECT_EQ(seen.status, userCanceledErr);
  EXPECT_EQ(seen.action, kNavUserActionCancel);
}

// Answers the same question by each of the three buttons and once by a command, and checks that
// one callback at most has run. Cancel runs neither.
TEST_F(NavigationServicesTest, SaveChangesSheetAnswers) {
  enum Answer { kSave, kDontSave, kCancel, kDontSaveFromMenu };
  struct Case {
    Answer answer;
    int saves, dontSaves;
  } cases[] = {{kSave, 1, 0}, {kDontSave, 0, 1}, {kCancel, 0, 0}, {kDontSaveFromMenu, 0, 1}};
  for (const Case& c : cases) {
    int saves = 0, dontSaves = 0;
    UWindowRef sheet = AskSaveChanges(
        window, "Save the changes to \xE2\x80\x9CShortcuts\xE2\x80\x9D?",
        "Your changes are lost if you don't save them.", [&] { ++saves; }, [&] { ++dontSaves; }, nullptr);
    ASSERT_TRUE(window.GetSheet());
    DialogRef dialog = GetDialogFromWindow(sheet.Get());
    ::ControlRef button = nullptr;
    // The command goes to the parent window, not to the sheet, and must count as Don't Save. The
    // button is looked up here only to check its text.
    if (c.answer == kDontSaveFromMenu) {
      ASSERT_EQ(GetDialogItemAsControl(dialog, kAlertStdAlertOtherButton, &button), noErr);
      EXPECT_EQ(UControlRef(button).GetText(), "Don't Save");
      Event command = Event::Create(kEventClassCommand, kEventCommandProcess);
      HICommandExtended record{};
      record.attributes = kHICommandFromMenu;
      record.commandID = kHICommandOther;
      SetEventParameter(command.Get(), kEventParamDirectObject, typeHICommand, sizeof record, &record);
      // True means that the window handled the command while its sheet was open.
      EXPECT_TRUE(window.SendEvent(command));
    } else {
      // Save is the OK button and Don't Save the third, "other" button.
      DialogItemIndex item = c.answer == kSave       ? kAlertStdAlertOKButton
                             : c.answer == kDontSave ? kAlertStdAlertOtherButton
                                                     : kAlertStdAlertCancelButton;
      ASSERT_EQ(GetDialogItemAsControl(dialog, item, &button), noErr);
      static_cast<QAbstractButton*>(QuoltWidgetOfControl(button))->click();
    }
    EXPECT_EQ(saves, c.saves) << c.answer;
    EXPECT_EQ(dontSaves, c.dontSaves) << c.answer;
    // Every answer closes the sheet, Cancel included.
    EXPECT_FALSE(window.GetSheet()) << c.answer;
    FlushDeletions();
  }
}

TEST_F(NavigationServicesTest, ReviewDocumentsAnswers) {
  struct Case {
    DialogItemIndex button;
    const char* text;
    NavUserAction action;
  } cases[] = {{kAlertStdAlertOKButton, "Review Changes...", kNavUserActionReviewDocuments},
               {kAlertStdAlertOtherButton, "Discard Changes", kNavUserActionDiscardChanges},
               {kAlertStdAlertCancelButton, "Cancel", kNavUserActionCancel}};
  for (const Case& c : cases) {
    std::string text;
    // AskReviewDocuments returns only after an answer, so the click is queued first. The timer
    // fires in the alert's event loop, while the locals captured by reference are still alive.
    QTimer::singleShot(0, [&] {
      QWidget* alert = QApplication::activeModalWidget();
      ASSERT_NE(alert, nullptr);
      DialogRef dialog = GetDialogFromWindow(QuoltWindowFromWidget(alert));
      ::ControlRef button = nullptr;
      ASSERT_EQ(GetDialogItemAsControl(dialog, c.button, &button), noErr);
      text = UControlRef(button).GetText();
      static_cast<QAbstractButton*>(QuoltWidgetOfControl(button))->click();
    });
    EXPECT_EQ(AskReviewDocuments("You have 2 documents with unsaved changes.", "", nullptr), c.action);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(NavigationServicesTest, DownloadDialogsRunApplicationModal) {
  InstallNavigationServicesHooks();
  // Must be set before askSaveLocation, which blocks until the dialog is closed.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(temp / "folder"));
    TypeName(dialog, "download.bin");
    Accept(dialog);
  });
  // A Pascal string: the first byte is the length, 12 for "download.bin". The literal is split
  // because the "d" is a hex digit and would otherwise be read as part of the escape.
  Str255 defaultName =
      "\x0C"
      "download.bin";
  FSVolumeRefNum volume = 0;
  SInt32 dirID = 0;
  char name[256] = {};
  ASSERT_TRUE(askSaveLocation("Save the download as:", defaultName, &volume, &dirID, name));
  EXPECT_STREQ(name, "download.bin");
  // The hooks are global and would otherwise stay in force for later tests.
  setDownloadDialogHooks({});
}

// An open dialog asked for kinds of file lists folders and the files of
// those kinds: by the type in their Finder information, or by the MIME type
// that a kind stands for (the name's, else the content's). Its filters are
// named "Quolt documents" and "All files", the second listing every file.
TEST_F(NavigationServicesTest, OpenDialogWithTypesListsOnlyThoseKinds) {
  const std::string folder = temp / "kinds";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
  WriteFile(folder + "/Sites", "Home\tftp://example.org/\n");
  AppleDouble::Sidecar sidecar;
  // Type and creator, four bytes each, at the start of the Finder information. The type lets
  // "Sites" be listed as QLST although its name has no suffix.
  const UInt8 list_type[] = {'Q', 'L', 'S', 'T', 'Q', 'u', 'L', 'T'};
  std::copy(std::begin(list_type), std::end(list_type), sidecar.finder_info.begin());
  ASSERT_EQ(AppleDouble::Write(folder + "/Sites", sidecar), noErr);
  WriteFile(folder + "/notes.txt", "plain words\n");
  WriteFile(folder + "/README", "plain words without a name's kind\n");
  // The PNG signature with an explicit length of eight, followed by zero bytes as filler.
  WriteFile(folder + "/photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
  // The length is needed because the first byte is zero, and a C string would end there.
  WriteFile(folder + "/data.bin", std::string("\x00\x01\x02\xff", 4));

  InstallNavigationServicesHooks();
  struct Case {
    std::vector<OSType> types;
    // Sorted by character code, capitals first, as the list read from the dialog is. "Sites" is
    // listed for TEXT as well, because its content is plain text whatever its Finder type.
    QStringList listed;
  } const cases[] = {
      {{FOUR_CHAR_CODE("QLST"), FOUR_CHAR_CODE("AURL")}, {"Sites", "sub"}},
      {{FOUR_CHAR_CODE("TEXT")}, {"README", "Sites", "notes.txt", "sub"}},
      {{FOUR_CHAR_CODE("PNGf")}, {"photo.png", "sub"}},
      {{}, {"README", "Sites", "data.bin", "notes.txt", "photo.png", "sub"}},
  };
  // The case without types filters nothing, so it also serves as the expected list under "All
  // files".
  const QStringList everything = cases[3].listed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed.join(",").toStdString());
    QStringList listed;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* files = dialog->findChild<QFileSystemModel*>();
      ASSERT_NE(files, nullptr);
      QEventLoop loaded;
      // The model reads folders in the background. Connecting before setDirectory makes sure the
      // signal is not missed, and the path check skips other folders.
      QObject::connect(files, &QFileSystemModel::directoryLoaded, &loaded, [&](const QString& path) {
        if (path == QString::fromStdString(folder)) loaded.quit();
      });
      // Ends the wait after 20 seconds if the folder is never reported, so the test fails on its
      // list and does not hang.
      QTimer::singleShot(20000, &loaded, &QEventLoop::quit);
      dialog->setDirectory(QString::fromStdString(folder));
      loaded.exec();
      QAbstractItemModel* shown = dialog->proxyModel() ? static_cast<QAbstractItemModel*>(dialog->proxyModel()) : files;
      auto list = [&] {
        // An index belongs to one model, so the folder's index in the file model is mapped to the
        // proxy before its rows are counted there.
        QModelIndex root = files->index(QString::fromStdString(folder));
        if (dialog->proxyModel()) root = dialog->proxyModel()->mapFromSource(root);
        QStringList names;
        for (int row = 0; row < shown->rowCount(root); ++row) names << shown->index(row, 0, root).data().toString();
        // Makes the comparison independent of the order in which the dialog sorts.
        names.sort(Qt::CaseSensitive);
        return names;
      };
      listed = list();
      // The filters are named in words; the second shows every file.
      auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_NE(filters, nullptr);
      QStringList named;
      for (int i = 0; i < filters->count(); ++i) named << filters->itemText(i);
      const QStringList expected =
          c.types.empty() ? QStringList{"All files"} : QStringList{"Quolt documents", "All files"};
      EXPECT_EQ(named, expected);
      if (!c.types.empty()) {
        // Index 1 is "All files"; the names are read again to see that the filter really opens up.
        filters->setCurrentIndex(1);
        EXPECT_EQ(list(), everything);
      }
      // Ends the dialog, which lets chooseFiles return with false below.
      dialog->reject();
    });
    // Starts empty and stays the test's own, so it is disposed of after the call.
    Handle chosen = NewHandle(0);
    EXPECT_FALSE(chooseFiles("Open:", SInt16(c.types.size()), c.types.data(), true, chosen));
    DisposeHandle(chosen);
    // Compared after the call, since the timer fills the list while chooseFiles is blocking.
    EXPECT_EQ(listed, c.listed);
  }
  setDownloadDialogHooks({});
}
