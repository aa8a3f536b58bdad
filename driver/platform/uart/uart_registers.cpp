// The emulated 8250 itself: the register file as the driver reads and
// writes it, the receive and transmit FIFOs behind the data register, the
// modem status and the interrupt identification. Nothing here reads or
// writes the caller's bytes or waits: the caller's line only sees the modem
// control and the format written; a full receive FIFO that gets room again
// is read at the door's next wait.
#include <atomic>
#include <cstring>

#include "driver/platform/uart/emulated_uart.h"
#include "driver/platform/uart/uart_registers_testing.h"

namespace {

// Set by a test between its listings.
std::atomic<bool> dataRegisterOnly{false};

}  // namespace

void SendThroughDataRegisterForTests(bool byteByByte) { dataRegisterOnly.store(byteByByte); }

namespace uart_emulation {

Line* LinuxUart::Find(uint16_t base) {
  // The service pass touches one line many times in a row.
  if (lastFound_ && lastFound_->base == base && lastFound_->present) return lastFound_;
  for (Line& line : lines_)
    if (line.com != 0 && line.base == base && line.present) return lastFound_ = &line;
  return nullptr;
}

// Where `count` more bytes go behind those still to be written.
uint8_t* LinuxUart::OutputEnd(Line& line, int count) {
  if (line.outputStart + line.outputLength + count > kOutputRoom) {
    std::memmove(line.output, line.output + line.outputStart, static_cast<std::size_t>(line.outputLength));
    line.outputStart = 0;
  }
  return line.output + line.outputStart + line.outputLength;
}

bool LinuxUart::Unmasked(int irq) const {
  if (irq < 8) return !((picMask_[0] >> irq) & 1);
  return !((picMask_[1] >> (irq - 8)) & 1) && !(picMask_[0] & 0x04);
}

bool LinuxUart::Pending(const Line& line) const {
  return ((line.interruptEnable & kEnableReceive) && line.inputEnd > line.inputStart) ||
         ((line.interruptEnable & kEnableTransmit) && line.transmitPending) ||
         ((line.interruptEnable & kEnableModem) && line.modemDelta);
}

uint8_t LinuxUart::InterruptId(Line& line) {
  if ((line.interruptEnable & kEnableReceive) && line.inputEnd > line.inputStart) return 0x04;
  if ((line.interruptEnable & kEnableTransmit) && line.transmitPending) {
    line.transmitPending = false;
    return 0x02;
  }
  if ((line.interruptEnable & kEnableModem) && line.modemDelta) return 0x00;
  return 0x01;
}

uint8_t LinuxUart::ReadRegister(uint16_t address) {
  if (address == kPicMaskPort) return picMask_[0];
  if (address == kSecondPicMaskPort) return picMask_[1];
  if (address == kPicCommandPort || address == kSecondPicCommandPort) return 0;
  Line* line = Find(address & ~7);
  if (!line) return 0xFF;  // nothing answers at this address
  bool latch = line->lineControl & kDivisorLatch;
  switch (address & 7) {
    case 0: {
      if (latch) return line->divisorLow;
      if (line->inputEnd == line->inputStart) return 0;
      uint8_t byte = line->input[line->inputStart++];
      if (line->inputStart == line->inputEnd) line->inputStart = line->inputEnd = 0;
      ++activity_;
      return byte;
    }
    case 1: return latch ? line->divisorHigh : line->interruptEnable;
    case 2: return InterruptId(*line);
    case 3: return line->lineControl;
    case 4: return line->modemControl;
    case 5: {
      uint8_t status = line->inputEnd > line->inputStart ? 0x01 : 0x00;
      if (line->outputLength < line->outputLimit) status |= 0x20;
      if (line->outputLength == 0) status |= 0x40;
      return status;
    }
    case 6: {
      uint8_t status = line->modemLines | line->modemDelta;
      line->modemDelta = 0;
      return status;
    }
    default: return line->scratch;
  }
}

void LinuxUart::WriteRegister(uint16_t address, uint8_t value) {
  if (address == kPicMaskPort || address == kSecondPicMaskPort) {
    picMask_[address == kPicMaskPort ? 0 : 1] = value;
    return;
  }
  if (address == kPicCommandPort || address == kSecondPicCommandPort) return;
  Line* line = Find(address & ~7);
  if (!line) return;
  bool latch = line->lineControl & kDivisorLatch;
  switch (address & 7) {
    case 0:
      if (latch) {
        line->divisorLow = value;
      } else if (line->carrierLost || !line->inUse) {
        line->transmitPending = true;  // the byte goes nowhere; the line is gone
      } else if (line->outputLength < line->outputLimit) {
        *OutputEnd(*line, 1) = value;
        ++line->outputLength;
        line->transmitPending = line->outputLength < line->outputLimit;
        ++activity_;
      }
      break;
    case 1:
      if (latch) {
        line->divisorHigh = value;
      } else {
        line->interruptEnable = value & 0x0F;
        if ((value & kEnableTransmit) && line->outputLength < line->outputLimit) {
          line->transmitPending = true;
          line->interruptRequest = true;
        }
      }
      break;
    case 3:
      line->lineControl = value;
      if (!(value & kDivisorLatch) && line->inUse) ApplyFormat(*line);
      break;
    case 4:
      if (line->kind == LineKind::kSerial) line->port->SetModemControl(value & 0x01, value & 0x02);
      line->modemControl = value;
      if (value & kOut2) line->interruptRequest = true;
      break;
    case 7: line->scratch = value; break;
    default: break;
  }
}

// The transmit ring's bytes go into the output buffer a run at a time, as
// the data register would take them one by one.
int LinuxUart::TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) {
  if (dataRegisterOnly.load(std::memory_order_relaxed)) return -1;
  Line* line = Find(baseAddress);
  if (!line) return count;  // nothing answers: the bytes go nowhere
  if (line->lineControl & kDivisorLatch) return 0;
  if (line->carrierLost || !line->inUse) {
    line->transmitPending = true;  // the bytes go nowhere; the line is gone
    return count;
  }
  int took = std::min(count, line->outputLimit - line->outputLength);
  if (took <= 0) return 0;
  std::memcpy(OutputEnd(*line, took), bytes, static_cast<std::size_t>(took));
  line->outputLength += took;
  // No "transmitter empty" interrupt follows: the pass that handed over the
  // run takes the rest of the ring itself, and a full buffer raises one
  // when a write makes room. A listing saves a second pass for every line.
  line->transmitPending = false;
  activity_ += took;
  return took;
}

void LinuxUart::LoseCarrier(Line& line) {
  if (line.carrierLost) return;
  line.carrierLost = true;
  line.outputStart = line.outputLength = 0;
  line.transmitPending = true;
  if (line.modemLines & kDcd) {
    line.modemLines &= ~kDcd;
    line.modemDelta |= kDeltaDcd;
  }
  line.interruptRequest = true;
  ++activity_;
}
}  // namespace uart_emulation
