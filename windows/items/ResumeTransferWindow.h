// The Resume Transfer window: one row for each download that stopped short
// and can go on (name, what remains, the whole size). Its OK resumes the
// selected rows, Clear takes them off the list; the window opens with the
// application's 'RDN!' command, at most once.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "prefs/Preference.h"
#include "prefs/PreferenceTypes.h"
#include "ui/EventTarget.h"
#include "ui/Window.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

constexpr MenuCommand kResumeDownloadsCommand = FOUR_CHAR_CODE("RDN!");

extern Preference<Rect> ResumeDownloadWindowPosition;
extern Preference<Utilities::DataBrowserLayout> ResumeDownloadWindowColumnLayout;

// What the shell gives the window as it opens: its window commands and its
// entry in the Window menu. Either may be left empty.
struct ResumeWindowHooks {
  std::function<void(::WindowRef)> install_window_commands;
  std::function<void(::WindowRef)> add_window_item;
};
ResumeWindowHooks& resume_window_hooks();

// 'RDN!' on the target: enabled while a record can be resumed; opens the
// window. The status and command handlers, for the caller to remove.
std::array<EventHandlerRef, 2> InstallResumeDownloadsCommand(const Utilities::EventTarget& target);
void OpenResumeTransferWindow();
// The open window, if any.
std::optional<Utilities::WindowRef> resume_transfer_window();
// Lists every record that was not cleared, nothing selected.
void FillResumeList(const Utilities::WindowRef& window);
void refill_resume_list_if_open();

// The texts of the size columns; a total of 0 is unknown.
std::string resume_total_text(UInt64 total);
// "remaining (percent%)"; never below 0.
std::string resume_remaining_text(UInt64 total, UInt64 done);

// The zoomed size (width, height) of a list of that many rows: the rows
// shown at most up to 16000 pixels, then cut to the standard size by whole
// rows, and no smaller than the minimum.
struct ResumeWindowMeasures {
  SInt32 content_height, list_height, list_width, header_height, row_height, rows;
  SInt32 standard_width, standard_height, min_width, min_height;
};
void resume_window_ideal_size(const ResumeWindowMeasures& m, SInt32* width, SInt32* height);
// The bottom edge of a window being resized so that its list shows whole
// rows only.
SInt16 resume_window_whole_rows_bottom(const Rect& previous, const Rect& current, SInt16 list_height,
                                       SInt16 header_height, SInt16 row_height);
