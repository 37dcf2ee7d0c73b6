// Menus and their items: positions, texts, keys, separators, alternates.
#include "tests/ui/ui_test_support.h"
#include "ui/CarbonStatus.h"
#include "ui/Event.h"
#include "ui/Menu.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Utilities {
namespace {

using testing::HasSubstr;

// Looks the action up by position at the moment of the call. An item reference is a menu and an
// index, so after an insertion or erasure before it the same reference can lead to another item's
// action.
QAction* ActionOf(const MenuItemRef& item) { return QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex()); }

// Returns the message of the std::logic_error that the body throws. Another kind of exception
// passes through and fails the test, and a body that returns normally yields "no assertion", which
// a substring check then reports in readable form.
std::string AssertionText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "no assertion";
}

// A test's menus are locals of its body and are destroyed before TearDown runs, so the flush comes
// after those references have been given up.
class MenusTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

// ---- Separators -------------------------------------------------------------------

struct SeparatorCase {
  // Becomes the last part of the generated test name, so it must be unique within the suite and
  // hold only characters that GoogleTest accepts in names.
  const char* name;
  // "-" a separator, "(X" the ordinary item X hidden, "X" shown; a
  // separator hidden beforehand is "(-".
  std::vector<std::string> items;
  // Expected visibility, one entry for each item and in the same order.
  std::vector<bool> shown;
};

class HideRedundantSeparatorsTest : public MenusTest, public testing::WithParamInterface<SeparatorCase> {};

// Checks the separators left visible after one call. In "Mixed" the leading and trailing
// separators go, and of the three between A and C only the first stays, because the hidden B does
// not count as something to separate.
TEST_P(HideRedundantSeparatorsTest, ShowsASeparatorOnlyBetweenShownItems) {
  const SeparatorCase& c = GetParam();
  Menu menu(0, 0);
  // Takes each string by value, since the marker is cut off the copy below.
  for (std::string item : c.items) {
    bool hidden = item[0] == '(';
    // Cutting the parenthesis first turns "(-" into "-", so a hidden separator still passes the
    // separator test on the next lines.
    if (hidden) item.erase(0, 1);
    MenuItemRef added = menu.Append(item == "-" ? "" : item);
    if (item == "-") added.SetAttributes(kMenuItemAttrSeparator, true);
    // Called for shown items too, with false, so each item's starting state is set explicitly.
    added.Hide(hidden);
  }
  menu.HideRedundantSeparators();
  // Must stop the test on a mismatch, because the loop below indexes the expected values by item
  // position.
  ASSERT_EQ(menu.CountItems(), c.shown.size());
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    // Item indexes count from one, the vector from zero.
    size_t i = item.GetIndex() - 1;
    // The menu's own attribute and the Qt action are checked separately, as one could change
    // without the other.
    EXPECT_EQ(!item.TestAttributes(kMenuItemAttrHidden), c.shown[i]) << "item " << i + 1;
    EXPECT_EQ(ActionOf(item)->isVisible(), c.shown[i]) << "item " << i + 1;
  }
}

// Two cases fix what the call may show again: a separator hidden beforehand returns when it stands
// between shown items, while an ordinary item hidden beforehand stays hidden.
INSTANTIATE_TEST_SUITE_P(
    Menus, HideRedundantSeparatorsTest,
    testing::Values(SeparatorCase{"Mixed",
                                  {"-", "A", "-", "-", "(B", "-", "C", "-"},
                                  {false, true, true, false, false, false, true, false}},
                    SeparatorCase{"AllHidden", {"(A", "-", "(B", "-"}, {false, false, false, false}},
                    SeparatorCase{"HiddenSeparatorComesBack", {"A", "(-", "B"}, {true, true, true}},
                    SeparatorCase{"OnlySeparators", {"-", "-"}, {false, false}},
                    SeparatorCase{"HiddenItemsStayHidden", {"A", "(B", "C"}, {true, false, true}}),
    [](const testing::TestParamInfo<SeparatorCase>& info) { return info.param.name; });

// ---- Texts ------------------------------------------------------------------------

struct TextCase {
  const char* name;
  // What the program passes in and must read back unchanged, whatever Qt is given.
  std::string text;
  // When false, an ampersand is ordinary text and the item carries kMenuItemAttrIgnoreMeta.
  bool interpretMetaCharacters;
  // Literal ampersands are doubled here: "R&D; (x)" becomes "R&&D; (x)", since Qt would take a
  // single one as marking D as the mnemonic.
  QString qtText;  // what Qt is given
  QString shown;   // what Qt draws
  // Empty when the text marks no letter of its own.
  QKeySequence mnemonic;
  QKeySequence opened;  // the mnemonic once the menu has shown
};

class MenuTextTest : public MenusTest, public testing::WithParamInterface<TextCase> {};

TEST_P(MenuTextTest, TextsWithoutMetacharactersShowLiterally) {
  const TextCase& c = GetParam();
  Menu menu(0, 0);
  // Gives the insertion below something to push down; the last check expects it at position 2.
  menu.Append("First");
  // Both roads: inserting, and setting the text of an item.
  MenuItemRef inserted = menu.insert(menu.begin(), c.text, c.interpretMetaCharacters);
  // Starts with another text, so that only SetText can bring about the expected one.
  MenuItemRef set = menu.Append("placeholder");
  set.SetText(c.text, c.interpretMetaCharacters);
  for (const MenuItemRef& item : {inserted, set}) {
    EXPECT_EQ(item.GetText(), c.text);
    EXPECT_EQ(item.TestAttributes(kMenuItemAttrIgnoreMeta), !c.interpretMetaCharacters);
    QAction* action = ActionOf(item);
    EXPECT_EQ(action->text(), c.qtText);
    // No icon text is set here, so Qt derives it from the text: mnemonic markers are dropped and
    // doubled ampersands become single ones.
    EXPECT_EQ(action->iconText(), c.shown);
    // Qt returns Alt with the letter after a single ampersand and an empty sequence for doubled
    // ones, which shows that no literal ampersand was taken as a marker.
    EXPECT_EQ(QKeySequence::mnemonic(action->text()), c.mnemonic);
  }
  EXPECT_EQ(menu.GetItem(2).GetText(), "First");
}

// An open menu gives each item a mnemonic; the program still reads its own
// text back, a person sees the text as given, and a literal "&" never
// becomes the mnemonic.
TEST_P(MenuTextTest, AMnemonicGivenAsTheMenuOpensIsNoPartOfTheText) {
  const TextCase& c = GetParam();
  Menu menu(0, 0);
  MenuItemRef item = menu.Append(c.text, c.interpretMetaCharacters);
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  // The second opening starts from an action that already has a mnemonic. It must neither gain
  // another nor let the first leak into the text that is read back.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    // popup returns at once, so the loop has to run until the menu is really visible.
    qmenu->popup(QPoint(10, 10));
    ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
    QAction* action = ActionOf(item);
    // For "R&D; (x)" this is Alt+R, the first letter and not the D after the ampersand; "&Open"
    // keeps the Alt+O it came with.
    EXPECT_EQ(QKeySequence::mnemonic(action->text()), c.opened);
    EXPECT_EQ(item.GetText(), c.text);
    EXPECT_EQ(QuoltShownTextOfAction(action), c.shown);
    qmenu->close();
    // The menu has to be closed before the next round, or popup would not count as a new opening.
    ASSERT_TRUE(RunLoopUntil([&] { return !qmenu->isVisible(); }));
  }
  // Its text set again, with metacharacters now, reads back as given.
  item.SetText(c.text, !c.interpretMetaCharacters);
  EXPECT_EQ(item.GetText(), c.text);
}

// "a&&b" taken literally has both ampersands doubled, giving four for Qt and two on screen. "&&B"
// with metacharacters is already escaped, so Qt gets it unchanged and draws "&B".
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuTextTest,
    testing::Values(TextCase{"FolderName", "R&D; (x)", false, "R&&D; (x)", "R&D; (x)", QKeySequence(),
                             QKeySequence(Qt::ALT | Qt::Key_R)},
                    TextCase{"DoubledAmpersand", "a&&b", false, "a&&&&b", "a&&b", QKeySequence(),
                             QKeySequence(Qt::ALT | Qt::Key_A)},
                    TextCase{"LiteralAmpersand", "&&B", true, "&&B", "&B", QKeySequence(),
                             QKeySequence(Qt::ALT | Qt::Key_B)},
                    TextCase{"OwnMnemonic", "&Open", true, "&Open", "Open", QKeySequence(Qt::ALT | Qt::Key_O),
                             QKeySequence(Qt::ALT | Qt::Key_O)},
                    TextCase{"Plain", "Plain", false, "Plain", "Plain", QKeySequence(),
                             QKeySequence(Qt::ALT | Qt::Key_P)}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// ---- Keys -------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  // Says how the key is read: as a virtual key code when true, as a character when false.
  bool virtualKey;
  UInt16 key;
  // Command is implied. It is left out only when kMenuNoCommandModifier is among the bits, so
  // kMenuNoModifiers still expects Ctrl in the sequence.
  UInt8 modifiers;
  // Command appears as Ctrl, option as Alt and control as Meta.
  QKeySequence expected;
};

class MenuKeyTest : public MenusTest, public testing::WithParamInterface<KeyCase> {};

// The attribute, key and modifiers are set one after another and the shortcut is read at the end,
// so the sequence has to follow modifiers that arrive after the key.
TEST_P(MenuKeyTest, KeysKeepTheirCodesAndGetTheMatchingSequence) {
  const KeyCase& c = GetParam();
  Menu menu(0, 0);
  MenuItemRef item = menu.Append("Item");
  item.SetAttributes(kMenuItemAttrUseVirtualKey, c.virtualKey);
  item.SetCommandKey(c.key);
  item.SetModifiers(c.modifiers);
  EXPECT_EQ(item.GetCommandKey(), c.key);
  EXPECT_EQ(item.GetModifiers(), c.modifiers);
  EXPECT_EQ(item.TestAttributes(kMenuItemAttrUseVirtualKey), c.virtualKey);
  // On failure the actual shortcut is printed as words.
  EXPECT_EQ(ActionOf(item)->shortcut(), c.expected) << ActionOf(item)->shortcut().toString().toStdString();
}

// A virtual key code of zero is a real key, A, and must not be mistaken for "no key". The code
// 0x7F has no matching Qt key: the shortcut stays empty, yet the item still returns the code.
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuKeyTest,
    testing::Values(
        KeyCase{"CommandShiftDown", true, 0x7D, kMenuShiftModifier, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down)},
        KeyCase{"CommandQ", false, 'q', kMenuNoModifiers, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        KeyCase{"OptionLeftWithoutCommand", true, 0x7B, kMenuOptionModifier | kMenuNoCommandModifier,
                QKeySequence(Qt::ALT | Qt::Key_Left)},
        KeyCase{"ControlN", false, 'N', kMenuControlModifier, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_N)},
        KeyCase{"CommandReturn", true, 0x24, kMenuNoModifiers, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        KeyCase{"VirtualA", true, 0x00, kMenuNoModifiers, QKeySequence(Qt::CTRL | Qt::Key_A)},
        KeyCase{"UnknownVirtualKey", true, 0x7F, kMenuNoModifiers, QKeySequence()}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---- Option alternates --------------------------------------------------------------

void PressModifier(QMenu* menu, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers held) {
  // The event can live on the stack because sendEvent delivers it before returning and does not
  // take ownership.
  QKeyEvent event(type, key, held);
  QCoreApplication::sendEvent(menu, &event);
}

// Close and Close All follow each other and share the key 'w', so they form one group of which a
// single item shows at a time. The items around them must keep their visibility throughout.
TEST_F(MenusTest, AnOptionAlternateShowsWhileOptionIsHeld) {
  Menu menu(0, 0);
  MenuItemRef other = menu.Append("Other");
  MenuItemRef plain = menu.Append("Close");
  plain.SetCommandKey('w');
  MenuItemRef alternate = menu.Append("Close All");
  alternate.SetCommandKey('w');
  alternate.SetModifiers(kMenuOptionModifier);
  // The dynamic attribute, together with the same key and different modifiers, makes this item an
  // alternate of the one before it.
  alternate.SetAttributes(kMenuItemAttrDynamic, true);
  // A later item with the same key that is no alternate stays alone.
  MenuItemRef separate = menu.Append("Not an alternate");
  separate.SetCommandKey('w');
  separate.SetModifiers(kMenuShiftModifier);
  // This item is dynamic and shares the key as well, so only kMenuItemAttrNotPreviousAlternate
  // keeps it out of the group.
  separate.SetAttributes(kMenuItemAttrDynamic | kMenuItemAttrNotPreviousAlternate, true);

  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->popup(QPoint(10, 10));
  ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  // Reads the visibility of the actions in item order: Other, Close, Close All, Not an alternate.
  auto shown = [&] {
    std::vector<bool> visible;
    for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) visible.push_back(ActionOf(item)->isVisible());
    return visible;
  };
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, false, true}));

  PressModifier(qmenu, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, true}));
  // Implied command gives Ctrl and option gives Alt, so the shortcut includes the modifier that
  // brought the item up.
  EXPECT_EQ(ActionOf(alternate)->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W));

  // The release event still carries Alt among its modifiers, so those flags alone cannot tell the
  // menu that Option is up.
  PressModifier(qmenu, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, false, true}));

  // An alternate group never shows an item hidden on purpose.
  alternate.Hide();
  PressModifier(qmenu, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_FALSE(ActionOf(alternate)->isVisible());
  // Close still gives way while Option is held, although its alternate is hidden: neither item of
  // the group shows then.
  EXPECT_FALSE(ActionOf(plain)->isVisible());
  EXPECT_TRUE(ActionOf(other)->isVisible());
  qmenu->close();
}

// ---- Positions, commands and submenus --------------------------------------------------

TEST_F(MenusTest, PositionsMoveAndMeasureWithinOneMenu) {
  Menu menu(0, 0);
  for (const char* text : {"a", "b", "c"}) menu.Append(text);
  // Positions run from 1 to one past the last item, so with three items end is 4 and the
  // difference is 3.
  EXPECT_EQ(menu.end() - menu.begin(), 3);
  EXPECT_EQ((menu.begin() + 2).GetText(), "c");
  EXPECT_EQ((menu.end() - 3).GetText(), "a");
  MenuItemRef position = menu.end();
  --position;
  EXPECT_EQ(position.GetText(), "c");

  // Inserting before a position makes it name the new item.
  MenuItemRef second = menu.GetItem(2);
  MenuItemRef inserted = menu.insert(second, "new", true);
  // Both references mean position 2 of the same menu and so are equal. The former second item,
  // "b", has moved to position 3.
  EXPECT_EQ(inserted, second);
  std::vector<std::string> texts;
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) texts.push_back(item.GetText());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "new", "b", "c"}));

  Menu other(0, 0);
  other.Append("x");
  // The expected strings in these checks quote the asserted conditions, so renaming a parameter in
  // those operations means changing the string here.
  EXPECT_THAT(AssertionText([&] { (void)(menu.begin() - other.begin()); }),
              HasSubstr("inLeft->GetMenu() == inRight->GetMenu()"));
  EXPECT_THAT(AssertionText([&] { menu.insert(other.begin(), "y", true); }),
              HasSubstr("*this == inInsertAt->GetMenu()"));
  // The range itself is at fault here, with its ends in two menus; the insertion point is a valid
  // one.
  EXPECT_THAT(AssertionText([&] { menu.copy(menu.begin(), other.end(), menu.end()); }),
              HasSubstr("inFirst->GetMenu() == inLast->GetMenu()"));
}

// The search counts matches in reading order and enters a submenu when it reaches its parent. The
// submenu's "second" is therefore match 2, ahead of "third", which follows the parent in the outer
// menu.
TEST_F(MenusTest, CommandsAreFoundInTheMenuAndItsSubmenus) {
  constexpr MenuCommand kCommand = FOUR_CHAR_CODE("Tst1");
  Menu menu(0, 0);
  Menu submenu(0, 0);
  menu.Append("first").SetCommandID(kCommand);
  MenuItemRef parent = menu.Append("parent");
  parent.SetSubmenu(submenu);
  submenu.Append("none");
  submenu.Append("second").SetCommandID(kCommand);
  menu.Append("third").SetCommandID(kCommand);

  EXPECT_TRUE(parent.HasSubmenu());
  EXPECT_FALSE(menu.begin().HasSubmenu());
  EXPECT_EQ(parent.GetSubmenu(), submenu);
  EXPECT_EQ(menu.GetItemWithCommandID(kCommand).GetText(), "first");
  MenuItemRef second = menu.GetItemWithCommandID(kCommand, 2);
  // The result refers to the submenu that holds the item, not to the menu that was searched.
  EXPECT_EQ(second.GetMenu(), submenu);
  EXPECT_EQ(second.GetText(), "second");
  EXPECT_EQ(menu.GetItemWithCommandID(kCommand, 3).GetText(), "third");
  // Two ways to miss: the Find form returns an empty optional, the Get form below throws OSError.
  EXPECT_FALSE(menu.FindItemWithCommandID(kCommand, 4).has_value());
  EXPECT_THROW(menu.GetItemWithCommandID(FOUR_CHAR_CODE("None")), OSError);

  parent.SetCommandID(FOUR_CHAR_CODE("Subm"));
  // The parent item's own command leads to the menu attached to it.
  EXPECT_EQ(menu.GetSubmenuOfCommand(FOUR_CHAR_CODE("Subm")), submenu);
  EXPECT_EQ(ActionOf(parent)->menu<QMenu*>(), QuoltQMenuOfMenu(submenu.Get()));
}

TEST_F(MenusTest, CopiedItemsKeepTextCommandKeyAndSubmenu) {
  Menu source(0, 0);
  Menu submenu(0, 0);
  source.Append("skip");
  MenuItemRef keyed = source.Append("Keyed");
  keyed.SetCommandID(FOUR_CHAR_CODE("Kyd "));
  keyed.SetCommandKey('k');
  MenuItemRef parent = source.Append("Parent");
  parent.SetSubmenu(submenu);

  Menu dest(0, 0);
  dest.Append("before");
  dest.Append("after");
  // Copies the half-open range Keyed and Parent to the place before "after", so the result reads
  // before, Keyed, Parent, after.
  dest.copy(source.begin() + 1, source.end(), dest.begin() + 1);
  ASSERT_EQ(dest.CountItems(), 4);
  MenuItemRef copy = dest.GetItem(2);
  EXPECT_EQ(copy.GetText(), "Keyed");
  EXPECT_EQ(copy.GetCommandID(), FOUR_CHAR_CODE("Kyd "));
  EXPECT_EQ(copy.GetCommandKey(), 'k');
  // The copy needs a shortcut on its own action, not just the stored key.
  EXPECT_EQ(ActionOf(copy)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
  // The submenu is shared and not duplicated: both parents name the same menu.
  EXPECT_EQ(dest.GetItem(3).GetSubmenu(), submenu);
  EXPECT_EQ(dest.GetItem(4).GetText(), "after");
}

TEST_F(MenusTest, ErasingRunsDisposeActionsWhileTheItemsAreThere) {
  Menu menu(0, 0);
  for (const char* text : {"a", "b", "c", "d"}) menu.Append(text);
  // The dispose actions write here, and this vector is destroyed before the menu declared above
  // it. The clear at the end makes the last of them run while it still exists.
  std::vector<std::string> seen;
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    MenuItemExternalProperty property(item, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TeST"));
    property.Set(1, "x");
    // Positions move as items go: the text is taken now.
    property.AddDisposeAction(
        [&seen, &menu, text = item.GetText()] { seen.push_back(text + "/" + std::to_string(menu.CountItems())); });
  }
  // Removes b and c. Both actions see four items, so the whole range is announced before the first
  // item leaves the menu.
  menu.erase(menu.begin() + 1, menu.begin() + 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"b/4", "c/4"}));
  menu.erase(menu.begin());
  // Only a and d were left, and a is still counted when its action runs.
  EXPECT_EQ(seen.back(), "a/2");
  menu.clear();
  EXPECT_EQ(seen.back(), "d/1");
  EXPECT_EQ(menu.CountItems(), 0);
}

// ---- Item state ------------------------------------------------------------------------

TEST_F(MenusTest, EnablingShowingAndMarksReachTheAction) {
  Menu menu(0, 0);
  MenuItemRef item = menu.Append("Item");
  // Fetched once and used to the end, so the changes below have to reach this same action instead
  // of replacing it.
  QAction* action = ActionOf(item);
  item.Disable();
  EXPECT_FALSE(item.IsEnabled());
  EXPECT_FALSE(action->isEnabled());
  item.Enable();
  EXPECT_TRUE(item.IsEnabled());
  EXPECT_TRUE(action->isEnabled());

  item.Hide();
  EXPECT_TRUE(item.TestAttributes(kMenuItemAttrHidden));
  EXPECT_FALSE(action->isVisible());
  item.Show();
  EXPECT_TRUE(action->isVisible());

  // Qt disables a hidden action; the item keeps its own state through that,
  // whichever order the two changes come in.
  item.Hide();
  item.Enable();
  // Enabled while hidden: the new state must take effect when the item comes back.
  item.Show();
  EXPECT_TRUE(item.IsEnabled());
  EXPECT_TRUE(action->isEnabled());
  item.Disable();
  item.Hide();
  item.Show();
  // Disabled before hiding: showing the item must not let Qt enable it again.
  EXPECT_FALSE(action->isEnabled());
  item.Enable();

  EXPECT_FALSE(item.IsChecked());
  item.SetChecked(true);
  EXPECT_TRUE(item.IsChecked());
  // Being checked is stored as the item's mark, the same field that SetMark changes.
  EXPECT_EQ(item.GetMark(), checkMark);
  EXPECT_TRUE(action->isChecked());
  item.SetChecked(false);
  EXPECT_FALSE(action->isChecked());
  item.SetMark(diamondMark);
  // With any mark other than none or the check mark, IsChecked has no yes or no to give and
  // asserts.
  EXPECT_THAT(AssertionText([&] { item.IsChecked(); }), HasSubstr("mark == noMark or mark == checkMark"));

  // The menu has one item, so position 2 names nothing.
  EXPECT_THROW(menu.GetItem(2).Enable(), OSError);
}

TEST_F(MenusTest, MenuAttributesAndShowing) {
  Menu root = Menu::RootMenu();
  Menu menu(0, 0);
  // The title goes in through the C call and is read through the wrapper, so both must work on the
  // same menu.
  ThrowIfOSStatus(SetMenuTitleWithCFString(menu.Get(), Whisper::MakeCFString("Files").Get()));
  EXPECT_EQ(menu.GetTitle(), "Files");
  MenuItemRef bar = root.Append("Files");
  bar.SetSubmenu(menu);
  // The menu bar lists the root menu's menus.
  QMenuBar* menuBar = QuoltMenuBar();
  ASSERT_TRUE(menuBar->actions().contains(ActionOf(bar)));

  menu.SetAttributes(kMenuAttrAutoDisable, true);
  EXPECT_TRUE(menu.TestAttributes(kMenuAttrAutoDisable));
  // Several bits passed together must all be set for a true result; here only one of the two is.
  EXPECT_FALSE(menu.TestAttributes(kMenuAttrAutoDisable | kMenuAttrHidden));
  menu.Show(false);
  EXPECT_TRUE(menu.TestAttributes(kMenuAttrHidden));
  menu.Show(true);
  EXPECT_FALSE(menu.TestAttributes(kMenuAttrHidden));
  // The root menu outlives this test, so the item added to it has to be removed again.
  root.erase(bar);
  // Comparing the two counts holds whatever else the root menu contains.
  EXPECT_EQ(menuBar->actions().size(), root.CountItems());
}

// ---- Populating and the description -----------------------------------------------------

TEST_F(MenusTest, UpdatePopulatesTheMenuAndItsSubmenusAsTheMenuBarWould) {
  Menu menu(0, 0);
  Menu submenu(0, 0);
  menu.Append("plain");
  menu.Append("parent").SetSubmenu(submenu);
  // One entry for each populate event, in order of arrival: the menu it names and the context it
  // gives.
  std::vector<std::pair<::MenuRef, UInt32>> populated;
  static const EventTypeSpec type = {kEventClassMenu, kEventMenuPopulate};
  for (const MenuRef* target : {static_cast<const MenuRef*>(&menu), static_cast<const MenuRef*>(&submenu)}) {
    target->InstallHandler(1, &type, [&populated](EventRef event, EventHandlerCallRef, EventHandlerRef) {
      ::MenuRef which = nullptr;
      UInt32 context = 0;
      // If the parameter were missing, the null and zero set above would remain and the comparison
      // at the end would fail.
      GetEventParameter(event.Get(), kEventParamDirectObject, typeMenuRef, nullptr, sizeof which, nullptr, &which);
      GetEventParameter(event.Get(), kEventParamMenuContext, typeUInt32, nullptr, sizeof context, nullptr, &context);
      populated.emplace_back(which, context);
      return true;
    });
  }
  menu.Update();
  // The menu comes before its submenu, both with the menu bar's context, although neither has been
  // opened.
  EXPECT_EQ(populated, (std::vector<std::pair<::MenuRef, UInt32>>{{menu.Get(), kMenuContextMenuBarTracking},
                                                                  {submenu.Get(), kMenuContextMenuBarTracking}}));
}

TEST_F(MenusTest, TheDescriptionListsItemsAndSubmenusFourBlanksALevel) {
  Menu menu(0, 0);
  Menu submenu(0, 0);
  MenuItemRef open = menu.Append("Open");
  open.SetCommandKey('o');
  open.SetCommandID(FOUR_CHAR_CODE("open"));
  MenuItemRef down = menu.Append("Down");
  down.SetAttributes(kMenuItemAttrUseVirtualKey | kMenuItemAttrDynamic, true);
  down.SetCommandKey(0x7D);
  // Without command the key line starts at shift. The virtual key is written as a decimal number,
  // so 0x7D appears as 125.
  down.SetModifiers(kMenuShiftModifier | kMenuOptionModifier | kMenuControlModifier | kMenuNoCommandModifier);
  MenuItemRef parent = menu.Append("More");
  parent.SetSubmenu(submenu);
  submenu.SetAttributes(kMenuAttrAutoDisable, true);
  submenu.Append("Inner").Disable();

  std::ostringstream description;
  WriteMenuDescription(description, menu);
  std::ostringstream address;
  // The submenu's address differs from run to run, so the expected text takes it from the same
  // pointer.
  address << static_cast<const void*>(submenu.Get());
  // Attribute lines stand two blanks deeper than what they describe. The submenu's own attributes
  // are therefore at two, its items at four and an item's attributes at six.
  EXPECT_EQ(description.str(),
            "\"Open\"\n"
            "command + o\n"
            "Command ID: open\n"
            "\"Down\"\n"
            "shift + option + control + 125\n"
            "  (kMenuItemAttrDynamic, kMenuItemAttrUseVirtualKey)\n"
            "\"More\"\n"
            "Submenu: " +
                address.str() +
                "\n"
                "  (kMenuAttrAutoDisable)\n"
                "    \"Inner\"\n"
                "      (kMenuItemAttrDisabled)\n");
}

TEST_F(MenusTest, TheEnablingShortcutNeverSwallowsOnThisSystem) {
  Menu menu(0, 0);
  menu.Append("Item");
  int updates = 0;
  static const EventTypeSpec type = {kEventClassMenu, kEventMenuEnableItems};
  // Installed first, so it runs after the shortcut's handler, when that
  // lets the request through.
  menu.InstallHandler(1, &type, [&updates](EventRef, EventHandlerCallRef, EventHandlerRef) {
    ++updates;
    return true;
  });
  InstallMenuEnablingShortcut(menu);
  // Sent three times, because a shortcut that swallowed only repeated requests would still let the
  // first one through.
  for (int i = 0; i < 3; ++i) menu.SendEvent(Event::Create(kEventClassMenu, kEventMenuEnableItems));
  EXPECT_EQ(updates, 3);
}

// ---- Key equivalents -----------------------------------------------------------------

// An item's state is brought up to date before its key is matched, as its
// menu's opening would: a key reaches an item that was left disabled since
// the menu last opened, and never one that has become disabled since.
TEST_F(MenusTest, AKeyEquivalentAsksForTheItemsStateFirst) {
  Menu menu(0, 0);
  MenuItemRef item = menu.Append("New");
  item.SetCommandID(FOUR_CHAR_CODE("new "));
  item.SetCommandKey('N');
  // The answer the update handler gives, changed for each case below.
  bool allowed = false;
  int chosen = 0;
  menu.InstallCommandUpdateHandler(FOUR_CHAR_CODE("new "), [&](const HICommandExtended& command) {
    // Without a menu the request is not about a menu item; returning false leaves it unhandled.
    if (command.source.menu.menuRef == nullptr) return false;
    // Sets the state from scratch each time, so nothing of the earlier state survives the update.
    EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
    if (!allowed) DisableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
    return true;
  });
  menu.InstallCommandHandler(FOUR_CHAR_CODE("new "), [&](const HICommandExtended&) {
    ++chosen;
    return true;
  });

  QWidget window;
  // The window is the parent and deletes the bar, so the bar needs no deletion here.
  auto* bar = new QMenuBar(&window);
  bar->addMenu(QuoltQMenuOfMenu(menu.Get()));
  window.show();
  window.activateWindow();
  // Qt matches the shortcuts of a menu bar only while its window is active, so no key may be sent
  // before this.
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == &window; }));

  struct Case {
    bool left_enabled, allowed;
    // A running total over the cases, not a count for one of them: it stays at 1 through the two
    // refusals and reaches 2 in the last case.
    int chosen_after;
  };
  // The first two cases set the old state against the new answer. An item left disabled but
  // allowed runs, and one left enabled but refused does not.
  for (const Case& c : {Case{false, true, 1}, Case{true, false, 1}, Case{false, false, 1}, Case{true, true, 2}}) {
    SCOPED_TRACE(testing::Message() << "left enabled " << c.left_enabled << ", allowed " << c.allowed);
    item.Enable(c.left_enabled);
    allowed = c.allowed;
    // The item's state is asked while the key is handled; its command runs
    // once the key has been handled.
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    // Delivers the queued command before the count is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(chosen, c.chosen_after);
    // The item ends in the state the handler gave, whatever it was before the key.
    EXPECT_EQ(item.IsEnabled(), c.allowed);
  }
}

}  // namespace
}  // namespace Utilities
