// Lookups of the local disk remembered for a moment: see QuoltFileLookupBatch.
#pragma once

// While one lives (they nest), a folder or file once looked at is taken as
// it was then without another look at the disk, and a sidecar once found
// missing is not looked for again: the calls that make, fill and finish one
// downloaded file name the same folder, file and sidecar dozens of times
// within microseconds. A folder stays as first seen (a file made in it
// meanwhile does not show in its dates); a file is looked at afresh after
// any file is made, written, resized, changed or deleted through these
// calls, every folder after a folder is renamed, moved, changed or deleted,
// and a sidecar after it is written, moved or removed. Meant for one step of
// a transfer, which never waits for the user: what another program changes
// meanwhile is seen once it ends.
class QuoltFileLookupBatch {
 public:
  explicit QuoltFileLookupBatch(bool on = true);
  ~QuoltFileLookupBatch();
  QuoltFileLookupBatch(const QuoltFileLookupBatch&) = delete;
  QuoltFileLookupBatch& operator=(const QuoltFileLookupBatch&) = delete;

 private:
  bool on_;
};
