/*
 * Opens a caller's line as an outgoing TCP connection to HOST:PORT. ConnectTcpLine splits the
 * address, resolves it with a numeric port, and tries each resolved address in turn through
 * ConnectTo, which waits at most ten seconds for each. The first socket that connects becomes a
 * DescriptorLine on that one descriptor.
 */
#include "driver/platform/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "driver/platform/descriptor_line.h"

namespace {

constexpr int kConnectMilliseconds = 10000;

// A non-blocking connect, waited for with a limit, so a dead port never
// holds the door for the kernel's minutes-long default.
int ConnectTo(const addrinfo& address) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // poll reports the socket writable once the connect ends either way, so SO_ERROR tells a
    // finished connection from a refused one.
    if (::poll(&p, 1, kConnectMilliseconds) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::unique_ptr<CallerLine> ConnectTcpLine(const std::string& address) {
  std::size_t colon = address.rfind(':');
  // Splitting at the last colon keeps an IPv6 host whole: [::1]:23 gives host ::1 and port 23,
  // while an empty host or port fails here.
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return nullptr;
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (char c : port)
    if (c < '0' || c > '9') return nullptr;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = ConnectTo(*a);
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  return std::make_unique<DescriptorLine>(fd, fd, true);
}
