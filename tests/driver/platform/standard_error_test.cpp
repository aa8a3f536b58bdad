// Whether standard error is the caller's line, asked in a child whose
// standard error the test lays out: the same open file or terminal as a
// line named for a COM number (in HINTORA_COM<n>, or handed over by a
// drop file) is the caller's, and so is any network connection; a word
// that names no line counts for nothing, here as where the line opens.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "driver/platform/lines/com_lines.h"
#include "driver/platform/linux_platform.h"
#include "support/sockets.h"

namespace {

enum class ErrorOn { kPipe, kSocketPair, kNetwork, kPty };

struct ErrorCase {
  const char* name;
  ErrorOn on;
  // The word for HINTORA_COM3: %d stands for another descriptor of the
  // same open file as standard error, %s for the pty's path; "" for none.
  std::string word;
  bool handedOver;  // the word comes as DOOR32.SYS's telnet handle instead
  bool callers;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class StandardError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StandardError, IsTheCallersLineWhenALineNamedCarriesIt) {
  const ErrorCase& c = GetParam();
  int ends[2] = {-1, -1};
  std::string path;
  int master = -1;
  switch (c.on) {
    case ErrorOn::kPipe: ASSERT_EQ(::pipe(ends), 0); break;
    case ErrorOn::kSocketPair: ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); break;
    case ErrorOn::kNetwork: {
      std::pair<int, int> tcp = TcpPair();
      ends[0] = tcp.second;
      ends[1] = tcp.first;
      ASSERT_GE(ends[1], 0);
      break;
    }
    case ErrorOn::kPty: {
      char name[128];
      ASSERT_EQ(::openpty(&master, &ends[1], name, nullptr, nullptr), 0);
      path = name;
      break;
    }
  }
  pid_t child = ::fork();
  if (child == 0) {
    int twin = ::dup(ends[1]);
    ::dup2(ends[1], 2);
    std::string word = c.word;
    if (std::size_t at = word.find("%d"); at != std::string::npos) word.replace(at, 2, std::to_string(twin));
    if (std::size_t at = word.find("%s"); at != std::string::npos) word.replace(at, 2, path);
    for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
    if (c.handedOver) ComLinesPort().HandOver(1, Door32Line(Door32Comm::kTelnet, twin));
    else if (!word.empty()) ::setenv("HINTORA_COM3", word.c_str(), 1);
    ::_exit(StandardErrorIsCallersLine() == c.callers ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ends[0], ends[1], master})
    if (fd >= 0) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StandardError,
    ::testing::Values(ErrorCase{"NothingNamed", ErrorOn::kSocketPair, "", false, false},
                      ErrorCase{"TheDescriptorNamed", ErrorOn::kSocketPair, "fd:%d", false, true},
                      ErrorCase{"TheWriteDescriptorNamed", ErrorOn::kPipe, "fd:99,%d", false, true},
                      ErrorCase{"TelnetNamed", ErrorOn::kSocketPair, "telnet:%d", false, true},
                      ErrorCase{"NotANumber", ErrorOn::kSocketPair, "fd:%dx", false, false},
                      ErrorCase{"TelnetNotANumber", ErrorOn::kSocketPair, "telnet:%d,", false, false},
                      ErrorCase{"AnotherLine", ErrorOn::kPipe, "stdio", false, false},
                      ErrorCase{"HandedOver", ErrorOn::kSocketPair, "", true, true},
                      ErrorCase{"TheTerminalNamed", ErrorOn::kPty, "%s", false, true},
                      ErrorCase{"AnotherDevice", ErrorOn::kPty, "/dev/null", false, false},
                      ErrorCase{"AConnectionStillToMake", ErrorOn::kPipe, "tcp:127.0.0.1:23", false, false},
                      ErrorCase{"ANetworkConnection", ErrorOn::kNetwork, "", false, true}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Standard input and output as the line: standard error on either is the
// caller's.
TEST(StandardError, OnTheStdioLine) {
  for (int shared : {0, 1}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t child = ::fork();
    if (child == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(pair[1], shared);
      ::dup2(pair[1], 2);
      for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
      ::setenv("HINTORA_COM1", "stdio", 1);
      ::_exit(StandardErrorIsCallersLine() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "standard error on descriptor " << shared;
  }
}

}  // namespace
