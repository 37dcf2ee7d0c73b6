/*
 * Builds a dialog with a prompt, a field and two buttons, shows it without waiting and answers its
 * window; the result comes later through one of the caller's handlers. Both handlers sit in one
 * shared record held by the finished and destroyed connections. Whichever signal comes first takes
 * the handlers out, so the other finds nothing to run.
 */
#include "ui/TextEntrySheet.h"

#include "core/LocalizedText.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace Utilities {

::WindowRef ShowTextEntrySheet(::WindowRef parent, TextEntrySheetParams params) {
  QWidget* parent_widget = parent != nullptr ? QuoltWidgetOfWindow(parent) : nullptr;
  auto* dialog = new QDialog(parent_widget);
  dialog->setObjectName("TextEntrySheet");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent_widget != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  if (parent_widget != nullptr) dialog->setWindowFlag(Qt::Sheet);

  auto* layout = new QVBoxLayout(dialog);
  // The prompt, text and secure flag are read from params before it is moved into the shared
  // record below.
  auto* prompt = new QLabel(QString::fromStdString(params.prompt), dialog);
  prompt->setWordWrap(true);
  prompt->setObjectName("TextEntryPrompt");
  layout->addWidget(prompt);
  auto* field = new QLineEdit(QString::fromStdString(params.text), dialog);
  field->setObjectName("TextEntryField");
  if (params.secure) {
    field->setEchoMode(QLineEdit::Password);
    // Nothing typed here goes to the input method or the clipboard.
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
  }
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* cancel = buttons->addButton(
      QString::fromStdString(Localize("Cancel", "Text entry sheet: Cancel button")), QDialogButtonBox::RejectRole);
  cancel->setObjectName("TextEntryCancel");
  QPushButton* ok = buttons->addButton(QString::fromStdString(Localize("OK", "Text entry sheet: OK button")),
                                       QDialogButtonBox::AcceptRole);
  ok->setObjectName("TextEntryOK");
  ok->setDefault(true);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

  // finished comes once for OK, Cancel, Escape and closing alike.
  auto handlers = std::make_shared<TextEntrySheetParams>(std::move(params));
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, field, handlers](int result) {
    // Both handlers leave the record before either runs: closing also deletes the dialog, and the
    // destroyed connection must then find no cancel handler, or an OK would be followed by a
    // cancel.
    auto ok_handler = std::move(handlers->ok);
    auto cancel_handler = std::move(handlers->cancel);
    handlers->ok = nullptr;
    handlers->cancel = nullptr;
    if (result == QDialog::Accepted) {
      std::string text = field->text().toStdString();
      // The text is copied out first, then the field is emptied before the handler runs.
      field->clear();
      if (ok_handler) ok_handler(text);
    } else if (cancel_handler) {
      cancel_handler();
    }
    (void)dialog;
  });
  // Closed with its parent, it counts as cancelled.
  QObject::connect(dialog, &QObject::destroyed, [handlers] {
    // By now the dialog is down to its QObject part, so this touches nothing but the shared
    // record.
    auto cancel_handler = std::move(handlers->cancel);
    handlers->ok = nullptr;
    handlers->cancel = nullptr;
    if (cancel_handler) cancel_handler();
  });
  dialog->show();
  field->setFocus();
  return QuoltWindowFromWidget(dialog);
}

}  // namespace Utilities
