// Shortcuts dragged out of the program's windows. One drag item carries
// them all: a promised shortcut document for the desktop and file managers,
// the shortcut records with their passwords for the program's own windows
// (flavors that never leave the program), and the URLs as text.
#pragma once

#include "platform/HIToolbox/Drags.h"
#include "remote/Shortcut.h"

#include <vector>

constexpr FlavorType kShortcutRecordFlavor = FOUR_CHAR_CODE("CURL");
constexpr FlavorType kShortcutRecordCopyFlavor = FOUR_CHAR_CODE("TURL");
constexpr FlavorType kShortcutStripFlavor = FOUR_CHAR_CODE("STRP");
constexpr FlavorType kShortcutRecordListFlavor = FOUR_CHAR_CODE("CRLS");

// Adds, in order: 'phfs' (a promised file of unknown type), the promised
// 'fssP' (a shortcut document written into the private temporary folder
// when a receiver asks, named after the first shortcut), 'CURL' (the first
// shortcut's record), 'TURL' (the same) and 'STRP' (empty) when asked for,
// 'CRLS' (every record, back to back), and 'TEXT' (the URLs, one a line, in
// angle brackets unless the Option key is held). Only 'phfs', 'fssP' and
// 'TEXT' are seen outside the program. Drag Manager failures throw OSError.
void AddShortcutsToDragItem(const std::vector<Shortcut>& shortcuts, DragRef drag, DragItemRef item, bool addTURL,
                            bool addSTRP);
void AddItemAccessSpecsToDragItem(const std::vector<ItemAccessSpec>& specs, DragRef drag, DragItemRef item,
                                  bool addTURL, bool addSTRP);

// The shortcuts of a drop: the 'CRLS' records of every item that has them;
// records whose URL does not read are left out.
std::vector<Shortcut> ShortcutsOfDrag(DragRef drag);
