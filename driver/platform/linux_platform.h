// The Linux side of the platform layer: clock, waiting, plain console, DOS
// services and the process, and the hooks the other Linux parts (the line
// emulation, the screen renderer) join in with.
#pragma once

#include <string>

#include "driver/platform/platform.h"

// Installs the Linux implementations of every port (called once by main).
void InstallLinuxPlatform();


// The door's wait watches these descriptors as well as its timeout.
void WatchDescriptor(int fd);
void UnwatchDescriptor(int fd);
// The same, and ready(fd) runs in the door's thread after a wait that found
// fd ready (readable, or hung up).
void WatchDescriptorFor(int fd, void (*ready)(int fd));
// Wakes a waiting door from a signal handler.
void WakeDoor();
// From the lines' part before the wait: they made the progress the wait
// may be for (room on the line), so the wait only looks, and returns.
void DoorWokeItself();

// Runs in the door's thread before each wait (the screen renderer draws
// there, at most once per tick, so drawing is never on the output path).
// It answers how many milliseconds the wait may last at most before it has
// work again (a draw held back to the tick, a bell's second tone, a lone
// Escape), or -1 when it needs no wake-up of its own.
void SetBeforeWaitHook(int (*hook)());
// The caller's lines in the door's wait, ahead of the screen's hook: before
// adds the descriptors they watch to fds (room for 32) and may shorten
// timeout (milliseconds, -1 none); after gets them back as the wait left
// them, readiness filled in. The line emulation services its lines there.
struct pollfd;
void SetLineWaitHooks(int (*before)(pollfd* fds, int& timeout), void (*after)(const pollfd* fds, int count));

// The sysop's terminal as a descriptor, or -1 when the door runs headless.
// HINTORA_CONSOLE=none: none; a device path: that terminal; "tty" or
// nothing said: the controlling terminal, unless it is the caller's line.
// Once a remote call's line is known (CallerLineKnown), a terminal stays
// only when HINTORA_CONSOLE named one ("tty" or a path) and it is not the
// caller's line: a remote call never takes a terminal on a guess.
int ConsoleDescriptor();
// True once the caller's line was opened: the call is a remote one.
bool RemoteCallKnown();
// The caller's line is open on these descriptors (one may be both), before
// it is taken over: the console is decided for good, and given up when it
// is the line's terminal. The hook tells the screen which (a console kept
// has its settings saved now, before the line changes anything).
void CallerLineKnown(int in, int out);
void SetConsoleDecidedHook(void (*hook)(bool kept));

// True when standard error is, or may be, the caller's line (the same socket
// or terminal as a line HINTORA_COM<n> names or a drop file handed over, or
// any network connection):
// nothing for the sysop goes there then: a start-up failure or a set-up
// fault goes to the sysop log and the system log instead.
bool StandardErrorIsCallersLine();
// True when standard error is the journal's stream (systemd's
// StandardError=journal, named by JOURNAL_STREAM): a line there may begin
// with its priority ("<3>" an error), as sd-daemon(3) describes.
bool StandardErrorIsJournal();

// A headless door's word for the sysop outside the call (the console port's
// TellOutsideTheCall): "hintora: " + text on standard error, with the
// weight as the journal's priority when it is the journal; in the system
// log when standard error is the caller's line; nothing when the sysop has
// the console. The text is one line, already visible.
void TellSysopOutsideTheCall(const std::string& text, SysopNotice weight);

// The start mark a wrapper left (HINTORA_START_MARK), taken out of the
// environment at start so that no child of the door sees it, and removed
// once the start is over (the process port's ReportStarted).
void TakeStartMark();
void RemoveStartMark();

// Called around the sysop's shell, so the screen renderer can give the
// terminal back in its normal mode and take it again afterwards.
void SetShellHooks(void (*before)(), void (*after)());
