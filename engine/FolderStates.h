// The connection states that change the server's working folder: into a
// named folder, up to the parent, into an item that may be a file, and the
// same first by way of the log-in folder.
#pragma once

// Installs the handlers of these states into the state machine. Call once at
// start-up (again does no harm).
void install_folder_states();
