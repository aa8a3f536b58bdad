// The caller's line handed over as Linux BBS packages hand it: the door's
// standard input and output (one socket on fds 0 and 1, a pty, a pipe
// pair), an inherited socket speaking telnet, and a port the door connects
// back to. The real door makes a short visit on each and gives the BBS its
// descriptors back exactly as it found them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"
#include "support/sockets.h"

namespace {

constexpr double kWait = 30;
const std::string kMenuEnd = "\x1b[0m\r\n";

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The caller's side of a line the test made: what the door sent so far,
// and keys typed into it.
struct FarEnd {
  int in = -1;   // the test reads the door's bytes here
  int out = -1;  // and types here
  std::string got;
  bool ended = false;  // the door's side closed

  void Type(const std::string& bytes) {
    std::size_t done = 0;
    while (out >= 0 && done < bytes.size()) {
      ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void PumpOnce(int milliseconds) {
    pollfd p{in, POLLIN, 0};
    if (in < 0 || ::poll(&p, 1, milliseconds) <= 0) return;
    char buffer[65536];
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    else ended = true;
  }
  bool WaitFor(const std::string& text, std::size_t from = 0) {
    double until = Now() + kWait;
    while (got.find(text, from) == std::string::npos) {
      if (Now() > until || ended) return false;
      PumpOnce(20);
    }
    return true;
  }
};

// The telnet commands in a stream, and the stream without them.
struct Split {
  std::string data;
  std::vector<std::string> commands;
};

Split SplitTelnet(const std::string& wire) {
  Split split;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(wire[i]);
    if (c != 0xFF || i + 1 == wire.size()) {
      split.data += wire[i];
      continue;
    }
    unsigned char verb = static_cast<unsigned char>(wire[i + 1]);
    if (verb == 0xFF) {
      split.data += wire[i];
      ++i;
    } else if (verb >= 0xFB && i + 2 < wire.size()) {
      split.commands.push_back(wire.substr(i, 3));
      i += 2;
    } else if (verb == 0xFA) {
      std::size_t end = wire.find("\xff\xf0", i);
      split.commands.push_back(wire.substr(i, end == std::string::npos ? std::string::npos : end + 2 - i));
      i = end == std::string::npos ? wire.size() : end + 1;
    } else {
      split.commands.push_back(wire.substr(i, 2));
      ++i;
    }
  }
  return split;
}

struct Found {
  int fd;
  int flags;
  bool hasTermios;
  termios settings;
};

Found Look(int fd) {
  Found found{fd, ::fcntl(fd, F_GETFL), false, {}};
  found.hasTermios = ::isatty(fd) && ::tcgetattr(fd, &found.settings) == 0;
  return found;
}

void ExpectAsFound(const Found& before) {
  Found after = Look(before.fd);
  EXPECT_EQ(after.flags, before.flags) << "flags of descriptor " << before.fd;
  ASSERT_EQ(after.hasTermios, before.hasTermios);
  if (!before.hasTermios) return;
  const termios &a = before.settings, &b = after.settings;
  EXPECT_TRUE(a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
              std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0)
      << "line settings of descriptor " << before.fd;
}

DoorRun HandOverRun(const Node& node, const std::string& line) {
  DoorRun run = RunFor(node);
  run.callerLine = false;
  run.environment.push_back({"HINTORA_COM1", line});
  return run;
}

enum class Stdio { kSharedSocket, kPty, kPipePair };
enum class Ending { kChoiceThree, kHangUp };

struct StdioCase {
  const char* name;
  Stdio stdio;
  Ending ending;
};

void PrintTo(const StdioCase& c, std::ostream* out) { *out << c.name; }

class StdioHandOver : public ::testing::TestWithParam<StdioCase> {};

TEST_P(StdioHandOver, DescriptorsAndLineSettingsComeBackAsFound) {
  const StdioCase& c = GetParam();
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  DoorRun run = HandOverRun(node, "stdio");
  FarEnd caller;
  std::vector<int> ours;     // the door's side as the test holds it
  std::vector<int> farEnds;  // the caller's side
  if (c.stdio == Stdio::kSharedSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    run.descriptors = {{0, pair[0]}, {1, pair[0]}};
    ours = {pair[0]};
    farEnds = {pair[1]};
    caller.in = caller.out = pair[1];
  } else if (c.stdio == Stdio::kPty) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);  // cooked, as a login line is
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    run.descriptors = {{0, slave}, {1, slave}};
    ours = {slave};
    farEnds = {master};
    caller.in = caller.out = master;
  } else {
    int toDoor[2], fromDoor[2];
    ASSERT_EQ(::pipe2(toDoor, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromDoor, O_CLOEXEC), 0);
    run.descriptors = {{0, toDoor[0]}, {1, fromDoor[1]}};
    ours = {toDoor[0], fromDoor[1]};
    farEnds = {toDoor[1], fromDoor[0]};
    caller.in = fromDoor[0];
    caller.out = toDoor[1];
  }
  std::vector<Found> before;
  for (int fd : ours) before.push_back(Look(fd));

  DoorProcess door(run);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << Tail(caller.got) << door.errorBytes();
  EXPECT_EQ(caller.got, kAnsiMainMenu);
  if (c.ending == Ending::kChoiceThree) {
    caller.Type("++\r");
    EXPECT_TRUE(caller.WaitFor(kAnsiClosing)) << Tail(caller.got);
  } else if (c.stdio == Stdio::kPty) {
    door.Signal(SIGHUP);  // the BBS's line hangs up; the pty itself stays for the test to look at
  } else {
    for (int& fd : farEnds) {
      ::close(fd);
      fd = -1;
    }
    caller.in = caller.out = -1;
  }
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
  for (const Found& found : before) ExpectAsFound(found);
  for (int fd : ours) ::close(fd);
  for (int fd : farEnds)
    if (fd >= 0) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Lines, StdioHandOver,
                         ::testing::Values(StdioCase{"SharedSocketChoiceThree", Stdio::kSharedSocket, Ending::kChoiceThree},
                                           StdioCase{"SharedSocketHangUp", Stdio::kSharedSocket, Ending::kHangUp},
                                           StdioCase{"PtyChoiceThree", Stdio::kPty, Ending::kChoiceThree},
                                           StdioCase{"PtyHangUp", Stdio::kPty, Ending::kHangUp},
                                           StdioCase{"PipePairChoiceThree", Stdio::kPipePair, Ending::kChoiceThree},
                                           StdioCase{"PipePairHangUp", Stdio::kPipePair, Ending::kHangUp}),
                         [](const ::testing::TestParamInfo<StdioCase>& info) { return std::string(info.param.name); });

// A fault signal that lands while the door services the line with
// interrupts off (a fault seam raises it there): the door puts the line
// back as found and ends as the signal ends it, rather than waiting for
// ever on a line it holds.
TEST(FatalSignalUnderTheLineLock, TheDoorEndsWithTheLineHandedBack) {
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  DoorRun run = HandOverRun(node, "stdio");
  run.program = HINTORA_SEAMED_BINARY;
  run.environment.push_back({"HINTORA_FAULT_SIGNAL_UNDER_LINE_LOCK", std::to_string(SIGPWR)});
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);  // cooked, as a login line is
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  run.descriptors = {{0, slave}, {1, slave}};
  Found before = Look(slave);
  {
    DoorProcess door(run);
    EXPECT_EQ(door.WaitForExit(kWait), 1000 + SIGPWR) << door.errorBytes();
  }
  ExpectAsFound(before);
  ::close(slave);
  ::close(master);
}

// How the BBS's socket reaches the door.
enum class SocketHandOver { kStdio, kTelnet, kDoor32 };

struct SocketSignalCase {
  std::string name;
  SocketHandOver how;
  int signal;
};

void PrintTo(const SocketSignalCase& c, std::ostream* out) { *out << c.name; }

class SocketSignals : public ::testing::TestWithParam<SocketSignalCase> {};

// A signal during a visit on the BBS's TCP socket: the signals that end a
// call end it through the closing (exit 0), and a kill ends it at once; the
// socket's flags afterwards are those the BBS gave it either way, so a
// door that changed them (O_NONBLOCK) would leave the BBS a broken socket
// whenever it was killed.
TEST_P(SocketSignals, TheSocketComesBackAsFound) {
  const SocketSignalCase& c = GetParam();
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  int bbs = -1, callerSocket = -1;
  std::tie(bbs, callerSocket) = TcpPair();
  ASSERT_GE(bbs, 0);
  DoorRun run = HandOverRun(node, c.how == SocketHandOver::kStdio ? "stdio" : "telnet:3");
  if (c.how == SocketHandOver::kStdio) {
    run.descriptors = {{0, bbs}, {1, bbs}};
  } else {
    run.descriptors = {{3, bbs}};
  }
  if (c.how == SocketHandOver::kDoor32) {
    WriteFile(scratch.path() + "/DOOR32.SYS", "2\r\n3\r\n0\r\nThe BBS\r\n1\r\nJo Caller\r\nJo\r\n10\r\n60\r\n1\r\n1\r\n");
    WriteFile(scratch.path() + "/door32.cfg",
              "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
    run.args = {"door32.cfg"};
    run.environment.clear();
  }
  Found before = Look(bbs);
  FarEnd caller;
  caller.in = caller.out = callerSocket;
  DoorProcess door(run);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << Tail(caller.got) << door.errorBytes();
  door.Signal(c.signal);
  EXPECT_EQ(door.WaitForExit(kWait), c.signal == SIGKILL ? 1000 + SIGKILL : 0) << door.errorBytes();
  ExpectAsFound(before);
  ::close(bbs);
  ::close(callerSocket);
}

std::vector<SocketSignalCase> SocketSignalCases() {
  std::vector<SocketSignalCase> cases = {{"StdioKill", SocketHandOver::kStdio, SIGKILL},
                                         {"Door32Kill", SocketHandOver::kDoor32, SIGKILL}};
  const std::pair<const char*, int> closing[] = {{"Hup", SIGHUP},   {"Term", SIGTERM}, {"Int", SIGINT},
                                                 {"Quit", SIGQUIT}, {"Usr1", SIGUSR1}, {"Usr2", SIGUSR2},
                                                 {"Xcpu", SIGXCPU}};
  for (auto [name, signal] : closing) {
    cases.push_back({std::string("Stdio") + name, SocketHandOver::kStdio, signal});
    cases.push_back({std::string("Telnet") + name, SocketHandOver::kTelnet, signal});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SocketSignals, ::testing::ValuesIn(SocketSignalCases()),
                         [](const ::testing::TestParamInfo<SocketSignalCase>& info) {
                           return info.param.name;
                         });

// telnet:N on an accepted TCP socket: a caller that negotiates on connect
// as BBS terminals do gets its answers and the exact main menu, quits
// after a stray NOP, and the BBS goes on using its socket afterwards.
TEST(TelnetHandOver, ANegotiatingCallerVisitsAndTheBbsKeepsItsSocket) {
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  int bbs = -1, callerSocket = -1;
  std::tie(bbs, callerSocket) = TcpPair();
  ASSERT_GE(bbs, 0);
  int flags = ::fcntl(bbs, F_GETFL);
  DoorRun run = HandOverRun(node, "telnet:5");
  run.descriptors = {{5, bbs}};
  FarEnd caller;
  caller.in = caller.out = callerSocket;
  // WILL TTYPE, WILL NAWS and the window size, DO ECHO, DO SGA.
  caller.Type(std::string("\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xfd\x01\xff\xfd\x03", 21));
  DoorProcess door(run);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << Tail(caller.got) << door.errorBytes();
  Split seen = SplitTelnet(caller.got);
  EXPECT_EQ(seen.data, kAnsiMainMenu);
  // Answers only: the refusals and the two agreements, nothing started.
  EXPECT_EQ(seen.commands, (std::vector<std::string>{"\xff\xfe\x18", "\xff\xfe\x1f", "\xff\xfb\x01", "\xff\xfb\x03"}));
  std::size_t mark = caller.got.size();
  caller.Type("\xff\xf1");  // a stray NOP
  caller.Type("+");
  ASSERT_TRUE(caller.WaitFor("2) Enter your survey responses", mark)) << Tail(caller.got);
  caller.Type(std::string("+\r\0", 3));  // telnet's Enter: CR NUL
  EXPECT_TRUE(caller.WaitFor(kAnsiClosing, mark)) << Tail(caller.got);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
  EXPECT_EQ(SplitTelnet(caller.got.substr(mark)).commands.size(), 0u);

  EXPECT_EQ(::fcntl(bbs, F_GETFL), flags);
  const std::string back = "Back at the BBS\r\n";
  ASSERT_EQ(::write(bbs, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(caller.WaitFor(back, mark));
  ::close(bbs);
  ::close(callerSocket);
}

// HINTORA_TELNET=negotiate: nobody negotiated, so the door's first bytes
// put a plain telnet client into character mode with echo left to the door.
TEST(TelnetHandOver, NobodyNegotiatedSoTheDoorOffersCharacterMode) {
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  int bbs = -1, callerSocket = -1;
  std::tie(bbs, callerSocket) = TcpPair();
  DoorRun run = HandOverRun(node, "telnet:4");
  run.environment.push_back({"HINTORA_TELNET", "negotiate"});
  run.descriptors = {{4, bbs}};
  FarEnd caller;
  caller.in = caller.out = callerSocket;
  DoorProcess door(run);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << Tail(caller.got);
  EXPECT_EQ(caller.got, std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03") + kAnsiMainMenu);
  caller.Type("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03");  // agreed
  std::size_t mark = caller.got.size();
  caller.Type("++\r\n");
  EXPECT_TRUE(caller.WaitFor(kAnsiClosing, mark)) << Tail(caller.got);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_EQ(SplitTelnet(caller.got.substr(mark)).commands.size(), 0u);
  ::close(bbs);
  ::close(callerSocket);
}

// tcp:HOST:PORT: the door connects to the BBS's port and the bytes go raw.
TEST(ConnectBack, TheDoorConnectsAndTheCallerVisits) {
  ScratchDirectory scratch;
  Node node = LayOutNode(scratch.path(), NodeSetup{});
  int port = 0;
  int listener = LoopbackListener(port);
  DoorProcess door(HandOverRun(node, "tcp:127.0.0.1:" + std::to_string(port)));
  int connection = AcceptWithin(listener, kWait);
  ASSERT_GE(connection, 0) << door.errorBytes();
  FarEnd caller;
  caller.in = caller.out = connection;
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << Tail(caller.got);
  EXPECT_EQ(caller.got, kAnsiMainMenu);
  caller.Type("++\r");
  EXPECT_TRUE(caller.WaitFor(kAnsiClosing)) << Tail(caller.got);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  // The connection was the door's own: it closed it.
  double until = Now() + kWait;
  while (!caller.ended && Now() < until) caller.PumpOnce(20);
  EXPECT_TRUE(caller.ended);
  ::close(connection);
  ::close(listener);
}

}  // namespace

namespace {

// A start that fails (here the drop file is missing) sends the caller
// nothing at all, not even the telnet offer, and touches nothing.
TEST(HandOverStartupFailure, SendsTheCallerNothing) {
  for (const char* line : {"stdio", "telnet:0"}) {
    ScratchDirectory scratch;
    Node node = LayOutNode(scratch.path(), NodeSetup{});
    ::unlink(node.dropFile.c_str());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Found before = Look(pair[0]);
    DoorRun run = HandOverRun(node, line);
    run.environment.push_back({"HINTORA_TELNET", "negotiate"});
    run.descriptors = {{0, pair[0]}, {1, pair[0]}};
    DoorProcess door(run);
    EXPECT_EQ(door.WaitForExit(kWait), 0) << line;
    ExpectAsFound(before);
    FarEnd caller;
    caller.in = pair[1];
    ::close(pair[0]);
    double until = Now() + kWait;
    while (!caller.ended && Now() < until) caller.PumpOnce(20);
    EXPECT_TRUE(caller.ended);
    EXPECT_EQ(caller.got, "") << line;
    ::close(pair[1]);
  }
}

}  // namespace
