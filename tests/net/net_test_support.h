// Running the main run loop until an object asks to be woken.
#pragma once

#include "CFRunLoop.h"
#include "protocol.h"

#include <cerrno>
#include <functional>

// Calls op until it stops answering 1, running the run loop in between
// until the object asks to be woken. The bound only keeps a broken test from
// hanging the suite.
inline SInt16 Drive(GFTP& object, const std::function<SInt16()>& op) {
  static bool woken;
  object.set_callbacks([](GFTP*, UInt32) { woken = true; }, [](GFTP*, UInt32, UInt32) { woken = true; },
                       nullptr, 0);
  for (int rounds = 0; rounds < 100000; ++rounds) {
    woken = false;
    SInt16 status = op();
    if (status != 1) return status;
    for (int waits = 0; !woken && waits < 60; ++waits) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    if (!woken) return -9999;  // nothing woke the object: it would hang
  }
  return -9998;
}

// Runs the loop until done() holds; false if it never did.
inline bool RunUntil(const std::function<bool()>& done) {
  for (int waits = 0; waits < 200; ++waits) {
    if (done()) return true;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, true);
  }
  return false;
}

// How an operation ends when ssh has gone: the connection is lost, or the
// pipe to it broke, and a text says so.
inline bool EndedBySSH(SInt16 status, const char* reply_text) {
  return (status == 24107 || status == ECONNRESET || status == EPIPE || status == 24001) && reply_text[0] != '\0';
}
