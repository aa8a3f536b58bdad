// Placeholder until the menus land.
#include "app/main_menu.h"

#include "driver/platform/platform.h"

void RunMainMenu() {
  CurrentPlatform().console->Write("The main menu is not available yet.\n", 12, 0);
  EndProgram(0);
}
