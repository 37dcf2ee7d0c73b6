// The transfer window's toolbar: its items and their help texts, which
// follow each window's mode, format and folders.
#include "tests/windows/transfer_window_support.h"

#include "platform/HIToolbox/CarbonEvents.h"
#include "windows/transfer/TransferToolbar.h"

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace {

class ToolbarTest : public TransferWindowTest {
 protected:
  // Windows with every item, so that every item's texts can be read.
  void ShowAllItems() {
    std::vector<std::string> all(allowed_toolbar_identifiers().begin(), allowed_toolbar_identifiers().begin() + 20);
    set_toolbar_configuration(all);
  }
  void TearDown() override {
    CFPreferencesSetAppValue(CFSTR("com.tallowin.transferwindowtoolbar"), nullptr, kCFPreferencesCurrentApplication);
    TransferWindowTest::TearDown();
  }
  // The tooltip and the long tooltip of the window's item.
  static std::pair<std::string, std::string> Help(TransferWindow* tw, const char* suffix) {
    std::optional<std::pair<std::string, std::string>> found;
    std::string identifier = toolbar_item_identifier(suffix);
    ObjectOf(tw)->toolbar.ForEachItem([&](HIToolbarItemRef item) {
      if (Utilities::GetToolbarItemIdentifier(item) != identifier) return;
      CFStringRef text = nullptr, longText = nullptr;
      EXPECT_EQ(HIToolbarItemCopyHelpText(item, &text, &longText), noErr);
      found = std::pair{Utilities::CFStringToUTF8(text), Utilities::CFStringToUTF8(longText)};
      CFRelease(text);
      CFRelease(longText);
    });
    EXPECT_TRUE(found) << suffix;
    return found.value_or(std::pair<std::string, std::string>{});
  }
  static std::vector<std::string> Identifiers(TransferWindow* tw) {
    std::vector<std::string> identifiers;
    ObjectOf(tw)->toolbar.ForEachItem(
        [&](HIToolbarItemRef item) { identifiers.push_back(Utilities::GetToolbarItemIdentifier(item)); });
    return identifiers;
  }
};

std::string Item(const char* suffix) { return toolbar_item_identifier(suffix); }

TEST_F(ToolbarTest, ANewWindowShowsTheDefaultItemsAndOffersTheAllowedOnes) {
  TransferWindow* tw = Open();
  const std::string sep = kHIToolbarSeparatorIdentifier, space = kHIToolbarFlexibleSpaceIdentifier;
  EXPECT_EQ(Identifiers(tw),
            (std::vector<std::string>{Item("back"), Item("path"), Item("directories"), sep, Item("get"), Item("put"),
                                      sep, Item("view"), Item("edit"), Item("getinfo"), sep, Item("createdirectory"),
                                      Item("refresh"), space, Item("delete")}));
  // Windows opened later leave the earlier ones' toolbars as they were.
  Open();
  Open();
  EXPECT_EQ(Identifiers(tw).size(), 15u);
  const std::vector<std::string>& allowed = allowed_toolbar_identifiers();
  ASSERT_EQ(allowed.size(), 23u);
  EXPECT_EQ(allowed[0], "com.tallowin.transferwindowtoolbar.back");
  EXPECT_EQ(allowed[19], "com.tallowin.transferwindowtoolbar.resumedownload");
  EXPECT_EQ(allowed[22], kHIToolbarCustomizeIdentifier);

  // Every item of the table can be made, with its image, label and command.
  for (const ToolbarItemSpec& spec : toolbar_item_table()) {
    HIToolbarItemRef item = create_toolbar_item(spec.identifier, nullptr);
    ASSERT_NE(item, nullptr) << spec.identifier;
    MenuCommand command = 0;
    EXPECT_EQ(HIToolbarItemGetCommandID(item, &command), noErr);
    EXPECT_EQ(command, spec.command_id) << spec.identifier;
    CFRelease(item);
  }
  // The Get command's code holds the Mac Roman florin.
  EXPECT_EQ(toolbar_item_table()[2].command_id, 0x4753C421u);
  // An identifier of no item is not made.
  EXPECT_EQ(create_toolbar_item("com.tallowin.transferwindowtoolbar.gone", nullptr), nullptr);
}

TEST_F(ToolbarTest, TheChosenItemsAreSavedUnderTheToolbarsIdentifier) {
  TransferWindow* tw = Open();
  std::vector<std::string> chosen = {Item("home"), kHIToolbarSeparatorIdentifier, Item("mirror"),
                                     "com.tallowin.transferwindowtoolbar.gone"};
  set_toolbar_configuration(chosen);
  // Open windows take the choice at once, new ones from the preferences;
  // an identifier of no item is left out.
  std::vector<std::string> shown = {Item("home"), kHIToolbarSeparatorIdentifier, Item("mirror")};
  EXPECT_EQ(Identifiers(tw), shown);
  EXPECT_EQ(toolbar_configuration(), chosen);
  TransferWindow* second = Open();
  EXPECT_EQ(Identifiers(second), shown);
  CFPreferencesSetAppValue(CFSTR("com.tallowin.transferwindowtoolbar"), nullptr, kCFPreferencesCurrentApplication);
  EXPECT_EQ(toolbar_configuration(), default_toolbar_identifiers());
}

TEST_F(ToolbarTest, BackNamesThePreviousFolder) {
  TransferWindow* tw = Open();
  EXPECT_EQ(Help(tw, "back"),
            (std::pair<std::string, std::string>{"Go back to the previous folder.",
                                                 "Go back to the folder viewed before the current one."}));
  tw->window->PushFolderHistory("/home/user/docs");
  EXPECT_EQ(Help(tw, "back").first, "Go back to the previous folder.");
  tw->window->PushFolderHistory("/home/user/docs/sub");
  EXPECT_EQ(Help(tw, "back"),
            (std::pair<std::string, std::string>{"Go back to the previous folder (docs).",
                                                 "Go back to the folder viewed before the current one (docs)."}));
  tw->window->ClearFolderHistory();
  tw->window->PushFolderHistory("/");
  tw->window->PushFolderHistory("/home");
  EXPECT_EQ(Help(tw, "back").first, "Go back to the previous folder (/).");

  // A server's folder name is text, not markup, in the tooltip.
  tw->window->PushFolderHistory("/<b>bold");
  tw->window->PushFolderHistory("/tmp");
  EXPECT_EQ(Help(tw, "back").first, "Go back to the previous folder (<b>bold).");
  QToolBar* bar = WidgetOf(tw)->findChild<QToolBar*>();
  QString tip = bar->actions().at(0)->toolTip();
  EXPECT_TRUE(tip.contains("&lt;b&gt;bold")) << tip.toStdString();
}

TEST_F(ToolbarTest, PathAndParentTextsFollowTheWindowsFolder) {
  ShowAllItems();
  TransferWindow* tw = Open();
  Utilities::MenuRef menu = ObjectOf(tw)->path_menu;
  menu.Append("only", false);
  update_path_button(tw);
  EXPECT_EQ(Help(tw, "path").first, "Go to a folder that contains the current folder.");
  std::strcpy(tw->work_dir, "/home/user/docs");
  update_path_menu(tw, tw->work_dir, tw->home_dir);
  update_path_button(tw);
  EXPECT_EQ(Help(tw, "path"), (std::pair<std::string, std::string>{
                                  "Go to a folder that contains the current folder (current folder: docs).",
                                  "Go to a folder that contains the current folder (current folder: docs)."}));

  // No valid listing: no parent known.
  update_parent_button(tw);
  EXPECT_EQ(Help(tw, "parent").first, "Go to the parent folder.");
  std::strcpy(tw->list_dir, "/home/user/docs");
  tw->file_list_valid = 1;
  update_parent_button(tw);
  EXPECT_EQ(Help(tw, "parent"),
            (std::pair<std::string, std::string>{
                "Go to the parent folder (user).",
                "Go to the parent folder (user), i.e., the folder that contains the folder being viewed now."}));
  std::strcpy(tw->list_dir, "/home");
  update_parent_button(tw);
  EXPECT_EQ(Help(tw, "parent").first, "Go to the parent folder (/).");
  std::strcpy(tw->list_dir, "/");
  update_parent_button(tw);
  EXPECT_EQ(Help(tw, "parent").first, "Go to the parent folder.");
}

TEST_F(ToolbarTest, ModeAndFormatTextsNameTheWindowsChoice) {
  ShowAllItems();
  TransferWindow* tw = Open();
  set_download_mode(tw, WithCommand(FOUR_CHAR_CODE("tBIN")));
  EXPECT_EQ(get_download_mode(tw).GetCommand(), FOUR_CHAR_CODE("tBIN"));
  EXPECT_EQ(Help(tw, "mode").first, "Choose the download mode for this connection (currently: Binary).");
  EXPECT_EQ(Help(tw, "get").first, "Download the selected items to this computer (current download mode: Binary).");
  const UInt32 kZip = 0xC45A4950;  // 'ƒZIP'
  set_upload_format(tw, kZip);
  EXPECT_EQ(get_upload_format(tw), kZip);
  EXPECT_EQ(Help(tw, "format"),
            (std::pair<std::string, std::string>{
                "Choose the upload format for this connection (currently: Zip Archive).",
                "Choose the format Quolt will use when putting files during this connection (currently set to Zip "
                "Archive)."}));
  EXPECT_EQ(Help(tw, "put").second, "Upload files or folders to the server (current upload format: Zip Archive).");
  set_upload_format(tw, FOUR_CHAR_CODE("XXXX"));
  EXPECT_EQ(Help(tw, "format").first, "Choose the upload format for this connection (currently: ).");
  EXPECT_EQ(Help(tw, "put").first, "Upload files or folders to the server (current upload format: ).");

  // Each window's texts describe that window.
  TransferWindow* other = Open();
  set_download_mode(other, WithCommand(FOUR_CHAR_CODE("tTXT")));
  EXPECT_EQ(Help(tw, "mode").first, "Choose the download mode for this connection (currently: Binary).");
  EXPECT_EQ(Help(other, "mode").first, "Choose the download mode for this connection (currently: Text).");
}

TEST_F(ToolbarTest, CreatingMostStateItemsRefreshesTheTextsButRecentDoesNot) {
  ShowAllItems();
  TransferWindow* tw = Open();
  set_download_mode(tw, WithCommand(FOUR_CHAR_CODE("tBIN")));
  const std::string binary = "Choose the download mode for this connection (currently: Binary).";
  const std::string text = "Choose the download mode for this connection (currently: Text).";
  struct Case {
    const char* suffix;
    bool refreshes;
  };
  const Case cases[] = {{"directories", false}, {"home", false},  {"refresh", false}, {"mode", true}, {"format", true},
                        {"path", true},         {"parent", true}, {"get", true},      {"put", true},  {"back", true}};
  for (const Case& c : cases) {
    // The mode changes behind the texts' back; only a refresh shows it.
    tw->download_mode = WithCommand(FOUR_CHAR_CODE("tTXT"));
    HIToolbarItemRef item = create_toolbar_item(toolbar_item_identifier(c.suffix), nullptr);
    ASSERT_NE(item, nullptr);
    CFRelease(item);
    EXPECT_EQ(Help(tw, "mode").first, c.refreshes ? text : binary) << c.suffix;
    set_download_mode(tw, WithCommand(FOUR_CHAR_CODE("tBIN")));
  }
}

}  // namespace

namespace {

// Answers the customize dialog once it shows: adds Home, moves it up one
// place and takes the last item away, then accepts or cancels.
void ChooseInDialog(bool accept) {
  QTimer::singleShot(0, [accept] {
    QDialog* dialog = nullptr;
    RunLoopUntil([&] {
      dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      return dialog != nullptr;
    });
    ASSERT_NE(dialog, nullptr);
    auto* allowed = dialog->findChild<QListWidget*>("allowed");
    auto* chosen = dialog->findChild<QListWidget*>("chosen");
    allowed->setCurrentRow(16);  // Home
    dialog->findChild<QPushButton*>("add")->click();
    chosen->setCurrentRow(chosen->count() - 1);
    dialog->findChild<QPushButton*>("up")->click();
    chosen->setCurrentRow(chosen->count() - 1);
    dialog->findChild<QPushButton*>("remove")->click();
    if (accept)
      dialog->accept();
    else
      dialog->reject();
  });
}

TEST_F(ToolbarTest, TheCustomizeItemLetsTheUserChooseAndOrderTheItems) {
  TransferWindow* tw = Open();
  TransferWindow* other = Open();
  std::vector<std::string> before = Identifiers(tw);
  // Cancelled: nothing changes.
  ChooseInDialog(false);
  customize_transfer_toolbar(tw);
  EXPECT_EQ(Identifiers(tw), before);

  ChooseInDialog(true);
  // The customize item sends its command to the window.
  HICommandExtended command{};
  command.attributes = kHICommandFromControl;
  command.commandID = kCustomizeToolbarCommand;
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                        &event),
            noErr);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(ObjectOf(tw)->nib_window.Get())), noErr);
  ReleaseEvent(event);
  // Home went in before Delete, and Delete went.
  std::vector<std::string> expected(before.begin(), before.end() - 1);
  expected.push_back(Item("home"));
  EXPECT_EQ(Identifiers(tw), expected);
  EXPECT_EQ(Identifiers(other), expected);
  EXPECT_EQ(toolbar_configuration(), expected);
}

}  // namespace
