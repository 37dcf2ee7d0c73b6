/*
 * Measures how long the main loop is held between firings of a repeating timer and reports long
 * turns on standard error. Each firing compares the clock and the thread's processor wait with the
 * values kept from the firing before, then replaces them.
 */
#include "app/MainLoopProbe.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kIntervalMs = 20;
constexpr long long kReportedMs = 100;

long long MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Nanoseconds this thread has waited, runnable, for a processor; 0 when the
// kernel does not say.
long long RunQueueWaitNs() {
  int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  unsigned long long on_cpu = 0, waited = 0;
  // Of the line's numbers the second is used, the time spent waiting; a line without two numbers
  // counts as no wait.
  if (std::sscanf(text, "%llu %llu", &on_cpu, &waited) != 2) return 0;
  return (long long)waited;
}

}  // namespace

void install_main_loop_probe() {
  const char* switched = std::getenv("QUOLT_MAIN_LOOP_PROBE");
  // The timer is a child of the application object, so that object must exist before the call.
  if (switched == nullptr || *switched == '\0' || QCoreApplication::instance() == nullptr) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(kIntervalMs);
  struct Last {
    long long at = MonotonicNs();
    long long waited = RunQueueWaitNs();
  };
  auto last = std::make_shared<Last>();
  QObject::connect(timer, &QTimer::timeout, [last] {
    const long long at = MonotonicNs();
    const long long waited = RunQueueWaitNs();
    // The wait and the timer's own interval are taken off. Firings 180 ms apart with 30 ms of
    // waiting give 180 - 30 - 20 = 130, which is above 100 and is reported.
    const long long held_ms = ((at - last->at) - (waited - last->waited)) / 1000000 - kIntervalMs;
    if (held_ms > kReportedMs)
      std::fprintf(stderr, "main loop probe: a turn of %lld ms ended at %lld\n", held_ms, at / 1000000);
    last->at = at;
    last->waited = waited;
  });
  timer->start();
  std::fprintf(stderr, "main loop probe: on\n");
}
