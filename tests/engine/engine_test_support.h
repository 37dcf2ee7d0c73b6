// Records of the window table for the tests: taken with a window that has a
// selection of its own, counted as they are stepped, and freed with the
// test.
#pragma once

#include "core/RecordList.h"
#include "engine/ConnectionEngine.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "platform/CoreFoundation/CFRunLoop.h"

#include "tests/engine/test_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The protocol object of a window, only for the server type that the path
// rules read from it.
class ServerOfType : public FTP {
 public:
  explicit ServerOfType(SInt32 server_type) { set_server_type(server_type); }
  bool data_private() override { return false; }
  UInt32 protected_buffer_size() override { return 0; }
};

// Counts the state machine's steps per record; each step lets the window
// rest until something wakes it, unless the test's own step says otherwise.
class SteppedWindows {
 public:
  SteppedWindows() {
    current_ = this;
    previous_ = SetConnStateStep(&Step);
  }
  ~SteppedWindows() {
    SetConnStateStep(previous_);
    current_ = nullptr;
  }
  int Steps(const TransferWindow* tw) const {
    auto found = steps_.find(tw);
    return found == steps_.end() ? 0 : found->second;
  }
  // Runs in each step instead of letting the window rest.
  std::function<void(TransferWindow*)> step;

 private:
  static void Step(TransferWindow* tw) {
    ++current_->steps_[tw];
    if (current_->step)
      current_->step(tw);
    else
      clear_poll(tw);
  }
  static inline SteppedWindows* current_ = nullptr;
  ConnStateStep previous_;
  std::map<const TransferWindow*, int> steps_;
};

// Takes records and frees them at the end of the test.
class WindowTableTest : public ::testing::Test {
 protected:
  void SetUp() override { make_window_table(); }
  void TearDown() override {
    for (TransferWindow* tw : taken_)
      if (tw->window) free_window_record(tw);
  }
  TransferWindow* Take(std::vector<item_rec> selection = {}) {
    TransferWindow* tw = take_free_window(std::make_unique<TestView>(std::move(selection)));
    taken_.push_back(tw);
    return tw;
  }

 private:
  std::vector<TransferWindow*> taken_;
};

// Turns the main loop until done answers true; false if it never does
// within the bound, which only keeps a broken test from hanging.
// Bounded by time, not by turns of the loop: a large transfer takes
// thousands of turns a second.
inline bool LoopUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return done();
}

// Lets every source that is ready now run.
inline void Drain() {
  for (int i = 0; i < 20; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}
