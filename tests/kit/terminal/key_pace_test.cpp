// Keys beyond what a person types or pastes are taken at a pace: a burst
// of keys is taken whole, a flood only so many in each short turn, and the
// count starts afresh whenever the caller's keys run out. On the fake
// clock, so nothing here depends on the machine's speed.
#include "kit/terminal/key_input.h"

#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "support/kit_fixture.h"

namespace {

class KeyPace : public KitTest {
 protected:
  // Keys taken now, without any time passing, until none is given.
  int TakeAllNow() {
    int taken = 0;
    while (!PollRemoteKey().empty()) ++taken;
    return taken;
  }
  // Puts `count` keys in the receive ring, as the line's service would.
  void Arrive(int count) {
    CallerTypes(std::string(static_cast<std::size_t>(count), 'x'));
    TakeRemoteOutput();
    int waiting = 0, error = 0;
    GetReceiveCount(1, waiting, error);
    ASSERT_EQ(waiting, count);
  }
};

TEST_F(KeyPace, APasteIsTakenWholeAndAFloodAtAPace) {
  StartRemoteCaller(1);
  Arrive(250);  // a paste: all at once
  EXPECT_EQ(TakeAllNow(), 250);
  Arrive(8000);  // a flood: the first 256 and one turn's worth, then nothing until the turn ends
  EXPECT_EQ(TakeAllNow(), 256 + 200);
  EXPECT_EQ(TakeAllNow(), 0);
  fake.clock.Advance(0.06);
  EXPECT_EQ(TakeAllNow(), 200);
  fake.clock.Advance(0.06);
  EXPECT_EQ(TakeAllNow(), 200);
  // Once the keys have run out the next burst is taken whole again.
  fake.clock.Advance(10);
  while (TakeAllNow() > 0) fake.clock.Advance(0.06);
  Arrive(250);
  EXPECT_EQ(TakeAllNow(), 250);
}

// The wait of a loop whose keys are held back ends with the turn, so a
// held key is never left waiting for the next minute.
TEST_F(KeyPace, AWaitEndsWhenTheTurnEnds) {
  StartRemoteCaller(1);
  Arrive(1000);
  EXPECT_EQ(TakeAllNow(), 456);
  double before = ElapsedExact(ClockNow());
  WaitForInput();
  double waited = ElapsedExact(ClockNow()) - before;
  EXPECT_GT(waited, 0);
  EXPECT_LE(waited, 0.051);
  EXPECT_EQ(TakeAllNow(), 200);
}

}  // namespace
