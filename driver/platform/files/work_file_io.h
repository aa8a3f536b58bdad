// Reading, writing and removing a file the door made and holds open (a
// work file from CreateLockedWorkFile: the screen-save file, the cheat work
// file, a netmail message being written), so that the kit and the
// application write files only through the platform. The descriptor, not
// the name, is what is written and read: a name others may change is used
// only to remove it.
#pragma once

#include <cstddef>
#include <string>

// Writes all of text through fd, going on after a signal. False with the
// system's error number in error (ENOSPC for a write that took nothing).
bool WriteAllTo(int fd, const std::string& text, int& error);

// Writes bytes at the file's start in one write; when it is not written
// whole the file is cut to nothing, so a short copy is never read back.
// False then.
bool WriteWholeAtStart(int fd, const std::string& bytes);

// Up to count bytes from the file's start, read in one read; "" when none.
std::string ReadFromStart(int fd, std::size_t count);

// What was written through fd, on the disk; false with errno when not.
bool SyncToDisk(int fd);

// Removes the name, then closes the descriptor and so lets its lock go: in
// that order, so no other door's start-up sweep finds the name unlocked.
// fd < 0: only the name. System calls only: safe at the program's end.
void RemoveWorkFile(const char* path, int fd);

// Removes a name (a link, never what it points to). System calls only.
void RemoveFileName(const char* path);

// Closes a descriptor (fd < 0: nothing). System calls only.
void CloseFile(int fd);
