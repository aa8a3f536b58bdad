// The Linux machine behind every port, installed in one step, so that the
// program above names no part of it.
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/screen_renderer.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart/linux_uart.h"

void InstallMachinePlatform(const DoorFacts& door) {
  // The screen joins the wait and the program's end that the platform sets
  // up, and the line emulation the wait the screen hooks into.
  InstallLinuxPlatform();
  InstallLinuxScreen();
  InstallLinuxUart();
  SetConsoleSocketHooks(door);
}
