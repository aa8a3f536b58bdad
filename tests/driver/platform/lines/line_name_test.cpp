// The one reader of how the BBS names the caller's line: every line word
// HINTORA_COM<n> takes, the bad ones refused with the reason the sysop log
// gives, DOOR32.SYS's comm type and handle, and which descriptors a line
// named carries.
#include "driver/platform/lines/line_name.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the word table: the word, whether ParseLineWord takes it, and for a word taken the
// form, the read and write descriptors, the path, host and port expected; failure is the reason
// expected when it is refused, and the form and other fields of a refused row are never compared.
struct WordCase {
  const char* name;
  std::string word;
  bool named;
  LineForm form;
  std::vector<int> descriptors;  // readFd, writeFd
  std::string path, host;
  int port;
  std::string failure;
};

// gtest finds this overload by argument-dependent lookup and uses it when it prints a parameter in
// a failure message, so a failing row shows only its name.
void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

class LineWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(LineWord, ReadsAsOneValue) {
  const WordCase& c = GetParam();
  LineSpec line;
  line.readFd = 42;  // nothing of an earlier value stays
  line.host = "left over";
  std::string failure;
  ASSERT_EQ(ParseLineWord(c.word, line, failure), c.named) << failure;
  // The word is kept as given whether or not it parses, which is how a refused line can still be
  // named in a message next to its reason.
  EXPECT_EQ(line.word, c.word);
  if (!c.named) {
    EXPECT_EQ(failure, c.failure);
    // A refused word leaves no descriptors at all, so the 42 set above is gone and a failed parse
    // never names a descriptor as the caller's.
    EXPECT_EQ(line.Descriptors(), std::vector<int>{});
    return;
  }
  EXPECT_EQ(line.form, c.form);
  // Read and write descriptors are compared as one pair: "fd:5" gives {5, 5}, "fd:5,6" gives {5,
  // 6}, and "stdio" gives {0, 1}.
  EXPECT_EQ(std::vector<int>({line.readFd, line.writeFd}), c.descriptors);
  EXPECT_EQ(line.path, c.path);
  EXPECT_EQ(line.host, c.host);
  EXPECT_EQ(line.port, c.port);
}

// Both descriptors -1, what the rows expect for a line reached by a path or a TCP connection,
// where no descriptor is named.
const std::vector<int> kNone = {-1, -1};

// The rows mark the edges: nine digits is the most a descriptor takes (123456789 reads, 1234567890
// is refused); telnet and rlogin take one descriptor, never a pair; a port runs 1 to 65535 with
// leading zeros allowed, so "00080" reads as 80; brackets around an IPv6 host are stripped; and a
// word with no known prefix, even "stdio2", is a device path. The last argument names each
// generated test after its row.
INSTANTIATE_TEST_SUITE_P(
    Words, LineWord,
    ::testing::Values(
        WordCase{"Stdio", "stdio", true, LineForm::kStdio, {0, 1}, "", "", 0, ""},
        WordCase{"Descriptor", "fd:5", true, LineForm::kDescriptors, {5, 5}, "", "", 0, ""},
        WordCase{"DescriptorZero", "fd:0", true, LineForm::kDescriptors, {0, 0}, "", "", 0, ""},
        WordCase{"NineDigits", "fd:123456789", true, LineForm::kDescriptors, {123456789, 123456789}, "", "", 0, ""},
        WordCase{"DescriptorPair", "fd:5,6", true, LineForm::kDescriptors, {5, 6}, "", "", 0, ""},
        WordCase{"Telnet", "telnet:3", true, LineForm::kTelnet, {3, 3}, "", "", 0, ""},
        WordCase{"Rlogin", "rlogin:0", true, LineForm::kRlogin, {0, 0}, "", "", 0, ""},
        WordCase{"Tcp", "tcp:127.0.0.1:2323", true, LineForm::kTcp, kNone, "", "127.0.0.1", 2323, ""},
        WordCase{"TcpName", "tcp:bbs.example:65535", true, LineForm::kTcp, kNone, "", "bbs.example", 65535, ""},
        WordCase{"TcpIpv6", "tcp:[::1]:23", true, LineForm::kTcp, kNone, "", "::1", 23, ""},
        WordCase{"TcpLeadingZeros", "tcp:host:00080", true, LineForm::kTcp, kNone, "", "host", 80, ""},
        WordCase{"DevicePath", "/dev/ttyS0", true, LineForm::kDevice, kNone, "/dev/ttyS0", "", 0, ""},
        WordCase{"RelativePath", "ttyUSB0", true, LineForm::kDevice, kNone, "ttyUSB0", "", 0, ""},
        WordCase{"OnlyBeginsLikeStdio", "stdio2", true, LineForm::kDevice, kNone, "stdio2", "", 0, ""},
        WordCase{"Nothing", "", false, LineForm::kDevice, kNone, "", "", 0, "no line named"},
        WordCase{"DigitsThenLetters", "fd:3x", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"NoNumber", "fd:", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"Negative", "fd:-1", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"Blank", "fd: 3", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"TenDigits", "fd:1234567890", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"PairWithoutRead", "fd:,4", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"PairWithoutWrite", "fd:3,", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"PairWithBadWrite", "fd:3,4x", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"Three", "fd:3,4,5", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"TelnetPair", "telnet:3,4", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"TelnetNoNumber", "telnet:", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"TelnetLetters", "telnet:3x", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"RloginPair", "rlogin:3,4", false, LineForm::kDevice, kNone, "", "", 0, "no descriptor number"},
        WordCase{"TcpPastTheLastPort", "tcp:host:99999", false, LineForm::kDevice, kNone, "", "", 0,
                 "port out of range"},
        WordCase{"TcpSixDigits", "tcp:host:123456", false, LineForm::kDevice, kNone, "", "", 0, "port out of range"},
        WordCase{"TcpPortZero", "tcp:host:0", false, LineForm::kDevice, kNone, "", "", 0, "port out of range"},
        WordCase{"TcpPortName", "tcp:host:telnet", false, LineForm::kDevice, kNone, "", "", 0, "no port number"},
        WordCase{"TcpNoPort", "tcp:host", false, LineForm::kDevice, kNone, "", "", 0, "no HOST:PORT"},
        WordCase{"TcpEmptyPort", "tcp:host:", false, LineForm::kDevice, kNone, "", "", 0, "no HOST:PORT"},
        WordCase{"TcpNoHost", "tcp::23", false, LineForm::kDevice, kNone, "", "", 0, "no HOST:PORT"}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

// A DOOR32.SYS comm type and handle, whether they name a line at all, and the form and log word
// expected when they do.
struct Door32Case {
  const char* name;
  Door32Comm comm;
  int handle;
  bool line;
  LineForm form;
  std::string word;
};

void PrintTo(const Door32Case& c, std::ostream* out) { *out << c.name; }

class Door32Handle : public ::testing::TestWithParam<Door32Case> {};

// The handle goes into the value as a number: the word is only how the log
// names it.
TEST_P(Door32Handle, NamesTheInheritedLine) {
  const Door32Case& c = GetParam();
  // The local comm type names no line whatever the handle, so {kLocal, 12} gives no value just as
  // {kLocal, 0} does.
  std::optional<LineSpec> line = Door32Line(c.comm, c.handle);
  ASSERT_EQ(line.has_value(), c.line);
  if (!line) return;
  EXPECT_EQ(line->form, c.form);
  EXPECT_EQ(line->readFd, c.handle);
  EXPECT_EQ(line->writeFd, c.handle);
  // One handle serves both ways, so Descriptors() lists it once rather than twice.
  EXPECT_EQ(line->Descriptors(), std::vector<int>{c.handle});
  EXPECT_EQ(line->word, c.word);
  // The same line as the word HINTORA_COM1 would hold for it.
  LineSpec named;
  std::string failure;
  // The log word is parsed back to show that the hand-over and the same word in HINTORA_COM1 give
  // the same form and descriptors; the largest handle, 999999999, is nine digits, the most a word
  // can carry back.
  ASSERT_TRUE(ParseLineWord(c.word, named, failure));
  EXPECT_EQ(named.form, line->form);
  EXPECT_EQ(named.readFd, line->readFd);
  EXPECT_EQ(named.writeFd, line->writeFd);
}

INSTANTIATE_TEST_SUITE_P(
    CommTypes, Door32Handle,
    ::testing::Values(Door32Case{"Local", Door32Comm::kLocal, 0, false, LineForm::kDevice, ""},
                      Door32Case{"LocalWithAHandle", Door32Comm::kLocal, 12, false, LineForm::kDevice, ""},
                      Door32Case{"Serial", Door32Comm::kSerial, 5, true, LineForm::kDescriptors, "fd:5"},
                      Door32Case{"Telnet", Door32Comm::kTelnet, 7, true, LineForm::kTelnet, "telnet:7"},
                      Door32Case{"TelnetOnStandardInput", Door32Comm::kTelnet, 0, true, LineForm::kTelnet, "telnet:0"},
                      Door32Case{"LargestHandle", Door32Comm::kSerial, 999999999, true, LineForm::kDescriptors,
                                 "fd:999999999"}),
    [](const ::testing::TestParamInfo<Door32Case>& info) { return std::string(info.param.name); });

// Which descriptors are the caller's: those the line names, whichever
// descriptor number reaches the same open file, and the terminal its path
// names; a connection the door still has to make carries none.
TEST(LineCarries, TheSameOpenFileOrTerminalWhateverItsNumber) {
  int ends[2], other[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::pipe(other), 0);
  int master = -1, slave = -1;
  char path[128];
  // openpty writes the slave's device name into path, so the same terminal can be opened again and
  // named as a device word.
  ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
  // twin is a second descriptor number on the very open file of ends[1]; slaveAgain is a separate
  // open of the same terminal, a different open file that reaches the same pty.
  int twin = ::dup(ends[1]);
  int slaveAgain = ::open(path, O_RDWR | O_NOCTTY);
  ASSERT_GE(slaveAgain, 0);
  auto parsed = [](const std::string& word) {
    LineSpec line;
    std::string failure;
    EXPECT_TRUE(ParseLineWord(word, line, failure)) << word;
    return line;
  };
  // Each row asks whether the parsed line carries the descriptor asked: "fd:<ends[1]>" carries
  // twin through the shared open file, another pipe's end is not carried, the pty's path carries
  // slaveAgain but not the master, and a descriptor with nothing open behind it is never carried.
  struct Case {
    std::string word;
    int asked;
    bool carries;
  } cases[] = {
      {"fd:" + std::to_string(ends[1]), twin, true},
      {"fd:" + std::to_string(ends[0]) + "," + std::to_string(ends[1]), twin, true},
      {"fd:" + std::to_string(other[1]), twin, false},  // another pipe
      {"telnet:" + std::to_string(ends[1]), other[1], false},
      {"fd:" + std::to_string(slave), slaveAgain, true},
      {path, slaveAgain, true},
      {path, master, false},
      {"/dev/null", slave, false},
      {"/nonexistent/line", slave, false},
      {"tcp:127.0.0.1:23", ends[1], false},
      {"fd:" + std::to_string(ends[1]), 999, false},  // nothing open there
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.word).Carries(c.asked), c.carries) << c.word << " asked " << c.asked;
  EXPECT_EQ(parsed("stdio").Descriptors(), std::vector<int>({0, 1}));
  // "fd:4,4" collapses to one descriptor, while a TCP line and a path list none, though a path
  // still carries the terminal it names, as the rows above show.
  EXPECT_EQ(parsed("fd:4,4").Descriptors(), std::vector<int>{4});
  EXPECT_EQ(parsed("tcp:127.0.0.1:23").Descriptors(), std::vector<int>{});
  EXPECT_EQ(parsed(path).Descriptors(), std::vector<int>{});
  for (int fd : {ends[0], ends[1], other[0], other[1], master, slave, twin, slaveAgain}) ::close(fd);
}

}  // namespace
