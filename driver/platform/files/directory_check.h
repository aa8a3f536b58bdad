// Whether the door's user may make new files in a directory (the netmail
// directory) and, when not, the facts a sysop needs to mend it: which
// component of the path stops the door, why, and whose it is.
#pragma once

#include <string>

enum class DirectoryVerdict {
  kWritable,
  kMissing,        // a component does not exist; blocker: the first that is missing
  kNotADirectory,  // a component is something else; blocker: that one
  kNotSearchable,  // a directory on the way may not be searched (EACCES); blocker: that one
  kNotWritable,    // the directory itself takes no new file from this user (EACCES)
  kReadOnly,       // the directory is read-only where the door runs (EROFS): a read-only
                   // mount, or a service's sandbox that does not list it
  kOther,          // any other error (see error)
};

struct DirectoryCheck {
  DirectoryVerdict verdict = DirectoryVerdict::kWritable;
  int error = 0;            // the errno behind the verdict
  std::string blocker;      // the path, as far as it goes, of the component at fault
  bool itself = false;      // the blocker is the directory itself, not one on the way to it
  // The blocker's owner and group by name, else by number; "" when the
  // door cannot know (a user namespace that does not map them, as under
  // systemd's PrivateUsers=, shows them all as the overflow id).
  std::string owner, group;
  unsigned mode = 0;        // the blocker's permission bits
  bool inGroup = false;     // the door already runs with the blocker's group
  // The blocker's group bits would give the door what it lacks (search,
  // or write and search), were its user in that group.
  bool groupWouldGrant = false;
  // The directory's mount is read-only to the door: reported even when the
  // permissions refuse first (the kernel tells the permissions before it
  // tells a read-only mount), so both mends can be named at once.
  bool readOnlyMount = false;
  std::string user;         // the door's user, by name (else by number)
};

// Checks `directory` (relative to the working directory when not absolute)
// for the door's effective user, with its groups, as the kernel will.
DirectoryCheck CheckDirectoryForNewFiles(const std::string& directory);

// Empty when the door's own user (its effective ids) may make files in
// directory; else the system's reason why not.
std::string WhyNotWritable(const std::string& directory);
// Empty when the file at path can be opened for appending, or made in its
// directory; else the system's reason why not.
std::string WhyLogUnusable(const std::string& path);
