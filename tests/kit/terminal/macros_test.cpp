/*
 * Checks the "name" text command's proper casing, the values ExpandMacro gives from door state and
 * the fake clock, and DisplayFile. For DisplayFile it covers the More prompt after every 24 lines
 * and its answers, stopping on a blank or Ctrl-X, macros inside a file, splitting lines at each
 * LF, a missing file and a lost carrier. DisplayFileTest answers prompts through the duringWait
 * hook, one key per wait, because keys that arrive before the door waits for them are dropped.
 */
#include "kit/terminal/macros.h"

#include "kit/base/door_state.h"
#include "kit/terminal/display_file.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

class MacrosTest : public KitTest {};

TEST_F(MacrosTest, NameGivesProperCase) {
  // Per the cases, a letter after a space or apostrophe is raised and the rest are lowered, a
  // hyphen starts no new word, "A.B." keeps its case and surrounding spaces are trimmed.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"ALPHA BETA", "Alpha Beta"}, {"alpha beta", "Alpha Beta"}, {"GAMMA O'DELTA", "Gamma O'Delta"},
               {"alpha-beta", "Alpha-beta"}, {"A.B. CDEF", "A.B. cdef"},  {"", ""},
               {"  zed  ", "Zed"},           {"ends.", "Ends."}};
  for (const auto& c : cases) {
    // The command name and argument are set on the door state, and RunTextCommand leaves its
    // answer in commandResult.
    door.commandName = "name";
    door.commandArgument = c.in;
    RunTextCommand();
    EXPECT_EQ(door.commandResult, c.out) << c.in;
  }
}

TEST_F(MacrosTest, ValuesOfTheTable) {
  StartLocalCaller(1);
  door.firstName = "ZED";
  door.userName = "ZED ZULU";
  door.boardName = "Rock";
  door.node = 3;
  door.callerRecord.city.Set("Springfield, IL");
  door.callerRecord.bytesLeft = 4096;
  fake.clock.reading.year = 2007;
  fake.clock.reading.month = 3;
  fake.clock.reading.day = 5;
  fake.clock.Set(14, 3, 9);
  // With the clock at 14:03, 888 as the end minute leaves 45 minutes, shown three wide as " 45".
  door.endMinute = 14 * 60 + 3 + 45;
  EXPECT_EQ(ExpandMacro("@FIRST@"), "Zed");
  EXPECT_EQ(ExpandMacro("@FIRSTU@"), "ZED");
  EXPECT_EQ(ExpandMacro("@USER@"), "ZED ZULU");
  // The city is padded with spaces to a fixed width.
  EXPECT_EQ(ExpandMacro("@CITY@"), "Springfield, IL         ");
  EXPECT_EQ(ExpandMacro("@MINLEFT@"), " 45");
  EXPECT_EQ(ExpandMacro("@TIMELEFT@"), " 45");
  EXPECT_EQ(ExpandMacro("@NODE@"), " 3");
  // 4096 bytes left shows as 4 KB, two wide.
  EXPECT_EQ(ExpandMacro("@KBLEFT@"), " 4");
  // The date is month-day-year, from the fake clock's reading.
  EXPECT_EQ(ExpandMacro("@SYSDATE@"), "03-05-2007");
  EXPECT_EQ(ExpandMacro("@SYSTIME@"), "14:03");
  EXPECT_EQ(ExpandMacro("@BOARDNAME@"), "Rock");
  // Macro names match only in upper case, and an unknown name gives an empty string.
  EXPECT_EQ(ExpandMacro("@user@"), "");
  EXPECT_EQ(ExpandMacro("@NOBODY@"), "");
}

class DisplayFileTest : public KitTest {
 protected:
  void WriteLines(const std::string& name, int count, const std::string& extra = "") {
    std::string text;
    // Line i is "line i" with CR LF, and extra text goes after the last line.
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    WriteFile(name, text + extra);
  }
  // Keys typed during a listing are taken and dropped, so each answer is
  // typed only when the door waits for it.
  void AnswerWhenAsked(const std::string& answers) {
    pendingAnswers = answers;
    duringWait = [this] {
      if (pendingAnswers.empty()) return;
      CallerTypes(pendingAnswers.substr(0, 1));
      pendingAnswers.erase(0, 1);
    };
  }
  std::string pendingAnswers;

  int MorePrompts(const std::string& sent) {
    int n = 0;
    // Searching resumes one byte past each match, so every "More [" is counted once.
    for (std::size_t at = 0; (at = sent.find("More [", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(DisplayFileTest, TwentyFourLinesGiveOneMorePromptThenThePause) {
  StartRemoteCaller(0);
  WriteLines("page.txt", 24);
  AnswerWhenAsked("yx");  // Y at the More prompt, any key at the end
  DisplayFile("page.txt", 1, 1);
  std::string sent = TakeRemoteOutput();
  EXPECT_EQ(MorePrompts(sent), 1);
  EXPECT_NE(sent.find("line 24\r\nMore [Y]es, [N]o, [C]ontinous? y"), std::string::npos);
  EXPECT_NE(sent.find("Press [ANY KEY] to continue:x"), std::string::npos);
}

TEST_F(DisplayFileTest, MoreAnswers) {
  struct Case {
    const char* answers;
    int lastLine;
    int prompts;
  } cases[] = {{"nx", 24, 1}, {"cx", 60, 1}, {"yyx", 60, 2}, {"qqx", 60, 2}};
  for (const auto& c : cases) {
    StartRemoteCaller(0);
    WriteLines("long.txt", 60);
    AnswerWhenAsked(c.answers);
    DisplayFile("long.txt", 1, 1);
    std::string sent = TakeRemoteOutput();
    EXPECT_EQ(MorePrompts(sent), c.prompts) << c.answers;
    std::string last = "line " + std::to_string(c.lastLine) + "\r\n";
    std::string after = "line " + std::to_string(c.lastLine + 1) + "\r\n";
    EXPECT_NE(sent.find(last), std::string::npos) << c.answers;
    EXPECT_EQ(sent.find(after), std::string::npos) << c.answers;
  }
}

TEST_F(DisplayFileTest, ABlankOrCtrlXStopsAfterTheCurrentLine) {
  for (const char* stop : {" ", "\x18"}) {
    StartRemoteCaller(0);
    WriteLines("long.txt", 60);
    CallerTypes(stop);
    DisplayFile("long.txt", 1, 0);
    std::string sent = TakeRemoteOutput();
    EXPECT_NE(sent.find("line 1\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("line 2\r\n"), std::string::npos);
  }
  StartLocalCaller(0);
  WriteLines("long.txt", 60);
  // On the local keyboard, Ctrl-X leaves row 2 of the screen blank.
  fake.keyboard.Type("\x18");
  DisplayFile("long.txt", 1, 0);
  EXPECT_EQ(ScreenRow(2).substr(0, 6), "      ");
}

TEST_F(DisplayFileTest, MacrosInAFileAct) {
  StartRemoteCaller(1);
  WriteFile("m.txt", "first\r\n@CLS@second\r\n@MORE@third\r\n");
  // N answers the prompt raised by @MORE@, and @CLS@ sends a form feed and clears the local
  // screen, so "second" lands on row 1.
  AnswerWhenAsked("n");
  DisplayFile("m.txt", 1, 0);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("\fsecond"), std::string::npos);
  EXPECT_NE(sent.find("third"), std::string::npos);  // the More answer of @MORE@ is not used
  EXPECT_EQ(ScreenRow(1).substr(0, 6), "second");
}

// The file is read in large pieces and split at each LF: a CR before it
// goes, an empty line is a line, a last line without its LF still counts
// and nothing after the last LF is no line, whatever the piece boundaries.
TEST_F(DisplayFileTest, LinesAreSplitAsTheFileHasThem) {
  const std::string longLine(70000, 'w');  // longer than a piece of the file
  struct Case {
    std::string file;
    std::string sent;
  } cases[] = {
      {"a\r\nb\n\nc", "a\r\nb\r\n\r\nc\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"", ""},
      {"x\r", "x\r\n"},
      {longLine + "\n" + longLine, longLine + "\r\n" + longLine + "\r\n"},
      {std::string(65535, 'p') + "\nq", std::string(65535, 'p') + "\r\nq\r\n"},
  };
  // Pause and end-wait are 0, so the output holds only the lines, each ending in CR LF.
  for (const Case& c : cases) {
    StartRemoteCaller(0);
    WriteFile("split.txt", c.file);
    DisplayFile("split.txt", 0, 0);
    EXPECT_EQ(TakeRemoteOutput(), c.sent) << c.file.substr(0, 20);
  }
}

TEST_F(DisplayFileTest, AMissingFileSaysSoAndStillPauses) {
  StartRemoteCaller(0);
  AnswerWhenAsked("x");
  // The not-found message carries a bell, and the end pause still follows it.
  DisplayFile("nothere.txt", 1, 1);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("File not found - Please report to sysop!\a\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Press [ANY KEY]"), std::string::npos);
}

TEST_F(DisplayFileTest, CarrierLostInAListingClosesTheDoor) {
  StartRemoteCaller(0);
  WriteLines("long.txt", 60);
  duringWait = [&] { DropCarrier(); };  // while the More prompt waits for a key
  int code = RunUntilExit([] { DisplayFile("long.txt", 1, 1); });
  EXPECT_EQ(code, 0);
  std::string sent = TakeRemoteOutput();
  EXPECT_EQ(sent.find("Closing Door"), std::string::npos);
  bool shown = false;
  for (int row = 1; row <= 23; ++row) shown |= ScreenRow(row).find("Carrier Dropped...") != std::string::npos;
  EXPECT_TRUE(shown);
}

}  // namespace
