// The door program the BBS starts for one caller (hintora CONFIG [WORD]...),
// and the sysop's look at the running doors (--watch, --who). The option
// words are read by SetCommandLine and TakeOptionWords (kit/door/
// start_door.cpp) and described in hintora(1), as are the variables.
// HINTORA_LOG is taken before the command line so that LOG= wins over it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_help.h"
#include "app/settings.h"
#include "app/watch.h"
#include "driver/platform/platform.h"
#include "kit/base/sysop_log.h"
#include "kit/base/who_line.h"
#include "kit/door/start_door.h"

namespace {

void LogLine(const std::string& line) { SysopLog(line); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora", kDoorUsage)) return 0;
  if (!args.empty() && args[0] == "--watch") {
    int code = RunWatch(std::vector<std::string>(args.begin() + 1, args.end()));
    RunProgramEndRoutines();  // the sysop's terminal back, whichever way the watch ended
    return code;
  }
  if (!args.empty() && args[0] == "--who") return RunWho();
  DoorFacts facts;
  facts.node = NodeOfCall;
  facts.who = WhoLine;
  facts.log = LogLine;
  InstallMachinePlatform(facts);
  if (const char* log = std::getenv("HINTORA_LOG")) SetSysopLogPath(log);
  SetCommandLine(args);
  RunDoor();
}
