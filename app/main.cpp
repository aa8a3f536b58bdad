// The door program the BBS starts for one caller:
//   hintora DOORCONF.CFG [LOCAL] [DOORSYS|PCB121|...] [IRQ=n ADDR=&Hxxx] ...
//            [DROP=path] [NODE=n] [LOG=path] [ANSICLEAR]
// HINTORA_LOG names the sysop log ("" or "none": no log); LOG= wins over it.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_help.h"
#include "app/settings.h"
#include "app/setup_checks.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/linux_uart.h"
#include "driver/platform/screen_renderer.h"
#include "kit/startup/start_door.h"
#include "kit/startup/sysop_log.h"

namespace {

// A set-up fault, told outside the call: on standard error (the journal
// under systemd, the terminal of `make serve`) when the door runs headless
// and standard error is not the caller's line; in the system log when it is
// (a door run by sshd or telnetd on the caller's terminal). A sysop at the
// console has the sysop log and the local screen.
void TellOutsideTheCall(const std::string& text) {
  if (ConsoleDescriptor() >= 0) return;
  std::string shown = VisibleLogText(text);
  if (!StandardErrorIsCallersLine()) {
    std::fprintf(stderr, "hintora: %s\n", shown.c_str());
    std::fflush(stderr);
    return;
  }
  ::openlog("hintora", LOG_PID, LOG_USER);
  ::syslog(LOG_WARNING, "%s", shown.c_str());
  ::closelog();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora", kDoorUsage)) return 0;
  InstallLinuxPlatform();
  InstallLinuxScreen();
  InstallLinuxUart();
  if (const char* log = std::getenv("HINTORA_LOG")) SetSysopLogPath(log);
  SetSetUpFaultTeller(TellOutsideTheCall);
  SetCommandLine(args);
  RunDoor();
}
