#include "driver/platform/console/console_run_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/platform/files/trusted_path.h"

namespace {

// The run directory's name, from the first of the places that names one.
std::string RunDirectoryName() {
  const char* given = std::getenv("HINTORA_RUN_DIR");
  if (given && *given) return given;
  const char* systemd = std::getenv("RUNTIME_DIRECTORY");
  if (systemd && *systemd) {
    std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') return std::string(xdg) + "/hintora";
  // Root watches every user's doors, so its own place must be one that no
  // other user can have made first: never a name in /tmp.
  uid_t me = ::geteuid();
  return me == 0 ? "/run/hintora" : "/tmp/hintora-" + std::to_string(me);
}

// What the sysop can do about a run directory the walk did not trust.
const char* Advice(PathDistrust distrust) {
  switch (distrust) {
    case PathDistrust::kForeignOwner:
      return "every directory on its path must belong to root or to the run directory's owner; "
             "name a run directory that does with HINTORA_RUN_DIR";
    case PathDistrust::kWritable:
      return "let nobody but the owner write there (chmod go-w), or name another run directory with HINTORA_RUN_DIR";
    case PathDistrust::kNotAskersOwn:
      return "anyone may have made that name first; name a run directory of your own with HINTORA_RUN_DIR";
    case PathDistrust::kChanged:
      return "try again";
    default:
      return "name another run directory with HINTORA_RUN_DIR";
  }
}

}  // namespace

bool FindRunDirectory(bool make, RunDirectory& found, std::string& fault) {
  std::string path = RunDirectoryName();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Two doors starting at once both find it missing; the one whose mkdir
    // comes second takes what the first made, judged as any other.
    bool made = make && errno == ENOENT && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
    if (!made || ::stat(path.c_str(), &st) != 0) {
      fault = "the run directory " + path + (make ? " cannot be made: " : " is missing: ") + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    fault = "the run directory " + path + " is no directory";
    return false;
  }
  TrustedDirectory directory;
  std::string why;
  PathDistrust distrust = JudgeDirectoryPath(path, ::geteuid(), directory, why);
  if (distrust == PathDistrust::kMissing) {
    fault = "the run directory " + path + " cannot be checked: " + why;
    return false;
  }
  if (distrust != PathDistrust::kNone) {
    fault = "the run directory " + path + " is not trusted: " + why + "; " + Advice(distrust);
    return false;
  }
  // The door's socket goes only where the door's own user keeps it: a
  // watcher checks the door by the directory's owner.
  if (make && directory.owner != ::geteuid()) {
    fault = "the run directory " + path + " belongs to another user (uid " + std::to_string(directory.owner) +
            "); a door keeps its socket only in its own user's: name one with HINTORA_RUN_DIR";
    return false;
  }
  found.path = path;
  found.owner = directory.owner;
  found.group = directory.group;
  found.groupMayEnter = (directory.mode & S_IXGRP) != 0;
  return true;
}

std::string ConsoleRunDirectory(bool make, std::string& fault) {
  RunDirectory found;
  return FindRunDirectory(make, found, fault) ? found.path : "";
}

std::string NodeSocketPath(const std::string& directory, int node) {
  return directory + "/node" + std::to_string(node) + ".sock";
}

std::string NodeLockPath(const std::string& directory, int node) {
  return directory + "/node" + std::to_string(node) + ".lock";
}

std::vector<int> NodeSockets(const std::string& directory) {
  std::vector<int> nodes;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return nodes;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "node", 4) != 0) continue;
    char* end = nullptr;
    long node = std::strtol(name + 4, &end, 10);
    if (end == name + 4 || std::strcmp(end, ".sock") != 0 || node < 0 || node > 65535) continue;
    nodes.push_back(static_cast<int>(node));
  }
  ::closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}
