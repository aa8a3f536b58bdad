// A cheat far longer than everything the line holds at once (the transmit
// ring, the line's own buffer and the pty), typed in continuous mode: every
// line reaches the caller once and in order, and the listing never stalls
// waiting for room the door itself made, whether the caller reads all the
// time or stops reading now and then (the door finds the line full and
// waits for room on it).
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/long_cheat.h"

namespace {

using namespace visit;

enum class Reading { kAllTheTime, kWithPauses };

class LongListing : public ::testing::TestWithParam<Reading> {};

TEST_P(LongListing, ReachesTheCallerWholeAndInOrder) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  ASSERT_NO_FATAL_FAILURE(BuildLongCheat(dir.path()));
  if (IsSkipped()) return;

  DoorProcess door(NodeRun(dir.path(), 1));
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  std::size_t mark = 0;
  ASSERT_NO_FATAL_FAILURE(ListLongCheat(door, mark));
  if (GetParam() == Reading::kWithPauses) {
    // The caller reads nothing for a while, then a little, five times over:
    // each pause leaves the door with a full line to wait on.
    for (int pause = 0; pause < 5; ++pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      door.Pump(0.02);
    }
  }
  // A wait that missed its room would sleep out the stalled-line limit.
  ASSERT_TRUE(door.WaitForCaller("Press [", 60, mark));

  // The first page came before the More prompt; from line 24 on, each line
  // follows the one before it.
  const std::string& got = door.callerBytes();
  ASSERT_NO_FATAL_FAILURE(ExpectWholeListing(got, mark));
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(30), 0);
}

// A caller who stops reading for good in the middle of the listing: from
// line 100 on nothing more is read, so the line fills and stays full and
// the door waits for room on it.
class LongListingStalled : public ::testing::Test {
 protected:
  // Call through ASSERT_NO_FATAL_FAILURE and return when the test is skipped.
  void StopReadingMidListing() {
    PrepareNode(dir.path(), 1);
    ASSERT_NO_FATAL_FAILURE(BuildLongCheat(dir.path()));
    if (IsSkipped()) return;
    door = std::make_unique<DoorProcess>(NodeRun(dir.path(), 1));
    ASSERT_NO_FATAL_FAILURE(ListPastLineHundred(*door));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(door->Running()) << "the listing ended though the caller stopped reading";
  }
  std::string Log() { return ReadFile(dir.path() + "/hintora.log"); }

  ScratchDirectory dir;
  std::unique_ptr<DoorProcess> door;
};

// The BBS's SIGTERM still ends the call through the closing (exit 0, the
// log says why), though not one more byte can leave.
TEST_F(LongListingStalled, ASignalEndsTheCallWhileTheDoorWaitsForRoom) {
  ASSERT_NO_FATAL_FAILURE(StopReadingMidListing());
  if (IsSkipped()) return;
  door->Signal(SIGTERM);
  for (int i = 0; i < 300 && door->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(door->WaitForExit(1), 0);
  EXPECT_NE(Log().find("Signal received: the call ends as on a lost carrier"), std::string::npos);
}

// The caller then hangs up: the door, busy with a listing it cannot send,
// sees the carrier go and ends the call as on any lost carrier (exit 0,
// "Carrier Dropped..." in the log) within the same bound.
TEST_F(LongListingStalled, AHangUpEndsTheCallWhileTheDoorWaitsForRoom) {
  ASSERT_NO_FATAL_FAILURE(StopReadingMidListing());
  if (IsSkipped()) return;
  door->HangUp();
  EXPECT_EQ(door->WaitForExit(30), 0);
  EXPECT_NE(Log().find("Carrier Dropped..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Callers, LongListing, ::testing::Values(Reading::kAllTheTime, Reading::kWithPauses),
                         [](const ::testing::TestParamInfo<Reading>& info) {
                           return info.param == Reading::kAllTheTime ? "ReadingAllTheTime" : "StoppingNowAndThen";
                         });

}  // namespace
