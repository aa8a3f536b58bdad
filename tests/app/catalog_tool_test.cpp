// The sysop's catalogue tool run as a program: exit codes and what it prints.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/door_fixture.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string output;  // standard output and standard error together
};

ToolRun RunTool(const std::string& arguments) {
  std::string command = CatalogToolPath() + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class CatalogToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(CatalogToolPath())) GTEST_SKIP() << "hintora-catalog is not built";
  }
  ScratchDirectory scratch;
};

TEST_F(CatalogToolTest, BuildListAndCheckAGoodCatalogue) {
  WriteFile("cheats.txt", "# Doom\nIDDQD\n# Myst\nLook closer.\nAt everything.\n");
  std::filesystem::create_directory("door");
  ToolRun built = RunTool("build cheats.txt door");
  EXPECT_EQ(built.exitCode, 0) << built.output;
  EXPECT_NE(built.output.find("Built 2 cheats (3 text lines)"), std::string::npos) << built.output;
  ToolRun listed = RunTool("list door");
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.output, "  1 Doom\n  2 Myst\n");
  ToolRun checked = RunTool("check door");
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_NE(checked.output.find("OK: 2 cheats, 3 text lines"), std::string::npos);
}

// The list shows each title as a caller sees it in the door's list: cut
// to the list's width, numbered as the door numbers the records.
TEST_F(CatalogToolTest, ListShowsTitlesAsCallersSeeThem) {
  const std::string title60 = "Sixty characters of a title, far more than the list can show";
  ASSERT_EQ(title60.size(), 60u);
  WriteFile("cheats.txt", "# " + title60 + "\nx\n# Myst  \ny\n");
  ASSERT_EQ(RunTool("build cheats.txt").exitCode, 0);
  ToolRun listed = RunTool("list");
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.output, "  1 " + title60.substr(0, 41) + "\n  2 Myst\n");
}

TEST_F(CatalogToolTest, FaultsGiveANonZeroExitAndNameTheLine) {
  WriteFile("bad.txt", "# Doom\nIDDQD\n#\nno title\n");
  ToolRun built = RunTool("build bad.txt");
  EXPECT_EQ(built.exitCode, 1);
  EXPECT_NE(built.output.find("bad.txt line 3: the title is empty"), std::string::npos) << built.output;
  EXPECT_FALSE(std::filesystem::exists("game1.dat"));

  WriteFile("game1.dat", "4,Doom,3\r\n40,Myst,3\r\n");
  WriteFile("game2.dat", "EDD@A\r\n");
  ToolRun checked = RunTool("check");
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.output.find("game1.dat line 2:"), std::string::npos) << checked.output;

  std::filesystem::remove("game2.dat");
  EXPECT_EQ(RunTool("check .").exitCode, 1);
}

TEST_F(CatalogToolTest, WrongArgumentsShowTheUsage) {
  for (std::string arguments : {"", "frobnicate", "build", "list a b"}) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_NE(run.output.find("hintora-catalog build SOURCE.txt [DIR]"), std::string::npos) << arguments;
  }
}

}  // namespace
