// Waiting on a process the test started and on a line it reads, with limits
// that only keep a broken build from hanging.
#pragma once

#include <sys/types.h>

#include <string>

// What fd brings until `text` came, the far end closed, or `seconds` passed.
std::string ReadUntil(int fd, const std::string& text, double seconds);
// The same, adding to what `got` already holds (the text may be there).
std::string ReadUntil(int fd, const std::string& text, std::string& got, double seconds = 20);
// The exit code of `pid` (1000 + the signal's number when a signal ended
// it), or -1 when it did not end within `seconds` (it is killed).
int WaitExit(pid_t pid, double seconds = 30);
// Resident memory of a process in kB (VmRSS), -1 when it cannot be read.
long ResidentKilobytes(pid_t pid);
// CPU time of a process, all its threads, user and system, in seconds.
double CpuSeconds(pid_t pid);
