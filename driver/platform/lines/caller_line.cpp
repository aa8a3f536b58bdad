/*
 * Turns a line specification into an open CallerLine. The line's form picks the module, and any
 * descriptor the line names must first be found inherited and open. An opened device or inherited
 * descriptors become a SerialLine when they are one terminal that answers a modem-line query, and
 * a DescriptorLine otherwise. HandOverFault checks the named descriptors without opening the line.
 */
#include "driver/platform/lines/caller_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/lines/rlogin_line.h"
#include "driver/platform/lines/serial_line.h"
#include "driver/platform/lines/tcp_line.h"
#include "driver/platform/lines/telnet_line.h"

namespace {

// Every descriptor the line names was inherited and is still open; the
// reason in `failure` when one is not.
bool Inherited(const LineSpec& line, std::string& failure) {
  // The read descriptor is checked before the write one, so `failure` names the first one that is
  // missing.
  for (int fd : {line.readFd, line.writeFd}) {
    if (InheritedDescriptor(fd)) continue;
    failure = "descriptor " + std::to_string(fd) + " not inherited";
    return false;
  }
  return true;
}

// A terminal with modem lines is a serial tty; a pty has none.
std::unique_ptr<CallerLine> PlainOrSerial(int in, int out, bool owned) {
  int bits = 0;
  // A SerialLine needs all three: in is a tty, out is the same descriptor or the same terminal,
  // and TIOCMGET succeeds. A pipe pair, or a tty whose two ends differ, becomes a DescriptorLine.
  if (::isatty(in) && (in == out || SameTerminal(in, out)) && ::ioctl(in, TIOCMGET, &bits) == 0)
    return std::make_unique<SerialLine>(in, out, owned);
  return std::make_unique<DescriptorLine>(in, out, owned);
}

std::unique_ptr<CallerLine> OpenDevice(const std::string& path, std::string& failure) {
  // O_NONBLOCK keeps the open from waiting on a serial line's carrier, and O_NOCTTY keeps the
  // device from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  // The line owns this descriptor (true), while inherited ones below are passed as not owned.
  return PlainOrSerial(fd, fd, true);
}

}  // namespace

std::unique_ptr<CallerLine> OpenCallerLine(const LineSpec& line, std::string& failure) {
  switch (line.form) {
    case LineForm::kDevice:
      return OpenDevice(line.path, failure);
    case LineForm::kStdio:
    case LineForm::kDescriptors:
      if (!Inherited(line, failure)) return nullptr;
      return PlainOrSerial(line.readFd, line.writeFd, false);
    case LineForm::kTelnet:
      if (!Inherited(line, failure)) return nullptr;
      return std::make_unique<TelnetLine>(line.readFd);
    case LineForm::kRlogin:
      if (!Inherited(line, failure)) return nullptr;
      return OpenRloginLine(line.readFd, failure);
    case LineForm::kTcp:
      // A TCP line makes its own connection, so no inherited descriptor is checked.
      return ConnectTcpLine(line.host, line.port, failure);
  }
  failure = "no line named";
  return nullptr;
}

std::string HandOverFault(const LineSpec& line, int& fd) {
  // fd is set to each named descriptor before its fault is looked at, so on a fault it names that
  // descriptor; after a clean pass it is -1.
  for (int named : line.Descriptors()) {
    std::string fault = HandleFault(named, HandleMustBeSocket(line.form));
    fd = named;
    if (!fault.empty()) return fault;
  }
  fd = -1;
  return "";
}
