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

#include "driver/platform/uart/linux_uart.h"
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
    int sentNow = 0, queuedNow = 0;
    GetTransmitCounts(1, sentNow, queuedNow, error);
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

int OpenPty(std::string& slavePath) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  slavePath = ::ptsname(master);
  return master;
}

// A port is bound to its channel on first use while the line's threads run;
// a second source of ticks keeps the tick's look at the bound channels busy
// meanwhile, so an unguarded change of the binding shows.
TEST(UartThreads, PortsAreBoundAndLetGoWhileTheTickRuns) {
  InstallLinuxUart();
  ResetDriverForTests();
  std::string first, second;
  int masters[2] = {OpenPty(first), OpenPty(second)};
  ASSERT_GE(masters[0], 0);
  ASSERT_GE(masters[1], 0);
  ::setenv("HINTORA_COM1", first.c_str(), 1);
  ::setenv("HINTORA_COM2", second.c_str(), 1);

  std::atomic<bool> stop{false};
  std::atomic<long> ticks{0};
  int error = 99;
  OpenPort(1, -1152, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  std::thread ticker([&] {
    while (!stop) {
      TimerTick();
      ++ticks;
    }
  });
  for (int round = 0; round < 100; ++round) {
    long before = ticks;
    OpenPort(1, -1152, 0, 1, 8, error);
    ASSERT_EQ(error, 0);
    EnableCtsFlow(2, error);  // binds COM2 to the other channel
    ASSERT_EQ(error, 0);
    EXPECT_EQ(BoundChannel(2), 2);
    SendString(1, "tick", error);
    while (ticks < before + 2) std::this_thread::yield();
    ShutdownDriver();  // lets both ports go
    EXPECT_EQ(BoundChannel(2), 0);
  }
  stop = true;
  ticker.join();
  ResetDriverForTests();
  StopLinuxUart();
  ::unsetenv("HINTORA_COM2");
  for (int master : masters) ::close(master);
}

}  // namespace
