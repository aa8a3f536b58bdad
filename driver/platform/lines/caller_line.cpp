#include "driver/platform/lines/caller_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/lines/serial_line.h"
#include "driver/platform/lines/tcp_line.h"
#include "driver/platform/lines/telnet_line.h"

namespace {

// A descriptor number the door inherited and that is still open; the
// reason in `failure` when it is not.
// A descriptor number: one to nine digits and nothing else.
bool DescriptorNumber(const std::string& text, int& fd) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  fd = std::atoi(text.c_str());
  return true;
}

bool InheritedNumber(const std::string& text, int& fd, std::string& failure) {
  if (!DescriptorNumber(text, fd)) {
    failure = "no descriptor number";
    return false;
  }
  if (InheritedDescriptor(fd)) return true;
  failure = "descriptor " + text + " not inherited";
  return false;
}

// A terminal with modem lines is a serial tty; a pty has none.
std::unique_ptr<CallerLine> PlainOrSerial(int in, int out, bool owned) {
  int bits = 0;
  if (::isatty(in) && (in == out || SameTerminal(in, out)) && ::ioctl(in, TIOCMGET, &bits) == 0)
    return std::make_unique<SerialLine>(in, out, owned);
  return std::make_unique<DescriptorLine>(in, out, owned);
}

}  // namespace

std::unique_ptr<CallerLine> OpenCallerLine(const std::string& word, std::string& failure) {
  int in = -1, out = -1;
  if (word == "stdio") {
    if (!InheritedNumber("0", in, failure) || !InheritedNumber("1", out, failure)) return nullptr;
    return PlainOrSerial(in, out, false);
  }
  if (word.rfind("fd:", 0) == 0) {
    std::string rest = word.substr(3);
    std::size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      if (!InheritedNumber(rest, in, failure)) return nullptr;
      out = in;
    } else if (!InheritedNumber(rest.substr(0, comma), in, failure) ||
               !InheritedNumber(rest.substr(comma + 1), out, failure)) {
      return nullptr;
    }
    return PlainOrSerial(in, out, false);
  }
  if (word.rfind("telnet:", 0) == 0) {
    if (!InheritedNumber(word.substr(7), in, failure)) return nullptr;
    return std::make_unique<TelnetLine>(in);
  }
  if (word.rfind("tcp:", 0) == 0) return ConnectTcpLine(word.substr(4), failure);
  if (word.empty()) {
    failure = "no line named";
    return nullptr;
  }
  int fd = ::open(word.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  return PlainOrSerial(fd, fd, true);
}

std::string HandOverFault(const std::string& word, int& fd) {
  bool telnet = word.rfind("telnet:", 0) == 0;
  std::string number = word.substr(telnet ? 7 : word.rfind("fd:", 0) == 0 ? 3 : word.size());
  fd = -1;
  if (!DescriptorNumber(number, fd)) return "";
  return HandleFault(fd, telnet);
}
