// Interrupts on the emulated bus: one mutex stands for "interrupts off",
// and letting go of it runs the IRQ entry of every line that asked for an
// interrupt (then writes out what the passes gathered), as a PC takes a
// pending interrupt the moment interrupts come on. Also the DOS calls the
// driver watches, and the emulation made the platform's UART bus.
#include "driver/platform/uart/linux_uart.h"

#include <signal.h>

#include "driver/platform/lines/com_lines.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

LinuxUart linuxUart;

void LinuxUart::DisableInterrupts() {
  if (holdsInterrupts || interruptDepth > 0) return;
  Lock();
}

void LinuxUart::EnableInterrupts() {
  if (!holdsInterrupts || interruptDepth > 0) return;
  Unlock();
}

void LinuxUart::Unlock() {
  Settle();  // an interrupt that became pending is taken as interrupts come on
  bool moved = activity_ != activityAtLock_;
  ReleaseMutex();
  // The line moved: a resting tick takes up its pace again.
  if (moved && tickResting_.load()) WakeRestingTick();
  // The door's wait returns at once when the line threads moved bytes.
  if (moved && isLineThread) WakeDoor();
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
        InterruptRoutine routine = vectors_[IrqVector(line.irq)].load();
        if (routine && Pending(line)) {
          InterruptFrame frame;
          ++interruptDepth;
          routine(frame);
          --interruptDepth;
        }
      }
      if (line.outputLength > 0 && WriteOutAfterPass(line)) again = true;
    }
    if (!again) return;
  }
}

void LinuxUart::RaiseDos(uint8_t function, uint8_t subfunction) {
  InterruptRoutine routine = vectors_[kDosVector].load();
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

}  // namespace

void InstallLinuxUart() {
  if (!programEndRegistered) {
    programEndRegistered = true;
    ::RegisterProgramEnd(RestoreLinesAtProgramEnd);
  }
  // A write to a line whose far end has gone is a lost carrier, not a death.
  struct sigaction current;
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  SetBeforeWaitLineHook([] { linuxUart.WriteHeldBack(); });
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
