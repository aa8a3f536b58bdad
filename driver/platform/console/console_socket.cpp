#include "driver/platform/console/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/platform/linux_platform.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59  // Linux 4.13; older C libraries lack the name
#endif

namespace {

ConsoleSocketHooks hooks;
void (*watcherChanged)(bool attached) = nullptr;

int listener = -1;
int nodeLock = -1;    // held while the socket is this door's
bool opened = false;  // tried once: a door that could not open one goes on without
// The socket's and the lock's paths, kept in fixed storage for the
// program's end.
char socketPath[sizeof(sockaddr_un::sun_path)] = {};
char lockPath[sizeof(sockaddr_un::sun_path) + 8] = {};

// The run directory's group may watch (its mode lets the group in).
bool groupGranted = false;
gid_t grantedGroup = 0;

// The most clients that may connect and not yet say what they want.
constexpr std::size_t kNewcomersHeld = 8;
// The reads of a watcher's messages per wake; a watcher that sends more is
// read on at the next wake, so the caller's line is never kept waiting.
constexpr int kWatcherReadsPerWake = 16;

// A client that has connected and not yet said what it wants.
std::vector<int> newcomers;
std::vector<std::string> newcomerInput;

int watcher = -1;
std::string watcherInput;
std::string watcherOutput;
WatcherIntake watcherIntake;

void Log(const std::string& line) {
  if (hooks.log) hooks.log(line);
}

// Whether the peer on fd is granted the console: the door's own user or
// root, or a member of the run directory's group when the directory lets
// its group in. Asked of the kernel, never of the peer.
bool PeerGranted(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  if (credentials.uid == ::geteuid() || credentials.uid == 0) return true;
  if (!groupGranted) return false;
  if (credentials.gid == grantedGroup) return true;
  std::vector<gid_t> groups(64);
  length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    if (errno != ERANGE) return false;
    groups.resize(length / sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return false;
  }
  groups.resize(length / sizeof(gid_t));
  return std::find(groups.begin(), groups.end(), grantedGroup) != groups.end();
}

// A short answer before the connection closes: what the socket takes now.
void WriteAllNow(int fd, std::string bytes) { (void)SendWhatTheSocketTakes(fd, bytes); }

void Refuse(int fd, const std::string& why) {
  WriteAllNow(fd, ConsoleMessage(kMessageRefusal, why));
  ::close(fd);
}

void DropWatcher() {
  if (watcher < 0) return;
  UnwatchDescriptor(watcher);
  ::close(watcher);
  watcher = -1;
  watcherInput.clear();
  watcherOutput.clear();
  watcherIntake = WatcherIntake{};
  if (watcherChanged) watcherChanged(false);
}

void Flush() {
  if (watcher >= 0 && !SendWhatTheSocketTakes(watcher, watcherOutput)) DropWatcher();
}

void Queue(const std::string& message) {
  if (watcher < 0) return;
  watcherOutput += message;
  Flush();
  if (watcher >= 0 && watcherOutput.size() > kWatcherBacklog) {
    Log("The sysop's watcher stopped reading the screen; it was let go, the call goes on");
    DropWatcher();
  }
}

void WatcherReady(int fd);

// Takes what the watcher has sent; a watcher that sent what the door
// cannot read is let go.
void TakeFromWatcher() {
  TakeWatcherMessages(watcherInput, watcherIntake);
  if (watcherIntake.broken) {
    Log("The sysop's watcher sent what the door cannot read; it was let go, the call goes on");
    DropWatcher();
  }
}

// `early`: what the client sent after its attach message.
void Attach(int fd, const std::string& early) {
  if (watcher >= 0) {
    Refuse(fd, "Another sysop is watching this node and holds its keys; only one watcher at a time.");
    return;
  }
  watcher = fd;
  int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  WatchDescriptorFor(fd, WatcherReady);
  Log("The sysop attached to the node's console");
  if (watcherChanged) watcherChanged(true);
  watcherInput = early;
  TakeFromWatcher();
}

void NewcomerReady(int fd) {
  std::size_t i = 0;
  while (i < newcomers.size() && newcomers[i] != fd) ++i;
  if (i == newcomers.size()) return;
  char bytes[256];
  ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  bool gone = n <= 0;
  if (!gone) newcomerInput[i].append(bytes, static_cast<std::size_t>(n));
  ClientAsk ask = gone ? ClientAsk::kNothing : TakeClientAsk(newcomerInput[i]);
  if (ask == ClientAsk::kNotYet) return;
  std::string early = std::move(newcomerInput[i]);
  UnwatchDescriptor(fd);
  newcomers.erase(newcomers.begin() + static_cast<long>(i));
  newcomerInput.erase(newcomerInput.begin() + static_cast<long>(i));
  if (ask == ClientAsk::kWho) {
    WriteAllNow(fd, ConsoleMessage(kMessageWhoLine, hooks.who ? hooks.who() : ""));
    ::close(fd);
  } else if (ask == ClientAsk::kAttach) {
    Attach(fd, early);
  } else {
    ::close(fd);
  }
}

void ListenerReady(int) {
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!PeerGranted(fd)) {
      Refuse(fd, groupGranted ? "Refused: this node's console is only for the user the door runs as, root, or the "
                                "run directory's group (gid " + std::to_string(grantedGroup) + ")."
                              : "Refused: this node's console is only for the user the door runs as, or root.");
      continue;
    }
    if (newcomers.size() >= kNewcomersHeld) {
      ::close(fd);
      continue;
    }
    newcomers.push_back(fd);
    newcomerInput.emplace_back();
    WatchDescriptorFor(fd, NewcomerReady);
  }
}

void WatcherReady(int fd) {
  if (fd != watcher) return;
  for (int reads = 0; reads < kWatcherReadsPerWake && watcher == fd;) {
    char bytes[1024];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Log("The sysop left the node's console");
      DropWatcher();
      return;
    }
    ++reads;
    // Taken read by read, so that the door holds at most one message and
    // one read of it.
    watcherInput.append(bytes, static_cast<std::size_t>(n));
    TakeFromWatcher();
  }
  Flush();
}

enum class NodeLock { kTaken, kHeld, kFault };

// Takes the node's lock file without waiting: kTaken with the descriptor in
// `fd`, kHeld when another door of the node holds it, kFault with the
// reason. The file is the door's own private regular file, never a link.
NodeLock TakeNodeLock(const std::string& path, int& fd, std::string& fault) {
  // A door that ends removes its lock file while it still holds it: a lock
  // taken on a file that has lost its name is taken again on the new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (lock < 0) {
      fault = "its lock file " + path + " cannot be opened: " + std::strerror(errno);
      return NodeLock::kFault;
    }
    struct stat st;
    if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
      ::close(lock);
      fault = "its lock file " + path + " is not the door's own private file";
      return NodeLock::kFault;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      int why = errno;
      ::close(lock);
      if (why == EWOULDBLOCK) return NodeLock::kHeld;
      fault = "its lock file " + path + " cannot be locked: " + std::strerror(why);
      return NodeLock::kFault;
    }
    struct stat named;
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      fd = lock;
      return NodeLock::kTaken;
    }
    ::close(lock);
  }
  fault = "its lock file " + path + " keeps being replaced";
  return NodeLock::kFault;
}

// Binds the node's socket at path, 0660 when the group may watch, else
// 0600, once the node's lock is this door's: a socket left there then
// belongs to a door that has ended and is replaced. -1 with the reason in
// `fault`; nothing waits on another process.
int Listen(const std::string& path, const std::string& lockFile, std::string& fault) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    fault = "its path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int lock = -1;
  switch (TakeNodeLock(lockFile, lock, fault)) {
    case NodeLock::kTaken:
      break;
    case NodeLock::kHeld:
      fault = "another door of this node is running (it holds " + lockFile + ")";
      return -1;
    case NodeLock::kFault:
      return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fault = std::strerror(errno);
  mode_t mask = ::umask(groupGranted ? 0117 : 0177);
  int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (bound != 0 && fd >= 0 && errno == EADDRINUSE) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) == 0) {
      Log("A console socket left by a door that ended was replaced: " + path);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      fault = "something that is no socket stands at its name; remove it";
      errno = 0;
    }
  }
  ::umask(mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    if (fault.empty()) fault = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(lockFile.c_str());  // still held: no other door has it
    ::close(lock);
    return -1;
  }
  nodeLock = lock;
  return fd;
}

}  // namespace

void SetConsoleSocketHooks(const ConsoleSocketHooks& given) { hooks = given; }

void SetWatcherChangeHook(void (*hook)(bool attached)) { watcherChanged = hook; }

void ConsoleSocketBeforeWait() {
  if (opened || !hooks.node) return;
  int node = hooks.node();
  if (node < 0) return;
  opened = true;
  std::string fault;
  RunDirectory directory;
  if (!FindRunDirectory(true, directory, fault)) {
    Log("No console socket for the sysop: " + fault);
    return;
  }
  groupGranted = directory.groupMayEnter;
  grantedGroup = directory.group;
  std::string path = NodeSocketPath(directory.path, node);
  std::string lock = NodeLockPath(directory.path, node);
  if (lock.size() >= sizeof lockPath) {
    Log("No console socket for the sysop at " + path + ": its path is too long");
    return;
  }
  listener = Listen(path, lock, fault);
  if (listener < 0) {
    Log("No console socket for the sysop at " + path + ": " + fault);
    return;
  }
  std::memcpy(socketPath, path.c_str(), path.size() + 1);
  std::memcpy(lockPath, lock.c_str(), lock.size() + 1);
  WatchDescriptorFor(listener, ListenerReady);
  RegisterProgramEnd(CloseConsoleSocket);
}

bool WatcherAttached() { return watcher >= 0; }

bool WatcherBacklogged() { return watcher >= 0 && !watcherOutput.empty(); }

void SendToWatcher(const ScreenFrame* frame, int bells) {
  if (watcher < 0) return;
  for (int i = 0; i < bells && i < 2; ++i) Queue(ConsoleMessage(kMessageBell, ""));
  if (frame) Queue(ConsoleMessage(kMessageFrame, FrameBody(*frame)));
  else Flush();
}

bool TakeWatcherKey(std::string& key) {
  if (watcherIntake.keys.empty()) return false;
  key = watcherIntake.keys.front();
  watcherIntake.keys.pop_front();
  return true;
}

bool RunShellOnWatcher(bool (*endRequested)()) {
  if (watcher < 0) return false;
  watcherIntake.shellEnded = false;
  int fd = watcher;
  // The shell's message is sent whole, however full the watcher's way is.
  Flush();
  watcherOutput += ConsoleMessage(kMessageRunShell, "");
  while (watcher == fd && !watcherIntake.shellEnded && !endRequested()) {
    pollfd p{fd, static_cast<short>(POLLIN | (watcherOutput.empty() ? 0 : POLLOUT)), 0};
    int n = ::poll(&p, 1, 200);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) WatcherReady(fd);
  }
  watcherIntake.keys.clear();  // keys typed for the shell are no keys of the door
  return true;
}

void CloseConsoleSocket() {
  if (socketPath[0]) ::unlink(socketPath);
  socketPath[0] = '\0';
  // Removed while still held, and the lock goes with the process: a door
  // that opened the old file meanwhile finds its name gone and takes the
  // lock again on a new one.
  if (lockPath[0]) ::unlink(lockPath);
  lockPath[0] = '\0';
}
