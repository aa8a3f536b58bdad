/*
 * Loopback TCP helpers for tests: picking a port, connecting with retries, listening on a
 * kernel-chosen port, accepting within a deadline, making a connected pair, and writing every
 * byte.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

// Binding to port 0 lets the kernel choose; the probe is closed at once, so the port is free only
// at that moment and another process may take it.
int FreeLoopbackPort() {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

int ConnectLoopback(int port, double seconds) {
  double until = Now() + seconds;
  while (Now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    // Each try uses a new socket and waits 20 ms after a refusal, until the deadline.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    ::usleep(20000);
  }
  return -1;
}

int LoopbackListener(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is left zero by {}, so bind chooses one and getsockname reads it back; any failure
  // closes the socket and reports port 0.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int AcceptWithin(int listener, double seconds) {
  pollfd p{listener, POLLIN, 0};
  // Returns the next connection only when poll reports the listener readable within the limit;
  // seconds become milliseconds with truncation, so 0.0005 polls once without waiting.
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::pair<int, int> TcpPair() {
  int port = 0;
  int listener = LoopbackListener(port);
  if (listener < 0) return {-1, -1};
  int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A loopback connect completes through the listener's backlog before accept is called, so both
  // ends are made in one thread.
  if (::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(caller);
    ::close(listener);
    return {-1, -1};
  }
  // The listener is closed either way; if no connection is accepted within 10 s, the pair's first
  // is -1 and the caller's side stays open.
  int bbs = AcceptWithin(listener, 10);
  ::close(listener);
  return {bbs, caller};
}

void Type(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write of 0 or an error stops here with the rest unwritten, and the caller is not told how
    // much went.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
