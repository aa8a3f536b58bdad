// The door program the BBS starts for one caller:
//   hintora DOORCONF.CFG [LOCAL] [DOORSYS|PCB121|...] [IRQ=n ADDR=&Hxxx] ...
//            [DROP=path] [NODE=n] [LOG=path] [ANSICLEAR]
// HINTORA_LOG names the sysop log ("" or "none": no log); LOG= wins over it.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_help.h"
#include "app/settings.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/linux_uart.h"
#include "driver/platform/screen_renderer.h"
#include "kit/startup/start_door.h"
#include "kit/startup/sysop_log.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora", kDoorUsage)) return 0;
  InstallLinuxPlatform();
  InstallLinuxScreen();
  InstallLinuxUart();
  if (const char* log = std::getenv("HINTORA_LOG")) SetSysopLogPath(log);
  SetCommandLine(args);
  RunDoor();
}
