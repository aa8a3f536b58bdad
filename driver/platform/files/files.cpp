/*
 * Finds DOS-style names on Linux and makes, claims, reads and replaces work files there without
 * relying on what else is in the directory. CreateLockedWorkFileAt is the core maker. It creates
 * each file under a ".new" name, locks it with flock, and only then renames it to its final name,
 * so a file under a final name is already locked by its maker. CreateLockedWorkFile,
 * CreateTemporaryBeside, CreateTemporaryIn and ReplaceFileAtomically all reach it. ClaimLeftFileAt
 * takes over names left behind, and WorkFileProcessHint and TemporaryBesideOwner read the process
 * number back out of those names.
 */
#include "driver/platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A temporary file's name: the prefix, the process number, a dash and the
// random letters.
constexpr char kTemporaryPrefix[] = ".hintora-";
// TemporaryBesideOwner accepts only a tail of exactly this many characters after the dash.
constexpr std::size_t kRandomLength = 12;
// A work file is made under this name with this ending first and renamed to
// its own name once locked; no sweep takes a name with it.
constexpr char kUnlockedEnding[] = ".new";

// 12 letters from the kernel's random source (the clock and a count where
// it has none to give), so names of doors that share a process number differ.
std::string RandomLetters() {
  // Shared across calls, so two fallback names made in the same nanosecond still differ in
  // bits[1].
  static std::atomic<uint64_t> count{0};
  uint64_t bits[2] = {0, 0};
  // With GRND_NONBLOCK, getrandom fails instead of waiting when the kernel's pool is not ready. A
  // failed or short read falls back to bits made from the clock.
  if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits[0] = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(now.tv_sec);
    bits[1] = static_cast<uint64_t>(::getpid()) << 20 ^ ++count;
  }
  constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string letters;
  // Six base-36 letters come from one mix of the two words. value is then reseeded, so the last
  // six come from another mix (36^6 is about 2.2e9, well inside 64 bits).
  uint64_t value = bits[0] ^ (bits[1] << 7);
  for (std::size_t i = 0; i < kRandomLength; ++i) {
    letters += kLetters[value % 36];
    value /= 36;
    if (i == 5) value = bits[1] ^ (bits[0] >> 3);
  }
  return letters;
}

// Example: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string DirectoryPart(const std::string& target) {
  std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of dir whose name matches component ignoring case, or "".
std::string FindIgnoringCase(const std::string& dir, const std::string& component) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, component.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string ResolveFileName(const std::string& name) {
  if (name.empty() || Exists(name)) return name;
  std::string turned = name;
  for (char& c : turned)
    if (c == '\\') c = '/';
  if (Exists(turned)) return turned;

  auto join = [](const std::string& dir, const std::string& entry) {
    if (dir.empty()) return entry;
    return dir.back() == '/' ? dir + entry : dir + "/" + entry;
  };
  // An absolute name keeps its leading slash. Example: "Mail\\Out.PKT" with only mail/out.pkt on
  // disk scans "." for "mail", then "mail" for "out.pkt".
  std::string result = turned[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start < turned.size()) {
    std::size_t slash = turned.find('/', start);
    if (slash == std::string::npos) slash = turned.size();
    std::string part = turned.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string candidate = join(result, part);
    if (!Exists(candidate)) {
      std::string match = FindIgnoringCase(result.empty() ? "." : result, part);
      // A component with no match in any case ends the lookup, and the turned name goes back to be
      // created as written.
      if (match.empty()) return turned;
      candidate = join(result, match);
    }
    result = candidate;
  }
  return result;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NameIsMissing(const std::string& path) {
  struct stat st;
  // ENOENT alone counts as missing, so EACCES on a parent directory answers false.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool RightsOf(const std::string& path, FileRights& rights) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  rights = {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
  return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents, const FileRights* rights) {
  std::string target = ResolveFileName(path);
  std::string tempName;
  int fd = CreateTemporaryBeside(target, tempName);
  if (fd < 0) return false;
  struct stat st;
  mode_t mode = 0644;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // Explicit rights win over both the target's bits and the 0644 default.
  if (rights) mode = rights->mode;
  // The owner first: a change of owner clears set-user and set-group bits,
  // which the mode then puts back.
  bool ok = !rights || ::fchown(fd, rights->owner, rights->group) == 0;
  if (ok) ok = ::fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The data reaches the disk before the rename exposes it under the target's name.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tempName.c_str(), target.c_str()) == 0;
  if (!ok) {
    // errno is kept across the unlink, so the caller sees the failing step's error rather than the
    // cleanup's.
    int error = errno;
    ::unlink(tempName.c_str());
    errno = error;
  }
  return ok;
}

int CreateLockedWorkFile(const std::string& dir, const std::string& front, const std::string& end, unsigned mode,
                         std::string& path) {
  // "" stands for the working directory, the name then given without one.
  const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  // Example: dir "mail" with front ".t-" becomes front "mail/.t-", relative to the working
  // directory.
  return CreateLockedWorkFileAt(AT_FDCWD, folder + front, end, mode, path);
}

int CreateLockedWorkFileAt(int directory, const std::string& front, const std::string& end, unsigned mode,
                           std::string& name) {
  // Example: front ".t-" in process 4321 gives the stem ".t-4321-", then 12 random letters, then
  // end.
  const std::string stem = front + std::to_string(static_cast<long>(::getpid())) + "-";
  // Up to 100 names are tried. A clash on the .new name, a lock already held, or a clash at the
  // rename each retries with fresh letters.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string made = stem + RandomLetters() + end;
    const std::string unlocked = made + kUnlockedEnding;
    int fd = ::openat(directory, unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd < 0) {
      // EEXIST only means the .new name was taken; any other error means the directory takes no
      // file.
      if (errno == EEXIST) continue;
      name = made;  // the name it would have had, for the sysop
      return -1;
    }
    // Locked before it takes the name a sweep looks at; a rename that would
    // replace something already there is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) continue;  // somebody claimed it: theirs to remove
      ::unlinkat(directory, unlocked.c_str(), 0);
      errno = error;
      return -1;
    }
    // RENAME_NOREPLACE fails with EEXIST instead of replacing a file already under the final name.
    int moved = ::renameat2(directory, unlocked.c_str(), directory, made.c_str(), RENAME_NOREPLACE);
    // Where the kernel or file system rejects renameat2 or its flag, a check that the final name
    // is free comes before a plain renameat.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat there;
      moved = ::fstatat(directory, made.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
                  ? (errno = EEXIST, -1)
                  : ::renameat(directory, unlocked.c_str(), directory, made.c_str());
    }
    if (moved != 0) {
      int error = errno;
      ::unlinkat(directory, unlocked.c_str(), 0);
      ::close(fd);
      // ENOENT means the .new file vanished before the rename. Both cases retry under a new name,
      // and the close has already dropped the lock.
      if (error == EEXIST || error == ENOENT) continue;
      errno = error;
      return -1;
    }
    name = made;
    return fd;
  }
  // All 100 attempts collided, which is reported as EEXIST.
  errno = EEXIST;
  return -1;
}

int CreateTemporaryIn(int directory, std::string& tempName) {
  // Temporaries are private (0600) and carry no ending.
  return CreateLockedWorkFileAt(directory, kTemporaryPrefix, "", 0600, tempName);
}

long WorkFileProcessHint(const std::string& name, const std::string& front, const std::string& end) {
  // The name must be longer than front plus end and carry both. Example: front "w-", end ".pkt",
  // name "w-4321-k3j9.pkt": the dash is at 6, the pid is 4321, and the tail "k3j9" is all letters
  // and digits.
  if (name.size() <= front.size() + end.size() || name.compare(0, front.size(), front) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0)
    return 0;
  std::size_t dash = name.find('-', front.size());
  std::size_t tailEnd = name.size() - end.size();
  // The pid needs 1 to 9 digits, so it fits a long, and at least one character must stand between
  // the dash and end.
  if (dash == std::string::npos || dash == front.size() || dash - front.size() > 9 || dash + 1 >= tailEnd) return 0;
  long pid = 0;
  for (std::size_t i = front.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  for (std::size_t i = dash + 1; i < tailEnd; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
  }
  return pid;
}

namespace {

// 0 when st is the door's own regular file (or `alsoOwner`'s) with `links`
// names; else the errno ClaimLeftFile answers.
int WhyNotOwnLeftFile(const struct stat& st, unsigned links, uid_t alsoOwner) {
  // A file that is not regular, or is owned by neither the effective user nor alsoOwner, answers
  // EPERM; only then is the link count compared.
  if (!S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != alsoOwner)) return EPERM;
  return st.st_nlink == links ? 0 : EMLINK;
}

}  // namespace

int ClaimLeftFileAt(int directory, const std::string& name, unsigned links, uid_t alsoOwner) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat named;
  // AT_SYMLINK_NOFOLLOW sees a link as a link, so WhyNotOwnLeftFile rejects it before anything is
  // opened.
  if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (int why = WhyNotOwnLeftFile(named, links, alsoOwner); why != 0) {
    errno = why;
    return -1;
  }
  // Read and write: an exclusive lock over NFS is a write lock.
  int fd = ::openat(directory, name.c_str(), O_RDWR | kFlags);
  // A file the door owns but may not write is opened read-only instead.
  if (fd < 0 && errno == EACCES) fd = ::openat(directory, name.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return -1;
  struct stat locked;
  int why = 0;
  // Once the lock is held, the name is looked up again and compared by device and inode with the
  // locked descriptor. A file swapped in under the name between the open and the lock is therefore
  // not claimed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &locked) != 0) {
    why = errno;
  } else if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    why = errno;  // gone meanwhile
  } else if (locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
    why = ENOENT;  // the file locked no longer stands under the name
  } else {
    // Ownership and link count are checked again on the locked descriptor, since they may have
    // changed after the first lookup.
    why = WhyNotOwnLeftFile(locked, links, alsoOwner);
  }
  if (why == 0) return fd;
  ::close(fd);
  errno = why;
  return -1;
}

int ClaimLeftFile(const std::string& path, unsigned links) { return ClaimLeftFileAt(AT_FDCWD, path, links); }

int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
  // The temporary goes in the target's own directory, so the later rename stays on one file
  // system.
  return CreateLockedWorkFile(DirectoryPart(target), kTemporaryPrefix, "", 0600, tempName);
}

bool ReadRegularFileAt(int directory, const std::string& name, int openFlags, const struct stat* expected,
                       std::string& contents, std::string& why) {
  contents.clear();
  // O_NONBLOCK keeps a FIFO from holding the open. openFlags lets a caller add O_NOFOLLOW.
  int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | openFlags);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return false;
  }
  // The device and inode comparison catches a name whose file was replaced between the caller's
  // stat and this open.
  if (expected != nullptr && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) {
    why = "changed for another file while it was read";
    ::close(fd);
    return false;
  }
  // The file is read in 8 KiB chunks until end of file, retrying a read cut short by a signal.
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadRegularFile(const std::string& path, std::string& contents, std::string& why) {
  // The name is resolved ignoring case first, and links are followed.
  return ReadRegularFileAt(AT_FDCWD, ResolveFileName(path), 0, nullptr, contents, why);
}

int FindFirstAnswer(const std::string& path) {
  struct stat st;
  // Only the direct parent is checked; a name without a slash is checked against ".".
  if (::stat(path.c_str(), &st) == 0) return 0;
  std::string dir = ".";
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Names ignore letter case, as on DOS: a directory that is there in
    // other letters (/ETC/HINTORA for /etc/hintora) is there.
    std::string found = ResolveFileName(dir);
    if (::stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  }
  return 2;
}

AppendOutcome AppendToOwnFile(const std::string& path, const std::string& text, std::string& why) {
  // O_NOFOLLOW turns a final symbolic link into ELOOP. O_NONBLOCK turns a FIFO with no reader into
  // ENXIO. Both are answered as refused.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    if (errno == ELOOP) {
      why = "it is a symbolic link";
      return AppendOutcome::kRefused;
    }
    // A FIFO nobody reads, or a file the door may not open.
    why = std::strerror(errno);
    return errno == ENXIO ? AppendOutcome::kRefused : AppendOutcome::kFailed;
  }
  struct stat st{};
  // The checks run on the open descriptor, so the file tested is the file written. If fstat fails,
  // the zeroed st reads as "not a regular file".
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    why = S_ISREG(st.st_mode) ? "it belongs to user " + std::to_string(st.st_uid) + ", not the door's"
                              : "it is not a regular file";
    ::close(fd);
    return AppendOutcome::kRefused;
  }
  // Only one write is tried, so a short write counts as failed.
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n == static_cast<ssize_t>(text.size())) return AppendOutcome::kWritten;
  why = n < 0 ? std::strerror(errno) : "a short write";
  return AppendOutcome::kFailed;
}

long TemporaryBesideOwner(const std::string& name) {
  // WorkFileProcessHint accepts a tail of any length; this also requires exactly kRandomLength
  // characters after the first dash past the prefix.
  long pid = WorkFileProcessHint(name, kTemporaryPrefix, "");
  std::size_t dash = name.find('-', sizeof kTemporaryPrefix - 1);
  return pid > 0 && name.size() == dash + 1 + kRandomLength ? pid : 0;
}
