// For tests only: a seam at each step of the write-back, where a test makes
// the step fail as a full disk would, or kills the process there.
#pragma once

enum class WriteBackStep {
  kTakeRights,  // the replacement is made beside the file, private and empty; next it takes its owner and rights
  kRename,      // the replacement is whole beside the file; next it is renamed over it
  kMakeRoom,    // in place: the file is lengthened to the new contents' length
  kWriteWhole,  // in place: the new contents go over the old in one write
  kCut,         // in place: the file is cut to the new contents' length
  kFlush,       // in place: the file goes to the disk
};

// Called before each step; false makes the step fail with ENOSPC (a write
// takes half its bytes first, as a disk that runs out halfway does).
// nullptr removes the seam.
using WriteBackStepHook = bool (*)(WriteBackStep step);
void SetWriteBackStepHook(WriteBackStepHook hook);
