// Building the door alone, as a sysop does from a fresh clone: `make` and
// `make run` on a machine without GoogleTest or libvterm (a scratch copy of
// this one with those packages purged) configure, build only the two
// programs and start the door; `make package` packs them there too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/door_process.h"
#include "support/door_scene.h"
#include "support/scratch_machine.h"
#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;

TEST(BuildAlone, MakeRunBuildsAndStartsTheDoorWithoutTheTestLibraries) {
  if (HINTORA_SANITIZED) GTEST_SKIP();  // one build of the source is enough
  ScratchMachine machine;
  const std::string tree = "/work/hintora-fresh";
  // The source as a fresh clone has it (the tracked files and any new
  // ones; no build directories).
  fs::create_directories(machine.Changed(tree));
  CommandResult copied = RunShell("cd " + ScratchMachine::Quoted(HINTORA_SOURCE_DIR) +
                                  " && git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - | "
                                  "tar -xf - -C " + ScratchMachine::Quoted(machine.Changed(tree)));
  ASSERT_EQ(copied.status, 0) << copied.err;
  ASSERT_FALSE(fs::exists(machine.Changed(tree) + "/build"));
  CommandResult purged =
      machine.Run("dpkg --purge --force-depends libgtest-dev libgmock-dev googletest libvterm-dev >/dev/null 2>&1; "
                  "test ! -e /usr/include/gtest/gtest.h && test ! -e /usr/include/vterm.h");
  ASSERT_EQ(purged.status, 0) << "GoogleTest or libvterm still there";
  // Without them the tests cannot be configured: they really are gone.
  EXPECT_NE(machine.Run("cd " + tree + " && cmake -S . -B build-tests -DHINTORA_BUILD_TESTS=ON").status, 0);

  // The build's own needs are all there: checking them needs no root and
  // asks for no test package; the whole list, as a user, names what is
  // missing and installs nothing.
  CommandResult buildNeeds = machine.Run("cd " + tree + " && setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                         ".ci/deps --build");
  EXPECT_EQ(buildNeeds.status, 0) << buildNeeds.out << buildNeeds.err;
  EXPECT_EQ(buildNeeds.out + buildNeeds.err, "");
  CommandResult allNeeds = machine.Run("cd " + tree + " && setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                       ".ci/deps");
  EXPECT_EQ(allNeeds.status, 1);
  EXPECT_NE(allNeeds.err.find("missing Debian packages: libgtest-dev libgmock-dev libvterm-dev"), std::string::npos)
      << allNeeds.err;

  CommandResult made = machine.Run("cd " + tree + " && make");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string build = machine.Changed(tree + "/build");
  EXPECT_TRUE(fs::exists(build + "/hintora"));
  EXPECT_TRUE(fs::exists(build + "/hintora-catalog"));
  EXPECT_FALSE(fs::exists(build + "/tests"));  // no test was configured, none built
  EXPECT_NE(ReadFile(build + "/CMakeCache.txt").find("HINTORA_BUILD_TESTS:BOOL=OFF"), std::string::npos);
  // The packages too are made without the test libraries.
  CommandResult packed = machine.Run("cd " + tree + " && make package >/dev/null && ls build/*.deb build/*.tar.gz");
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  EXPECT_NE(packed.out.find(".deb\n"), std::string::npos) << packed.out;

  // `make run`: the door in local mode on the bundled example, at the
  // console; the sysop quits back at once.
  std::vector<std::string> argv = machine.Argv({"make", "-s", "-C", tree, "run"});
  DoorRun run;
  run.program = argv[0];
  run.args.assign(argv.begin() + 1, argv.end());
  run.console = true;
  run.callerLine = false;
  DoorProcess door(run);
  auto step = [&](const std::string& shown, const std::string& keys) {
    bool came = WaitForConsoleText(door, shown, 60);
    if (came) door.SysopTypes(keys);
    return came;
  };
  ASSERT_TRUE(step("Please enter your full complete name?", "Sam Sysop\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Do you want ANSI graphics (Y/N)?", "n\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Type the number of your selection", "3\r")) << ConsoleText(door);
  EXPECT_EQ(door.WaitForExit(), 0);
}

}  // namespace
