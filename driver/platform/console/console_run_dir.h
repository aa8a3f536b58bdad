// The run directory where every running door keeps its node's console
// socket, and where the sysop's `hintora --watch` and `--who` look for them.
//
// Which directory: HINTORA_RUN_DIR, else systemd's RUNTIME_DIRECTORY (its
// first entry), else $XDG_RUNTIME_DIR/hintora; with none of them named,
// /run/hintora for root and /tmp/hintora-<uid> for anyone else.
//
// Both sides trust it only by its whole path (files/trusted_path.h): every
// component belongs to root or to the directory's owner and nobody else may
// write in it; in /tmp only a directory of the asker's own counts. The door
// also wants the directory to be its own user's. A name in /tmp that
// another user made first is never trusted, so root, which looks into other
// users' directories, has its default outside /tmp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunDirectory {
  std::string path;
  uid_t owner = 0;
  gid_t group = 0;
  // The directory's mode lets its group in (g+x): the group may watch.
  bool groupMayEnter = false;
};

// Finds the run directory and judges it. With `make` (the door), a missing
// directory is made 0700 (its parent must exist) and one that is not the
// door's own user's is refused. False with the reason, and what to do, in
// `fault` (see the .cpp for every text).
bool FindRunDirectory(bool make, RunDirectory& found, std::string& fault);
// The same, the path alone; empty with the reason in `fault`.
std::string ConsoleRunDirectory(bool make, std::string& fault);

// The socket of a node in the run directory, and the lock file beside it
// that the door holds while the socket is its own.
std::string NodeSocketPath(const std::string& directory, int node);
std::string NodeLockPath(const std::string& directory, int node);
// The node numbers that have a socket in the run directory, sorted.
std::vector<int> NodeSockets(const std::string& directory);
