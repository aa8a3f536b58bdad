// The door program the BBS starts for one caller:
//   hintora DOORCONF.CFG [LOCAL] [DOORSYS|PCB121|...] [IRQ=n ADDR=&Hxxx] ...
#include <string>
#include <vector>

#include "app/settings.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/linux_uart.h"
#include "driver/platform/screen_renderer.h"
#include "kit/startup/start_door.h"

int main(int argc, char** argv) {
  InstallLinuxPlatform();
  InstallLinuxScreen();
  InstallLinuxUart();
  SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  RunDoor();
}
