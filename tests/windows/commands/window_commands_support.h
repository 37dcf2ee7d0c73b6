// Transfer windows on real servers with the application's command routing:
// the menu bar of the nib, the window commands installed as windows open,
// and ways to send commands and read the states of menu items, toolbar
// buttons and the Stop button.
#pragma once

#include "tests/windows/transfer_live_support.h"

#include "app/TextWindows.h"
#include "app/WindowCommands.h"
#include "engine/ItemListRoutines.h"
#include "engine/SelectionCommands.h"
#include "net/sftpobj.h"
#include "tests/support/SSHServer.h"
#include "ui/IBNib.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <QAction>
#include <QTest>
#include <QToolBar>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace window_commands_test {

// Packs four bytes into a command ID, the first in the top byte: 'G', 'S', 0xC4, '!' gives
// 0x4753C421. The casts come before the shifts because a UInt8 would otherwise be promoted to int,
// where 0xC4 << 24 does not fit.
constexpr UInt32 Code(UInt8 a, UInt8 b, UInt8 c, UInt8 d) {
  return UInt32(a) << 24 | UInt32(b) << 16 | UInt32(c) << 8 | d;
}
constexpr UInt32 kGet = Code('G', 'S', 0xC4, '!');
constexpr UInt32 kGetOther = Code('G', 'O', 0xC4, '!');
constexpr UInt32 kView = Code(0xB0, 'S', 'L', '!');
constexpr UInt32 kEdit = Code(0xA5, 'S', 'L', '!');
constexpr UInt32 kEditNewFile = Code(0xA5, 'N', 'F', '!');
constexpr UInt32 kToolbarEdit = Code(0xA5, 'T', 'A', 'F');
constexpr UInt32 kNewFolder = FOUR_CHAR_CODE("MKD!");
constexpr UInt32 kSendCommands = FOUR_CHAR_CODE("FTP!");
constexpr UInt32 kStop = FOUR_CHAR_CODE("STOP");
constexpr UInt32 kRefresh = FOUR_CHAR_CODE("RFD!");
constexpr UInt32 kDelete = FOUR_CHAR_CODE("XXS!");
constexpr UInt32 kDuplicate = FOUR_CHAR_CODE("DUP!");
constexpr UInt32 kOpenFolder = FOUR_CHAR_CODE("ODR!");
constexpr UInt32 kOpenEdit = FOUR_CHAR_CODE("CLE!");
constexpr UInt32 kBack = FOUR_CHAR_CODE("BACK");
constexpr UInt32 kHome = FOUR_CHAR_CODE("HOME");
constexpr UInt32 kParent = FOUR_CHAR_CODE("RENT");
constexpr UInt32 kViewFileList = FOUR_CHAR_CODE("VFL!");
constexpr UInt32 kCloneWindow = FOUR_CHAR_CODE("CLW!");
constexpr UInt32 kFind = FOUR_CHAR_CODE("FND!");
constexpr UInt32 kFindAgain = FOUR_CHAR_CODE("GND!");
constexpr UInt32 kSetFont = FOUR_CHAR_CODE("SFT!");
constexpr UInt32 kCopy = FOUR_CHAR_CODE("copy");
constexpr UInt32 kPaste = FOUR_CHAR_CODE("past");
constexpr UInt32 kCopyPlainURL = FOUR_CHAR_CODE("CPY!");
constexpr UInt32 kCopyURL = FOUR_CHAR_CODE("CPU!");

// Reverses the packing of Code from the top byte down, so 0x53544F50 reads "STOP". A byte such as
// 0xC4 is added raw, so the result need not be valid UTF-8.
inline std::string Name(UInt32 id) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) name += char((id >> shift) & 0xFF);
  return name;
}

// The commands of other modules as their modules will fill them in; each
// call is recorded.
struct RoutineCall {
  // Not owned: a record stays in the list until the next SetUp clears it, whatever becomes of the
  // window.
  TransferWindow* tw;
  UInt32 command;
  bool whole_folder;
};
inline std::vector<RoutineCall>& RoutineCalls() {
  // A static inside an inline function is one object for the whole program, so each source file
  // that includes this header sees the same list.
  static std::vector<RoutineCall> calls;
  return calls;
}
inline void RecordRoutine(TransferWindow* tw, UInt32 command, bool whole_folder) {
  RoutineCalls().push_back({tw, command, whole_folder});
}
inline void SetRoutine(UInt32 command, TransferCommandRoutine routine) {
  // The table ends at the entry whose command is 0. The loop goes on after a match, so repeated
  // entries of a command are all set, and a command that is not in the table changes nothing.
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
    if (entry->command == command) entry->routine = routine;
}
// Overwrites each entry, so call SetRoutine after this one when a single command needs a routine
// of its own.
inline void FillTable() {
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
    entry->routine = RecordRoutine;
}
// Clears the routines but keeps the commands, so the table can be filled again by the next test.
inline void EmptyTable() {
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry) entry->routine = nullptr;
}

// Whether a handler answered, and the item as it stood afterwards. The item is read even when
// nobody answered, so check answered before trusting the rest.
struct ItemState {
  bool answered, enabled, shown, dynamic, checked;
  std::string text;
};

// The defaults describe a missing button; found tells that apart from a button that is there but
// disabled and hidden.
struct ButtonState {
  bool found = false, enabled = false, visible = false;
};

// Holds the modifier keys down, as the window system reports them.
class HeldKeys {
 public:
  // The key goes to the QWindow and not to the widget, so that it passes through Qt's window
  // system layer, which updates the modifiers the application reports. The widget needs a native
  // window of its own, as windowHandle() is null without one.
  HeldKeys(QWidget* widget, Qt::KeyboardModifiers keys) : window_(widget->windowHandle()), keys_(keys) {
    QTest::keyPress(window_, KeyOf(keys_), keys_);
  }
  // The release carries no modifiers, so none stay held for later code. Copying is deleted because
  // a copy would release the key a second time.
  ~HeldKeys() { QTest::keyRelease(window_, KeyOf(keys_), Qt::NoModifier); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  // One key stands for the whole set, with Alt before Shift: Alt and Shift together press the Alt
  // key, while the event still carries both modifiers. Any set without these two presses Meta.
  static Qt::Key KeyOf(Qt::KeyboardModifiers keys) {
    if (keys & Qt::AltModifier) return Qt::Key_Alt;
    if (keys & Qt::ShiftModifier) return Qt::Key_Shift;
    return Qt::Key_Meta;
  }
  QWindow* window_;
  Qt::KeyboardModifiers keys_;
};

// SFTP through the server's own ssh configuration, for the life of the object.
class SFTPFor {
 public:
  explicit SFTPFor(const testpeers::SSHServer& sshd) {
    SFTP::SetProgramPath(sshd.SSHProgram());
    SFTP::SetPromptToolPath(sshd.PromptTool());
  }
};

class WindowCommandsTest : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    // The menu bar and the text windows belong to the process, so the first test to run sets them
    // up and later ones skip this.
    static bool started = [] {
      IBNib("Quolt").SetMenuBar("Main Menu Bar").Release();
      install_text_windows();
      return true;
    }();
    (void)started;
    // Copied before the next statement replaces a hook, so that TearDown can put the earlier hooks
    // back.
    saved_shell_ = transfer_window_shell_hooks();
    // Acts when a window is installed, so a test has to open its windows after SetUp for them to
    // receive command handlers.
    transfer_window_shell_hooks().install_window_commands = [](::WindowRef window) {
      InstallWindowCommandHandlers(Utilities::WindowRef(window));
    };
    window_kind_command_hooks().transfer_window = InstallTransferWindowCommandHandlers;
    // Deletes are confirmed as a person would.
    SelectionSheetPresenter presenter;
    // Answers at once, inside the call that presents the alert, so no sheet has to be found and
    // clicked. A request without a default action is left unanswered.
    presenter.alert = [](SelectionAlertRequest request) {
      if (request.on_default) request.on_default();
    };
    saved_sheets_ = SetSelectionSheetPresenter(presenter);
    RoutineCalls().clear();
  }
  void TearDown() override {
    // The base class goes first, while the test's routines, sheets and hooks are still in place;
    // they are withdrawn afterwards.
    LiveWindowTest::TearDown();
    EmptyTable();
    SetSelectionSheetPresenter(saved_sheets_);
    transfer_window_shell_hooks() = saved_shell_;
  }

  static std::string Account(const testpeers::PyFtpServer& server) {
    // The name and password go in unescaped, so they must not contain characters that divide a
    // URL, such as '@', ':' or '/'.
    return std::string("ftp://") + server.User() + ":" + server.Password() +
           "@127.0.0.1:" + std::to_string(server.Port());
  }

  // Sends the command to the window as its menus or controls do; whether a
  // handler took it.
  static bool Process(TransferWindow* tw, UInt32 id, UInt32 attributes) {
    const Utilities::WindowRef window(ObjectOf(tw)->nib_window.Get());
    EndWindowCommandMasking(window);  // as the front window
    HICommandExtended command{};
    // Tells the handlers where the command came from. No menu or control is filled in as the
    // source, so those fields stay zero.
    command.attributes = attributes;
    command.commandID = id;
    ::EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    const OSStatus status = SendEventToEventTarget(event, GetWindowEventTarget(window.Get()));
    ReleaseEvent(event);
    // Anything but noErr counts as not taken, so a handler that fails looks the same here as no
    // handler at all.
    return status == noErr;
  }

  // The state the window gives a menu item of the command: the item starts
  // enabled, shown, not dynamic and unchecked.
  static ItemState MenuState(TransferWindow* tw, UInt32 id) {
    const Utilities::WindowRef window(ObjectOf(tw)->nib_window.Get());
    EndWindowCommandMasking(window);
    // A throwaway menu with one item, so the result does not depend on what earlier updates did to
    // the real menu bar.
    Utilities::Menu menu(MenuID(9001), 0);
    Utilities::MenuItemRef item = menu.Append("Item", false);
    item.SetCommandID(id);
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = id;
    // A handler finds the item to change through this menu and index; kHICommandFromMenu above
    // says that they are filled in.
    command.source.menu.menuRef = menu.Get();
    command.source.menu.menuItemIndex = item.GetIndex();
    ::EventRef event = nullptr;
    // An update event asks for the item's state; the command itself is not sent.
    CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, GetCurrentEventTime(), kEventAttributeNone,
                &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    const OSStatus status = SendEventToEventTarget(event, GetWindowEventTarget(window.Get()));
    ReleaseEvent(event);
    return ItemState{status == noErr,
                     item.IsEnabled(),
                     !item.TestAttributes(kMenuItemAttrHidden),
                     item.TestAttributes(kMenuItemAttrDynamic),
                     item.IsChecked(),
                     item.GetText()};
  }

  static ButtonState Toolbar(TransferWindow* tw, UInt32 id) {
    ButtonState state;
    QToolBar* bar = QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->findChild<QToolBar*>();
    if (bar == nullptr) return state;
    // An action without the property would convert to 0, hence the isValid() test first. If
    // several actions carry the command, the last one decides.
    for (QAction* action : bar->actions())
      if (action->property("quoltCommandID").isValid() && action->property("quoltCommandID").value<quint32>() == id) {
        state.found = true;
        state.enabled = action->isEnabled();
        state.visible = action->isVisible();
      }
    return state;
  }

  static Utilities::ControlRef StopButton(TransferWindow* tw) {
    // The signature and number must match those of the button in the nib.
    return ObjectOf(tw)->nib_window.GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), 8));
  }

  // Returns void because ASSERT_FALSE needs it; a failure there leaves this function but not the
  // calling test.
  static void SavePNG(TransferWindow* tw, const std::string& name) {
    QImage image = QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->grab().toImage();
    ASSERT_FALSE(image.isNull());
    std::string path = name;
    if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Moves on by one character after a match, so overlapping matches count: "aa" occurs three
    // times in "aaaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }

 private:
  TransferWindowShellHooks saved_shell_;
  SelectionSheetPresenter saved_sheets_;
};

}  // namespace window_commands_test
