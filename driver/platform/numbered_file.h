// Putting a finished file in place under the lowest free number of a
// directory (the stored messages of a FidoNet netmail area: 1.msg, 2.msg,
// ...), so that a program scanning that directory never sees it half-written
// and two writers never take the same number.
#pragma once

// The file at workPath, complete, takes the name folder/prefix + n + suffix
// for the lowest n from 1 to last that no entry of folder has, letters in
// either case (DOS names ignore case); numbers written with a leading zero do
// not count. The name appears at once and whole: a hard link that fails
// when the name is taken, or where the file system has none, a rename that
// refuses to replace. The work name is gone afterwards. Returns n; 0 when no
// number up to last is free; -1 with error (an errno value) when the file
// could not be put in place (it then stays under workPath).
//
// Only system calls and the stack: safe in a signal handler.
long PlaceUnderFreeNumber(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                          long last, int& error);
