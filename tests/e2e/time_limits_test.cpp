// The caller's time as the door keeps it: the warnings at 5, 3 and 1
// minutes, the time running out, the inactivity limit and a visit across
// midnight. The door's clocks run fast under libfaketime, so minutes pass
// in seconds: the wall clock, the steady clock the door counts durations
// on, and the door's waits all go thirty times as fast. Last, the wall
// clock stepped alone while the steady clock runs as it really does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr double kWait = 60;
// Thirty door seconds pass in one real second: a minute in two seconds.
constexpr const char* kSpeed = " x30";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class TimeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed (package faketime)";
  }

  // The environment that puts the door on libfaketime's clock.
  static std::vector<std::pair<std::string, std::string>> FakeClock() {
    // A door built with AddressSanitizer accepts the preloaded clock only
    // when told not to insist on coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    return {{"LD_PRELOAD", kFakeTimeLibrary}, {"ASAN_OPTIONS", asanOptions}, {"FAKETIME_NO_CACHE", "1"}};
  }

  // Starts the door for a DOOR.SYS caller whose clock starts at `start`
  // (local time in `zone`, or the test's own zone when "").
  void Start(const std::string& start, int minutes, bool ansi = true, const std::string& zone = "",
             const char* speed = kSpeed) {
    NodeSetup setup;
    setup.minutes = minutes;
    setup.ansi = ansi;
    node = LayOutNode(scratch.path(), setup);
    DoorRun run = RunFor(node);
    run.environment = FakeClock();
    run.environment.push_back({"FAKETIME", "@" + start + speed});
    if (!zone.empty()) run.environment.push_back({"TZ", zone});
    door = std::make_unique<DoorProcess>(run);
  }

  ::testing::AssertionResult Sees(const std::string& text, std::size_t from = 0, double seconds = kWait) {
    if (door->WaitForCaller(text, seconds, from)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\"; got:\n" << Tail(door->callerBytes());
  }

  void ToSurveyQuestion() {
    ASSERT_TRUE(Sees("\x1b[0m\r\n"));
    std::size_t mark = door->callerBytes().size();
    ChooseItem(*door, true, 2);
    ASSERT_TRUE(Sees("What is your name?", mark));
  }

  // After the survey's last answer: Enter at its closing prompt, then
  // choice 3 back to the BBS, and the door ends as it should.
  void FinishSurveyAndQuit(std::size_t mark) {
    ASSERT_TRUE(Sees("Press ENTER to continue...", mark));
    door->CallerTypes("\r");
    door->Pump(0.5);
    ChooseItem(*door, true, 3);
    EXPECT_EQ(door->WaitForExit(kWait), 0);
  }

  // The minutes left that the closing wrote back into DOOR.SYS (line 19)
  // lie between low and high.
  void ExpectMinutesLeftBetween(int low, int high) {
    auto lines = CrLfLines(ReadFile(node.dropFile));
    ASSERT_EQ(lines.size(), 31u);
    int left = std::atoi(lines[18].c_str());
    EXPECT_GE(left, low) << lines[18];
    EXPECT_LE(left, high) << lines[18];
  }

  ScratchDirectory scratch;
  Node node;
  std::unique_ptr<DoorProcess> door;
};

// Seven minutes granted at 23:58: the warnings come once each, in order,
// after midnight as before it, and the time runs out at 00:05.
TEST_F(TimeLimits, WarningsThenTimeUpAcrossMidnight) {
  Start("2026-12-12 23:58:00", 7);
  ASSERT_NO_FATAL_FAILURE(ToSurveyQuestion());
  // The caller keeps typing (a letter and Backspace) so that silence never
  // ends the visit first.
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    door->CallerTypes(i % 2 ? "\b" : "a");
    door->Pump(0.25);
    ended = !door->Running();
  }
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  const std::string& bytes = door->callerBytes();
  std::size_t five = bytes.find("You have 5 minutes remaining.");
  std::size_t three = bytes.find("You have 3 minutes remaining.");
  std::size_t one = bytes.find("You have 1 minute remaining.");
  std::size_t up = bytes.find("Sorry, but your time is up!");
  ASSERT_NE(five, std::string::npos) << Tail(bytes);
  ASSERT_NE(three, std::string::npos) << Tail(bytes);
  ASSERT_NE(one, std::string::npos) << Tail(bytes);
  ASSERT_NE(up, std::string::npos) << Tail(bytes);
  EXPECT_LT(five, three);
  EXPECT_LT(three, one);
  EXPECT_LT(one, up);
  for (const char* text : {"You have 5 minutes remaining.", "You have 3 minutes remaining.",
                           "You have 1 minute remaining.", "Sorry, but your time is up!"})
    EXPECT_EQ(Count(bytes, text), 1u) << text;
  // Each comes with a bell, in light red.
  EXPECT_NE(bytes.rfind("\x1b[1;31;40m", five), std::string::npos);
  EXPECT_NE(bytes.find('\a'), std::string::npos);
  EXPECT_NE(bytes.find("Returning you to The Example BBS", up), std::string::npos);
  EXPECT_EQ(bytes.find("keyboard time"), std::string::npos);

  // The drop file says the time is used up.
  auto lines = CrLfLines(ReadFile(node.dropFile));
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[18], " 0 ");
  EXPECT_EQ(lines[17], " 0 ");
  // The survey message carries the date of the moment it was begun: before
  // midnight as a rule, after it on a machine slow enough to take over two
  // seconds to get there.
  std::string msg = ReadFile(node.netmail + "1.msg");
  ASSERT_GE(msg.size(), 164u);
  std::string stamp = msg.substr(144, 16);
  bool beforeMidnight = stamp.substr(0, 14) == "12 Dec 26  23:" && stamp.substr(14) >= "58";
  bool afterMidnight = stamp.substr(0, 15) == "13 Dec 26  00:0";
  EXPECT_TRUE(beforeMidnight || afterMidnight) << stamp;
}

// A caller who types nothing for 300 seconds is sent back.
TEST_F(TimeLimits, InactivityEndsTheVisit) {
  Start("2026-06-01 12:00:00", 60, /*ansi=*/false);
  ASSERT_TRUE(Sees("press ENTER "));
  std::size_t mark = door->callerBytes().size();
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  const std::string& bytes = door->callerBytes();
  std::size_t expired = bytes.find("Sorry, but your keyboard time has expired!", mark);
  ASSERT_NE(expired, std::string::npos) << Tail(bytes);
  EXPECT_NE(bytes.find("Returning you to The Example BBS", expired), std::string::npos);
  // About five of the sixty minutes went by.
  ExpectMinutesLeftBetween(50, 55);
}

// A visit that starts at 23:59 with an hour and goes past midnight keeps
// its hour: the minutes left count on across the day's end.
TEST_F(TimeLimits, VisitAcrossMidnightKeepsItsTime) {
  Start("2026-12-31 23:59:00", 60);
  ASSERT_TRUE(Sees("\x1b[0m\r\n"));
  // The light-bar menu neither warns nor counts silence: wait past midnight.
  door->Pump(4);
  std::size_t mark = door->callerBytes().size();
  ChooseItem(*door, true, 2);
  ASSERT_TRUE(Sees("What is your name?", mark));
  for (int i = 0; i < 12; ++i) {
    door->Pump(0.2);
    door->CallerTypes("x\r");
  }
  ASSERT_NO_FATAL_FAILURE(FinishSurveyAndQuit(mark));
  const std::string& bytes = door->callerBytes();
  EXPECT_EQ(bytes.find("remaining."), std::string::npos) << Tail(bytes);
  EXPECT_EQ(bytes.find("time is up"), std::string::npos);
  ExpectMinutesLeftBetween(30, 58);
  // The message was filed on the new year's first day.
  std::string msg = ReadFile(node.netmail + "1.msg");
  ASSERT_GE(msg.size(), 164u);
  EXPECT_EQ(msg.substr(144, 10), "01 Jan 27 ") << msg.substr(144, 20);
}

// The clocks go forward at 02:00 in New York while a caller with half an
// hour sits at the main menu: the visit goes on with its time, and what it
// writes back is the time it really used.
TEST_F(TimeLimits, ClocksGoingForwardTakeNoTime) {
  Start("2026-03-08 01:59:57", 30, true, "America/New_York", "");
  ASSERT_TRUE(Sees("\x1b[0m\r\n"));
  door->Pump(4);  // at least three seconds: the clock now reads after 03:00
  std::size_t mark = door->callerBytes().size();
  ChooseItem(*door, true, 2);
  ASSERT_TRUE(Sees("What is your name?", mark));
  for (int i = 0; i < 12; ++i) {
    door->Pump(0.2);
    door->CallerTypes("x\r");
  }
  ASSERT_NO_FATAL_FAILURE(FinishSurveyAndQuit(mark));
  const std::string& bytes = door->callerBytes();
  EXPECT_EQ(bytes.find("time is up"), std::string::npos) << Tail(bytes);
  ExpectMinutesLeftBetween(25, 30);
  // The message shows the new time of day.
  std::string msg = ReadFile(node.netmail + "1.msg");
  ASSERT_GE(msg.size(), 164u);
  EXPECT_EQ(msg.substr(144, 14), "08 Mar 26  03:") << msg.substr(144, 20);
}

// The clocks go back at 02:00 while a caller sits silent at a prompt: the
// inactivity limit still ends the visit after five minutes, not after an
// hour and five.
TEST_F(TimeLimits, ClocksGoingBackGiveAnIdleCallerNoHour) {
  Start("2026-11-01 01:59:40", 60, /*ansi=*/false, "America/New_York");
  ASSERT_TRUE(Sees("press ENTER "));
  std::size_t mark = door->callerBytes().size();
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  const std::string& bytes = door->callerBytes();
  ASSERT_NE(bytes.find("Sorry, but your keyboard time has expired!", mark), std::string::npos) << Tail(bytes);
  ExpectMinutesLeftBetween(50, 55);
}

struct WallClockSteps {
  const char* name;
  const char* first;  // the wall clock's offset from the real time at the first step
  const char* then;   // and at the second
};

void PrintTo(const WallClockSteps& steps, std::ostream* out) { *out << steps.name; }

class WallClockStep : public TimeLimits, public ::testing::WithParamInterface<WallClockSteps> {
 protected:
  // The wall clock's offset as libfaketime reads it afresh on every call,
  // put in place whole.
  void SetWallClock(const std::string& offset) {
    WriteFile(stamps + ".new", offset + "\n");
    std::filesystem::rename(stamps + ".new", stamps);
  }
  std::string stamps;
};

// The wall clock steps hours one way and back (an NTP step, a clock set by
// hand) while the steady clock stays real: the caller's ten minutes and the
// inactivity limit count on the steady clock, so the visit neither runs out
// of time nor of keyboard time, and writes back the minutes it really used.
TEST_P(WallClockStep, MovesNeitherTheMinutesLeftNorTheInactivityLimit) {
  stamps = scratch.path() + "/wall-clock";
  SetWallClock("+0");
  NodeSetup setup;
  setup.minutes = 10;
  node = LayOutNode(scratch.path(), setup);
  DoorRun run = RunFor(node);
  run.environment = FakeClock();
  run.environment.push_back({"FAKETIME_TIMESTAMP_FILE", stamps});
  run.environment.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
  door = std::make_unique<DoorProcess>(run);
  ASSERT_NO_FATAL_FAILURE(ToSurveyQuestion());
  std::size_t mark = door->callerBytes().size();
  for (int i = 0; i < 12; ++i) {
    if (i == 0 || i == 6) {
      SetWallClock(i == 0 ? GetParam().first : GetParam().then);
      // A turn of the door while the caller is silent (a resize of the
      // sysop's terminal wakes its wait): the limits are looked at anew.
      door->Signal(SIGWINCH);
      door->Pump(1);
    }
    door->CallerTypes("x\r");
    door->Pump(0.2);
  }
  ASSERT_NO_FATAL_FAILURE(FinishSurveyAndQuit(mark));
  const std::string& bytes = door->callerBytes();
  EXPECT_EQ(bytes.find("time is up"), std::string::npos) << Tail(bytes);
  EXPECT_EQ(bytes.find("keyboard time has expired"), std::string::npos) << Tail(bytes);
  EXPECT_EQ(bytes.find("remaining."), std::string::npos) << Tail(bytes);
  ExpectMinutesLeftBetween(8, 10);
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep,
                         ::testing::Values(WallClockSteps{"ForwardThenBack", "+2h", "+0"},
                                           WallClockSteps{"BackThenForward", "-2h", "+0"}),
                         [](const ::testing::TestParamInfo<WallClockSteps>& info) { return std::string(info.param.name); });

}  // namespace
