// Whether a directory that other programs could have prepared may be
// trusted, judged the way OpenSSH judges a key file: by its whole path.
//
// A directory is trusted when every component of its path, from / down,
// belongs to root or to the directory's own owner and nobody else may write
// in it. One exception keeps /tmp usable: a sticky directory that others
// may write counts as a step on the way only for an entry in it that
// belongs to the asking user or to root, since nobody else can remove or
// rename such an entry there; a name that another user made first in such
// a directory is never trusted. The directory itself must be writable by
// nobody but its owner. Symbolic links on the way are followed: each link
// is judged as the entry it is, and its target component by component.
#pragma once

#include <sys/types.h>

#include <string>

// What a trusted directory is, as seen when it was judged.
struct TrustedDirectory {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// Why a path is not trusted.
enum class PathDistrust {
  kNone,           // trusted
  kMissing,        // a component cannot be looked up (errno in `why`)
  kNoDirectory,    // the path, or a component on the way, is no directory
  kForeignOwner,   // a component belongs to a user who is neither root nor the owner
  kWritable,       // others may write in a component, or in the directory itself
  kNotAskersOwn,   // in a sticky directory others may write, an entry not the asker's own
  kChanged,        // the path named another directory by the end of the walk
};

// Judges `path` (relative to the working directory when not absolute) for
// `asker`. kNone with `found` filled in, or the reason with `why` naming
// the component that failed: "<component> belongs to another user (uid
// N)", "others may write in <component> (mode 0770)", "<component>
// belongs to another user (uid N) and stands in <parent>, where anyone may
// make names", "<component> is no directory", "<component>: <errno text>".
PathDistrust JudgeDirectoryPath(const std::string& path, uid_t asker, TrustedDirectory& found, std::string& why);
