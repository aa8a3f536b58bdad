// A listing sent by the kit's own printing code, once through the data
// register a byte at a time and once through the line's run transmitter
// (with room to spare, and with little room that fills and is freed again),
// over lines that hold mid-run: a transmitter that stops taking bytes (the
// far end's XOFF, a full kernel buffer), CTS dropped with CTS flow on, and
// the carrier lost. The caller gets the same bytes, and the door does the
// same afterwards, whichever way the bytes leave the ring. CTS is looked at
// before each byte or each run, so a run that has begun when CTS drops goes
// out whole (as a FIFO's bytes would): the case compares what the caller
// gets in the end, and that nothing leaves while CTS is down.
//
// The first table runs on the fake 8250, step by step; the second runs the
// same listing code over the emulated 8250 on a pty pair.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/platform/fakes/fake_uart.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart/linux_uart.h"
#include "driver/platform/uart/uart_registers_testing.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "kit/base/door_state.h"
#include "kit/terminal/display_file.h"
#include "support/kit_fixture.h"
#include "support/line_waits.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;

// How many More and end-of-listing prompts the caller has been sent.
int Prompts(const std::string& sent) {
  int n = 0;
  for (const char* end : {"ontinous? ", "to continue:"})
    for (std::size_t at = 0; (at = sent.find(end, at)) != std::string::npos; ++at) ++n;
  return n;
}

// What the listing holds and how the door was started for it.
struct Listing {
  const char* name;
  float graphicsMode;
  bool utf8Caller;
  float pause;
  float waitAtEnd;
  const char* answers;  // typed one by one at each prompt, once it has gone out
  std::string (*line)(int number);
};

std::string PlainLine(int n) {
  // Lengths that vary, so the ring's wrap falls inside lines at many places.
  return "line " + std::to_string(n) + ": " + std::string(static_cast<std::size_t>(n * 7 % 61), 'a' + n % 26);
}
std::string ColourLine(int n) {
  return "@X0E" + std::to_string(n) + " @X1Fwhite on blue@X07 plain " + std::string(n % 40, '=') + "@X0Cend";
}
std::string MacroLine(int n) {
  if (n == 150) return "@MORE@asked in the text";
  if (n % 50 == 0) return "@CLS@page " + std::to_string(n);
  if (n % 33 == 0) return "ring @BEEP@ bell " + std::to_string(n);
  return "@USER@ of @CITY@ on node @NODE@, @FIRST@ (" + std::to_string(n) + ") " + std::string(n % 23, '.') +
         " mail@@host";
}
std::string Cp437Line(int n) {
  return std::string("\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb ") + std::to_string(n) + std::string(n % 30, '\xc4');
}

const Listing kListings[] = {
    {"Plain", 0, false, 0, 0, "", PlainLine},
    {"ColourCodes", 1, false, 0, 0, "", ColourLine},
    {"Macros", 1, false, 0, 0, "y", MacroLine},
    {"Utf8Caller", 1, true, 0, 0, "", Cp437Line},
    {"MorePrompt", 1, false, 1, 1, "yyycx", PlainLine},
};

// What the line does while the listing goes out. Counts are bytes the
// caller has received; a hold lasts a number of the service's passes
// (interrupt identification reads), so it spans waits of the door.
struct LineCase {
  const char* name;
  int heldAt = -1;     // the transmitter stops taking bytes here ...
  int heldEvery = 0;   // ... and again after this many more (0: once)
  int heldFor = 0;     // passes it holds
  int ctsDownAt = -1;  // CTS drops here, with CTS flow on
  int ctsDownFor = 0;  // passes it stays down
  int ctsEvery = 0;    // and drops again after this many more (0: once)
  int carrierDownAt = -1;
};

const LineCase kLines[] = {
    {"Free"},
    {"XoffMidRun", 5000, 3001, 40},
    {"KernelBufferFullOften", 61, 61, 2},
    {"CtsHeldMidRun", -1, 0, 0, 4000, 30, 2999},
    {"CarrierDroppedMidRun", -1, 0, 0, -1, 0, 0, 9001},
    {"CarrierDroppedWhileHeld", 8500, 0, 1000000, -1, 0, 0, 8500},
};

// How the driver's ring reaches the chip.
enum class Transmitter { kRegister, kRuns, kShortRuns };
const char* Name(Transmitter t) {
  return t == Transmitter::kRegister ? "register" : t == Transmitter::kRuns ? "runs" : "short runs";
}
constexpr int kShortRoom = 37;

// What a listing left behind, compared between the transmitters.
struct Outcome {
  std::string sent;          // every byte the caller received
  int exitCode = 0;          // -1000: the listing returned
  std::vector<std::string> screen;  // the door's rows of the local screen
  std::size_t answered = 0;         // prompts answered
  // Checks on the line model itself.
  long sentWhileHeld = 0, sentWhileCtsDown = 0;
  int holds = 0, ctsDrops = 0;
  bool carrierDropped = false;
  std::size_t longestRun = 0;
};

class ListingTransmitPathsTest : public KitTest,
                                 public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  const Listing& listing() const { return kListings[std::get<0>(GetParam())]; }
  const LineCase& lineCase() const { return kLines[std::get<1>(GetParam())]; }

  Outcome Run(Transmitter transmitter) {
    const Listing& l = listing();
    const LineCase& c = lineCase();
    StartRemoteCaller(l.graphicsMode);
    door.callerUtf8 = l.utf8Caller;
    door.userName = "ZED ZULU";
    door.firstName = "ZED";
    door.callerRecord.city.Set("Springfield, IL");
    std::string text;
    for (int n = 1; n <= 400; ++n) text += l.line(n) + (n % 3 ? "\r\n" : "\n");
    text += "the end\r\n";
    WriteFile("listing.txt", text);

    FakeUart::Chip& chip = Line().At(kCom1);
    const int room = transmitter == Transmitter::kShortRuns ? kShortRoom : 1 << 30;
    chip.blockRoom = transmitter == Transmitter::kRegister ? -1 : room;
    if (c.ctsDownAt >= 0) {
      int error = 99;
      EnableCtsFlow(1, error);
      EXPECT_EQ(error, 0);
    }

    Outcome out;
    bool held = false, ctsDown = false;
    int heldPasses = 0, ctsPasses = 0;
    long nextHold = c.heldAt, nextCtsDrop = c.ctsDownAt;
    std::size_t sentAtHold = 0, sentAtCts = 0;
    // The line model, run at every pass of the service over the chip.
    Line().onInterruptIdRead = [&, transmitter, room] {
      long sent = static_cast<long>(chip.transmitted.size());
      if (c.carrierDownAt >= 0 && sent >= c.carrierDownAt && chip.dcd) {
        Line().SetCarrier(kCom1, false);
        out.carrierDropped = true;
      }
      if (!ctsDown && nextCtsDrop >= 0 && sent >= nextCtsDrop) {
        Line().SetCts(kCom1, false);
        ctsDown = true;
        ctsPasses = 0;
        sentAtCts = chip.transmitted.size();
        ++out.ctsDrops;
      } else if (ctsDown && ++ctsPasses > c.ctsDownFor) {
        out.sentWhileCtsDown += static_cast<long>(chip.transmitted.size() - sentAtCts);
        ctsDown = false;
        nextCtsDrop = c.ctsEvery ? sent + c.ctsEvery : -1;
        Line().SetCts(kCom1, true);
      }
      if (!held && nextHold >= 0 && sent >= nextHold) {
        Line().SetTransmitterReady(kCom1, false);
        held = true;
        heldPasses = 0;
        sentAtHold = chip.transmitted.size();
        ++out.holds;
      } else if (held && ++heldPasses > c.heldFor) {
        out.sentWhileHeld += static_cast<long>(chip.transmitted.size() - sentAtHold);
        held = false;
        nextHold = c.heldEvery ? sent + c.heldEvery : -1;
        Line().SetTransmitterReady(kCom1, true);
      }
      // A run transmitter never takes past the point where the line holds;
      // a short one takes a little, is full, and is freed by the next pass.
      if (transmitter != Transmitter::kRegister && !held) {
        long left = room;
        if (nextHold >= 0) left = std::min(left, std::max(1L, nextHold - sent));
        chip.blockRoom = static_cast<int>(left);
        if (!chip.transmitterReady) Line().SetTransmitterReady(kCom1, true);
      }
    };

    // Each answer is typed once its prompt has gone out whole and the door
    // waits for the key.
    std::string answers = l.answers;
    std::size_t typed = 0;
    duringWait = [&] {
      if (typed >= answers.size()) return;
      int sentCount = 0, queued = 0, error = 0;
      GetTransmitCounts(1, sentCount, queued, error);
      if (queued != 0) return;
      if (Prompts(chip.transmitted) <= static_cast<int>(typed)) return;
      CallerTypes(answers.substr(typed++, 1));
    };

    out.exitCode = RunUntilExit([&] { DisplayFile("listing.txt", l.pause, l.waitAtEnd); });
    out.sent = TakeRemoteOutput();
    // The status rows below show the clock, which runs on with every wait.
    for (int row = 1; row <= 23; ++row) out.screen.push_back(ScreenRow(row));
    for (int run : chip.blocks) out.longestRun = std::max(out.longestRun, static_cast<std::size_t>(run));
    out.answered = typed;
    Line().onInterruptIdRead = nullptr;
    duringWait = nullptr;
    return out;
  }

};

TEST_P(ListingTransmitPathsTest, RunsGiveTheCallerTheBytesOfTheRegister) {
  const LineCase& c = lineCase();
  Outcome reference = Run(Transmitter::kRegister);
  // The reference itself: the line did what the case says, and the listing
  // went out whole unless the carrier went.
  ASSERT_FALSE(reference.sent.empty());
  EXPECT_EQ(reference.holds > 0, c.heldAt >= 0);
  EXPECT_EQ(reference.ctsDrops > 0, c.ctsDownAt >= 0);
  EXPECT_EQ(reference.carrierDropped, c.carrierDownAt >= 0);
  bool whole = reference.sent.find("the end\r\n") != std::string::npos;
  EXPECT_EQ(whole, c.carrierDownAt < 0);
  EXPECT_EQ(reference.exitCode, c.carrierDownAt < 0 ? -1000 : 0);
  if (c.carrierDownAt < 0) {
    EXPECT_EQ(reference.answered, std::string(listing().answers).size());
  } else {
    bool shown = false;
    for (const std::string& row : reference.screen) shown |= row.find("Carrier Dropped...") != std::string::npos;
    EXPECT_TRUE(shown);
  }

  for (Transmitter t : {Transmitter::kRuns, Transmitter::kShortRuns}) {
    SCOPED_TRACE(Name(t));
    Outcome runs = Run(t);
    EXPECT_EQ(runs.sent.size(), reference.sent.size());
    EXPECT_TRUE(runs.sent == reference.sent) << "first difference at byte "
                                             << std::mismatch(runs.sent.begin(), runs.sent.end(),
                                                              reference.sent.begin(), reference.sent.end())
                                                        .first -
                                                    runs.sent.begin();
    EXPECT_EQ(runs.exitCode, reference.exitCode);
    EXPECT_EQ(runs.screen, reference.screen);
    EXPECT_EQ(runs.answered, reference.answered);
    EXPECT_EQ(runs.carrierDropped, reference.carrierDropped);
    // The runs respected the line: nothing went while it held or while CTS
    // was down, and the short transmitter never took more than its room.
    EXPECT_EQ(runs.sentWhileHeld, 0);
    EXPECT_EQ(runs.sentWhileCtsDown, 0);
    EXPECT_EQ(runs.holds > 0, c.heldAt >= 0);
    EXPECT_EQ(runs.ctsDrops > 0, c.ctsDownAt >= 0);
    EXPECT_GT(runs.longestRun, 1u);  // the runs were used
    if (t == Transmitter::kShortRuns) {
      EXPECT_LE(runs.longestRun, static_cast<std::size_t>(kShortRoom));
    }
  }
  EXPECT_EQ(reference.sentWhileHeld, 0);
  EXPECT_EQ(reference.sentWhileCtsDown, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListingTransmitPathsTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kListings))),
                       ::testing::Range(0, static_cast<int>(std::size(kLines)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
      return std::string(kListings[std::get<0>(info.param)].name) + "_" + kLines[std::get<1>(info.param)].name;
    });

// The same listing code over the emulated 8250 on a real pty pair, its far
// end a reader that keeps up, stops reading mid-run, holds the line with
// XOFF (IXON set on the line) or hangs up; the More prompts are answered by
// the far end as each arrives. The door's waits last a real millisecond and
// count as one on its clock, so a held line is not taken for a dead one.
enum class FarEnd { kKeepsUp, kStopsReading, kXoffThenXon, kHangsUp };
const char* Name(FarEnd f) {
  switch (f) {
    case FarEnd::kKeepsUp: return "KeepsUp";
    case FarEnd::kStopsReading: return "StopsReadingMidRun";
    case FarEnd::kXoffThenXon: return "XoffThenXon";
    case FarEnd::kHangsUp: return "HangsUpMidRun";
  }
  return "";
}
constexpr std::size_t kFarEndActsAt = 40009;  // bytes read before the far end acts

struct LineOutcome {
  std::string received;
  int exitCode = 0;
  std::vector<std::string> screen;
  bool stalled = false;
};

class ListingOverEmulatedLineTest : public KitTest, public ::testing::WithParamInterface<FarEnd> {
 protected:
  ListingOverEmulatedLineTest() {
    fake.events.step = 1;
    std::string text;
    for (int n = 1; n <= 3000; ++n) text += ColourLine(n) + "\r\n";
    text += "the end\r\n";
    WriteFile("listing.txt", text);
  }
  ~ListingOverEmulatedLineTest() override { PutLineBack(); }

  void PutLineBack() {
    ResetDriverForTests();
    StopLinuxUart();
    SendThroughDataRegisterForTests(false);
    Platform p = CurrentPlatform();
    p.uart = nullptr;
    InstallPlatform(p);
    ::unsetenv("HINTORA_COM1");
  }

  LineOutcome Run(bool byteByByte) {
    const FarEnd farEnd = GetParam();
    LineOutcome out;
    InstallLinuxUart();
    SendThroughDataRegisterForTests(byteByByte);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    std::string slavePath = ::ptsname(master);
    ::setenv("HINTORA_COM1", slavePath.c_str(), 1);
    StartRemoteCallerOnPlatformLine(1);
    if (farEnd == FarEnd::kXoffThenXon) {
      int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
      termios settings;
      EXPECT_EQ(::tcgetattr(slave, &settings), 0);
      settings.c_iflag |= IXON;
      EXPECT_EQ(::tcsetattr(slave, TCSANOW, &settings), 0);
      ::close(slave);
    }

    std::atomic<long> doorWaits{0};
    std::atomic<bool> listingDone{false};
    duringWait = [&] {
      ++doorWaits;
      // The door's own wait, the line serviced in it. Once the line is gone
      // the door's closing pauses need no real time.
      LineWait(Carrier(1) == 1 ? 1 : 0);
    };
    const std::string answers = "ycx";  // on, continuous, and the end's pause
    std::thread far([&] {
      std::size_t typed = 0;
      bool acted = false;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        if (listingDone.load() && typed >= answers.size()) {
          // Whatever is still on its way; the door has queued everything.
          pollfd p{master, POLLIN, 0};
          if (::poll(&p, 1, 200) <= 0) break;
        }
        if (!acted && out.received.size() >= kFarEndActsAt && farEnd != FarEnd::kKeepsUp) {
          acted = true;
          if (farEnd == FarEnd::kHangsUp) {
            ::close(master);
            master = -1;
            return;
          }
          if (farEnd == FarEnd::kXoffThenXon) {
            EXPECT_EQ(::write(master, "\x13", 1), 1);
          }
          // Until the door has waited a while for room: the line takes no more.
          long from = doorWaits.load();
          Eventually([&] {
            if (farEnd == FarEnd::kXoffThenXon) {
              pollfd p{master, POLLIN, 0};
              char buffer[4096];
              if (::poll(&p, 1, 0) > 0) {
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) out.received.append(buffer, static_cast<std::size_t>(n));
              }
            }
            return doorWaits.load() - from >= 300 || listingDone.load();
          });
          out.stalled = doorWaits.load() - from >= 300;
          if (farEnd == FarEnd::kXoffThenXon) {
            EXPECT_EQ(::write(master, "\x11", 1), 1);
          }
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
          char buffer[4096];
          std::size_t want = sizeof buffer;
          if (!acted && farEnd != FarEnd::kKeepsUp) want = std::min(want, kFarEndActsAt - out.received.size() + 1);
          ssize_t n = ::read(master, buffer, want);
          if (n > 0) out.received.append(buffer, static_cast<std::size_t>(n));
        }
        if (typed < answers.size() && Prompts(out.received) > static_cast<int>(typed)) {
          EXPECT_EQ(::write(master, &answers[typed++], 1), 1);
        }
      }
    });
    out.exitCode = RunUntilExit([] { DisplayFile("listing.txt", 1, 1); });
    listingDone = true;
    far.join();
    duringWait = nullptr;
    for (int row = 1; row <= 23; ++row) out.screen.push_back(ScreenRow(row));
    PutLineBack();
    if (master >= 0) ::close(master);
    return out;
  }

};

TEST_P(ListingOverEmulatedLineTest, RunsGiveTheFarEndTheBytesOfTheDataRegister) {
  LineOutcome reference = Run(true);
  LineOutcome runs = Run(false);
  bool shown = false;
  for (const std::string& row : reference.screen) shown |= row.find("Carrier Dropped...") != std::string::npos;
  if (GetParam() == FarEnd::kHangsUp) {
    // Timing decides how much of the listing was queued before the door
    // saw the carrier go: each is a beginning of the other, and the door
    // ends the call the same way.
    EXPECT_GE(reference.received.size(), kFarEndActsAt);
    EXPECT_GE(runs.received.size(), kFarEndActsAt);
    std::size_t shorter = std::min(reference.received.size(), runs.received.size());
    EXPECT_EQ(runs.received.substr(0, shorter), reference.received.substr(0, shorter));
    EXPECT_EQ(reference.received.find("the end\r\n"), std::string::npos);
    EXPECT_EQ(reference.exitCode, 0);
    EXPECT_EQ(runs.exitCode, 0);
    EXPECT_TRUE(shown);
    bool shownToo = false;
    for (const std::string& row : runs.screen) shownToo |= row.find("Carrier Dropped...") != std::string::npos;
    EXPECT_TRUE(shownToo);
    return;
  }
  EXPECT_NE(reference.received.find("the end\r\n"), std::string::npos);
  EXPECT_NE(reference.received.find("to continue:"), std::string::npos);
  EXPECT_FALSE(shown);
  EXPECT_EQ(reference.exitCode, -1000);
  EXPECT_EQ(runs.exitCode, -1000);
  EXPECT_EQ(runs.received.size(), reference.received.size());
  EXPECT_TRUE(runs.received == reference.received)
      << "first difference at byte "
      << std::mismatch(runs.received.begin(), runs.received.end(), reference.received.begin(),
                       reference.received.end())
                 .first -
             runs.received.begin();
  EXPECT_EQ(runs.screen, reference.screen);
  if (GetParam() != FarEnd::kKeepsUp) {
    EXPECT_TRUE(reference.stalled) << "the line took no more while the far end held it";
    EXPECT_TRUE(runs.stalled) << "the line took no more while the far end held it";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ListingOverEmulatedLineTest,
                         ::testing::Values(FarEnd::kKeepsUp, FarEnd::kStopsReading, FarEnd::kXoffThenXon,
                                           FarEnd::kHangsUp),
                         [](const ::testing::TestParamInfo<FarEnd>& info) { return Name(info.param); });

}  // namespace
