#include "driver/platform/files/directory_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/platform/accounts.h"

namespace {

// The id the kernel shows for an id a user namespace does not map.
constexpr unsigned kOverflowId = 65534;

// True when this process sees every user and group as they are: no user
// namespace that maps only a few of them (systemd's PrivateUsers=).
bool SeesEveryId() {
  std::ifstream map("/proc/self/gid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  if (!(map >> inside >> outside >> count)) return true;  // no such file: no namespaces here
  return inside == 0 && outside == 0 && count == 4294967295ul;
}

// Fills in whose the blocker is and what its group bits would give.
void Describe(DirectoryCheck& check, const struct stat& st, unsigned wanted) {
  check.mode = st.st_mode & 07777;
  bool hidden = !SeesEveryId();
  check.owner = hidden && st.st_uid == kOverflowId ? "" : UserName(st.st_uid);
  check.group = hidden && st.st_gid == kOverflowId ? "" : GroupName(st.st_gid);
  check.inGroup = RunsWithGroup(st.st_gid);
  check.groupWouldGrant = ((check.mode >> 3) & wanted) == wanted;
}

// The prefixes of a path, one per component: "a", "a/b", "a/b/c" (from "/"
// for an absolute path).
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  std::string so = path.empty() || path[0] != '/' ? "" : "/";
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    so += (so.empty() || so.back() == '/' ? "" : "/") + part;
    prefixes.push_back(so);
  }
  if (prefixes.empty()) prefixes.push_back(path.empty() ? "." : path);
  return prefixes;
}

}  // namespace

DirectoryCheck CheckDirectoryForNewFiles(const std::string& directory) {
  DirectoryCheck check;
  check.user = UserName(RunningUser());
  const std::string dir = directory.empty() ? "." : directory;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return check;
  check.error = errno;

  // The way down, component by component, as the kernel walks it.
  std::vector<std::string> way = Prefixes(dir);
  for (std::size_t i = 0; i < way.size(); ++i) {
    const std::string& here = way[i];
    bool last = i + 1 == way.size();
    struct stat st {};
    check.itself = last;
    if (::stat(here.c_str(), &st) != 0) {
      check.blocker = here;
      check.error = errno;
      check.verdict = errno == ENOENT ? DirectoryVerdict::kMissing
                      : errno == ENOTDIR ? DirectoryVerdict::kNotADirectory
                                         : DirectoryVerdict::kOther;
      return check;
    }
    if (!S_ISDIR(st.st_mode)) {
      check.blocker = here;
      check.error = ENOTDIR;
      check.verdict = DirectoryVerdict::kNotADirectory;
      return check;
    }
    if (last) break;
    if (::faccessat(AT_FDCWD, here.c_str(), X_OK, AT_EACCESS) != 0) {
      check.blocker = here;
      check.error = errno;
      check.verdict = errno == EACCES ? DirectoryVerdict::kNotSearchable : DirectoryVerdict::kOther;
      if (errno == EACCES) Describe(check, st, 01);
      return check;
    }
  }

  // The directory itself is there and reached: it refuses new files.
  check.blocker = dir;
  check.itself = true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) Describe(check, st, 03);
  struct statvfs fs {};
  check.readOnlyMount = ::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
  check.verdict = check.error == EACCES  ? DirectoryVerdict::kNotWritable
                  : check.error == EROFS ? DirectoryVerdict::kReadOnly
                                         : DirectoryVerdict::kOther;
  return check;
}

std::string WhyNotWritable(const std::string& directory) {
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  return std::strerror(errno);
}

std::string WhyLogUnusable(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return "";
    return std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  std::string parent = std::filesystem::path(path).parent_path().string();
  return WhyNotWritable(parent.empty() ? "." : parent);
}
