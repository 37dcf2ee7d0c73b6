// Whether a drag over a list is a single file, and the log of the commands
// the toolkit's handlers answer.
#include "core/CFObject.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/EventTarget.h"
#include "ui/ListCallbacks.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Utilities;

namespace {

class LeftoverListTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

// Gives the percent-encoded form of the URL, which the test turns back with QUrl::fromEncoded.
std::string FileURL(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
}

// ---- Single-file drags ----

struct DragCase {
  const char* what;
  std::vector<std::string> urls;  // empty: the drag is the text "readme"
  // The expected answer, compared with whether the drag enter event ends up accepted.
  bool single;
};

TEST_F(LeftoverListTest, OnlyADragOfOneLocalFileIsASingleFile) {
  testpeers::TempFolder folder("single-drag");
  const std::string first = folder / "first.txt";
  const std::string second = folder / "second.txt";
  // The temporary stream closes at the end of the statement, so the file is on disk before a drag
  // names it. The file gone.txt is deliberately not created.
  std::ofstream(first) << "one";
  std::ofstream(second) << "two";

  // A list view that takes what drag_is_single_hfs_item allows, as the
  // windows' lists do.
  auto* top = new QWidget;
  auto* target = new QWidget(top);
  Window window(QuoltWindowFromWidget(top));
  Utilities::ControlRef control(QuoltControlFromWidget(target));
  control.SetDragTrackingEnabled(true);
  window.SetAutomaticDragTracking();
  int asked = 0;
  // The value returned here decides whether the drag is accepted, and the counter shows that the
  // question was put at all.
  InstallDragEnterHandler(control, [&](Utilities::ControlRef, Utilities::DragRef drag) {
    ++asked;
    return drag_is_single_hfs_item(drag);
  });

  // A folder passes just like a file, while a second URL of whatever kind, a remote host or a
  // missing path is enough to refuse the drag.
  const DragCase cases[] = {
      {"two files", {FileURL(first), FileURL(second)}, false},
      {"one file", {FileURL(first)}, true},
      {"one folder", {FileURL(folder.Path())}, true},
      {"a file on a server", {"ftp://127.0.0.1/pub/first.txt"}, false},
      {"a file URL naming another host", {"file://elsewhere.example.org" + first}, false},
      {"a file that is not there", {FileURL(folder / "gone.txt")}, false},
      {"a file and a web page", {FileURL(first), "https://example.org/"}, false},
      {"text", {}, false},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.what);
    QMimeData data;
    if (c.urls.empty()) {
      data.setText(QStringLiteral("readme"));
    } else {
      QList<QUrl> urls;
      for (const std::string& url : c.urls) urls.push_back(QUrl::fromEncoded(QByteArray::fromStdString(url)));
      data.setUrls(urls);
    }
    int before = asked;
    // The event keeps a pointer to the mime data and does not own it, so data has to stay alive
    // until the case is done.
    QDragEnterEvent event(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    // sendEvent delivers before it returns, so the count can be checked at once. It must rise for
    // refused drags too, otherwise a drag that did not reach the handler would look like a correct
    // refusal.
    EXPECT_EQ(asked, before + 1);
    EXPECT_EQ(event.isAccepted(), c.single);
    // Ends this drag, so that the next case begins with a fresh enter.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
  }
  // A drag that cannot be read at all is no single file either.
  EXPECT_FALSE(drag_is_single_hfs_item(Utilities::DragRef(nullptr)));
}

// ---- The command handling log ----

// Catches the log's lines while it lives, and puts the log back afterwards.
class LogCapture {
 public:
  // Setting a new buffer returns the former one, which is kept for the destructor. Members are
  // initialised in the order of their declaration, so lines_ must stay declared before old_, whose
  // initialiser already uses its buffer.
  explicit LogCapture(bool enabled)
      : old_(CommandHandlingLog().rdbuf(lines_.rdbuf())), wasEnabled_(CommandHandlingLog().IsEnabled()) {
    CommandHandlingLog().SetEnabled(enabled);
  }
  // The former buffer goes back while lines_ still exists; members are destroyed after this body,
  // and the log would otherwise point at a dead buffer.
  ~LogCapture() {
    CommandHandlingLog().rdbuf(old_);
    CommandHandlingLog().SetEnabled(wasEnabled_);
  }
  std::string Lines() const { return lines_.str(); }

 private:
  std::ostringstream lines_;
  std::streambuf* old_;
  bool wasEnabled_;
};

TEST_F(LeftoverListTest, TheCommandHandlingLogIsListedAndOffAtStart) {
  LogStream* log = FindLogStream("Command handling log");
  ASSERT_EQ(log, &CommandHandlingLog());
  // This holds after the other tests in this file as well, because LogCapture puts the switch back
  // to what it found.
  EXPECT_FALSE(log->IsEnabled());
}

// The log line names the item as it reads after the handler has run: Connect was renamed by then,
// so the line says File > Disconnect, and the indented lines list what changed.
TEST_F(LeftoverListTest, AMenuCommandHandledWritesWhatItDidToItsItem) {
  Menu menu(0, 0);
  ASSERT_EQ(SetMenuTitleWithCFString(menu.Get(), Whisper::MakeCFString("File").Get()), noErr);
  MenuItemRef connect = menu.Append("Connect");
  connect.SetCommandID(FOUR_CHAR_CODE("conn"));
  MenuItemRef info = menu.Append("Get Info");
  info.SetCommandID(FOUR_CHAR_CODE("info"));
  int handled = 0;
  // Connecting turns the item into the way back.
  InstallMenuCommandHandler(menu, FOUR_CHAR_CODE("conn"), [&](const HICommandExtended&, const MenuItemRef& item) {
    ++handled;
    item.Disable();
    item.SetText("Disconnect", false);
    return true;
  });
  // Answers nothing: a command not handled leaves no line.
  InstallMenuCommandHandler(menu, FOUR_CHAR_CODE("info"), [&] {
    ++handled;
    return false;
  });
  // Triggering the menu's own actions sends the commands along the toolkit's path instead of
  // building events by hand.
  QAction* connectAction = QuoltActionOfMenuItem(menu.Get(), connect.GetIndex());
  QAction* infoAction = QuoltActionOfMenuItem(menu.Get(), info.GetIndex());

  {
    LogCapture capture(true);
    infoAction->trigger();
    connectAction->trigger();
    // The commands may arrive through the run loop, so the log is read after both handlers have
    // counted themselves.
    ASSERT_TRUE(RunLoopUntil([&] { return handled == 2; }));
    EXPECT_EQ(capture.Lines(),
              "Handled command conn from menu (File > Disconnect)\n"
              "    Item disabled\n"
              "    Renamed to Disconnect\n");
  }
  {
    // Off, the same commands write nothing.
    LogCapture capture(false);
    // The handler disabled this item in the first block, so it is enabled again before the second
    // trigger.
    connect.Enable();
    infoAction->trigger();
    connectAction->trigger();
    // The counter carries on from 2. Reaching 4 shows that both handlers ran again and that the
    // log is empty because it is off.
    ASSERT_TRUE(RunLoopUntil([&] { return handled == 4; }));
    EXPECT_EQ(capture.Lines(), "");
  }
}

TEST_F(LeftoverListTest, CommandsFromControlsWindowsAndNowhereNameTheirSource) {
  auto* top = new QWidget;
  top->setWindowTitle(QStringLiteral("Transfers"));
  auto* button = new QPushButton(QStringLiteral("Stop"), top);
  Window window(QuoltWindowFromWidget(top));
  Utilities::ControlRef stop(QuoltControlFromWidget(button));
  std::vector<UInt32> seen;
  // Takes commands of any ID, while the update handler below is installed for a single one. Both
  // return true, so their commands count as handled and get a line.
  window.InstallCommandHandler([&](const HICommandExtended& command) {
    seen.push_back(command.commandID);
    return true;
  });
  window.InstallCommandUpdateHandler(FOUR_CHAR_CODE("upd!"), [&](const HICommandExtended& command) {
    seen.push_back(command.commandID);
    return true;
  });

  auto send = [&](UInt32 kind, HICommandExtended command) {
    Event event = Event::Create(kEventClassCommand, kind);
    event.SetCommand(command);
    EXPECT_TRUE(window.SendEvent(event));
  };
  // The attributes say which member of the source union is valid, so the member set next has to
  // match them.
  HICommandExtended fromControl{kHICommandFromControl, FOUR_CHAR_CODE("stop"), {}};
  fromControl.source.control = stop.Get();
  HICommandExtended fromWindow{kHICommandFromWindow, FOUR_CHAR_CODE("clos"), {}};
  fromWindow.source.window = window.Get();

  LogCapture capture(true);
  send(kEventCommandProcess, fromControl);
  send(kEventCommandProcess, fromWindow);
  // With attributes of 0 there is no source to name, and the expected line ends after the
  // command's code.
  send(kEventCommandProcess, {0, FOUR_CHAR_CODE("abou"), {}});
  send(kEventCommandUpdateStatus, {0, FOUR_CHAR_CODE("upd!"), {}});
  // Four events were sent, so each one reached exactly one of the two handlers.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(capture.Lines(), "Handled command stop from control (" + stop.Describe() +
                                 ")\n"
                                 "Handled command clos from window (Transfers)\n"
                                 "Handled command abou\n"
                                 "Updated command upd!\n");
}

}  // namespace
