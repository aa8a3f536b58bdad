#include "driver/platform/platform.h"

Platform installedPlatform;

void InstallPlatform(const Platform& platform) { installedPlatform = platform; }

#include <cstdlib>

void EndProgram(int code) {
  installedPlatform.process->Exit(code);
  std::abort();  // Exit never returns
}
