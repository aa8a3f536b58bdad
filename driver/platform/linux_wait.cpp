// The door's one wait on Linux: the descriptors watched (the caller's line,
// the console, the node's socket), the wake-up eventfd that the signal
// handlers write, and the deadline; and the hooks around it (the caller's
// lines are serviced there, and the screen drawn).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "driver/platform/linux_parts.h"
#include "driver/platform/linux_platform.h"

namespace {

std::vector<int> watched;
// The handler of a watched descriptor, run in the door's thread after the
// wait that found it ready (none: the waiter looks itself).
std::vector<void (*)(int)> watchedHandlers;
int wakeFd = -1;

int (*beforeWait)() = nullptr;
int (*beforeLineWait)(pollfd* fds, int& timeout) = nullptr;
void (*afterLineWait)(const pollfd* fds, int count) = nullptr;
constexpr int kLineDescriptorRoom = 32;

// Set when the lines' part before the wait made the progress the wait may
// be for (room on the line): the wait only looks.
bool doorWokeItself = false;

class LinuxEvents : public EventPort {
 public:
  void Wait(int maxMilliseconds) override {
    doorWokeItself = false;
    pollfd lineFds[kLineDescriptorRoom];
    int lineCount = beforeLineWait ? beforeLineWait(lineFds, maxMilliseconds) : 0;
    if (beforeWait) {
      int due = beforeWait();
      if (due >= 0 && (maxMilliseconds < 0 || due < maxMilliseconds)) maxMilliseconds = due;
    }
    // Kept between waits: the door's wait allocates nothing once it has
    // watched its descriptors.
    fds.clear();
    handlers.clear();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      fds.push_back({watched[i], POLLIN, 0});
      handlers.push_back(watchedHandlers[i]);
    }
    std::size_t linesAt = fds.size();
    fds.insert(fds.end(), lineFds, lineFds + lineCount);
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    if (doorWokeItself) maxMilliseconds = 0;
    int n = ::poll(fds.data(), fds.size(), maxMilliseconds);
    if (n > 0 && wakeFd >= 0 && (fds.back().revents & POLLIN)) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    // The lines are serviced whatever ended the wait: a due tick, a read
    // credit come back.
    if (afterLineWait) afterLineWait(fds.data() + linesAt, lineCount);
    if (n > 0)
      for (std::size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] && fds[i].revents) handlers[i](fds[i].fd);
  }

 private:
  std::vector<pollfd> fds;
  std::vector<void (*)(int)> handlers;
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
  watched.push_back(fd);
  watchedHandlers.push_back(ready);
}

void UnwatchDescriptor(int fd) {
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


void SetBeforeWaitHook(int (*hook)()) { beforeWait = hook; }

void SetLineWaitHooks(int (*before)(pollfd* fds, int& timeout), void (*after)(const pollfd* fds, int count)) {
  beforeLineWait = before;
  afterLineWait = after;
}
