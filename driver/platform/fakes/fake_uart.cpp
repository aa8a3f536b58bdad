/*
 * Emulates 8250 UARTs at their I/O addresses, the two interrupt controllers' mask and command
 * ports, and a vector table. The table's starting routines stand in for the BIOS timer tick, DOS
 * and program termination. In and Out pick a Chip by the address with its low three bits cleared
 * and a register by those bits, honouring the divisor latch bit in line control. Interrupt, Tick,
 * Dos and Terminate call whatever routine the table holds now, including routines the driver has
 * hooked. The file-level current pointer lets the starting routines, which receive only a frame,
 * count into the FakeUart made last.
 */
#include "driver/platform/fakes/fake_uart.h"

#include <algorithm>

#include "driver/platform/platform.h"

namespace {

// Set by each FakeUart's constructor and cleared by its destructor when still its own; the
// starting routines do nothing while it is null.
FakeUart* current = nullptr;

// Line control bit 7: while it is set, registers 0 and 1 are the baud divisor instead of data and
// interrupt enable.
constexpr uint8_t kDivisorLatch = 0x80;

// The routines the vector table holds before anyone hooks it.
void OriginalTimerTick(InterruptFrame&) {
  if (current) ++current->biosTicks;
}

void OriginalDos(InterruptFrame& frame) {
  if (!current) return;
  frame.carry = false;
  // Set-vector stores the frame's routine in the table. Every function clears carry, so Dos()
  // reports success for all of them.
  if (frame.function == kDosSetVector) {
    current->vectors[frame.subfunction] = frame.routine;
    current->setVectorCalls.push_back(frame.subfunction);
  } else if (frame.function == kDosTerminate || frame.function == kDosTerminateOld) {
    ++current->terminations;
  }
}

void OriginalTerminate(InterruptFrame&) {
  if (current) ++current->terminations;
}

void OriginalIrq(InterruptFrame&) {}

}  // namespace

FakeUart::FakeUart() {
  current = this;
  // Every IRQ starts with a routine that does nothing, so Interrupt on an IRQ nobody hooked still
  // has one to run.
  for (int irq = 0; irq < 16; ++irq) vectors[IrqVector(irq)] = OriginalIrq;
  vectors[kTimerTickVector] = OriginalTimerTick;
  vectors[kTerminateVector] = OriginalTerminate;
  vectors[kDosVector] = OriginalDos;
  Platform p = CurrentPlatform();
  p.uart = this;
  InstallPlatform(p);
}

FakeUart::~FakeUart() {
  // Removes itself only when still installed, so a bus installed later is left alone.
  if (CurrentPlatform().uart == this) {
    Platform p = CurrentPlatform();
    p.uart = nullptr;
    InstallPlatform(p);
  }
  if (current == this) current = nullptr;
}

void FakeUart::Feed(uint16_t base, const std::string& bytes) {
  for (unsigned char byte : bytes) chips[base].received.push_back(byte);
}

void FakeUart::SetCarrier(uint16_t base, bool on) {
  Chip& chip = chips[base];
  // Modem status delta bits: 0x08 for a DCD change and 0x01 for a CTS change. They are set only on
  // an actual change and cleared when register 6 is read.
  if (chip.dcd != on) chip.modemDelta |= 0x08;
  chip.dcd = on;
}

void FakeUart::SetCts(uint16_t base, bool on) {
  Chip& chip = chips[base];
  if (chip.cts != on) chip.modemDelta |= 0x01;
  chip.cts = on;
}

void FakeUart::SetTransmitterReady(uint16_t base, bool ready) {
  Chip& chip = chips[base];
  // Going from held to ready raises the transmitter-empty interrupt.
  if (ready && !chip.transmitterReady) chip.transmitPending = true;
  chip.transmitterReady = ready;
}

uint8_t FakeUart::ModemLines(const Chip& chip) const {
  return static_cast<uint8_t>((chip.dcd ? 0x80 : 0) | (chip.ri ? 0x40 : 0) | (chip.dsr ? 0x20 : 0) |
                              (chip.cts ? 0x10 : 0));
}

uint8_t FakeUart::InterruptId(Chip& chip) {
  if (onInterruptIdRead) onInterruptIdRead();
  // Checks in order: received data (0x04), then transmitter empty (0x02, cleared by this read),
  // then modem status (0x00); 0x01 means nothing is pending. A stuck chip always shows modem
  // status pending.
  if (chip.stuckInterrupt) return 0x00;
  if ((chip.interruptEnable & 0x01) && !chip.received.empty()) return 0x04;
  if ((chip.interruptEnable & 0x02) && chip.transmitPending) {
    chip.transmitPending = false;
    return 0x02;
  }
  if ((chip.interruptEnable & 0x08) && chip.modemDelta) return 0x00;
  return 0x01;
}

uint8_t FakeUart::In(uint16_t address) {
  if (address == kPicMaskPort) return picMask[0];
  if (address == kSecondPicMaskPort) return picMask[1];
  if (address == kPicCommandPort || address == kSecondPicCommandPort) return 0;
  // E.g. 0x3FD reads register 5 of the chip at 0x3F8. A base not seen before creates a present
  // chip with default values.
  Chip& chip = chips[address & ~7];
  if (!chip.present) return 0xFF;
  bool latch = chip.lineControl & kDivisorLatch;
  switch (address & 7) {
    case 0:
      if (latch) return chip.divisorLow;
      // An empty receive buffer reads as 0.
      if (chip.received.empty()) return 0;
      {
        uint8_t byte = chip.received.front();
        chip.received.pop_front();
        return byte;
      }
    case 1: return latch ? chip.divisorHigh : chip.interruptEnable;
    case 2: return InterruptId(chip);
    case 3: return chip.lineControl;
    case 4: return chip.modemControl;
    case 5:
      // Line status: 0x01 is data ready, and 0x60 is both transmitter-empty bits together.
      return static_cast<uint8_t>((chip.received.empty() ? 0 : 0x01) | (chip.transmitterReady ? 0x60 : 0));
    case 6: {
      // Reading modem status clears the delta bits, so each change is reported once.
      uint8_t status = ModemLines(chip) | chip.modemDelta;
      chip.modemDelta = 0;
      return status;
    }
    default: return chip.scratch;
  }
}

void FakeUart::Out(uint16_t address, uint8_t value) {
  if (address == kPicMaskPort || address == kSecondPicMaskPort) {
    picMask[address == kPicMaskPort ? 0 : 1] = value;
    return;
  }
  if (address == kPicCommandPort || address == kSecondPicCommandPort) {
    if (value == kEndOfInterrupt) ++endOfInterrupts[address == kPicCommandPort ? 0 : 1];
    return;
  }
  Chip& chip = chips[address & ~7];
  if (!chip.present) return;
  // Every write to a present chip is logged by register offset, divisor writes included.
  chip.writes.push_back({address & 7, value});
  bool latch = chip.lineControl & kDivisorLatch;
  switch (address & 7) {
    case 0:
      if (latch) {
        chip.divisorLow = value;
      } else {
        chip.transmitted += static_cast<char>(value);
        // A written byte leaves transmitter empty pending only while the transmitter is ready.
        chip.transmitPending = chip.transmitterReady;
      }
      break;
    case 1:
      if (latch) {
        chip.divisorHigh = value;
      } else {
        // Only the low four bits are kept. Enabling the transmit interrupt while the transmitter
        // is ready raises it at once.
        chip.interruptEnable = value & 0x0F;
        if ((value & 0x02) && chip.transmitterReady) chip.transmitPending = true;
      }
      break;
    case 3: chip.lineControl = value; break;
    case 4: chip.modemControl = value; break;
    case 7: chip.scratch = value; break;
    default: break;
  }
}

int FakeUart::TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) {
  Chip& chip = chips[baseAddress];
  // -1 means the chip takes no runs. Otherwise it takes at most blockRoom bytes; e.g. 10 offered
  // with 4 of room takes 4, empties the room and holds the transmitter.
  if (chip.blockRoom < 0) return -1;
  int took = std::min(count, chip.blockRoom);
  if (took <= 0) return 0;
  chip.transmitted.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(took));
  chip.blocks.push_back(took);
  chip.blockRoom -= took;
  if (chip.blockRoom == 0) chip.transmitterReady = false;
  chip.transmitPending = chip.transmitterReady;
  return took;
}

bool FakeUart::MachineModel(uint8_t& modelByte, uint8_t& submodelByte) {
  if (!modelAnswers) return false;
  modelByte = model;
  submodelByte = submodel;
  return true;
}

void FakeUart::Interrupt(int irq) {
  // IRQs 8-15 are also blocked when IRQ 2, bit 0x04 of the first controller's mask, is masked.
  bool masked = irq < 8 ? (picMask[0] >> irq) & 1 : ((picMask[1] >> (irq - 8)) & 1) || (picMask[0] & 0x04);
  if (masked) return;
  InterruptRoutine routine = vectors[IrqVector(irq)];
  if (!routine) return;
  InterruptFrame frame;
  // Interrupts are off while the routine runs and on again after it returns.
  interruptsEnabled = false;
  routine(frame);
  interruptsEnabled = true;
}

void FakeUart::Tick(int count) {
  for (int i = 0; i < count; ++i) {
    InterruptRoutine routine = vectors[kTimerTickVector];
    if (!routine) continue;
    InterruptFrame frame;
    interruptsEnabled = false;
    routine(frame);
    interruptsEnabled = true;
  }
}

bool FakeUart::Dos(uint8_t function, uint8_t subfunction, InterruptRoutine routine) {
  InterruptFrame frame;
  frame.function = function;
  frame.subfunction = subfunction;
  frame.routine = routine;
  // Carry starts set, so a call that the vector's routine leaves untouched, or an empty vector,
  // reports failure.
  frame.carry = true;
  if (vectors[kDosVector]) vectors[kDosVector](frame);
  return frame.carry;
}

void FakeUart::Terminate() {
  InterruptFrame frame;
  if (vectors[kTerminateVector]) vectors[kTerminateVector](frame);
}

void FakeUart::EndProgram() { RunProgramEndRoutines(); }
