// The descriptors the BBS handed the door: noted when the program starts,
// before it opens one of its own, so that the door's own descriptors (its
// wake-up descriptor, the console, the log) never stand in for a handle the
// BBS named but never passed on.
#pragma once

#include <string>

// Notes every open descriptor; called first thing, once.
void NoteInheritedDescriptors();

// True when fd was open at the start and is still the same file. Before
// anything was noted (the line tests), any open descriptor counts.
bool InheritedDescriptor(int fd);

// Why an inherited handle cannot be the caller's line: "" when it can. A
// handle of a form that must be a socket (telnet: HandleMustBeSocket) must
// be one; another a terminal or a socket. The answer names what was found
// ("not inherited", "a regular file", "a pipe").
std::string HandleFault(int fd, bool socketOnly);
