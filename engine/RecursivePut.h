// The put of local files and folders: the upload driver hands one item at a
// time (a file, the entry into a folder, the exit from it) and these states
// mirror each on the server, making folders that are not there yet. A put
// mirror lists each remote folder, sends only files newer than the server's,
// and when destructive deletes the remote items that have no local twin
// through a nested delete walk (engine/FolderWalk.h).
#pragma once

// Installs the handlers of these states. Call once at start-up (again does
// no harm).
void install_recursive_put_states();
