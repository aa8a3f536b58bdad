/*
 * Holds the installed platform and the program-end list: a fixed table that RegisterProgramEnd
 * fills and RunProgramEndRoutines runs once, latest first. EndProgram ends the program through the
 * installed process port.
 */
#include "driver/platform/platform.h"

#include <atomic>

#include "driver/platform/platform_testing.h"
#include "driver/platform/uart_bus.h"

Platform installedPlatform;

namespace {

// A fixed table, so that a signal handler can walk it.
constexpr int kMaxEndRoutines = 16;
void (*endRoutines[kMaxEndRoutines])();
std::atomic<int> endRoutineCount{0};
std::atomic<bool> endRoutinesRan{false};

}  // namespace

// A routine past the 16th is dropped without a word. The slot is written before the count grows,
// so a run never reaches an empty slot.
void RegisterProgramEnd(void (*routine)()) {
  int n = endRoutineCount.load();
  if (n < kMaxEndRoutines) {
    endRoutines[n] = routine;
    endRoutineCount = n + 1;
  }
}

void RunProgramEndRoutines() {
  // exchange lets only the first caller run the list, even when a signal handler calls it during a
  // run.
  if (endRoutinesRan.exchange(true)) return;
  for (int i = endRoutineCount.load() - 1; i >= 0; --i) endRoutines[i]();
}

int ProgramEndRoutineCount() { return endRoutineCount.load(); }

// Lets tests register and run the list again.
void ForgetProgramEndRoutinesForTests() {
  endRoutineCount = 0;
  endRoutinesRan = false;
}

void UartBus::RegisterProgramEnd(void (*routine)()) { ::RegisterProgramEnd(routine); }

void InstallPlatform(const Platform& platform) { installedPlatform = platform; }

#include <cstdlib>

void EndProgram(int code) {
  installedPlatform.process->Exit(code);
  std::abort();  // Exit never returns
}
