// Lookups of the local disk remembered for a moment: see QuoltFileLookupBatch.
#pragma once

// While one lives (they nest), a folder once found is taken as found again
// without a look at the disk, and a sidecar once found missing is not looked
// for again: the calls that make, fill and finish one downloaded file name
// the same folder and sidecar dozens of times within microseconds. A
// rename, move or delete of a folder made through these calls forgets the
// folders, and a sidecar written, moved or removed through them is looked
// for afresh. Meant for one step of a transfer, which never waits for the
// user: what another program changes meanwhile is seen once it ends.
class QuoltFileLookupBatch {
 public:
  explicit QuoltFileLookupBatch(bool on = true);
  ~QuoltFileLookupBatch();
  QuoltFileLookupBatch(const QuoltFileLookupBatch&) = delete;
  QuoltFileLookupBatch& operator=(const QuoltFileLookupBatch&) = delete;

 private:
  bool on_;
};
