// The sysop's own terminal while `hintora --watch` shows a node on it:
// taken (raw mode, the alternate screen) for the watch, given back exactly
// as found (settings, main screen, cursor shown, colours reset) whenever
// the watch ends or the sysop's shell runs, however the program ends. The
// signals that end a watch (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wake its one
// wait at once, and break off a write the terminal does not take.
#pragma once

#include <string>

// Notes the terminal's settings (standard input), installs the signal
// handlers and registers the give-back for the program's end (platform.h).
// Called once, before the terminal is taken.
void PrepareWatcherTerminal();
// True once a signal asked the watch to end.
bool WatchEndAsked();
// True once after each change of the terminal's size.
bool WatcherTerminalResized();
// The terminal's rows and columns; false when it does not say.
bool WatcherTerminalSize(int& rows, int& columns);

// Raw mode (no echo, no line editing, no signal keys) and the alternate
// screen, cleared: the sysop's own screen is kept aside meanwhile.
void TakeWatcherTerminal();
// The terminal as it was found. Does nothing when it is not taken; safe in
// a signal handler.
void GiveWatcherTerminalBack();
// Writes to the terminal; gives up when the watch is asked to end.
void WriteToWatcherTerminal(const std::string& bytes);

// What woke the watch's wait.
struct WatchWake {
  bool keys = false;            // the terminal has bytes to read
  bool terminalClosed = false;  // ... or has hung up
  bool door = false;            // the door's socket has bytes, or closed
  bool failed = false;          // the wait itself failed (`why` says how)
  std::string why;
};
// Waits for the sysop's keys, the door, room to send when `sending`, a
// signal, or `milliseconds` (-1: no limit).
WatchWake WaitForWatch(int doorFd, bool sending, int milliseconds);

enum class TerminalRead { kBytes, kNothing, kEnd };
// Reads what the sysop typed (at most `room` bytes); kEnd at the end of
// the terminal's input or an error.
TerminalRead ReadWatcherTerminal(char* bytes, std::size_t room, std::size_t& got);

// The sysop's shell ($SHELL, else /bin/sh) as this process's child, in
// this terminal as the sysop's own user, while the caller waits: the
// terminal is given back first, `note` shown, and what was typed ahead and
// not yet read thrown away (keys meant for the door or a chat never become
// shell input); afterwards the terminal is taken again and what was typed
// into it after the shell thrown away too. A watch asked to end meanwhile
// hangs the shell up, as a closed terminal would.
void RunSysopShell(const std::string& note);
