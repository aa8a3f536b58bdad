// The interrupt side of the serial driver: the service pass over a channel,
// the IRQ entries, the timer-tick watchdog, the DOS termination watch and
// the shutdown that puts the machine back.
#include <algorithm>
#include <array>
#include <utility>

#include "driver/channel.h"
#include "driver/uart_driver.h"
#include "driver/uart_state.h"

namespace {

// The same ring step as the port side, with last inclusive.
uint16_t Advance(uint16_t position, uint16_t start, uint16_t last) {
  return position == last ? start : static_cast<uint16_t>(position + 1);
}

// Hands the transmit ring to a transmitter that takes runs of bytes: each
// run is the stretch up to the ring's end or the last queued byte, so the
// bytes leave in ring order across the wrap. False when the bus has no such
// transmitter (nothing was taken).
bool TransmitRuns(Channel& c, UartBus& bus) {
  bool first = true;
  while (uint16_t queued = CountOf(c.txCount)) {
    int run = std::min<int>(queued, c.txLast - c.txHead + 1);
    int took = bus.TransmitBlock(c.dataPort, &c.txBuffer[c.txHead], run);
    // A negative answer on the first run means the caller must send one byte itself. After a run
    // was already taken, the call still counts as done.
    if (took < 0) return !first;
    first = false;
    // The transmitter took nothing; the rest waits for the next pass.
    if (took == 0) break;
    // Clamped, so a bus that reports more than it was offered cannot move the head past the run.
    took = std::min(took, run);
    c.txHead = c.txHead + took > c.txLast ? c.txStart : static_cast<uint16_t>(c.txHead + took);
    CountDownBy(c.txCount, static_cast<uint16_t>(took));
    CountSent(c.sentCount, static_cast<uint16_t>(took));
    // A short take ends this pass; the remaining bytes stay queued.
    if (took < run) break;
  }
  return true;
}

template <int kIrq>
void IrqEntryFor(InterruptFrame&) {
  UartBus& bus = *Bus();
  // Every channel listed on the IRQ is serviced, so two ports sharing a line are both handled by
  // one entry.
  for (int i = 0; i < driver.irqChannelCount[kIrq]; ++i) ServiceChannelIndex(driver.irqChannels[kIrq][i]);
  // For IRQs 8..15 the second controller gets its end of interrupt before the first.
  if (kIrq >= 8) bus.Out(kSecondPicCommandPort, kEndOfInterrupt);
  bus.Out(kPicCommandPort, kEndOfInterrupt);
  bus.EnableInterrupts();
}

template <int... kIrqs>
constexpr auto MakeIrqEntries(std::integer_sequence<int, kIrqs...>) {
  // One instantiation per IRQ, so each entry knows its IRQ without an argument.
  return std::array<InterruptRoutine, sizeof...(kIrqs)>{IrqEntryFor<kIrqs>...};
}

constexpr auto kIrqEntries = MakeIrqEntries(std::make_integer_sequence<int, kIrqCount>{});

void PassOn(InterruptRoutine previous, InterruptFrame& frame) {
  if (previous) previous(frame);
}

}  // namespace

// irq must be in 0..kIrqCount-1, the range SetPortAddress enforces.
InterruptRoutine IrqEntry(int irq) { return kIrqEntries[irq]; }

void ServiceChannelIndex(int ch) {
  Channel& c = channels[ch];
  UartBus& bus = *Bus();
  // These let ServiceOutsideInterrupt and the tick skip a channel whose pass is already running.
  ++driver.inService;
  driver.serviceChannel = ch;
  // Reset on every pass, so the tick services a channel on its own only after two ticks with no
  // pass.
  c.ticksSinceService = 0;
  // A closed port belongs to the BBS again: its UART is left alone.
  if (c.isOpen && !c.suspended && c.modemStatusPort != 0) {
    while (true) {
      SetWhole(c.lastModemStatus, bus.In(c.modemStatusPort));
      c.lastLineStatus = bus.In(c.lineStatusPort);
      // With CTS flow on and CTS low, nothing is sent, and the countdown makes the next tick try
      // again.
      if ((c.lastLineStatus & kLineStatusTransmitterEmpty) && CountOf(c.txCount) > 0) {
        if (c.ctsFlow && !(Whole(c.lastModemStatus) & kModemStatusCts)) {
          c.retryCountdown = 1;
        } else if (!TransmitRuns(c, bus)) {
          uint8_t byte = c.txBuffer[c.txHead];
          c.txHead = Advance(c.txHead, c.txStart, c.txLast);
          CountDown(c.txCount);
          bus.Out(c.dataPort, byte);
          CountSent(c.sentCount, 1);
        }
      }
      if (c.lastLineStatus & kLineStatusDataReady) {
        uint8_t byte = bus.In(c.dataPort);
        // A full ring drops the byte, but the read still clears data ready.
        if (CountOf(c.rxCount) < c.rxSize) {
          c.rxBuffer[c.rxTail] = byte;
          c.rxTail = Advance(c.rxTail, c.rxStart, c.rxLast);
          CountUp(c.rxCount);
        }
      }
      if (bus.In(c.interruptIdPort) & kInterruptIdNonePending) break;
    }
  }
  --driver.inService;
}

void ServiceChannel(int channel) {
  if (channel < 1 || channel > kChannelCount || !Bus()) return;
  ServiceOutsideInterrupt(channel - 1);
}

void ServiceOutsideInterrupt(int ch) {
  UartBus& bus = *Bus();
  bus.DisableInterrupts();
  // If the interrupt service is already on this channel, that running pass moves the bytes
  // instead.
  if (!(driver.inService > 0 && driver.serviceChannel == ch)) ServiceChannelIndex(ch);
  bus.EnableInterrupts();
}

void TimerTickEntry(InterruptFrame& frame) {
  UartBus& bus = *Bus();
  // While a service pass or an earlier tick is running, only the previous handler is called.
  if (driver.inService > 0 || driver.tickBusy) {
    PassOn(driver.previousTick, frame);
    return;
  }
  driver.tickBusy = true;
  InterruptRoutine previous = driver.previousTick;  // taken while the driver's state holds still
  // End of interrupt and interrupts back on come before the channel work, so the previous handler
  // and UART interrupts can run during it; tickBusy stops ticks from nesting.
  bus.Out(kPicCommandPort, kEndOfInterrupt);
  bus.EnableInterrupts();
  PassOn(previous, frame);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    bus.DisableInterrupts();
    if (driver.channelBound[ch]) {
      Channel& c = channels[ch];
      ++c.ticksSinceService;
      ++c.tickCounter;
      bool service = false;
      // A countdown of 1 services on the next tick. With no countdown, a channel is serviced after
      // 2 ticks without a pass.
      if (c.retryCountdown != 0) {
        service = --c.retryCountdown == 0;
      } else {
        service = c.ticksSinceService >= 2;
      }
      if (service && c.isOpen && !(driver.inService > 0 && driver.serviceChannel == ch))
        ServiceChannelIndex(ch);
    }
    bus.EnableInterrupts();
  }
  bus.DisableInterrupts();
  driver.tickBusy = false;
  bus.EnableInterrupts();
}

void TimerTick() {
  if (!Bus()) return;
  InterruptFrame frame;
  Bus()->DisableInterrupts();  // as the timer interrupt enters
  TimerTickEntry(frame);
  Bus()->EnableInterrupts();
}

void DosHookEntry(InterruptFrame& frame) {
  InterruptRoutine previous = driver.previousDos;
  switch (frame.function) {
    case kDosLoadExecute:
      // Subfunction 0 counts a child process, so that child's terminate is not taken as the door's
      // own.
      if (frame.subfunction == 0) ++driver.childDepth;
      break;
    case kDosTerminate:
    case kDosTerminateOld:
      // Only a terminate with no child outstanding shuts the driver down; a child's terminate
      // lowers the depth instead.
      if (driver.childDepth == 0) {
        ShutdownDriver();
        driver.shutDown = true;
      } else {
        --driver.childDepth;
      }
      break;
    case kDosSetVector:
      // Nothing in the door's own process takes the tick from the driver.
      if (frame.subfunction == kTimerTickVector && driver.childDepth == 0 && !driver.shutDown) {
        // The caller sees success, the request is not passed on, and the tick vector stays with
        // the driver.
        frame.carry = false;
        return;
      }
      break;
    default:
      break;
  }
  PassOn(previous, frame);
}

void TerminateHookEntry(InterruptFrame& frame) {
  InterruptRoutine previous = driver.previousTerminate;
  if (driver.childDepth != 0) {
    --driver.childDepth;
  } else {
    ShutdownDriver();
  }
  PassOn(previous, frame);
}

void ShutdownDriver() {
  UartBus* bus = Bus();
  if (!bus) return;
  // In reverse order, so when both channels saved the same IRQ, channel 0's saved vector is
  // written last and stays.
  for (int ch = kChannelCount - 1; ch >= 0; --ch) {
    if (!driver.irqVectorSaved[ch]) continue;
    Channel& c = channels[ch];
    bool wasOpen = c.isOpen;
    bus->DisableInterrupts();
    RestoreUart(ch);
    bus->SetVector(IrqVector(driver.savedIrqNumber[ch]), driver.savedIrqVector[ch]);
    driver.irqVectorSaved[ch] = false;
    bus->EnableInterrupts();
    if (wasOpen) bus->LineClosed(c.dataPort);
  }
  if (driver.installed) {
    driver.shutDown = true;
    bus->SetVector(kTimerTickVector, driver.previousTick);
    bus->SetVector(kTerminateVector, driver.previousTerminate);
    bus->SetVector(kDosVector, driver.previousDos);
    driver.installed = false;
  }
  bus->DisableInterrupts();
  // Bindings and IRQ lists are cleared with interrupts off, so the next LookUp binds afresh and
  // probes again.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    driver.channelBound[ch] = false;
    channels[ch].irq = 0;
    channels[ch].dataPort = 0;
  }
  for (int port = 0; port <= kComPorts; ++port) driver.portChannel[port] = 0;
  for (int irq = 0; irq < kIrqCount; ++irq) driver.irqChannelCount[irq] = 0;
  bus->EnableInterrupts();
}
