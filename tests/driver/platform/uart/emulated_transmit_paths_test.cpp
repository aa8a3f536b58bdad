// The emulated 8250 over a real pty pair, a socket and a telnet socket,
// sending a listing's stream the way the door queues it, once through the
// data register byte by byte and once through the chip's run transmitter:
// the far end receives the same bytes (a telnet far end with each 255
// doubled) with a reader that keeps up, one that stops reading mid-run and
// resumes, a pty with IXON whose far end sends XOFF and later XON, and a far
// end that hangs up mid-run (what arrived is a prefix of what was sent, and
// the carrier goes down).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "driver/platform/uart/uart_registers_testing.h"
#include "driver/uart_driver.h"
#include "support/line_waits.h"

namespace {

constexpr int kPort = 3;
constexpr int kRingSize = 8192;

// A listing as the door queues it: a colour, then a line of text with its
// CR LF, each one text; lengths vary so runs end all over the ring.
std::string ListingStream() {
  std::string all;
  for (int n = 1; n <= 9000; ++n) {
    all += "\x1b[1;" + std::to_string(30 + n % 8) + ";40m";
    all += "line " + std::to_string(n) + " " + std::string(static_cast<std::size_t>(n * 13 % 97), 'a' + n % 26);
    if (n % 7 == 0) all += "\xff\xff nbsp \xff";  // a telnet line doubles each
    all += "\r\n";
  }
  return all;
}

enum class Reader {
  kKeepsUp,        // reads all the time
  kStopsMidRun,    // stops after a while until the door can queue no more
  kXoffThenXon,    // IXON on the line: sends XOFF, reads on, later XON
  kHangsUpMidRun,  // closes its end after a while
};
const char* Name(Reader r) {
  switch (r) {
    case Reader::kKeepsUp: return "KeepsUp";
    case Reader::kStopsMidRun: return "StopsMidRun";
    case Reader::kXoffThenXon: return "XoffThenXon";
    case Reader::kHangsUpMidRun: return "HangsUpMidRun";
  }
  return "";
}

enum class LineKind { kPty, kSocket, kTelnet };
const char* Name(LineKind k) {
  return k == LineKind::kPty ? "Pty" : k == LineKind::kSocket ? "Socket" : "Telnet";
}

// What a telnet far end reads: each 255 doubled.
std::string OnTheWire(const std::string& bytes, LineKind kind) {
  if (kind != LineKind::kTelnet) return bytes;
  std::string wire;
  for (char c : bytes) {
    if (c == '\xff') wire += c;
    wire += c;
  }
  return wire;
}

// A telnet line offers its options first (IAC WILL/DO option, three bytes
// each): taken off before the door's bytes are compared.
std::size_t OffersLength(const std::string& received) {
  std::size_t at = 0;
  while (received.size() >= at + 3 && received[at] == '\xff' && received[at + 1] != '\xff') at += 3;
  return at;
}

constexpr std::size_t kStopAt = 20011;  // bytes the far end reads before it acts

class EmulatedTransmitPathsTest
    : public LinuxLineFixture,
      public ::testing::WithParamInterface<std::tuple<LineKind, Reader, bool>> {
 protected:
  ~EmulatedTransmitPathsTest() override { SendThroughDataRegisterForTests(false); }
};

TEST_P(EmulatedTransmitPathsTest, TheFarEndGetsTheSameBytesEitherWay) {
  const LineKind kind = std::get<0>(GetParam());
  const Reader reader = std::get<1>(GetParam());
  SendThroughDataRegisterForTests(std::get<2>(GetParam()));

  int master = -1, doorEnd = -1;  // the far end's descriptor, the door's own on a socket
  std::string slavePath;
  if (kind == LineKind::kPty) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slavePath = ::ptsname(master);
    ::setenv(("HINTORA_COM" + std::to_string(kPort)).c_str(), slavePath.c_str(), 1);
  } else {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    master = pair[1];
    doorEnd = pair[0];
    std::string word = (kind == LineKind::kTelnet ? "telnet:" : "fd:") + std::to_string(doorEnd);
    ::setenv(("HINTORA_COM" + std::to_string(kPort)).c_str(), word.c_str(), 1);
  }
  int error = 99;
  OpenPort(kPort, 19200, 0, 1, 8, error);
  ASSERT_EQ(error, 0);
  if (reader == Reader::kXoffThenXon) {
    // The door takes the line raw, which turns IXON off; the far end's
    // flow control is set on the line as a sysop's stty would.
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings;
    ASSERT_EQ(::tcgetattr(slave, &settings), 0);
    EXPECT_FALSE(settings.c_iflag & IXON);
    settings.c_iflag |= IXON;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &settings), 0);
    ::close(slave);
  }

  const std::string stream = ListingStream();
  const std::string wire = OnTheWire(stream, kind);
  std::atomic<int> refusedInARow{0};  // the door's tries to queue a line that found no room
  std::atomic<bool> senderDone{false};
  std::string received;
  bool stalled = false;  // the far end saw the door held back while it acted
  FarEnd far([&] {
    bool acted = false, hungUp = false;
    // Limits that only keep a broken build from hanging: a minute in all,
    // and ten seconds of silence once the door has queued everything.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto lastByte = std::chrono::steady_clock::now();
    while (received.size() - OffersLength(received) < wire.size() && std::chrono::steady_clock::now() < deadline &&
           !(senderDone.load() && std::chrono::steady_clock::now() - lastByte > std::chrono::seconds(10))) {
      if (!acted && received.size() >= kStopAt && reader != Reader::kKeepsUp) {
        acted = true;
        if (reader == Reader::kHangsUpMidRun) {
          ::close(master);
          hungUp = true;
          break;
        }
        if (reader == Reader::kXoffThenXon) {
          ASSERT_EQ(::write(master, "\x13", 1), 1);
        }
        // Until the door finds its ring full again and again: the line
        // takes no more (the far end does not read, or XOFF holds the pty
        // while the far end reads on).
        Eventually([&] {
          if (reader == Reader::kXoffThenXon) {
            pollfd p{master, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 0) > 0) {
              ssize_t n = ::read(master, buffer, sizeof buffer);
              if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            }
          }
          return refusedInARow.load() >= 200 || senderDone.load();
        });
        stalled = refusedInARow.load() >= 200;
        if (reader == Reader::kXoffThenXon) {
          ASSERT_EQ(::write(master, "\x11", 1), 1);
        }
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[4096];
        std::size_t want = sizeof buffer;
        if (!acted && reader != Reader::kKeepsUp) want = std::min(want, kStopAt - received.size() + 1);
        ssize_t n = ::read(master, buffer, want);
        if (n > 0) {
          received.append(buffer, static_cast<std::size_t>(n));
          lastByte = std::chrono::steady_clock::now();
        }
      }
    }
    // A far end that stays is closed after the door let go of the line.
    if (hungUp) master = -1;
  });

  // The door's side: each text waits for room in the ring, as the door's
  // output does, and the carrier is looked at after each line.
  std::size_t queuedUpTo = 0;
  bool carrierLost = false;
  for (std::size_t at = 0; at < stream.size() && !carrierLost;) {
    std::size_t end = stream.find('\n', at);
    std::size_t length = (end == std::string::npos ? stream.size() : end + 1) - at;
    int sent = 0, queued = 0;
    GetTransmitCounts(kPort, sent, queued, error);
    if (error != 0) {
      ADD_FAILURE() << "counts: error " << error;
      break;
    }
    if (queued + static_cast<int>(length) > kRingSize) {
      ++refusedInARow;
      LineWait(1);
      carrierLost = Carrier(kPort) == 0;
      continue;
    }
    refusedInARow = 0;
    SendString(kPort, stream.substr(at, length), error);
    if (error != 0) {
      ADD_FAILURE() << "send: error " << error;
      break;
    }
    at += length;
    queuedUpTo = at;
    carrierLost = Carrier(kPort) == 0;
  }
  senderDone = true;
  far.Join();

  received.erase(0, OffersLength(received));
  if (reader == Reader::kHangsUpMidRun) {
    EXPECT_TRUE(Eventually([] { return Carrier(kPort) == 0; }));
    EXPECT_LT(queuedUpTo, stream.size()) << "the door stopped at the lost carrier";
    EXPECT_GE(received.size(), kStopAt - 9);
    EXPECT_LE(received.size(), OnTheWire(stream.substr(0, queuedUpTo), kind).size());
    EXPECT_EQ(received, wire.substr(0, received.size())) << "what arrived is what was sent, in order";
  } else {
    EXPECT_EQ(received.size(), wire.size());
    EXPECT_TRUE(received == wire) << "first difference at byte "
                                  << std::mismatch(received.begin(), received.end(), wire.begin(), wire.end()).first -
                                         received.begin();
    EXPECT_EQ(Carrier(kPort), 1);
    if (reader != Reader::kKeepsUp) {
      EXPECT_TRUE(stalled) << "the line took no more while the far end held it";
    }
    if (reader == Reader::kXoffThenXon) {
      EXPECT_EQ(Waiting(kPort), 0) << "the line kept XOFF and XON to itself";
    }
  }
  ClosePort(kPort, error);
  EXPECT_EQ(error, 0);
  if (master >= 0) ::close(master);
  if (doorEnd >= 0) ::close(doorEnd);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<LineKind, Reader, bool>>& info) {
  return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param)) +
         (std::get<2>(info.param) ? "_DataRegister" : "_Runs");
}

INSTANTIATE_TEST_SUITE_P(Terminal, EmulatedTransmitPathsTest,
                         ::testing::Combine(::testing::Values(LineKind::kPty),
                                            ::testing::Values(Reader::kKeepsUp, Reader::kStopsMidRun,
                                                              Reader::kXoffThenXon, Reader::kHangsUpMidRun),
                                            ::testing::Bool()),
                         CaseName);
// XON/XOFF is a terminal's: a socket carries them as data.
INSTANTIATE_TEST_SUITE_P(Sockets, EmulatedTransmitPathsTest,
                         ::testing::Combine(::testing::Values(LineKind::kSocket, LineKind::kTelnet),
                                            ::testing::Values(Reader::kKeepsUp, Reader::kStopsMidRun,
                                                              Reader::kHangsUpMidRun),
                                            ::testing::Bool()),
                         CaseName);

}  // namespace
