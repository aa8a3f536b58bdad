// A door is one thread: the caller's line, the emulated chip's interrupts
// and its timer tick are all serviced where the door waits, so a running
// door has no thread but its own, whatever it is doing: idle at its main
// menu, in a listing the caller reads, and waiting for room on a line the
// caller stopped reading.
#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/long_cheat.h"

namespace {

using namespace visit;

// The threads of a process as the kernel lists them.
int ThreadsOf(pid_t pid) {
  DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(tasks);
  return count;
}

enum class Doing { kAtTheMainMenu, kListing, kWaitingForRoom };

class OneThread : public ::testing::TestWithParam<Doing> {};

TEST_P(OneThread, IsAllARunningDoorHas) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  ASSERT_NO_FATAL_FAILURE(BuildLongCheat(dir.path()));
  if (IsSkipped()) return;

  DoorProcess door(NodeRun(dir.path(), 1));
  if (GetParam() == Doing::kAtTheMainMenu) {
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
    door.Pump(0.5);  // the line at rest again
  } else {
    ASSERT_NO_FATAL_FAILURE(ListPastLineHundred(door));
    // The caller stops reading: the line fills and the door waits on it.
    if (GetParam() == Doing::kWaitingForRoom) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_TRUE(door.Running());
  EXPECT_EQ(ThreadsOf(door.pid()), 1);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(30), 0);
}

INSTANTIATE_TEST_SUITE_P(Doors, OneThread,
                         ::testing::Values(Doing::kAtTheMainMenu, Doing::kListing, Doing::kWaitingForRoom),
                         [](const ::testing::TestParamInfo<Doing>& info) {
                           switch (info.param) {
                             case Doing::kAtTheMainMenu: return "AtTheMainMenu";
                             case Doing::kListing: return "Listing";
                             default: return "WaitingForRoom";
                           }
                         });

}  // namespace
