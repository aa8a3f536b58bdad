// The door in local mode as `make run` starts it: the bundled example's
// configuration with LOCAL, the sysop playing the caller at the console.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;

struct LocalCase {
  std::string name;
  std::string typedName;
  std::string ansiAnswer;
  std::string userName;  // as the status line shows it
  std::string mode;      // the display mode in brackets
};

void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.name; }

class LocalMode : public ::testing::TestWithParam<LocalCase> {
 protected:
  LocalMode() {
    namespace fs = std::filesystem;
    directory = scratch.path() + "/examples";
    fs::copy(HINTORA_EXAMPLES, directory, fs::copy_options::recursive);
  }
  ::testing::AssertionResult Shows(const std::string& text) {
    if (WaitForConsoleText(*door, text, kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "console: no \"" << text << "\"; shows:\n" << ConsoleText(*door);
  }
  // Waits until a row of the rendered console satisfies `fits`.
  bool RowBecomes(int row, const std::function<bool(const std::string&)>& fits) {
    for (int i = 0; i < static_cast<int>(kWait / 0.05); ++i) {
      if (fits(Row(row))) return true;
      door->Pump(0.05);
    }
    return fits(Row(row));
  }
  std::string Row(int row) {
    TerminalScreen screen;
    screen.Feed(door->consoleBytes(), false);
    return screen.Row(row);
  }

  ScratchDirectory scratch;
  std::string directory;
  std::unique_ptr<DoorProcess> door;
};

TEST_P(LocalMode, LoginMenusAndClosing) {
  const LocalCase& c = GetParam();
  std::string dropBefore = ReadFile(directory + "/DOOR.SYS");
  DoorRun run;
  run.args = {"door.cfg", "LOCAL"};
  run.directory = directory;
  run.console = true;
  run.callerLine = false;
  door = std::make_unique<DoorProcess>(run);

  // The login questions, with the console's own line input.
  ASSERT_TRUE(Shows("Please enter your full complete name?"));
  EXPECT_EQ(Row(1).substr(0, 38), "Please enter your full complete name? ");
  door->SysopTypes(c.typedName + "\r");
  ASSERT_TRUE(Shows("Do you want ANSI graphics (Y/N)?"));
  door->SysopTypes(c.ansiAnswer + "\r");

  // The main menu in the main window and the status line below it.
  ASSERT_TRUE(Shows("3) Quit back to the BBS"));
  ASSERT_TRUE(Shows(c.mode == "GR" ? "Use + and - keys to scroll" : "Type the number of your selection"));
  // The status line is drawn at the screen's next tick: wait for it.
  ASSERT_TRUE(RowBecomes(24, [&](const std::string& row) {
    return row.size() > 72 && row.substr(45, c.mode.size() + 2) == "(" + c.mode + ")";
  })) << Row(24);
  std::string row24 = Row(24);
  EXPECT_EQ(row24.substr(2, 10 + c.userName.size()), " (Local) " + c.userName + " ") << row24;
  EXPECT_EQ(row24.substr(39, 4), "(BA)") << row24;  // page bell and caller alarm on
  EXPECT_EQ(row24.substr(45, c.mode.size() + 2), "(" + c.mode + ")") << row24;
  int minutes = std::atoi(row24.substr(72).c_str());
  EXPECT_GE(minutes, 495);
  EXPECT_LE(minutes, 500);
  EXPECT_NE(Row(1).find("HINTORA - View the Cheat list from your favorite BBS"), std::string::npos);

  // The catalogue from the console's keys.
  bool ansi = c.mode == "GR";
  auto choose = [&](int n) { door->SysopTypes(ansi ? "\b" + std::to_string(n) + "\r" : std::to_string(n) + "\r"); };
  choose(1);
  ASSERT_TRUE(Shows("HINTORA - View Cheat Mode"));
  ASSERT_TRUE(Shows("3) Quit to main menu"));
  door->Pump(0.3);
  choose(1);
  ASSERT_TRUE(Shows("More [Y]es, [N]o, [C]ontinous?"));
  door->SysopTypes("c");
  ASSERT_TRUE(Shows("Press [ANY KEY] to continue:"));
  ASSERT_TRUE(Shows(" 31 A title line that begins with a hash"));
  door->SysopTypes(" ");
  ASSERT_TRUE(Shows("3) Quit to main menu"));
  door->Pump(0.3);
  choose(3);
  ASSERT_TRUE(Shows("3) Quit back to the BBS"));
  door->Pump(0.3);
  choose(3);

  // The closing messages at the console; no drop file is written.
  ASSERT_TRUE(Shows("Closing Door . . . Click!"));
  ASSERT_TRUE(Shows("Returning you to The Example BBS . . . Please wait . . ."));
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_EQ(ReadFile(directory + "/DOOR.SYS"), dropBefore);
  EXPECT_NE(ReadFile(directory + "/cheat.$$$").find(" 31 A title line"), std::string::npos);
  EXPECT_EQ(SessionMembers(door->pid()), 0);
}

INSTANTIATE_TEST_SUITE_P(Logins, LocalMode,
                         ::testing::Values(LocalCase{"Ansi", "jo tester", "y", "JO TESTER", "GR"},
                                           LocalCase{"PlainText", "Sam", "n", "SAM", "NGR"},
                                           LocalCase{"EmptyAnswerIsPlain", "ann lee", "", "ANN LEE", "NGR"}),
                         [](const auto& info) { return info.param.name; });

// The door may not write where it runs (the tests run as root, so the
// door drops to nobody): the cheat list is a catalogue fault, shown in light
// red with the reason on the sysop's line, then a pause.
TEST(LocalModeWithoutWriteRights, TheCheatWorkFileFaultIsShownAndExplained) {
  namespace fs = std::filesystem;
  ScratchDirectory scratch;
  std::string directory = scratch.path() + "/examples";
  fs::copy(HINTORA_EXAMPLES, directory, fs::copy_options::recursive);
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::permissions(directory, fs::perms(0755));
  DoorRun run;
  run.program = "/usr/bin/setpriv";
  run.args = {"--reuid=65534", "--regid=65534", "--clear-groups", HINTORA_BINARY, "door.cfg", "LOCAL"};
  run.directory = directory;
  run.console = true;
  run.callerLine = false;
  DoorProcess door(run);
  auto shows = [&](const std::string& text, std::size_t from = 0) {
    return door.WaitForConsole(text, kWait, from);
  };
  ASSERT_TRUE(shows("Please enter your full complete name?")) << door.consoleBytes() << door.errorBytes();
  door.SysopTypes("Sam\r");
  ASSERT_TRUE(shows("Do you want ANSI graphics (Y/N)?"));
  door.SysopTypes("n\r");
  std::size_t mark = door.consoleBytes().size();
  ASSERT_TRUE(shows("Type the number of your selection", mark));
  mark = door.consoleBytes().size();
  door.SysopTypes("1\r");
  ASSERT_TRUE(shows("3) Quit to main menu", mark));
  ASSERT_TRUE(shows("Type the number of your selection", mark));
  door.SysopTypes("1\r");
  ASSERT_TRUE(shows("Press ENTER to continue...", mark)) << ConsoleText(door);
  ASSERT_TRUE(WaitForConsoleText(door, "Press ENTER to continue...", kWait)) << ConsoleText(door);
  std::string screen = ConsoleText(door);
  std::vector<std::string> rows;
  for (std::size_t from = 0; from <= screen.size();) {
    std::size_t end = screen.find('\n', from);
    rows.push_back(screen.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  auto row = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.rfind("The cheat file could not be written - Please report to sysop!", 0) == 0;
  });
  ASSERT_NE(row, rows.end()) << screen;
  ASSERT_LT(row + 1, rows.end());
  // The name it would have had: the door's process number, a dash, random
  // letters.
  const std::string front = "The cheat work file cheat" + std::to_string(door.pid()) + "-";
  EXPECT_EQ(row[1].rfind(front, 0), 0u) << screen;
  EXPECT_EQ(row[1].find(".$$$ cannot be written in "), front.size() + 12) << screen;
  std::string detailAndPause;
  for (auto r = row + 1; r < rows.end(); ++r) detailAndPause += *r;
  EXPECT_NE(detailAndPause.find(": Permission denied"), std::string::npos) << screen;
  // Enter at the pause: the cheat menu again, and the door goes on.
  door.SysopTypes("\r");
  bool menuAgain = false;
  for (int turn = 0; turn < kWait * 10 && !menuAgain; ++turn) {
    door.Pump(0.1);
    std::string now = ConsoleText(door);
    menuAgain = now.find("could not be written") == std::string::npos &&
                now.find("3) Quit to main menu") != std::string::npos;
  }
  EXPECT_TRUE(menuAgain) << ConsoleText(door);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_FALSE(fs::exists(directory + "/cheat.$$$"));
}

}  // namespace
