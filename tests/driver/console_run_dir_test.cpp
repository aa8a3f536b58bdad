// The run directory of the nodes' console sockets when several doors start
// at the same moment (a door server's nodes after a restart).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/platform/console/console_socket.h"
#include "support/door_fixture.h"

namespace {

constexpr int kDoors = 8;
constexpr int kRounds = 25;

// Starts kDoors processes that each ask for the run directory at once; the
// number of them that got it.
int DoorsThatGotIt(const std::string& path) {
  int gate[2];
  if (::pipe(gate) != 0) return -1;
  std::vector<pid_t> doors;
  for (int i = 0; i < kDoors; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // every door waits for the gate
      ::setenv("HINTORA_RUN_DIR", path.c_str(), 1);
      std::string fault;
      ::_exit(ConsoleRunDirectory(true, fault) == path ? 0 : 1);
    }
    doors.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all of them
  int got = 0;
  for (pid_t pid : doors) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++got;
  }
  return got;
}

}  // namespace

TEST(ConsoleRunDirectory, DoorsStartingTogetherAllGetIt) {
  ScratchDirectory scratch;
  for (int round = 0; round < kRounds; ++round) {
    std::string path = scratch.path() + "/run" + std::to_string(round);
    ASSERT_EQ(DoorsThatGotIt(path), kDoors) << "round " << round;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}
