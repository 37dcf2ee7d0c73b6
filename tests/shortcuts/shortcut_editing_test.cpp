// Shortcut list rows and the editing commands without a server: locks by
// connection kind, in-place edits, the delete sheets, the clipboard's two
// forms (never a password), and drags between lists, from text, documents
// and other programs. Screenshots of a list and of the sheets.
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "files/FileRef.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutFlavors.h"
#include "shortcuts/ShortcutListCommands.h"
#include "shortcuts/ShortcutListDrags.h"
#include "shortcuts/ShortcutListItems.h"
#include "tests/support/TempFolder.h"
#include "ui/CommandIDs.h"
#include "ui/Event.h"
#include "ui/Menu.h"
#include "ui/ShortcutDrag.h"
#include "ui/Window.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using ShortcutEditing = ShortcutListTest;

std::string Shot(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return folder != nullptr ? std::string(folder) + "/" + name : name;
}

DataBrowserItemID IdAtRow(BookmarkWindow* window, SInt32 row) {
  Handle ids = NewHandle(0);
  GetDataBrowserItems(window->browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, ids);
  DataBrowserItemID id = 0;
  if (size_t(GetHandleSize(ids)) >= size_t(row) * sizeof id) std::memcpy(&id, *ids + (row - 1) * sizeof id, sizeof id);
  DisposeHandle(ids);
  return id;
}

std::string URLAtRow(BookmarkWindow* window, SInt32 row) {
  ShortcutRecord record;
  EXPECT_TRUE(shortcut_record_at_row(row, &record, window));
  return shortcut_record_url(&record);
}

void Add(BookmarkWindow* window, const std::string& name, const std::string& url, SInt16 kind = kFolderShortcut,
         UInt8 connection = kShortcutConnectionFTP, UInt8 protection = 0) {
  ShortcutRecord record = MakeShortcut(name, url, kind);
  record.connection_kind = connection;
  record.protection = protection;
  add_shortcut_record(&record, window);
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// The window's sheet and its button with the title.
QPushButton* SheetButton(BookmarkWindow* window, const std::string& title) {
  std::optional<Utilities::WindowRef> sheet = Utilities::WindowRef(window->window).GetSheet();
  if (!sheet) return nullptr;
  for (QPushButton* button : QuoltWidgetOfWindow(sheet->Get())->findChildren<QPushButton*>())
    if (button->text().toStdString() == title) return button;
  return nullptr;
}

std::string SheetTexts(BookmarkWindow* window) {
  std::optional<Utilities::WindowRef> sheet = Utilities::WindowRef(window->window).GetSheet();
  if (!sheet) return "";
  std::string texts;
  for (QLabel* label : QuoltWidgetOfWindow(sheet->Get())->findChildren<QLabel*>())
    texts += label->text().toStdString() + "|";
  return texts;
}

// A drag as Qt delivers it to the list: enter, move, drop at the point.
bool DropOn(BookmarkWindow* window, QMimeData* data, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTableView* view = ShortcutListTest::ViewOf(window);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(view, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(at, actions, data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(view, &move);
  QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, modifiers);
  QCoreApplication::sendEvent(view, &drop);
  return drop.isAccepted();
}

QPoint Background(BookmarkWindow* window) {
  QTableView* view = ShortcutListTest::ViewOf(window);
  view->resize(view->width(), std::max(view->height(), 300));
  return QPoint(view->width() / 2, view->height() - 5);
}

// The selected rows dragged out, as the list starts it.
std::unique_ptr<QMimeData> DragOut(BookmarkWindow* window) {
  DragRef drag = nullptr;
  EXPECT_EQ(NewDrag(&drag), noErr);
  EXPECT_TRUE(shortcut_list_add_drag_item(window, drag, IdAtRow(window, 1)));
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  shortcut_list_post_process_drag(window, drag);
  DisposeDrag(drag);
  return data;
}

TEST_F(ShortcutEditing, RowsShowLocksByKindAndTakeEditsInPlace) {
  BookmarkWindow* window = Open();
  Add(window, "a plain", "ftp://u@plain.example.com/pub/");
  Add(window, "b gss clear", "ftp://u@gss.example.com/", kFolderShortcut, kShortcutConnectionGSSAPI, 0);
  Add(window, "c gss protected", "ftp://u@gss.example.com/", kFolderShortcut, kShortcutConnectionGSSAPI, 1);
  Add(window, "d sftp", "sftp://u@ssh.example.com/", kFolderShortcut, kShortcutConnectionSFTP, 0);
  set_shortcut_list_sort_key(window, sort_key_for_column(kShortcutListNameKind));
  FlushEvents();
  QTableView* view = ViewOf(window);
  auto lock = [&](int row) { return view->model()->index(row, 2).data(Qt::DecorationRole).value<QPixmap>().toImage(); };
  EXPECT_TRUE(lock(0).isNull());
  ASSERT_FALSE(lock(1).isNull());
  EXPECT_NE(lock(1), lock(2));  // open, closed
  EXPECT_EQ(lock(2), lock(3));  // both closed
  ASSERT_TRUE(view->grab().save(QString::fromStdString(Shot("shortcut-list-locks.png"))));

  // Through the list's own editing: the new name takes its sorted place.
  mark_shortcut_list_saved(window);
  ASSERT_TRUE(view->model()->setData(view->model()->index(0, 0), QStringLiteral("z plain"), Qt::EditRole));
  EXPECT_EQ(ShownNames(window), (Names{"b gss clear", "c gss protected", "d sftp", "z plain"}));
  EXPECT_EQ(window->modified, 1);

  struct Case {
    SInt16 kind;
    const char* text;
    const char* url;  // of row 1 afterwards
    bool modified;
  };
  const Case cases[] = {
      {kShortcutListNameKind, "", "ftp://u@gss.example.com/", false},
      {kShortcutListNameKind, "b gss clear", "ftp://u@gss.example.com/", false},
      {kShortcutListHostKind, "gss.example.com", "ftp://u@gss.example.com/", false},
      {kShortcutListHostKind, "h.example.com:2121", "ftp://u@h.example.com:2121/", true},
      {kShortcutListHostKind, "k.example.com", "ftp://u@k.example.com:2121/", true},
      {kShortcutListUserKind, "bob", "ftp://bob@k.example.com:2121/", true},
      {kShortcutListPathKind, "zzz/", "ftp://bob@k.example.com:2121/zzz/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mark_shortcut_list_saved(window);
    EXPECT_EQ(set_shortcut_item_text(window, IdAtRow(window, 1), kShortcutColumnPropertyBase + c.kind, c.text), noErr);
    EXPECT_EQ(URLAtRow(window, 1), c.url);
    EXPECT_EQ(window->modified, c.modified ? 1 : 0);
  }
  EXPECT_EQ(set_shortcut_item_text(window, IdAtRow(window, 1), kShortcutColumnPropertyBase, std::string(600, 'x')),
            errDataBrowserInvalidPropertyData);
  EXPECT_EQ(
      set_shortcut_item_text(window, IdAtRow(window, 1), kShortcutColumnPropertyBase + kShortcutListLockKind, "x"),
      errDataBrowserPropertyNotSupported);

  // Sorted by path, a path edit leaves the rows where they are.
  set_shortcut_list_sort_key(window, sort_key_for_column(kShortcutListPathKind));
  FlushEvents();
  const Names before = ShownNames(window);
  ASSERT_EQ(set_shortcut_item_text(window, IdAtRow(window, 1), kShortcutColumnPropertyBase + kShortcutListPathKind,
                                   "/zzzz/last"),
            noErr);
  FlushEvents();
  EXPECT_EQ(ShownNames(window), before);
}

TEST_F(ShortcutEditing, DeleteAsksWithTwoOrThreeButtonsAndRemovesTheSelection) {
  BookmarkWindow* window = Open();
  Add(window, "a server", "ftp://u@a.example.com/");
  Add(window, "b folder", "ftp://u@b.example.com/pub/b/");
  Add(window, "c file", "ftp://u@c.example.com/pub/c.txt", kFileShortcut);
  Add(window, "d server", "ftp://u@d.example.com");
  ShortcutListCommandRoutine remove = shortcut_list_command_routine(command_ids::kDelete);
  ShortcutListCommandRoutine clear = shortcut_list_command_routine(command_ids::kClear);
  ASSERT_NE(remove, nullptr);
  ASSERT_NE(clear, nullptr);

  // Server-only shortcuts: the plain question; Cancel keeps them.
  SelectRows(window, {1, 4});
  remove(window, command_ids::kDelete);
  EXPECT_NE(SheetTexts(window).find("Are you sure you want to delete the selected shortcuts?"), std::string::npos)
      << SheetTexts(window);
  EXPECT_EQ(SheetButton(window, "Delete shortcuts and remote items"), nullptr);
  ASSERT_NE(SheetButton(window, "Cancel"), nullptr);
  SheetButton(window, "Cancel")->click();
  FlushEvents();
  EXPECT_EQ(ShownNames(window).size(), 4u);

  // One naming a remote item: the three-way question, plural.
  SelectRows(window, {1, 2, 3});
  remove(window, command_ids::kDelete);
  EXPECT_NE(SheetTexts(window).find("Do you want to delete only the selected shortcuts"), std::string::npos);
  ASSERT_NE(SheetButton(window, "Delete shortcuts and remote items"), nullptr);
  std::optional<Utilities::WindowRef> sheet = Utilities::WindowRef(window->window).GetSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(QuoltWidgetOfWindow(sheet->Get())->grab().save(QString::fromStdString(Shot("delete-three-rows.png"))));
  SheetButton(window, "Cancel")->click();
  FlushEvents();

  // One shortcut: named in the question.
  SelectRows(window, {2});
  remove(window, command_ids::kDelete);
  EXPECT_NE(SheetTexts(window).find("delete only the shortcut \"b folder\""), std::string::npos) << SheetTexts(window);
  ASSERT_NE(SheetButton(window, "Delete only shortcut"), nullptr);
  sheet = Utilities::WindowRef(window->window).GetSheet();
  ASSERT_TRUE(QuoltWidgetOfWindow(sheet->Get())->grab().save(QString::fromStdString(Shot("delete-one-row.png"))));
  mark_shortcut_list_saved(window);
  SheetButton(window, "Delete only shortcut")->click();
  FlushEvents();
  EXPECT_EQ(ShownNames(window), (Names{"a server", "c file", "d server"}));
  EXPECT_EQ(window->modified, 1);

  // Clear asks the two-button question, naming the one shortcut.
  SelectRows(window, {1});
  clear(window, command_ids::kClear);
  EXPECT_NE(SheetTexts(window).find("delete the shortcut \"a server\"?"), std::string::npos) << SheetTexts(window);
  sheet = Utilities::WindowRef(window->window).GetSheet();
  ASSERT_TRUE(QuoltWidgetOfWindow(sheet->Get())->grab().save(QString::fromStdString(Shot("delete-two-buttons.png"))));
  ASSERT_NE(SheetButton(window, "Delete"), nullptr);
  SheetButton(window, "Delete")->click();
  FlushEvents();
  EXPECT_EQ(ShownNames(window), (Names{"c file", "d server"}));
}

TEST_F(ShortcutEditing, TheClipboardNeverHoldsAPassword) {
  BookmarkWindow* window = Open();
  Add(window, "a one", "ftp://bob:secret@one.example.com:2121/pub/my%20files/");
  Add(window, "b two", "sftp://ann:hunter2@two.example.com/home/ann/", kFolderShortcut, kShortcutConnectionSFTP, 1);
  Add(window, "c three", "ftp://three.example.com/x.txt", kFileShortcut);
  SelectRows(window, {1, 2});
  ASSERT_EQ(copy_shortcuts(window, false), noErr);
  // One URL a line, as another program reads them: no angle brackets, no
  // password nor the colon that marks one; the text/uri-list as written,
  // each line ended by CR LF.
  EXPECT_EQ(ClipboardText(), "ftp://bob@one.example.com:2121/pub/my files/\nsftp://ann@two.example.com/home/ann/");
  std::string bare;
  ASSERT_EQ(selected_shortcuts_as_text(window, bare, false), noErr);
  EXPECT_EQ(bare, "ftp://bob@one.example.com:2121/pub/my files/\nsftp://ann@two.example.com/home/ann/");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(data->data("text/uri-list").toStdString(),
            "ftp://bob@one.example.com:2121/pub/my%20files/\r\nsftp://ann@two.example.com/home/ann/\r\n");
  for (const QString& format : data->formats()) {
    const QByteArray bytes = data->data(format);
    EXPECT_FALSE(bytes.contains("secret")) << format.toStdString();
    EXPECT_FALSE(bytes.contains("hunter2")) << format.toStdString();
  }

  // Paste takes the program's own 'STCT': names and session options stay.
  BookmarkWindow* other = Open("Other");
  paste_shortcuts(other);
  ASSERT_EQ(ShownNames(other), (Names{"a one", "b two"}));
  ShortcutRecord pasted;
  ASSERT_TRUE(shortcut_record_at_row(2, &pasted, other));
  EXPECT_EQ(pasted.connection_kind, kShortcutConnectionSFTP);
  EXPECT_EQ(std::string(shortcut_record_url(&pasted)).find("hunter2"), std::string::npos);
  EXPECT_EQ(other->modified, 1);

  // Copy of nothing empties both forms.
  SelectRows(window, {});
  ASSERT_EQ(copy_shortcuts(window, false), noErr);
  EXPECT_EQ(ClipboardText(), "");
}

TEST_F(ShortcutEditing, CutRemovesNonAdjacentRowsAndPasteReadsTextLineByLine) {
  BookmarkWindow* window = Open();
  Fill(window, {"a", "b", "c", "d"});
  SelectRows(window, {1, 3});
  ASSERT_EQ(cut_shortcuts(window), noErr);
  EXPECT_EQ(ShownNames(window), (Names{"b", "d"}));
  paste_shortcuts(window);
  EXPECT_EQ(ShownNames(window), (Names{"b", "d", "a", "c"}));

  int beeps = 0;
  std::function<void()> saved = shortcut_paste_beep();
  shortcut_paste_beep() = [&] { ++beeps; };
  struct Case {
    const char* text;
    size_t added;
  };
  const Case cases[] = {
      {"<ftp://x.example.com/pub/>\nsome prose here\nftp://y.example.com/file.txt", 2},
      {"just words, no address", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = ShownNames(window).size();
    // Text another program put: no 'STCT' of this program's beside it.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.text));
    paste_shortcuts(window);
    EXPECT_EQ(ShownNames(window).size(), before + c.added);
  }
  EXPECT_EQ(beeps, 1);
  shortcut_paste_beep() = saved;

  // An 'STCT' that this process did not put is not taken; its text is.
  Shortcut foreign("foreign", ItemAccessSpecForShortcutRecord(MakeShortcut("f", "ftp://z.example.com/")));
  const std::string bytes = write_shortcut_stream_flavor({foreign});
  ScrapRef scrap = nullptr;
  ASSERT_EQ(ClearCurrentScrap(), noErr);
  ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
  ASSERT_EQ(PutScrapFlavor(scrap, FOUR_CHAR_CODE("STCT"), 0, Size(bytes.size()), bytes.data()), noErr);
  ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeText, 0, 20, "ftp://w.example.com/"), noErr);
  paste_shortcuts(window);
  const Names names = ShownNames(window);
  EXPECT_EQ(std::count(names.begin(), names.end(), "foreign"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "w.example.com"), 1);

  // Duplicate copies the selection in order.
  SelectRows(window, {1, 2});
  duplicate_selected_shortcuts(window);
  const Names after = ShownNames(window);
  EXPECT_EQ(std::count(after.begin(), after.end(), "b"), 2);
  EXPECT_EQ(std::count(after.begin(), after.end(), "d"), 2);
}

TEST_F(ShortcutEditing, DraggedShortcutsTravelAsOneItemWithoutPasswords) {
  BookmarkWindow* source = Open("Source");
  Add(source, "a", "ftp://bob:secret@a.example.com/pub/");
  Add(source, "b", "ftp://b.example.com/x.txt", kFileShortcut);
  Add(source, "c", "sftp://ann@c.example.com/home/", kFolderShortcut, kShortcutConnectionSFTP, 1);
  SelectRows(source, {1, 2, 3});
  std::unique_ptr<QMimeData> data = DragOut(source);
  // What other programs see: text and a shortcut document, no password.
  EXPECT_TRUE(data->hasText());
  EXPECT_EQ(data->text().toStdString().find("secret"), std::string::npos);
  ASSERT_EQ(data->urls().size(), 1);
  const std::string document = data->urls().front().toLocalFile().toStdString();
  EXPECT_TRUE(std::filesystem::exists(document)) << document;

  DragRef drag = QuoltNewDragFromMimeData(data.get());
  UInt16 items = 0;
  ASSERT_EQ(CountDragItems(drag, &items), noErr);
  EXPECT_EQ(items, 1);
  DragItemRef item = 0;
  ASSERT_EQ(GetDragItemReferenceNumber(drag, 1, &item), noErr);
  Size size = 0;
  ASSERT_EQ(GetFlavorDataSize(drag, item, kShortcutRecordListFlavor, &size), noErr);
  std::string bytes(size_t(size), '\0');
  ASSERT_EQ(GetFlavorData(drag, item, kShortcutRecordListFlavor, bytes.data(), &size, 0), noErr);
  auto records = read_shortcut_record_flavor(bytes.data(), bytes.size());
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 3u);
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  QuoltDisposeDrag(drag);

  // Another list takes them, the password from the source list; their own
  // list only with Alt.
  BookmarkWindow* target = Open("Target");
  ASSERT_TRUE(DropOn(target, data.get(), Background(target)));
  EXPECT_EQ(ShownNames(target), (Names{"a", "b", "c"}));
  EXPECT_EQ(URLAtRow(target, 1), "ftp://bob:secret@a.example.com/pub/");
  EXPECT_EQ(target->modified, 1);
  EXPECT_FALSE(DropOn(source, data.get(), Background(source)));
  EXPECT_EQ(ShownNames(source).size(), 3u);
  ASSERT_TRUE(DropOn(source, data.get(), Background(source), Qt::AltModifier));
  EXPECT_EQ(ShownNames(source).size(), 6u);
  // Shortcuts are never dropped onto a row.
  EXPECT_FALSE(DropOn(target, data.get(), QPoint(10, 30)));
}

TEST_F(ShortcutEditing, DropsOfRecordsTextDocumentsAndOtherProgramsData) {
  BookmarkWindow* window = Open();

  // Records from a transfer window's drag: marked, their URLs decoded.
  ShortcutRecord record = MakeShortcut("spaced", "ftp://h.example.com/a%20b/", kFolderShortcut);
  DragRef drag = nullptr;
  ASSERT_EQ(NewDrag(&drag), noErr);
  const std::string packed = write_shortcut_record_flavor({record});
  ASSERT_EQ(AddDragItemFlavor(drag, 1, kShortcutRecordCopyFlavor, packed.data(), Size(packed.size()), flavorSenderOnly),
            noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, kShortcutStripFlavor, "", 0, flavorSenderOnly), noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, kShortcutRecordListFlavor, packed.data(), Size(packed.size()), flavorSenderOnly),
            noErr);
  std::unique_ptr<QMimeData> marked(QuoltNewMimeDataFromDrag(drag));
  DisposeDrag(drag);
  ASSERT_TRUE(DropOn(window, marked.get(), Background(window)));
  EXPECT_EQ(URLAtRow(window, 1), "ftp://h.example.com/a b/");

  // A damaged record list adds nothing.
  std::string damaged = packed.substr(0, packed.size() - 3);
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_EQ(
      AddDragItemFlavor(drag, 1, kShortcutRecordListFlavor, damaged.data(), Size(damaged.size()), flavorSenderOnly),
      noErr);
  std::unique_ptr<QMimeData> bad(QuoltNewMimeDataFromDrag(drag));
  DisposeDrag(drag);
  EXPECT_FALSE(DropOn(window, bad.get(), Background(window)));
  EXPECT_EQ(ShownNames(window).size(), 1u);

  // Another program's data: its private types count for nothing, its URL
  // text does; prose alone is refused.
  QMimeData foreign;
  const QByteArray crls =
      QByteArray::fromStdString(write_shortcut_record_flavor({MakeShortcut("p", "ftp://p.example.com/")}));
  foreign.setData(QStringLiteral("application/x-quolt-flavor-43524c53"), crls);
  foreign.setText(QStringLiteral("<ftp://t.example.com/pub/>"));
  ASSERT_TRUE(DropOn(window, &foreign, Background(window)));
  EXPECT_EQ(ShownNames(window), (Names{"spaced", "pub"}));
  QMimeData prose;
  prose.setText(QStringLiteral("no address here"));
  EXPECT_FALSE(DropOn(window, &prose, Background(window)));

  // Shortcut documents add their shortcuts; a plain file first makes a
  // files drag, a document first a shortcuts drag.
  testpeers::TempFolder folder{"docs"};
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.Path().c_str()), &ref, nullptr), noErr);
  Utilities::FileRef place(ref, false);
  FSSpec written;
  WriteShortcutDocument({ItemAccessSpecForShortcutRecord(MakeShortcut("d", "ftp://doc.example.com/docs/"))},
                        place.GetVolume(), SInt32(place.GetNodeID()), "doc shortcut", false, &written);
  std::ofstream(folder / "plain.txt") << "plain";
  const QUrl doc = QUrl::fromLocalFile(QString::fromStdString(folder / "doc shortcut"));
  const QUrl plain = QUrl::fromLocalFile(QString::fromStdString(folder / "plain.txt"));
  struct Case {
    QList<QUrl> urls;
    bool files;
  };
  for (const Case& c : {Case{{plain, doc}, true}, Case{{doc, plain}, false}}) {
    QMimeData mixed;
    mixed.setUrls(c.urls);
    DragRef in = QuoltNewDragFromMimeData(&mixed);
    bool files = !c.files, from_transfer = true;
    EXPECT_TRUE(classify_shortcut_drag(in, &files, &from_transfer));
    EXPECT_EQ(files, c.files);
    EXPECT_FALSE(from_transfer);
    QuoltDisposeDrag(in);
  }
  QMimeData documents;
  documents.setUrls({doc});
  ASSERT_TRUE(DropOn(window, &documents, Background(window)));
  // Named after the document, as a document opened on its own is.
  EXPECT_EQ(ShownNames(window), (Names{"spaced", "pub", "doc shortcut"}));
  EXPECT_EQ(URLAtRow(window, 3), "ftp://doc.example.com/docs/");
}

}  // namespace

namespace {

// Asks the target about the item's command, as opening its menu does.
void SendUpdate(const Utilities::EventTarget& target, const Utilities::MenuItemRef& item) {
  Utilities::Event update = Utilities::Event::Create(kEventClassCommand, kEventCommandUpdateStatus);
  HICommandExtended record{};
  record.attributes = kHICommandFromMenu;
  record.commandID = item.GetCommandID();
  record.source.menu.menuRef = item.GetMenu().Get();
  record.source.menu.menuItemIndex = item.GetIndex();
  SetEventParameter(update.Get(), kEventParamDirectObject, typeHICommand, sizeof record, &record);
  target.SendEvent(update);
}

TEST_F(ShortcutEditing, MenuItemsFollowTheSelection) {
  BookmarkWindow* window = Open();
  InstallShortcutListCommandHandlers(Utilities::WindowRef(window->window));
  InstallShortcutListEditHandlers(Utilities::ControlRef(window->browser));
  Add(window, "a folder", "ftp://a.example.com/pub/");
  Add(window, "b file", "ftp://b.example.com/b.txt", kFileShortcut);
  Add(window, "c file", "ftp://c.example.com/c.txt", kFileShortcut);
  Utilities::Menu menu(0, 0);
  auto item = [&](const char* text, UInt32 command) {
    Utilities::MenuItemRef made = menu.Append(text);
    made.SetCommandID(command);
    return made;
  };
  const Utilities::MenuItemRef remove = item("Delete", command_ids::kDelete);
  const Utilities::MenuItemRef view = item("View", command_ids::kView);
  const Utilities::MenuItemRef edit = item("Edit", command_ids::kEdit);
  const Utilities::MenuItemRef get = item("Get", command_ids::kGet);
  const Utilities::MenuItemRef open = item("Open", command_ids::kOpen);
  const Utilities::EventTarget list(Utilities::ControlRef(window->browser));
  struct Case {
    std::vector<SInt32> rows;
    const char* delete_text;
    bool delete_enabled, view_enabled, get_enabled;
  };
  const Case cases[] = {
      {{}, "Delete Items", false, false, false},
      {{2}, "Delete Item", true, true, true},
      {{2, 3}, "Delete Items", true, true, true},
      {{1, 2}, "Delete Items", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.size());
    SelectRows(window, c.rows);
    for (const Utilities::MenuItemRef& each : {remove, view, edit, get, open}) {
      each.Disable();
      SendUpdate(list, each);
    }
    EXPECT_EQ(remove.GetText(), c.delete_text);
    EXPECT_EQ(remove.IsEnabled(), c.delete_enabled);
    EXPECT_EQ(view.IsEnabled(), c.view_enabled);
    EXPECT_EQ(edit.IsEnabled(), c.view_enabled);
    EXPECT_EQ(get.IsEnabled(), c.get_enabled);
    EXPECT_TRUE(open.IsEnabled());
  }
}

}  // namespace
