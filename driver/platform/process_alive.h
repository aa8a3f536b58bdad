// Whether the process that left a work file still runs, so the file can be
// told from one a door is still writing.
#pragma once

// True while a process with this number runs on this machine (a zombie not
// yet waited for counts), or when it cannot be told. A number the system
// has since given to another program also counts as running: its leftover
// waits for a later start rather than be taken from a door still writing.
bool ProcessRuns(long pid);

// This process's number.
long OwnProcess();
