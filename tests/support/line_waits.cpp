/*
 * Waits as the door does: on the door's thread each wait services the Linux line, while other
 * threads only sleep. Also reads the driver's view of a port and puts the Linux UART and platform
 * back after each test.
 */
#include "support/line_waits.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/platform/linux_parts.h"
#include "driver/platform/lines/line_name.h"
#include "driver/platform/uart/linux_uart.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"

namespace {

// The tests play the door on their main thread; a far end's thread only
// sleeps between its looks, as the door's wait is the door's alone.
const std::thread::id doorThread = std::this_thread::get_id();

}  // namespace

bool Eventually(const std::function<bool()>& condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // Only the door's thread waits on the event port; a far end sleeps for 1 ms instead.
    if (std::this_thread::get_id() == doorThread) LineWait(1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LineWait(int milliseconds) { LinuxEventPort().Wait(milliseconds); }

void FarEnd::Join() {
  while (!done_) LineWait(1);
  thread_.join();
}

std::string ReadExactly(int fd, std::size_t length) {
  std::string got;
  Eventually([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    // A read may bring more than length bytes; everything read is returned. At the limit, whatever
    // arrived so far is returned.
    return got.size() >= length;
  });
  return got;
}

int Carrier(int port) {
  int dcd, ri, dsr, cts, ddcd, teri, ddsr, dcts, error;
  GetModemStatusBits(port, dcd, ri, dsr, cts, ddcd, teri, ddsr, dcts, error);
  return error == 0 ? dcd : -1;
}

int Waiting(int port) {
  int count = 0, error = 0;
  // An error is ignored, so an error leaves the count at 0.
  GetReceiveCount(port, count, error);
  return count;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

LinuxLineFixture::LinuxLineFixture() {
  InstallLinuxUart();
  ResetDriverForTests();
}

LinuxLineFixture::~LinuxLineFixture() {
  ResetDriverForTests();
  StopLinuxUart();
  Platform p = CurrentPlatform();
  // After the UART is stopped, the platform is left holding no UART.
  p.uart = nullptr;
  InstallPlatform(p);
  for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
}
