/*
 * Adds and takes folders at the front: with A, B, C held, pop_previous drops A, returns B and
 * leaves C.
 */
#include "engine/FolderHistory.h"

#include <stdexcept>

void FolderHistory::push(const std::string& path) {
  if (!folders_.empty() && folders_.front() == path) return;
  folders_.push_front(path);
}

std::string FolderHistory::pop_previous() {
  if (!has_previous()) throw std::logic_error("no previous folder");
  folders_.pop_front();
  std::string previous = std::move(folders_.front());
  folders_.pop_front();
  return previous;
}
