// Each kind of caller's line under the driver: a pipe pair, a telnet socket
// and a connection the door makes back, bytes both ways (a slow telnet
// caller's included); what the line held before the port opened thrown
// away; descriptors given back as found, one open file description shared
// by two of them included; a serial device's hang-up-on-close kept off.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "driver/platform/uart/linux_uart.h"
#include "driver/platform/platform.h"
#include "driver/platform/lines/serial_line.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "support/line_waits.h"
#include "support/sockets.h"

namespace {

void WriteAll(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

struct Pty {
  int master = -1;
  std::string slavePath;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    slavePath = ::ptsname(master);
  }
  ~Pty() { ::close(master); }
};

// A listening loopback port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() { fd = LoopbackListener(port); }
  ~Listener() { ::close(fd); }
};

class CallerLineTest : public LinuxLineFixture {
 protected:
  ~CallerLineTest() override { ::unsetenv("HINTORA_TELNET"); }
  void Open(int port, const std::string& word) {
    ::setenv(("HINTORA_COM" + std::to_string(port)).c_str(), word.c_str(), 1);
    int error = 99;
    OpenPort(port, 9600, 0, 1, 8, error);
    ASSERT_EQ(error, 0) << word;
  }
  void Close(int port) {
    int error = 99;
    ClosePort(port, error);
    EXPECT_EQ(error, 0);
  }
  std::string Receive(int port, std::size_t count) {
    EXPECT_TRUE(Eventually([&] { return Waiting(port) >= static_cast<int>(count); }));
    int error = 0;
    return ReceiveString(port, static_cast<int>(count) + 10, error);
  }
  void Send(int port, const std::string& bytes) {
    int error = 99;
    SendString(port, bytes, error);
    EXPECT_EQ(error, 0);
  }
};

// fd:R,W: the door reads one pipe and writes another; both get their flags
// back, an O_NONBLOCK the BBS had set included.
TEST_F(CallerLineTest, APipePairCarriesBothWaysAndGetsItsFlagsBack) {
  int toDoor[2], fromDoor[2];
  ASSERT_EQ(::pipe2(toDoor, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromDoor, O_CLOEXEC | O_NONBLOCK), 0);
  int readFlags = ::fcntl(toDoor[0], F_GETFL), writeFlags = ::fcntl(fromDoor[1], F_GETFL);
  ASSERT_FALSE(readFlags & O_NONBLOCK);
  WriteAll(toDoor[1], "\r\n");  // before the door: a stale Enter
  Open(1, "fd:" + std::to_string(toDoor[0]) + "," + std::to_string(fromDoor[1]));
  EXPECT_FALSE(Readable(toDoor[0]));
  WriteAll(toDoor[1], "k\xff");
  EXPECT_EQ(Receive(1, 2), "k\xff");
  Send(1, "out\xff");
  EXPECT_EQ(ReadExactly(fromDoor[0], 4), "out\xff");
  Close(1);
  EXPECT_EQ(::fcntl(toDoor[0], F_GETFL), readFlags);
  EXPECT_EQ(::fcntl(fromDoor[1], F_GETFL), writeFlags);
  for (int fd : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]}) ::close(fd);
}

// Two descriptors of one open file description (as fds 0 and 1 often
// are): a flag set through one shows through the other, and yet the
// description ends as it was.
TEST_F(CallerLineTest, TwoDescriptorsOfOneDescriptionEndAsFound) {
  Pty pty;
  int slave = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int twin = ::fcntl(slave, F_DUPFD_CLOEXEC, 0);
  termios before;
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  int flags = ::fcntl(slave, F_GETFL);
  ASSERT_FALSE(flags & O_NONBLOCK);
  Open(2, "fd:" + std::to_string(slave) + "," + std::to_string(twin));
  EXPECT_TRUE(::fcntl(twin, F_GETFL) & O_NONBLOCK);
  Send(2, "x");
  EXPECT_EQ(ReadExactly(pty.master, 1), "x");
  Close(2);
  EXPECT_EQ(::fcntl(slave, F_GETFL), flags);
  EXPECT_EQ(::fcntl(twin, F_GETFL), flags);
  termios after;
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  ::close(twin);
  ::close(slave);
}

// What the line held before the port opened is not the caller's answer to
// anything: an Enter left there would pick a menu item on its own.
TEST_F(CallerLineTest, WhatTheLineHeldBeforeOpeningIsThrownAway) {
  Pty pty;
  int watcher = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  ::tcgetattr(watcher, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(watcher, TCSANOW, &raw);
  WriteAll(pty.master, "\n\r");
  ASSERT_TRUE(Eventually([&] { return Readable(watcher); }));  // the bytes reached the line
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  WriteAll(pair[1], "\r\n\r\n");

  Open(3, pty.slavePath);
  Open(4, "fd:" + std::to_string(pair[0]));
  WriteAll(pty.master, "a");
  WriteAll(pair[1], "b");
  EXPECT_EQ(Receive(3, 1), "a");
  EXPECT_EQ(Receive(4, 1), "b");
  Close(3);
  Close(4);
  ::close(watcher);
  ::close(pair[0]);
  ::close(pair[1]);
}

// telnet:N: the caller's negotiation (before and after the port opened)
// is answered and never read as keys; a 255 goes both ways doubled on the
// wire; the socket is left open with its flags as found.
TEST_F(CallerLineTest, ATelnetSocketAnswersAndKeepsCommandsOutOfTheKeys) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int flags = ::fcntl(pair[0], F_GETFL);
  WriteAll(pair[1], std::string("\r\xff\xfd\x01", 4));  // stale Enter, DO ECHO
  Open(5, "telnet:" + std::to_string(pair[0]));
  EXPECT_EQ(ReadExactly(pair[1], 3), "\xff\xfb\x01");  // WILL ECHO
  WriteAll(pair[1], std::string("a\xff\xf1" "b\xff\xff\r\0\xff\xfd\x03", 11));
  EXPECT_EQ(Receive(5, 4), "ab\xff\r");
  EXPECT_EQ(ReadExactly(pair[1], 3), "\xff\xfb\x03");  // WILL SGA
  Send(5, "x\xffy");
  EXPECT_EQ(ReadExactly(pair[1], 4), "x\xff\xffy");
  Close(5);
  EXPECT_EQ(::fcntl(pair[0], F_GETFL), flags);
  WriteAll(pair[0], "still the BBS's");
  EXPECT_EQ(ReadExactly(pair[1], 15), "still the BBS's");
  ::close(pair[0]);
  ::close(pair[1]);
}

// A caller who reads slowly fills the socket, so the telnet line keeps the
// rest of the doubled 255s back itself: once the caller reads again, every
// byte arrives, the last ones included, though the door sends no more.
TEST_F(CallerLineTest, ATelnetLinesOwnHeldBytesAllReachASlowCaller) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Open(7, "telnet:" + std::to_string(pair[0]));
  for (int i = 0; i < 10; ++i) LineWait(10);  // the line at rest
  const std::string half(4000, '\xff');
  Send(7, half);
  Send(7, half);
  for (int i = 0; i < 30; ++i) LineWait(10);  // the caller reads nothing meanwhile
  EXPECT_EQ(ReadExactly(pair[1], 16000), std::string(16000, '\xff'));
  Close(7);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A caller who floods option requests and reads none of the answers: the
// line stops reading once its answers pile up, instead of queueing them
// without end; when the caller reads again, every answer arrives, none
// lost, and the line reads on (a key typed afterwards comes through).
TEST_F(CallerLineTest, ATelnetCallerWhoFloodsRequestsUnreadIsNoLongerRead) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int small = 4096;
  for (int fd : pair) ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Open(8, "telnet:" + std::to_string(pair[0]));
  const std::string refusal = "\xff\xfc\x18";  // WONT TTYPE, for each DO TTYPE
  std::string asks;
  for (int i = 0; i < 1024; ++i) asks += "\xff\xfd\x18";
  // Asks until the line has taken none for a while; a line that reads on
  // for ever takes the whole limit.
  constexpr std::size_t kMostTaken = 16u << 20;
  std::size_t sent = 0;
  while (sent < kMostTaken) {
    pollfd out{pair[1], POLLOUT, 0};
    if (::poll(&out, 1, 500) <= 0) break;
    std::size_t at = sent % asks.size();
    ssize_t n = ::send(pair[1], asks.data() + at, asks.size() - at, MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  ASSERT_LT(sent, kMostTaken) << "the line read on without answers leaving";
  const std::size_t whole = sent - sent % 3;  // a last ask cut short is never answered
  std::string answers = ReadExactly(pair[1], whole);
  ASSERT_EQ(answers.size(), whole);
  for (std::size_t i = 0; i < whole; i += 3) ASSERT_EQ(answers.compare(i, 3, refusal), 0) << "at " << i;
  WriteAll(pair[1], "k");
  EXPECT_EQ(Receive(8, 1), "k");
  EXPECT_EQ(Carrier(8), 1);
  Close(8);
  ::close(pair[0]);
  ::close(pair[1]);
}

// HINTORA_TELNET=negotiate: the offer goes out just before the door's
// first bytes, never earlier.
TEST_F(CallerLineTest, ATelnetLineNobodyNegotiatedOffersCharacterModeFirst) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::setenv("HINTORA_TELNET", "negotiate", 1);
  Open(6, "telnet:" + std::to_string(pair[0]));
  EXPECT_FALSE(Readable(pair[1]));
  Send(6, "menu");
  EXPECT_EQ(ReadExactly(pair[1], 13), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03menu");
  Close(6);
  ::close(pair[0]);
  ::close(pair[1]);
}

// tcp:HOST:PORT: the door connects; raw bytes (a 255 stays one byte); the
// far end closing is a lost carrier; the door's own socket is closed.
TEST_F(CallerLineTest, AConnectionBackToTheBbsCarriesRawBytes) {
  Listener listener;
  std::thread opener([&] { Open(7, "tcp:127.0.0.1:" + std::to_string(listener.port)); });
  int far = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  opener.join();
  ASSERT_GE(far, 0);
  WriteAll(far, "k\xff");
  EXPECT_EQ(Receive(7, 2), "k\xff");
  Send(7, "o\xff");
  EXPECT_EQ(ReadExactly(far, 2), "o\xff");
  ::close(far);
  EXPECT_TRUE(Eventually([] { return Carrier(7) == 0; }));
  Close(7);
}

TEST_F(CallerLineTest, WordsThatNameNoLineGiveNoUart) {
  Listener closed;
  int deadPort = closed.port;
  ::close(closed.fd);
  closed.fd = -1;
  const std::string bad[] = {"fd:", "fd:x", "fd:1,", "fd:,1", "fd:999", "fd:0,999", "telnet:", "telnet:999",
                             "tcp:", "tcp:127.0.0.1", "tcp::80", "tcp:127.0.0.1:http",
                             "tcp:127.0.0.1:" + std::to_string(deadPort)};
  int port = 8;
  for (const std::string& word : bad) {
    ::setenv(("HINTORA_COM" + std::to_string(port)).c_str(), word.c_str(), 1);
    int error = 0;
    OpenPort(port, 2400, 0, 1, 8, error);
    EXPECT_EQ(error, kErrNoUart) << word;
    if (++port > 16) port = 8;
  }
}

// A serial device the door opens itself keeps HUPCL off from the moment it
// is held to the end, so closing it never drops DTR; everything else comes
// back as found. One it inherited keeps HUPCL as it was. (A pty stands in
// for the serial device: it keeps termios, though it has no modem lines.)
TEST(SerialLineHangUp, HupclStaysOffOnlyOnADeviceTheDoorOpened) {
  Pty pty;
  int watcher = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios before;
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);
  before.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(watcher, TCSANOW, &before), 0);
  {
    int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    SerialLine line(fd, fd, /*owned=*/true);
    termios held;
    ::tcgetattr(watcher, &held);
    EXPECT_FALSE(held.c_cflag & HUPCL);
    line.TakeOver();
    line.SetFormat(2400, 0x1A);  // 7 data bits, even parity
    line.HandBack();
    termios after;
    ::tcgetattr(watcher, &after);
    EXPECT_FALSE(after.c_cflag & HUPCL);
    after.c_cflag |= HUPCL;
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  }
  ASSERT_EQ(::tcsetattr(watcher, TCSANOW, &before), 0);
  {
    int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    SerialLine line(fd, fd, /*owned=*/false);
    line.TakeOver();
    line.HandBack();
    termios after;
    ::tcgetattr(watcher, &after);
    EXPECT_TRUE(SameSettings(before, after));
    ::close(fd);
  }
  ::close(watcher);
}

}  // namespace
