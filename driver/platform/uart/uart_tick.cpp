// The tick thread: calls the timer-tick vector 18.2 times a second, reads a
// serial line's modem lines, writes what the door held back and left there,
// and rests while nothing moves on any line, until the line moves again.
#include <chrono>
#include <mutex>
#include <thread>

#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

namespace {

constexpr auto kTickPeriod = std::chrono::nanoseconds(54'945'055);  // 18.2 per second
// After this many ticks with nothing moving on any line, the tick rests
// until the line moves again.
constexpr int kQuietTicksBeforeRest = 4;

}  // namespace

void LinuxUart::TickLoop() {
  isLineThread = true;
  auto next = std::chrono::steady_clock::now();
  long seenActivity = -1;
  int quietTicks = 0;
  while (!stopping_) {
    if (tickResting_) {
      // Nothing is queued, nothing moves and no modem lines are to be read:
      // the watchdog has nothing to find, so the tick rests until the line
      // moves again (a byte in either direction, a carrier change, the door
      // queueing text), and an idle door does not wake at all.
      std::unique_lock<std::mutex> wait(tickMutex_);
      tickStop_.wait(wait, [this] { return stopping_.load() || tickWanted_.load(); });
      tickResting_ = false;
      if (stopping_) break;
      next = std::chrono::steady_clock::now();
      quietTicks = 0;
    } else {
      next += kTickPeriod;
      auto now = std::chrono::steady_clock::now();
      if (next < now - kTickPeriod) next = now;  // fell behind: no burst of ticks
      // A relative sleep: a clock that is faked or slewed never stretches it.
      if (next > now) std::this_thread::sleep_for(next - now);
      if (stopping_) break;
    }
    Lock();
    bool quiet = activity_ == seenActivity;
    for (Line& line : lines_) {
      if (!line.present || !line.inUse) continue;
      if (line.kind == LineKind::kSerial) {
        ReadModemLines(line);
        quiet = false;
      }
      if (line.outputLength > 0 || line.heldBack) quiet = false;
    }
    InterruptRoutine routine = vectors_[kTimerTickVector].load();
    if (routine) {
      InterruptFrame frame;
      ++interruptDepth;
      routine(frame);
      --interruptDepth;
    }
    // Bytes the door held back and left there while it works on (a child
    // program, a long computation) leave by the next tick but one.
    for (Line& line : lines_)
      if (line.heldBack && line.inUse && ++line.heldTicks >= 2) Flush(line);
    seenActivity = activity_;
    quietTicks = quiet ? quietTicks + 1 : 0;
    // Decided while the line is held: whatever moves from here on finds the
    // tick resting and asks for it again (Unlock), so no queued byte waits
    // on a tick that does not come.
    if (quietTicks >= kQuietTicksBeforeRest) {
      tickWanted_ = false;
      tickResting_ = true;
    }
    Unlock();
  }
}

// The line moved: a resting tick takes up its pace again.
void LinuxUart::WakeRestingTick() {
  {
    std::lock_guard<std::mutex> lock(tickMutex_);  // so the wake is never lost
    tickWanted_ = true;
  }
  tickStop_.notify_all();
}
}  // namespace uart_emulation
