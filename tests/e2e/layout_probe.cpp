// A probe the end-to-end tests load into the running program as a Qt
// generic plugin (QT_QPA_GENERIC_PLUGINS): it only looks. Every shown window
// is checked as a person would see it (a text cut short, controls drawn on
// top of each other, a button or list row whose icon draws nothing, a date
// cut in a list) and what is wrong is written to a file named after the
// window's X id in $QUOLT_LAYOUT_PROBE_DIR, rewritten whenever it changes.
// Lines that begin with "list ", "text " or "off " say what was looked at
// (the rows of a list, the texts shown and their tooltips, a menu's items,
// the field in focus and the boxes checked, the controls that are
// disabled); every other line is a fault. Faults that held for two
// looks in a row (a window caught between two steps of its own layout is
// not what a person sees) stay in the window's ".faults" file, each after
// the window's title, when the window has changed or gone since.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

bool Visible(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 32) return true;
  return false;
}

bool IconDrawsSomething(const QIcon& icon, int side) {
  return !icon.isNull() && Visible(icon.pixmap(side, side).toImage());
}

QString NameOf(QWidget* widget) {
  QString text;
  if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
  if (text.isEmpty()) text = widget->toolTip();
  if (text.isEmpty()) text = widget->objectName();
  if (text.isEmpty())
    text = QString::fromLatin1(widget->metaObject()->className()) + " at " + QString::number(widget->x()) + "," +
           QString::number(widget->y()) + " in " +
           QString::fromLatin1(widget->parentWidget()->metaObject()->className());
  return "\"" + text + "\"";
}

bool IsControl(QWidget* widget) {
  return qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr ||
         qobject_cast<QComboBox*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr ||
         qobject_cast<QProgressBar*>(widget) != nullptr;
}

// The width a control needs to show its text whole. A push button's size
// hint holds the style's least width for a button (80 pixels), which a
// narrow button ("?") does not need: its text needs its frame only.
int NeededWidth(QWidget* widget) {
  auto* push = qobject_cast<QPushButton*>(widget);
  if (push == nullptr) return widget->sizeHint().width();
  QString text = push->text();
  text.replace("&&", QString(QChar(1))).remove('&').replace(QChar(1), '&');
  QStyleOptionButton option;
  option.initFrom(push);
  int needed = push->fontMetrics().horizontalAdvance(text) +
               2 * push->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, push);
  if (!push->icon().isNull()) needed += push->iconSize().width() + 4;
  return needed;
}

// Rows of a list whose cells are cut or whose first column's icon draws
// nothing: "cell <column title>: ..." lines, which the tests weigh by column
// (a long name may be cut, a date may not).
void ListFaults(QTableView* view, std::vector<QString>& faults) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const int rows = std::min(model->rowCount(), 40);
  faults.push_back("list of " + QString::number(model->rowCount()) + " rows");
  const QFontMetrics metrics(view->font());
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  for (int column = 0; column < model->columnCount(); ++column) {
    // A column of no width (a list's hidden sort key) shows nothing.
    const int width = view->horizontalHeader()->sectionSize(column);
    if (view->isColumnHidden(column) || width == 0) continue;
    const QString title = model->headerData(column, Qt::Horizontal).toString();
    for (int row = 0; row < rows; ++row) {
      const QModelIndex index = model->index(row, column);
      const QString text = index.data(Qt::DisplayRole).toString();
      const QVariant decoration = index.data(Qt::DecorationRole);
      int needed = metrics.horizontalAdvance(text) + 2 * margin;
      if (decoration.isValid()) {
        const int side = view->iconSize().isValid() ? view->iconSize().width() : 16;
        needed += side + 4;
        QImage image = decoration.canConvert<QPixmap>() ? decoration.value<QPixmap>().toImage()
                                                        : decoration.value<QIcon>().pixmap(side, side).toImage();
        if (!Visible(image)) faults.push_back("cell " + title + ": the icon of \"" + text + "\" draws nothing");
      } else if (column == 0) {
        faults.push_back("cell " + title + ": \"" + text + "\" has no icon");
      }
      if (needed > width)
        faults.push_back("cell " + title + ": \"" + text + "\" is cut short: " + QString::number(width) + " of " +
                         QString::number(needed) + " pixels");
    }
  }
}

std::vector<QString> WindowFaults(QWidget* window) {
  std::vector<std::pair<QWidget*, QRect>> shown;
  std::vector<QString> faults;
  // A menu's items are no widgets: their titles as the menu shows them.
  if (auto* menu = qobject_cast<QMenu*>(window))
    for (QAction* action : menu->actions())
      if (action->isVisible() && !action->isSeparator()) {
        QString text = action->text();
        text.replace("&&", QString(QChar(1))).remove('&').replace(QChar(1), '&');
        faults.push_back("text item: " + text);
        // Where a person clicks it, on the screen.
        const QPoint centre = menu->mapToGlobal(menu->actionGeometry(action).center());
        faults.push_back("text item at: " + QString::number(centre.x()) + " " + QString::number(centre.y()));
        // Its key and its mnemonic, as the menu shows and takes them.
        if (!action->shortcut().isEmpty())
          faults.push_back("text item key: " + action->shortcut().toString(QKeySequence::PortableText));
        const QString raw = QString(action->text()).replace("&&", QString(QChar(1)));
        const qsizetype mnemonic = raw.indexOf('&');
        if (mnemonic >= 0 && mnemonic + 1 < raw.size())
          faults.push_back("text item mnemonic: " + raw.mid(mnemonic + 1, 1).toUpper());
        if (!action->isEnabled()) faults.push_back("text item off");
      }
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    // A sheet or dialog made as a child is a window of its own.
    if (widget->window() != window || !widget->isVisibleTo(window)) continue;
    if (auto* view = qobject_cast<QTableView*>(widget)) ListFaults(view, faults);
    // A text area's lines, as its label's; a long one (a transcript) by its
    // beginning.
    if (auto* area = qobject_cast<QPlainTextEdit*>(widget); area != nullptr && !area->toPlainText().isEmpty())
      faults.push_back("text " + area->objectName() + ": " + area->toPlainText().left(4000).replace('\n', "\\n"));
    if (!IsControl(widget)) continue;
    // A text of many lines stays on its report line.
    if (auto* shows = qobject_cast<QLabel*>(widget); shows != nullptr && !shows->text().isEmpty())
      faults.push_back("text " + shows->objectName() + ": " + QString(shows->text()).replace('\n', "\\n"));
    // What a text left out of the label shows when the pointer rests on it.
    if (auto* shows = qobject_cast<QLabel*>(widget); shows != nullptr && !shows->toolTip().isEmpty())
      faults.push_back("text " + shows->objectName() + " tip: " + QString(shows->toolTip()).replace('\n', "\\n"));
    if (qobject_cast<QAbstractButton*>(widget) != nullptr && !widget->isEnabled())
      faults.push_back("off " + NameOf(widget));
    if (auto* box = qobject_cast<QAbstractButton*>(widget); box != nullptr && box->isCheckable() && box->isChecked())
      faults.push_back("text checked: " + NameOf(widget));
    // The text of the field the keys go to, unless it hides what it holds.
    if (auto* field = qobject_cast<QLineEdit*>(widget);
        field != nullptr && field == QApplication::focusWidget() && field->echoMode() == QLineEdit::Normal)
      faults.push_back("text field in focus: " + field->text());
    // The parts of a control (a pop-up's own field) go with it.
    bool part = false;
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget())
      part = part || IsControl(up);
    if (part) continue;
    const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
    shown.emplace_back(widget, place);
    if (!window->rect().contains(place)) faults.push_back(NameOf(widget) + " reaches outside the window");
    auto* label = qobject_cast<QLabel*>(widget);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    const bool wraps = label != nullptr && label->wordWrap();
    // A button of an icon alone is as wide as its icon needs, whatever
    // margins the style would add.
    const bool has_text =
        (label != nullptr && !label->text().isEmpty()) || (button != nullptr && !button->text().isEmpty());
    if (has_text && !wraps && NeededWidth(widget) > widget->width())
      faults.push_back(NameOf(widget) + " is cut short: " + QString::number(widget->width()) + " of " +
                       QString::number(NeededWidth(widget)) + " pixels");
    // A toolbar's space is a disabled button that stretches, blank on purpose.
    const bool space = !widget->isEnabled() && widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
    if (button != nullptr && button->text().isEmpty() && !IconDrawsSomething(button->icon(), 16) &&
        qobject_cast<QToolButton*>(widget) != nullptr && !space)
      faults.push_back(NameOf(widget) + " shows neither a text nor an icon");
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      // A label without text draws nothing and covers nothing.
      auto empty = [](QWidget* w) {
        auto* label = qobject_cast<QLabel*>(w);
        return label != nullptr && label->text().isEmpty() && label->pixmap().isNull();
      };
      if (empty(shown[i].first) || empty(shown[j].first)) continue;
      if (shown[i].second.intersects(shown[j].second))
        faults.push_back(NameOf(shown[i].first) + " overlaps " + NameOf(shown[j].first));
    }
  return faults;
}

// The title as the window manager shows it: without the placeholder of
// the window's modified mark.
QString Title(QWidget* window) { return QString(window->windowTitle()).remove(QLatin1String("[*]")); }

// It looks 200 ms after a window is painted, shown, resized or laid out,
// and again while what it finds still changes; an idle program is never
// woken by it.
class LayoutProbe : public QObject {
 public:
  explicit LayoutProbe(QString folder) : folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    timer_.setSingleShot(true);
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &LayoutProbe::Look);
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Paint:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Resize:
      case QEvent::LayoutRequest:
      case QEvent::WindowTitleChange:
        if (!timer_.isActive()) timer_.start();
        break;
      default: break;
    }
    return false;
  }

 private:
  void Look() {
    bool settled = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || window->isMinimized() || !window->testAttribute(Qt::WA_WState_Created)) continue;
      QString report =
          Title(window) + "\n" + QString::number(window->width()) + "x" + QString::number(window->height()) + "\n";
      for (const QString& fault : WindowFaults(window)) report += fault + "\n";
      const QString name = QString::number(window->winId());
      if (written_[name] != report && Write(name + ".txt", report)) written_[name] = report;
      QStringList faults;
      const QStringList lines = report.split('\n', Qt::SkipEmptyParts);
      for (qsizetype i = 2; i < lines.size(); ++i)
        if (!lines[i].startsWith("list ") && !lines[i].startsWith("text ") && !lines[i].startsWith("off "))
          faults.append(Title(window) + ": " + lines[i]);
      const bool held = seen_[name] == faults;
      seen_[name] = faults;
      if (!held) {
        settled = false;
        continue;
      }
      const qsizetype known = kept_[name].size();
      for (const QString& fault : faults)
        if (!kept_[name].contains(fault)) kept_[name].append(fault);
      if (kept_[name].size() != known) Write(name + ".faults", kept_[name].join('\n') + "\n");
    }
    if (!settled) timer_.start();
  }

  bool Write(const QString& name, const QString& text) {
    QSaveFile file(folder_ + "/" + name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
  }

  QString folder_;
  QTimer timer_;
  std::map<QString, QString> written_;
  std::map<QString, QStringList> seen_, kept_;
};

}  // namespace

class QuoltLayoutProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "layout_probe.json")
 public:
  QObject* create(const QString& key, const QString&) override {
    const QString folder = qEnvironmentVariable("QUOLT_LAYOUT_PROBE_DIR");
    if (key.compare(QLatin1String("quoltlayoutprobe"), Qt::CaseInsensitive) != 0 || folder.isEmpty()) return nullptr;
    return new LayoutProbe(folder);
  }
};

#include "layout_probe.moc"
