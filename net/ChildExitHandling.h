// Ended children (the ssh processes of SFTP connections) reach the main run
// loop: SIGCHLD only posts a note through the signal-safe depot; on the main
// thread the children that CTask started are reaped by their own process
// numbers, and the callback learns each one that ended.
#pragma once

#include <sys/types.h>

#include <functional>

using ChildEndedCallback = std::function<void(pid_t process, int wait_status)>;

// Once, before any child is started. Throws when the depot cannot be made.
void install_child_exit_handling(ChildEndedCallback callback);
