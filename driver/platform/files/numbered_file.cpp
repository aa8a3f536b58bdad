#include "driver/platform/files/numbered_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "driver/platform/files/files.h"

namespace {

constexpr long kHighestNumber = 65535;
constexpr std::size_t kPathSize = 4096;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool SameIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The number an entry's name holds between prefix and suffix, or 0.
long NumberInName(const char* name, const char* prefix, std::size_t prefixLength, const char* suffix,
                  std::size_t suffixLength) {
  std::size_t length = Length(name);
  if (length <= prefixLength + suffixLength || !SameIgnoringCase(name, prefix, prefixLength) ||
      !SameIgnoringCase(name + length - suffixLength, suffix, suffixLength))
    return 0;
  std::size_t digits = length - prefixLength - suffixLength;
  const char* first = name + prefixLength;
  if (digits > 9 || first[0] == '0') return 0;
  long number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (first[i] < '0' || first[i] > '9') return 0;
    number = number * 10 + (first[i] - '0');
  }
  return number;
}

// Marks the numbers folder's entries already have. getdents64 rather than
// opendir: no heap, so this may run while the program is being ended.
bool MarkTaken(const char* folder, const char* prefix, const char* suffix, long last, uint8_t* taken, int& error) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const std::size_t prefixLength = Length(prefix), suffixLength = Length(suffix);
  alignas(8) char buffer[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the name.
      unsigned short recordLength = 0;
      __builtin_memcpy(&recordLength, buffer + at + 16, sizeof recordLength);
      long number = NumberInName(buffer + at + 19, prefix, prefixLength, suffix, suffixLength);
      if (number >= 1 && number <= last) taken[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
      at += recordLength;
    }
  }
  ::close(fd);
  return true;
}

// folder/prefix + number + suffix into path; false when it does not fit.
bool NumberedName(char* path, const char* folder, const char* prefix, long number, const char* suffix) {
  std::size_t n = 0;
  auto put = [&](const char* text) {
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
      if (n + 1 >= kPathSize) return false;
      path[n++] = text[i];
    }
    return true;
  };
  char digits[12];
  int at = static_cast<int>(sizeof digits) - 1;
  digits[at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && at > 0);
  std::size_t folderLength = Length(folder);
  bool fits = put(folder) && (folderLength == 0 || folder[folderLength - 1] == '/' || put("/")) && put(prefix) &&
              put(digits + at) && put(suffix);
  path[fits ? n : 0] = '\0';
  return fits;
}

// Whether two names are one file: a link that the file system made but
// answered as EEXIST (NFS retrying a LINK whose answer was lost) is ours.
bool SameFile(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

int RealLink(const char* from, const char* to) { return ::link(from, to); }

int RealRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

FilingCalls filingCalls = {RealLink, RealRenameNoReplace};

// Where neither a link nor a rename that refuses to replace is to be had,
// a plain rename, with the directory locked against every other door doing
// the same and the number looked up again under the lock, so no filed
// message is ever replaced.
long PlaceByLockedRename(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                         long last, uint8_t* taken, int& error) {
  int lock = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) {
    error = errno;
    return -1;
  }
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  long placed = 0;
  for (long i = 0; i <= last / 8; ++i) taken[i] = 0;
  if (!MarkTaken(folder, prefix, suffix, last, taken, error)) placed = -1;
  char path[kPathSize];
  for (long number = 1; placed == 0 && number <= last; ++number) {
    if (taken[number / 8] & (1u << (number % 8))) continue;
    struct stat entry;
    if (!NumberedName(path, folder, prefix, number, suffix)) {
      error = ENAMETOOLONG;
      placed = -1;
    } else if (::lstat(path, &entry) == 0) {
      continue;
    } else if (::rename(workPath, path) == 0) {
      placed = number;
    } else {
      error = errno;
      placed = -1;
    }
  }
  ::close(lock);  // lets the lock go
  return placed;
}

// Whether file stands in folder under a numbered name (prefix + n + suffix,
// n from 1 to last). Not for a signal handler: the directory is read with
// readdir.
bool PlacedUnderANumber(const struct stat& file, const char* folder, const char* prefix, const char* suffix,
                        long last) {
  DIR* d = ::opendir(folder);
  if (d == nullptr) return false;
  const std::size_t prefixLength = Length(prefix), suffixLength = Length(suffix);
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    long n = NumberInName(entry->d_name, prefix, prefixLength, suffix, suffixLength);
    struct stat named;
    found = n >= 1 && n <= last && ::fstatat(::dirfd(d), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == file.st_dev && named.st_ino == file.st_ino;
  }
  ::closedir(d);
  return found;
}

// What a claim that failed (errno) means for a left work file.
LeftWorkFile UnclaimedOutcome(int& error) {
  switch (errno) {
    case ENOENT:
      return LeftWorkFile::kGone;
    case EWOULDBLOCK:
      return LeftWorkFile::kHeld;
    case EPERM:
    case EMLINK:
      return LeftWorkFile::kNotOwn;
    default:
      error = errno;
      return LeftWorkFile::kFailed;
  }
}

}  // namespace

void SetFilingCalls(const FilingCalls& calls) { filingCalls = calls; }

FilingCalls RealFilingCalls() { return {RealLink, RealRenameNoReplace}; }

long PlaceUnderFreeNumber(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                          long last, int& error) {
  error = 0;
  if (last > kHighestNumber) last = kHighestNumber;
  uint8_t taken[kHighestNumber / 8 + 1] = {};
  if (!MarkTaken(folder, prefix, suffix, last, taken, error)) return -1;
  char path[kPathSize];
  // Each way is given up for the next once the file system refuses it.
  enum { kLink, kRenameNoReplace } way = kLink;
  for (long number = 1; number <= last; ++number) {
    if (taken[number / 8] & (1u << (number % 8))) continue;
    if (!NumberedName(path, folder, prefix, number, suffix)) {
      error = ENAMETOOLONG;
      return -1;
    }
    if (way == kLink) {
      if (filingCalls.link(workPath, path) == 0) {
        ::unlink(workPath);
        return number;
      }
      if (errno == EEXIST) {
        if (!SameFile(workPath, path)) continue;  // another writer took it meanwhile
        ::unlink(workPath);
        return number;
      }
      // Any other refusal (no links here, no inode left for the name, a
      // link count at its limit): a rename needs no new inode.
      way = kRenameNoReplace;
    }
    if (filingCalls.renameNoReplace(workPath, path) == 0) return number;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      error = errno;
      return -1;
    }
    return PlaceByLockedRename(workPath, folder, prefix, suffix, last, taken, error);
  }
  return 0;
}

LeftWorkFile PlaceLeftWorkFile(const char* workPath, const char* folder, const char* prefix, const char* suffix,
                               long last, long& number, int& error) {
  number = 0;
  error = 0;
  // The lock is let go only once the work name is gone (or the process is),
  // so whoever takes it next finds the name gone or the file still to do.
  int claim = ClaimLeftFile(workPath);
  if (claim >= 0) {
    number = PlaceUnderFreeNumber(workPath, folder, prefix, suffix, last, error);
    ::close(claim);
    return number > 0 ? LeftWorkFile::kPlaced : LeftWorkFile::kFailed;
  }
  if (errno != EMLINK) return UnclaimedOutcome(error);
  // Killed between placing the file and removing its work name: the file
  // is filed already, and only the work name goes. A second name anywhere
  // else is somebody's link, not the door's doing, and never opened.
  struct stat named, locked;
  if (::lstat(workPath, &named) != 0) return UnclaimedOutcome(error);
  if (named.st_nlink != 2 || !PlacedUnderANumber(named, folder, prefix, suffix, last)) return LeftWorkFile::kNotOwn;
  claim = ClaimLeftFile(workPath, 2);
  if (claim < 0) return UnclaimedOutcome(error);
  LeftWorkFile outcome = LeftWorkFile::kNotOwn;
  if (::fstat(claim, &locked) == 0 && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
    outcome = ::unlink(workPath) == 0 ? LeftWorkFile::kSecondName : UnclaimedOutcome(error);
  }
  ::close(claim);
  return outcome;
}

LeftWorkFile RemoveLeftWorkFile(const char* workPath, int& error) {
  error = 0;
  int claim = ClaimLeftFile(workPath);
  if (claim < 0) return UnclaimedOutcome(error);
  LeftWorkFile outcome = LeftWorkFile::kRemoved;
  if (::unlink(workPath) != 0) {
    error = errno;
    outcome = errno == ENOENT ? LeftWorkFile::kGone : LeftWorkFile::kFailed;
  }
  ::close(claim);  // lets the lock go once the name is gone
  return outcome;
}
