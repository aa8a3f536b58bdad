// At start, what keeps the door from doing its work on every call and only
// the sysop can mend: a working directory it cannot write (no cheat can be
// shown), a sysop log it cannot open, a netmail directory it cannot make a
// message in (no survey can be filed). The caller hears of each only when
// the part is used; the sysop is told at once, outside the call.
#pragma once

#include <string>
#include <vector>

struct SetUpFinding {
  std::string text;  // one sentence
  bool fault;        // false: a note for the sysop log only
};

// What was found, in the order above; nothing when all is well. A netmail
// directory that holds no message yet is a note (in the log only): the
// first survey filed there becomes message 1, which many mailers keep as
// their own marker and never send, but a directory of the door's own that
// nobody exports from is as good as any.
std::vector<SetUpFinding> FindSetUpFaults();

// Where a fault goes besides the sysop log (which is skipped when it is the
// fault): standard error or the system log, as the platform can tell them
// apart from the caller's line. Unset, only the sysop log hears of it.
void SetSetUpFaultTeller(void (*tell)(const std::string& text));

// Finds the faults and tells each to the sysop; notes go to the log.
void TellSetUpFaults();
