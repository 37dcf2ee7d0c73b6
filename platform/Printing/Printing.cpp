/*
 * Runs the print and page setup dialogs around one page layout held for the whole process. Both
 * dialogs start from that layout, but of the two only an accepted page setup stores its result
 * there. A stored answer function, when set, replaces the print dialog alone.
 */
#include "platform/Printing/Printing.h"

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

#include <optional>

namespace {

std::function<bool(QPrinter&)>& DialogAnswer() {
  static std::function<bool(QPrinter&)> answer;
  return answer;
}

}  // namespace

QPageLayout& QuoltSharedPageLayout() {
  static std::optional<QPageLayout> layout;
  if (!layout) layout = QPrinter(QPrinter::HighResolution).pageLayout();
  return *layout;
}

OSStatus QuoltRunPrintDialog(QWidget* parent, QPrinter& printer) {
  printer.setPageLayout(QuoltSharedPageLayout());
  // The layout is already on the printer here, so an answer function starts from the same page
  // format as the dialog.
  if (const auto& answer = DialogAnswer()) return answer(printer) ? OSStatus(noErr) : OSStatus(kPMCancel);
  QPrintDialog dialog(&printer, parent);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  return dialog.exec() == QDialog::Accepted ? OSStatus(noErr) : OSStatus(kPMCancel);
}

OSStatus QuoltRunPageSetupDialog(QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(QuoltSharedPageLayout());
  QPageSetupDialog dialog(&printer, parent);
  if (dialog.exec() != QDialog::Accepted) return kPMCancel;
  QuoltSharedPageLayout() = printer.pageLayout();
  return noErr;
}

void QuoltSetPrintDialogAnswer(std::function<bool(QPrinter&)> answer) { DialogAnswer() = std::move(answer); }
