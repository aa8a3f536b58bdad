// A shell script run as root on a terminal of its own, the way a sysop runs
// it at the console, in a mount namespace of its own (private propagation)
// so that what it mounts leaves this machine as it was.
#pragma once

#include <sys/types.h>

#include <string>

// Starts `bash script` as the leader of a new session whose controlling
// terminal is a new pty, with HINTORA_CONSOLE unset; `pid` is the process,
// `caller` the terminal's far end (what the person at it reads and types).
// Call through ASSERT_NO_FATAL_FAILURE.
void StartOnTerminal(const std::string& script, pid_t& pid, int& caller);
