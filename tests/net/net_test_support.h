// A small TCP peer for the stream tests, on a thread of the test, an owner
// that counts the wake-ups its streams send, and a driver that runs a
// protocol operation to its end.
#pragma once

#include "core/RecordList.h"
#include "net/ItemRecords.h"
#include "net/WindowWakeup.h"
#include "net/protocol.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/OSUtils/OSUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts what streams and protocol objects tell their owner.
class CountingOwner : public WindowWakeupHandler {
 public:
  CountingOwner() { previous_ = SetWindowWakeupHandler(this); }
  ~CountingOwner() override { SetWindowWakeupHandler(previous_); }

  void PostWakeup(UInt32 key) override {
    if (key == kKey) ++wakeups;
  }
  void CancelIdlePoll(UInt32 key) override {
    if (key == kKey) ++poll_cancels;
  }
  void ScheduleWakeByKey(UInt32 key, UInt32 tick) override {
    if (key == kKey) wake_times.push_back(tick);
  }

  static constexpr UInt32 kKey = 0x51;
  int wakeups = 0;
  int poll_cancels = 0;
  std::vector<UInt32> wake_times;

 private:
  WindowWakeupHandler* previous_;
};

// Turns the main loop until done answers true; false if it never does.
// Bounded by time, not by turns of the loop: a large transfer takes
// thousands of turns a second.
inline bool RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return done();
}

// Calls op until it stops answering 1, running the run loop in between
// until the object asks to be woken (at once, or at the tick it asked for)
// or one of its streams has an event.
// The bound only keeps a broken test from hanging the suite.
inline SInt16 Drive(GFTP& object, const std::function<SInt16()>& op) {
  static bool woken;
  static bool timed;
  static UInt32 wake_tick;
  object.set_callbacks([](GFTP*, UInt32) { woken = true; },
                       [](GFTP*, UInt32 tick, UInt32) {
                         if (!timed || SInt32(tick - wake_tick) < 0) wake_tick = tick;
                         timed = true;
                       },
                       nullptr, 0);
  for (int rounds = 0; rounds < 100000; ++rounds) {
    woken = false;
    timed = false;
    SInt16 status = op();
    if (status != 1) return status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!woken && std::chrono::steady_clock::now() < deadline) {
      if (timed && SInt32(TickCount() - wake_tick) >= 0) woken = true;
      // A stream's event wakes the window in the program, and so the object
      // here: a reply that comes before the tick asked for is read at once.
      else if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) woken = true;
    }
    if (!woken) return -9999;  // nothing woke the object: it would hang
  }
  return -9998;
}

// A window's item list for the listing operations, freed with the test.
class ItemList {
 public:
  ItemList() { new_item_list(&list_); }
  ~ItemList() { dispose_item_list(&list_); }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  RecordList* Get() { return list_; }
  size_t size() const { return size_t(list_->count); }
  // A copy: records in the list are packed and need not be aligned.
  item_rec operator[](size_t i) const {
    item_rec item;
    EXPECT_TRUE(get_item_at_row(list_, SInt32(i + 1), &item));
    return item;
  }
  std::vector<item_rec> All() const {
    std::vector<item_rec> items;
    for (size_t i = 0; i < size(); ++i) items.push_back((*this)[i]);
    return items;
  }
  std::map<std::string, item_rec> ByName() const {
    std::map<std::string, item_rec> items;
    for (size_t i = 0; i < size(); ++i) {
      item_rec item = (*this)[i];
      items[item.name] = item;
    }
    return items;
  }

 private:
  RecordList* list_ = nullptr;
};

// How an operation ends when ssh has gone: the connection is lost, or the
// pipe to it broke, and a text says so.
inline bool EndedBySSH(SInt16 status, const char* reply_text) {
  return (status == 24107 || status == ECONNRESET || status == EPIPE || status == 24001) && reply_text[0] != '\0';
}

// Lets every source that is ready now run.
inline void Drain() {
  for (int i = 0; i < 20; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

inline std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(generator());
  return bytes;
}

// Blocking helpers for the peer's side.
inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

inline std::string ReceiveAll(int fd, size_t size) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < size) {
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

// A listening socket on a loopback address with a port the system chose; the
// script runs on a thread with the one accepted connection.
class TestPeer {
 public:
  explicit TestPeer(const std::string& address, int receive_buffer = 0) {
    family_ = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    listener_ = socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_storage storage{};
    socklen_t length;
    if (family_ == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address.c_str(), &sin6->sin6_addr);
      length = sizeof *sin6;
    } else {
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      inet_pton(AF_INET, address.c_str(), &sin->sin_addr);
      length = sizeof *sin;
    }
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }

  ~TestPeer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  void Serve(std::function<void(int)> script) {
    thread_ = std::thread([this, script] {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) return;
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      script(connection);
      close(connection);
    });
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  unsigned short port = 0;

 private:
  int family_;
  int listener_;
  std::thread thread_;
};
