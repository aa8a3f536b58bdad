/*
 * Turns a line name into a CallerLine. "stdio" and "fd:" reuse inherited descriptors, "telnet:"
 * wraps one in a TelnetLine, "tcp:" connects out, and any other non-empty name is opened as a
 * path. Descriptors on a terminal that answers a modem-line query become a SerialLine, the rest a
 * DescriptorLine; of these, only an opened path is marked owned.
 */
#include "driver/platform/caller_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "driver/platform/descriptor_line.h"
#include "driver/platform/serial_line.h"
#include "driver/platform/tcp_line.h"
#include "driver/platform/telnet_line.h"

namespace {

// A descriptor number the door inherited and that is open.
bool InheritedDescriptor(const std::string& text, int& fd) {
  // At most nine digits, so atoi cannot overflow; signs, blanks and an empty text are refused.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  fd = std::atoi(text.c_str());
  return ::fcntl(fd, F_GETFD) >= 0;
}

// A terminal with modem lines is a serial tty; a pty has none.
std::unique_ptr<CallerLine> PlainOrSerial(int in, int out, bool owned) {
  int bits = 0;
  if (::isatty(in) && (in == out || SameTerminal(in, out)) && ::ioctl(in, TIOCMGET, &bits) == 0)
    return std::make_unique<SerialLine>(in, out, owned);
  return std::make_unique<DescriptorLine>(in, out, owned);
}

}  // namespace

std::unique_ptr<CallerLine> OpenCallerLine(const std::string& word) {
  int in = -1, out = -1;
  if (word == "stdio") {
    if (!InheritedDescriptor("0", in) || !InheritedDescriptor("1", out)) return nullptr;
    return PlainOrSerial(in, out, false);
  }
  if (word.rfind("fd:", 0) == 0) {
    std::string rest = word.substr(3);
    std::size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      if (!InheritedDescriptor(rest, in)) return nullptr;
      // "fd:5" reads and writes descriptor 5; "fd:5,6" reads 5 and writes 6.
      out = in;
    } else if (!InheritedDescriptor(rest.substr(0, comma), in) || !InheritedDescriptor(rest.substr(comma + 1), out)) {
      return nullptr;
    }
    return PlainOrSerial(in, out, false);
  }
  if (word.rfind("telnet:", 0) == 0) {
    if (!InheritedDescriptor(word.substr(7), in)) return nullptr;
    return std::make_unique<TelnetLine>(in);
  }
  if (word.rfind("tcp:", 0) == 0) return ConnectTcpLine(word.substr(4));
  if (word.empty()) return nullptr;
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  int fd = ::open(word.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return PlainOrSerial(fd, fd, true);
}
