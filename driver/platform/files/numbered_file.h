// Putting a finished file in place under the lowest free number of a
// directory (the stored messages of a FidoNet netmail area: 1.msg, 2.msg,
// ...), so that a program scanning that directory never sees it half-written
// and two writers never take the same number.
#pragma once

// The file at workPath, complete, takes the name folder/prefix + n + suffix
// for the lowest n from 1 to last that no entry of folder has, letters in
// either case (DOS names ignore case); numbers written with a leading zero do
// not count. The name appears at once and whole: a hard link that fails
// when the name is taken; where the file system refuses the link, a rename
// that refuses to replace; where it has no such rename either, a plain
// rename with the directory locked (flock) and the number looked up again.
// A link answered "exists" that is in fact the work file (NFS retrying a
// LINK) counts as placed, so nothing is filed twice. The work name is gone
// afterwards. Returns n; 0 when no
// number up to last is free; -1 with error (an errno value) when the file
// could not be put in place (it then stays under workPath).
//
// Only system calls and the stack: safe in a signal handler.
long PlaceUnderFreeNumber(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                          long last, int& error);

// The system calls filing rests on, each returning 0 or -1 with errno set.
// Tests swap them to meet the file systems that refuse them.
struct FilingCalls {
  int (*link)(const char* from, const char* to);
  int (*renameNoReplace)(const char* from, const char* to);
};
void SetFilingCalls(const FilingCalls& calls);
FilingCalls RealFilingCalls();

// What became of a work file another process left behind.
enum class LeftWorkFile {
  kGone,        // no longer there
  kSecondName,  // a second name of a file already placed: the name is removed
  kRemoved,     // removed (RemoveLeftWorkFile)
  kPlaced,      // placed under number
  kFailed,      // could not be placed or removed (error; 0: no number was
                // free); it stays under its name
  kHeld,        // locked by another process (its writer, a door placing it
                // now, or anyone who may open it): left
  kNotOwn,      // not the door's own work file (another user's, a link, not
                // a regular file, or more names than a work file has): left
};

// Places a work file that a process which is gone left behind, as
// PlaceUnderFreeNumber does. The file is claimed first (ClaimLeftFile: only
// the door's own regular file with one name, a lock on it, and its name
// checked to be the file locked), so two processes starting at once never
// place one file twice and nothing another user put there is ever filed;
// a kill at any instant leaves it to be claimed again. A work name with
// exactly one other name, a message of folder under a number (a kill
// between placing and removing the work name), is removed; with any other
// second name it is not the door's own, and is never opened.
LeftWorkFile PlaceLeftWorkFile(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                               long last, long& number, int& error);

// Removes a work file that a process which is gone left behind (a cheat
// shown, a file killed before it took its name), claimed as
// PlaceLeftWorkFile claims it: kRemoved, or why it stays.
LeftWorkFile RemoveLeftWorkFile(const char* workPath, int& error);
