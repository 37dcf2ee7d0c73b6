// File dialogs as Qt's own file dialog, shown as a sheet or application-modal.
#include "platform/NavigationServices/Navigation.h"

#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/MemoryManager/MacMemory.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Create turns the kind into Qt's file and accept modes, Finished turns it into the user action,
// and NavDialogGetReply uses it to decide whether the reply carries a save name.
enum class Kind { GetFile, ChooseFile, ChooseFolder, ChooseObject, PutFile };

// A null string gives a null QString. The length is passed along, so the text need not end in a
// zero.
QString ToQString(CFStringRef text) {
  if (text == nullptr) return QString();
  const std::u16string& chars = QuoltCFStringChars(text);
  return QString::fromUtf16(chars.data(), qsizetype(chars.size()));
}

// A name that can stand for one item in the chosen folder.
bool IsItemName(const QString& name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

// Qt's dialog with its accept step replaced. The child names looked up here are those Qt gives the
// widgets of its own dialog, so these methods depend on Create turning the native dialog off.
class NavFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // The text exactly as typed, which accept checks and Finished later keeps as the save name.
  QString TypedName() const {
    auto* edit = findChild<QLineEdit*>("fileNameEdit");
    return edit ? edit->text() : QString();
  }

  // The items selected in the browser, files and folders alike.
  QStringList SelectedPaths() const {
    QStringList paths;
    auto* list = findChild<QAbstractItemView*>("listView");
    if (list == nullptr || list->selectionModel() == nullptr) return paths;
    // selectedRows gives one index for each row, where selectedIndexes would repeat a path for
    // each column of the detail view. The path is read through a role, so it comes out the same
    // with or without a filter proxy in between.
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
      paths << index.data(QFileSystemModel::FilePathRole).toString();
    return paths;
  }

  // Runs when the user confirms. Returning without calling a base accept keeps the dialog open;
  // either base accept that closes it emits finished, which leads to Finished.
  void accept() override {
    // Qt would read "a/b" as a path into another folder, and "" or ".." as
    // the folder itself: a save dialog takes only a plain name.
    if (acceptMode() == QFileDialog::AcceptSave && !IsItemName(TypedName())) {
      QApplication::beep();
      return;
    }
    // Qt opens a selected folder instead of choosing it; a dialog that
    // chooses objects takes folders as they are selected.
    chosenPaths.clear();
    // One folder in the selection is enough to take the whole selection as it stands: with /a/docs
    // and /a/x.txt selected, both are chosen. With files alone, Qt's own accept decides.
    if (choosesFolders) {
      QStringList selected = SelectedPaths();
      bool folder = false;
      for (const QString& path : selected) folder = folder || QFileInfo(path).isDir();
      if (folder) {
        chosenPaths = selected;
        // Calls QDialog's accept, not QFileDialog's, because the latter would navigate into the
        // folder.
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

  bool choosesFolders = false;
  // Filled only when accept takes folders; while it is empty, Finished asks Qt for the selected
  // files instead.
  QStringList chosenPaths;
};

// The kinds of a type list: its codes, and the MIME types they stand for.
struct TypeFilter {
  std::vector<OSType> codes;
  QStringList mimeTypes;

  // Folders pass so that the user can still navigate. A file passes on its Finder type first and
  // on its MIME type second; a file whose Finder information can't be read still gets the MIME
  // test.
  bool Shows(const QString& path) const {
    QFileInfo info(path);
    if (info.isDir()) return true;
    QByteArray bytes = path.toUtf8();
    FSRef ref;
    FSCatalogInfo catalog;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, nullptr) == noErr &&
        FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr) == noErr) {
      FileInfo finder;
      // Copied out rather than cast, since finderInfo is raw storage and not a FileInfo object.
      std::memcpy(&finder, catalog.finderInfo, sizeof finder);
      if (std::find(codes.begin(), codes.end(), finder.fileType) != codes.end()) return true;
    }
    // Without MIME types to compare with, the database lookup, which may have to read the file's
    // content, is skipped.
    if (mimeTypes.isEmpty()) return false;
    QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    // inherits also accepts derived types: if the list stands for text/plain, a C source file
    // (text/x-csrc) is shown too.
    for (const QString& wanted : mimeTypes)
      if (type.inherits(wanted)) return true;
    return false;
  }
};

// Sits between Qt's file system model and the dialog's views and hides rows that the type list or
// the client's filter rejects. The client's callback and data are held as plain pointers, so they
// must stay valid as long as the dialog exists.
class NavFilterProxy : public QSortFilterProxyModel {
 public:
  NavFilterProxy(NavObjectFilterUPP filter, void* clientData, std::optional<TypeFilter> types, QObject* parent)
      : QSortFilterProxyModel(parent), filter_(filter), clientData_(clientData), types_(std::move(types)) {}

  // Whether the kinds of the type list are the only files shown.
  void ListOnlyTheTypes(bool only) {
    if (only == typesOn_) return;
    typesOn_ = only;
    // Makes Qt ask filterAcceptsRow again about the rows, which calls the client's filter again as
    // well. The test above avoids that work when nothing changes.
    invalidateFilter();
  }

 protected:
  // The type list is tested first, so the client's filter is not called for files the list already
  // hides. Folders pass the type list but still go to the client's filter. An item that can't be
  // expressed as an FSRef descriptor is hidden, because the filter could not be asked about it.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (files == nullptr) return true;
    QString name = files->filePath(files->index(row, 0, parent));
    if (types_ && typesOn_ && !types_->Shows(name)) return false;
    if (filter_ == nullptr) return true;
    QByteArray path = name.toUtf8();
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.constData()), &ref, nullptr) != noErr) return false;
    AEDesc item;
    if (AECreateDesc(typeFSRef, &ref, sizeof ref, &item) != noErr) return false;
    bool shown = filter_(&item, nullptr, clientData_, kNavFilteringBrowserList);
    // The descriptor lives only for the call, so a filter that wants to keep the item must copy
    // it.
    AEDisposeDesc(&item);
    return shown;
  }

 private:
  NavObjectFilterUPP filter_;
  void* clientData_;
  std::optional<TypeFilter> types_;
  // Starts on, so a dialog without a file type pop-up keeps to its type list throughout.
  bool typesOn_ = true;
};

// The filter names the caller gives, without Qt's patterns: the proxy does
// the filtering, and the names are what a person reads.
QStringList FilterNames(CFArrayRef names) {
  QStringList list;
  if (names == nullptr || CFGetTypeID(names) != CFArrayGetTypeID()) return list;
  // The pattern (*) lets each file through Qt's own name filter: "Pictures" becomes "Pictures
  // (*)", and Create has Qt hide the bracketed part. Entries that are not strings are dropped,
  // which moves later names up by one place.
  for (CFIndex i = 0; i < CFArrayGetCount(names); ++i) {
    const void* name = CFArrayGetValueAtIndex(names, i);
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID())
      list << ToQString(static_cast<CFStringRef>(name)) + QStringLiteral(" (*)");
  }
  return list;
}

// The kinds of a type list handle; nothing for no list, paramErr for a list
// shorter than its count.
OSStatus ReadTypeList(NavTypeListHandle list, std::optional<TypeFilter>& filter) {
  filter.reset();
  if (list == nullptr) return noErr;
  // A handle whose master pointer is null has no list to read, unlike a null handle, which means
  // that no list was given.
  if (*list == nullptr) return paramErr;
  Size size = GetHandleSize(reinterpret_cast<Handle>(list));
  constexpr Size kHeader = offsetof(NavTypeList, osType);
  if (size < kHeader) return paramErr;
  const NavTypeList* types = *list;
  // The count comes from the caller, so it is checked against the handle's real size before any
  // code is read. With an 8-byte header and 4-byte codes, a count of 3 needs 8 + 3 * 4 = 20 bytes.
  if (types->osTypeCount < 0 || size < kHeader + Size(types->osTypeCount) * Size(sizeof(OSType))) return paramErr;
  // Set even for a count of 0: the filter then exists but matches no file, so the dialog shows
  // folders only.
  filter.emplace();
  for (short i = 0; i < types->osTypeCount; ++i) {
    OSType code;
    // osType is declared with one element, so later codes are reached by byte offset from the
    // header: code 2 starts at 8 + 2 * 4 = 16.
    std::memcpy(&code, reinterpret_cast<const char*>(types) + kHeader + i * sizeof(OSType), sizeof code);
    filter->codes.push_back(code);
    // Several codes may stand for the same MIME type, which is kept once. A code without one can
    // still match through Finder information.
    std::string mime = LSMIMETypeForFileType(code);
    if (!mime.empty() && !filter->mimeTypes.contains(QString::fromStdString(mime)))
      filter->mimeTypes << QString::fromStdString(mime);
  }
  return noErr;
}

}  // namespace

// The state behind a NavDialogRef. It is allocated by Create, freed by NavDialogDispose, and can
// outlive its Qt dialog, so code that uses the dialog must test the pointer first.
struct __NavDialog {
  Kind kind = Kind::GetFile;
  WindowModality modality = kWindowModalityAppModal;
  NavEventUPP eventProc = nullptr;
  void* clientData = nullptr;
  // Becomes null by itself when Qt deletes the dialog, for instance together with its parent
  // window.
  QPointer<NavFileDialog> dialog;
  // Set by NavDialogRun and not cleared afterwards, so a dialog can be run once.
  bool running = false;
  bool ended = false;
  // Stays at none until Finished sets it.
  NavUserAction userAction = kNavUserActionNone;
  QStringList chosen;  // chosen items, or a save dialog's folder
  QString saveName;
  // Whether an item of the save name was already in the folder when the user confirmed.
  bool replacing = false;
  // Points at a local variable of NavDialogRun while an application-modal dialog runs; null for a
  // sheet and after the end.
  QEventLoop* loop = nullptr;
  // The list's selection outlives a disposed dialog until Qt deletes it.
  QMetaObject::Connection selection;
};

namespace {

// Sends a notice whose record lives on the stack, so the client must not keep the pointer. The
// window is null if the Qt dialog is already gone.
void Notify(NavDialogRef nav, NavEventCallbackMessage message, Rect custom = Rect{0, 0, 0, 0}) {
  if (nav->eventProc == nullptr) return;
  NavCBRec record{};
  record.version = 0;
  record.context = nav;
  record.window = NavDialogGetWindow(nav);
  record.customRect = custom;
  record.userAction = nav->userAction;
  nav->eventProc(message, &record, nav->clientData);
}

// Common end for an answered dialog and for one destroyed by Qt. ended is set before the notices
// so that the client can call NavDialogGetReply from within them.
void Ended(NavDialogRef nav) {
  nav->ended = true;
  // quit only asks the loop to stop. NavDialogRun returns once control is back in its loop, which
  // is after the notices below have been sent. The pointer is cleared so that a dispose during
  // them does not use it again.
  if (nav->loop != nullptr) nav->loop->quit();
  nav->loop = nullptr;
  if (nav->eventProc == nullptr) return;
  Notify(nav, nav->userAction == kNavUserActionCancel ? kNavCBCancel : kNavCBAccept);
  Notify(nav, kNavCBUserAction);
  // Must stay last: the client may have freed nav when this returns, so neither this function nor
  // its callers may touch nav afterwards.
  Notify(nav, kNavCBTerminate);  // the client disposes of the dialog here
}

// Copies the answer out of the Qt dialog before Ended tells the client, so that the reply no
// longer depends on the widget.
void Finished(NavDialogRef nav, int result) {
  NavFileDialog* dialog = nav->dialog;
  bool accepted = result == QDialog::Accepted && dialog != nullptr;
  if (accepted && nav->kind == Kind::PutFile) {
    nav->saveName = dialog->TypedName();
    // For a chosen /home/me/a.txt the folder is /home/me and the save name a.txt. They are kept
    // apart because the file may not exist yet, while the reply needs an FSRef.
    QString folder = QFileInfo(dialog->selectedFiles().value(0)).absolutePath();
    nav->chosen = QStringList{folder};
    // Tested now, before the client is told and can write the file itself.
    nav->replacing = QFileInfo::exists(QDir(folder).filePath(nav->saveName));
  } else if (accepted) {
    nav->chosen = dialog->chosenPaths.isEmpty() ? dialog->selectedFiles() : dialog->chosenPaths;
  }
  if (!accepted)
    nav->userAction = kNavUserActionCancel;
  else if (nav->kind == Kind::PutFile)
    nav->userAction = kNavUserActionSaveAs;
  else if (nav->kind == Kind::GetFile)
    nav->userAction = kNavUserActionOpen;
  else
    nav->userAction = kNavUserActionChoose;
  Ended(nav);
}

// kNavCBSelectEntry with the items now selected, as an AEDescList of
// 'fsrf' descriptors at eventData.eventDataParms.
void NotifySelection(NavDialogRef nav) {
  // Selection changes made before the dialog runs or after it has ended are not reported.
  if (nav->eventProc == nullptr || !nav->running || nav->ended || nav->dialog == nullptr) return;
  AEDescList selection;
  if (AECreateList(nullptr, 0, false, &selection) != noErr) return;
  // A path that can't be made into an FSRef is left out. Clearing the selection still sends the
  // notice, with an empty list.
  for (const QString& path : nav->dialog->SelectedPaths()) {
    QByteArray bytes = path.toUtf8();
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, nullptr) == noErr)
      AEPutPtr(&selection, 0, typeFSRef, &ref, sizeof ref);
  }
  NavCBRec record{};
  record.context = nav;
  record.window = NavDialogGetWindow(nav);
  record.eventData.eventDataParms = &selection;
  record.userAction = nav->userAction;
  // The client may dispose of the dialog in this call; only the local list is used after it.
  nav->eventProc(kNavCBSelectEntry, &record, nav->clientData);
  AEDisposeDesc(&selection);
}

// Does the work of all the NavCreate functions. Arguments are checked before anything is
// allocated, so an early return leaves nothing to free.
OSStatus Create(Kind kind, const NavDialogCreationOptions* options, NavEventUPP eventProc, NavObjectFilterUPP filter,
                void* clientData, NavDialogRef* outDialog, NavTypeListHandle typeList = nullptr) {
  if (options == nullptr || outDialog == nullptr) return paramErr;
  *outDialog = nullptr;
  std::optional<TypeFilter> types;
  if (OSStatus status = ReadTypeList(typeList, types); status != noErr) return status;
  if (QApplication::instance() == nullptr) return unimpErr;
  QWidget* parent = nullptr;
  if (options->modality == kWindowModalityWindowModal) {
    // A sheet needs a parent widget. Other dialogs get no parent, so closing a window does not
    // delete them and NavDialogDispose has to.
    parent = QuoltWidgetOfWindow(options->parentWindow);
    if (parent == nullptr) return paramErr;
  }

  auto* nav = new __NavDialog;
  nav->kind = kind;
  nav->modality = options->modality;
  nav->eventProc = eventProc;
  nav->clientData = clientData;
  auto* dialog = new NavFileDialog(parent);
  nav->dialog = dialog;
  // Comes before the proxy and the findChild calls: the native dialog has no Qt widgets to look up
  // or to put a proxy under.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Closing must not delete the dialog, since its lifetime is left to NavDialogDispose or the
  // parent window.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // Noted before the list is moved into the proxy below.
  const bool typed = types.has_value();
  NavFilterProxy* proxy = nullptr;
  // The proxy is a child of the dialog and is deleted with it. It is installed before the
  // selection is connected further down, because a view given another model also gets another
  // selection model.
  if (filter != nullptr || types)
    dialog->setProxyModel(proxy = new NavFilterProxy(filter, clientData, std::move(types), dialog));
  if (const QStringList names = FilterNames(options->popupExtension); !names.isEmpty()) {
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(names);
    // A filter past the type list's shows every file.
    auto* chooser = dialog->findChild<QComboBox*>("fileTypeCombo");
    // With the names "Pictures" and "All files", index 0 keeps the type list on and index 1 turns
    // it off. Index -1, no current entry, counts as the first.
    if (typed && proxy != nullptr && chooser != nullptr)
      QObject::connect(chooser, &QComboBox::currentIndexChanged, proxy,
                       [proxy](int index) { proxy->ListOnlyTheTypes(index <= 0); });
  }
  // Honoured for get-file and choose-object dialogs only; a choose-file dialog takes one file even
  // though the default options set this flag.
  bool multiple = (options->optionFlags & kNavAllowMultipleFiles) != 0;
  switch (kind) {
    case Kind::GetFile:
    case Kind::ChooseObject:
      dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
      break;
    case Kind::ChooseFile: dialog->setFileMode(QFileDialog::ExistingFile); break;
    case Kind::ChooseFolder:
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
    case Kind::PutFile:
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      break;
  }
  // Objects include folders, which the file modes above do not choose; this flag makes accept take
  // them.
  dialog->choosesFolders = kind == Kind::ChooseObject;
  // Added to the current filter instead of replacing it, so a choose-folder dialog goes on listing
  // folders only.
  if ((options->optionFlags & kNavAllowInvisibleFiles) != 0) dialog->setFilter(dialog->filter() | QDir::Hidden);
  dialog->setDirectory(QDir::home());
  if (options->windowTitle) dialog->setWindowTitle(ToQString(options->windowTitle));
  if (options->actionButtonLabel) dialog->setLabelText(QFileDialog::Accept, ToQString(options->actionButtonLabel));
  if (options->cancelButtonLabel) dialog->setLabelText(QFileDialog::Reject, ToQString(options->cancelButtonLabel));
  if (options->message != nullptr) {
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
      auto* label = new QLabel(ToQString(options->message), dialog);
      // Shows the message literally, so text such as <b> is not read as markup.
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setObjectName("navMessage");
      // rowCount is one past the last row, so the message goes below Qt's own items and spans the
      // full width.
      grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  if (kind == Kind::PutFile && options->saveFileName) dialog->selectFile(ToQString(options->saveFileName));
  // Escape and the close box of a dialog of ours press the button that
  // carries the cancel command: here Qt's own Cancel button.
  if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
    if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) cancel->setProperty("commandID", "not!");
  // The lambda holds a bare nav pointer, so NavDialogDispose has to break this connection before
  // it frees nav.
  QObject::connect(dialog, &QDialog::finished, dialog, [nav](int result) { Finished(nav, result); });
  // Qt gives the detail view's columns fixed widths that cut a date with
  // its time: the columns past the name fit what they show, and the name
  // takes the rest.
  if (auto* details = dialog->findChild<QTreeView*>("treeView")) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  // The list and detail views share one selection model.
  if (auto* list = dialog->findChild<QAbstractItemView*>("listView"); list && list->selectionModel())
    nav->selection = QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, dialog,
                                      [nav] { NotifySelection(nav); });
  // A sheet whose window closes goes with it, unanswered: the client still
  // hears the end of the dialog.
  QObject::connect(dialog, &QObject::destroyed, [nav] {
    // Cleared before Ended so that the client's callbacks find no dialog: NavDialogGetWindow then
    // gives null, and a dispose leaves the dying widget alone.
    nav->dialog = nullptr;
    Ended(nav);
  });
  *outDialog = nav;
  return noErr;
}

}  // namespace

// Zeroing leaves the strings, the filter names and the parent window null, which Create reads as
// not given. A caller who wants a sheet must set both the modality and the parent window.
OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions) {
  if (outOptions == nullptr) return paramErr;
  std::memset(outOptions, 0, sizeof *outOptions);
  outOptions->optionFlags = kNavDefaultNavDlogOptions;
  outOptions->location = Point{-1, -1};
  outOptions->modality = kWindowModalityAppModal;
  return noErr;
}

OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle inTypeList,
                                NavEventUPP inEventProc, NavPreviewUPP inPreviewProc, NavObjectFilterUPP inFilterProc,
                                void* inClientData, NavDialogRef* outDialog) {
  // Returns before Create runs, so outDialog is left as it was.
  if (inPreviewProc != nullptr) return paramErr;
  return Create(Kind::GetFile, inOptions, inEventProc, inFilterProc, inClientData, outDialog, inTypeList);
}

OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle inTypeList,
                                   NavEventUPP inEventProc, NavPreviewUPP inPreviewProc,
                                   NavObjectFilterUPP inFilterProc, void* inClientData, NavDialogRef* outDialog) {
  if (inPreviewProc != nullptr) return paramErr;
  return Create(Kind::ChooseFile, inOptions, inEventProc, inFilterProc, inClientData, outDialog, inTypeList);
}

OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* inOptions, NavEventUPP inEventProc,
                                     NavObjectFilterUPP inFilterProc, void* inClientData, NavDialogRef* outDialog) {
  return Create(Kind::ChooseFolder, inOptions, inEventProc, inFilterProc, inClientData, outDialog);
}

OSStatus NavCreateChooseObjectDialog(const NavDialogCreationOptions* inOptions, NavEventUPP inEventProc,
                                     NavPreviewUPP inPreviewProc, NavObjectFilterUPP inFilterProc, void* inClientData,
                                     NavDialogRef* outDialog) {
  if (inPreviewProc != nullptr) return paramErr;
  return Create(Kind::ChooseObject, inOptions, inEventProc, inFilterProc, inClientData, outDialog);
}

// The file type and creator are ignored, and no object filter is passed, so the browser lists
// files of every kind.
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* inOptions, OSType, OSType, NavEventUPP inEventProc,
                                void* inClientData, NavDialogRef* outDialog) {
  return Create(Kind::PutFile, inOptions, inEventProc, nullptr, inClientData, outDialog);
}

// Shows a created dialog once; a second call gives kNavWrongDialogStateErr. A sheet answers later
// through the event callback, while other dialogs hold the caller in a nested event loop.
OSStatus NavDialogRun(NavDialogRef inDialog) {
  if (inDialog == nullptr || inDialog->dialog == nullptr) return paramErr;
  if (inDialog->running) return kNavWrongDialogStateErr;
  inDialog->running = true;
  NavFileDialog* dialog = inDialog->dialog;
  // Sent before the dialog is shown, so the client can add controls or set the folder through
  // NavCustomControl in time for its first appearance.
  Notify(inDialog, kNavCBCustomize);
  Notify(inDialog, kNavCBStart);
  if (inDialog->modality == kWindowModalityWindowModal) {
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return noErr;
  }
  dialog->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // Published so that Ended or NavDialogDispose can stop the loop. After exec returns, inDialog
  // must not be read here.
  inDialog->loop = &loop;
  dialog->open();
  loop.exec();  // the dialog may be disposed of by now
  return noErr;
}

// Can be called before, during or after a run, and sends no notices itself. Replies already
// fetched are separate and remain the caller's.
void NavDialogDispose(NavDialogRef inDialog) {
  if (inDialog == nullptr) return;
  QObject::disconnect(inDialog->selection);
  if (inDialog->dialog != nullptr) {
    // Cuts all of the dialog's outgoing signals, finished and destroyed included, so that neither
    // hiding it nor its later deletion calls back into the freed nav.
    QObject::disconnect(inDialog->dialog, nullptr, nullptr, nullptr);
    inDialog->dialog->hide();
    inDialog->dialog->deleteLater();  // it may be the one calling
  }
  // Still set only if the dialog is disposed of before it ended; without this, NavDialogRun would
  // go on waiting.
  if (inDialog->loop != nullptr) inDialog->loop->quit();
  delete inDialog;
}

WindowRef NavDialogGetWindow(NavDialogRef inDialog) {
  return inDialog != nullptr && inDialog->dialog != nullptr ? QuoltWindowFromWidget(inDialog->dialog) : nullptr;
}

NavUserAction NavDialogGetUserAction(NavDialogRef inDialog) {
  return inDialog != nullptr ? inDialog->userAction : kNavUserActionNone;
}

// Builds a new reply on each call, from what Finished stored and not from the Qt dialog. The
// caller releases it with NavDisposeReply.
OSStatus NavDialogGetReply(NavDialogRef inDialog, NavReplyRecord* outReply) {
  if (inDialog == nullptr || outReply == nullptr) return paramErr;
  // The reply is made empty before the first state check, so after such an error it holds no
  // leftovers from the caller's memory.
  std::memset(static_cast<void*>(outReply), 0, sizeof *outReply);
  AEInitializeDesc(&outReply->selection);
  if (!inDialog->ended) return kNavWrongDialogStateErr;
  // None here means that the dialog went away with its window, without an answer.
  if (inDialog->userAction == kNavUserActionCancel || inDialog->userAction == kNavUserActionNone)
    return userCanceledErr;
  OSStatus status = AECreateList(nullptr, 0, false, &outReply->selection);
  // All or nothing: if one of three paths can't be made into an FSRef, the whole list is disposed
  // of and the error returned.
  for (const QString& path : inDialog->chosen) {
    if (status != noErr) break;
    QByteArray bytes = path.toUtf8();
    FSRef ref;
    status = FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, nullptr);
    if (status == noErr) status = AEPutPtr(&outReply->selection, 0, typeFSRef, &ref, sizeof ref);
  }
  if (status != noErr) {
    AEDisposeDesc(&outReply->selection);
    return status;
  }
  if (inDialog->kind == Kind::PutFile) {
    std::u16string name(reinterpret_cast<const char16_t*>(inDialog->saveName.utf16()),
                        size_t(inDialog->saveName.size()));
    outReply->saveFileName = QuoltCFStringCreateUTF16(name);
    outReply->replacing = inDialog->replacing;
  }
  // Set last, so a reply is marked valid only when it is complete.
  outReply->validRecord = true;
  return noErr;
}

OSStatus NavDisposeReply(NavReplyRecord* inReply) {
  if (inReply == nullptr) return paramErr;
  AEDisposeDesc(&inReply->selection);
  if (inReply->saveFileName != nullptr) CFRelease(inReply->saveFileName);
  // Cleared so that a second call does not release the name twice.
  inReply->saveFileName = nullptr;
  inReply->validRecord = false;
  return noErr;
}

// Works from creation on, before the dialog runs as well, as long as the Qt dialog exists.
OSStatus NavCustomControl(NavDialogRef inDialog, NavCustomControlMessage inSelector, void* ioParms) {
  if (inDialog == nullptr || inDialog->dialog == nullptr) return paramErr;
  if (inSelector == kNavCtlGetLocation || inSelector == kNavCtlSetLocation) {
    auto* location = static_cast<AEDesc*>(ioParms);
    if (location == nullptr) return paramErr;
    FSRef ref;
    if (inSelector == kNavCtlSetLocation) {
      if (OSStatus status = AEGetDescData(location, &ref, sizeof ref); status != noErr) return status;
      // Anything but an existing folder gives fnfErr, and the dialog stays where it is.
      if (!QFileInfo(QString::fromStdString(ref.path)).isDir()) return fnfErr;
      inDialog->dialog->setDirectory(QString::fromStdString(ref.path));
      return noErr;
    }
    QByteArray path = inDialog->dialog->directory().absolutePath().toUtf8();
    if (OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.constData()), &ref, nullptr);
        status != noErr)
      return status;
    return AECreateDesc(typeFSRef, &ref, sizeof ref, location);
  }
  if (inSelector != kNavCtlAddControl) return kNavInvalidCustomControlMessageErr;
  QWidget* widget = QuoltWidgetOfControl(static_cast<ControlRef>(ioParms));
  auto* grid = qobject_cast<QGridLayout*>(inDialog->dialog->layout());
  if (widget == nullptr || grid == nullptr) return paramErr;
  // Takes a new last row across all columns, so controls stack in the order they are added, below
  // any message. The layout makes the widget a child of the dialog.
  grid->addWidget(widget, grid->rowCount(), 0, 1, grid->columnCount());
  // Qt hides a widget that is given a new parent, so it has to be shown again.
  widget->show();
  return noErr;
}

// The NavDialogRef keeps control of the dialog's lifetime, so callers must not delete it. Null
// once Qt has destroyed it.
QFileDialog* QuoltFileDialogOf(NavDialogRef inDialog) { return inDialog != nullptr ? inDialog->dialog : nullptr; }
