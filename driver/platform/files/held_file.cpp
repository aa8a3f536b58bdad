#include "driver/platform/files/held_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "driver/platform/files/files.h"

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinksFollowed = 40;
// A directory on the way, opened as a place to look up names in: never
// through a link, and never handed to a program the door starts.
constexpr int kPlaceOnly = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Reason(const std::string& step) { return step + " (" + std::strerror(errno) + ")"; }

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  return dir.back() == '/' ? dir + entry : dir + "/" + entry;
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The entry of the directory whose name matches component ignoring case,
// or "".
std::string FindIgnoringCaseIn(int directory, const std::string& component) {
  int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return "";
  }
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

enum class Walked { kFound, kMissing, kRefused };

// One walk of the name (see HoldFile); on kFound, found holds the open
// directory.
Walked Walk(const std::string& name, bool ignoringCase, HeldFile& found, std::string& why) {
  bool absolute = name[0] == '/';
  int dir = ::open(absolute ? "/" : ".", kPlaceOnly);
  std::string shownDir = absolute ? "/" : "";
  std::deque<std::string> rest = Components(name);
  auto refuse = [&](Walked walked) {
    if (dir >= 0) ::close(dir);
    return walked;
  };
  if (dir < 0) {
    why = Reason("( " + name + " ) cannot be examined");
    return refuse(Walked::kRefused);
  }
  for (int followed = 0; !rest.empty();) {
    std::string entry = rest.front();
    rest.pop_front();
    struct stat st;
    int looked = ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (looked != 0 && errno == ENOENT && ignoringCase) {
      std::string match = FindIgnoringCaseIn(dir, entry);
      if (!match.empty()) {
        entry = match;
        looked = ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      } else {
        errno = ENOENT;
      }
    }
    std::string shown = Join(shownDir, entry);
    // A step that fails names the whole path, as the kernel's lookup would.
    auto cannotExamine = [&] {
      int error = errno;
      std::string whole = shown;
      for (const std::string& part : rest) whole = Join(whole, part);
      errno = error;
      why = Reason("( " + whole + " ) cannot be examined");
      return refuse(error == ENOENT ? Walked::kMissing : Walked::kRefused);
    };
    if (looked != 0) return cannotExamine();
    if (S_ISLNK(st.st_mode)) {
      // Anybody else who may write this directory (the BBS's account, a
      // group sharing a node directory) could have planted it to make the
      // door write a file of the door's user anywhere. A directory on the
      // way may also be root's link: the machine's own layout (/var/run to
      // /run), made by the one account every user trusts already.
      bool directoryOnTheWay = !rest.empty();
      if (st.st_uid != ::geteuid() && !(directoryOnTheWay && st.st_uid == 0)) {
        why = "( " + shown + " ) is a symbolic link made by user " + std::to_string(st.st_uid) +
              ", not the door's own user, and is not followed";
        return refuse(Walked::kRefused);
      }
      if (++followed > kMostLinksFollowed) {
        why = "( " + name + " ) goes through too many symbolic links";
        return refuse(Walked::kRefused);
      }
      char target[PATH_MAX];
      ssize_t n = ::readlinkat(dir, entry.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        why = Reason("( " + shown + " ) cannot be read as a link");
        return refuse(Walked::kRefused);
      }
      std::string to(target, static_cast<std::size_t>(n));
      std::deque<std::string> through = Components(to);
      rest.insert(rest.begin(), through.begin(), through.end());
      if (to[0] == '/') {
        ::close(dir);
        dir = ::open("/", kPlaceOnly);
        shownDir = "/";
        if (dir < 0) return cannotExamine();
      } else {
        shownDir = DirectoryOf(shown);
      }
      continue;
    }
    if (rest.empty()) {
      if (!S_ISREG(st.st_mode)) {
        why = "( " + shown + " ) is not a regular file";
        return refuse(Walked::kRefused);
      }
      struct stat place;
      if (::fstat(dir, &place) != 0) return cannotExamine();
      found.directory = dir;
      found.name = entry;
      found.shown = shown;
      found.directoryDevice = place.st_dev;
      found.directoryInode = place.st_ino;
      found.device = st.st_dev;
      found.inode = st.st_ino;
      found.owner = st.st_uid;
      found.links = st.st_nlink;
      return Walked::kFound;
    }
    // Opened without following: a link swapped in since it was looked at
    // is refused here, not followed.
    int next = ::openat(dir, entry.c_str(), kPlaceOnly);
    if (next < 0) return cannotExamine();
    ::close(dir);
    dir = next;
    shownDir = shown;
  }
  why = "( " + name + " ) is not a regular file";
  return refuse(Walked::kRefused);
}

}  // namespace

bool HoldFile(const std::string& path, HeldFile& held, std::string& why) {
  ReleaseHeldFile(held);
  if (path.empty()) {
    errno = ENOENT;
    why = Reason("( " + path + " ) cannot be examined");
    return false;
  }
  HeldFile found;
  found.path = path;
  // A name with DOS backslashes is taken as it stands when it exists so;
  // otherwise they separate directories and letter case counts for nothing.
  bool dosName = path.find('\\') != std::string::npos;
  Walked walked = Walk(path, !dosName, found, why);
  if (walked == Walked::kMissing && dosName) {
    std::string turned = path;
    for (char& c : turned)
      if (c == '\\') c = '/';
    walked = Walk(turned, true, found, why);
  }
  if (walked != Walked::kFound) return false;
  held = found;
  return true;
}

void ReleaseHeldFile(HeldFile& held) {
  if (held.directory >= 0) ::close(held.directory);
  held = HeldFile{};
}

bool ReadHeldFile(const HeldFile& held, std::string& contents, std::string& why) {
  struct stat expected{};
  expected.st_dev = held.device;
  expected.st_ino = held.inode;
  if (ReadRegularFileAt(held.directory, held.name, O_NOFOLLOW, &expected, contents, why)) return true;
  if (why.starts_with("changed")) why = "( " + held.shown + " ) was " + why;
  return false;
}

HeldFileAgain RefindHeldFile(HeldFile& held, std::string& why) {
  HeldFile now;
  if (!HoldFile(held.path, now, why)) return HeldFileAgain::kNotFound;
  HeldFileAgain found = HeldFileAgain::kTheSameFile;
  if (now.directoryDevice != held.directoryDevice || now.directoryInode != held.directoryInode) {
    why = "( " + DirectoryOf(now.shown) + " ) is no longer the directory the file was read from";
    found = HeldFileAgain::kNotFound;
  } else if (now.device != held.device || now.inode != held.inode) {
    if (now.owner != held.owner) {
      why = "( " + now.shown + " ) was replaced by a file of user " + std::to_string(now.owner) +
            ", not of its owner (user " + std::to_string(held.owner) + ")";
      found = HeldFileAgain::kNotFound;
    } else if (now.links != 1) {
      why = "( " + now.shown + " ) was replaced by a file with " + std::to_string(now.links) + " links";
      found = HeldFileAgain::kNotFound;
    } else {
      found = HeldFileAgain::kItsOwnersNewFile;
    }
  }
  if (found != HeldFileAgain::kNotFound) {
    // The directory held from the start stays the one written in; the
    // name and the file are the ones found now.
    int kept = held.directory;
    held = now;
    held.directory = kept;
  }
  ReleaseHeldFile(now);
  return found;
}
