// A whole visit as a caller makes it, for an ANSI and a plain-text caller
// from each kind of drop file: the menus, the catalogue listed and paged,
// one cheat shown, the survey answered and left empty, and the way back to
// the BBS with the drop file written back.
#include <gtest/gtest.h>

#include <cstring>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;  // seconds for any one step, generous for slow machines

struct CallerCase {
  DropKind kind;
  bool ansi;
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << KindName(c.kind) << (c.ansi ? " ANSI" : " plain"); }

std::string CaseName(const ::testing::TestParamInfo<CallerCase>& info) {
  return KindName(info.param.kind) + (info.param.ansi ? "Ansi" : "Plain");
}

const char* const kQuestions[12] = {"What is your name?",
                                    "What is your address? Line 1/2:",
                                    "What is your address? Line 2/2:",
                                    "What is your city, state, & zip",
                                    "How old are you?",
                                    "Do you own a 28.8k modem?",
                                    "How many games do you buy in a month?",
                                    "What is your FAVORITE game of all time?",
                                    "What is your LEAST FAVORITE game of all time?",
                                    "Comments/Suggestions - Line 1 of 3 ",
                                    "Comments/Suggestions - Line 2 of 3 ",
                                    "Comments/Suggestions - Line 3 of 3 "};
const char* const kLabels[12] = {"Name: ", "Adr1: ", "Adr2: ", "Adr3: ", " Age: ", " 288: ",
                                 "InMo: ", " Fav: ", "LFav: ", "Com1: ", "Com2: ", "Com3: "};
// Some answers end with CR LF, as many terminals send Enter: still one Enter.
const char* const kAnswers[12] = {"Ann Example", "12 Main St", "Apt 4", "Salem, OR 97301", "17", "Y",
                                  "3", "Doom", "Pong", "Great door", "More cheats", "Thanks"};

uint16_t Word(const std::string& bytes, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::string Field(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// The FTS-0001 header of a survey message from this node to the survey desk.
void ExpectMessageHeader(const std::string& msg) {
  ASSERT_GE(msg.size(), 360u);
  EXPECT_EQ(Field(msg, 0, 36), "SysOp");
  EXPECT_EQ(msg.substr(5, 31), std::string(31, '\0'));
  EXPECT_EQ(Field(msg, 36, 36), "HINTORA Survey Desk");
  EXPECT_EQ(Field(msg, 72, 72), "HINTORA Survey Response");
  std::string date = msg.substr(144, 20);
  EXPECT_TRUE(date.size() == 20 && std::isdigit(static_cast<unsigned char>(date[0])) && date[2] == ' ' &&
              date[6] == ' ' && date.substr(9, 2) == "  " && date[13] == ':' && date[16] == ':' && date[19] == ' ')
      << date;
  EXPECT_EQ(Word(msg, 164), 0);    // times read
  EXPECT_EQ(Word(msg, 166), 45);   // destination node
  EXPECT_EQ(Word(msg, 168), 200);  // origin node
  EXPECT_EQ(Word(msg, 172), 100);  // origin net
  EXPECT_EQ(Word(msg, 174), 396);  // destination net
  EXPECT_EQ(Word(msg, 176), 1);    // destination zone
  EXPECT_EQ(Word(msg, 178), 1);    // origin zone
  EXPECT_EQ(Word(msg, 186), 129);  // private + kill/sent
  EXPECT_EQ(Word(msg, 188), 0);
}

std::string ExpectedBody(const Node& node, bool answered) {
  std::string body = "--- HINTORA Survey Response ---\r\rUser: " + node.userName +
                     " BBS: The Example BBS HntDr: 2.0a\r\r";
  for (int i = 0; i < 12; ++i) body += std::string(kLabels[i]) + (answered ? kAnswers[i] : "") + "\r";
  return body;
}

class CallerSession : public ::testing::TestWithParam<CallerCase> {
 protected:
  void SetUp() override {
    NodeSetup setup;
    setup.kind = GetParam().kind;
    setup.ansi = GetParam().ansi;
    node = LayOutNode(scratch.path(), setup);
  }
  bool ansi() const { return GetParam().ansi; }
  std::size_t Mark() const { return door->callerBytes().size(); }
  // Waits for text after the mark; on failure the test stops with the tail.
  ::testing::AssertionResult Sees(const std::string& text, std::size_t from) {
    if (door->WaitForCaller(text, kWait, from)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" after byte " << from << "; got:\n"
                                         << Tail(door->callerBytes());
  }
  std::string MenuEnd() const { return ansi() ? "\x1b[0m\r\n" : "press ENTER "; }

  void ToCheatMenu() {
    std::size_t mark = Mark();
    ChooseItem(*door, ansi(), 1);
    ASSERT_TRUE(Sees("3) Quit to main menu", mark));
    ASSERT_TRUE(Sees(MenuEnd(), mark));
  }

  // Lists the catalogue, answers the More prompt and checks the page.
  void ListAndAnswer(const std::string& answer, bool restShown) {
    std::size_t mark = Mark();
    ChooseItem(*door, ansi(), 1);
    ASSERT_TRUE(Sees("ontinous? ", mark));
    TerminalScreen screen;
    screen.Feed(door->callerBytes());
    EXPECT_TRUE(RowBegins(screen, 1, "  1 Doom - god mode and weapons              "));
    EXPECT_TRUE(RowBegins(screen, 24, " 24 Sonic the Hedgehog - level select"));
    EXPECT_TRUE(RowBegins(screen, 25, "More [Y]es, [N]o, [C]ontinous? "));
    if (ansi()) {
      EXPECT_EQ(screen.Foreground(25, 7), kAnsiLightRed);  // the answer letters
      EXPECT_EQ(screen.Foreground(25, 1), kAnsiYellow);
    }
    mark = Mark();
    door->CallerTypes(answer);
    ASSERT_TRUE(Sees("Press [", mark));
    std::string after = door->callerBytes().substr(mark);
    EXPECT_EQ(after.find(" 25 Tetris - hard start") != std::string::npos, restShown) << Tail(after);
    EXPECT_EQ(after.find(" 31 A title line that begins with a hash") != std::string::npos, restShown);
    EXPECT_EQ(after.find("More ["), std::string::npos);  // 31 lines: one More prompt only
    mark = Mark();
    door->CallerTypes("x");
    ASSERT_TRUE(Sees("3) Quit to main menu", mark));
    ASSERT_TRUE(Sees(MenuEnd(), mark));
  }

  void AnswerSurvey(bool answered) {
    std::size_t mark = Mark();
    ChooseItem(*door, ansi(), 2);
    ASSERT_TRUE(Sees("Please answer as truthfully as possible.", mark));
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(Sees(kQuestions[i], mark));
      if (i == 0) {
        // Wait until the field is drawn (the cursor back inside it, or the
        // plain " ? " after the hint), then look at it.
        if (ansi()) {
          const std::string field = "What is your name? (" + std::string(40, ' ') + ")";
          const int inside = static_cast<int>(std::strlen("What is your name? (")) + 1;
          std::string row;
          int column = 0;
          for (int tries = 0; tries < static_cast<int>(kWait / 0.05); ++tries) {
            TerminalScreen screen;
            screen.Feed(door->callerBytes());
            row = screen.Row(screen.Cursor().first);
            column = screen.Cursor().second;
            if (row.find(field) != std::string::npos && column == inside) break;
            door->Pump(0.05);
          }
          EXPECT_NE(row.find(field), std::string::npos) << row;
          EXPECT_EQ(column, inside);
        } else {
          ASSERT_TRUE(Sees(" ? ", mark));
          TerminalScreen screen;
          screen.Feed(door->callerBytes());
          std::string row = screen.Row(screen.Cursor().first);
          EXPECT_EQ(row.find('('), std::string::npos) << row;
        }
      }
      mark = Mark();
      std::string enter = (i % 2 == 0) ? "\r\n" : "\r";
      door->CallerTypes((answered ? std::string(kAnswers[i]) : "") + enter);
      if (answered) {
        ASSERT_TRUE(Sees(kAnswers[i], mark));
      }
    }
    ASSERT_TRUE(Sees("Press ENTER to continue...", mark));
    mark = Mark();
    door->CallerTypes("\r");
    ASSERT_TRUE(Sees("HINTORA - View the Cheat list", mark));
    ASSERT_TRUE(Sees(MenuEnd(), mark));
  }

  ScratchDirectory scratch;
  Node node;
  std::unique_ptr<DoorProcess> door;
};

TEST_P(CallerSession, MenusCatalogueSurveyAndBackToTheBbs) {
  door = std::make_unique<DoorProcess>(RunFor(node));
  ASSERT_TRUE(Sees(MenuEnd(), 0));

  // The main menu's exact bytes and its layout on the caller's screen.
  EXPECT_EQ(door->callerBytes(), ansi() ? kAnsiMainMenu : kPlainMainMenu);
  {
    TerminalScreen screen;
    screen.Feed(door->callerBytes());
    EXPECT_TRUE(RowBegins(screen, 1, "HINTORA - View the Cheat list from your favorite BBS"));
    EXPECT_TRUE(RowBegins(screen, 4, "1) View a game cheat"));
    EXPECT_TRUE(RowBegins(screen, 6, "3) Quit back to the BBS"));
    if (ansi()) {
      EXPECT_TRUE(RowBegins(screen, 7, "Use + and - keys to scroll - Press ENTER to select 1"));
      EXPECT_EQ(screen.Background(4, 1), kAnsiBlue);  // the bar on item 1
      EXPECT_EQ(screen.Background(5, 1), 0);
    }
  }

  // Moving about the menu: the bar follows "+" and "-"; a digit typed after
  // the "1" makes "13", which names no item, so Enter does nothing.
  if (ansi()) {
    std::size_t mark = Mark();
    door->CallerTypes("+");
    ASSERT_TRUE(Sees("\x1b[1;32;44m2) Enter your survey responses", mark));
    mark = Mark();
    door->CallerTypes("-");
    ASSERT_TRUE(Sees("\x1b[1;32;44m1) View a game cheat", mark));
    mark = Mark();
    door->CallerTypes("3\r");
    ASSERT_TRUE(Sees("13", mark));
    door->Pump(0.5);
    EXPECT_EQ(door->callerBytes().find("View Cheat Mode", mark), std::string::npos);
    door->CallerTypes("\b\b");  // back to an empty number; "1" and Enter follow
    door->CallerTypes("1\r");
    ASSERT_TRUE(Sees("3) Quit to main menu", mark));
    ASSERT_TRUE(Sees(MenuEnd(), mark));
  } else {
    std::size_t mark = Mark();
    door->CallerTypes("7\r");  // no such item: the question waits for another number
    door->Pump(0.5);
    EXPECT_EQ(door->callerBytes().find("View Cheat Mode", mark), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(ToCheatMenu());
  }
  EXPECT_NE(CallerScreen(*door).find("HINTORA - View Cheat Mode"), std::string::npos);

  // The catalogue of 31 cheats: one More prompt, answered each way.
  ASSERT_NO_FATAL_FAILURE(ListAndAnswer("Y", true));
  ASSERT_NO_FATAL_FAILURE(ListAndAnswer("N", false));
  ASSERT_NO_FATAL_FAILURE(ListAndAnswer("c", true));

  // One cheat by its number, then Enter alone at the question.
  std::size_t mark = Mark();
  ChooseItem(*door, ansi(), 2);
  ASSERT_TRUE(Sees("Which cheat number would you like to view?", mark));
  door->Pump(0.2);
  mark = Mark();
  door->CallerTypes("12\r");
  ASSERT_TRUE(Sees("Press [", mark));
  {
    TerminalScreen screen;
    screen.Feed(door->callerBytes());
    EXPECT_TRUE(RowBegins(screen, 1, "Hold Shift and type FUND for $10,000 more."));
    EXPECT_TRUE(RowBegins(screen, 2, "Beware: do it too often and an earthquake follows"));
    EXPECT_TRUE(RowBegins(screen, 3, "In SimCity 2"));
  }
  mark = Mark();
  door->CallerTypes(" ");
  ASSERT_TRUE(Sees("3) Quit to main menu", mark));
  ASSERT_TRUE(Sees(MenuEnd(), mark));
  mark = Mark();
  ChooseItem(*door, ansi(), 2);
  ASSERT_TRUE(Sees("Which cheat number", mark));
  door->Pump(0.2);
  mark = Mark();
  door->CallerTypes("\r");
  ASSERT_TRUE(Sees("3) Quit to main menu", mark));
  ASSERT_TRUE(Sees(MenuEnd(), mark));
  EXPECT_EQ(door->callerBytes().find("Press [", mark), std::string::npos);
  mark = Mark();
  ChooseItem(*door, ansi(), 3);
  ASSERT_TRUE(Sees("HINTORA - View the Cheat list", mark));
  ASSERT_TRUE(Sees(MenuEnd(), mark));

  // The survey, answered in full and then left empty: two messages.
  ASSERT_NO_FATAL_FAILURE(AnswerSurvey(true));
  ASSERT_NO_FATAL_FAILURE(AnswerSurvey(false));
  EXPECT_EQ(MessageFiles(node.netmail), (std::vector<std::string>{"1.msg", "2.msg"}));
  for (int n = 1; n <= 2; ++n) {
    std::string msg = ReadFile(node.netmail + std::to_string(n) + ".msg");
    ExpectMessageHeader(msg);
    std::string body = ExpectedBody(node, n == 1);
    ASSERT_GE(msg.size(), 190 + body.size());
    EXPECT_EQ(msg.substr(190, body.size()), body);
    std::string rest = msg.substr(190 + body.size());
    EXPECT_EQ(rest, std::string(rest.size(), '\0'));
  }

  // Back to the BBS.
  mark = Mark();
  ChooseItem(*door, ansi(), 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  const std::string& bytes = door->callerBytes();
  std::string closing = ansi() ? kAnsiClosing : kPlainClosing;
  ASSERT_GE(bytes.size(), closing.size());
  EXPECT_EQ(bytes.substr(bytes.size() - closing.size()), closing) << Tail(bytes);
  ExpectWrittenBack(node);
  EXPECT_EQ(SessionMembers(door->pid()), 0);
  EXPECT_EQ(door->errorBytes(), "");
}

// The sysop has switched the survey off: the caller is told so, and no
// message is written.
TEST_P(CallerSession, DisabledSurvey) {
  NodeSetup setup = node.setup;
  setup.zone = -1;
  node = LayOutNode(scratch.path(), setup);
  door = std::make_unique<DoorProcess>(RunFor(node));
  ASSERT_TRUE(Sees(MenuEnd(), 0));
  std::size_t mark = Mark();
  ChooseItem(*door, ansi(), 2);
  ASSERT_TRUE(Sees("Your sysop has disabled this option.", mark));
  ASSERT_TRUE(Sees("Press ENTER to continue...", mark));
  EXPECT_EQ(door->callerBytes().find("Please answer", mark), std::string::npos);
  mark = Mark();
  door->CallerTypes("\r");
  ASSERT_TRUE(Sees(MenuEnd(), mark));
  ChooseItem(*door, ansi(), 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_TRUE(MessageFiles(node.netmail).empty());
  ExpectWrittenBack(node);
}

std::vector<CallerCase> AllCases() {
  std::vector<CallerCase> cases;
  for (DropKind kind : {DropKind::kPcb14, DropKind::kPcb12, DropKind::kDoorSys, DropKind::kCallinfo, DropKind::kDorinfo})
    for (bool ansi : {true, false}) cases.push_back({kind, ansi});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Callers, CallerSession, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
