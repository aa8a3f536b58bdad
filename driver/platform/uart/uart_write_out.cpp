// The write-out: the bytes the chip took leave for the caller's line. The
// door's thread writes its own output in large batches and holds a small
// batch back until it waits (or the tick after next); the line's own threads
// write at once and hand a line that takes no more to the service thread.
#include <poll.h>

#include <algorithm>

#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

namespace {

// How long closing waits for the last bytes to leave: 100 tries of 20 ms.
constexpr int kCloseFlushTries = 100;
constexpr int kCloseFlushWaitMilliseconds = 20;
// The door's thread writes what it queued itself once this much has
// gathered; less waits until the door waits (or the next tick), so a
// listing leaves in large writes with no hand-over to another thread. On a
// pty each write wakes the kernel's worker that hands the bytes to the far
// side: 16 KB writes wake it a quarter as often as 4 KB ones.
constexpr int kDoorWriteBatch = 16384;

}  // namespace

// After a service pass over a line with bytes gathered: true when bytes
// left (room freed), so the pass runs again. The door's thread writes its
// own output in large batches and holds a small one back until it waits, so
// a listing leaves in large writes with no hand-over to another thread; the
// line's own threads write everything else at once.
bool LinuxUart::WriteOutAfterPass(Line& line) {
  if (isLineThread) return !line.heldBack && Flush(line);
  if (doorWritingHeldBack || line.outputLength >= std::max(kDoorWriteBatch, line.writeAgainAt)) return Flush(line);
  HoldBack(line);
  return false;
}

// What the UART took still goes out when the line closes, given a moment on
// a slow line.
void LinuxUart::WriteOutBeforeClose(Line& line) {
  for (int tries = 0; Unsent(line) && !line.carrierLost && tries < kCloseFlushTries; ++tries) {
    if (!Flush(line) && Unsent(line)) {
      pollfd out{line.port->WriteDescriptor(), POLLOUT, 0};
      ::poll(&out, 1, kCloseFlushWaitMilliseconds);
    }
  }
}

// Writes what the passes gathered; true when bytes left (room freed).
bool LinuxUart::Flush(Line& line) {
  line.heldBack = false;
  line.heldTicks = 0;
  if (!Unsent(line)) return false;
  if (line.carrierLost) {
    line.outputStart = line.outputLength = 0;
    return false;
  }
  int n = line.port->Write(line.output + line.outputStart, line.outputLength);
  if (n > 0) {
    line.outputLength -= static_cast<int>(n);
    line.outputStart = line.outputLength > 0 ? line.outputStart + n : 0;
    line.transmitPending = true;  // the transmitter emptied
    line.interruptRequest = true;
    // The room made here may be what the door is about to wait for, checked
    // before its own write: its next wait only looks, and returns.
    if (!isLineThread) DoorWokeItself();
    // A telnet line may take the bytes but keep some of its own back.
    if (Unsent(line)) Stalled(line);
    else line.writeAgainAt = 0;
    return true;
  }
  if (n == 0) {
    Stalled(line);
    return false;
  }
  LoseCarrier(line);  // the far end has gone
  return false;
}

void LinuxUart::HoldBack(Line& line) {
  // Every line of a listing is held back behind the last: the shared
  // flag is set once, not with every line.
  if (line.heldBack && anyHeldBack_.load(std::memory_order_relaxed)) return;
  line.heldBack = true;
  anyHeldBack_ = true;
}

// The line took only part of what waited. The door's thread, busy queueing,
// tries again a batch later. About to wait, it keeps the rest and waits
// for room on the line itself, writing it at its next wait: a listing
// faster than the caller's line goes on in the one thread, as a blocking
// write would, with no hand-over and wake-up through another thread. A line
// thread hands the rest to the service thread at once.
void LinuxUart::Stalled(Line& line) {
  if (!isLineThread && !doorWritingHeldBack) {
    line.writeAgainAt = line.outputLength + kDoorWriteBatch;
    HoldBack(line);
  } else if (!isLineThread) {
    HoldBack(line);
    DoorWaitsForRoom(line.port->WriteDescriptor());
  } else if (!line.pollingOutput) {
    WakeService();
  }
}

// Before the door's thread waits: what it held back leaves now, so nothing
// it queued sits unsent while it waits for the caller.
void LinuxUart::WriteHeldBack() {
  if (!anyHeldBack_.exchange(false)) return;
  // Whatever the interrupt service adds while this runs is written too,
  // not held back again.
  doorWritingHeldBack = true;
  {
    Hold hold(*this);
    for (Line& line : lines_)
      if (line.heldBack && line.inUse) Flush(line);
  }
  doorWritingHeldBack = false;
}
}  // namespace uart_emulation
