/*
 * Checks that values posted to a depot reach its handler one by one and in posting order, but not
 * until the main run loop turns. The first test posts directly, the second from a signal handler;
 * both collect the values in a vector that RunUntil watches while it turns the loop.
 */
#include "net/SocketMessageDepot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

std::vector<UInt32> RunUntil(std::vector<UInt32>& received, size_t count) {
  // Each turn ends after one handled source or 0.05 s, so missing values fail the test after about
  // 10 s.
  for (int i = 0; i < 200 && received.size() < count; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  return received;
}

TEST(SocketMessageDepotTest, ValuesArriveOneByOneInOrderOnTheRunLoop) {
  std::vector<UInt32> received;
  SocketMessageDepot depot([&](UInt32 value) { received.push_back(value); });
  for (UInt32 value : {7u, 0u, 0xFFFFFFFFu}) depot.Post(value);
  EXPECT_TRUE(received.empty());  // nothing before the run loop runs
  EXPECT_EQ(RunUntil(received, 3), (std::vector<UInt32>{7u, 0u, 0xFFFFFFFFu}));
  // Each value had a handler run of its own.
  depot.Post(42);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopCommonModes, 1, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(received.back(), 42u);
}

// A signal handler takes no context, so the depot is reached through this global.
SocketMessageDepot* signal_depot = nullptr;

void PostSignal(int signal_number) { signal_depot->Post(UInt32(signal_number) + 1000); }

TEST(SocketMessageDepotTest, PostsFromASignalHandlerReachTheMainThread) {
  std::vector<UInt32> received;
  SocketMessageDepot depot([&](UInt32 value) { received.push_back(value); });
  signal_depot = &depot;
  struct sigaction action {
  }, previous{};
  action.sa_handler = PostSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  errno = 1234;
  for (int i = 0; i < 3; ++i) raise(SIGUSR1);
  EXPECT_EQ(errno, 1234);  // a handler may not disturb errno
  sigaction(SIGUSR1, &previous, nullptr);
  signal_depot = nullptr;
  EXPECT_EQ(RunUntil(received, 3), (std::vector<UInt32>(3, UInt32(SIGUSR1) + 1000)));
}

}  // namespace
