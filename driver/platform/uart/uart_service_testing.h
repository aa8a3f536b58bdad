// For tests only: a fault seam in the line's service thread, so that a test
// can land a signal at the one awkward moment a real one rarely hits.
#pragma once

// signal > 0: the service thread raises it once, while it holds the line's
// lock, in the first pass that watches a line (threads started afterwards).
// 0 (as the door runs): nothing is raised.
void RaiseSignalUnderLineLockForTests(int signal);
