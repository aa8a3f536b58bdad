// Placeholder until the local login lands.
#include "kit/startup/local_login.h"

#include "driver/platform/platform.h"

void LocalLogin() {
  CurrentPlatform().console->Write("Local mode is not available yet.\n", 12, 0);
  EndProgram(0);
}
