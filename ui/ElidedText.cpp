/*
 * Keeps a label's whole text in a property of the label, because the label's own text may be the
 * shortened form. Showing a text stores it and fits it; a shared event filter later fits it again
 * from the property.
 */
#include "ui/ElidedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace Utilities {

namespace {

constexpr const char* kWholeTextProperty = "quoltWholeText";

void Fit(QLabel* label) {
  const QString whole = label->property(kWholeTextProperty).toString();
  const int room = label->contentsRect().width() - 2 * label->margin();
  const QString shown = QFontMetrics(label->font()).elidedText(whole, Qt::ElideMiddle, room);
  label->setText(shown);
  label->setToolTip(shown == whole ? QString() : whole);
}

// Fits every label of ours again when its room or its font changes.
class Refitter : public QObject {
 public:
  // One filter serves all labels and is never deleted.
  static Refitter& Instance() {
    static auto* refitter = new Refitter;
    return *refitter;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
      if (auto* label = qobject_cast<QLabel*>(object)) Fit(label);
    return false;
  }
};

}  // namespace

void ShowElidedText(QLabel* label, const QString& text) {
  if (label == nullptr) return;
  // The property doubles as the mark that the filter is installed, so this test must come before
  // the property is set.
  if (!label->property(kWholeTextProperty).isValid()) label->installEventFilter(&Refitter::Instance());
  label->setProperty(kWholeTextProperty, text);
  Fit(label);
}

}  // namespace Utilities
