#include "driver/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

bool WriteAllAt(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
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

std::string Reason(const char* step) { return std::string(step) + " (" + std::strerror(errno) + ")"; }

// A new file with a temporary name in target's directory, open for
// writing; -1 when the directory takes no new file.
int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
  std::string dir = ".";
  std::size_t slash = target.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string temp = dir + "/.hintora-XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  int fd = ::mkstemp(templ.data());
  if (fd >= 0) tempName = templ.data();
  return fd;
}

// The new contents under a temporary name beside target, renamed over it.
// The temporary file never stays behind.
bool ReplaceBeside(const std::string& target, const std::string& contents, std::string& why) {
  std::string tempName;
  int fd = CreateTemporaryBeside(target, tempName);
  if (fd < 0) {
    why = Reason("its directory takes no new file");
    return false;
  }
  struct stat st;
  bool ok = true;
  if (::stat(target.c_str(), &st) == 0) {
    // Owner and group first: a change of owner clears the set-id bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (!ok) why = Reason("the new file takes no permissions");
  }
  if (ok && !WriteAllAt(fd, contents)) {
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
  if (ok && ::rename(tempName.c_str(), target.c_str()) != 0) {
    ok = false;
    why = Reason("the rename was refused");
  }
  if (!ok) ::unlink(tempName.c_str());
  return ok;
}

// The file itself rewritten: the new contents over the old, cut to their
// length and flushed; on a failure halfway the old contents go back.
bool RewriteInPlace(const std::string& target, const std::string& contents, std::string& why) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  bool canRestore = fd >= 0;
  if (fd < 0) fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    why = Reason("the file cannot be opened for writing");
    return false;
  }
  std::string old;
  if (canRestore) canRestore = ReadAll(fd, old);
  bool ok = WriteAllAt(fd, contents);
  if (!ok) why = Reason("the file takes no contents");
  if (ok && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
    ok = false;
    why = Reason("the file cannot be cut");
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    why = Reason("the file cannot be flushed");
  }
  if (!ok && canRestore) {
    int saved = errno;
    if (WriteAllAt(fd, old)) (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
    (void)!::fsync(fd);
    errno = saved;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = Reason("the file cannot be closed");
  }
  return ok;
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
      if (match.empty()) return turned;
      candidate = join(result, match);
    }
    result = candidate;
  }
  return result;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents) {
  std::string target = ResolveFileName(path);
  std::string tempName;
  int fd = CreateTemporaryBeside(target, tempName);
  if (fd < 0) return false;
  struct stat st;
  mode_t mode = 0644;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  bool ok = ::fchmod(fd, mode) == 0;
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
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tempName.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tempName.c_str());
  return ok;
}

WriteBackRoute WriteFileBack(const std::string& path, const std::string& contents, std::string& why) {
  why.clear();
  std::string target = ResolveFileName(path);
  // Through a symbolic link (or a chain of them) to the file itself, so the
  // link is left as the BBS made it.
  char real[PATH_MAX];
  if (::realpath(target.c_str(), real) != nullptr) target = real;
  std::string replaceWhy;
  if (ReplaceBeside(target, contents, replaceWhy)) return WriteBackRoute::kReplaced;
  std::string inPlaceWhy;
  if (RewriteInPlace(target, contents, inPlaceWhy)) {
    why = replaceWhy;
    return WriteBackRoute::kRewrittenInPlace;
  }
  why = replaceWhy + "; " + inPlaceWhy;
  return WriteBackRoute::kNotWritten;
}

int FindFirstAnswer(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return 0;
  std::string dir = ".";
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  return n == static_cast<ssize_t>(text.size());
}
