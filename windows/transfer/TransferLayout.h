// The transfer window keeps its list readable as it is resized or zoomed:
// Name and Kind share the free width in fixed proportions, the height keeps
// to whole rows, zooming widens the columns to their contents and puts them
// back afterwards, and the window answers the size queries. Also the list's
// sort key by column and the rows' font.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/MacWindows.h"

#include <string>

// The column kinds of WindowColumn::kind.
enum : SInt16 { kNameColumn = 0, kKindColumn = 1, kSizeColumn = 2, kDateColumn = 3 };

// Smallest and largest sizes of a transfer window's content.
constexpr SInt16 kTransferWindowMinWidth = 220;
constexpr SInt16 kTransferWindowMinHeight = 242;
constexpr SInt16 kTransferWindowMaxSize = 32767;
// The zoomed window is never smaller than this.
constexpr SInt16 kIdealWindowMinWidth = 476;
constexpr SInt16 kIdealWindowMinHeight = 242;

SInt16 column_min_width(SInt16 kind);
// The item sort key (net/ItemRecords.h) behind a column, by the name
// preferences; 0 for no column.
SInt32 sort_key_of_column(SInt16 kind);
// The key of the list's sort column; -1 when the list cannot tell.
SInt32 get_sort_key(TransferWindow* tw);
// Sorts the list by the column of the key (0: unsorted).
void set_sort_key(TransferWindow* tw, SInt32 key);

// The record's column entries from the stored "TransferWindowColumnLayout"
// for a list of that width: the stored order and widths when the layout
// names each column once with a width, else Name, Kind, Size, Date; Size
// and Date fixed and wide enough for their sample texts, Name and Kind
// sharing the rest.
void compute_column_entries(TransferWindow* tw, SInt16 list_width);
// Gives the list the entries' order, widths, limits and alignment, and
// sorts it by name.
void add_columns(TransferWindow* tw);

// Takes the list's widths into the entries; when the user changed them, the
// flexible columns' shares follow.
void read_column_widths(TransferWindow* tw);
// Spreads the list's free width over the flexible columns by their shares.
void layout_columns(TransferWindow* tw);
// The content bounds with the bottom moved up so that the list shows whole
// rows.
Rect snap_to_rows(TransferWindow* tw, const Rect& bounds);
// The rows' font by family name (a family the system lacks becomes its
// nearest match) and size; the height then snaps to rows of the new font.
void set_window_font(TransferWindow* tw, const std::string& font, SInt16 size);

// Widths that show every title and, as far as time allows, every cell.
UInt16 ideal_list_width(TransferWindow* tw);
UInt16 ideal_column_width(TransferWindow* tw, SInt16 kind);
// The zoomed content size (v height, h width): every row as far as the
// screen allows, at least 476 wide and, in whole rows, 242 high.
Point ideal_window_size(TransferWindow* tw);

// Installs the handlers of this file on the window and its list, and the
// window's size limits. Install it after the views are bound to the
// window's edges: its bounds handler must choose the bounds they follow.
void install_layout_handlers(TransferWindow* tw);

// Scrolls by whole rows (positive: towards the end) within the list.
void scroll_list_by_rows(TransferWindow* tw, SInt32 rows);
