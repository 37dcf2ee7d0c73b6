// Windows and menus from the nibs, with the instructions their files carry.
#include "core/TextEncodings.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/TextWindow.h"

#include <gmock/gmock.h>

#include <boost/lexical_cast.hpp>

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using Utilities::ControlID;
using Utilities::ControlRef;
using Utilities::Menu;
using Utilities::MenuItemRef;
using Utilities::MenuRef;

constexpr const char* kTestViewClass = "com.tallowin.NibTestView";

// A view that fills itself with one colour, so a screenshot shows where it is.
const QColor kTestViewColour(0x20, 0x60, 0xA0);

// Handed to QuoltRegisterViewClass as the maker for kTestViewClass. The widget has no parent here,
// and its object name is how a test later recognises that this function made it.
QWidget* MakeTestView() {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("nibTestView"));
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, kTestViewColour);
  frame->setPalette(palette);
  // A child widget leaves its parent's background showing unless this is set, so the palette
  // colour alone would never reach the screenshot's pixels.
  frame->setAutoFillBackground(true);
  return frame;
}

constexpr const char* kTestListClass = "com.tallowin.NibTestList";

// A list view with the transfer window's four columns, as a nib holds it.
QWidget* MakeTestList() {
  const char* names[] = {"name", "kind", "size", "date"};
  // The braces zero every field, so whatever the loop leaves unset goes to the view as zero.
  DataBrowserListViewColumnDesc columns[4]{};
  // The view keeps copies of the titles.
  std::vector<Whisper::MCFObject<CFStringRef>> titles;
  for (int i = 0; i < 4; ++i) {
    titles.push_back(Whisper::MakeCFString(names[i]));
    // The column's name serves twice: as a four-character property ID here and as the header title
    // below. A test can therefore read the columns back by either route and expect the same words.
    columns[i].propertyDesc = {StringToFourCharCode(names[i]), kDataBrowserTextType, kDataBrowserDefaultPropertyFlags};
    columns[i].headerBtnDesc.version = kDataBrowserListViewLatestHeaderDesc;
    columns[i].headerBtnDesc.minimumWidth = 40;
    // The descriptor takes a bare reference, so titles has to hold the strings until the view has
    // been made from them.
    columns[i].headerBtnDesc.titleString = titles.back().Get();
  }
  return QuoltNewDataBrowserView(columns, 4);
}

// The view classes the fixture windows name, registered once per run.
void RegisterTestView() {
  // A static local is set on the first call only. Later tests in the same run reuse the stored
  // status instead of registering the class a second time, yet each still checks it.
  static const OSStatus status = QuoltRegisterViewClass(kTestViewClass, MakeTestView);
  // A failed ASSERT returns from this helper only; the test that called it goes on.
  ASSERT_EQ(status, noErr);
  static const OSStatus listStatus = QuoltRegisterViewClass(kTestListClass, MakeTestList);
  ASSERT_EQ(listStatus, noErr);
}

// What a failure was, as one comparable text.
std::string FailureOf(const std::function<void()>& body) {
  // Anything not caught below leaves this function and fails the test by itself. The prefixes keep
  // the kinds apart: error number -10962 reads "OSError -10962", a logic_error begins with
  // "assertion: ", and a runtime_error gives its bare message.
  try {
    body();
  } catch (const OSError& error) {
    return "OSError " + std::to_string(error.Number());
  } catch (const boost::bad_lexical_cast&) {
    return "bad number";
  } catch (const std::logic_error& error) {
    return std::string("assertion: ") + error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // Reached when the body threw nothing. No expected failure text contains this word, so an
  // unexpected success fails the comparison.
  return "none";
}

// T appears only in the return type, so callers must spell it out. A value is found by creator and
// tag together, both given as text and turned into codes here.
template <class T>
T ControlValue(const ControlRef& control, const char* creator, const char* tag) {
  return Utilities::ControlPropertyTag<T>(control, StringToFourCharCode(creator), StringToFourCharCode(tag)).GetValue();
}

template <class T>
T WindowValue(const Utilities::WindowRef& window, const char* creator, const char* tag) {
  return Utilities::WindowPropertyTag<T>(window, StringToFourCharCode(creator), StringToFourCharCode(tag)).GetValue();
}

// A menu item is addressed by its menu and its position in it. Going from there to the Qt action
// lets a test compare the shortcut Qt will use with the item's own key and modifiers.
QAction* ActionOf(const MenuItemRef& item) { return QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex()); }

// Texts come in menu order, and an item without text still adds an empty string, so positions in
// the result match those in the menu.
std::vector<std::string> TextsOf(const MenuRef& menu) {
  std::vector<std::string> texts;
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) texts.push_back(item.GetText());
  return texts;
}

// Each test gets a new fixture and so its own nib_. TearDown runs after the test body's locals are
// gone but while nib_ still exists.
class NibTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
  IBNib nib_{"Workarounds"};
};

TEST_F(NibTest, WindowInstructionsSetPropertiesDataFontsAndViews) {
  RegisterTestView();
  Utilities::Window window = nib_.CreateWindow("Settings");
  EXPECT_EQ(window.GetTitle(), "Settings");

  ControlRef field = window.GetControlByID(ControlID(3));
  EXPECT_EQ(ControlValue<UInt32>(field, "Quol", "TEST"), FOUR_CHAR_CODE("abcd"));
  // A short code is padded with zero bytes.
  EXPECT_EQ(ControlValue<UInt32>(field, "Quol", "SHRT"), 0x61620000u);
  EXPECT_EQ(ControlValue<UInt32>(field, "Quol", "NUMB"), 4096u);
  // The second text took the first one's place, blanks and all.
  EXPECT_EQ(ControlValue<std::string>(field, "QuLT", "STRG"), " Hello, world ");
  EXPECT_TRUE(ControlValue<bool>(field, "QuLT", "BOOL"));

  ControlRef button = window.GetControlByID(ControlID(5));
  // Starts at 0 so that a GetData call that wrote nothing would fail the check below.
  Boolean isDefault = 0;
  button.GetData(kControlEntireControl, kControlPushButtonDefaultTag, sizeof isDefault, &isDefault);
  EXPECT_EQ(isDefault, 1);
  // The same state seen from Qt: the control's data and the push button itself have to agree.
  EXPECT_TRUE(qobject_cast<QPushButton*>(QuoltWidgetOfControl(button.Get()))->isDefault());

  ControlRef label = window.GetControlByID(ControlID(1));
  ControlFontStyleRec style{};
  ASSERT_EQ(QuoltGetControlFontStyle(label.Get(), &style), noErr);
  // Compared as a whole, so an extra bit would fail too. The font bit matters for the next check,
  // as a font of 0 alone could not be told from a field left zeroed.
  EXPECT_EQ(style.flags, kControlUseFontMask | kControlUseSizeMask | kControlUseJustMask);
  EXPECT_EQ(style.font, 0);
  EXPECT_EQ(style.size, 18);
  EXPECT_EQ(style.just, teCenter);
  auto* labelWidget = qobject_cast<QLabel*>(QuoltWidgetOfControl(label.Get()));
  // The record shows what was asked for; the label's own font and alignment show that it reached
  // the widget.
  EXPECT_EQ(labelWidget->font().pointSize(), 18);
  EXPECT_TRUE(labelWidget->alignment() & Qt::AlignHCenter);

  EXPECT_EQ(WindowValue<UInt32>(window, "QuLT", "WNUM"), 7u);
  EXPECT_EQ(WindowValue<std::string>(window, "QuLT", "WSTR"), "Transfer list");
  // Its file marks it modified; the closing steps clear that.
  EXPECT_FALSE(window.IsModified());
}

TEST_F(NibTest, AViewOfARegisteredClassTakesThePlaceholdersPlace) {
  RegisterTestView();
  Utilities::Window window = nib_.CreateWindow("Settings");
  ControlRef view = window.GetControlByID(ControlID(7));
  QWidget* widget = QuoltWidgetOfControl(view.Get());
  EXPECT_EQ(widget->objectName(), QStringLiteral("nibTestView"));
  Rect bounds = view.GetBounds();
  EXPECT_EQ(bounds.left, 20);
  EXPECT_EQ(bounds.top, 124);
  EXPECT_EQ(bounds.right, 280);
  EXPECT_EQ(bounds.bottom, 204);
  EXPECT_TRUE(view.IsVisible());
  EXPECT_EQ(view.GetSuperControl(), window.GetRootView());
  // These two sat in the placeholder and must have moved into the view that replaced it, still
  // visible.
  for (SInt32 inside : {8, 9}) {
    ControlRef subview = window.GetControlByID(ControlID(inside));
    EXPECT_EQ(subview.GetSuperControl(), view) << inside;
    EXPECT_TRUE(subview.IsVisible()) << inside;
  }
  // Measured in the new superview: a subview lying inside bounds that start at 124 could not have
  // a top of 40 if it were counted from the root view.
  EXPECT_EQ(window.GetControlByID(ControlID(9)).GetBounds().top, 40);
  // The placeholder is gone: the ID names one view.
  EXPECT_EQ(window.GetRootView().CountSubControls(), 5);

  window.Show();
  // The grab below needs the view on screen, so a window that never shows ends the test here.
  ASSERT_TRUE(RunLoopUntil([&] { return widget->isVisible(); }));
  QImage shot = QuoltWidgetOfWindow(window.Get())->grab().toImage();
  // Beside the test program, unless QUOLT_SCREENSHOT_DIR names a folder.
  std::string path = "nib-window-with-view.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(shot.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  // The view's own colour inside its bounds, beside the subviews it took over.
  EXPECT_EQ(shot.pixelColor(20 + 240, 124 + 70), kTestViewColour);
  // The bottom edge is at 204. The check above reads y = 194, ten pixels inside, and this one y =
  // 214, ten below, so together they bracket the edge.
  EXPECT_NE(shot.pixelColor(20 + 240, 124 + 90), kTestViewColour);
}

TEST_F(NibTest, AJunkColumnLeavesTheListView) {
  RegisterTestView();
  Utilities::Window window = nib_.CreateWindow("Transfer List");
  ControlRef list = window.GetControlByID(ControlID(10));
  UInt32 count = 0;
  ASSERT_EQ(GetDataBrowserTableViewColumnCount(list.Get(), &count), noErr);
  std::vector<std::string> properties;
  // Columns are asked for by position, so the list also records their order.
  for (UInt32 i = 0; i < count; ++i) {
    DataBrowserPropertyID property = 0;
    ASSERT_EQ(GetDataBrowserTableViewColumnProperty(list.Get(), i, &property), noErr);
    properties.push_back(FourCharCodeToString(property));
  }
  // MakeTestList builds four columns; "kind" has gone and the others keep their order.
  EXPECT_THAT(properties, testing::ElementsAre("name", "size", "date"));
  // What the header shows is what is left.
  auto* view = qobject_cast<QTableView*>(QuoltWidgetOfControl(list.Get()));
  // The loop below goes through this pointer, so a widget of another class must stop the test
  // first.
  ASSERT_NE(view, nullptr);
  QStringList titles;
  for (int section = 0; section < view->model()->columnCount(); ++section)
    titles << view->model()->headerData(section, Qt::Horizontal).toString();
  // The inner parentheses keep the commas between the braces from being read as further macro
  // arguments.
  EXPECT_EQ(titles, (QStringList{"name", "size", "date"}));
  EXPECT_EQ(list.GetSuperControl(), window.GetRootView());
  Rect bounds = list.GetBounds();
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.top, 44);
  EXPECT_EQ(bounds.right, 410);
  EXPECT_EQ(bounds.bottom, 230);
}

TEST_F(NibTest, BothFormsOfAWindowShareItsWorkarounds) {
  RegisterTestView();
  Utilities::Window window = nib_.CreateWindow("Non-compositing Settings");
  EXPECT_EQ(ControlValue<UInt32>(window.GetControlByID(ControlID(3)), "Quol", "TEST"), FOUR_CHAR_CODE("abcd"));
}

TEST_F(NibTest, AWindowWithoutWorkaroundsComesAsItIs) {
  Utilities::Window window = nib_.CreateWindow("Plain");
  EXPECT_EQ(window.GetTitle(), "Plain");
  // Its file marks it modified, and only the closing steps would clear that.
  EXPECT_TRUE(window.IsModified());
  ControlRef field = window.GetControlByID(ControlID(1));
  // Asks whether the property is there at all instead of reading it, since this window is expected
  // to have none.
  EXPECT_FALSE(Utilities::ControlPropertyTag<UInt32>(field, FOUR_CHAR_CODE("Quol"), FOUR_CHAR_CODE("TEST")).Exists());
}

// The window to load, and a part of the text FailureOf must give for it. A part is enough, so
// "assertion: " accepts any logic_error, whatever its message.
struct FailingWindow {
  const char* name;
  const char* failure;
};

// NibTest already derives from testing::Test, so only the parameter interface is added; nib_ and
// TearDown are inherited.
class FailingWindowTest : public NibTest, public testing::WithParamInterface<FailingWindow> {};

TEST_P(FailingWindowTest, AMalformedInstructionStopsTheWindow) {
  RegisterTestView();
  std::string failure = FailureOf([&] { nib_.CreateWindow(GetParam().name); });
  EXPECT_THAT(failure, HasSubstr(GetParam().failure));
}

INSTANTIATE_TEST_SUITE_P(
    Nibs, FailingWindowTest,
    testing::Values(FailingWindow{"Unknown Control Type", "Unknown data type in nib"},
                    FailingWindow{"Window Bool", "Unknown data type in nib"},
                    FailingWindow{"Window Unknown Type", "Unknown data type in nib"},
                    FailingWindow{"Data Not Boolean", "Unknown data type in nib"},
                    FailingWindow{"Unknown Kind", "Unknown window item in nib"},
                    FailingWindow{"Control Bool Value", "bad number"}, FailingWindow{"Bad Number", "bad number"},
                    FailingWindow{"Missing Field", "assertion: "}, FailingWindow{"Missing Control", "OSError -30584"},
                    FailingWindow{"Unknown View Class", "OSError -30584"},
                    FailingWindow{"Missing Column", "OSError -4972"}, FailingWindow{"Not A List", "OSError -4970"}),
    [](const testing::TestParamInfo<FailingWindow>& info) {
      // Test names may not contain blanks, so "Not A List" becomes "NotAList". Window names that
      // differ only in blanks would collide.
      std::string name = info.param.name;
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      return name;
    });

TEST_F(NibTest, MenuInstructionsActOnTheirNeighboursAndGo) {
  Menu menu = nib_.CreateMenu("File");
  EXPECT_EQ(menu.GetTitle(), "File");
  // In a top-level menu the command work-around is an ordinary item.
  EXPECT_THAT(TextsOf(menu), testing::ElementsAre("MenuCommand workaround (do not localize)", "Connect", "Disconnect",
                                                  "", "Recent", "Debug"));
  // Items are counted from 1, so this is the first text in the list above.
  EXPECT_EQ(menu.GetItem(1).GetCommandID(), FOUR_CHAR_CODE("topc"));

  MenuItemRef connect = menu.GetItem(2);
  EXPECT_EQ(connect.GetCommandID(), FOUR_CHAR_CODE("conn"));
  EXPECT_EQ(connect.GetModifiers(), kMenuShiftModifier);
  EXPECT_TRUE(connect.TestAttributes(kMenuItemAttrUseVirtualKey));
  EXPECT_EQ(connect.GetCommandKey(), 0x7D);
  // Command is implied unless kMenuNoCommandModifier is set, which is why the shift modifier alone
  // gives CTRL and SHIFT here. The virtual key 0x7D is the down arrow.
  EXPECT_EQ(ActionOf(connect)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down));

  // Two instructions in a row both act on the item before them.
  MenuItemRef disconnect = menu.GetItem(3);
  EXPECT_EQ(disconnect.GetModifiers(), kMenuNoCommandModifier | kMenuOptionModifier);
  // This key is a character, not a virtual key code, and with the command modifier switched off
  // the shortcut is just ALT and X.
  EXPECT_FALSE(disconnect.TestAttributes(kMenuItemAttrUseVirtualKey));
  EXPECT_EQ(disconnect.GetCommandKey(), UInt16('x'));
  EXPECT_TRUE(disconnect.TestAttributes(kMenuItemAttrDynamic | kMenuItemAttrIncludeInCmdKeyMatching));
  EXPECT_EQ(ActionOf(disconnect)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));

  // A submenu's command work-around gives its command to the item holding it.
  MenuItemRef recent = menu.GetItem(5);
  EXPECT_EQ(recent.GetCommandID(), FOUR_CHAR_CODE("RCNT"));
  EXPECT_THAT(TextsOf(recent.GetSubmenu()), testing::ElementsAre("ftp.example.org"));
  // The work-around item has been removed, so the first ordinary item has moved up to position 1.
  EXPECT_EQ(recent.GetSubmenu().GetItem(1).GetCommandID(), FOUR_CHAR_CODE("recA"));

  MenuRef debug = menu.GetItem(6).GetSubmenu();
  EXPECT_TRUE(debug.TestAttributes(kMenuAttrHidden));
  // The instruction hides the submenu it stands in and must not reach the menu above.
  EXPECT_FALSE(menu.TestAttributes(kMenuAttrHidden));
  EXPECT_THAT(TextsOf(debug), testing::ElementsAre("Dump Menus"));
}

TEST_F(NibTest, MalformedMenuInstructionsStopTheMenu) {
  struct Case {
    const char* menu;
    const char* failure;
  };
  const Case cases[] = {
      // Blanks around "+" make tokens of their own.
      {"Spaced Keys", "Unknown token in menu item command key"},
      {"Unknown Key", "Unknown token in menu item command key"},
      // Before any ordinary item an instruction addresses the place after the last.
      {"Leading Directive", "OSError -5622"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    // Unlike the windows' check, this compares the whole text. EXPECT lets the loop go on to the
    // remaining menus after a failure.
    EXPECT_EQ(FailureOf([&] { nib_.CreateMenu(c.menu); }), c.failure);
  }
}

TEST_F(NibTest, NibsWindowsAndMenusAreFoundByName) {
  EXPECT_THAT(FailureOf([] { IBNib("No Such Nib"); }), HasSubstr("mIBNibRef"));
  EXPECT_EQ(FailureOf([&] { nib_.CreateWindow("No Such Window"); }), "OSError -10962");
  EXPECT_EQ(FailureOf([&] { nib_.CreateMenu("No Such Menu"); }), "OSError -10962");
  // Here the name exists but belongs to the other kind: "File" is a menu and "Plain" a window.
  // That gives a different number from a name not found at all.
  EXPECT_EQ(FailureOf([&] { nib_.CreateWindow("File"); }), "OSError -10961");
  EXPECT_EQ(FailureOf([&] { nib_.CreateMenu("Plain"); }), "OSError -10961");
  // Other nibs of the bundle are there too.
  EXPECT_EQ(IBNib("Toolkit").CreateWindow("Connection").GetTitle(), "ftp.example.org");
}

TEST_F(NibTest, TheBundleListsItsNibsInNameOrder) {
  Whisper::MCFObject<CFArrayRef> urls(CFBundleCopyResourceURLsOfType(CFBundleGetMainBundle(), CFSTR("nib"), nullptr),
                                      true);
  std::vector<std::string> names;
  for (CFIndex i = 0; i < CFArrayGetCount(urls.Get()); ++i) {
    // The array owns this URL, so it may be used only while urls is alive.
    auto url = static_cast<CFURLRef>(CFArrayGetValueAtIndex(urls.Get(), i));
    UInt8 path[4096];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
    std::string text(reinterpret_cast<const char*>(path));
    // Keeps what follows the last slash. Without one, rfind returns npos, adding 1 wraps to 0, and
    // the whole text stays.
    names.push_back(text.substr(text.rfind('/') + 1));
    EXPECT_TRUE(CFURLHasDirectoryPath(url)) << text;
  }
  // A blank sorts before a full stop, so "Text Window.nib" precedes "Text.nib".
  EXPECT_THAT(names, testing::ElementsAre("Text Window.nib", "Text.nib", "Toolkit.nib", "Workarounds.nib"));
}

TEST_F(NibTest, TheMenuBarShowsTheMenuMadeRoot) {
  // The root menu is shared by the whole process. Holding the old one lets the end of the test put
  // it back for the tests that follow.
  Menu before = Menu::RootMenu();
  {
    Menu bar = nib_.SetMenuBar("File");
    Menu root = Menu::RootMenu();
    EXPECT_EQ(root.Get(), bar.Get());
    QList<QAction*> shown = QuoltMenuBar()->actions();
    // Must hold before shown is indexed below.
    ASSERT_EQ(shown.size(), bar.CountItems());
    // The bar's titles carry mnemonics; the menu's own text stays plain.
    EXPECT_EQ(shown[1]->text(), QStringLiteral("&Connect"));
    // Item 2 of the menu is entry 1 of Qt's list, which counts from 0.
    EXPECT_EQ(bar.GetItem(2).GetText(), "Connect");
  }
  ASSERT_EQ(SetRootMenu(before.Get()), noErr);
  EXPECT_EQ(Menu::RootMenu().Get(), before.Get());
}

TEST_F(NibTest, TextWindowsComeFromTheirNib) {
  TextWindowRef text("Server messages", std::nullopt);
  text.Show();
  // Twelve bytes: three digits, a blank, seven letters and the carriage return.
  text.AppendText("230 Welcome\r", 12);
  EXPECT_EQ(text.GetTitle(), "Server messages");
  // The size is in bytes of UTF-16 text, so 12 characters take 24.
  EXPECT_EQ(text.GetDataSize(), 12u * sizeof(UniChar));
  DisposeWindow(text.Get());
}

}  // namespace
