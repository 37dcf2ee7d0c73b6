// The program's reader of its window and menu files, held to Designer's own
// loader: every file of the bundle (and of the test bundle) must come out as
// the same tree of widgets, actions and values.
#include "platform/HIToolbox/FormReader.h"
#include "platform/HIToolbox/HIToolbox.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QLayout>
#include <QMenu>
#include <QMetaProperty>
#include <QTabWidget>
#include <QUiLoader>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints a value through QDebug, which names the type beside the value: the number 5 comes out as
// QVariant(int, 5). The QDebug object is a temporary, so its stream is flushed into the string by
// the end of that statement, before the string is returned.
std::string Shown(const QVariant& value) {
  QString text;
  QDebug(&text) << value;
  return text.toStdString();
}

// Walks two trees side by side and notes every difference, with the path of
// object names that leads to it.
class TreeComparison {
 public:
  // Filled in the order of the walk, so the front entry is the first place where the trees part.
  // It stays empty when they agree.
  std::vector<std::string> differences;

  // Compares one pair of objects and then, by recursion, their children. The path grows by class
  // and name at each step, as in /QDialog:Sheet/QLabel:caption, and is built from Designer's side,
  // so it shows what was expected there. A pair of different class or name gets one note and is
  // not looked into further.
  void Objects(const QObject* ours, const QObject* theirs, const std::string& path) {
    std::string here = path + "/" + theirs->metaObject()->className() + ":" + theirs->objectName().toStdString();
    if (std::strcmp(ours->metaObject()->className(), theirs->metaObject()->className()) != 0 ||
        ours->objectName() != theirs->objectName())
      return Note(here, std::string("is ") + ours->metaObject()->className() + ":" + ours->objectName().toStdString());
    Properties(ours, theirs, here);
    // The casts test Designer's object alone. Ours can be cast statically because a pair with
    // different class names has already returned above; without that check these casts would be
    // undefined.
    if (auto* widget = qobject_cast<const QWidget*>(theirs)) Widgets(static_cast<const QWidget*>(ours), widget, here);
    if (auto* layout = qobject_cast<const QLayout*>(theirs)) Layouts(static_cast<const QLayout*>(ours), layout, here);
    if (auto* action = qobject_cast<const QAction*>(theirs)) {
      auto* mine = static_cast<const QAction*>(ours);
      // Whether an action is a separator or opens a submenu is not among its Qt properties, so the
      // property walk would miss both.
      Same(here + " separator", mine->isSeparator(), action->isSeparator());
      Same(here + " submenu", MenuName(mine), MenuName(action));
    }
    const QObjectList a = ours->children();
    // A copy of the list, so that taking the watcher out changes the comparison and not the tree
    // itself.
    QObjectList b = theirs->children();
    // Designer's loader leaves a watcher of language changes to translate the
    // texts again; the program translates through its string tables.
    b.removeIf(
        [](const QObject* child) { return std::strstr(child->metaObject()->className(), "TranslationWatcher"); });
    // Children are paired by position, so their order counts too. With different numbers of them
    // the pairs would be out of step and the index could run past the shorter list, hence the
    // return.
    if (!Same(here + " children", a.size(), b.size())) return;
    for (qsizetype i = 0; i < a.size(); ++i) Objects(a[i], b[i], here);
  }

 private:
  void Note(const std::string& where, const std::string& what) { differences.push_back(where + ": " + what); }

  // Notes a difference and also tells the caller whether the two were equal. Callers that go on to
  // index both sides rely on that answer to stop when the counts differ.
  template <class T>
  bool Same(const std::string& where, const T& ours, const T& theirs) {
    if (ours == theirs) return true;
    Note(where, Shown(QVariant::fromValue(ours)) + " instead of " + Shown(QVariant::fromValue(theirs)));
    return false;
  }

  // Gives the name of the submenu an action opens, or an empty string when it opens none, so that
  // the two sides can be compared as plain strings.
  static QString MenuName(const QAction* action) {
    auto* menu = action->menu<QMenu*>();
    return menu != nullptr ? menu->objectName() : QString();
  }

  // Every readable property of the class, and every dynamic one.
  void Properties(const QObject* ours, const QObject* theirs, const std::string& here) {
    // One meta-object serves both sides, because Objects has already found the class names equal.
    // Its property count takes in the inherited properties as well.
    const QMetaObject* meta = theirs->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
      QMetaProperty property = meta->property(i);
      // Icons and the like cannot be compared; the forms give none.
      if (!property.isReadable() || !property.metaType().isEqualityComparable()) continue;
      QVariant a = property.read(ours), b = property.read(theirs);
      if (a != b) Note(here + "." + property.name(), Shown(a) + " instead of " + Shown(b));
    }
    QList<QByteArray> names = theirs->dynamicPropertyNames();
    // The names are compared as a list, so the order in which the properties were set matters as
    // well as which ones there are.
    if (!Same(here + " dynamic properties", ours->dynamicPropertyNames(), names)) return;
    for (const QByteArray& name : names) {
      QVariant a = ours->property(name.constData()), b = theirs->property(name.constData());
      // Same type as well as same value: a number read as a string is not the same.
      if (a.metaType() != b.metaType() || a != b)
        Note(here + "." + name.toStdString(), Shown(a) + " instead of " + Shown(b));
    }
  }

  // Compares what a widget holds beyond its properties: window state, the actions added to it, and
  // the contents of combo boxes and tab widgets.
  void Widgets(const QWidget* ours, const QWidget* theirs, const std::string& here) {
    Same(here + " window flags", int(ours->windowFlags()), int(theirs->windowFlags()));
    // The forms are compared without being shown, so isVisible would be false throughout. isHidden
    // still tells a child that was hidden on purpose from one that would appear with its window.
    Same(here + " hidden", ours->isHidden(), theirs->isHidden());
    // Qt sets this attribute once a widget has been given an explicit position. Two windows can
    // have equal geometry and still differ here.
    Same(here + " moved", ours->testAttribute(Qt::WA_Moved), theirs->testAttribute(Qt::WA_Moved));
    // The actions in the order they were added, which is the order a menu shows them in. This is a
    // different list from the children, where an action stands under the object that owns it.
    const QList<QAction*> a = ours->actions(), b = theirs->actions();
    if (Same(here + " actions", a.size(), b.size()))
      for (qsizetype i = 0; i < a.size(); ++i) Objects(a[i], b[i], here + " action " + std::to_string(i));
    // The texts of the items live in the combo box's model and are not properties, so they are
    // read one by one.
    if (auto* combo = qobject_cast<const QComboBox*>(theirs)) {
      auto* mine = static_cast<const QComboBox*>(ours);
      if (Same(here + " items", mine->count(), combo->count()))
        for (int i = 0; i < combo->count(); ++i) Same(here + " item", mine->itemText(i), combo->itemText(i));
    }
    // Titles belong to the tab widget rather than to the pages. Checking the page's name beside
    // its title shows that the right page sits behind the right tab.
    if (auto* tabs = qobject_cast<const QTabWidget*>(theirs)) {
      auto* mine = static_cast<const QTabWidget*>(ours);
      if (Same(here + " tabs", mine->count(), tabs->count()))
        for (int i = 0; i < tabs->count(); ++i) {
          Same(here + " tab title", mine->tabText(i), tabs->tabText(i));
          Same(here + " tab page", mine->widget(i)->objectName(), tabs->widget(i)->objectName());
        }
    }
  }

  // Compares a layout's margins and the order of its items. An item that holds no widget, such as
  // a nested layout, counts as an empty name here; the nested layout itself is reached as a child
  // of this one.
  void Layouts(const QLayout* ours, const QLayout* theirs, const std::string& here) {
    Same(here + " margins", ours->contentsMargins(), theirs->contentsMargins());
    if (!Same(here + " items", ours->count(), theirs->count())) return;
    for (int i = 0; i < theirs->count(); ++i) {
      QWidget* a = ours->itemAt(i)->widget();
      QWidget* b = theirs->itemAt(i)->widget();
      Same(here + " item", a != nullptr ? a->objectName() : QString(), b != nullptr ? b->objectName() : QString());
    }
  }
};

// Every form the program and its tests load.
std::vector<QString> AllForms() {
  std::vector<QString> files;
  // The variable has to be set for the run. Without it the root is empty and the walk looks for
  // its folders at the top of the file system.
  QString root = QString::fromUtf8(std::getenv("QUOLT_SOURCE_DIR"));
  for (const QString& folder :
       {root + QStringLiteral("/resources/English.lproj"), root + QStringLiteral("/tests/data/bundle/English.lproj")}) {
    QDirIterator found(folder, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) files.push_back(found.next());
  }
  // A directory walk promises no order. Sorting makes the forms come in the same order on every
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

// Designer's loader, without the plug-ins it would load (one brings a whole
// scene graph); the forms use none.
std::unique_ptr<QWidget> LoadWithDesignersLoader(QFile& file) {
  // The library paths belong to the whole application. They are emptied just while the loader is
  // constructed, since that is when it looks for plug-ins, and put back before the form is loaded.
  const QStringList folders = QCoreApplication::libraryPaths();
  QCoreApplication::setLibraryPaths({});
  QUiLoader loader;
  QCoreApplication::setLibraryPaths(folders);
  // Loaded without a parent, so the returned pointer owns the top widget and, through it, the
  // whole tree.
  return std::unique_ptr<QWidget>(loader.load(&file, nullptr));
}

TEST(HIToolboxFormReader, EveryFormIsTheTreeDesignersLoaderMakes) {
  const std::vector<QString> files = AllForms();
  // The bundle's forms are there to compare: an empty walk would prove nothing.
  ASSERT_GE(std::count_if(files.begin(), files.end(),
                          [](const QString& file) { return file.contains(QLatin1String("/resources/")); }),
            58);
  for (const QString& path : files) {
    SCOPED_TRACE(path.toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString error;
    std::unique_ptr<QWidget> ours = hitoolbox::ReadForm(file, &error);
    ASSERT_NE(ours, nullptr) << error.toStdString();
    // The program's reader has used up the file, so Designer's loader must be sent back to its
    // start.
    file.seek(0);
    std::unique_ptr<QWidget> theirs = LoadWithDesignersLoader(file);
    ASSERT_NE(theirs, nullptr);
    TreeComparison comparison;
    comparison.Objects(ours.get(), theirs.get(), "");
    // The message is put together just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(comparison.differences.empty())
        << comparison.differences.size() << " differences, the first: " << comparison.differences.front();
  }
}

// The top widget is left open, so a case can put its fault inside an otherwise good dialog.
// kFormEnd closes it.
constexpr const char* kFormStart = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <widget class="QDialog" name="Sheet">
  <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>100</height></rect></property>
  <widget class="QLabel" name="caption">
   <property name="controlID"><number>1</number></property>
   <property name="text"><string>Name:</string></property>
  </widget>
)";
constexpr const char* kFormEnd = " </widget>\n</ui>\n";

// The form with plain widgets nested inside its top one, levels deep in all.
std::string NestedForm(int levels) {
  std::string inner;
  // The dialog of kFormStart is the first level, so the loop starts at 1: for 64 levels it adds 63
  // widgets.
  for (int i = 1; i < levels; ++i) inner += "<widget class=\"QWidget\">";
  for (int i = 1; i < levels; ++i) inner += "</widget>";
  return kFormStart + inner + kFormEnd;
}

// Each case spoils a good form in one way and must give no widget, an error that names the cause,
// and no window left over. The good form is read at the end, which shows that the faults and not
// the frame made the others fail.
TEST(HIToolboxFormReader, DamagedOrUnknownFormsFailWhole) {
  struct Case {
    const char* what;
    std::string form;
    const char* reason;  // a word of the error
  };
  // Held as std::string because two C strings cannot be joined with a plus sign.
  const std::string start = kFormStart;
  const std::string end = kFormEnd;
  const Case cases[] = {
      {"an unknown widget class", start + R"(<widget class="QSlider" name="s"/>)" + end, "QSlider"},
      {"an unknown property", start + R"(<property name="colour"><string>red</string></property>)" + end, "colour"},
      {"an unknown element", start + R"(<spacer name="s"/>)" + end, "spacer"},
      {"an unknown value kind", start + R"(<property name="toolTip"><cstring>x</cstring></property>)" + end, "cstring"},
      {"a truncated file", start.substr(0, start.size() - 20), "Premature end"},
      {"an enumeration key that does not exist",
       start +
           R"(<widget class="QLineEdit" name="f"><property name="echoMode"><enum>QLineEdit::Secret</enum></property></widget>)" +
           end,
       "Secret"},
      {"a set key that does not exist",
       start +
           R"(<widget class="QLabel" name="l"><property name="alignment"><set>Qt::AlignRight|Qt::AlignMiddle</set></property></widget>)" +
           end,
       "AlignMiddle"},
      {"keys for a property that takes none",
       start + R"(<property name="windowTitle"><enum>Qt::AlignLeft</enum></property>)" + end, "windowTitle"},
      {"a value the property cannot take",
       start + R"(<widget class="QLabel" name="l"><property name="minimumSize"><bool>true</bool></property></widget>)" +
           end,
       "minimumSize"},
      {"a number that is not one", start + R"(<property name="controlID"><number>1x</number></property>)" + end,
       "number"},
      {"an action added that nobody declares", start + R"(<addaction name="nothing"/>)" + end, "nothing"},
      {"a tab title outside a tab widget", start + R"(<attribute name="title"><string>T</string></attribute>)" + end,
       "title"},
      {"combo items of a label", start + R"(<item><property name="text"><string>1</string></property></item>)" + end,
       "combo"},
      {"no widget at all", "<ui version=\"4.0\"><class>X</class></ui>", "no widget"},
      {"something after the form", start + end + "<ui/>", "Extra content"},
      // Every level costs the reader a call: a deep form would run it out
      // of stack.
      {"widgets nested one level too deep", NestedForm(65), "nested deeper than 64"},
      {"widgets nested a hundred thousand deep", NestedForm(100000), "nested deeper than 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = QByteArray::fromStdString(c.form);
    // The buffer reads from the byte array it is given a pointer to, so the array must live as
    // long as the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Counted before the read, so that a half-built dialog left behind would show as one window
    // more afterwards.
    const qsizetype windows = QApplication::topLevelWidgets().size();
    QString error;
    EXPECT_EQ(hitoolbox::ReadForm(buffer, &error), nullptr);
    EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    // Nothing of a failed form is left behind.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  }
  // The form these were made from reads, also with as deep a nesting as
  // is allowed.
  for (const std::string& form : {std::string(kFormStart) + kFormEnd, NestedForm(64)}) {
    QByteArray whole = QByteArray::fromStdString(form);
    QBuffer buffer(&whole);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    EXPECT_NE(hitoolbox::ReadForm(buffer, &error), nullptr) << error.toStdString();
  }
}

// The string comes with a reference of the caller's, who must release it.
CFStringRef Text(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

// Writes a nib whose window and menu files both hold an unknown widget, and asks for each through
// the toolbox calls. The reader's failure must come out as an object that is not found, with the
// results left null.
TEST(HIToolboxFormReader, ANibWithADamagedFileIsNotFound) {
  testpeers::TempFolder bundle("forms");
  QDir().mkpath(QString::fromStdString(bundle / "English.lproj/Broken.nib"));
  for (const char* name : {"Window", "Menu"}) {
    // The file is closed when it goes out of scope at the end of the loop's turn, so its bytes are
    // on disk before the nib is opened.
    QFile file(QString::fromStdString(bundle / "English.lproj/Broken.nib/") + name + ".ui");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(kFormStart) + R"(<widget class="QSlider" name="s"/>)" + kFormEnd);
  }
  const std::string tests = std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle";
  // The bundle path is shared by the whole process, so the path of the test bundle is set again at
  // the end for the tests that follow.
  QuoltSetMainBundlePath(bundle.Path().c_str());
  IBNibRef nib = nullptr;
  CFStringRef nibName = Text("Broken");
  // Making the reference succeeds although both files are damaged; the damage comes to light when
  // an object is asked for.
  ASSERT_EQ(CreateNibReference(nibName, &nib), noErr);
  CFRelease(nibName);
  CFStringRef window = Text("Window"), menu = Text("Menu");
  WindowRef madeWindow = nullptr;
  MenuRef madeMenu = nullptr;
  EXPECT_EQ(CreateWindowFromNib(nib, window, &madeWindow), kIBCarbonRuntimeCantFindObject);
  EXPECT_EQ(CreateMenuFromNib(nib, menu, &madeMenu), kIBCarbonRuntimeCantFindObject);
  EXPECT_EQ(madeWindow, nullptr);
  EXPECT_EQ(madeMenu, nullptr);
  CFRelease(window);
  CFRelease(menu);
  DisposeNibReference(nib);
  QuoltSetMainBundlePath(tests.c_str());
}

}  // namespace
