// What the Linux platform's files share among themselves, one job each:
// the clock (linux_clock.cpp), the door's wait (linux_wait.cpp), the plain
// console (linux_console.cpp), the DOS answers (linux_dos.cpp), and the
// process with its signals and the sysop's shell (linux_process.cpp, which
// installs them all). Nothing outside driver/platform/ includes it.
#pragma once

#include "driver/platform/platform.h"

ClockPort& LinuxClockPort();
EventPort& LinuxEventPort();
ConsolePort& LinuxConsolePort();
DosPort& LinuxDosPort();

// The door's wake-up descriptor (an eventfd the wait watches), made once.
void OpenDoorWake();
// Wakes the door's wait; only system calls, errno kept: safe in a signal
// handler.
void WakeDoorFromSignal();
// True once a signal asked the program to end.
bool TerminationSignalled();
