// Copying files from one server to another through two connection windows:
// the source window (the XFER_GET states) reads from its server and drives
// the walk, the destination window (the XFER_PUT states) writes to its own.
// They meet at two rendezvous states and hand work over through each
// other's records. A file goes directly between the servers (passive mode
// on the source, PORT on the destination) when both can, else through the
// program, chunk by chunk.
#pragma once

#include "engine/TransferWindow.h"

#include <string>

// Whether files may go directly between the servers. Read from the
// preference FancyTransfers by read_fancy_transfers(); a failed direct
// transfer turns it off, so that later files are relayed until the
// preference is read again.
extern bool fancy_transfers;
void read_fancy_transfers();

// The source waits in XFER_GET_SYNC_WAIT until its partner waits in
// XFER_PUT_WAITING, then enters the state.
void await_partner(TransferWindow* tw, SInt16 state);

// Ends the transfer on both windows after a failure: the status summary,
// the walk freed, the two windows unlinked and the partner stopped; this
// window then stops too (abort) or moves on.
void abandon_server_transfer(TransferWindow* tw, bool abort);

// Line ends of relayed text, converted chunk by chunk: CR LF, CR and LF
// each become one line end of the style (1 CR, 2 LF, 3 CR LF). state
// carries a CR that ended the previous chunk, so that a CR LF split between
// two chunks stays one line end. 0 starts a file.
std::string relay_line_ends(const UInt8* data, size_t length, SInt16 style, UInt8* state);

// Installs the handlers of the server-to-server states, their stop, and the
// walk's rendezvous and abandon hooks; reads fancy_transfers. Call once at
// start-up (again does no harm).
void install_server_transfer_states();
