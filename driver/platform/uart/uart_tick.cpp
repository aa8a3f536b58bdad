// The timer tick, counted from the steady clock: 18.2 a second, its vector
// run where the door waits once a tick is due. Each tick reads a serial
// line's modem lines; the tick rests while nothing moves on any line, until
// the line moves again, so an idle door's wait has no deadline of its own.
#include <chrono>

#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

namespace {

constexpr auto kTickPeriod = std::chrono::nanoseconds(54'945'055);  // 18.2 per second
// After this many ticks with nothing moving on any line, the tick rests
// until the line moves again.
constexpr int kQuietTicksBeforeRest = 4;

}  // namespace

// One tick when one is due; a door that fell behind (a long computation)
// takes one, not a burst. A timer interrupt waits while interrupts are off.
void LinuxUart::RunDueTick(std::chrono::steady_clock::time_point now) {
  if (tickResting_ || now < nextTick_ || holdsInterrupts_ || interruptDepth_ > 0) return;
  nextTick_ += kTickPeriod;
  if (nextTick_ < now - kTickPeriod) nextTick_ = now;
  RunTick();
}

// Milliseconds until the next tick is due, 0 when it is; -1 at rest.
int LinuxUart::MillisecondsToTick(std::chrono::steady_clock::time_point now) const {
  if (tickResting_) return -1;
  if (nextTick_ <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - now).count());
}

void LinuxUart::RunTick() {
  Lock();
  bool quiet = activity_ == tickSeenActivity_;
  for (Line& line : lines_) {
    if (!line.present || !line.inUse) continue;
    if (line.kind == LineKind::kSerial) {
      ReadModemLines(line);
      quiet = false;
    }
    if (line.outputLength > 0 || line.heldBack) quiet = false;
  }
  InterruptRoutine routine = vectors_[kTimerTickVector];
  if (routine) {
    InterruptFrame frame;
    ++interruptDepth_;
    routine(frame);
    --interruptDepth_;
  }
  tickSeenActivity_ = activity_;
  quietTicks_ = quiet ? quietTicks_ + 1 : 0;
  // Nothing is queued, nothing moves and no modem lines are to be read:
  // the watchdog has nothing to find, so the tick rests until the line
  // moves again (a byte in either direction, a carrier change, the door
  // queueing text). Decided with interrupts off: whatever moves from here
  // on finds the tick resting and takes it up again (Unlock).
  if (quietTicks_ >= kQuietTicksBeforeRest) tickResting_ = true;
  Unlock();
}

// The line moved: a resting tick takes up its pace again, with a tick at
// the door's next wait.
void LinuxUart::WakeRestingTick() {
  tickResting_ = false;
  quietTicks_ = 0;
  nextTick_ = std::chrono::steady_clock::now();
}
}  // namespace uart_emulation
