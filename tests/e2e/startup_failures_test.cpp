// The start-up failures as the sysop sees them at the console, and that the
// caller's line stays silent.
#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "support/door_process.h"

namespace {

struct Failure {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  bool examples;
};

class StartupFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(StartupFailures, GoToTheConsoleInColourAndEndWithZero) {
  ScratchDirectory dir;
  DoorRun run;
  run.args = GetParam().args;
  run.directory = dir.path();
  run.console = true;
  DoorProcess door(run);
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::string& console = door.consoleBytes();
  EXPECT_NE(console.find("\x1b[1;31;40m" + GetParam().message), std::string::npos) << console;
  bool examples = console.find("\x1b[1;33;40mExample: DOOR DOORCONF.CFG        (for local or remote use)") !=
                  std::string::npos;
  EXPECT_EQ(examples, GetParam().examples);
  EXPECT_EQ(door.callerBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailures,
    ::testing::Values(Failure{"NoName", {}, "No configuration file given!", true},
                      Failure{"LocalAlone", {"local"}, "Must still include a configuration file for local mode use!", true},
                      Failure{"MissingFile", {"nosuch.cfg"}, "Configuration file ( NOSUCH.CFG ) not found!", false}),
    [](const auto& info) { return info.param.name; });

TEST(StartupFailuresHeadless, GoToStandardError) {
  ScratchDirectory dir;
  DoorRun run;
  run.directory = dir.path();
  DoorProcess door(run);
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_NE(door.errorBytes().find("No configuration file given!"), std::string::npos);
}

}  // namespace
