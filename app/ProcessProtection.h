// The program holds passwords in memory (typed, read from the keyring, kept
// for a connection's life): no core file and no debugger of the same user
// may read them.
#pragma once

// Turns off core files and same-user tracing for this process. Returns false
// when the system refused either; the program runs on regardless.
bool keep_memory_private();
