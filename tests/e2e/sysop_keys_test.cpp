// The sysop at the console steps in: chat both ways, a shell and back, the
// caller sent back, and the flag keys on the status line and in the drop
// file. Keys arrive as a terminal sends them (xterm sequences).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;

const std::string kF3 = "\x1bOR";
const std::string kF4 = "\x1bOS";
const std::string kF5 = "\x1b[15~";
const std::string kF7 = "\x1b[18~";
const std::string kF8 = "\x1b[19~";
const std::string kF10 = "\x1b[21~";
const std::string kAltX = "\x1bx";
const std::string kAltN = "\x1bn";
const std::string kEscape = "\x1b";

bool FileExistsAt(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string ConsoleRow(const DoorProcess& door, int row) {
  TerminalScreen screen;
  screen.Feed(door.consoleBytes(), false);
  return screen.Row(row);
}

// Waits until a row of the rendered console satisfies `fits`.
::testing::AssertionResult ConsoleRowBecomes(DoorProcess& door, int row,
                                             const std::function<bool(const std::string&)>& fits) {
  for (int i = 0; i < static_cast<int>(kWait / 0.05); ++i) {
    if (fits(ConsoleRow(door, row))) return ::testing::AssertionSuccess();
    door.Pump(0.05);
  }
  return ::testing::AssertionFailure() << "row " << row << " stays \"" << ConsoleRow(door, row) << "\"";
}

// The flag letters in the brackets at column 40 of the first status row.
std::string FlagLetters(const std::string& row) {
  if (row.size() < 46 || row[39] != '(') return "?" + row;
  return row.substr(40, row.find(')', 40) - 40);
}

class SysopKeys : public ::testing::Test {
 protected:
  void Start(DropKind kind, bool ansi = true, std::vector<std::pair<std::string, std::string>> environment = {}) {
    NodeSetup setup;
    setup.kind = kind;
    setup.ansi = ansi;
    node = LayOutNode(scratch.path(), setup);
    DoorRun run = RunFor(node, /*console=*/true);
    run.environment = environment;
    door = std::make_unique<DoorProcess>(run);
  }
  ::testing::AssertionResult Sees(const std::string& text, std::size_t from) {
    if (door->WaitForCaller(text, kWait, from)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "caller: no \"" << text << "\"; got:\n" << Tail(door->callerBytes());
  }
  ::testing::AssertionResult ConsoleSees(const std::string& text) {
    if (WaitForConsoleText(*door, text, kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "console: no \"" << text << "\"; shows:\n"
                                         << ConsoleText(*door) << "\nlast bytes:\n" << Tail(door->consoleBytes());
  }
  std::size_t CallerMark() const { return door->callerBytes().size(); }
  std::size_t ConsoleMark() const { return door->consoleBytes().size(); }

  ScratchDirectory scratch;
  Node node;
  std::unique_ptr<DoorProcess> door;
};

struct FlagStep {
  std::string name;
  std::string key;
  std::string letters;  // in the brackets at column 40
  char nextFlag;        // after the start time on the second row: 'X', 'N' or ' '
};

// The flag keys at the main menu, one after another: each shows on the
// status line at once and the last state goes back in PCBOARD.SYS.
TEST_F(SysopKeys, FlagKeysShowOnTheStatusLineAndGoBackToTheBbs) {
  Start(DropKind::kPcb14);
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  ASSERT_TRUE(ConsoleRowBecomes(*door, 24, [](const std::string& row) { return FlagLetters(row) == "B"; }));
  std::string row24 = ConsoleRow(*door, 24);
  EXPECT_EQ(row24.substr(2, 23), " (38400) JOHN Q PUBLIC ") << row24;
  EXPECT_EQ(row24.substr(45, 4), "(GR)");
  EXPECT_EQ(row24.substr(61, 11), "Timeleft : ");
  std::string row25 = ConsoleRow(*door, 25);
  EXPECT_EQ(row25.substr(0, 12), " Lintel 4.0B");
  EXPECT_NE(row25.find("HINTORA 2.0a"), std::string::npos);
  EXPECT_EQ(row25[72], ' ');

  const FlagStep steps[] = {{"F3 printer on", kF3, "PB", ' '},      {"F4 page bell off", kF4, "P", ' '},
                            {"F7 caller alarm on", kF7, "PA", ' '},   {"F3 printer off", kF3, "A", ' '},
                            {"F3 printer on", kF3, "PA", ' '},        {"Alt-X exit after call", kAltX, "PA", 'X'},
                            {"Alt-N sysop next", kAltN, "PA", 'N'},   {"Alt-N again: neither", kAltN, "PA", ' '},
                            {"Alt-N sysop next again", kAltN, "PA", 'N'}};
  for (const FlagStep& step : steps) {
    SCOPED_TRACE(step.name);
    door->SysopTypes(step.key);
    ASSERT_TRUE(ConsoleRowBecomes(*door, 24, [&](const std::string& row) { return FlagLetters(row) == step.letters; }));
    ASSERT_TRUE(ConsoleRowBecomes(*door, 25, [&](const std::string& row) { return row[72] == step.nextFlag; }));
  }
  // The caller saw none of it.
  EXPECT_EQ(door->callerBytes(), kAnsiMainMenu);

  ChooseItem(*door, true, 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  std::string record = ReadFile(node.dropFile);
  ASSERT_EQ(record.size(), 128u);
  EXPECT_EQ(record.substr(0, 9), "-1-10 -1N");  // display and printer on, bell off, alarm on, sysop next
}

// Alt-X alone goes back as "X"; DOOR.SYS carries the three flags.
TEST_F(SysopKeys, FlagsInDoorSys) {
  Start(DropKind::kDoorSys);
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  ASSERT_TRUE(ConsoleRowBecomes(*door, 24, [](const std::string& row) { return FlagLetters(row) == "BA"; }));
  door->SysopTypes(kF3 + kF4 + kF7);
  ASSERT_TRUE(ConsoleRowBecomes(*door, 24, [](const std::string& row) { return FlagLetters(row) == "P"; }));
  ChooseItem(*door, true, 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  auto lines = CrLfLines(ReadFile(node.dropFile));
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[5], "Y");
  EXPECT_EQ(lines[6], "Y");
  EXPECT_EQ(lines[7], "N");
  EXPECT_EQ(lines[8], "N");
}

TEST_F(SysopKeys, AltXGoesBackAsX) {
  Start(DropKind::kPcb12);
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  door->SysopTypes(kAltX);
  ASSERT_TRUE(ConsoleRowBecomes(*door, 25, [](const std::string& row) { return row[72] == 'X'; }));
  ChooseItem(*door, true, 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_EQ(ReadFile(node.dropFile).substr(8, 2), "X ");
}

// F8 sends the caller back to the BBS at once.
TEST_F(SysopKeys, F8SendsTheCallerBack) {
  Start(DropKind::kDorinfo, /*ansi=*/false);
  ASSERT_TRUE(Sees("press ENTER ", 0));
  std::size_t mark = CallerMark();
  door->SysopTypes(kF8);
  ASSERT_TRUE(Sees("Sysop requested you return to The Example BBS...", mark));
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_NE(door->callerBytes().find(kPlainClosing, mark), std::string::npos) << Tail(door->callerBytes());
  EXPECT_NE(door->consoleBytes().find("Sysop requested you return"), std::string::npos);
  EXPECT_EQ(CrLfLines(ReadFile(node.dropFile)).size(), 12u);
  EXPECT_EQ(SessionMembers(door->pid()), 0);
}

// F10 at a question: both sides type, each in its colour, Escape ends the
// chat, and the question comes back with what the caller had typed.
TEST_F(SysopKeys, ChatBothWaysAndEscape) {
  Start(DropKind::kDoorSys);
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  std::size_t mark = CallerMark();
  ChooseItem(*door, true, 2);
  ASSERT_TRUE(Sees("What is your name?", mark));
  door->Pump(0.2);
  door->CallerTypes("Ann");
  ASSERT_TRUE(Sees("Ann", mark));

  mark = CallerMark();
  door->SysopTypes(kF10);
  ASSERT_TRUE(Sees("Sysop started chat at ", mark));
  ASSERT_TRUE(Sees("Hello, Jo Caller. This is Sam Sysop. ", mark));
  ASSERT_TRUE(ConsoleSees("Hello, Jo Caller. This is Sam Sysop."));

  // The sysop's keys in light green, the caller's in light cyan, on both
  // screens.
  mark = CallerMark();
  door->SysopTypes("hi");
  ASSERT_TRUE(Sees("\x1b[1;32;40mh\x1b[1;32;40mi", mark));
  ASSERT_TRUE(ConsoleSees("This is Sam Sysop. hi"));
  mark = CallerMark();
  door->CallerTypes("yo\x1b");  // the caller's Escape is an ordinary key
  ASSERT_TRUE(Sees("\x1b[1;36;40my\x1b[1;36;40mo", mark));
  ASSERT_TRUE(ConsoleSees("This is Sam Sysop. hiyo"));
  door->Pump(0.3);
  EXPECT_EQ(door->callerBytes().find("Sysop ended chat", mark), std::string::npos);

  mark = CallerMark();
  door->SysopTypes(kEscape);
  ASSERT_TRUE(Sees("Sysop ended chat at ", mark));
  // The question's input goes on where it was: what the caller had typed is
  // shown again (the question itself was printed before the input began).
  ASSERT_TRUE(Sees("\x1b[1;36;40mAnn", mark));
  door->Pump(0.2);
  {
    TerminalScreen screen;
    screen.Feed(door->callerBytes());
    auto [row, column] = screen.Cursor();
    EXPECT_TRUE(RowBegins(screen, row, "Ann")) << screen.Text();
    EXPECT_EQ(column, 4);
  }
  // The answer goes on from "Ann"; the chat's words are not in it.
  door->CallerTypes(" B\r");
  for (int i = 1; i < 12; ++i) {
    door->Pump(0.1);
    door->CallerTypes("\r");
  }
  ASSERT_TRUE(Sees("Press ENTER to continue...", mark));
  std::string msg = ReadFile(node.netmail + "1.msg");
  EXPECT_NE(msg.find("\rName: Ann B\rAdr1: \r"), std::string::npos);
  door->CallerTypes("\r");
  door->Pump(0.3);
  ChooseItem(*door, true, 3);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
}

// F5 leaves the door for the sysop's shell; the caller waits, and the
// local screen comes back as it was.
TEST_F(SysopKeys, ShellAndBackWithTheScreenAsItWas) {
  std::string shell = scratch.path() + "/shell.sh";
  WriteFile(shell, "#!/bin/sh\necho in the sysop shell\nls \"$PWD\" > \"$PWD/shell-ran\"\nexit 0\n");
  ::chmod(shell.c_str(), 0755);
  Start(DropKind::kDoorSys, true, {{"SHELL", shell}});
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  door->Pump(0.3);
  std::size_t mark = CallerMark();
  std::size_t consoleMark = ConsoleMark();
  door->SysopTypes(kF5);
  ASSERT_TRUE(Sees("Sysop has exited to DOS, please wait...", mark));
  // The shell's own output flashes by before the door's screen returns.
  ASSERT_TRUE(door->WaitForConsole("in the sysop shell", kWait, consoleMark));
  ASSERT_TRUE(Sees("Thank you for waiting!", mark));
  ASSERT_TRUE(ConsoleSees("Thank you for waiting!"));
  door->Pump(0.3);
  // The saved screen was this node's own file while the shell ran, and is
  // gone afterwards.
  std::smatch found;
  std::string listed = ReadFile(scratch.path() + "/shell-ran");
  ASSERT_TRUE(std::regex_search(listed, found, std::regex("LN40-" + std::to_string(door->pid()) + "-[0-9a-z]{12}\\.BSV")))
      << listed;
  EXPECT_FALSE(FileExistsAt(scratch.path() + "/" + found.str()));

  // The console before the shell (up to the line that announced it) and
  // after: the door's window and status line are back; the shell's text
  // is gone.
  std::string before = door->consoleBytes().substr(0, consoleMark);
  TerminalScreen was, now;
  was.Feed(before, false);
  now.Feed(door->consoleBytes(), false);
  for (int row = 1; row <= 23; ++row) {
    if (now.Row(row).find("Sysop has exited") != std::string::npos) break;
    EXPECT_EQ(now.Row(row), was.Row(row)) << "row " << row << "\n" << now.Text();
  }
  EXPECT_EQ(now.Text().find("in the sysop shell"), std::string::npos) << now.Text();
  EXPECT_EQ(now.Row(24), was.Row(24));
  EXPECT_EQ(now.Row(25).substr(0, 72), was.Row(25).substr(0, 72));
  EXPECT_EQ(now.Foreground(24, 10), was.Foreground(24, 10));
  EXPECT_EQ(now.Background(24, 10), was.Background(24, 10));

  // The caller carries on as before.
  mark = CallerMark();
  ChooseItem(*door, true, 3);
  ASSERT_TRUE(Sees("Returning you to", mark));
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_EQ(SessionMembers(door->pid()), 0);
}

// The BBS ends the door while the sysop is in the shell (a SIGTERM at its
// time-out): the shell is hung up and the call closes as a lost carrier,
// instead of the door waiting until the sysop leaves the shell.
TEST_F(SysopKeys, SigtermWhileTheShellRunsStillEndsTheCall) {
  std::string shell = scratch.path() + "/shell.sh";
  WriteFile(shell, "#!/bin/sh\necho in the sysop shell\nexec sleep 600\n");
  ::chmod(shell.c_str(), 0755);
  Start(DropKind::kDoorSys, true, {{"SHELL", shell}});
  ASSERT_TRUE(Sees("\x1b[0m\r\n", 0));
  door->Pump(0.3);
  std::size_t consoleMark = ConsoleMark();
  door->SysopTypes(kF5);
  ASSERT_TRUE(door->WaitForConsole("in the sysop shell", kWait, consoleMark));
  door->Signal(SIGTERM);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_NE(ReadFile(scratch.path() + "/hintora.log").find("Signal received: the call ends as on a lost carrier"),
            std::string::npos);
  EXPECT_EQ(SessionMembers(door->pid()), 0) << "the shell outlived the door";
  ExpectWrittenBack(node, /*carrierLost=*/true);
}

}  // namespace
