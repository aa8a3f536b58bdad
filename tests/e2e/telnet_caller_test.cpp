// Telnet callers on the real door, on a socket handed over as `telnet:3`:
// one who floods option requests and never reads loses the call as a lost
// line while the door's memory stays flat; a flood of NOP and a caller who
// negotiates throughout still get the whole visit; "are you there" is
// answered on the caller's screen.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

using namespace visit;

const std::string IAC = "\xff", DO = "\xfd", WILL = "\xfb", SB = "\xfa", SE = "\xf0", NOP = "\xf1", AYT = "\xf6";

// A field of /proc/<pid>/status in kB, -1 once the process is gone.
long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == field + ":") {
      long kb = -1;
      status >> kb;
      return kb;
    }
  return -1;
}

// Node 1 with its DOOR.SYS on COM1, COM1 being the BBS's telnet socket.
struct TelnetNode {
  ScratchDirectory dir;
  int bbs = -1, caller = -1;
  std::unique_ptr<DoorProcess> door;
  std::string wire;

  TelnetNode() {
    PrepareNode(dir.path(), 1);
    std::tie(bbs, caller) = TcpPair();
    DoorRun run = NodeRun(dir.path(), 1);
    run.callerLine = false;
    run.descriptors = {{3, bbs}};
    run.environment = {{"HINTORA_COM1", "telnet:3"},
                       // Under AddressSanitizer freed memory is held back for
                       // a while; without that the figures show the door's own.
                       {"ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    door = std::make_unique<DoorProcess>(run);
  }
  ~TelnetNode() {
    door.reset();
    ::close(bbs);
    ::close(caller);
  }
  std::string Log() { return ReadFile(dir.path() + "/hintora.log"); }
};

// The caller asks the door again and again to do options it refuses (each
// ask earns a refusal) and reads nothing. The door stops reading once its
// refusals pile up, and after a while without the caller reading, the call
// ends as on a lost carrier, with the usual closing: the drop file written
// back, the log told. Its memory never grows with the flood.
TEST(TelnetFlood, RefusalsNobodyReadsEndTheCallAsALostLine) {
  TelnetNode node;
  ASSERT_GE(node.bbs, 0);
  ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, kMenuPrompt)) << DataTail(node.wire);
  const pid_t pid = node.door->pid();
  long before = StatusKilobytes(pid, "VmRSS");
  ASSERT_GT(before, 0);

  std::string asks;
  for (int i = 0; i < 4096; ++i) asks += IAC + DO + std::string(1, static_cast<char>(0x18 + i % 8));
  constexpr long kAllowedGrowthKb = 16 * 1024;
  // Ending the call takes the door's patience (seconds) and its closing;
  // this only keeps a door that never ends from hanging the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  long peak = before, highWater = -1;
  std::size_t sent = 0;
  while (node.door->Running() && std::chrono::steady_clock::now() < limit) {
    pollfd out{node.caller, POLLOUT, 0};
    if (::poll(&out, 1, 20) > 0) {
      std::size_t at = sent % asks.size();
      ssize_t n = ::send(node.caller, asks.data() + at, asks.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    long rss = StatusKilobytes(pid, "VmRSS"), hwm = StatusKilobytes(pid, "VmHWM");
    if (rss > peak) peak = rss;
    if (hwm > 0) highWater = hwm;
    // A door that grows is stopped here, before it takes the machine.
    ASSERT_LT(peak - before, kAllowedGrowthKb) << "after " << sent << " bytes of asks";
  }
  EXPECT_EQ(node.door->WaitForExit(30), 0) << "the call did not end";
  EXPECT_LT(highWater - before, kAllowedGrowthKb) << before << " kB at the menu, high-water mark " << highWater;
  std::printf("refusal flood: %zu bytes of asks taken, VmRSS %ld kB at the menu, peak %ld kB, VmHWM %ld kB\n", sent,
              before, peak, highWater);
  std::string log = node.Log();
  EXPECT_NE(log.find("node 1: Carrier Dropped...\n"), std::string::npos) << log;
  std::string why;
  EXPECT_TRUE(DropFileWhole(ReadFile(node.dir.path() + "/" + DropName(1)), RemoteDoorSys(), why)) << why;
}

struct Caller {
  std::string name;
  std::string atMenu;      // sent once the menu is there
  std::string beforeKeys;  // sent ahead of every step's keys
};

void PrintTo(const Caller& c, std::ostream* out) { *out << c.name; }

class TelnetVisit : public ::testing::TestWithParam<Caller> {};

// Telnet commands the door has nothing to answer, or answers without
// growing, change nothing of the visit: the menu and the closing come to
// the byte, every step's prompt comes, the survey is filed.
TEST_P(TelnetVisit, TheWholeVisitGoesThrough) {
  const Caller& c = GetParam();
  TelnetNode node;
  ASSERT_GE(node.bbs, 0);
  ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, "\x1b[0m\r\n")) << DataTail(node.wire);
  EXPECT_EQ(TelnetData(node.wire), kAnsiMainMenu);
  // Sent while the door's own bytes are read, so neither side waits on the other.
  std::size_t done = 0;
  while (done < c.atMenu.size()) {
    pollfd fds[2] = {{node.caller, POLLOUT, 0}, {node.caller, POLLIN, 0}};
    ASSERT_GT(::poll(fds, 2, 20000), 0);
    if (fds[0].revents & POLLOUT) {
      ssize_t n = ::send(node.caller, c.atMenu.data() + done, c.atMenu.size() - done, MSG_DONTWAIT);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (fds[1].revents & POLLIN) {
      char buf[65536];
      ssize_t n = ::read(node.caller, buf, sizeof buf);
      ASSERT_GT(n, 0);
      node.wire.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::size_t from = 0;
  for (const Step& step : WholeVisit()) {
    ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, step.waitFor, from)) << step.waitFor << "\n"
                                                                           << DataTail(node.wire);
    from = TelnetData(node.wire).size();
    Type(node.caller, c.beforeKeys + step.keys);
  }
  ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, kAnsiClosing, from)) << DataTail(node.wire);
  EXPECT_EQ(node.door->WaitForExit(), 0);
  std::string data = TelnetData(node.wire);
  EXPECT_EQ(data.substr(data.size() - std::string(kAnsiClosing).size()), kAnsiClosing);
  std::vector<std::string> messages = MessageFiles(node.dir.path() + "/netmail/");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(ReadFile(node.dir.path() + "/netmail/" + messages[0]).find("Com3: a11\r"), std::string::npos);
  EXPECT_NE(node.Log().find("node 1: Call ended: the caller quit back to the BBS\n"), std::string::npos);
}

std::string Repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Callers, TelnetVisit,
    ::testing::Values(
        // Two megabytes of NOP at the menu, and more before every key.
        Caller{"NopFlood", Repeated(IAC + NOP, 1u << 20), Repeated(IAC + NOP, 500)},
        // A terminal that negotiates as BBS terminals do, then asks again and
        // resizes its window before every key.
        Caller{"Negotiating",
               IAC + WILL + "\x18" + IAC + WILL + "\x1f" + IAC + SB + "\x1f" + std::string("\0\x50\0\x19", 4) + IAC + SE +
                   IAC + DO + "\x01" + IAC + DO + "\x03",
               IAC + DO + "\x01" + IAC + DO + "\x18" + IAC + SB + "\x1f" + std::string("\0\x84\0\x2b", 4) + IAC + SE}),
    [](const auto& info) { return info.param.name; });

// "Are you there": the caller sees the answer at once, and nothing else
// comes with it; the call goes on.
TEST(TelnetAreYouThere, IsAnsweredOnTheCallersScreen) {
  TelnetNode node;
  ASSERT_GE(node.bbs, 0);
  ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, "\x1b[0m\r\n")) << DataTail(node.wire);
  std::size_t from = TelnetData(node.wire).size();
  Type(node.caller, IAC + AYT);
  ASSERT_TRUE(TelnetWaitFor(node.caller, node.wire, "[Yes]", from)) << DataTail(node.wire);
  TelnetWaitFor(node.caller, node.wire, "\x1b", from, 0.5);  // anything else the door might send comes too
  EXPECT_EQ(TelnetData(node.wire).substr(from), "\r\n[Yes]\r\n");
  Type(node.caller, "++\r");
  EXPECT_TRUE(TelnetWaitFor(node.caller, node.wire, kAnsiClosing, from)) << DataTail(node.wire);
  EXPECT_EQ(node.door->WaitForExit(), 0);
}

}  // namespace
