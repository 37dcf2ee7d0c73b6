// The answers of commands that a script started: a recursive Get Info
// answers its counts; without a script it opens the Info window instead.
// (A plain result code goes through answer_script_command.)
#pragma once

#include "engine/TransferWindow.h"
#include "files/FileRef.h"

#include <functional>
#include <string>

// Apple event types and keys of the answers.
enum : DescType { kTypeSInt64Comp = FOUR_CHAR_CODE("comp") };
enum : AEKeyword { kKeyDirectObject = FOUR_CHAR_CODE("----") };

// Ends a Get Info command: the waiting script's reply gets the list
// {folders, files, total bytes}, the total as 'comp' above 2147483647 and
// as 'long' otherwise (a negative total as 0). Any failure there leaves the
// reply as it was. Without a waiting script the Info window opens for the
// window's selection.
void report_info_result(TransferWindow* tw);

// Answers a listing asked for by the other FTP client's suite ('Arch'
// 'List') that names one file: the window's listing is saved into that file
// and the command's file description becomes that of the saved file. 0 also
// when the command is no such request; otherwise the status of the failed
// save, which is logged.
OSErr answer_list_event(TransferWindow* tw);

// The Get Info totals as the walk keeps them in the window's record.
SInt64 info_total_size(const TransferWindow* tw);
void set_info_totals(TransferWindow* tw, SInt32 files, SInt32 folders, SInt64 total_size);

struct ScriptResultHooks {
  // Opens the Info window for the window's selected items. Empty: nothing
  // opens.
  std::function<void(TransferWindow*)> open_info_window;
  // Writes the text window's text into the file of that name in the folder
  // and gives the file written; throws on failure. Empty: a listing request
  // fails with unimpErr.
  std::function<Utilities::FileRef(WindowRef, const Utilities::FileRef&, const std::string&)> save_listing;
};
ScriptResultHooks& script_result_hooks();
