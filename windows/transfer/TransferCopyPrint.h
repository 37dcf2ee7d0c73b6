// A window's items handed elsewhere: their URLs and shortcuts on the
// clipboard, a shortcut document on disk, and the list on paper.
#pragma once

#include "engine/TransferWindow.h"
#include "files/FileRef.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/MemoryManager/MacMemory.h"

#include <string>

class QPainter;
class QPrinter;
class QRect;

// The private clipboard flavor of the program's own shortcut records.
constexpr ScrapFlavorType kShortcutDataFlavor = FOUR_CHAR_CODE("STCT");

// The URLs, one a line, of the folder (from_location, or nothing
// selected) or of the selected items, into the emptied handle; nothing for
// a window that is not connected. Never a password. 0 or the failure.
OSStatus build_url_buffer(TransferWindow* tw, Handle buffer, bool with_kinds, bool from_location,
                          bool in_angle_brackets, bool with_authentication);
// The item stream form of the same shortcuts (the folder when nothing is
// selected), without passwords, replacing the handle's contents.
OSStatus build_shortcut_data(TransferWindow* tw, Handle buffer);

// Copy: the URLs as plain text (one a line, no angle brackets, no password
// nor its mark, paths within the login folder written from there), as
// text/uri-list, and the shortcuts as 'STCT'. Not connected: a beep and
// nothing copied. option (Copy URL rather than Copy Plain URL) gives the
// same: other programs take no angle brackets.
void copy_item_urls(TransferWindow* tw, bool option, bool from_location);

// The shortcut document (type 'AURL') of the selected items, or of the
// folder when from_location or nothing is selected, in folder under name;
// an existing file of that name is replaced or the name numbered. A failed
// write leaves no file. paramErr when the window is not connected.
OSStatus SaveTransferWindowShortcut(TransferWindow* tw, const Utilities::FileRef& folder, const std::string& name,
                                    bool replace, bool from_location, FSSpec* document = nullptr);
// "Save shortcut as:" as a sheet on the window, proposing "name shortcut"
// for one selected item and "host shortcut" otherwise.
void show_save_shortcut_sheet(TransferWindow* tw);
// The name the sheet proposes.
std::string default_shortcut_name(TransferWindow* tw);

// Print: the print dialog as a sheet on the window, then the list page by
// page. Failures other than a cancel show in an alert.
void print_item_list(TransferWindow* tw);
// The list on the printer as set up: the copies and pages it asks for.
// Pages before the first asked for are laid out unprinted so that a page
// holds the same rows whatever the range. 0 or the failure.
OSStatus print_items(TransferWindow* tw, QPrinter& printer);
// One page from the row after *row (rows from 1); *row becomes the last row
// that fitted. With no painter the page is only laid out.
void print_page(TransferWindow* tw, SInt32* row, const QRect& page, QPainter* painter);
