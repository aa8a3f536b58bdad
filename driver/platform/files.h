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

// How WriteFileBack put the new contents in place.
enum class WriteBackRoute { kReplaced, kRewrittenInPlace, kNotWritten };

// Writes back a file that another program owns and hands over (a BBS's
// drop file). A name that is a symbolic link writes the link's target and
// the link stays. First as ReplaceFileAtomically, the new file taking the
// old one's permissions and, as far as this process may set them, its owner
// and group. When the directory takes no new file or refuses the rename, the
// file itself is rewritten in place: whole, cut to its new length, then
// flushed to the disk (the old contents go back if that fails halfway).
// why: what stopped the last route tried ("" when the first one worked).
WriteBackRoute WriteFileBack(const std::string& path, const std::string& contents, std::string& why);

// DOS's answer to a find-first for one name: 0 when it exists, 3 when its
// directory does not, 2 when only the name is missing.
int FindFirstAnswer(const std::string& path);

// Appends text to the file with one write, creating it when missing. Never
// waits: a FIFO nobody reads or a file that cannot be opened is skipped.
// False when nothing was written.
bool AppendToFile(const std::string& path, const std::string& text);
