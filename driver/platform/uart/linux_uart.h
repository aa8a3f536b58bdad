// The caller's line on Linux: an emulated 8250 over a caller's line
// (caller_line.h). The COM number picks the line through the drop file's
// hand-over or HINTORA_COM<n> (lines/com_lines.h): a device path, "stdio",
// "fd:N", "fd:R,W", "telnet:N" or "tcp:HOST:PORT"; unset means
// /dev/ttyS<n-1>. All of it runs on the door's one thread: the lines are
// read and written where the door waits, the driver's IRQ entries run as
// "interrupts" come on again, and the timer-tick vector runs in the wait
// when a tick (18.2 a second, by the steady clock) is due and the line
// needs it.
#pragma once

// Makes the emulation the platform's UART bus, and the lines it opens the
// platform's line port (called once by main).
void InstallLinuxUart();

// Puts every line back and closes the descriptors
// the emulation opened; forgets the lines handed over. For tests and
// benchmarks; a program simply ends.
void StopLinuxUart();

// Around the sysop's shell: the driver's DOS watch sees a child program
// start and end, so the child's end never shuts the driver down.
void NoteChildProgramStarted();
void NoteChildProgramEnded();
