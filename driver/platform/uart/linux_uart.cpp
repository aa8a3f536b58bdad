// Interrupts on the emulated bus: "interrupts off" is a flag of the door's
// one thread, and turning them on again runs the IRQ entry of every line
// that asked for an interrupt (then writes out what the passes gathered),
// as a PC takes a pending interrupt the moment interrupts come on. Also the
// DOS calls the driver watches, the lines' part in the door's wait, and the
// emulation made the platform's UART bus.
#include "driver/platform/uart/linux_uart.h"

#include <signal.h>

#include "driver/platform/lines/com_lines.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

LinuxUart linuxUart;

void LinuxUart::DisableInterrupts() {
  if (holdsInterrupts_ || interruptDepth_ > 0) return;
  Lock();
}

void LinuxUart::EnableInterrupts() {
  if (!holdsInterrupts_ || interruptDepth_ > 0) return;
  Unlock();
}

void LinuxUart::Unlock() {
  Settle();  // an interrupt that became pending is taken as interrupts come on
  bool moved = activity_ != activityAtLock_;
  holdsInterrupts_ = false;
  // The line moved: a resting tick takes up its pace again.
  if (moved && tickResting_) WakeRestingTick();
}

// Runs the IRQ entry for every line that asked for an interrupt, then
// writes out what the passes gathered, until nothing more happens.
void LinuxUart::Settle() {
  for (int round = 0; round < 64; ++round) {
    bool again = false;
    for (int i = 0; i < openedEnd_; ++i) {
      Line& line = lines_[i];
      if (!line.present || !line.inUse) continue;
      if (line.interruptRequest && (line.modemControl & kOut2) && Unmasked(line.irq)) {
        line.interruptRequest = false;
        InterruptRoutine routine = vectors_[IrqVector(line.irq)];
        if (routine && Pending(line)) {
          InterruptFrame frame;
          ++interruptDepth_;
          routine(frame);
          --interruptDepth_;
        }
      }
      if (line.outputLength > 0 && WriteOutAfterPass(line)) again = true;
    }
    if (!again) return;
  }
}

void LinuxUart::RaiseDos(uint8_t function, uint8_t subfunction) {
  // What the door held back leaves before a child program takes the line.
  if (function == kDosLoadExecute) WriteHeldBack();
  InterruptRoutine routine = vectors_[kDosVector];
  if (!routine) return;
  InterruptFrame frame;
  frame.function = function;
  frame.subfunction = subfunction;
  routine(frame);
}

}  // namespace uart_emulation

using uart_emulation::linuxUart;

namespace {

bool programEndRegistered = false;

void RestoreLinesAtProgramEnd() { linuxUart.RestoreAll(); }

int ServiceLinesBeforeWait(pollfd* fds, int& timeout) { return linuxUart.ServiceBeforeWait(fds, timeout); }

void ServiceLinesAfterWait(const pollfd* fds, int count) { linuxUart.ServiceAfterWait(fds, count); }

}  // namespace

void InstallLinuxUart() {
  if (!programEndRegistered) {
    programEndRegistered = true;
    ::RegisterProgramEnd(RestoreLinesAtProgramEnd);
  }
  // A write to a line whose far end has gone is a lost carrier, not a death.
  struct sigaction current;
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  SetLineWaitHooks(ServiceLinesBeforeWait, ServiceLinesAfterWait);
  Platform p = CurrentPlatform();
  p.uart = &linuxUart;
  p.lines = &ComLinesPort();
  InstallPlatform(p);
}

void StopLinuxUart() {
  linuxUart.Stop();
  ForgetComLines();
}

void NoteChildProgramStarted() { linuxUart.RaiseDos(kDosLoadExecute, 0); }

void NoteChildProgramEnded() { linuxUart.RaiseDos(kDosTerminate, 0); }
