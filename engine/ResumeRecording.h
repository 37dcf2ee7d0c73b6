// The resume records of interrupted downloads, as the engine keeps them: a
// list in memory for as long as the program runs, each record also stored in
// the preferences (net/ResumeRecords.h) so that it outlives a restart. A
// running download saves its record as a checkpoint on its first data and
// then about once a minute, and again when it stops short; a finished
// download's record goes.
#pragma once

#include "engine/TransferWindow.h"
#include "net/ResumeRecords.h"

// Saves the record of the window's running download: in_progress for a
// checkpoint while data arrive, not for a download that stopped short.
// Whether a record was saved (or, at a stop, an earlier checkpoint of the
// same file was marked resumable). Never throws.
bool save_resume_record(TransferWindow* tw, bool in_progress);
// The record of a partial file, or null. The list keeps it.
ResumeRecord* find_resume_record(const FSSpec& partial);
// Drops the record of a file, from the list and the store; nothing when
// there is none.
void remove_resume_record(const FSSpec& partial);
// At start-up: the stored records that are still valid, all resumable. At
// quit: the list is freed; the stored records stay.
void load_resume_records();
void dispose_resume_records();

// Makes the download states save, and remove, their records here, and lets
// CMD_RESUME_GET find them.
void install_resume_recording();
