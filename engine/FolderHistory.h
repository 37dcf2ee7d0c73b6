// The folders a transfer window has shown, newest first: the front entry is
// the folder on screen, the one after it is where Back goes. The engine
// pushes each working folder it learns and clears the history when the
// connection ends; the Back command and the toolbar's help texts read it.
#pragma once

#include <deque>
#include <string>

class FolderHistory {
 public:
  // Adds the path at the front unless it equals the front entry: a refresh
  // or a step that ends in the same folder adds nothing.
  void push(const std::string& path);
  // More than the current folder is known.
  bool has_previous() const { return folders_.size() > 1; }
  // The folder before the current one; the history stays as it is. Callers
  // ask has_previous first.
  const std::string& peek_previous() const { return folders_.at(1); }
  // Removes the current folder and the one before it and returns the
  // latter: changing to it pushes it again, so repeated Backs walk back
  // through the visits. A Back keeps a copy of the history first and puts
  // it back when its change of folder fails, whatever the failed attempt
  // pushed meanwhile.
  std::string pop_previous();
  void clear() { folders_.clear(); }

  bool empty() const { return folders_.empty(); }
  size_t size() const { return folders_.size(); }
  // Newest first.
  const std::deque<std::string>& entries() const { return folders_; }

 private:
  std::deque<std::string> folders_;
};
