/*
 * Checks the kit's key input and visit clock on the fake clock and a fake caller line. It covers
 * the time warnings sent before a printed line at 5, 3 and 1 minute left, and the visit ending
 * once time is up. It also covers delays and minutes left counted on the steady clock, so that
 * wall-clock jumps do not count, along with erasing a typed character and the sysop function keys
 * that flip door flags. The last tests check that local mode leaves the port alone and that the
 * byte after a caller's CR is dropped. Each test starts a caller through the KitTest fixture and
 * reads what was sent with TakeRemoteOutput, and each call returns only what was sent since the
 * last one.
 */
#include "kit/terminal/key_input.h"

#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

class KeyInputTest : public KitTest {
 protected:
  // A visit that began at h:m with the given allowance.
  void StartVisit(int hours, int minutes, float allowance) {
    fake.clock.Set(hours, minutes, 0);
    StartVisitClock();
    // The clock is set before StartVisitClock so the visit starts at that time, and the end is the
    // current elapsed minute plus the allowance: 9:00 with 60 ends at 10:00.
    door.endMinute = ElapsedMinute(ClockNow()) + allowance;
  }
  std::string LocalText() {
    std::string all;
    // Joins local screen rows 1 to 23, each followed by a newline.
    for (int row = 1; row <= 23; ++row) all += ScreenRow(row) + "\n";
    return all;
  }
};

TEST_F(KeyInputTest, WarningsComeOnceEachInTheirMinute) {
  StartRemoteCaller(0);
  StartVisit(9, 0, 60);  // ends at 10:00
  // At 9:55 five minutes are left, so the warning goes out once before "a" and not again before
  // "b" in the same minute.
  fake.clock.Set(9, 55, 0);
  EXPECT_EQ(MinutesLeft(), 5);
  PrintLine("a", 0, 1, 7);
  PrintLine("b", 0, 1, 7);
  std::string sent = TakeRemoteOutput();
  EXPECT_EQ(sent, "\r\nYou have 5 minutes remaining.\a\r\na\r\nb\r\n");
  // Four minutes left is not a warning minute, so only the line goes out.
  fake.clock.Set(9, 56, 0);
  PrintLine("c", 0, 1, 7);
  EXPECT_EQ(TakeRemoteOutput(), "c\r\n");
  fake.clock.Set(9, 57, 0);
  PrintLine("d", 0, 1, 7);
  EXPECT_EQ(TakeRemoteOutput(), "\r\nYou have 3 minutes remaining.\a\r\nd\r\n");
  // At 9:59 the warning uses the singular "minute".
  fake.clock.Set(9, 59, 0);
  PrintLine("e", 0, 1, 7);
  EXPECT_EQ(TakeRemoteOutput(), "\r\nYou have 1 minute remaining.\a\r\ne\r\n");
}

TEST_F(KeyInputTest, TimeUpAcrossMidnightEndsTheVisit) {
  StartRemoteCaller(0);
  StartVisit(23, 50, 20);  // ends at 00:10 the next day
  fake.clock.Set(23, 58, 0);
  EXPECT_EQ(MinutesLeft(), 12);
  // From 23:58, three minutes on is 00:01, and the end 20 minutes after 23:50 is 00:10, so 9 are
  // left.
  fake.clock.Advance(3 * 60);  // 00:01
  EXPECT_EQ(MinutesLeft(), 9);
  // 00:21 is 11 minutes past the end, so minutes left goes negative.
  fake.clock.Advance(20 * 60);  // 00:21, no print fell in the last minute
  EXPECT_EQ(MinutesLeft(), -11);
  // The next print finds time up, sends the notice and exits with code 0, leaving lastTimeWarning
  // at 99.
  int code = RunUntilExit([] { PrintLine("late", 0, 1, 7); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sorry, but your time is up!"), std::string::npos);
  EXPECT_EQ(door.lastTimeWarning, 99);
}

// The wait counts seconds on the steady clock: across midnight, and when
// the wall clock is set or changes to or from summer time meanwhile.
TEST_F(KeyInputTest, DelaySecondsCountsOnTheSteadyClock) {
  // Each case gives a start time, a delay in seconds and a wall-clock jump.
  struct Case {
    int hours, minutes;
    double seconds;
    float delay;
    double jump;  // the wall clock's jump during the wait
  } cases[] = {
      {12, 0, 0, 1, 0},        {23, 59, 58, 5, 0},     {1, 59, 59, 3, 3600},
      {1, 59, 59, 3, -3600},   {0, 0, 1, 2, -7200},
  };
  for (const auto& c : cases) {
    StartLocalCaller(0);
    fake.clock.Set(c.hours, c.minutes, c.seconds);
    StartVisitClock();
    bool jumped = false;
    // The wait hook jumps the wall clock during the first wait only.
    duringWait = [&] {
      if (!jumped) fake.clock.Jump(c.jump);
      jumped = true;
    };
    double before = fake.clock.reading.steady;
    DelaySeconds(c.delay);
    // The steady reading must advance by the delay, within 0.11 s, whatever the jump.
    EXPECT_NEAR(fake.clock.reading.steady - before, c.delay, 0.11) << c.hours << ":" << c.minutes << " " << c.jump;
    duringWait = nullptr;
  }
}

// The minutes left and the time-up: a clock put forward an hour at 01:59
// neither ends the visit nor takes an hour, and a clock put back gives none.
TEST_F(KeyInputTest, MinutesLeftIgnoreClockChanges) {
  for (double jump : {3600.0, -3600.0}) {
    StartRemoteCaller(0);
    StartVisit(1, 59, 30);
    // 52 s, then the jump, then 8 s makes 60 steady seconds from 1:59, so one minute of the 30 is
    // used and 29 are left.
    fake.clock.Advance(52);
    fake.clock.Jump(jump);
    fake.clock.Advance(8);
    EXPECT_EQ(MinutesLeft(), 29) << jump;
    PrintLine("still here", 0, 1, 7);
    EXPECT_EQ(TakeRemoteOutput(), "still here\r\n") << jump;
    // 24 more minutes leaves 5, which brings the 5-minute warning with the next line.
    fake.clock.Advance(24 * 60);
    EXPECT_EQ(MinutesLeft(), 5) << jump;
    PrintLine("x", 0, 1, 7);
    EXPECT_EQ(TakeRemoteOutput(), "\r\nYou have 5 minutes remaining.\a\r\nx\r\n") << jump;
  }
}

TEST_F(KeyInputTest, EraseLastChar) {
  StartRemoteCaller(0);
  std::string line;
  // An empty line has nothing to erase, so nothing is sent.
  EraseLastChar(line);
  EXPECT_EQ(TakeRemoteOutput(), "");
  line = "ab";
  EraseLastChar(line);
  EXPECT_EQ(line, "a");
  // Backspace, space, backspace clears the last character on the caller's screen.
  EXPECT_EQ(TakeRemoteOutput(), "\b \b");
}

TEST_F(KeyInputTest, SysopFlagKeys) {
  StartLocalCaller(0);
  double deadline = 0;
  door.printerOn = 0;
  // A sysop key is a NUL byte followed by the scan code; F3 flips printerOn between 0 and -1.
  HandleSysopKey(std::string(1, '\0') + char(kScanF3), deadline);
  EXPECT_EQ(door.printerOn, -1);
  HandleSysopKey(std::string(1, '\0') + char(kScanF3), deadline);
  EXPECT_EQ(door.printerOn, 0);
  HandleSysopKey(std::string(1, '\0') + char(kScanAltX), deadline);
  EXPECT_EQ(door.exitAfterCall, -1);
  // Alt-N sets sysopNext and clears the exitAfterCall that Alt-X set.
  HandleSysopKey(std::string(1, '\0') + char(kScanAltN), deadline);
  EXPECT_EQ(door.sysopNext, -1);
  EXPECT_EQ(door.exitAfterCall, 0);
  door.pageBell = 5;  // not a flag value: left alone
  HandleSysopKey(std::string(1, '\0') + char(kScanF4), deadline);
  EXPECT_EQ(door.pageBell, 5);
}

TEST_F(KeyInputTest, F8SendsTheCallerBack) {
  StartRemoteCaller(0);
  door.boardName = "Rock BBS";
  // F8 ends the call with code 0 after telling the caller the board's name.
  int code = RunUntilExit([] {
    double deadline = 0;
    HandleSysopKey(std::string(1, '\0') + char(kScanF8), deadline);
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sysop requested you return to Rock BBS..."), std::string::npos);
}

TEST_F(KeyInputTest, LocalModeNeverTouchesThePortForKeys) {
  StartLocalCaller(0);
  // A local caller has no remote key, and the waiting count is set to 0.
  EXPECT_EQ(PollRemoteKey(), "");
  int count = 5;
  RemoteKeysWaiting(count);
  EXPECT_EQ(count, 0);
}

TEST_F(KeyInputTest, TheByteAfterTheCallersCarriageReturnIsDropped) {
  StartRemoteCaller(0);
  // The 9-byte string includes the NUL; the LF after the first CR and the NUL after the second are
  // dropped, while LFs that do not follow a CR stay.
  CallerTypes(std::string("a\r\nb\r\0c\n\n", 9));
  std::string keys;
  // Ten polls is more than the seven keys expected, so the extra polls return empty.
  for (int i = 0; i < 10; ++i) {
    std::string k = PollRemoteKey();
    if (!k.empty()) keys += k == "\r" ? "|" : k;
  }
  EXPECT_EQ(keys, "a|b|c\n\n");
}

}  // namespace
