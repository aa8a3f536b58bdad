// The write-out: the bytes the chip took leave for the caller's line. The
// door writes its output in large batches and holds a small batch back
// until it waits; the service in the wait writes at once, and a line that
// takes no more is watched for room by the wait itself.
#include <poll.h>

#include <algorithm>

#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

namespace {

// How long closing waits for the last bytes to leave: 100 tries of 20 ms.
constexpr int kCloseFlushTries = 100;
constexpr int kCloseFlushWaitMilliseconds = 20;
// The door writes what it queued once this much has gathered; less waits
// until the door waits, so a listing leaves in large writes. On a pty each
// write wakes the kernel's worker that hands the bytes to the far side:
// 16 KB writes wake it a quarter as often as 4 KB ones.
constexpr int kDoorWriteBatch = 16384;

}  // namespace

// After a service pass over a line with bytes gathered: true when bytes
// left (room freed), so the pass runs again. While the door works it
// writes in large batches and holds a small one back until it waits, so a
// listing leaves in large writes; in the wait everything goes at once.
bool LinuxUart::WriteOutAfterPass(Line& line) {
  if (servicing_ || line.outputLength >= std::max(kDoorWriteBatch, line.writeAgainAt)) return Flush(line);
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
    // The room made before the wait may be what the door waits for,
    // checked before this write: the wait only looks, and returns.
    DoorWokeItself();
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
  line.heldBack = true;
  anyHeldBack_ = true;
}

// The line took only part of what waited. The door, busy queueing, tries
// again a batch later; in the wait the rest stays, and the wait watches the
// line for room while bytes are unsent, writing them as it has room: a
// listing faster than the caller's line goes on as a blocking write would.
void LinuxUart::Stalled(Line& line) {
  if (servicing_) return;
  line.writeAgainAt = line.outputLength + kDoorWriteBatch;
  HoldBack(line);
}

// Before the door waits (and before a child program takes the line): what
// it held back leaves now, so nothing it queued sits unsent while it waits
// for the caller.
void LinuxUart::WriteHeldBack() {
  if (!anyHeldBack_) return;
  anyHeldBack_ = false;
  // Whatever the interrupt service adds while this runs is written too,
  // not held back again.
  bool wasServicing = servicing_;
  servicing_ = true;
  {
    Hold hold(*this);
    for (Line& line : lines_)
      if (line.heldBack && line.inUse) Flush(line);
  }
  servicing_ = wasServicing;
}
}  // namespace uart_emulation
