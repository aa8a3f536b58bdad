// The door in local mode as `make run` starts it: the bundled example's
// configuration with LOCAL, the sysop playing the caller at the console.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>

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

}  // namespace
