// Process-wide objects shared by several parts of the program: the transfer
// window whose connection step is running at this moment.
#pragma once

struct TransferWindow;

// The window of the running connection step. Outside a step it logs an
// assertion line with a stack trace and returns null all the same: callers
// must cope with null.
TransferWindow* assert_current_connection();
// Setting a window while another is set logs an assertion line, then
// replaces it.
void set_current_connection(TransferWindow* tw);

// Makes the connection engine record here the window whose step runs. At
// start-up.
void install_current_connection_record();
