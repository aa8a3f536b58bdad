// What a door killed mid-call (SIGKILL, a crash, the power) left behind,
// found at the next start: a survey's work file is filed as the message it
// was becoming, so the caller's answers still reach the mailer; a second
// name of a message already filed and a node's own cheat work file are
// removed. Only the door's own leftovers are taken: a regular file of the
// door's user with one name that nobody holds locked. A work file a running
// door holds (its lock, wherever that door runs), and anything under a work
// file's name that others may have put there, are left and told to the
// sysop in one line each kind per start, never one per file.
#pragma once

// The most leftovers one start takes (files or removes). Each costs system
// calls of its own and a survey filed costs a pass over the netmail
// directory and a log line, all before the caller's first screen; whatever
// lies beyond waits for the next start, which takes it as surely.
constexpr int kLeftoversTakenPerStart = 32;

// Looks through the netmail directory and the working directory; each
// survey filed is logged for the sysop.
void TidyLeftovers();
