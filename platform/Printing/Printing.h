// Print sessions of the old platform on Qt PrintSupport: one page format
// that every window's printing shares for the whole run, and the print and
// page setup dialogs. A test stands in for the person at the dialog by
// answering it (choosing copies, pages and a PDF file) instead of showing it.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>

class QPrinter;
class QPageLayout;
class QWidget;

enum : OSStatus {
  kPMCancel = 128,           // the user cancelled the dialog
  kPMGeneralError = -30870,  // the printer refused a page or the document
};

// The shared page format, made from the printer's default on first use.
QPageLayout& QuoltSharedPageLayout();

// Runs the print dialog for the printer (with the shared page format) and
// waits for it; noErr when the user prints, kPMCancel when not.
OSStatus QuoltRunPrintDialog(QWidget* parent, QPrinter& printer);
// Runs the page setup dialog; its choice becomes the shared page format.
OSStatus QuoltRunPageSetupDialog(QWidget* parent);

// Tests: answers every print dialog in place of the person (false: cancel).
// Empty: the dialog shows.
void QuoltSetPrintDialogAnswer(std::function<bool(QPrinter&)> answer);
