// The connection states of the commands that act on named items one after
// the other: delete, remove folder, rename, move, make folder, set
// permissions, a raw command and a server-side search. Each works on
// cur_name and takes the next name from the name list itself; after each
// change the window's list and the listing cache are brought up to date
// without reading the listing again.
#pragma once

#include "engine/TransferWindow.h"

#include <functional>
#include <string>

// Installs the handlers of these states. Call once at start-up (again does
// no harm).
void install_item_command_states();

// A raw command line as failure texts may show it: the argument of PASS,
// ACCT and ADAT is left out.
std::string masked_command_line(const std::string& line);

// The mode to send when permissions are set to requested on an item listed
// with listed (a listing's mode word; the high 20 bits all set when known):
// set-user, set-group and sticky bits that the listing showed stay unless
// the request names special bits of its own.
UInt32 permissions_to_send(UInt32 requested, UInt32 listed);

// Whether a permissions word from a server's reply tells the item's mode.
// SFTP gives the mode or nothing; FTP gives the known mark with no mode bit
// whatever the file is, which would list every put item as "---------".
bool reply_permissions_known(const TransferWindow* tw, UInt32 permissions);
