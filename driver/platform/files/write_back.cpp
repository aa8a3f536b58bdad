#include "driver/platform/files/write_back.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/platform/files/files.h"
#include "driver/platform/files/write_back_testing.h"

namespace {

// DOS readers take these after the last line as the end of the file, so a
// file that still holds them after the new contents reads as the new file.
constexpr char kDosEndOfFile = '\x1A';

WriteBackStepHook stepHook = nullptr;

// False, with errno ENOSPC, when the test seam fails this step.
bool StepGoesOn(WriteBackStep step) {
  if (stepHook == nullptr || stepHook(step)) return true;
  errno = ENOSPC;
  return false;
}

bool WriteAllAt(int fd, const std::string& bytes, std::size_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Reason(const std::string& step) { return step + " (" + std::strerror(errno) + ")"; }

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The held file as it stands under its name now, when it is still the file
// held; false with why otherwise.
bool StillTheFileHeld(const HeldFile& held, struct stat& file, std::string& why) {
  if (::fstatat(held.directory, held.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    why = Reason("( " + held.shown + " ) cannot be examined");
    return false;
  }
  if (!S_ISREG(file.st_mode) || file.st_dev != held.device || file.st_ino != held.inode) {
    why = "the file was changed for another while it was written back";
    return false;
  }
  return true;
}

// Whether a new file this process makes can take the file's owner and group.
bool MayGiveOwnerAndGroup(const struct stat& file) {
  uid_t me = ::geteuid();
  if (me == 0) return true;
  if (file.st_uid != me) return false;
  if (file.st_gid == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, file.st_gid) != groups.begin() + count;
}

// The file's extended attributes (its access control list among them)
// given to the new file. False, with why, when one cannot be read or given:
// the file is then rewritten in place rather than lose it.
bool CopyAttributes(const HeldFile& held, const struct stat& file, int fd, std::string& why) {
  // Read from the file itself, opened without following a link, and only
  // while it is the file held; opened for writing only when the door may
  // not read it.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int source = ::openat(held.directory, held.name.c_str(), O_RDONLY | kFlags);
  if (source < 0 && errno == EACCES) source = ::openat(held.directory, held.name.c_str(), O_WRONLY | kFlags);
  if (source < 0) {
    why = Reason("the file's extended attributes cannot be listed");
    return false;
  }
  struct stat opened;
  if (::fstat(source, &opened) != 0 || opened.st_dev != file.st_dev || opened.st_ino != file.st_ino) {
    ::close(source);
    why = "the file was changed for another while it was written back";
    return false;
  }
  auto fail = [&](const std::string& step) {
    why = Reason(step);
    ::close(source);
    return false;
  };
  ssize_t size = ::flistxattr(source, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) {
      ::close(source);
      return true;
    }
    return fail("the file's extended attributes cannot be listed");
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1, '\0');
  size = ::flistxattr(source, names.data(), names.size() - 1);
  if (size < 0) return fail("the file's extended attributes cannot be listed");
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    ssize_t length = ::fgetxattr(source, name, nullptr, 0);
    std::vector<char> value(length > 0 ? static_cast<std::size_t>(length) : 1);
    if (length >= 0) length = ::fgetxattr(source, name, value.data(), value.size());
    if (length < 0 || ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
      return fail(std::string("the new file cannot take the file's attribute ") + name);
  }
  ::close(source);
  return true;
}

// The new contents whole under a temporary name beside the file, in the
// directory held, with its owner, group and permissions, renamed over it.
// The temporary file never stays behind, unless the process is killed (the
// next start removes it).
bool ReplaceBeside(const HeldFile& held, const struct stat& file, const std::string& contents, std::string& why) {
  std::string tempName;
  // Private from its creation: a reader who opened it before it took the
  // file's permissions would keep a descriptor to the caller's password.
  int fd = CreateTemporaryIn(held.directory, tempName);
  if (fd < 0) {
    why = Reason("its directory takes no new file");
    return false;
  }
  bool ok = true;
  struct stat made;
  if (::fstat(fd, &made) != 0) {
    ok = false;
    why = Reason("the new file cannot be examined");
  }
  // Owner and group first: a change of owner clears the set-id bits.
  if (ok && (!StepGoesOn(WriteBackStep::kTakeRights) ||
             ((made.st_uid != file.st_uid || made.st_gid != file.st_gid) &&
              ::fchown(fd, file.st_uid, file.st_gid) != 0))) {
    ok = false;
    why = Reason("the new file cannot take the file's owner and group");
  }
  if (ok && ::fchmod(fd, file.st_mode & 07777) != 0) {
    ok = false;
    why = Reason("the new file takes no permissions");
  }
  // After the permissions: an access control list sets the group bits.
  if (ok) ok = CopyAttributes(held, file, fd, why);
  if (ok && !WriteAllAt(fd, contents, 0)) {
    ok = false;
    why = Reason("the new file takes no contents");
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    why = Reason("the new file cannot be flushed");
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = Reason("the new file cannot be closed");
  }
  if (ok && (!StepGoesOn(WriteBackStep::kRename) ||
             ::renameat(held.directory, tempName.c_str(), held.directory, held.name.c_str()) != 0)) {
    ok = false;
    why = Reason("the rename was refused");
  }
  if (!ok) ::unlinkat(held.directory, tempName.c_str(), 0);
  return ok;
}

// The new contents over the old in one write; the seam's failure takes half.
bool WriteWhole(int fd, const std::string& bytes) {
  if (stepHook != nullptr && !stepHook(WriteBackStep::kWriteWhole)) {
    (void)WriteAllAt(fd, bytes.substr(0, bytes.size() / 2), 0);
    errno = ENOSPC;
    return false;
  }
  return WriteAllAt(fd, bytes, 0);
}

// The old contents back after a failure halfway, the same way round: over
// whatever is there, then cut to their length.
void PutBack(int fd, const std::string& old, std::size_t length) {
  int saved = errno;
  std::string back = old;
  back.resize(std::max(old.size(), length), kDosEndOfFile);
  if (WriteAllAt(fd, back, 0)) (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
  (void)!::fsync(fd);
  errno = saved;
}

// The file itself rewritten so that at every instant it holds the old
// contents or the whole new ones: first room for the longer of the two,
// as end-of-file marks after the old contents (a full disk fails here, before
// a byte changes); then the new contents, with end-of-file marks up to the
// old length, in one write; then the cut to the new length and the flush.
bool RewriteInPlace(const HeldFile& held, const struct stat& file, const std::string& contents, std::string& why) {
  // The name was resolved already: a link put there since is not followed.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(held.directory, held.name.c_str(), O_RDWR | kFlags);
  bool canPutBack = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(held.directory, held.name.c_str(), O_WRONLY | kFlags);
  if (fd < 0) {
    why = Reason("the file cannot be opened for writing");
    return false;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != file.st_dev ||
      opened.st_ino != file.st_ino) {
    ::close(fd);
    why = "the file was changed for another while it was written back";
    return false;
  }
  std::string old;
  if (canPutBack) canPutBack = ReadAll(fd, old);
  std::size_t oldLength = canPutBack ? old.size() : static_cast<std::size_t>(opened.st_size);
  std::size_t length = std::max(contents.size(), oldLength);
  std::string padded = contents;
  padded.resize(length, kDosEndOfFile);

  bool ok = true;
  if (length > oldLength && (!StepGoesOn(WriteBackStep::kMakeRoom) ||
                             !WriteAllAt(fd, std::string(length - oldLength, kDosEndOfFile), oldLength))) {
    why = Reason("the file takes no contents");
    int saved = errno;
    (void)!::ftruncate(fd, static_cast<off_t>(oldLength));
    errno = saved;
    ::close(fd);
    return false;
  }
  if (!WriteWhole(fd, padded)) {
    ok = false;
    why = Reason("the file takes no contents");
  }
  if (ok && length > contents.size() &&
      (!StepGoesOn(WriteBackStep::kCut) || ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0)) {
    ok = false;
    why = Reason("the file cannot be cut");
  }
  if (ok && (!StepGoesOn(WriteBackStep::kFlush) || ::fsync(fd) != 0)) {
    ok = false;
    why = Reason("the file cannot be flushed");
  }
  if (!ok && canPutBack) PutBack(fd, old, length);
  if (!ok && !canPutBack) why += "; the door may not read the file to put its old contents back";
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = Reason("the file cannot be closed");
  }
  return ok;
}

}  // namespace

void SetWriteBackStepHook(WriteBackStepHook hook) { stepHook = hook; }

WriteBackRoute WriteHeldFileBack(const HeldFile& held, const std::string& contents, std::string& why) {
  why.clear();
  struct stat file;
  if (!StillTheFileHeld(held, file, why)) return WriteBackRoute::kNotWritten;
  if (::faccessat(held.directory, held.name.c_str(), W_OK, AT_EACCESS) != 0) {
    why = Reason("the door may not write the file");
    return WriteBackRoute::kNotWritten;
  }
  // A new file renamed over the old one would lose the file's other names,
  // or hand the BBS a file of the door's user that it may not rewrite.
  std::string replaceWhy;
  if (file.st_nlink != 1) replaceWhy = "the file has " + std::to_string(file.st_nlink) + " links";
  else if (!MayGiveOwnerAndGroup(file)) replaceWhy = "a new file could not take the file's owner and group";
  else if (ReplaceBeside(held, file, contents, replaceWhy)) return WriteBackRoute::kReplaced;
  std::string inPlaceWhy;
  if (RewriteInPlace(held, file, contents, inPlaceWhy)) {
    why = replaceWhy;
    return WriteBackRoute::kRewrittenInPlace;
  }
  why = replaceWhy + "; " + inPlaceWhy;
  return WriteBackRoute::kNotWritten;
}

WriteBackRoute WriteFileBack(const std::string& path, const std::string& contents, std::string& why) {
  why.clear();
  HeldFile held;
  if (!HoldFile(path, held, why)) return WriteBackRoute::kNotWritten;
  WriteBackRoute route = WriteHeldFileBack(held, contents, why);
  ReleaseHeldFile(held);
  return route;
}

std::vector<std::string> RemoveStrandedTemporaries(const HeldFile& held) {
  std::vector<std::string> removed;
  int listing = ::openat(held.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return removed;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return removed;
  }
  std::vector<std::string> names;
  // Also a copy still under the name it is made under (+ ".new"): a kill in
  // the instant between making it and naming it.
  auto unnamed = [](const std::string& name) {
    return name.size() > 4 && name.ends_with(".new") && TemporaryBesideOwner(name.substr(0, name.size() - 4)) > 0;
  };
  while (dirent* e = ::readdir(d))
    if (TemporaryBesideOwner(e->d_name) > 0 || unnamed(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  const std::string dir = DirectoryOf(held.shown);
  for (const std::string& name : names) {
    // A copy a write-back still holds (in whatever process-number space or
    // machine it runs) cannot be claimed and stays.
    int claim = ClaimLeftFileAt(held.directory, name, 1, held.owner);
    if (claim < 0) continue;
    if (::unlinkat(held.directory, name.c_str(), 0) == 0) removed.push_back(dir + "/" + name);
    ::close(claim);
  }
  return removed;
}

std::vector<std::string> RemoveStrandedTemporaries(const std::string& path) {
  HeldFile held;
  std::string why;
  if (!HoldFile(path, held, why)) return {};
  std::vector<std::string> removed = RemoveStrandedTemporaries(held);
  ReleaseHeldFile(held);
  return removed;
}
