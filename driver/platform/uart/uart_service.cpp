// The lines' service, run where the door waits: the caller's line watched
// (bytes to read, room to write) alongside everything else the door waits
// for, read into the receive FIFO within its read credit, written when it
// has room, and the IRQ entry run as interrupts come on again. Stop (tests
// and benchmarks) puts every line back.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/platform/uart/emulated_uart.h"
#include "driver/platform/uart/uart_service_testing.h"

namespace {

// The fault seam's signal (uart_service_testing.h); 0, as the door runs.
int faultSignalUnderLineLock = 0;

}  // namespace

void RaiseSignalUnderLineLockForTests(int signal) { faultSignalUnderLineLock = signal; }

namespace uart_emulation {

namespace {

// The caller's bytes are read at most this fast, in bursts of up to
// kInputCapacity: far beyond any modem, person or paste, so no caller ever
// meets it; a caller who floods the line waits in the kernel's buffers
// instead of costing the door a core (what the door cannot hold, its
// receive ring drops, as a UART's does).
constexpr double kInputBytesPerSecond = 256 * 1024;
// Once the credit has run out, the line is read again when this much more
// is allowed: a flood is read in a few hundred reads a second.
constexpr double kInputCreditToRead = 1024;

}  // namespace

// Before the door waits: what it held back is written, a due tick runs,
// and each line in use adds what its wait watches: its read descriptor
// while the receive FIFO has room and the read credit allows, its write
// descriptor while bytes wait for room. The wait is shortened to the
// line's next deadline: the read credit coming back, a telnet backlog's
// patience running out, the next tick when something needs it.
int LinuxUart::ServiceBeforeWait(pollfd* fds, int& timeout) {
  // What the interrupts raised here gather is written at once.
  servicing_ = true;
  WriteHeldBack();
  auto now = std::chrono::steady_clock::now();
  RunDueTick(now);
  {
    Hold hold(*this);
    for (Line& line : lines_) {
      if (!line.present || !line.inUse || line.carrierLost) continue;
      if (!WatchBacklog(line, timeout)) {
        LoseCarrier(line);  // taken as interrupts come on; the wait only looks
        timeout = 0;
      }
    }
  }
  servicing_ = false;
  int count = 0;
  for (Line& line : lines_) {
    line.pollingInput = line.pollingOutput = false;
    if (!line.present || !line.inUse || line.carrierLost) continue;
    if (!line.backlogged && (line.inputEnd < kInputCapacity || line.inputStart > 0) && InputCredit(line, timeout)) {
      fds[count++] = {line.port->ReadDescriptor(), POLLIN, 0};
      line.pollingInput = true;
    }
    if (Unsent(line)) {
      fds[count++] = {line.port->WriteDescriptor(), POLLOUT, 0};
      line.pollingOutput = true;
    }
  }
  if (faultSignalUnderLineLock > 0 && count > 0) {
    Hold hold(*this);
    ::raise(std::exchange(faultSignalUnderLineLock, 0));
  }
  int tick = MillisecondsToTick(now);
  if (tick >= 0 && (timeout < 0 || tick < timeout)) timeout = tick;
  return count;
}

// After the wait: the lines found ready are read and written, in the order
// they were added, and the IRQ entries run as interrupts come on; then a
// tick that fell due while the door waited.
void LinuxUart::ServiceAfterWait(const pollfd* fds, int count) {
  {
    Hold hold(*this);
    servicing_ = true;
    int at = 0;
    for (Line& line : lines_) {
      bool input = line.pollingInput, output = line.pollingOutput;
      line.pollingInput = line.pollingOutput = false;
      short readyIn = input && at < count ? fds[at++].revents : 0;
      short readyOut = output && at < count ? fds[at++].revents : 0;
      if (!line.inUse || line.carrierLost) continue;
      if (readyIn) ReadInput(line);
      if (readyOut && !line.carrierLost) Flush(line);
    }
    servicing_ = false;
  }
  RunDueTick(std::chrono::steady_clock::now());
}

// A line just opened may read one burst at once; its credit counts from
// now, not from the steady clock's start (which would hand a line opened
// after hours of uptime a credit no int holds).
void LinuxUart::StartInputCredit(Line& line) {
  line.inputCredit = kInputCapacity;
  line.creditAt = std::chrono::steady_clock::now();
}

// Brings the line's read credit up to now; true when it may be read, else
// the wait ends when it may. The credit never exceeds one burst: a line
// left idle banks nothing for a flood that follows.
bool LinuxUart::InputCredit(Line& line, int& timeout) {
  auto now = std::chrono::steady_clock::now();
  double gained = std::chrono::duration<double>(now - line.creditAt).count() * kInputBytesPerSecond;
  line.creditAt = now;
  line.inputCredit = std::min<double>(kInputCapacity, line.inputCredit + gained);
  if (line.inputCredit >= kInputCreditToRead || line.inputCredit >= kInputCapacity) return true;
  int wait = static_cast<int>(std::ceil((kInputCreditToRead - line.inputCredit) / kInputBytesPerSecond * 1000));
  if (wait < 1) wait = 1;
  if (timeout < 0 || wait < timeout) timeout = wait;
  return false;
}

void LinuxUart::ReadInput(Line& line) {
  if (line.inputEnd == kInputCapacity && line.inputStart > 0) {
    std::memmove(line.input, line.input + line.inputStart, line.inputEnd - line.inputStart);
    line.inputEnd -= line.inputStart;
    line.inputStart = 0;
  }
  int room = kInputCapacity - line.inputEnd;
  if (line.inputCredit < room) room = static_cast<int>(line.inputCredit);
  if (room <= 0) return;
  int n = line.port->Read(line.input + line.inputEnd, room);
  if (n > 0) {
    line.inputEnd += n;
    line.inputCredit -= n;
    line.interruptRequest = true;
  } else if (n < 0) {
    LoseCarrier(line);  // end of file or hang-up
  }
}

void LinuxUart::Stop() {
  Lock();
  for (Line& line : lines_) {
    if (line.inUse) GiveBack(line);
    line = Line{};  // closes what the door opened itself
  }
  AttachBuffers();
  picMask_[0] = 0xB8;
  picMask_[1] = 0xFF;
  for (auto& vector : vectors_) vector = nullptr;
  anyHeldBack_ = false;
  tickResting_ = true;
  quietTicks_ = 0;
  tickSeenActivity_ = -1;
  holdsInterrupts_ = false;
}
}  // namespace uart_emulation
