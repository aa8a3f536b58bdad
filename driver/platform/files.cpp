/*
 * Maps DOS-style names onto the Linux file system and writes files there. ResolveFileName is
 * shared by the writers: ReplaceFileAtomically resolves its target first, then fills a temporary
 * from CreateTemporaryBeside in the same directory and renames it over the target.
 * TemporaryBesideOwner reads the process number back out of such a temporary's name.
 * FindFirstAnswer and AppendToFile work on the path exactly as given.
 */
#include "driver/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A temporary file's name: the prefix, the process number, a dash and the
// six characters mkstemp fills in.
constexpr char kTemporaryPrefix[] = ".hintora-";
// The count of X's in the mkstemp template; TemporaryBesideOwner rejects a name whose tail after
// the dash has any other length.
constexpr std::size_t kTemporaryTailLength = 6;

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
  // An empty name returns here, so turned[0] below is never read on an empty string.
  if (name.empty() || Exists(name)) return name;
  std::string turned = name;
  for (char& c : turned)
    if (c == '\\') c = '/';
  if (Exists(turned)) return turned;

  auto join = [](const std::string& dir, const std::string& entry) {
    if (dir.empty()) return entry;
    return dir.back() == '/' ? dir + entry : dir + "/" + entry;
  };
  // An absolute name keeps its leading slash, and each component is joined on. Example:
  // "Mail\\Out.PKT" with only mail/out.pkt on disk: "Mail" is missing, so "." is scanned and gives
  // "mail"; then "mail/Out.PKT" is missing, so "mail" is scanned for "out.pkt".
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
      // One component with no match in any case ends the lookup, and the separator-turned name
      // goes back, so a new file is made as written.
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
  // An existing target lends its permission bits; a new one gets 0644. fchmod applies them without
  // the umask.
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
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tempName.c_str(), target.c_str()) == 0;
  // On failure only the temporary is removed, so the target keeps its old contents.
  if (!ok) ::unlink(tempName.c_str());
  return ok;
}

int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
  std::string dir = ".";
  std::size_t slash = target.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : target.substr(0, slash);
  // Example: target "mail/out.pkt" in process 4321 gives "mail/" + the prefix + "4321-XXXXXX"; a
  // name without a slash gets "./".
  std::string temp = dir + "/" + kTemporaryPrefix + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  // mkstemp rewrites the X's in place, hence the writable copy in the vector.
  int fd = ::mkstemp(templ.data());
  if (fd >= 0) tempName = templ.data();
  return fd;
}

int FindFirstAnswer(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return 0;
  std::string dir = ".";
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  // A missing parent, or a parent that is not a directory, answers 3.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  // O_NONBLOCK makes opening a FIFO with no reader fail instead of waiting.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // Only one write is tried, so a short write also returns false.
  return n == static_cast<ssize_t>(text.size());
}

long TemporaryBesideOwner(const std::string& name) {
  std::size_t prefix = sizeof kTemporaryPrefix - 1;
  if (name.compare(0, prefix, kTemporaryPrefix) != 0) return 0;
  std::size_t dash = name.find('-', prefix);
  // The process number must be 1 to 9 digits, followed by a dash and exactly six characters.
  // Example: the prefix + "4321-a1B2c3" gives 4321.
  if (dash == std::string::npos || dash == prefix || dash - prefix > 9 ||
      name.size() != dash + 1 + kTemporaryTailLength)
    return 0;
  long pid = 0;
  for (std::size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}
