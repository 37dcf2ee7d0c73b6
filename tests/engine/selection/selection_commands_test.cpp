// The commands on the selection: which command each selection and typed
// text becomes, which sheet asks first, and what its buttons issue.
#include "engine/OpenTyped.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "prefs/Preferences.h"
#include "tests/engine/selection/selection_test_support.h"

#include <filesystem>

namespace {

// A list whose selection the test changes while a sheet is up.
class ChangingSelection : public TransferWindowView {
 public:
  // The view keeps the address of the test's vector, not a copy, so a push_back in the test shows
  // up the next time the engine asks for the selection. The vector has to stay alive as long as
  // the view may be asked.
  explicit ChangingSelection(std::vector<item_rec>* selection) : selection_(selection) {}
  void CopySelectedItems(RecordList* list) const override {
    // Clearing first makes the result replace whatever the list held, so asking twice with the
    // same list doesn't double the rows.
    clear_item_list(list);
    for (const item_rec& item : *selection_) append_item(list, &item, nullptr);
  }

 private:
  std::vector<item_rec>* selection_;
};

class SelectionCommands : public SelectionTest {};

// Each case raises the sheet, checks its wording, then changes the selection and calls on_default
// by hand. The command must carry the rows present at that second moment, which shows that the
// names are read again when the button is pressed and not kept from when the sheet was built.
TEST_F(SelectionCommands, TheDeleteSheetNamesWhatIsSelectedAndDeletesTheSelectionOfThatMoment) {
  struct Case {
    std::vector<item_rec> selection;
    std::string message, explanation;
  } cases[] = {
      {{Item("Photos", kItemFolder)},
       "Are you sure you want to delete the folder \"Photos\" and all its contents?",
       "This action cannot be undone. The folder and its contents will be permanently deleted from the server."},
      {{Item("notes.txt", kItemFile)},
       "Are you sure you want to delete the file \"notes.txt\"?",
       "This action cannot be undone. The file will be permanently deleted from the server."},
      {{Item("link", kItemLink)},
       "Are you sure you want to delete the file \"link\"?",
       "This action cannot be undone. The file will be permanently deleted from the server."},
      {{Item("a.txt", kItemFile), Item("b", kItemFolder)},
       "Are you sure you want to delete the selected items?",
       "This action cannot be undone. The selected items and their contents will be permanently deleted from the "
       "server."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    alerts_.clear();
    issued_.clear();
    // The working copy is what the view points at and what grows below, so c.selection keeps its
    // original size for the count at the end.
    std::vector<item_rec> selection = c.selection;
    TransferWindow* tw = HeldWindowWithView(std::make_unique<ChangingSelection>(&selection));

    // The word is 0, without kWordDeleteConfirmed, so the command has to stop at the sheet and
    // nothing may be issued yet.
    do_command_on_selection(CMD_DELETE, tw, 0, false);
    // This is an ASSERT because the lines below index the first element; an EXPECT would go on and
    // read past the end of an empty vector.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_TRUE(issued_.empty());
    const SelectionAlertRequest& sheet = alerts_[0];
    EXPECT_EQ(sheet.type, SelectionAlertRequest::kCaution);
    EXPECT_EQ(sheet.window, tw);
    EXPECT_EQ(sheet.message, c.message);
    EXPECT_EQ(sheet.explanation, c.explanation);
    EXPECT_EQ(sheet.default_button, "Delete");
    EXPECT_EQ(sheet.cancel_button, std::optional<std::string>("Cancel"));

    // The user changes the selection before pressing Delete.
    selection.push_back(Item("added later", kItemFile));
    sheet.on_default();
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, CMD_DELETE);
    EXPECT_EQ(issued_[0].window, tw);
    // A bit test, not an equality: the confirmation has to be set in the word, and other flags may
    // stand beside it.
    EXPECT_TRUE(issued_[0].word & kWordDeleteConfirmed);
    EXPECT_EQ(issued_[0].names.back(), "added later");
    // One row more than at the start: for the case of a.txt and b the command must carry three
    // names.
    EXPECT_EQ(issued_[0].names.size(), c.selection.size() + 1);
  }
}

// A server may list an item whose name reads like a URL. Opening, deleting, getting or asking info
// on such a row must pass the text through unparsed as a name in the row's own window, while the
// same text typed by the user is parsed as a URL.
TEST_F(SelectionCommands, NamesFromTheListingStayPlainNamesOfTheirOwnWindow) {
  const char* hostile = "sftp://u@otherhost/x";
  struct Case {
    SInt16 code;
    // Each case brings its own call, since opening and the direct commands enter the engine
    // through different functions, and opening also takes the new-window flag.
    std::function<void(TransferWindow*)> run;
    SInt32 cmd;
  } cases[] = {
      {kItemFolder, [](TransferWindow* tw) { open_selected_items(tw, false); }, CMD_CHANGE_FOLDER},
      {kItemLink, [](TransferWindow* tw) { open_selected_items(tw, false); }, CMD_CHANGE_FOLDER_OR_GET},
      {kItemFile, [](TransferWindow* tw) { open_selected_items(tw, true); }, CMD_GET},
      {kItemFolder, [](TransferWindow* tw) { do_command_on_selection(CMD_DELETE, tw, kWordDeleteConfirmed, false); },
       CMD_DELETE},
      {kItemFolder, [](TransferWindow* tw) { do_command_on_selection(CMD_GET_INFO, tw, 0, false); }, CMD_GET_INFO},
      {kItemFolder, [](TransferWindow* tw) { do_command_on_selection(CMD_GET, tw, 0, false); }, CMD_GET},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    issued_.clear();
    TransferWindow* tw = HeldWindow({Item(hostile, c.code)});
    c.run(tw);
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, c.cmd);
    EXPECT_EQ(issued_[0].window, tw);
    EXPECT_EQ(issued_[0].names, std::vector<std::string>{hostile});
    // The name may contain the other host but the place must not: the URL handed over has to keep
    // describing the window's own server.
    EXPECT_EQ(issued_[0].url.find("otherhost"), std::string::npos) << issued_[0].url;
    // No window was opened for the other server.
    for (TransferWindow* open : OpenRecords()) EXPECT_STREQ(open->host, "ftp.example.org");
  }
  // Typed by the user, the same text is a URL and names its own place.
  issued_.clear();
  // This window is made before the count is taken, so the one extra record expected at the end is
  // the window opened for the typed URL.
  TransferWindow* tw = HeldWindow({});
  size_t before = NewRecords();
  EXPECT_TRUE(issue_command_for_entered_text(CMD_GET, tw, 0, hostile));
  ASSERT_EQ(issued_.size(), 1u);
  // The command is recorded without a window although one was passed in, because the URL and not
  // tw decides the place. The URL is split, so its last part, x, becomes the name and the host
  // goes into the place.
  EXPECT_EQ(issued_[0].window, nullptr);
  EXPECT_NE(issued_[0].url.find("otherhost"), std::string::npos);
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"x"});
  EXPECT_EQ(NewRecords(), before + 1);
}

// Without a connection there is no folder to resolve a relative path against, so a plain path is
// as invalid here as a wrong scheme, a missing colon or an empty text. Each must end in a note,
// with no command issued and no window opened.
TEST_F(SelectionCommands, ATypedTextThatIsNoURLShowsTheInvalidURLAlertWithoutAConnection) {
  const std::string invalid =
      "Error: the text you entered is not a valid FTP or SFTP Uniform Resource Locator (URL). See the \"Uniform "
      "Resource Locators\" topic in Quolt Help.";
  TransferWindow* unconnected = HeldWindow({});
  set_conn_state(unconnected, NOT_CONNECTED);
  size_t before = NewRecords();
  // The cast gives both elements of the braced list the same type, without which the loop's list
  // type can't be deduced. The null stands for having no window at all, and it must behave like
  // the unconnected one.
  for (TransferWindow* window : {unconnected, static_cast<TransferWindow*>(nullptr)})
    for (const char* text : {"pub/readme.txt", "http://example.org/x", "ftp//example.org/x", ""}) {
      SCOPED_TRACE(text);
      notes_.clear();
      // Both values of or_get are run for each text, which is why two notes are expected per text.
      for (bool or_get : {false, true}) open_path_or_url(window, text, or_get, false, false);
      ASSERT_EQ(notes_.size(), 2u);
      // The note is tied to no window, even when an unconnected window was passed in.
      EXPECT_EQ(notes_[0].window, nullptr);
      EXPECT_EQ(notes_[0].message, invalid);
    }
  EXPECT_TRUE(issued_.empty());
  EXPECT_EQ(NewRecords(), before);
  // A Get Other of such a text says what is wrong with it as a URL.
  ErrorReportSuppressor quiet;
  // This entry point reports by throwing, unlike open_path_or_url above, which turns the same kind
  // of text into a note. A caller has to be ready for the exception.
  EXPECT_THROW(issue_command_for_entered_text(CMD_GET, unconnected, 0, "pub/readme.txt"),
               RemoteItemSpec::URLParseError);
  EXPECT_TRUE(issued_.empty());
}

// A path typed into a connected window stays one name in that window, slashes included, while a
// URL is split into a parent place and a last name and is recorded without a window. For example,
// pub/docs stays whole, but the URL ending in /pub/docs/a.txt yields the name a.txt.
TEST_F(SelectionCommands, ATypedPathOrURLBecomesAFolderChangeOrAGet) {
  struct Case {
    const char* text;
    // or_get decides both the command and the item code in these rows: false gives a folder change
    // with kItemFolder, true gives the folder-or-get command with kItemUnknown, since the text
    // alone doesn't tell a file from a folder.
    bool or_get, dont_record;
    SInt32 cmd;
    // Tells whether the recorded window must be tw or null.
    bool in_window;
    const char* name;
    SInt16 code;
  } cases[] = {
      {"pub/docs", false, false, CMD_CHANGE_FOLDER, true, "pub/docs", kItemFolder},
      {"pub/docs", true, false, CMD_CHANGE_FOLDER_OR_GET, true, "pub/docs", kItemUnknown},
      {"ftp://anna@ftp.example.org/pub/docs/a.txt", true, false, CMD_CHANGE_FOLDER_OR_GET, false, "a.txt",
       kItemUnknown},
      {"sftp://bob@other.example.org/srv/", false, false, CMD_CHANGE_FOLDER, false, "srv", kItemFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    issued_.clear();
    TransferWindow* tw = HeldWindow({});
    open_path_or_url(tw, c.text, c.or_get, c.dont_record, false);
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, c.cmd);
    EXPECT_EQ(issued_[0].window, c.in_window ? tw : nullptr);
    // A trailing slash doesn't produce an empty name: /srv/ gives srv.
    EXPECT_EQ(issued_[0].names, std::vector<std::string>{c.name});
    EXPECT_EQ(issued_[0].codes, std::vector<SInt16>{c.code});
    if (!c.in_window) {
      EXPECT_EQ(issued_[0].url.find("a.txt"), std::string::npos) << "the parent is the place";
    }
  }
  // Not recorded: the command layer records nothing.
  issued_.clear();
  TransferWindow* tw = HeldWindow({});
  // The third flag is dont_record. With it the recording hook isn't called, so issued_ stays empty
  // and the only trace of the command is in the window itself, checked through its state and
  // current name.
  open_path_or_url(tw, "pub", false, true, false);
  EXPECT_TRUE(issued_.empty());
  EXPECT_EQ(tw->quolt_state, CHANGING_DIR);
  EXPECT_STREQ(tw->cur_name.name, "pub");
}

// The result depends on the kind of row, on the MysteryItemsAreFiles setting for unknown kinds,
// and on whether new windows are asked for. In one window a mixed selection gets the file and
// leaves the folders alone, since a window can show one folder at a time.
TEST_F(SelectionCommands, OpeningTheSelectionGetsFilesAndOpensFolders) {
  struct Case {
    std::vector<item_rec> selection;
    bool mystery_files, new_window;
    std::vector<SInt32> cmds;
    // Counts windows opened by the call itself. In the last case both folders and the get take a
    // window each, which makes 3, and the folder changes are issued before the get.
    size_t new_records;
  } cases[] = {
      {{Item("a.txt", kItemFile)}, false, false, {CMD_GET}, 0},
      {{Item("docs", kItemFolder)}, false, false, {CMD_CHANGE_FOLDER}, 0},
      {{Item("link", kItemLink)}, false, false, {CMD_CHANGE_FOLDER_OR_GET}, 0},
      {{Item("what", kItemUnknown)}, true, false, {CMD_GET}, 0},
      {{Item("what", kItemUnknown)}, false, false, {CMD_CHANGE_FOLDER_OR_GET}, 0},
      {{Item("one", kItemFolder), Item("a.txt", kItemFile), Item("two", kItemFolder)}, false, false, {CMD_GET}, 0},
      {{Item("one", kItemFolder), Item("a.txt", kItemFile), Item("two", kItemFolder)},
       false,
       true,
       {CMD_CHANGE_FOLDER, CMD_CHANGE_FOLDER, CMD_GET},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection[0].name) + (c.new_window ? " in new windows" : ""));
    Setting<bool> mystery(MysteryItemsAreFiles, c.mystery_files);
    issued_.clear();
    TransferWindow* tw = HeldWindow(c.selection);
    // Taken after HeldWindow, so the held window isn't counted among the new ones.
    size_t before = NewRecords();
    open_selected_items(tw, c.new_window);
    std::vector<SInt32> cmds;
    for (const IssuedCommand& issued : issued_) cmds.push_back(issued.cmd);
    EXPECT_EQ(cmds, c.cmds);
    EXPECT_EQ(NewRecords() - before, c.new_records);
    for (const IssuedCommand& issued : issued_) {
      if (issued.cmd == CMD_GET) {
        // An equality this time: a get that comes from opening must carry the double-click flag
        // and no other.
        EXPECT_EQ(issued.word, UInt32(kWordDoubleClick));
      }
    }
  }
  // Nothing selected: the Get sheet asks for a name.
  TransferWindow* tw = HeldWindow({});
  issued_.clear();
  open_selected_items(tw, false);
  EXPECT_TRUE(issued_.empty());
  ASSERT_EQ(name_sheets_.size(), 1u);
  EXPECT_EQ(name_sheets_[0].window, tw);
  EXPECT_EQ(name_sheets_[0].prompt, "Get item named:");
}

// The window has selected.txt selected, yet kWordAskForName makes the commands ignore it and use
// the typed name. Typing the name counts as the confirmation, so even Delete issues its command
// without an alert.
TEST_F(SelectionCommands, TheOtherCommandsAskForANameAndIssueItWithoutFurtherQuestion) {
  TransferWindow* tw = HeldWindow({Item("selected.txt", kItemFile)});
  struct Case {
    SInt32 cmd;
    UInt32 word;
    const char* prompt;
  } cases[] = {
      {CMD_GET, kWordAskForName, "Get item named:"},
      {CMD_DELETE, kWordAskForName, "Delete the file named:"},
      {CMD_GET_INFO, kWordAskForName, "Get info for:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    name_sheets_.clear();
    issued_.clear();
    do_command_on_selection(c.cmd, tw, c.word, true);
    ASSERT_EQ(name_sheets_.size(), 1u);
    EXPECT_EQ(name_sheets_[0].window, tw);
    EXPECT_EQ(name_sheets_[0].prompt, c.prompt);
    EXPECT_EQ(name_sheets_[0].text, "");
    EXPECT_TRUE(issued_.empty());
    // The test plays the user by calling the sheet's ok callback. Nothing may be issued before
    // this call, as checked just above.
    name_sheets_[0].ok("typed name");
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, c.cmd);
    EXPECT_EQ(issued_[0].window, tw);
    EXPECT_EQ(issued_[0].names, std::vector<std::string>{"typed name"});
    EXPECT_TRUE(alerts_.empty());
  }
  // Without a connection window Get asks for a URL in the dialog, which
  // stays up while its text is no URL.
  issued_.clear();
  // With a null window there is nothing to attach a sheet to, so the request arrives in dialogs_
  // and not in name_sheets_.
  show_command_sheet(CMD_GET, nullptr, 0);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].prompt, "Get items at URL:");
  {
    ErrorReportSuppressor quiet;
    // The callback's result says whether the dialog may close. False keeps it up after one note,
    // and the same callback is then called again with a valid URL and returns true.
    EXPECT_FALSE(dialogs_[0].ok("not a url"));
  }
  EXPECT_EQ(notes_.size(), 1u);
  EXPECT_TRUE(dialogs_[0].ok("ftp://anna@ftp.example.org/pub/a.txt"));
  ASSERT_EQ(issued_.size(), 1u);
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"a.txt"});
}

// Choice 1 is the text form and choice 2 the media or image form. The file name only sets the
// starting choice, so both choices are then issued from the same sheet to show that either remains
// open to the user.
TEST_F(SelectionCommands, ChoiceSheetsStartAtTheChoiceTheNameAsksForAndIssueTheirWord) {
  // Both editors have to be present, because with one or none CMD_EDIT shows a different sheet or
  // an alert.
  editors_ = EditorNames{std::string("Text Pad"), std::string("Picture Pad")};
  struct Case {
    SInt32 cmd;
    const char* name;
    const char* sheet;
    SInt32 first;
    UInt32 second_word;
  } cases[] = {
      {CMD_VIEW, "photo.png", "View As Sheet", 2, kWordViewAsMedia},
      {CMD_VIEW, "notes.txt", "View As Sheet", 1, kWordViewAsMedia},
      {CMD_EDIT, "photo.png", "Edit With Sheet", 2, kWordImageEditor},
      {CMD_EDIT, "notes.txt", "Edit With Sheet", 1, kWordImageEditor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sheet) + " " + c.name);
    choices_.clear();
    issued_.clear();
    TransferWindow* tw = HeldWindow({Item(c.name, kItemFile)});
    do_command_on_selection(c.cmd, tw, 0, true);
    ASSERT_EQ(choices_.size(), 1u);
    EXPECT_TRUE(issued_.empty());
    EXPECT_EQ(choices_[0].sheet, c.sheet);
    EXPECT_EQ(choices_[0].window, tw);
    EXPECT_EQ(choices_[0].choice, c.first);
    if (c.cmd == CMD_EDIT) {
      // Titles are indexed from 0 while choices count from 1, so title 0 belongs to choice 1.
      EXPECT_EQ(choices_[0].choice_titles[0], std::optional<std::string>("Text Pad"));
      EXPECT_EQ(choices_[0].choice_titles[1], std::optional<std::string>("Picture Pad"));
    }
    // Calling ok twice on one request leaves two commands: the first with a word of 0, the second
    // with the flag for media or for the image editor. The empty text is passed because this sheet
    // has no name to type.
    choices_[0].ok(1, "");
    choices_[0].ok(2, "");
    ASSERT_EQ(issued_.size(), 2u);
    EXPECT_EQ(issued_[0].cmd, c.cmd);
    EXPECT_EQ(issued_[0].word, 0u);
    EXPECT_EQ(issued_[1].word, c.second_word);
    EXPECT_EQ(issued_[1].names, std::vector<std::string>{c.name});
  }
  // Viewing by type asks only for a name of no known type.
  for (const char* name : {"notes.txt", "photo.png", "blob.qqqzz"}) {
    SCOPED_TRACE(name);
    choices_.clear();
    issued_.clear();
    do_command_on_selection(CMD_VIEW, HeldWindow({Item(name, kItemFile)}), kWordViewByType, false);
    // The made-up extension matches no known type, so this name brings up the sheet and issues
    // nothing, while the other two are issued at once without a sheet.
    bool asks = std::string(name) == "blob.qqqzz";
    EXPECT_EQ(choices_.size(), asks ? 1u : 0u);
    EXPECT_EQ(issued_.size(), asks ? 0u : 1u);
  }
  // The named forms follow the typed name.
  TransferWindow* tw = HeldWindow({});
  choices_.clear();
  show_command_sheet(CMD_VIEW, tw, kWordAskForName);
  show_command_sheet(CMD_EDIT, tw, kWordAskForName | kWordEditNewFile);
  ASSERT_EQ(choices_.size(), 2u);
  EXPECT_EQ(choices_[0].sheet, "View File As Sheet");
  EXPECT_EQ(choices_[1].sheet, "Edit File With Sheet");
  EXPECT_EQ(choices_[1].caption, std::optional<std::string>("Edit new file:"));
  for (const SelectionChoiceRequest& sheet : choices_) {
    // The named sheets carry a function from name to choice, so the choice can change with the
    // typed text: photo.png gives 2 and notes.txt gives 1.
    ASSERT_TRUE(sheet.choice_for_name);
    EXPECT_EQ(sheet.choice_for_name("photo.png"), 2);
    EXPECT_EQ(sheet.choice_for_name("notes.txt"), 1);
  }
  issued_.clear();
  choices_[1].ok(2, "new picture.png");
  ASSERT_EQ(issued_.size(), 1u);
  EXPECT_EQ(issued_[0].cmd, CMD_EDIT);
  // The chosen editor is added to the flags the sheet was opened with; losing kWordEditNewFile
  // here would turn a new file into an edit of an existing one.
  EXPECT_EQ(issued_[0].word, kWordAskForName | kWordEditNewFile | kWordImageEditor);
  EXPECT_EQ(issued_[0].names, std::vector<std::string>{"new picture.png"});
}

// With one editor the unnamed form asks in an alert and the named form in a sheet with an
// explanation. Both must lead to the editor that exists, whatever the file's type: notes.txt goes
// to Picture Pad when no text editor is there.
TEST_F(SelectionCommands, EditWithOneOrNoEditorAsksWhichAndUsesTheOneThereIs) {
  struct Case {
    EditorNames editors;
    std::string message;
    std::string button;
    // The flag that selects the one available editor: 0 for the text editor, kWordImageEditor for
    // the image editor.
    UInt32 word;
    const char* named_explanation;
  } cases[] = {
      {{std::string("Text Pad"), std::nullopt},
       "No image editor is available. Do you want to edit the selected items with Text Pad?",
       "Edit with Text Pad",
       0,
       "No image editor is available. You can choose one in the Advanced pane of the Quolt Preferences."},
      {{std::nullopt, std::string("Picture Pad")},
       "No text editor is available. Do you want to edit the selected items with Picture Pad?",
       "Edit with Picture Pad",
       kWordImageEditor,
       "No text editor is available. You can choose one in the Advanced pane of the Quolt Preferences."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    editors_ = c.editors;
    alerts_.clear();
    choices_.clear();
    issued_.clear();
    TransferWindow* tw = HeldWindow({Item("notes.txt", kItemFile)});
    show_command_sheet(CMD_EDIT, tw, 0);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].message, c.message);
    EXPECT_EQ(alerts_[0].default_button, c.button);
    alerts_[0].on_default();
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, CMD_EDIT);
    EXPECT_EQ(issued_[0].word, c.word);

    show_command_sheet(CMD_EDIT, tw, kWordAskForName | kWordEditorByType);
    ASSERT_EQ(choices_.size(), 1u);
    EXPECT_EQ(choices_[0].sheet, "Edit File With One Editor Sheet");
    EXPECT_EQ(choices_[0].explanation, std::optional<std::string>(c.named_explanation));
    EXPECT_TRUE(choices_[0].auto_size);
    // This sheet has one editor to offer, so choice 1 means that editor and not the text editor.
    // In the second case it must therefore still give kWordImageEditor.
    choices_[0].ok(1, "typed.txt");
    // The count includes the command from the alert above, since issued_ isn't cleared between the
    // two forms.
    ASSERT_EQ(issued_.size(), 2u);
    EXPECT_EQ(issued_[1].word, kWordAskForName | c.word) << "the editor by type is dropped";
    EXPECT_EQ(issued_[1].names, std::vector<std::string>{"typed.txt"});
  }
  editors_ = EditorNames{};
  alerts_.clear();
  issued_.clear();
  TransferWindow* tw = HeldWindow({Item("notes.txt", kItemFile)});
  // The unnamed and the named form must both end in the same alert, hence two alerts.
  for (UInt32 word : {0u, UInt32(kWordAskForName)}) show_command_sheet(CMD_EDIT, tw, word);
  ASSERT_EQ(alerts_.size(), 2u);
  for (const SelectionAlertRequest& alert : alerts_) {
    EXPECT_EQ(alert.message, "No image or text editor is available.");
    EXPECT_EQ(alert.default_button, "Cancel");
    // The default button is already Cancel, so there is no second button, and pressing the default
    // must issue nothing.
    EXPECT_FALSE(alert.cancel_button);
    alert.on_default();
  }
  EXPECT_TRUE(issued_.empty());
}

// Get and Get Info accept a URL of the server's root and pass an empty name on. View and Delete
// need a named item and refuse with a note, and a Delete is refused even when it is already
// confirmed.
TEST_F(SelectionCommands, ShortcutsWithoutAFileNameServeOnlyGetAndGetInfo) {
  const std::string no_filename =
      "Error: the Uniform Resource Locator (URL) you provided does not include a filename, and this action requires a "
      "filename.";
  struct Case {
    const char* url;
    SInt32 cmd;
    UInt32 word;
    bool issued;
    // Null marks cases that issue nothing; the loop leaves through continue before it would build
    // a string from it.
    const char* name;
  } cases[] = {
      {"ftp://anna@ftp.example.org/pub/", CMD_GET, 0, true, "pub"},
      {"ftp://anna@ftp.example.org/", CMD_GET, 0, true, ""},
      {"ftp://anna@ftp.example.org/", CMD_GET_INFO, 0, true, ""},
      {"ftp://anna@ftp.example.org/", CMD_VIEW, 0, false, nullptr},
      {"ftp://anna@ftp.example.org/", CMD_DELETE, kWordDeleteConfirmed, false, nullptr},
      {"sftp://anna@ftp.example.org/pub/a.txt", CMD_VIEW, 0, true, "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.cmd));
    issued_.clear();
    notes_.clear();
    do_command_on_shortcuts(c.cmd, {c.url}, c.word, false);
    if (!c.issued) {
      EXPECT_TRUE(issued_.empty());
      ASSERT_EQ(notes_.size(), 1u);
      EXPECT_EQ(notes_[0].message, no_filename);
      continue;
    }
    EXPECT_TRUE(notes_.empty());
    ASSERT_EQ(issued_.size(), 1u);
    EXPECT_EQ(issued_[0].cmd, c.cmd);
    EXPECT_EQ(issued_[0].window, nullptr);
    EXPECT_EQ(issued_[0].names, std::vector<std::string>{c.name});
  }
}

// The test presenter stores each question and answers yes, so confirm_delete has to return true
// throughout. A count above one gives the general wording and ignores the kind and name.
TEST_F(SelectionCommands, TheModalDeleteQuestionNamesWhatIsDeleted) {
  struct Case {
    SInt16 count, kind;
    const char* name;
    const char* question;
  } cases[] = {
      {3, kItemFile, "a", "Are you sure you want to delete the selected items?"},
      {1, kItemFolder, "Photos", "Are you sure you want to delete the folder \"Photos\"?"},
      {1, 2, "a.txt", "Are you sure you want to delete the file \"a.txt\"?"},
      {1, kItemFile, "a.txt", "Are you sure you want to delete the file \"a.txt\"?"},
      {1, kItemLink, "link", "Are you sure you want to delete \"link\"?"},
  };
  for (const Case& c : cases) EXPECT_TRUE(confirm_delete(c.count, c.kind, c.name));
  // The questions pile up in call order over the whole table, so one comparison at the end checks
  // the wording, the order and that each call asks exactly once.
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.question);
  EXPECT_EQ(questions_, expected);
}

// The held window's server object reports data_private as false, so toggling from there has to ask
// for protection. In a busy window the toggle must answer with a note instead.
TEST_F(SelectionCommands, EncryptionTogglesOnlyInAnIdleWindow) {
  TransferWindow* tw = HeldWindow({});
  toggle_encryption(tw);
  ASSERT_EQ(issued_.size(), 0u) << "the encryption change is recorded apart";
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(tw->command_word, 1u) << "unprotected data asks for protection";
  set_conn_state(tw, GETTING_LIST);
  toggle_encryption(tw);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].window, tw);
}

// A copy within one server needs two connections, one sending and one receiving. The call opens
// one more window, issues the put before the get with the same names, and links the two windows as
// partners in both directions.
TEST_F(SelectionCommands, DuplicateLinksASendingAndAReceivingWindow) {
  TransferWindow* tw = HeldWindow({Item("a.txt", kItemFile), Item("docs", kItemFolder)});
  size_t before = NewRecords();
  duplicate_selection(tw);
  ASSERT_EQ(issued_.size(), 2u);
  EXPECT_EQ(issued_[0].cmd, CMD_SERVER_PUT);
  EXPECT_EQ(issued_[1].cmd, CMD_SERVER_GET);
  for (const IssuedCommand& issued : issued_) EXPECT_EQ(issued.names, (std::vector<std::string>{"a.txt", "docs"}));
  EXPECT_EQ(NewRecords(), before + 1);
  ASSERT_NE(tw->partner, nullptr);
  EXPECT_NE(tw->partner, tw);
  EXPECT_EQ(tw->partner->partner, tw);
}

}  // namespace

namespace {

// Every file below the folder whose name contains the text.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& text) {
  // The error_code forms keep the walk from throwing: a folder that can't be opened gives an empty
  // result, and a failing step ends the walk with what was found so far. Matching on part of the
  // name also finds files whose name was altered around the text.
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->path().filename().string().find(text) != std::string::npos) found.push_back(it->path().string());
  return found;
}

// Names that look like paths are given to edit_new_files, and then the disk is searched. Each
// accepted name must have made exactly one empty file below the temporary folder, and the names .
// and .. must be refused with bdNamErr.
TEST_F(SelectionCommands, ANewFileToEditStaysInsideItsTemporaryFolderWhateverItsName) {
  FSVolumeRefNum volume = 0;
  SInt32 folder_id = 0;
  ASSERT_EQ(getChewableFolder(&volume, &folder_id), noErr);
  std::string temporary = Utilities::FileRef(volume, folder_id, false).GetPath();
  std::filesystem::path parent = std::filesystem::path(temporary).parent_path();
  // These are the folders that ../../escape-one.txt could reach. Joined to /a/b/c it would land in
  // /a, and joined to a folder one level deeper it would land in /a/b, so both levels are
  // searched.
  std::vector<std::filesystem::path> above{parent, parent.parent_path()};
  ItemAccessSpec place(RemoteItemSpec("ftp://anna@ftp.example.org/pub/", MakeEncodingList(kCFStringEncodingUTF8)),
                       SessionOptions());
  struct Case {
    const char* name;
    OSErr status;
  } cases[] = {
      {"new notes.txt", -10814},         // created, but no editor to open it
      {"../../escape-one.txt", -10814},  // a name with separators stays one name
      {"sub:escape-two.txt", -10814},   {".", bdNamErr}, {"..", bdNamErr},
  };
  // With no editor set, the call stops after making the file, so the test can look at the file
  // without an application being started.
  editors_ = EditorNames{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList* list = nullptr;
    new_item_list(&list);
    item_rec item = Item(c.name, kItemFile);
    append_item(list, &item, nullptr);
    EXPECT_EQ(edit_new_files(nullptr, &place, list, kWordEditNewFile), c.status);
    // The list made in this iteration is released here, after the call has used it.
    dispose_item_list(&list);
  }
  for (const char* text : {"new notes.txt", "escape-one.txt", "escape-two.txt"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> made = FilesNamed(temporary, text);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(made[0]), 0u);
    // Nothing landed beside the temporary folder or above it.
    for (const std::filesystem::path& folder : above)
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(text), std::string::npos) << entry.path();
    // Each file is removed once it has been checked, so the test leaves none of them in the
    // temporary folder.
    std::filesystem::remove(made[0]);
  }
}

}  // namespace
