// A file another program hands the door and takes back at its end (a BBS's
// drop file), held from the moment it is found: its directory stays open
// (close-on-exec, so no program the door starts gets it) until the door
// ends, so that what the door reads, sweeps and writes back is that file in
// that directory, whatever is renamed or swapped along its path meanwhile.
#pragma once

#include <sys/types.h>

#include <string>

struct HeldFile {
  int directory = -1;  // the directory holding the file, opened as a place only (O_PATH)
  std::string path;    // the name the file was held by, as given
  std::string name;    // the file's entry in the directory, its letter case as found
  std::string shown;   // the file's path for the sysop, links followed
  // The directory and the file as found, by device and inode.
  dev_t directoryDevice = 0;
  ino_t directoryInode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  nlink_t links = 0;
};

// Finds the regular file a name stands for and holds its directory. The
// name is walked component by component from / or the working directory,
// each directory opened without following a link: a symbolic link is
// followed only when the door's own user made it (a door run as root: root),
// or, for a directory on the way, root, so nobody else who may write a
// directory on the way can send the door elsewhere. A component that does
// not exist as given is looked up ignoring letter case, as DOS names are
// (ResolveFileName). False, with the reason in why, when a link or the file
// is refused or the name leads nowhere. A file held before is let go first.
bool HoldFile(const std::string& path, HeldFile& held, std::string& why);

// Closes the held directory; the held file is empty again.
void ReleaseHeldFile(HeldFile& held);

// The whole held file, read through its directory: opened without following
// a link and without waiting (a FIFO put there never holds the door), and
// only when it is still the file held. False with the reason in why.
bool ReadHeldFile(const HeldFile& held, std::string& contents, std::string& why);

// How RefindHeldFile found the held file again.
enum class HeldFileAgain {
  kTheSameFile,       // the file held, where it was held
  kItsOwnersNewFile,  // another regular file in its place, with one link, of the held file's owner
  kNotFound,          // why says what stands there instead
};

// Walks the name the file was held by again, as HoldFile does. The walk
// must end in the held directory (a directory on the way swapped for
// another, or for a link another user made, leads elsewhere) and there at
// the same file, or at a file its owner saved anew: a regular file with one
// link, owned by the user who owned the file held (a second link or another
// owner could be a stranger's file put in its place). Such a file is held
// from then on.
HeldFileAgain RefindHeldFile(HeldFile& held, std::string& why);
