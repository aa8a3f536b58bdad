// The door's one wait on Linux: the descriptors watched (the caller's line,
// the console, the node's socket), the wake-up eventfd that other threads
// and the signal handlers write, a line's room for writing, and the
// deadline; and the hooks that run in the door's thread before each wait.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/platform/linux_parts.h"
#include "driver/platform/linux_platform.h"

namespace {

std::mutex watchMutex;
std::vector<int> watched;
// The handler of a watched descriptor, run in the door's thread after the
// wait that found it ready (none: the waiter looks itself).
std::vector<void (*)(int)> watchedHandlers;
int wakeFd = -1;

int (*beforeWait)() = nullptr;
void (*beforeWaitLine)() = nullptr;

// Set when the door's own thread made the progress its next wait may be
// for (room on the line): that wait only looks, without a wake through the
// eventfd for every write the door makes.
bool doorWokeItself = false;
// A line the door's writes found full, named just before it waits: the
// wait ends when the line has room, and the next one writes the rest.
int roomFd = -1;

class LinuxEvents : public EventPort {
 public:
  void Wait(int maxMilliseconds) override {
    doorWokeItself = false;
    roomFd = -1;
    if (beforeWaitLine) beforeWaitLine();
    if (beforeWait) {
      int due = beforeWait();
      if (due >= 0 && (maxMilliseconds < 0 || due < maxMilliseconds)) maxMilliseconds = due;
    }
    std::vector<pollfd> fds;
    std::vector<void (*)(int)> handlers;
    {
      std::lock_guard<std::mutex> lock(watchMutex);
      for (int fd : watched) fds.push_back({fd, POLLIN, 0});
      handlers = watchedHandlers;
    }
    if (roomFd >= 0) fds.push_back({roomFd, POLLOUT, 0});
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    if (doorWokeItself) maxMilliseconds = 0;
    int n = ::poll(fds.data(), fds.size(), maxMilliseconds);
    if (n > 0 && wakeFd >= 0 && (fds.back().revents & POLLIN)) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (n > 0)
      for (std::size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] && fds[i].revents) handlers[i](fds[i].fd);
  }
};

LinuxEvents linuxEvents;

}  // namespace

EventPort& LinuxEventPort() { return linuxEvents; }

void OpenDoorWake() { wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void WakeDoorFromSignal() {
  int saved = errno;
  WakeDoor();
  errno = saved;
}

void WatchDescriptor(int fd) { WatchDescriptorFor(fd, nullptr); }

void WatchDescriptorFor(int fd, void (*ready)(int fd)) {
  std::lock_guard<std::mutex> lock(watchMutex);
  watched.push_back(fd);
  watchedHandlers.push_back(ready);
}

void UnwatchDescriptor(int fd) {
  std::lock_guard<std::mutex> lock(watchMutex);
  for (std::size_t i = 0; i < watched.size(); ++i)
    if (watched[i] == fd) {
      watched.erase(watched.begin() + i);
      watchedHandlers.erase(watchedHandlers.begin() + i);
      break;
    }
}

void WakeDoor() {
  if (wakeFd >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
}

void DoorWokeItself() { doorWokeItself = true; }

void DoorWaitsForRoom(int fd) { roomFd = fd; }

void SetBeforeWaitHook(int (*hook)()) { beforeWait = hook; }

void SetBeforeWaitLineHook(void (*hook)()) { beforeWaitLine = hook; }
