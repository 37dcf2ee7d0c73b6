// The connection states that put one file on the server: the store is set
// up (and a partial remote file skipped when resuming), the upload driver's
// blocks are sent as fast as the data connection takes them, and the final
// reply is read. The stored item joins the window's list without a new
// listing.
#pragma once

// Installs the handlers of these states, the stop of a running put (its
// local file closed, its temporary archive deleted), and the command
// starter's upload hooks. Call once at start-up (again does no harm).
void install_put_states();

struct TransferWindow;
// Ends the window's put on the local side: its file closed, a temporary
// archive deleted, its record freed. Nothing when no put runs.
void end_put(TransferWindow* tw);
// Whether a failure is a name this side would not send (its encoding lacks
// characters of it, it holds a line break, it makes the line too long):
// the server heard nothing and the connection is as it was.
bool put_name_refused(short code);
// Records the item the put is at as left out, with why (the server's reply
// when it gave one, else the status's text): the put goes on, and its end
// names every item left out.
void leave_out_of_put(TransferWindow* tw, short code, const char* detail);
