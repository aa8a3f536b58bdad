// A line the BBS names that cannot be the caller's: a DOOR32.SYS handle the
// door never inherited or that is no socket or terminal, a connect-back
// nobody answers. The door stops at once with exit code 0 and says what it
// found, in the log and on the console, without reading from or writing to
// what the handle names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

enum class Handed { kNothing, kRegularFile, kPipe, kTerminal };

struct HandleCase {
  const char* name;
  int comm;     // 1 a serial line or plain descriptor, 2 a telnet socket
  int handle;
  Handed handed;  // what the door gets as descriptor 5
  const char* found;
  bool console = false;  // a console pty (it is then fds 0 to 2 as well)
};

void PrintTo(const HandleCase& c, std::ostream* out) { *out << c.name; }

class Door32Handle : public ::testing::TestWithParam<HandleCase> {};

std::string Door32Sys(int comm, int handle) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nThe BBS\r\n1\r\nJo Caller\r\nJo\r\n10\r\n60\r\n1\r\n4\r\n";
}

const char* const kConfig = "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n";

// Headless, the door's descriptors 0 and 1 are /dev/null and 2 a pipe to the
// test; descriptor 3 is the first the door would open itself. With a
// console, the sysop reads the message there.
TEST_P(Door32Handle, StopsAtOnceNamingTheHandleAndWhatItFound) {
  const HandleCase& c = GetParam();
  // The door inherits only what the test hands it: a descriptor the test
  // runner left open (ctest does) would otherwise be a real handle 3.
  for (int fd = 3; fd < 64; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ScratchDirectory dir;
  LayOutNode(dir.path(), NodeSetup{});
  WriteFile(dir.path() + "/door32.cfg", kConfig);
  WriteFile(dir.path() + "/DOOR32.SYS", Door32Sys(c.comm, c.handle));
  DoorRun run;
  run.args = {"door32.cfg"};
  run.directory = dir.path();
  run.callerLine = false;
  run.console = c.console;
  // The BBS's file, shared with the door at an offset the door must not move.
  WriteFile(dir.path() + "/shared.dat", std::string(9000, 'x'));
  int file = ::open((dir.path() + "/shared.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::lseek(file, 7, SEEK_SET), 7);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  if (c.handed == Handed::kRegularFile) run.descriptors.push_back({5, file});
  if (c.handed == Handed::kPipe) run.descriptors.push_back({5, pipeEnds[0]});
  // A terminal (a pseudo-terminal's slave side) where a socket belongs.
  int terminal = -1, terminalSlave = -1;
  if (c.handed == Handed::kTerminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    terminalSlave = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminalSlave, 0);
    run.descriptors.push_back({5, terminalSlave});
  }
  DoorProcess door(run);
  EXPECT_EQ(door.WaitForExit(), 0);

  std::string message = "The drop file ( DOOR32.SYS ) names handle " + std::to_string(c.handle) + " for the " +
                        (c.comm == 2 ? "caller's telnet socket" : "caller's line") + ", but it is " + c.found + "!";
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_NE(log.find(": " + message + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Call started"), std::string::npos) << log;
  if (c.console) {
    std::string shown = ConsoleText(door);
    std::replace(shown.begin(), shown.end(), '\n', ' ');  // the message wraps at a word
    EXPECT_NE(shown.find(message), std::string::npos) << ConsoleText(door);
  }
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 7) << "the door moved the BBS's file offset";
  EXPECT_EQ(ReadFile(dir.path() + "/shared.dat"), std::string(9000, 'x'));
  char scrap;
  int flags = ::fcntl(pipeEnds[0], F_GETFL);
  ::fcntl(pipeEnds[0], F_SETFL, flags | O_NONBLOCK);
  EXPECT_EQ(::read(pipeEnds[0], &scrap, 1), -1) << "the door wrote into the pipe";
  if (terminal >= 0) {
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(::read(terminal, &scrap, 1), -1) << "the door wrote to the terminal";
  }
  for (int fd : {file, pipeEnds[0], pipeEnds[1], terminal, terminalSlave})
    if (fd >= 0) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, Door32Handle,
    ::testing::Values(
        HandleCase{"TelnetNotInherited", 2, 3, Handed::kNothing, "not inherited (no such open descriptor)"},
        HandleCase{"SerialNotInherited", 1, 3, Handed::kNothing, "not inherited (no such open descriptor)"},
        HandleCase{"TelnetOnStandardInput", 2, 0, Handed::kNothing, "a device that is no terminal, not a socket"},
        HandleCase{"TelnetOnStandardOutput", 2, 1, Handed::kNothing, "a device that is no terminal, not a socket"},
        HandleCase{"TelnetOnStandardError", 2, 2, Handed::kNothing, "a pipe, not a socket"},
        HandleCase{"SerialOnStandardInput", 1, 0, Handed::kNothing,
                   "a device that is no terminal, not a terminal or socket"},
        HandleCase{"TelnetRegularFile", 2, 5, Handed::kRegularFile, "a regular file, not a socket"},
        HandleCase{"SerialRegularFile", 1, 5, Handed::kRegularFile, "a regular file, not a terminal or socket"},
        HandleCase{"TelnetPipe", 2, 5, Handed::kPipe, "a pipe, not a socket"},
        // A terminal is a caller's line for type 1 only: telnet is never
        // spoken to a tty.
        HandleCase{"TelnetTerminal", 2, 5, Handed::kTerminal, "a terminal, not a socket"},
        HandleCase{"SerialPipe", 1, 5, Handed::kPipe, "a pipe, not a terminal or socket"},
        HandleCase{"TelnetRegularFileWithAConsole", 2, 5, Handed::kRegularFile, "a regular file, not a socket", true},
        HandleCase{"TelnetNotInheritedWithAConsole", 2, 3, Handed::kNothing, "not inherited (no such open descriptor)",
                   true}),
    [](const ::testing::TestParamInfo<HandleCase>& info) { return std::string(info.param.name); });

struct ConnectCase {
  const char* name;
  bool closedPort;        // a port bound by the test and never listened on
  const char* address;    // otherwise this
  const char* reason;
};

void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

class ConnectBackFailure : public ::testing::TestWithParam<ConnectCase> {};

// The log names the address and why nobody answered; the console's own
// words stay the kit's.
TEST_P(ConnectBackFailure, TheLogNamesTheAddressAndTheReason) {
  const ConnectCase& c = GetParam();
  ScratchDirectory dir;
  Node node = LayOutNode(dir.path(), NodeSetup{});
  std::string address = c.address;
  int bound = -1;
  if (c.closedPort) {
    bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &size), 0);
    address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  DoorRun run = RunFor(node);
  run.callerLine = false;
  run.environment.push_back({"HINTORA_COM1", "tcp:" + address});
  DoorProcess door(run);
  EXPECT_EQ(door.WaitForExit(), 0);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_NE(log.find("Start-up failed: Error -9 opening comm port (tcp:" + address + ": " + c.reason + ")\n"),
            std::string::npos)
      << log;
  if (bound >= 0) ::close(bound);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ConnectBackFailure,
                         ::testing::Values(ConnectCase{"ClosedPort", true, "", "connection refused"},
                                           ConnectCase{"PortPastTheLast", false, "127.0.0.1:70000", "port out of range"},
                                           ConnectCase{"PortZero", false, "127.0.0.1:0", "port out of range"},
                                           ConnectCase{"NoPortNumber", false, "127.0.0.1:telnet", "no port number"}),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

}  // namespace
