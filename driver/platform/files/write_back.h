// Writing back a file that another program owns and hands over (a BBS's
// drop file), within the door's rights, never half.
#pragma once

#include <string>
#include <vector>

#include "driver/platform/files/held_file.h"

// How WriteFileBack put the new contents in place.
enum class WriteBackRoute { kReplaced, kRewrittenInPlace, kNotWritten };

// Writes the new contents of the held file (held_file.h), through the
// directory held: only while it is still the file held (a regular file, the
// same device and inode); anything else standing under its name is refused,
// with the reason in why.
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
WriteBackRoute WriteHeldFileBack(const HeldFile& held, const std::string& contents, std::string& why);

// The same for the file a name stands for, held for the while (HoldFile:
// looked up as DOS would, symbolic links followed only when they are the
// door's own user's, and only to a regular file; any other is refused).
WriteBackRoute WriteFileBack(const std::string& path, const std::string& contents, std::string& why);

// Removes the temporary files a write-back of the held file left beside it
// when its process was killed (".hintora-<process>-<random>" that no
// write-back holds locked, wherever it runs); answers the names removed.
std::vector<std::string> RemoveStrandedTemporaries(const HeldFile& held);
// The same beside the file a name stands for.
std::vector<std::string> RemoveStrandedTemporaries(const std::string& path);
