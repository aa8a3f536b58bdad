/*
 * Checks whether a process runs with a signal-0 kill probe, and gives this process's number.
 */
#include "driver/platform/process_alive.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

bool ProcessRuns(long pid) {
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long OwnProcess() { return static_cast<long>(::getpid()); }
