// A telnet caller whose terminal never answers the door's question about
// its character set (HINTORA_CHARSET=auto) and who floods keys from the
// question on, on the real door: the keys that come while the door listens
// and while a late answer may still come are taken at the pace of every
// key, so the flood costs the door a little CPU and no memory, and the
// caller's visit afterwards is whole.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/visit_support.h"
#include "support/process_waits.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

using namespace visit;
using Clock = std::chrono::steady_clock;

constexpr double kFloodSeconds = 20;
// What the door may spend on the flood, as a share of one core over the
// flood and until it goes quiet, and how much its resident memory may grow.
// The door takes about 3 % and 0.1 MB (12 % and 0.9 MB, once, under the
// sanitizers); one that kept the keys in a growing buffer took 64 % (89 %)
// and 4.9 MB (6.3 MB), and was still busy a minute after the flood.
constexpr double kMostCpuShare = 0.35;
constexpr long kMostGrowthKb = 2 * 1024;

// Bytes waiting in a socket's receive queue and in its send queue.
int Queued(int fd, unsigned long request) {
  int bytes = 0;
  return ::ioctl(fd, request, &bytes) == 0 ? bytes : -1;
}

class ProbeFlood : public ::testing::Test {
 protected:
  ProbeFlood() {
    PrepareNode(dir_.path(), 1);
    std::tie(bbs_, caller_) = TcpPair();
    // Small socket buffers: what the flood leaves queued is read off in a
    // moment once it stops.
    int size = 64 << 10;
    ::setsockopt(caller_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(bbs_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~ProbeFlood() override {
    door_.reset();
    if (bbs_ >= 0) ::close(bbs_);
    if (caller_ >= 0) ::close(caller_);
  }
  void StartDoor() {
    DoorRun run = NodeRun(dir_.path(), 1);
    run.callerLine = false;
    run.descriptors = {{3, bbs_}};
    run.environment = {{"HINTORA_COM1", "telnet:3"},
                       {"HINTORA_CHARSET", "auto"},
                       // Freed memory is not held back for a while, so the
                       // figure is what the door itself keeps.
                       {"ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    door_ = std::make_unique<DoorProcess>(run);
  }
  // Reads what the door sent, waiting up to `milliseconds`.
  void Read(int milliseconds) {
    pollfd p{caller_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return;
    char buffer[65536];
    ssize_t n = ::read(caller_, buffer, sizeof buffer);
    if (n > 0) wire_.append(buffer, static_cast<std::size_t>(n));
  }
  ::testing::AssertionResult Answer(const std::string& prompt, const std::string& keys) {
    if (!TelnetWaitFor(caller_, wire_, prompt, mark_, 30))
      return ::testing::AssertionFailure() << "no \"" << prompt << "\"; got:\n" << DataTail(wire_);
    mark_ = TelnetData(wire_).size();
    Type(caller_, keys);
    return ::testing::AssertionSuccess();
  }

  ScratchDirectory dir_;
  int bbs_ = -1, caller_ = -1;
  std::unique_ptr<DoorProcess> door_;
  std::string wire_;
  std::size_t mark_ = 0;
};

TEST_F(ProbeFlood, CostsLittleAndLeavesAWholeVisit) {
  ASSERT_GE(bbs_, 0);
  StartDoor();
  ASSERT_TRUE(TelnetWaitFor(caller_, wire_, "\x1b[6n", 0, 30)) << DataTail(wire_);
  long rssBefore = ResidentKilobytes(door_->pid());
  double cpuBefore = CpuSeconds(door_->pid());
  ASSERT_GT(rssBefore, 0);
  ASSERT_GE(cpuBefore, 0);

  // An ignored key, as fast as the line takes it, reading what the door sends.
  const std::string chunk(4096, 'x');
  Clock::time_point start = Clock::now();
  std::size_t sent = 0;
  while (Clock::now() - start < std::chrono::duration<double>(kFloodSeconds)) {
    pollfd p{caller_, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) Read(0);
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(caller_, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  // Until the door has read all the flood off its line and taken it from
  // its receive ring (what the ring could not hold it dropped): it goes
  // quiet, using no CPU for a second.
  Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
  while ((Queued(bbs_, SIOCINQ) != 0 || Queued(caller_, SIOCOUTQ) != 0) && Clock::now() < giveUp) Read(50);
  double last = CpuSeconds(door_->pid());
  Clock::time_point quietSince = Clock::now();
  while (Clock::now() - quietSince < std::chrono::seconds(1) && Clock::now() < giveUp) {
    Read(100);
    double now = CpuSeconds(door_->pid());
    if (now != last) quietSince = Clock::now();
    last = now;
  }
  EXPECT_LT(Clock::now(), giveUp) << "the door never went quiet after the flood";
  double wall = std::chrono::duration<double>(quietSince - start).count();
  double cpu = last - cpuBefore;
  long rssAfter = ResidentKilobytes(door_->pid());
  std::printf("probe flood: %.1f MB over %.1f s; door CPU %.2f s (%.1f %%); VmRSS %ld kB before, %ld kB after\n",
              sent / 1e6, wall, cpu, 100 * cpu / wall, rssBefore, rssAfter);
  EXPECT_GT(sent, 1u << 20) << "the door hardly read its line";
  EXPECT_LT(cpu, kMostCpuShare * wall) << cpu << " s of CPU over " << wall << " s";
  EXPECT_LT(rssAfter - rssBefore, kMostGrowthKb) << rssBefore << " kB before, " << rssAfter << " kB after";

  // The visit goes on whole: the cheat list and back, then to the BBS. The
  // menu takes keys in pairs ("++"): Backspace twice starts a pair afresh
  // whatever the flood left, and names no item until 1 does.
  ASSERT_TRUE(Answer("Quit back to the BBS", "\b\b1\r"));
  ASSERT_TRUE(Answer("Quit to main menu", "++\r"));
  ASSERT_TRUE(Answer("Quit back to the BBS", "++\r"));
  EXPECT_EQ(door_->WaitForExit(60), 0);
  std::string why;
  EXPECT_TRUE(DropFileWhole(ReadFile(dir_.path() + "/" + DropName(1)), RemoteDoorSys(), why)) << why;
  std::string log = ReadFile(dir_.path() + "/hintora.log");
  EXPECT_NE(log.find(", charset CP437 (auto: no UTF-8 answer)\n"), std::string::npos) << log;
}

}  // namespace
