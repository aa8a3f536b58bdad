#include "kit/prompts/line_input.h"

#include <unistd.h>

#include <regex>

#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/chat.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

std::string Extended(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

class InputLineTest : public KitTest {};

TEST_F(InputLineTest, EditingCases) {
  struct Case {
    const char* typed;
    float maxLength;
    const char* answer;
    const char* echoed;  // after the prompt's colour sequence
  } cases[] = {
      {"\r", 3, "", "\r\n"},
      {"abcd\r", 3, "abc", "abc\r\n"},
      {"abcd\bd\r", 3, "abd", "abc\b \bd\r\n"},
      {"\b\bx\r", 3, "x", "x\r\n"},
      {"q", -1, "q", "q\r\n"},
      {"\r", -1, "", "\r\n"},
      {"a long answer\r", 0, "a long answer", "a long answer\r\n"},
      {"\x1b[A\r", 0, "\x1b[A", "\x1b[A\r\n"},  // a caller's Escape is an ordinary key
  };
  for (const auto& c : cases) {
    StartRemoteCaller(0);
    CallerTypes(c.typed);
    InputLine("", 0, c.maxLength, 14);
    EXPECT_EQ(door.inputText, c.answer) << c.typed;
    EXPECT_EQ(TakeRemoteOutput(), c.echoed) << c.typed;
  }
}

TEST_F(InputLineTest, LocalKeyIsTakenBeforeTheCallersInTheSameTurn) {
  StartRemoteCaller(0);
  CallerTypes("r");
  fake.keyboard.Type("l");
  duringWait = [&] { fake.keyboard.Type("\r"); };
  InputLine("", 0, 5, 14);
  EXPECT_EQ(door.inputText, "lr");
}

TEST_F(InputLineTest, EchoMaskIsShownInPlaceOfKeys) {
  StartRemoteCaller(0);
  door.echoMask = "*";
  CallerTypes("pw\r");
  InputLine("", 0, 8, 14);
  EXPECT_EQ(door.inputText, "pw");
  EXPECT_EQ(TakeRemoteOutput(), "**\r\n");
}

TEST_F(InputLineTest, AnIdleCallerIsClosedOutAfterTheLimit) {
  StartRemoteCaller(0);
  fake.clock.Set(23, 58, 0);  // the limit runs on across midnight
  StartVisitClock();
  door.endMinute = ElapsedMinute(ClockNow()) + 60;
  int code = RunUntilExit([] { InputLine("Name?", 0, 10, 14); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sorry, but your keyboard time has expired!\a\r\n"), std::string::npos);
  EXPECT_NEAR(ElapsedSeconds(), 23 * 3600 + 58 * 60 + 300, 4);  // plus the closing seconds
}

// With nothing happening, each wait lasts until the next moment that
// matters and no longer: the warnings and the time-up come at the start of
// their minutes, the inactivity close at its second, after a handful of
// waits rather than one every tenth of a second.
TEST_F(InputLineTest, AnIdleCallersWaitsEndAtTheDeadlinesThatMatter) {
  struct Case {
    float minutes, inactivity;
    const char* last;  // the last words before the closing
    double closedAt;   // second of the day when those words were sent
    long maxWaits;
  } cases[] = {
      {4, 3600, "Sorry, but your time is up!", 10 * 3600 + 4 * 60, 12},
      {60, 300, "Sorry, but your keyboard time has expired!", 10 * 3600 + 20 + 300, 14},
  };
  for (const auto& c : cases) {
    StartRemoteCaller(0);
    fake.events.step = 1 << 30;  // a wait lasts all the door asks for
    fake.events.waits = 0;
    fake.clock.Set(10, 0, 20.25);
    StartVisitClock();
    door.endMinute = ElapsedMinute(ClockNow()) + c.minutes;
    door.inactivitySeconds = c.inactivity;
    std::string sent;
    double lastAt = -1;
    long waitsBefore = -1;
    duringWait = [&] {
      sent += TakeRemoteOutput();
      if (lastAt < 0 && sent.find(c.last) != std::string::npos) {
        // the first wait after those words is the closing's first second
        lastAt = fake.clock.reading.seconds - 1;
        waitsBefore = fake.events.waits;
      }
    };
    int code = RunUntilExit([] { InputLine("Name?", 0, 10, 14); });
    EXPECT_EQ(code, 0);
    sent += TakeRemoteOutput();
    if (c.minutes == 4) {
      EXPECT_NE(sent.find("You have 3 minutes remaining."), std::string::npos);
      EXPECT_NE(sent.find("You have 1 minute remaining."), std::string::npos);
    }
    EXPECT_NEAR(lastAt, c.closedAt, 0.01) << c.last;
    EXPECT_LE(waitsBefore, c.maxWaits) << c.last;
    duringWait = nullptr;
    fake.events.step = 100;
  }
}

TEST_F(InputLineTest, TheStatusLineIsDrawnOnTheFirstTurn) {
  StartLocalCaller(0);
  door.userName = "ANN";
  fake.keyboard.Type("\r");
  InputLine("", 0, 1, 14);
  EXPECT_EQ(ScreenRow(24).substr(0, 14), "   (Local) ANN");
}

TEST_F(InputLineTest, AChatKeepsThePromptAndTheTextTypedBefore) {
  StartRemoteCaller(0);
  door.userName = "ANN CALLER";
  door.sysopName = "SAM SYSOP";
  fake.clock.Set(10, 0, 0);
  CallerTypes("ab");
  int turn = 0;
  duringWait = [&] {
    ++turn;
    if (turn == 1) fake.keyboard.pending.push_back(Extended(kScanF10));
    if (turn == 2) {
      fake.keyboard.Type("hi");
      CallerTypes("yo\r");
    }
    if (turn == 3) {
      fake.clock.Advance(150);
      fake.keyboard.Type("\x1b");
    }
    if (turn == 4) CallerTypes("cd\r");
  };
  InputLine("Say:", 0, 4, 14);
  EXPECT_EQ(door.inputText, "abcd");
  EXPECT_EQ(door.timeAdjust, 2);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("Sysop started chat at 10:00"), std::string::npos);
  EXPECT_NE(sent.find("Hello, ANN CALLER. This is SAM SYSOP. hiyo\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Sysop ended chat at 10:02"), std::string::npos);
  // the prompt and the text typed before the chat are shown again afterwards
  EXPECT_NE(sent.find("Say:ab"), sent.rfind("Say:ab"));
  EXPECT_EQ(door.allowedKeys.size(), 255u);
}

TEST_F(InputLineTest, ChatStartedByModeFiveReturnsWhenTheSysopEndsIt) {
  StartRemoteCaller(0);
  door.inputText = "kept";
  duringWait = [&] { fake.keyboard.Type("\x1b"); };
  InputLine("", 5, 10, 14);
  EXPECT_EQ(door.inputText, "kept");
}

TEST_F(InputLineTest, ChatLineWrapsItsLastWordAtColumnSeventyNine) {
  StartRemoteCaller(0);
  std::string line = std::string(75, 'a') + " bc";  // 78 characters, last blank at 76
  door.inputText = line;
  PrintLine(line, 0, 0, 7);
  TakeRemoteOutput();
  WrapChatLine();
  EXPECT_EQ(door.inputText, "bc");
  EXPECT_EQ(TakeRemoteOutput(), "\b \b\b \b\b \b\r\nbc");
  EXPECT_EQ(Cursor(), std::make_pair(2, 3));
  door.inputText = std::string(78, 'z');
  WrapChatLine();
  EXPECT_EQ(door.inputText, "");
}

// A chat's credit is the whole minutes it lasted on the steady clock,
// across midnight and whatever the wall clock did meanwhile.
TEST_F(InputLineTest, ChatCreditsWholeMinutesOnTheSteadyClock) {
  for (double jump : {0.0, 3600.0, -3600.0, -86000.0}) {
    StartLocalCaller(0);
    fake.clock.Set(23, 59, 30);
    StartVisitClock();
    door.endMinute = 100;
    double start = ElapsedSeconds();
    fake.clock.Advance(60);
    fake.clock.Jump(jump);
    fake.clock.Advance(75);
    CreditElapsedMinutes(start);
    EXPECT_EQ(door.timeAdjust, 2) << jump;
    EXPECT_EQ(door.endMinute, 102) << jump;
    CreditElapsedMinutes(ElapsedSeconds() - 59);
    EXPECT_EQ(door.timeAdjust, 2) << jump;
  }
}

// An idle caller is closed out after the limit on the steady clock, whether
// the wall clock goes forward an hour (no early close) or back (no hour more).
TEST_F(InputLineTest, TheInactivityLimitIgnoresClockChanges) {
  for (double jump : {3600.0, -3600.0}) {
    StartRemoteCaller(0);
    fake.clock.Set(1, 59, 0);
    StartVisitClock();
    door.endMinute = ElapsedMinute(ClockNow()) + 60;
    double before = fake.clock.reading.steady;
    bool jumped = false;
    duringWait = [&] {
      if (!jumped && fake.clock.reading.steady - before > 30) {
        fake.clock.Jump(jump);
        jumped = true;
      }
    };
    int code = RunUntilExit([] { InputLine("Name?", 0, 10, 14); });
    EXPECT_EQ(code, 0);
    std::string sent = TakeRemoteOutput();
    EXPECT_NE(sent.find("Sorry, but your keyboard time has expired!"), std::string::npos) << jump;
    EXPECT_EQ(sent.find("time is up"), std::string::npos) << jump;
    // 300 seconds, plus the closing's three
    EXPECT_NEAR(fake.clock.reading.steady - before, 303, 0.5) << jump;
    EXPECT_EQ(door.minutesLeft, 55) << jump;
    duringWait = nullptr;
  }
}

TEST_F(InputLineTest, ShellSavesTheScreenAndPutsItBack) {
  StartRemoteCaller(1);
  PrintLine("before the shell", 0, 1, 14);
  std::string savedHeader;
  std::string firstRow = ScreenRow(1);
  std::string saveName;
  fake.process.duringShell = [&] {
    saveName = ScreenSaveFileName();
    std::string file = ReadFile(saveName);
    ASSERT_EQ(file.size(), 4007u);
    savedHeader = file.substr(0, 7);
    EXPECT_EQ(file.substr(7, 2), std::string("b") + char(0x0E));
    PrintLocal("the shell scribbled here", 1);
  };
  double deadline = 0;
  HandleSysopKey(Extended(kScanF5), deadline);
  EXPECT_EQ(fake.process.shells, 1);
  EXPECT_EQ(savedHeader, std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7));
  // This door's own new file while the shell ran, gone afterwards.
  EXPECT_TRUE(std::regex_match(saveName, std::regex("LN40-" + std::to_string(::getpid()) + "-[0-9a-z]{12}\\.BSV")))
      << saveName;
  EXPECT_FALSE(FileIsThere(saveName));
  EXPECT_NE(ScreenRow(1).find("before the shell"), std::string::npos);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("Sysop has exited to DOS, please wait..."), std::string::npos);
  EXPECT_NE(sent.find("Thank you for waiting!"), std::string::npos);
  EXPECT_GT(deadline, ElapsedSeconds());
}

TEST_F(InputLineTest, PromptInputExactBytes) {
  StartRemoteCaller(0);
  CallerTypes("\r");
  PromptInput("Which?", " (Enter=none) ", 11, 3, 10);
  EXPECT_EQ(TakeRemoteOutput(), "Which? (Enter=none)  ? \r\n");

  StartRemoteCaller(1);
  CallerTypes("12\r");
  PromptInput("Which?", " (Enter=none) ", 11, 3, 10);
  EXPECT_EQ(door.inputText, "12");
  EXPECT_EQ(TakeRemoteOutput(),
            "\x1b[1;32;40mWhich?\x1b[1;36;40m (Enter=none) \x1b[1;37;40m (   )\x1b[1;36;40m"
            "\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1;37;40m\x1b[1;36;40m\x1b[1;36;40m12\r\n");
}

}  // namespace
