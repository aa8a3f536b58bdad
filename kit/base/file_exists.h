// Whether a file is there: the DOS test every part of the kit uses, and the
// door's own stricter one.
#pragma once

#include <string>

// -1 when a directory entry of that name exists, 0 when not. A name in a
// directory that does not exist counts as found, as DOS answers it.
int FileExists(const std::string& name);
// True only when the name is a file that can be read (the door's own
// safer test where "found" must mean "there to read").
bool FileIsThere(const std::string& name);
