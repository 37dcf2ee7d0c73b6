// Taking up an interrupted download again, from the Resume Transfer window
// or by opening its partial file, and the records the window lists.
#pragma once

#include "net/ResumeRecords.h"
#include "platform/AppleEvents/AEDataModel.h"
#include "platform/Files/Files.h"

#include <vector>

enum : OSErr {
  kResumeNoRecordErr = -21023,       // the file has no resume record
  kResumeInProgressErr = -21024,     // its download is still running
  kResumePartialMissingErr = -21025  // the partial file is gone
};

// Starts CMD_RESUME_GET for the record in a connection window of its own.
// document: the record was found through its partial file, which refuses a
// running download here already; the window's path leaves that to the
// command. Throws OSError (kResumePartialMissingErr when the partial file
// is gone, the command layer's refusal).
void resume_download_record(ResumeRecord* record, const AppleEvent* event, AppleEvent* reply);
// The document path: the record of the opened partial file is resumed.
// kResumeNoRecordErr, kResumeInProgressErr, kResumePartialMissingErr, or
// another status of the file or the command layer; 0 when started.
OSErr resume_download_of_file(const FSSpec& file, const AppleEvent* event, AppleEvent* reply);

// The records of the running program, those also stored first; each stays
// the engine's.
std::vector<ResumeRecord*> resume_records_in_memory();
// Whether any record can be resumed from the window now.
bool any_resumable_record();

// At start-up: the partial files open as documents, and the window's list
// follows the records as downloads save and remove them.
void install_resume_downloads();
