// The caller's line on Linux: an emulated 8250 over a caller's line
// (caller_line.h). The COM number picks the line through the drop file's
// hand-over or HINTORA_COM<n> (lines/com_lines.h): a device path, "stdio",
// "fd:N", "fd:R,W", "telnet:N" or "tcp:HOST:PORT"; unset means
// /dev/ttyS<n-1>. A service thread woken by the descriptor runs the
// driver's IRQ entry, a tick thread calls the timer-tick vector 18.2 times
// a second, and one mutex stands for "interrupts off".
#pragma once

// Makes the emulation the platform's UART bus, and the lines it opens the
// platform's line port (called once by main).
void InstallLinuxUart();

// Stops the line threads, puts every line back and closes the descriptors
// the emulation opened; forgets the lines handed over. For tests and
// benchmarks; a program simply ends.
void StopLinuxUart();

// Around the sysop's shell: the driver's DOS watch sees a child program
// start and end, so the child's end never shuts the driver down.
void NoteChildProgramStarted();
void NoteChildProgramEnded();
