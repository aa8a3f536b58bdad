// How fast the caller's line is over the Linux emulation: 8 MB through
// SendString into a pty beside `cat` of the same bytes into a pty, the
// round trip of one key (written on the far side, read by the door's side,
// sent back), and the CPU an idle open line costs. Prints figures only.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/linux_uart.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"

namespace {

constexpr std::size_t kTotalBytes = 8u << 20;
constexpr int kRoundTrips = 2000;
constexpr int kPort = 1;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Pty {
  int master = -1;
  std::string slavePath;
};

Pty OpenPty() {
  Pty pty;
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) return Pty{};
  pty.slavePath = ::ptsname(pty.master);
  termios t;
  if (::tcgetattr(pty.master, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(pty.master, TCSANOW, &t);
  }
  return pty;
}

// Reads and counts until total bytes came, on the far side of a pty.
std::size_t Drain(int fd, std::size_t total) {
  std::vector<char> buffer(65536);
  std::size_t got = 0;
  while (got < total) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void Row(const char* name, double figure, const char* unit) { std::printf("%s\t%.3f\t%s\n", name, figure, unit); }

bool OpenLine(const Pty& pty) {
  ::setenv("HINTORA_COM1", pty.slavePath.c_str(), 1);
  int error = 0;
  OpenPort(kPort, -1152, 0, 1, 8, error);
  return error == 0;
}

void CloseLine() {
  int error = 0;
  ClosePort(kPort, error);
  ShutdownDriver();
  StopLinuxUart();  // the next run opens a new pty behind COM1
}

// 8 MB through SendString as the door sends: texts of `piece` bytes,
// waiting on the door's wait whenever the ring has no room, and after the
// last text as a door waits for the caller's next key (the door's own
// writes leave in large batches; what is left leaves as the door waits).
double SendThroughDriver(std::size_t piece) {
  Pty pty = OpenPty();
  if (pty.master < 0 || !OpenLine(pty)) return 0;
  std::string text(piece, 'x');
  for (std::size_t i = 0; i < piece; ++i) text[i] = static_cast<char>(' ' + i % 90);
  std::size_t got = 0;
  std::atomic<bool> drained{false};
  auto start = Clock::now();
  Clock::time_point end;
  std::thread reader([&] {
    got = Drain(pty.master, kTotalBytes);
    end = Clock::now();
    drained = true;
  });
  std::size_t sent = 0;
  while (sent < kTotalBytes) {
    int error = 0;
    SendString(kPort, text, error);
    if (error == kErrNoRoom) {
      CurrentPlatform().events->Wait(100);
      continue;
    }
    if (error != 0) break;
    sent += piece;
  }
  while (!drained) CurrentPlatform().events->Wait(20);
  reader.join();
  double seconds = Seconds(end - start);
  CloseLine();
  ::close(pty.master);
  return got >= kTotalBytes ? kTotalBytes / seconds / 1e6 : 0;
}

double CatIntoPty() {
  char path[] = "/tmp/hintora-bench-XXXXXX";
  int file = ::mkstemp(path);
  if (file < 0) return 0;
  std::string block(65536, 'x');
  for (std::size_t done = 0; done < kTotalBytes; done += block.size())
    if (::write(file, block.data(), block.size()) < 0) break;
  ::close(file);
  Pty pty = OpenPty();
  int slave = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  if (slave >= 0 && ::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  std::size_t got = 0;
  auto start = Clock::now();
  std::thread reader([&] { got = Drain(pty.master, kTotalBytes); });
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, 1);
    ::execlp("cat", "cat", path, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  reader.join();
  double seconds = Seconds(Clock::now() - start);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink(path);
  ::close(slave);
  ::close(pty.master);
  return got >= kTotalBytes ? kTotalBytes / seconds / 1e6 : 0;
}

// One key at a time: the far side writes it, the door's side (a thread
// that waits as the door waits) reads it from the ring and sends it back.
void RoundTrips(double& median, double& p99, double& idleCpu) {
  median = p99 = idleCpu = 0;
  Pty pty = OpenPty();
  if (pty.master < 0 || !OpenLine(pty)) return;
  std::atomic<bool> done{false};
  std::thread door([&] {
    while (!done) {
      int count = 0, error = 0;
      GetReceiveCount(kPort, count, error);
      if (count == 0) {
        CurrentPlatform().events->Wait(100);
        continue;
      }
      std::string key = ReceiveString(kPort, 1, error);
      SendString(kPort, key, error);
    }
  });
  std::vector<double> times;
  char key = 'a', echo = 0;
  for (int i = 0; i < kRoundTrips; ++i) {
    auto start = Clock::now();
    if (::write(pty.master, &key, 1) != 1) break;
    pollfd p{pty.master, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0 || ::read(pty.master, &echo, 1) != 1) break;
    times.push_back(Seconds(Clock::now() - start) * 1e6);
  }
  // An idle open line: the door waits, nothing arrives.
  rusage before, after;
  ::getrusage(RUSAGE_SELF, &before);
  auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::getrusage(RUSAGE_SELF, &after);
  double wall = Seconds(Clock::now() - idleStart);
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  idleCpu = (cpu(after) - cpu(before)) / wall * 100;
  done = true;
  door.join();
  CloseLine();
  ::close(pty.master);
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  median = times[times.size() / 2];
  p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

}  // namespace

int main() {
  InstallLinuxPlatform();
  InstallLinuxUart();
  double cat = CatIntoPty();
  double big = SendThroughDriver(4096);
  double lines = SendThroughDriver(80);
  Row("cat 8 MB into a pty", cat, "MB/s");
  Row("SendString 8 MB, 4096-byte texts", big, "MB/s");
  Row("SendString 8 MB, 80-byte texts", lines, "MB/s");
  if (cat > 0) Row("SendString (4096) vs cat", big / cat * 100, "%");
  double median, p99, idle;
  RoundTrips(median, p99, idle);
  Row("one-key round trip, median", median, "us");
  Row("one-key round trip, 99th percentile", p99, "us");
  Row("idle open line, CPU", idle, "% of one core");
  StopLinuxUart();
  std::fflush(stdout);
  ::_exit(0);
}
