#include "driver/platform/console/console_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "driver/platform/linux_platform.h"

namespace {

ConsoleSocketHooks hooks;
void (*watcherChanged)(bool attached) = nullptr;

int listener = -1;
bool opened = false;  // tried once: a door that could not open one goes on without
// The socket's path, kept in fixed storage for the program's end.
char socketPath[sizeof(sockaddr_un::sun_path)] = {};

// A client that has connected and not yet said what it wants.
std::vector<int> newcomers;
std::vector<std::string> newcomerInput;

int watcher = -1;
std::string watcherInput;
std::string watcherOutput;
std::deque<std::string> watcherKeys;
bool watcherShellEnded = false;

void Log(const std::string& line) {
  if (hooks.log) hooks.log(line);
}

bool Peer(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  uid = credentials.uid;
  return true;
}

void WriteAllNow(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Refuse(int fd, const std::string& why) {
  WriteAllNow(fd, ConsoleMessage('R', why));
  ::close(fd);
}

void DropWatcher() {
  if (watcher < 0) return;
  UnwatchDescriptor(watcher);
  ::close(watcher);
  watcher = -1;
  watcherInput.clear();
  watcherOutput.clear();
  watcherKeys.clear();
  if (watcherChanged) watcherChanged(false);
}

void Flush() {
  while (watcher >= 0 && !watcherOutput.empty()) {
    ssize_t n = ::send(watcher, watcherOutput.data(), watcherOutput.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      DropWatcher();
      return;
    }
    watcherOutput.erase(0, static_cast<std::size_t>(n));
  }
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

void Attach(int fd) {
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
  char type = 0;
  std::string body;
  bool broken = false;
  bool whole = !gone && TakeConsoleMessage(newcomerInput[i], type, body, broken, 256);
  if (!gone && !whole && !broken) return;
  UnwatchDescriptor(fd);
  newcomers.erase(newcomers.begin() + static_cast<long>(i));
  newcomerInput.erase(newcomerInput.begin() + static_cast<long>(i));
  if (whole && type == 'Q') {
    WriteAllNow(fd, ConsoleMessage('W', hooks.who ? hooks.who() : ""));
    ::close(fd);
  } else if (whole && type == 'A') {
    Attach(fd);
  } else {
    ::close(fd);
  }
}

void ListenerReady(int) {
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    uid_t uid = 0;
    if (!Peer(fd, uid) || (uid != ::geteuid() && uid != 0)) {
      Refuse(fd, "Refused: this node's console is only for the user the door runs as, or root.");
      continue;
    }
    if (newcomers.size() >= 8) {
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
  while (true) {
    char bytes[1024];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Log("The sysop left the node's console");
      DropWatcher();
      return;
    }
    watcherInput.append(bytes, static_cast<std::size_t>(n));
  }
  char type = 0;
  std::string body;
  bool broken = false;
  while (TakeConsoleMessage(watcherInput, type, body, broken)) {
    if (type == 'K' && watcherKeys.size() < 256) watcherKeys.push_back(body);
    else if (type == 'E') watcherShellEnded = true;
  }
  if (broken) DropWatcher();
  Flush();
}

// Binds the socket at path; a socket left by a door that no longer answers
// is replaced, one that answers is left alone.
int Listen(const std::string& path, std::string& fault) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    fault = "its path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fault = std::strerror(errno);
    return -1;
  }
  mode_t mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (bound != 0 && errno == EADDRINUSE) {
    struct stat st;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answers = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    int why = errno;
    if (probe >= 0) ::close(probe);
    if (!answers && why == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
      Log("A console socket left by a door that ended was replaced: " + path);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      fault = answers ? "another door of this node is running and answers on it" : "it is in use";
      bound = -1;
      errno = 0;
    }
  }
  ::umask(mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    if (fault.empty()) fault = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string ConsoleRunDirectory(bool make, std::string& fault) {
  std::string path;
  const char* given = std::getenv("HINTORA_RUN_DIR");
  const char* systemd = std::getenv("RUNTIME_DIRECTORY");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (given && *given) path = given;
  else if (systemd && *systemd) path = std::string(systemd).substr(0, std::string(systemd).find(':'));
  else if (xdg && *xdg) path = std::string(xdg) + "/hintora";
  else path = "/tmp/hintora-" + std::to_string(::geteuid());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Two doors starting at once both find it missing; the one whose mkdir
    // comes second takes what the first made, checked as any other.
    bool made = make && errno == ENOENT && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
    if (!made || ::lstat(path.c_str(), &st) != 0) {
      fault = "the run directory " + path + (make ? " cannot be made: " : " is missing: ") + std::strerror(errno);
      return "";
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    fault = "the run directory " + path + " is no directory";
    return "";
  }
  // The door's own directory only; root may look into any user's (it may
  // watch every door, and the socket checks its peer in turn).
  if (st.st_uid != ::geteuid() && (make || ::geteuid() != 0)) {
    fault = "the run directory " + path + " belongs to another user";
    return "";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    fault = "others may write in the run directory " + path;
    return "";
  }
  return path;
}

std::string NodeSocketPath(const std::string& directory, int node) {
  return directory + "/node" + std::to_string(node) + ".sock";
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

std::string ConsoleMessage(char type, const std::string& body) {
  std::string message(1, type);
  uint32_t length = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) message += static_cast<char>((length >> (8 * i)) & 0xFF);
  return message + body;
}

bool TakeConsoleMessage(std::string& buffer, char& type, std::string& body, bool& broken, std::size_t limit) {
  if (buffer.size() < 5) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[1 + i])) << (8 * i);
  if (length > limit) {
    broken = true;
    return false;
  }
  if (buffer.size() < 5 + length) return false;
  type = buffer[0];
  body = buffer.substr(5, length);
  buffer.erase(0, 5 + length);
  return true;
}

std::string FrameBody(const ScreenFrame& frame) {
  std::string body;
  body.reserve(3 + 2 * kScreenRows * kScreenColumns);
  body += static_cast<char>(frame.cursorRow);
  body += static_cast<char>(frame.cursorColumn);
  body += static_cast<char>(frame.cursorVisible ? 1 : 0);
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) {
      body += static_cast<char>(frame.cells[r][c] & 0xFF);
      body += static_cast<char>(frame.cells[r][c] >> 8);
    }
  return body;
}

bool FrameFromBody(const std::string& body, ScreenFrame& frame) {
  if (body.size() != 3 + 2u * kScreenRows * kScreenColumns) return false;
  frame.cursorRow = std::min<int>(static_cast<uint8_t>(body[0]), kScreenRows - 1);
  frame.cursorColumn = std::min<int>(static_cast<uint8_t>(body[1]), kScreenColumns - 1);
  frame.cursorVisible = body[2] != 0;
  std::size_t at = 3;
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c, at += 2)
      frame.cells[r][c] = static_cast<uint16_t>(static_cast<uint8_t>(body[at]) | static_cast<uint8_t>(body[at + 1]) << 8);
  return true;
}

void SetConsoleSocketHooks(const ConsoleSocketHooks& given) { hooks = given; }

void SetWatcherChangeHook(void (*hook)(bool attached)) { watcherChanged = hook; }

void ConsoleSocketBeforeWait() {
  if (opened || !hooks.node) return;
  int node = hooks.node();
  if (node < 0) return;
  opened = true;
  std::string fault;
  std::string directory = ConsoleRunDirectory(true, fault);
  if (directory.empty()) {
    Log("No console socket for the sysop: " + fault);
    return;
  }
  std::string path = NodeSocketPath(directory, node);
  listener = Listen(path, fault);
  if (listener < 0) {
    Log("No console socket for the sysop at " + path + ": " + fault);
    return;
  }
  std::memcpy(socketPath, path.c_str(), path.size() + 1);
  WatchDescriptorFor(listener, ListenerReady);
  RegisterProgramEnd(CloseConsoleSocket);
}

bool WatcherAttached() { return watcher >= 0; }

bool WatcherBacklogged() { return watcher >= 0 && !watcherOutput.empty(); }

void SendToWatcher(const ScreenFrame* frame, int bells) {
  if (watcher < 0) return;
  for (int i = 0; i < bells && i < 2; ++i) Queue(ConsoleMessage('B', ""));
  if (frame) Queue(ConsoleMessage('F', FrameBody(*frame)));
  else Flush();
}

bool TakeWatcherKey(std::string& key) {
  if (watcherKeys.empty()) return false;
  key = watcherKeys.front();
  watcherKeys.pop_front();
  return true;
}

bool RunShellOnWatcher(bool (*endRequested)()) {
  if (watcher < 0) return false;
  watcherShellEnded = false;
  int fd = watcher;
  // The shell's message is sent whole, however full the watcher's way is.
  Flush();
  watcherOutput += ConsoleMessage('S', "");
  while (watcher == fd && !watcherShellEnded && !endRequested()) {
    pollfd p{fd, static_cast<short>(POLLIN | (watcherOutput.empty() ? 0 : POLLOUT)), 0};
    int n = ::poll(&p, 1, 200);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) WatcherReady(fd);
  }
  watcherKeys.clear();  // keys typed for the shell are no keys of the door
  return true;
}

void CloseConsoleSocket() {
  if (socketPath[0]) ::unlink(socketPath);
  socketPath[0] = '\0';
}
