// The two-line status pane of a transfer window with its progress bar: it
// draws what the status record (transfer/TransferStatus.h) decides.
#pragma once

#include "transfer/TransferStatus.h"

#include <QWidget>

class QLabel;
class QProgressBar;

class TransferStatusPane : public QWidget, public TransferStatusView {
 public:
  explicit TransferStatusPane(QWidget* parent = nullptr);

  void ShowLines(const std::string& line1, const std::string& line2) override;
  void ShowProgress(bool shown, bool indeterminate, SInt32 maximum, SInt32 value) override;

  QLabel* StatusLabel() const { return status_; }
  QLabel* DetailLabel() const { return detail_; }
  QProgressBar* ProgressBar() const { return progress_; }

 private:
  QLabel* status_;
  QLabel* detail_;
  QProgressBar* progress_;
};
