// The Linux clock's quick minute, read before every line of a listing to
// tell whether the status rows' clock moved on: it may trail the clock by
// a moment, never lead it, never lag a whole minute.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/platform/linux_platform.h"
#include "driver/platform/platform.h"

namespace {

// Runs in a child: the Linux platform takes the process's signals.
int QuickMinuteFollowsTheClock() {
  InstallLinuxPlatform();
  ClockPort& clock = *CurrentPlatform().clock;
  for (int i = 0; i < 200000; ++i) {
    ClockReading before = clock.Now();
    int quick = clock.MinuteOfDay();
    ClockReading after = clock.Now();
    if (before.seconds < 1 || after.seconds > 86398) continue;  // midnight's turn
    int earliest = static_cast<int>(before.seconds - 0.1) / 60;  // a coarse clock's moment behind
    int latest = static_cast<int>(after.seconds) / 60;
    if (quick < earliest || quick > latest) return 1;
  }
  return 0;
}

TEST(LinuxClock, TheQuickMinuteTrailsTheClockByAMomentAtMost) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(QuickMinuteFollowsTheClock());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the quick minute left the clock's";
}

}  // namespace
