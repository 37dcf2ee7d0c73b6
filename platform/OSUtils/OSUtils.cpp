#include "platform/OSUtils/OSUtils.h"

#include <chrono>

namespace {
UInt32 g_tick_offset = 0;
}

UInt32 TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 60 / 1000;
  // Never 0 after the start, so that 0 can keep meaning "never".
  return UInt32(ticks) + g_tick_offset + 1;
}

void QuoltAdvanceTickCount(UInt32 ticks) { g_tick_offset += ticks; }
