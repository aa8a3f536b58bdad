// The line emulation's threads under ThreadSanitizer: bytes both ways at
// once through a pty while the tick runs.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "driver/platform/linux_uart.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"

namespace {

constexpr std::size_t kBytes = 200000;

TEST(UartThreads, BytesFlowBothWaysWhileTheTickRuns) {
  InstallLinuxUart();
  ResetDriverForTests();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  ::setenv("HINTORA_COM1", ::ptsname(master), 1);
  int error = 99;
  OpenPort(1, -1152, 0, 1, 8, error);
  ASSERT_EQ(error, 0);

  std::size_t farGot = 0;
  std::atomic<std::size_t> received{0};
  std::thread farSide([&] {
    std::string block(512, 'k');
    std::size_t written = 0;
    char buffer[4096];
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((written < kBytes || farGot < kBytes) && std::chrono::steady_clock::now() < limit) {
      // Never more in flight than the receive ring holds: a full ring drops.
      bool mayWrite = written < kBytes && written - received < 4096;
      pollfd p{master, static_cast<short>(POLLIN | (mayWrite ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (p.revents & POLLIN) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) farGot += static_cast<std::size_t>(n);
      }
      if ((p.revents & POLLOUT) && mayWrite) {
        ssize_t n = ::write(master, block.data(), std::min(block.size(), kBytes - written));
        if (n > 0) written += static_cast<std::size_t>(n);
      }
    }
  });

  std::size_t sent = 0;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((sent < kBytes || received < kBytes) && std::chrono::steady_clock::now() < limit) {
    if (sent < kBytes) {
      SendString(1, std::string(std::min<std::size_t>(300, kBytes - sent), 'd'), error);
      if (error == 0) sent += std::min<std::size_t>(300, kBytes - sent);
    }
    received += ReceiveString(1, 1024, error).size();
    int dcd, ri, dsr, cts, a, b, c, d;
    GetModemStatusBits(1, dcd, ri, dsr, cts, a, b, c, d, error);
    std::this_thread::yield();
  }
  farSide.join();
  EXPECT_EQ(sent, kBytes);
  EXPECT_EQ(received, kBytes);
  EXPECT_EQ(farGot, kBytes);
  ClosePort(1, error);
  ResetDriverForTests();
  StopLinuxUart();
  ::close(master);
}

}  // namespace
