/*
 * Implements the port-side operations of the serial driver on top of the shared driver state and
 * the platform's UART bus. Each public call first resolves its COM port through LookUp, which
 * binds an unbound port to a free channel and probes for a UART on first use. OpenPort saves the
 * UART's registers and the IRQ vector before it programs the line, and CloseChannel and
 * RestoreUart write exactly those back. Reopening an open port closes it first. The rings, the
 * sent count and the modem status are shared with the interrupt service, so other channel flags
 * are changed with interrupts disabled, through ChangeChannel.
 */
#include "driver/uart_driver.h"

#include <algorithm>
#include <cstring>

#include "driver/channel.h"
#include "driver/uart_driver_testing.h"
#include "driver/uart_state.h"

// The single driver state, read and changed both here and by the interrupt entries;
// ResetDriverForTests sets it back to its defaults.
DriverState driver;

namespace {

// Speed codes in table order; the divisor of the negative ones is fixed.
constexpr int kSpeedCodes[] = {50,   75,   110,  134,   150,   300,  600,  1200, 1800,
                               2000, 2400, 4800, 9600, 14400, 19200, -384, -576, -1152};
// The divisor is this clock over the speed code: 9600 gives 12, and 50 gives 2304, which needs
// both divisor bytes.
constexpr long kBaseClock = 115200;
// Indexed by the parity argument, which OpenPort checks is in 0..4 before it reads the table.
constexpr uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kTwoStopBits = 0x04;

// The negative codes take their divisor from the switch. Every other code that reaches here is one
// kSpeedCodes lists, so the division never sees zero.
int Divisor(int speedCode) {
  switch (speedCode) {
    case -384: return 3;
    case -576: return 2;
    case -1152: return 1;
    default: return static_cast<int>(kBaseClock / speedCode);
  }
}

// Steps a ring position one place, with last inclusive: with start 0 and last 3, position 3 goes
// back to 0.
uint16_t Advance(uint16_t position, uint16_t start, uint16_t last) {
  return position == last ? start : static_cast<uint16_t>(position + 1);
}

// The slow side of LookUp: the first look at a port.
[[gnu::noinline]] int LookUpFirstTime(int port, bool mustBeOpen, int& channel) {
  // Initialises the library on every slow-path call, before any port table entry is read.
  InitialiseDriverLibrary();
  if (port < 1 || port > kComPorts) return kErrBadPort;
  UartBus* bus = Bus();
  if (!bus) return kErrNoUart;
  // An unbound port takes the lowest free channel. When every channel is bound, the port stays
  // unbound and kErrNoChannel comes back.
  if (driver.portChannel[port] == 0) {
    int free = -1;
    for (int i = 0; i < kChannelCount && free < 0; ++i)
      if (!driver.channelBound[i]) free = i;
    if (free < 0) return kErrNoChannel;
    uint16_t base = driver.portTable[port].base;
    bus->SelectLine(port, base, driver.portTable[port].irq);
    // The line status is read at the new base after SelectLine. If the no-UART bit is set, nothing
    // has been bound yet, so the port stays unbound.
    if (bus->In(base + kLineStatusOffset) & kLineStatusNoUart) return kErrNoUart;
    // The tick looks at the bound channels: they change with it held off.
    bus->DisableInterrupts();
    driver.channelBound[free] = true;
    // Stored as index plus one, so 0 can keep meaning unbound.
    driver.portChannel[port] = static_cast<int8_t>(free + 1);
    bus->EnableInterrupts();
  }
  // channel is filled in even for a port that is not open, which OpenPort relies on.
  channel = driver.portChannel[port] - 1;
  if (mustBeOpen && !channels[channel].isOpen) return kErrNotOpen;
  return 0;
}

// Port lookup: initialises the library, checks the number and binds the
// port to a free channel on first use. channel comes back as index 0/1.
// A bound port, asked about several times for every line sent, is found
// without a call.
inline int LookUp(int port, bool mustBeOpen, int& channel) {
  // Anything the fast path cannot vouch for (not initialised, an out-of-range port, an unbound
  // port, no bus) goes to the slow path, which reports the matching error.
  if (!driver.initialised || port < 1 || port > kComPorts || driver.portChannel[port] == 0 || !Bus())
    return LookUpFirstTime(port, mustBeOpen, channel);
  channel = driver.portChannel[port] - 1;
  return mustBeOpen && !channels[channel].isOpen ? kErrNotOpen : 0;
}

// Empties both rings, with last as the inclusive end: start 0 and size 512 give last 511. The
// final data read discards any byte the UART is still holding.
void EmptyRings(Channel& c) {
  c.txCount = 0;
  c.txHead = c.txTail = c.txStart;
  c.txLast = static_cast<uint16_t>(c.txStart + c.txSize - 1);
  c.rxCount = 0;
  c.rxHead = c.rxTail = c.rxStart;
  c.rxLast = static_cast<uint16_t>(c.rxStart + c.rxSize - 1);
  Bus()->In(c.dataPort);
}

// Read-modify-write of the mask on the first controller for IRQs 0..7 or the second for 8..15, so
// other lines keep their bits; IRQ 10 is bit 2 of the second mask. Every caller here holds
// interrupts off around it.
void SetMask(int irq, bool masked) {
  UartBus& bus = *Bus();
  uint16_t port = irq < 8 ? kPicMaskPort : kSecondPicMaskPort;
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  uint8_t mask = bus.In(port);
  bus.Out(port, masked ? (mask | bit) : (mask & ~bit));
}

// Takes the IRQ's vector for the channel, saving what was there first. A
// vector that is already the driver's own entry (another channel holds the
// IRQ) is not saved: that channel's saved vector is the one to put back.
void TakeIrqVector(int ch, int irq) {
  UartBus& bus = *Bus();
  int vector = IrqVector(irq);
  // Saves only on this channel's first take of this IRQ, so a reopen does not record the driver's
  // own entry as the vector to restore.
  if (!driver.irqVectorSaved[ch] || driver.savedIrqNumber[ch] != irq) {
    InterruptRoutine current = bus.GetVector(vector);
    // When the other channel holds no saved vector for this IRQ, nullptr is saved.
    if (current == IrqEntry(irq)) {
      int other = 1 - ch;
      current = driver.irqVectorSaved[other] && driver.savedIrqNumber[other] == irq
                    ? driver.savedIrqVector[other]
                    : nullptr;
    }
    driver.savedIrqVector[ch] = current;
    driver.savedIrqNumber[ch] = static_cast<uint8_t>(irq);
    driver.irqVectorSaved[ch] = true;
  }
  uint8_t& count = driver.irqChannelCount[irq];
  // A channel is listed once per IRQ however often it opens, and the list holds at most
  // kMaxChannelsPerIrq. IrqEntryFor services each listed channel.
  bool listed = std::find(driver.irqChannels[irq], driver.irqChannels[irq] + count, ch) !=
                driver.irqChannels[irq] + count;
  if (!listed && count < kMaxChannelsPerIrq) driver.irqChannels[irq][count++] = static_cast<uint8_t>(ch);
  bus.SetVector(vector, IrqEntry(irq));
  // The tick, terminate and DOS hooks are taken once for the whole driver, on the first IRQ take,
  // and only ShutdownDriver gives them back.
  if (!driver.installed) {
    driver.previousTick = bus.GetVector(kTimerTickVector);
    driver.previousTerminate = bus.GetVector(kTerminateVector);
    driver.previousDos = bus.GetVector(kDosVector);
    bus.SetVector(kTimerTickVector, TimerTickEntry);
    bus.SetVector(kTerminateVector, TerminateHookEntry);
    bus.SetVector(kDosVector, DosHookEntry);
    driver.installed = true;
    driver.shutDown = false;
  }
}

// Read with interrupts off so the tick cannot change the counter mid-read; OpenPort polls it to
// bound its drain loop.
uint16_t TickCounterOf(Channel& c) {
  UartBus& bus = *Bus();
  bus.DisableInterrupts();
  uint16_t ticks = c.tickCounter;
  bus.EnableInterrupts();
  return ticks;
}

// Closing steps after the lookup: the UART back as found, the IRQ let go.
void CloseChannel(int ch) {
  Channel& c = channels[ch];
  UartBus& bus = *Bus();
  // Noted before RestoreUart clears isOpen, so the bus is told only about a line that really was
  // open.
  bool wasOpen = c.isOpen;
  bus.DisableInterrupts();
  RestoreUart(ch);
  int irq = c.irq;
  uint8_t& count = driver.irqChannelCount[irq];
  uint8_t* list = driver.irqChannels[irq];
  // The IRQ's vector goes back only once no channel is left on that IRQ, and only if this channel
  // saved it for this same IRQ.
  uint8_t* end = std::remove(list, list + count, static_cast<uint8_t>(ch));
  count = static_cast<uint8_t>(end - list);
  if (count == 0 && driver.irqVectorSaved[ch] && driver.savedIrqNumber[ch] == irq)
    bus.SetVector(IrqVector(irq), driver.savedIrqVector[ch]);
  bus.EnableInterrupts();
  if (wasOpen) bus.LineClosed(c.dataPort);
}

}  // namespace

void RestoreUart(int ch) {
  Channel& c = channels[ch];
  UartBus& bus = *Bus();
  // A channel that was never opened, or was already restored, is left untouched.
  if (!c.isOpen) return;
  // Another open channel on the same IRQ still needs it unmasked.
  bool shared = false;
  for (int i = 0; i < driver.irqChannelCount[c.irq]; ++i) {
    int other = driver.irqChannels[c.irq][i];
    if (other != ch && channels[other].isOpen) shared = true;
  }
  if (!shared) SetMask(c.irq, true);
  // With the divisor latch set, the data and interrupt-enable offsets reach the divisor bytes. The
  // saved divisor goes back first, then the latch is cleared so the next write reaches the real
  // interrupt-enable register. The saved line control goes last.
  uint8_t lineControl = bus.In(c.lineControlPort) | kLineControlDivisorLatch;
  bus.Out(c.lineControlPort, lineControl);
  bus.Out(c.dataPort, c.savedDivisorLow);
  bus.Out(c.interruptEnablePort, c.savedDivisorHigh);
  bus.Out(c.lineControlPort, lineControl & ~kLineControlDivisorLatch);
  bus.Out(c.interruptEnablePort, c.savedInterruptEnable);
  bus.Out(c.lineControlPort, c.savedLineControl);
  bus.Out(c.modemControlPort, c.savedModemControl);
  c.isOpen = 0;
  driver.channelOpen[ch] = false;
}

void OpenPort(int port, int speedCode, int parity, int stopBits, int dataBits, int& error) {
  int ch = 0;
  // mustBeOpen is false because opening is what binds the port when needed.
  error = LookUp(port, false, ch);
  if (error != 0) return;
  Channel& c = channels[ch];
  UartBus& bus = *Bus();
  // The port table is read again on every open, so a SetPortAddress change takes effect at the
  // next open.
  c.irq = driver.portTable[port].irq;
  c.dataPort = driver.portTable[port].base;
  bus.SelectLine(port, c.dataPort, c.irq);

  // All four arguments are checked before the UART is touched, and the first failing check sets
  // the error.
  if (std::find(std::begin(kSpeedCodes), std::end(kSpeedCodes), speedCode) == std::end(kSpeedCodes)) {
    error = kErrBadSpeed;
  } else if (parity < 0 || parity > 4) {
    error = kErrBadParity;
  } else if (stopBits < 1 || stopBits > 2) {
    error = kErrBadStopBits;
  } else if (dataBits < 5 || dataBits > 8) {
    error = kErrBadDataBits;
  }
  if (error != 0) return;

  // Opening an open port first hands it back, so what is saved below is
  // still the line as the BBS left it.
  if (c.isOpen) CloseChannel(ch);

  int divisor = Divisor(speedCode);
  // Parity bits, the two-stop-bit flag, and data bits minus 5 in the low bits: parity 0, one stop
  // bit and 8 data bits give 0x03.
  uint8_t lineControl = static_cast<uint8_t>(kParityBits[parity] | (stopBits == 2 ? kTwoStopBits : 0) |
                                             (dataBits - 5));
  uint16_t base = c.dataPort;
  c.interruptEnablePort = base + kInterruptEnableOffset;
  c.interruptIdPort = base + kInterruptIdOffset;
  c.lineControlPort = base + kLineControlOffset;
  c.modemControlPort = base + kModemControlOffset;
  c.lineStatusPort = base + kLineStatusOffset;
  c.modemStatusPort = base + kModemStatusOffset;

  // These reads come before anything is written; RestoreUart writes back exactly these values.
  c.savedModemControl = bus.In(c.modemControlPort);
  c.savedInterruptEnable = bus.In(c.interruptEnablePort);
  c.savedLineControl = bus.In(c.lineControlPort);
  // The latch is set over the old line control so the old divisor bytes can be read without
  // changing the framing.
  bus.Out(c.lineControlPort, c.savedLineControl | kLineControlDivisorLatch);
  c.savedDivisorLow = bus.In(c.dataPort);
  c.savedDivisorHigh = bus.In(c.interruptEnablePort);

  // New framing with the latch still set, then the divisor's low and high bytes, then the latch
  // cleared. A speed of 9600 writes 12 and then 0.
  bus.Out(c.lineControlPort, lineControl | kLineControlDivisorLatch);
  bus.IoDelay();
  bus.Out(c.dataPort, static_cast<uint8_t>(divisor & 0xFF));
  bus.IoDelay();
  bus.Out(c.interruptEnablePort, static_cast<uint8_t>(divisor >> 8));
  bus.IoDelay();
  bus.Out(c.lineControlPort, lineControl);
  bus.IoDelay();

  bus.DisableInterrupts();
  // Interrupts stay off while the IRQ lists and vector change, so no IRQ for this line arrives
  // halfway through.
  TakeIrqVector(ch, c.irq);
  bus.EnableInterrupts();

  bus.Out(c.interruptEnablePort, kAllUartInterrupts);
  bus.In(c.modemControlPort);
  bus.Out(c.modemControlPort, kDtrRtsOut2);

  bus.DisableInterrupts();
  // The drain loop reads line status, modem status and data until the UART reports nothing
  // pending. If it never settles, it stops after more than kDrainTickLimit ticks.
  c.tickCounter = 0;
  bus.EnableInterrupts();
  while (true) {
    c.lastLineStatus = bus.In(c.lineStatusPort);
    SetWhole(c.lastModemStatus, bus.In(c.modemStatusPort));
    bus.In(c.dataPort);
    if (bus.In(c.interruptIdPort) & kInterruptIdNonePending) break;
    if (TickCounterOf(c) > kDrainTickLimit) break;
  }

  bus.DisableInterrupts();
  // The channel is marked open and its rings emptied with interrupts off, so the service never
  // sees a half-reset channel.
  c.isOpen = 1;
  c.suspended = 0;
  SetWhole<uint16_t>(c.sentCount, 0);
  EmptyRings(c);
  // For IRQs 8..15, the line from the second controller must also be unmasked on the first, or
  // those interrupts never arrive.
  if (c.irq >= 8) {
    bus.Out(kPicMaskPort, bus.In(kPicMaskPort) & ~0x04);  // the cascade input
  }
  SetMask(c.irq, false);
  driver.channelOpen[ch] = true;
  bus.EnableInterrupts();
  bus.LineOpened(base);
  error = 0;
}

void ClosePort(int port, int& error) {
  int ch = 0;
  // A port that is not open gives kErrNotOpen, and nothing is touched.
  error = LookUp(port, true, ch);
  if (error != 0) return;
  CloseChannel(ch);
}

void SetPortAddress(int port, int baseAddress, int irq, int& error) {
  // An out-of-range port still initialises the library before the error is reported.
  if (port < 1 || port > kComPorts) {
    InitialiseDriverLibrary();
    error = kErrBadPort;
    return;
  }
  int ch = 0;
  LookUp(port, false, ch);  // binding is tried; its outcome does not matter here
  if (irq < 0 || irq >= kIrqCount) {
    error = kErrBadIrq;
    return;
  }
  driver.portTable[port].base = static_cast<uint16_t>(baseAddress);
  // Only the table changes; an open port keeps its current UART until it is opened again.
  driver.portTable[port].irq = static_cast<uint8_t>(irq);
  error = 0;
}

void GetPortAddress(int port, int& baseAddress, int& irq, int& error) {
  InitialiseDriverLibrary();
  baseAddress = irq = 0;
  if (port < 1 || port > kComPorts) {
    error = kErrBadPort;
    return;
  }
  baseAddress = driver.portTable[port].base;
  irq = driver.portTable[port].irq;
  error = 0;
}

void SendString(int port, const std::string& text, int& error) {
  int ch = 0;
  error = LookUp(port, true, ch);
  // An empty text returns with the lookup's result and queues nothing.
  if (error != 0 || text.empty()) return;
  Channel& c = channels[ch];
  uint16_t queued = CountOf(c.txCount);
  // A ring that already held bytes is being drained by the service, so only a ring that was idle
  // gets the service pass below.
  c.txWasBusy = queued != 0;
  // All or nothing: with 500 queued and a ring size of 512, a 13-byte text is refused whole.
  if (queued + text.size() > c.txSize) {
    error = kErrNoRoom;
    return;
  }
  // The text goes in as runs up to the ring's end, each counted once it is
  // in place, so the interrupt service may send the first run while the
  // next is copied and never sees a byte before it is there.
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // Each run stops at txLast: with tail 510, last 511 and 5 bytes, 2 go in, the tail wraps to
    // start, and the other 3 follow.
    std::size_t run = std::min<std::size_t>(left, c.txLast - c.txTail + 1u);
    std::memcpy(&c.txBuffer[c.txTail], bytes, run);
    c.txTail = c.txTail + run > c.txLast ? c.txStart : static_cast<uint16_t>(c.txTail + run);
    CountUpBy(c.txCount, static_cast<uint16_t>(run));
    bytes += run;
    left -= run;
  }
  // One service pass starts the transmitter; the interrupt service and the tick keep later bytes
  // moving.
  if (!c.txWasBusy) ServiceOutsideInterrupt(ch);
  c.txWasBusy = 0;
}

std::string ReceiveString(int port, int maxCount, int& error) {
  int ch = 0;
  int lookup = LookUp(port, true, ch);
  error = 0;
  if (lookup != 0) return "";
  Channel& c = channels[ch];
  // The count is capped by what was received, maxCount and kMaxReceiveString: 40 waiting with
  // maxCount 100 gives 40. A maxCount of 0 or less gives an empty string.
  int n = std::min({static_cast<int>(CountOf(c.rxCount)), maxCount, kMaxReceiveString});
  if (n <= 0) return "";
  std::string text(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) {
    // Each byte is read before it is counted down. The service adds only while the count is below
    // rxSize, so it never overwrites an unread byte.
    text[i] = static_cast<char>(c.rxBuffer[c.rxHead]);
    c.rxHead = Advance(c.rxHead, c.rxStart, c.rxLast);
    CountDown(c.rxCount);
  }
  return text;
}

void GetReceiveCount(int port, int& count, int& error) {
  int ch = 0;
  count = 0;
  error = LookUp(port, true, ch);
  if (error == 0) count = CountOf(channels[ch].rxCount);
}

void GetTransmitCounts(int port, int& sent, int& queued, int& error) {
  int ch = 0;
  sent = queued = 0;
  error = LookUp(port, true, ch);
  if (error != 0) return;
  Channel& c = channels[ch];
  // Reads and zeroes the count in one step, so each sent byte is reported by exactly one call.
  sent = TakeSent(c.sentCount);
  queued = CountOf(c.txCount);
}

void GetModemStatusBits(int port, int& dcd, int& ri, int& dsr, int& cts, int& deltaDcd,
                        int& trailingRi, int& deltaDsr, int& deltaCts, int& error) {
  int ch = 0;
  dcd = ri = dsr = cts = deltaDcd = trailingRi = deltaDsr = deltaCts = 0;
  error = LookUp(port, true, ch);
  if (error != 0) return;
  // A single read, so all eight outputs come from the same sample.
  uint8_t status = Whole(channels[ch].lastModemStatus);
  deltaCts = status & 1;
  deltaDsr = (status >> 1) & 1;
  trailingRi = (status >> 2) & 1;
  deltaDcd = (status >> 3) & 1;
  cts = (status >> 4) & 1;
  dsr = (status >> 5) & 1;
  ri = (status >> 6) & 1;
  dcd = (status >> 7) & 1;
}

namespace {

// Changes a flag of the channel with the interrupt service held off.
template <typename Change>
void ChangeChannel(int port, bool mustBeOpen, int& error, Change change) {
  int ch = 0;
  // mustBeOpen decides whether a closed port is an error: CTS flow can be set before opening, but
  // suspend and resume need an open port.
  error = LookUp(port, mustBeOpen, ch);
  if (error != 0) return;
  UartBus& bus = *Bus();
  bus.DisableInterrupts();
  change(channels[ch]);
  bus.EnableInterrupts();
}

}  // namespace

void EnableCtsFlow(int port, int& error) {
  ChangeChannel(port, false, error, [](Channel& c) { c.ctsFlow = 1; });
}

void DisableCtsFlow(int port, int& error) {
  ChangeChannel(port, false, error, [](Channel& c) { c.ctsFlow = 0; });
}

void SuspendPort(int port, int& error) {
  ChangeChannel(port, true, error, [](Channel& c) { c.suspended = 1; });
}

void ResumePort(int port, int& error) {
  ChangeChannel(port, true, error, [](Channel& c) {
    c.suspended = 0;
    // A countdown of 1 makes the next tick service the channel, restarting a transmitter that was
    // held while suspended.
    c.retryCountdown = 1;
  });
}

void ResetDriverForTests() {
  UartBus* bus = Bus();
  // Shutdown comes first, so hooks and UARTs are given back before the tables that record them are
  // wiped.
  if (bus) ShutdownDriver();
  // The tick looks at the driver's state: it changes with interrupts off.
  if (bus) bus->DisableInterrupts();
  driver = DriverState{};
  channels[0] = Channel{};
  channels[1] = Channel{};
  if (bus) bus->EnableInterrupts();
}

// The stored index plus one is the channel number itself.
int BoundChannel(int port) {
  if (port < 1 || port > kComPorts) return 0;
  return driver.portChannel[port];
}

bool DriverInstalled() { return driver.installed; }

int DriverChildDepth() { return driver.childDepth; }
