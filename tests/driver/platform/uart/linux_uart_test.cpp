// The driver over the Linux line emulation, on a real pty pair and a socket
// pair: bytes both ways through the rings, the carrier following the far
// end, the line's settings put back at close, and the pace at which a
// flooded line is read.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "driver/platform/uart/linux_uart.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "support/line_waits.h"

namespace {

class LinuxLineTest : public LinuxLineFixture {};

TEST_F(LinuxLineTest, APtyCarriesBytesBothWaysAndGetsItsSettingsBack) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slavePath = ::ptsname(master);
  int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);  // a fresh pty starts cooked
  ::setenv("HINTORA_COM3", slavePath.c_str(), 1);

  int error = 99;
  OpenPort(3, 19200, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  termios during;
  ASSERT_EQ(::tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
  EXPECT_EQ(Carrier(3), 1);

  // Every byte value leaves and arrives unchanged: no CR/LF translation.
  std::string out("line\r\nnext\n\x00\x11\x13\x7f\xff", 15);
  SendString(3, out, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(ReadExactly(master, out.size()), out);

  std::string in("key\r\x11\x13\x00\xe9", 8);
  ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(Eventually([] { return Waiting(3) == 8; }));
  EXPECT_EQ(ReceiveString(3, 100, error), in);

  // More than a ring's worth, sent as the door sends: waiting for room.
  std::string big;
  for (int i = 0; i < 30000; ++i) big += static_cast<char>('A' + i % 26);
  std::string received;
  FarEnd reader([&] { received = ReadExactly(master, big.size()); });
  for (std::size_t at = 0; at < big.size();) {
    std::string piece = big.substr(at, 1000);
    SendString(3, piece, error);
    if (error == kErrNoRoom) {
      LineWait(1);
      continue;
    }
    ASSERT_EQ(error, 0);
    at += piece.size();
  }
  reader.Join();
  EXPECT_EQ(received, big);

  ClosePort(3, error);
  EXPECT_EQ(error, 0);
  termios after;
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));

  // Opened again, the line follows the caller hanging up.
  OpenPort(3, 19200, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(Carrier(3), 1);
  ::close(master);
  EXPECT_TRUE(Eventually([] { return Carrier(3) == 0; }));
  SendString(3, "into the void", error);  // a gone caller costs nothing
  EXPECT_EQ(error, 0);
  ClosePort(3, error);
  EXPECT_EQ(error, 0);
  ::close(slave);
}

TEST_F(LinuxLineTest, ASocketWhosePeerLeftIsALostCarrierNotADeath) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::setenv("HINTORA_COM1", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  int flagsBefore = ::fcntl(pair[0], F_GETFL);
  int error = 99;
  OpenPort(1, -1152, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  SendString(1, "hello", error);
  EXPECT_EQ(ReadExactly(pair[1], 5), "hello");
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  ASSERT_TRUE(Eventually([] { return Waiting(1) == 1; }));

  ::close(pair[1]);
  ASSERT_TRUE(Eventually([] { return Carrier(1) == 0; }));
  SendString(1, "after", error);
  EXPECT_EQ(error, 0);
  ClosePort(1, error);
  EXPECT_EQ(::fcntl(pair[0], F_GETFL), flagsBefore);
  ::close(pair[0]);
}

TEST_F(LinuxLineTest, AWriteErrorDropsTheCarrier) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::shutdown(pair[1], SHUT_RD);  // the far end reads nothing more: writes fail
  ::setenv("HINTORA_COM2", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  int error = 99;
  OpenPort(2, 9600, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  SendString(2, "lost", error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(Eventually([] { return Carrier(2) == 0; }));
  ClosePort(2, error);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The caller's line is read at most 256 kB a second, in bursts of a few kB,
// so a flood waits in the kernel's buffers instead of costing the door a
// core. A line left idle first banks nothing: the flood that follows is
// read no faster. (Three idle seconds would otherwise allow 768 kB at once.)
TEST_F(LinuxLineTest, AnIdleLineBanksNoReadingForAFlood) {
  constexpr double kIdleSeconds = 3;
  constexpr double kWindowSeconds = 0.5;
  // Half a second's worth, a burst and the rings, with room to spare.
  constexpr std::size_t kMostTaken = 256u << 10;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::setenv("HINTORA_COM1", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  int error = 99;
  OpenPort(1, -1152, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  for (auto idleEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(kIdleSeconds);
       std::chrono::steady_clock::now() < idleEnd;)
    LineWait(100);

  std::atomic<bool> flooding{true};
  std::thread caller([&] {
    const std::string chunk(65536, 'x');
    while (flooding) {
      pollfd p{pair[1], POLLOUT, 0};
      if (::poll(&p, 1, 20) > 0) (void)!::send(pair[1], chunk.data(), chunk.size(), MSG_DONTWAIT);
    }
  });
  // The door's side takes every key as soon as it is there.
  std::size_t taken = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kWindowSeconds)) {
    std::string got = ReceiveString(1, 1024, error);
    taken += got.size();
    if (got.empty()) LineWait(1);
  }
  flooding = false;
  caller.join();
  EXPECT_GT(taken, 4096u) << "the flood was not read at all";
  std::printf("taken in %.1f s after %.0f s idle: %zu bytes\n", kWindowSeconds, kIdleSeconds, taken);
  EXPECT_LT(taken, kMostTaken) << "an idle line banked its reading for the flood";
  ClosePort(1, error);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(LinuxLineTest, ALineThatCannotBeOpenedHasNoUart) {
  ::setenv("HINTORA_COM4", "/nonexistent/line", 1);
  ::setenv("HINTORA_COM5", "fd:999", 1);
  int error = 0;
  OpenPort(4, 2400, 0, 1, 8, error);
  EXPECT_EQ(error, kErrNoUart);
  OpenPort(5, 2400, 0, 1, 8, error);
  EXPECT_EQ(error, kErrNoUart);
  EXPECT_EQ(BoundChannel(4), 0);
}

}  // namespace
