// At start, what keeps the door from doing its work on every call and only
// the sysop can mend: a working directory it cannot write (no cheat can be
// shown), a sysop log it cannot open, a netmail directory it cannot make a
// message in (no survey can be filed). The caller hears of each only when
// the part is used; the sysop is told at once, outside the call.
#pragma once

#include <string>
#include <vector>

#include "driver/platform/files/directory_check.h"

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

// Why no survey can be filed in the netmail directory `named` (as the
// configuration names it; `absolute`, the directory it stands for, from /)
// and what the sysop can do, from what the door found there; "" when the
// door may file there. `unit` is the systemd unit the door runs under
// (ServiceUnitToEdit), "" when none: a read-only directory there is one its
// unit does not let it write.
std::string NetmailDirectoryFault(const std::string& named, const std::string& absolute, const DirectoryCheck& check,
                                  const std::string& unit);

// Finds the faults and tells each to the sysop: in the sysop log (unless
// the log is the fault) and outside the call, as a warning; notes go to the
// log only.
void TellSetUpFaults();
