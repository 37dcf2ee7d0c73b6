/*
 * Opens the engine's long-lived state at start-up and, at quit, runs the registered clean-ups
 * while the resume records and listing cache are still open, then closes both.
 */
#include "engine/EngineLifetime.h"

#include "core/ErrorHandling.h"
#include "engine/ResumeRecording.h"
#include "net/ListingCache.h"

#include <vector>

namespace {

std::vector<std::function<void()>>& Cleanups() {
  static std::vector<std::function<void()>> cleanups;
  return cleanups;
}

}  // namespace

void engine_startup() {
  listing_cache_startup();
  load_resume_records();
}

void engine_quit() {
  // The list is moved out first, so a clean-up that calls add_quit_cleanup cannot invalidate this
  // loop's iterators.
  std::vector<std::function<void()>> cleanups = std::move(Cleanups());
  Cleanups().clear();
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
    // One failing clean-up must not keep the others, or the cache's closing,
    // from running.
    try {
      (*it)();
    } catch (...) {
      LogCurrentException();
    }
  }
  dispose_resume_records();
  listing_cache_close();
}

void add_quit_cleanup(std::function<void()> cleanup) { Cleanups().push_back(std::move(cleanup)); }
