// File names as a DOS sysop writes them, found on Linux.
#pragma once

#include <string>

// The name as given when it exists; otherwise the name looked up in its
// directory ignoring letter case, component by component, with DOS
// backslashes read as directory separators. A name that matches nothing
// comes back with its separators turned, so a new file is created as given.
std::string ResolveFileName(const std::string& name);

// Writes a file whole and at once: a temporary file in the same directory,
// renamed over the old one, keeping the old one's permissions. False when
// any step failed (the old file is then untouched).
bool ReplaceFileAtomically(const std::string& path, const std::string& contents);

// A new file open for writing beside target, named
// ".hintora-<process>-XXXXXX" so that a later start can tell whether the
// process that made it still runs; -1 when the directory takes no new file.
int CreateTemporaryBeside(const std::string& target, std::string& tempName);
// The process number in the name of such a file; 0 for any other name.
long TemporaryBesideOwner(const std::string& name);

// DOS's answer to a find-first for one name: 0 when it exists, 3 when its
// directory does not, 2 when only the name is missing.
int FindFirstAnswer(const std::string& path);

// Appends text to the file with one write, creating it when missing. Never
// waits: a FIFO nobody reads or a file that cannot be opened is skipped.
// False when nothing was written.
bool AppendToFile(const std::string& path, const std::string& text);
