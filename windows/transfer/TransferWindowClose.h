// Closing a transfer window through its close event: a window whose
// connection is busy asks first in a sheet, so that nothing (the Close
// command, a script, the quit sequence) cuts a transfer without the user's
// word; an idle one closes at once.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "ui/Window.h"

// The close options of the window-close event ('Qsvo').
constexpr OSType kCloseOptionAsk = FOUR_CHAR_CODE("ask ");
constexpr OSType kCloseOptionNo = FOUR_CHAR_CODE("no  ");

// Whether closing now would interrupt work on the connection: false while
// not yet past connecting, resting, and in the quick exchanges that leave
// nothing half done; true otherwise (aborting included).
bool connection_busy(const TransferWindow* tw);

// With 'ask ' and a busy connection, shows the busy sheet on the window and
// leaves it open: Close closes it, Cancel tells the one who asked (the
// window gets the close-declined event). Otherwise closes the window now;
// a window that is already closing is left alone. interact: the request
// came from another program, which must let this one come forward first.
OSErr close_transfer_window(TransferWindow* tw, OSType option, bool interact);

// Closes the window now: its key is cleared first, so that nothing reaches
// the record afterwards; the connection ends, a waiting script hears -128,
// the window goes and the record is free again under a new key. A partner
// of a server-to-server transfer that is still connecting closes too.
void close_transfer_window_record(TransferWindow* tw);

// Installs the window's answers to the close event and to the quit
// sequence's question whether closing it needs the user.
void install_transfer_window_close_handlers(TransferWindow* tw, const Utilities::WindowRef& window);
