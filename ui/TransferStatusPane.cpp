/*
 * Stacks two text lines above a progress bar and updates them from the values passed in; the bar
 * stays hidden until ShowProgress shows it.
 */
#include "ui/TransferStatusPane.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

TransferStatusPane::TransferStatusPane(QWidget* parent)
    : QWidget(parent), status_(new QLabel(this)), detail_(new QLabel(this)), progress_(new QProgressBar(this)) {
  // Server names and replies reach these lines: never rich text.
  status_->setTextFormat(Qt::PlainText);
  detail_->setTextFormat(Qt::PlainText);
  progress_->setTextVisible(false);
  progress_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  layout->addWidget(status_);
  layout->addWidget(detail_);
  layout->addWidget(progress_);
}

void TransferStatusPane::ShowLines(const std::string& line1, const std::string& line2) {
  status_->setText(QString::fromStdString(line1));
  detail_->setText(QString::fromStdString(line2));
}

void TransferStatusPane::ShowProgress(bool shown, bool indeterminate, SInt32 maximum, SInt32 value) {
  if (!shown) {
    progress_->hide();
    return;
  }
  if (indeterminate) {
    // With minimum and maximum both 0, Qt draws a busy bar instead of a share done.
    progress_->setRange(0, 0);
  } else {
    // The range goes first because QProgressBar ignores a value outside it: going from maximum 10
    // to 100, a value of 40 set earlier would be lost.
    progress_->setRange(0, maximum);
    progress_->setValue(value);
  }
  progress_->show();
}
