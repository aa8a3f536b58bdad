#include "driver/platform/lines/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/platform/lines/descriptor_line.h"

namespace {

constexpr int kConnectMilliseconds = 10000;

// A system error as the sysop log words it ("connection refused").
std::string Reason(int error) {
  if (error == ETIMEDOUT) return "no answer";
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A non-blocking connect, waited for with a limit, so a dead port never
// holds the door for the kernel's minutes-long default. The system's error
// in `error` when it fails.
int ConnectTo(const addrinfo& address, int& error) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    socklen_t size = sizeof error;
    error = 0;
    if (::poll(&p, 1, kConnectMilliseconds) != 1) error = ETIMEDOUT;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::unique_ptr<CallerLine> ConnectTcpLine(const std::string& host, int port, std::string& failure) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    failure = looked == EAI_SYSTEM ? Reason(errno) : looked == EAI_AGAIN ? "no answer from the name service"
                                                                        : "no such host";
    return nullptr;
  }
  int fd = -1, error = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = ConnectTo(*a, error);
  ::freeaddrinfo(found);
  if (fd < 0) {
    failure = Reason(error);
    return nullptr;
  }
  return std::make_unique<DescriptorLine>(fd, fd, true);
}
