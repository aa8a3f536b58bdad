// The door program the BBS starts for one caller:
//   hintora DOORCONF.CFG [LOCAL] [DOORSYS|PCB121|...] [IRQ=n ADDR=&Hxxx] ...
//            [DROP=path] [NODE=n] [LOG=path] [ANSICLEAR]
// and the sysop's look at the running doors:
//   hintora --watch [NODE]   hintora --who
// HINTORA_LOG names the sysop log ("" or "none": no log); LOG= wins over it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_help.h"
#include "app/settings.h"
#include "app/watch.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/screen_renderer.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/linux_uart.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/door/start_door.h"

namespace {

// The node once the call has started (the door's name is set right after).
int NodeOfCall() { return door.doorName.empty() ? -1 : static_cast<int>(door.node); }

std::string WhoLine() {
  double now = ClockNow().steady;
  double since = door.lastCallerKeySteady > 0 ? door.lastCallerKeySteady : door.visitStartSteady;
  long idle = since > 0 && now > since ? std::lround(now - since) : 0;
  // The name as the caller's PC characters in UTF-8, controls as '?', so no
  // byte of it reaches the sysop's terminal as a control; one column each.
  std::string name;
  std::size_t shown = 0;
  for (char c : door.userName.substr(0, 24)) {
    std::string character(1, static_cast<unsigned char>(c) < ' ' || c == 127 ? '?' : c);
    name += VisibleLogText(character);
    ++shown;
  }
  name.append(24 - shown, ' ');
  char line[200];
  std::snprintf(line, sizeof line, "%-4d  %s  %4d  %4ld  %-7s  %s", NodeOfCall(), name.c_str(),
                static_cast<int>(door.minutesLeft), idle, door.activity, CallerLineKind().c_str());
  return line;
}

void LogLine(const std::string& line) { SysopLog(line); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora", kDoorUsage)) return 0;
  if (!args.empty() && args[0] == "--watch") return RunWatch(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "--who") return RunWho();
  InstallLinuxPlatform();
  InstallLinuxScreen();
  InstallLinuxUart();
  ConsoleSocketHooks hooks;
  hooks.node = NodeOfCall;
  hooks.who = WhoLine;
  hooks.log = LogLine;
  SetConsoleSocketHooks(hooks);
  if (const char* log = std::getenv("HINTORA_LOG")) SetSysopLogPath(log);
  SetCommandLine(args);
  RunDoor();
}
