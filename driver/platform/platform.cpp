#include "driver/platform/platform.h"

namespace {
Platform current;
}

Platform& CurrentPlatform() { return current; }

void InstallPlatform(const Platform& platform) { current = platform; }

#include <cstdlib>

void EndProgram(int code) {
  current.process->Exit(code);
  std::abort();  // Exit never returns
}
