// For tests only: a fault seam in the lines' service, so that a test can
// land a signal at the one awkward moment a real one rarely hits.
#pragma once

// signal > 0: the service before the door's wait raises it once, with
// interrupts off, in the first pass that watches a line.
// 0 (as the door runs): nothing is raised.
void RaiseSignalUnderLineLockForTests(int signal);
