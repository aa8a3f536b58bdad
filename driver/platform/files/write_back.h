// Writing back a file that another program owns and hands over (a BBS's
// drop file), within the door's rights, never half.
#pragma once

#include <string>
#include <vector>

// How WriteFileBack put the new contents in place.
enum class WriteBackRoute { kReplaced, kRewrittenInPlace, kNotWritten };

// Writes the new contents of the file the name stands for (looked up as DOS
// would). A symbolic link is followed only when its owner is the door's own
// user (a door run as root: root), and only to a regular file; any other is
// refused, with the reason in why.
//
// The file is replaced by a new one renamed over it only when the door may
// write the file itself, the file has one link and the new file can take its
// owner, group, permissions and extended attributes (its access control list
// among them); otherwise it is rewritten in place, so that a reader sees
// the old contents or the whole new ones at every instant (a shorter new
// contents is followed by DOS end-of-file marks until the file is cut); a
// failure halfway puts the old contents back. A file the door may not write
// is left as it was.
// why: what stopped the last route tried ("" when the first one worked).
WriteBackRoute WriteFileBack(const std::string& path, const std::string& contents, std::string& why);

// The regular file a name stands for (looked up as DOS would), through
// symbolic links only of the door's own user, as WriteFileBack follows
// them; "" with the reason in why when a link or the file is refused. A
// drop file is read through it too, so a link another user planted never
// makes the door read (and log or write back) a file of its own user.
std::string FileThroughOwnLinks(const std::string& path, std::string& why);

// Removes the temporary files a write-back of this file left beside it when
// its process was killed (".hintora-<process>-<random>" that no write-back
// holds locked, wherever it runs); answers the names removed.
std::vector<std::string> RemoveStrandedTemporaries(const std::string& path);
