/*
 * Tests InputLine and its helpers. The caller's keys are queued with CallerTypes and the sysop's
 * with fake.keyboard; InputLine echoes and edits them and leaves the answer in door.inputText.
 * duringWait runs each time input waits for a key, so a test can add keys or move the clock turn
 * by turn, as the chat and idle-limit cases do. Other tests cover the status line on the first
 * turn, chat-line wrapping, crediting chat minutes across midnight, the shell key saving and
 * restoring the screen, and PromptInput's exact bytes.
 */
#include "kit/prompts/line_input.h"

#include <unistd.h>

#include "kit/startup/door_helpers.h"
#include "kit/startup/door_state.h"
#include "kit/terminal/chat.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

// An extended key is a NUL followed by its scan code.
std::string Extended(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

class InputLineTest : public KitTest {};

TEST_F(InputLineTest, EditingCases) {
  // The cases: a key past the length is dropped unechoed, a backspace echoes "\b \b", backspaces
  // on an empty answer do nothing, length -1 takes one key without Enter and still ends the line,
  // and 0 sets no limit.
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
  // Both keys are waiting in the same turn; the local one comes first, and the Enter arrives from
  // the local keyboard while input waits.
  fake.keyboard.Type("l");
  duringWait = [&] { fake.keyboard.Type("\r"); };
  InputLine("", 0, 5, 14);
  EXPECT_EQ(door.inputText, "lr");
}

TEST_F(InputLineTest, EchoMaskIsShownInPlaceOfKeys) {
  StartRemoteCaller(0);
  // Each key is echoed as the mask, but the answer keeps the real keys.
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
  // The time limit is an hour away, so only the idle limit ends the call.
  door.endMinute = ElapsedMinute(ClockNow()) + 60;
  int code = RunUntilExit([] { InputLine("Name?", 0, 10, 14); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sorry, but your keyboard time has expired!\a\r\n"), std::string::npos);
  // The elapsed seconds keep counting past midnight: 86280 + 300 = 86580, within 4 seconds.
  EXPECT_NEAR(ElapsedSeconds(), 23 * 3600 + 58 * 60 + 300, 4);  // plus the closing seconds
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
  // Turn 1 the sysop presses F10 to chat; turn 2 both sides type; turn 3 the clock moves 150
  // seconds and Escape ends the chat; turn 4 the caller finishes the answer.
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
  // The 150-second chat is credited as 2 whole minutes.
  EXPECT_EQ(door.timeAdjust, 2);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("Sysop started chat at 10:00"), std::string::npos);
  EXPECT_NE(sent.find("Hello, ANN CALLER. This is SAM SYSOP. hiyo\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Sysop ended chat at 10:02"), std::string::npos);
  // the prompt and the text typed before the chat are shown again afterwards
  EXPECT_NE(sent.find("Say:ab"), sent.rfind("Say:ab"));
  // After the chat the allowed-key set holds 255 keys.
  EXPECT_EQ(door.allowedKeys.size(), 255u);
}

TEST_F(InputLineTest, ChatStartedByModeFiveReturnsWhenTheSysopEndsIt) {
  StartRemoteCaller(0);
  door.inputText = "kept";
  duringWait = [&] { fake.keyboard.Type("\x1b"); };
  // Mode 5 opens a chat straight away and returns with the earlier answer untouched.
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
  // Three erasures remove the blank and "bc", then the word starts the next line.
  EXPECT_EQ(TakeRemoteOutput(), "\b \b\b \b\b \b\r\nbc");
  EXPECT_EQ(Cursor(), std::make_pair(2, 3));
  door.inputText = std::string(78, 'z');
  // With no blank in the line, nothing is carried over and the text is emptied.
  WrapChatLine();
  EXPECT_EQ(door.inputText, "");
}

TEST_F(InputLineTest, ChatAcrossMidnightCreditsWholeMinutes) {
  StartLocalCaller(0);
  door.endMinute = 100;
  fake.clock.Set(0, 1, 45);
  // A chat from 23:59:30 to 00:01:45 lasts 135 seconds, so 2 whole minutes go to both the credit
  // and the end minute.
  CreditElapsedMinutes(23 * 3600 + 59 * 60 + 30);
  EXPECT_EQ(door.timeAdjust, 2);
  EXPECT_EQ(door.endMinute, 102);
  // 59 seconds is less than a minute and adds nothing.
  CreditElapsedMinutes(SecondOfDay(ClockNow()) - 59);
  EXPECT_EQ(door.timeAdjust, 2);
}

TEST_F(InputLineTest, ShellSavesTheScreenAndPutsItBack) {
  StartRemoteCaller(1);
  PrintLine("before the shell", 0, 1, 14);
  std::string savedHeader;
  std::string firstRow = ScreenRow(1);
  fake.process.duringShell = [&] {
    // During the shell the save file is read: 4007 bytes, a 7-byte header, then for each cell its
    // character and attribute, here "b" in colour 14.
    std::string file = ReadFile(ScreenSaveFileName());
    ASSERT_EQ(file.size(), 4007u);
    savedHeader = file.substr(0, 7);
    EXPECT_EQ(file.substr(7, 2), std::string("b") + char(0x0E));
    // Writing over the screen during the shell checks that the saved screen is put back
    // afterwards.
    PrintLocal("the shell scribbled here", 1);
  };
  double deadline = 0;
  // The deadline comes back later than the current elapsed time.
  HandleSysopKey(Extended(kScanF5), deadline);
  EXPECT_EQ(fake.process.shells, 1);
  EXPECT_EQ(savedHeader, std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7));
  // The save file is removed once the screen is put back.
  EXPECT_FALSE(FileIsThere(ScreenSaveFileName()));
  EXPECT_EQ(ScreenSaveFileName(), "LN40-" + std::to_string(::getpid()) + ".BSV");
  EXPECT_NE(ScreenRow(1).find("before the shell"), std::string::npos);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("Sysop has exited to DOS, please wait..."), std::string::npos);
  EXPECT_NE(sent.find("Thank you for waiting!"), std::string::npos);
  EXPECT_GT(deadline, ElapsedSeconds());
}

TEST_F(InputLineTest, PromptInputExactBytes) {
  StartRemoteCaller(0);
  CallerTypes("\r");
  // In mode 0 the prompt, hint and "? " go out plain and the empty answer ends the line.
  PromptInput("Which?", " (Enter=none) ", 11, 3, 10);
  EXPECT_EQ(TakeRemoteOutput(), "Which? (Enter=none)  ? \r\n");

  StartRemoteCaller(1);
  CallerTypes("12\r");
  PromptInput("Which?", " (Enter=none) ", 11, 3, 10);
  EXPECT_EQ(door.inputText, "12");
  // Mode 1 draws brackets around three blanks for the length 3, then moves back four columns to
  // the first blank before echoing.
  EXPECT_EQ(TakeRemoteOutput(),
            "\x1b[1;32;40mWhich?\x1b[1;36;40m (Enter=none) \x1b[1;37;40m (   )\x1b[1;36;40m"
            "\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1;37;40m\x1b[1;36;40m\x1b[1;36;40m12\r\n");
}

}  // namespace
