/*
 * Records the device and inode of each descriptor open when the door starts, found by listing
 * /proc/self/fd or, without it, by trying numbers 0 through 1023, and later answers whether a
 * descriptor is still that same file. NoteInheritedDescriptors must run before the program opens
 * any descriptor of its own, or those would be noted as inherited too. HandleFault builds on
 * InheritedDescriptor to say why a handle cannot carry the caller's line.
 */
#include "driver/platform/lines/inherited_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// Device and inode together tell the file apart, so a number closed and reopened on another file
// no longer counts as inherited.
struct Noted {
  int fd;
  dev_t device;
  ino_t inode;
};

std::vector<Noted> noted;
bool notedAtStart = false;

// Without /proc, descriptors up to this number are looked at one by one.
constexpr int kMostDescriptorsTried = 1024;

void Note(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0) noted.push_back({fd, st.st_dev, st.st_ino});
}

const char* WhatItIs(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode)) return "a device that is no terminal";
  if (S_ISBLK(st.st_mode)) return "a disk device";
  return "no socket or terminal";
}

}  // namespace

void NoteInheritedDescriptors() {
  noted.clear();
  notedAtStart = true;
  // The directory's own descriptor is open while it is read: it is the
  // highest or a fresh one, and closed before anything is kept.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    std::vector<int> found;
    while (dirent* entry = ::readdir(dir)) {
      // Skips "." and "..", and anything else that is not a descriptor number.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own) found.push_back(fd);
    }
    ::closedir(dir);
    // Runs only after closedir, so the directory's own descriptor is never noted even if its
    // number is reused.
    for (int fd : found) Note(fd);
    return;
  }
  for (int fd = 0; fd < kMostDescriptorsTried; ++fd) Note(fd);
}

bool InheritedDescriptor(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  if (!notedAtStart) return true;
  for (const Noted& n : noted)
    if (n.fd == fd) return n.device == st.st_dev && n.inode == st.st_ino;
  return false;
}

std::string HandleFault(int fd, bool socketOnly) {
  struct stat st;
  if (!InheritedDescriptor(fd) || ::fstat(fd, &st) != 0) return "not inherited (no such open descriptor)";
  // A socket passes in either mode; a terminal passes only when socketOnly is false, and otherwise
  // gets its own message.
  if (S_ISSOCK(st.st_mode)) return "";
  if (!socketOnly && ::isatty(fd)) return "";
  if (socketOnly && ::isatty(fd)) return "a terminal, not a socket";
  return std::string(WhatItIs(st)) + (socketOnly ? ", not a socket" : ", not a terminal or socket");
}
