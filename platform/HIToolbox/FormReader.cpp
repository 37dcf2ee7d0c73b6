/*
 * Turns a Designer form file into live Qt widgets in two stages. The parser first reads the whole
 * XML into a plain tree of widgets, actions and layouts, and refuses every element it does not
 * know. Only when that succeeds does the builder walk the tree and make the Qt objects, checking
 * each class, property and key against Qt's meta-objects. Each tree node that can fail later
 * carries its line number, because the stream is gone by the time the builder reports an error.
 * Either stage ends in a complete result or in one message with a line number.
 */
#include "platform/HIToolbox/FormReader.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace {

// ---- The form as the file gives it ---------------------------------------------------

struct Value {
  // Tells which of the members below holds the value; the others keep their defaults and mean
  // nothing.
  enum Kind { kString, kBool, kNumber, kEnum, kSet, kRect, kSize, kFont } kind = kString;
  QString text;  // a string, or an enumeration's or a set's keys
  bool flag = false;
  int number = 0;
  QRect rect;
  QSize size;
  QString family;  // of a font, with its point size and weight when given
  int pointSize = 0;
  std::optional<bool> bold;
};

// The line is taken when the element is read, so that the builder can name it in an error.
struct Property {
  QString name;
  Value value;
  qint64 line = 0;
};

struct Action {
  QString name;
  std::vector<Property> properties;
};

// Widgets and layouts hold each other. A vector member may name a type that is still incomplete,
// so this declaration is enough for Widget, but Layout must be defined before code uses these
// vectors.
struct Layout;

struct Widget {
  QString className, name;
  qint64 line = 0;
  std::vector<Property> properties;
  std::vector<Property> attributes;  // of a tab widget's page
  std::vector<Action> actions;
  std::vector<Widget> children;
  std::vector<Layout> layouts;
  // Names only: they are looked up after the widget's children exist, since a name may mean a
  // submenu among them.
  std::vector<QString> added;  // actions, submenus and separators, in order
  std::vector<QString> items;  // of a combo box
};

struct Layout {
  QString className, name;
  qint64 line = 0;
  std::vector<Property> properties;
  std::vector<Widget> widgets;
};

// ---- Reading the file ----------------------------------------------------------------

// Each reader leaves the stream at the end of its element, or raises an error
// on the stream, which then stops.
class FormParser {
 public:
  // The stream reads from the device as parsing goes on, so the device must outlive the parser.
  explicit FormParser(QIODevice& file) : xml_(&file) {}

  // The form's top widget, or an error.
  std::optional<Widget> Read(QString* error) {
    // A raised error ends every loop here through hasError, so a call to Unknown needs no return
    // after it. A second top widget fails the "!top" test and is refused as an unknown element.
    std::optional<Widget> top;
    if (xml_.readNextStartElement()) {
      if (xml_.name() != u"ui") Unknown();
      while (!xml_.hasError() && xml_.readNextStartElement()) {
        if (xml_.name() == u"class") {
          xml_.readElementText();  // Designer's name of the form; no translation uses it here
        } else if (xml_.name() == u"widget" && !top) {
          top.emplace();
          ReadWidget(*top);
        } else {
          Unknown();
        }
      }
    }
    while (!xml_.hasError() && !xml_.atEnd()) xml_.readNext();
    // The loop above reads on to the end of the document, so malformed text after the form also
    // counts. The missing widget is reported only when no earlier error explains it.
    if (!xml_.hasError() && !top) xml_.raiseError(QStringLiteral("the form has no widget"));
    // After an error the tree may be half filled; it is dropped here, which is why the readers
    // below may store incomplete nodes.
    if (xml_.hasError()) {
      *error = QStringLiteral("line %1: %2").arg(xml_.lineNumber()).arg(xml_.errorString());
      return std::nullopt;
    }
    return top;
  }

 private:
  // Also used for a known element in the wrong place or given twice.
  void Unknown() { xml_.raiseError(QStringLiteral("unknown element <%1>").arg(xml_.name())); }

  // Valid only while the stream stands at the start tag, so callers ask for attributes before they
  // read on. A required attribute that is present but empty counts as missing.
  QString Attribute(const char* name, bool required = true) {
    QString value = xml_.attributes().value(QLatin1String(name)).toString();
    if (required && value.isEmpty())
      xml_.raiseError(QStringLiteral("<%1> without its \"%2\"").arg(xml_.name(), QLatin1String(name)));
    return value;
  }

  // An element that holds nothing.
  void ReadEmpty() {
    // With no child element this call moves the stream to the element's end, as every reader must
    // leave it. Text inside is skipped without an error.
    if (xml_.readNextStartElement()) Unknown();
  }

  // Takes a whole decimal number with spaces around it: " 12 " gives 12, "1.5" is an error. After
  // an error it returns 0, and an error the stream already has keeps its own message.
  int ReadNumber() {
    bool ok = false;
    int number = xml_.readElementText().trimmed().toInt(&ok);
    if (!ok && !xml_.hasError()) xml_.raiseError(QStringLiteral("not a number"));
    return number;
  }

  // The numbers of <rect> or <size>, each given once.
  void ReadNumbers(std::initializer_list<const char16_t*> names, std::vector<int>& numbers) {
    // Sized before anything can fail: ReadProperty indexes the result even after an error. The
    // numbers come out in the order of the names, whatever their order in the file.
    numbers.assign(names.size(), 0);
    std::vector<bool> seen(names.size(), false);
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      size_t index = 0;
      for (const char16_t* name : names) {
        if (xml_.name() == QStringView(name)) break;
        ++index;
      }
      // An index equal to the count means that no name matched. That test must come first, as seen
      // has no such element: <x> inside <size> gives index 2 of 2.
      if (index == names.size() || seen[index]) return Unknown();
      seen[index] = true;
      numbers[index] = ReadNumber();
    }
    // The loop ended at the closing tag, so name() is again the enclosing element, <rect> or
    // <size>.
    if (!xml_.hasError() && std::find(seen.begin(), seen.end(), false) != seen.end())
      xml_.raiseError(QStringLiteral("<%1> without all its numbers").arg(xml_.name()));
  }

  // Each part is optional. One that is missing keeps its default (empty family, size 0, no bold),
  // which the builder takes as not given.
  void ReadFont(Value& value) {
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      if (xml_.name() == u"family") {
        value.family = xml_.readElementText();
      } else if (xml_.name() == u"pointsize") {
        value.pointSize = ReadNumber();
      } else if (xml_.name() == u"bold") {
        value.bold = ReadBool();
      } else {
        Unknown();
      }
    }
  }

  // Only the lower-case words count; "1" or "True" is an error. On an error the result has no
  // meaning, and callers rely on the stream's error state.
  bool ReadBool() {
    QString text = xml_.readElementText().trimmed();
    if (text != u"true" && text != u"false" && !xml_.hasError()) xml_.raiseError(QStringLiteral("not true or false"));
    return text == u"true";
  }

  // <property> or <attribute>: a name and one value.
  void ReadProperty(std::vector<Property>& into) {
    // The line is noted now, before reading the value moves the stream further down the file.
    Property property{Attribute("name"), {}, xml_.lineNumber()};
    if (xml_.hasError()) return;
    if (!xml_.readNextStartElement()) {
      if (!xml_.hasError()) xml_.raiseError(QStringLiteral("the property %1 has no value").arg(property.name));
      return;
    }
    Value& value = property.value;
    auto name = xml_.name();
    if (name == u"string") {
      value.kind = Value::kString;
      // A string keeps its spaces, unlike the keys and numbers, which are trimmed.
      value.text = xml_.readElementText();
    } else if (name == u"bool") {
      value.kind = Value::kBool;
      value.flag = ReadBool();
    } else if (name == u"number") {
      value.kind = Value::kNumber;
      value.number = ReadNumber();
    } else if (name == u"enum" || name == u"set") {
      // The kind is settled before the text is read: name is a view into the reader and holds only
      // until the stream moves on.
      value.kind = name == u"enum" ? Value::kEnum : Value::kSet;
      value.text = xml_.readElementText().trimmed();
    } else if (name == u"rect") {
      value.kind = Value::kRect;
      std::vector<int> n;
      ReadNumbers({u"x", u"y", u"width", u"height"}, n);
      value.rect = QRect(n[0], n[1], n[2], n[3]);
    } else if (name == u"size") {
      value.kind = Value::kSize;
      std::vector<int> n;
      ReadNumbers({u"width", u"height"}, n);
      value.size = QSize(n[0], n[1]);
    } else if (name == u"font") {
      value.kind = Value::kFont;
      ReadFont(value);
    } else {
      return Unknown();
    }
    if (xml_.hasError()) return;
    // When there is no second value, this call also takes the stream to the end of the property.
    if (xml_.readNextStartElement()) return Unknown();  // a second value
    // Only a complete property is stored.
    if (!xml_.hasError()) into.push_back(std::move(property));
  }

  void ReadAction(Widget& widget) {
    Action action{Attribute("name"), {}};
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      if (xml_.name() == u"property")
        ReadProperty(action.properties);
      else
        Unknown();
    }
    widget.actions.push_back(std::move(action));
  }

  // A combo box's item: its text.
  void ReadItem(Widget& widget) {
    std::vector<Property> properties;
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      if (xml_.name() == u"property")
        ReadProperty(properties);
      else
        Unknown();
    }
    if (xml_.hasError()) return;
    // Any other content, such as an icon, is refused rather than silently lost.
    if (properties.size() != 1 || properties[0].name != u"text" || properties[0].value.kind != Value::kString)
      return xml_.raiseError(QStringLiteral("an item holds only its text"));
    widget.items.push_back(properties[0].value.text);
  }

  void ReadLayout(Widget& widget) {
    Layout layout{Attribute("class"), Attribute("name", false), xml_.lineNumber(), {}, {}};
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      if (xml_.name() == u"property") {
        ReadProperty(layout.properties);
      } else if (xml_.name() == u"item") {
        // An item of a layout holds one widget.
        if (!xml_.readNextStartElement()) {
          if (!xml_.hasError()) xml_.raiseError(QStringLiteral("an empty layout item"));
          return;
        }
        if (xml_.name() != u"widget") return Unknown();
        // The reference into the vector stays good during the call, because the nested reader adds
        // only to the new widget's own vectors.
        ReadWidget(layout.widgets.emplace_back());
        // Moves on to the end of the <item> and refuses a second widget in it.
        if (!xml_.hasError()) ReadEmpty();
      } else {
        Unknown();
      }
    }
    widget.layouts.push_back(std::move(layout));
  }

  // Widgets inside layouts come through here too, so they count towards the depth. The top widget
  // enters at depth 0, so 64 levels pass and the 65th is refused.
  void ReadWidget(Widget& widget) {
    // Each level costs the reader and the builder a call; a damaged or
    // hostile file could nest until the stack runs out.
    if (depth_ == kMaxDepth)
      return xml_.raiseError(QStringLiteral("widgets nested deeper than %1 levels").arg(kMaxDepth));
    ++depth_;
    ReadWidgetContent(widget);
    --depth_;
  }

  // Takes any of these elements under any class. Whether they suit the class, as items suit only a
  // combo box, is for the builder to decide.
  void ReadWidgetContent(Widget& widget) {
    widget.line = xml_.lineNumber();
    widget.className = Attribute("class");
    widget.name = Attribute("name", false);
    while (!xml_.hasError() && xml_.readNextStartElement()) {
      auto name = xml_.name();
      if (name == u"property") {
        ReadProperty(widget.properties);
      } else if (name == u"attribute") {
        ReadProperty(widget.attributes);
      } else if (name == u"action") {
        ReadAction(widget);
      } else if (name == u"addaction") {
        widget.added.push_back(Attribute("name"));
        if (!xml_.hasError()) ReadEmpty();
      } else if (name == u"widget") {
        ReadWidget(widget.children.emplace_back());
      } else if (name == u"layout") {
        ReadLayout(widget);
      } else if (name == u"item") {
        ReadItem(widget);
      } else {
        Unknown();
      }
    }
  }

  static constexpr int kMaxDepth = 64;
  QXmlStreamReader xml_;
  int depth_ = 0;
};

// ---- Making the widgets ----------------------------------------------------------------

using WidgetMaker = QWidget* (*)(QWidget*);

// Gives each class a plain function of one signature, so that constructors can stand in a table.
template <class T>
QWidget* Make(QWidget* parent) {
  return new T(parent);
}

// A checkable tool button with an arrow is a disclosure triangle: it points
// down while its pane is open and right while it is closed, whatever the
// nib drew it with.
class DisclosureButton : public QToolButton {
 public:
  // Without Q_OBJECT the class keeps QToolButton's meta-object, so property lookups and error
  // messages see a QToolButton.
  explicit DisclosureButton(QWidget* parent) : QToolButton(parent) {
    connect(this, &QAbstractButton::toggled, this, [this] { PointArrow(); });
  }

 protected:
  void showEvent(QShowEvent* event) override {
    // toggled comes only on a change, and the form may set the arrow after the checked state.
    // Pointing the arrow at show time covers both, before the button is first painted.
    PointArrow();
    QToolButton::showEvent(event);
  }

 private:
  void PointArrow() {
    // Every QToolButton of a form is of this class, so one that is not checkable or has no arrow
    // must be left as it is.
    if (isCheckable() && arrowType() != Qt::NoArrow) setArrowType(isChecked() ? Qt::DownArrow : Qt::RightArrow);
  }
};

// The classes the nibs are made of.
const std::map<QString, WidgetMaker>& WidgetClasses() {
  // Made on first use and never freed, so it stays usable while static objects are destroyed at
  // exit. A class missing here makes the whole form fail.
  static const auto* classes = new std::map<QString, WidgetMaker>{
      {QStringLiteral("QCheckBox"), Make<QCheckBox>},
      {QStringLiteral("QComboBox"), Make<QComboBox>},
      {QStringLiteral("QDialog"), Make<QDialog>},
      {QStringLiteral("QFrame"), Make<QFrame>},
      {QStringLiteral("QGroupBox"), Make<QGroupBox>},
      {QStringLiteral("QLabel"), Make<QLabel>},
      {QStringLiteral("QLineEdit"), Make<QLineEdit>},
      {QStringLiteral("QMenu"), Make<QMenu>},
      {QStringLiteral("QPlainTextEdit"), Make<QPlainTextEdit>},
      {QStringLiteral("QProgressBar"), Make<QProgressBar>},
      {QStringLiteral("QPushButton"), Make<QPushButton>},
      {QStringLiteral("QRadioButton"), Make<QRadioButton>},
      {QStringLiteral("QTabWidget"), Make<QTabWidget>},
      {QStringLiteral("QToolButton"), Make<DisclosureButton>},
      {QStringLiteral("QWidget"), Make<QWidget>},
  };
  return *classes;
}

// Names the program keeps on its widgets and actions that no Qt class has:
// they become dynamic properties. A nib's control property is
// "property:CREATOR:TAG".
bool IsProgramProperty(const QString& name) {
  static const char* const kNames[] = {"commandID", "controlID", "controlSignature", "windowClass", "separator"};
  for (const char* known : kNames)
    if (name == QLatin1String(known)) return true;
  // "property:" is 9 characters, the creator 4, the colon 1 and the tag 4: 18 in all, with the
  // second colon at index 13, as in "property:ABCD:EFGH".
  return name.startsWith(QLatin1String("property:")) && name.size() == 18 && name[13] == u':';
}

// "QPlainTextEdit::WidgetWidth" -> "WidgetWidth", key by key for a set.
QByteArray UnscopedKeys(const QString& keys) {
  QByteArray result;
  for (const QString& key : keys.split(u'|')) {
    if (!result.isEmpty()) result += '|';
    QString plain = key.trimmed();
    // The last colon is the second one of "::", so the key starts right after it.
    // "Qt::AlignLeft|Qt::AlignTop" becomes "AlignLeft|AlignTop".
    if (qsizetype colon = plain.lastIndexOf(u':'); colon >= 0) plain = plain.mid(colon + 1);
    result += plain.toLatin1();
  }
  return result;
}

// Serves one form: the first error and the table of actions last as long as the builder.
class FormBuilder {
 public:
  std::unique_ptr<QWidget> Build(const Widget& top, QString* error) {
    // The top widget has no parent, so the caller's pointer owns it, and through it everything
    // made below.
    std::unique_ptr<QWidget> widget(MakeWidget(top, nullptr));
    if (widget == nullptr) *error = error_;
    return widget;
  }

 private:
  // Keeps the first error, the one nearest the cause. It returns false so that a caller can fail
  // and report in one statement.
  bool Fail(qint64 line, const QString& what) {
    if (error_.isEmpty()) error_ = QStringLiteral("line %1: %2").arg(line).arg(what);
    return false;
  }

  // The property's value as the object takes it.
  std::optional<QVariant> ValueFor(const QObject* object, const Property& property) {
    const QMetaObject* meta = object->metaObject();
    int index = meta->indexOfProperty(property.name.toUtf8().constData());
    // A program property has no index; it goes on with index -1, which the cases below must allow
    // for.
    if (index < 0 && !IsProgramProperty(property.name)) {
      Fail(property.line, QStringLiteral("%1 has no property \"%2\"").arg(meta->className(), property.name));
      return std::nullopt;
    }
    const Value& value = property.value;
    switch (value.kind) {
      case Value::kString:
        // A property such as an action's shortcut gets the key sequence parsed from the text.
        if (index >= 0 && meta->property(index).metaType().id() == QMetaType::QKeySequence)
          return QVariant::fromValue(QKeySequence(value.text));
        return QVariant(value.text);
      case Value::kBool: return QVariant(value.flag);
      case Value::kNumber: return QVariant(value.number);
      case Value::kRect: return QVariant(value.rect);
      case Value::kSize: return QVariant(value.size);
      case Value::kFont: {
        // Only the parts given are set, so Qt still takes the others from the parent or the
        // application font.
        QFont font;
        if (!value.family.isEmpty()) font.setFamily(value.family);
        if (value.pointSize > 0) font.setPointSize(value.pointSize);
        if (value.bold) font.setBold(*value.bold);
        return QVariant::fromValue(font);
      }
      case Value::kEnum:
      case Value::kSet: {
        // A dynamic property, or one that is not an enumeration, gives an invalid QMetaEnum: keys
        // have no numbers there.
        QMetaEnum keys = index >= 0 ? meta->property(index).enumerator() : QMetaEnum();
        if (!keys.isValid()) {
          Fail(property.line, QStringLiteral("%1's \"%2\" takes no keys").arg(meta->className(), property.name));
          return std::nullopt;
        }
        bool ok = false;
        QByteArray plain = UnscopedKeys(value.text);
        // An enumeration takes exactly one key. A set's keys are combined: AlignLeft (1) and
        // AlignTop (32) give 33.
        int number = value.kind == Value::kEnum ? keys.keyToValue(plain.constData(), &ok)
                                                : keys.keysToValue(plain.constData(), &ok);
        if (!ok || (value.kind == Value::kEnum && plain.contains('|'))) {
          Fail(property.line,
               QStringLiteral("\"%1\" is no value of %2's \"%3\"").arg(value.text, meta->className(), property.name));
          return std::nullopt;
        }
        return QVariant(number);
      }
    }
    return std::nullopt;
  }

  bool Apply(QObject* object, const Property& property) {
    std::optional<QVariant> value = ValueFor(object, property);
    if (!value) return false;
    // A top widget takes only the size of its geometry: where it shows is
    // the window's business.
    if (object->isWidgetType() && object->parent() == nullptr && property.name == u"geometry") {
      // A tab widget's page also has no parent yet and comes this way; the tab widget places it
      // later. This path bypasses setProperty, so the kind is checked here.
      if (property.value.kind != Value::kRect) return Fail(property.line, QStringLiteral("a geometry that is no rect"));
      static_cast<QWidget*>(object)->resize(property.value.rect.size());
      return true;
    }
    // setProperty returns false for a dynamic property even when it stored the value, so a false
    // result is a failure only for a declared one.
    bool dynamic = object->metaObject()->indexOfProperty(property.name.toUtf8().constData()) < 0;
    if (!object->setProperty(property.name.toUtf8().constData(), *value) && !dynamic)
      return Fail(
          property.line,
          QStringLiteral("%1's \"%2\" does not take that value").arg(object->metaObject()->className(), property.name));
    return true;
  }

  bool AddAction(QWidget* widget, const QString& name, qint64 line) {
    // The name "separator" is reserved: an action or menu called that cannot be added by name.
    if (name == u"separator") {
      auto* separator = new QAction(widget);
      separator->setSeparator(true);
      widget->addAction(separator);
    } else if (auto found = actions_.find(name); found != actions_.end()) {
      // The action stays owned by the widget that declared it; adding it here only shows it.
      widget->addAction(found->second);
    } else if (auto* menu = widget->findChild<QMenu*>(name)) {
      widget->addAction(menu->menuAction());
    } else {
      return Fail(line, QStringLiteral("no action or menu \"%1\" to add").arg(name));
    }
    return true;
  }

  bool MakeLayout(const Layout& spec, QWidget* widget) {
    if (spec.className != u"QVBoxLayout")
      return Fail(spec.line, QStringLiteral("unknown layout class %1").arg(spec.className));
    if (widget->layout() != nullptr) return Fail(spec.line, QStringLiteral("a second layout"));
    // Made with the widget as parent, the layout installs itself there and is owned by it.
    auto* layout = new QVBoxLayout(widget);
    layout->setObjectName(spec.name);
    // Starts from the margins the layout already has, so sides the form does not name keep them:
    // with 9 all round, a leftMargin of 12 gives 12, 9, 9, 9.
    QMargins margins = layout->contentsMargins();
    using MarginSetter = void (QMargins::*)(int);
    static const std::pair<const char16_t*, MarginSetter> kMargins[] = {{u"leftMargin", &QMargins::setLeft},
                                                                        {u"topMargin", &QMargins::setTop},
                                                                        {u"rightMargin", &QMargins::setRight},
                                                                        {u"bottomMargin", &QMargins::setBottom}};
    for (const Property& property : spec.properties) {
      auto margin = std::find_if(std::begin(kMargins), std::end(kMargins),
                                 [&](const auto& known) { return property.name == QStringView(known.first); });
      // A margin that is not a number goes to Apply as well, where it fails as a property the
      // layout does not have.
      if (margin == std::end(kMargins) || property.value.kind != Value::kNumber) {
        if (!Apply(layout, property)) return false;
        continue;
      }
      (margins.*(margin->second))(property.value.number);
      // Designer's loader also keeps each margin as a property of the layout.
      layout->setProperty(property.name.toUtf8().constData(), property.value.number);
    }
    layout->setContentsMargins(margins);
    for (const Widget& item : spec.widgets) {
      // The parent is the widget, not the layout: a layout only arranges widgets and cannot own
      // them as children.
      QWidget* child = MakeWidget(item, widget);
      if (child == nullptr) return false;
      layout->addWidget(child);
    }
    return true;
  }

  // The widget, its actions, its children and its layout, in the order
  // Designer's loader makes them; null when any of it fails, with nothing
  // of it left behind.
  QWidget* MakeWidget(const Widget& spec, QWidget* parent) {
    auto maker = WidgetClasses().find(spec.className);
    if (maker == WidgetClasses().end()) {
      Fail(spec.line, QStringLiteral("unknown widget class %1").arg(spec.className));
      return nullptr;
    }
    // A tab widget's page is made apart and then added as a tab.
    auto* tabs = qobject_cast<QTabWidget*>(parent);
    // Owned here until everything has succeeded: an early return deletes the widget with all its
    // children, and Qt takes it out of its parent.
    std::unique_ptr<QWidget> widget(maker->second(tabs != nullptr ? nullptr : parent));
    widget->setObjectName(spec.name);
    for (const Property& property : spec.properties)
      if (!Apply(widget.get(), property)) return nullptr;
    for (const Action& declared : spec.actions) {
      auto* action = new QAction(widget.get());
      action->setObjectName(declared.name);
      // Registered before the children are made, so that a menu further down can add an action
      // declared above it. A later action of the same name replaces this one in the table.
      actions_[declared.name] = action;
      for (const Property& property : declared.properties)
        if (!Apply(action, property)) return nullptr;
    }
    for (const Widget& child : spec.children)
      if (MakeWidget(child, widget.get()) == nullptr) return nullptr;
    for (const Layout& layout : spec.layouts)
      if (!MakeLayout(layout, widget.get())) return nullptr;
    // Comes after the children, because a submenu is found among them.
    for (const QString& name : spec.added)
      if (!AddAction(widget.get(), name, spec.line)) return nullptr;
    if (!spec.items.empty()) {
      auto* combo = qobject_cast<QComboBox*>(widget.get());
      if (combo == nullptr) {
        Fail(spec.line, QStringLiteral("items of %1, which is no combo box").arg(spec.name));
        return nullptr;
      }
      for (const QString& text : spec.items) combo->addItem(text);
      // The index was applied above while the combo box was still empty and had no effect; adding
      // the first item then selected item 0. With three items and a currentIndex of 2, only this
      // second setting selects the last one.
      for (const Property& property : spec.properties)
        if (property.name == u"currentIndex" && property.value.kind == Value::kNumber)
          combo->setCurrentIndex(property.value.number);
    }
    QString title = QStringLiteral("Page");
    for (const Property& attribute : spec.attributes) {
      // The only attribute accepted is the title of a tab widget's page; without it the tab is
      // called "Page".
      if (tabs == nullptr || attribute.name != u"title" || attribute.value.kind != Value::kString) {
        Fail(attribute.line, QStringLiteral("\"%1\" is no attribute of %2").arg(attribute.name, spec.name));
        return nullptr;
      }
      title = attribute.value.text;
    }
    if (tabs != nullptr) {
      // addTab makes the tab widget the page's parent, so the local owner can let go afterwards.
      tabs->addTab(widget.get(), title);
      return widget.release();
    }
    // A dialog inside another window is centred over it when it shows.
    if (qobject_cast<QDialog*>(widget.get()) != nullptr && parent != nullptr) widget->setAttribute(Qt::WA_Moved, false);
    // From here the parent owns the widget or, for the top one, the pointer in Build does.
    return widget.release();
  }

  QString error_;
  // Every action of the form by name: a menu may add one that another declares.
  std::map<QString, QAction*> actions_;
};

}  // namespace

namespace hitoolbox {

// Returns null on failure and then writes the reason, if the caller passed a place for it; on
// success *error is left untouched. The whole file is read before the first widget is made, so a
// malformed file creates none.
std::unique_ptr<QWidget> ReadForm(QIODevice& file, QString* error) {
  QString reason;
  std::unique_ptr<QWidget> widget;
  if (std::optional<Widget> top = FormParser(file).Read(&reason)) widget = FormBuilder().Build(*top, &reason);
  if (widget == nullptr && error != nullptr) *error = reason;
  return widget;
}

}  // namespace hitoolbox
