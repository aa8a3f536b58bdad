/*
 * Connects the watcher to a door's Unix socket and moves bytes over it, with every step bounded by
 * a deadline taken from a steady clock. ConnectToDoor retries a non-blocking connect while the
 * listener's queue is full, then checks the peer's kernel credentials before it hands back the
 * socket. The send and receive helpers loop on poll until the work is done or MillisecondsLeft
 * reaches zero. The caller's received buffer carries bytes from one call to the next.
 */
#include "driver/platform/console/watcher_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "driver/platform/console/console_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection to a listener whose queue is full is tried again.
constexpr int kConnectRetryMilliseconds = 20;

// Rounds the remaining time up, so a deadline 0.3 ms away still gives a 1 ms wait rather than 0. A
// deadline already passed gives 0, which every caller treats as time up.
int MillisecondsLeft(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int ConnectToDoor(const std::string& path, uid_t owner, int milliseconds, std::string& fault) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL copied below, so a path exactly as long as
  // sun_path is refused too.
  if (path.size() >= sizeof address.sun_path) {
    fault = "the path is too long";
    return kDoorSilent;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  int fd = -1;
  while (true) {
    // A fresh socket on each try: after a failed connect the socket is closed, not reused.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      fault = std::strerror(errno);
      return kDoorSilent;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    int why = errno;
    ::close(fd);
    // A listener whose queue is full refuses a connection that would wait
    // (EAGAIN): tried again until the bound, never waited for in connect().
    if (why != EAGAIN && why != EINTR) {
      fault = std::strerror(why);
      return kDoorSilent;
    }
    int left = MillisecondsLeft(until);
    if (left == 0) {
      fault = "it did not take the connection within " + std::to_string(milliseconds) +
              " ms (its queue is full)";
      return kDoorSilent;
    }
    ::poll(nullptr, 0, left < kConnectRetryMilliseconds ? left : kConnectRetryMilliseconds);
  }
  // SO_PEERCRED gives the uid of the process on the other end as the kernel recorded it. Root is
  // accepted as well as the owner.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    fault = std::string("refused: its credentials cannot be read: ") + std::strerror(errno);
    ::close(fd);
    return kDoorRefused;
  }
  if (peer.uid != owner && peer.uid != 0) {
    fault = "refused: the process answering on its socket runs as uid " + std::to_string(peer.uid) +
            ", neither the run directory's owner (uid " + std::to_string(owner) +
            ") nor root; nothing was shown or sent";
    ::close(fd);
    return kDoorRefused;
  }
  return fd;
}

bool SendToDoor(int fd, std::string& bytes) { return SendWhatTheSocketTakes(fd, bytes); }

bool SendToDoorWithin(int fd, const std::string& bytes, int milliseconds) {
  auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Works on a copy because SendToDoor removes what it sent from the front of its argument.
  std::string left = bytes;
  while (true) {
    if (!SendToDoor(fd, left)) return false;
    if (left.empty()) return true;
    int wait = MillisecondsLeft(until);
    if (wait == 0) return false;
    // A poll that times out still leads to one more send try, and then to the wait == 0 check.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, wait);
  }
}

bool ReceiveFromDoor(int fd, std::string& received) {
  char bytes[16384];
  while (true) {
    // MSG_DONTWAIT keeps this one read from blocking whatever the socket's mode; an interrupted
    // read is retried.
    ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // Zero from recv is the door closing its end; any other error also counts as the door gone.
    if (n <= 0) return false;
    received.append(bytes, static_cast<std::size_t>(n));
    return true;
  }
}

bool ReceiveMessageWithin(int fd, std::string& received, char& type, std::string& body, int milliseconds) {
  auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  bool broken = false;
  // Tries to cut a message from what is already buffered before waiting, so bytes from an earlier
  // read are used first.
  while (!TakeConsoleMessage(received, type, body, broken)) {
    if (broken) return false;
    int wait = MillisecondsLeft(until);
    if (wait == 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes round again; the deadline check ends the loop.
    if (::poll(&p, 1, wait) <= 0) continue;
    if (!ReceiveFromDoor(fd, received)) return false;
  }
  return true;
}

// Ignores negative values, so any ConnectToDoor result, kDoorSilent or kDoorRefused included, can
// be passed.
void CloseDoorLink(int fd) {
  if (fd >= 0) ::close(fd);
}
