// The caller's line behind each emulated chip: the line its COM number
// names (lines/com_lines.h) opened, what opened told back there, taken
// over in raw mode while the door holds it and handed back as found; the
// chip's registers start as the line is, and its modem lines are read into
// the modem status.
#include <sys/ioctl.h>

#include <algorithm>
#include <string>

#include "driver/platform/lines/caller_line.h"
#include "driver/platform/lines/com_lines.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

bool LinuxUart::OpenDescriptor(Line& line) {
  LineSpec named;
  std::string failure;
  if (LineOfComPort(line.com, named, failure)) line.port = OpenCallerLine(named, failure);
  if (!line.port) {
    NoteLineFailed(line.com, named.word + ": " + failure);
    return false;
  }
  // Known before the line changes anything: the console is decided now.
  CallerLineKnown(line.port->ReadDescriptor(), line.port->WriteDescriptor());
  line.kind = line.port->kind();
  NoteLineOpened(line.com, line.kind, line.port->SpeaksTelnet());
  line.outputLimit = line.kind == LineKind::kSerial ? kSerialOutputLimit : kOutputCapacity;
  // The registers start as the line is: its speed and format on a serial tty.
  line.interruptEnable = 0;
  line.lineControl = 0x03;
  line.divisorLow = 1;
  line.divisorHigh = 0;
  line.modemControl = 0x03;
  line.modemLines = kDcd | kDsr | kCts;
  line.modemDelta = 0;
  if (line.kind == LineKind::kSerial) {
    long bps = 0;
    uint8_t format = 0x03;
    if (line.port->Format(bps, format)) {
      long divisor = bps > 0 ? kBaseClock / bps : 1;
      line.divisorLow = static_cast<uint8_t>(divisor & 0xFF);
      line.divisorHigh = static_cast<uint8_t>(divisor >> 8);
      line.lineControl = format;
    }
    int bits = 0;
    line.port->ModemLines(bits);
    line.modemControl = ((bits & TIOCM_DTR) ? 0x01 : 0) | ((bits & TIOCM_RTS) ? 0x02 : 0);
    ReadModemLines(line);
    line.modemDelta = 0;
  }
  return true;
}

void LinuxUart::SelectLine(int comNumber, uint16_t baseAddress, int irq) {
  if (comNumber < 1 || comNumber > kLineCount) return;
  {
    Hold hold(*this);
    for (Line& other : lines_)
      if (other.com != comNumber && other.base == baseAddress && !other.inUse) other.base = 0;
    Line& line = lines_[comNumber - 1];
    line.com = comNumber;
    line.base = baseAddress;
    line.irq = irq & 15;
    if (!line.present) {
      line.present = OpenDescriptor(line);
    }
  }
}

void LinuxUart::ApplyFormat(Line& line) {
  if (line.kind != LineKind::kSerial) return;  // elsewhere speed and format are only recorded
  int divisor = line.divisorLow | line.divisorHigh << 8;
  line.port->SetFormat(divisor > 0 ? kBaseClock / divisor : 0, line.lineControl);
}

// Raw mode and non-blocking descriptors while the door holds the line.
void LinuxUart::TakeOver(Line& line) {
  line.port->TakeOver();
  ApplyFormat(line);
}

void LinuxUart::GiveBack(Line& line) { line.port->HandBack(); }

void LinuxUart::LineOpened(uint16_t baseAddress) {
  {
    Hold hold(*this);
    Line* line = Find(baseAddress);
    if (!line || line->inUse) return;
    line->inUse = true;
    openedEnd_ = std::max(openedEnd_, static_cast<int>(line - lines_) + 1);
    line->carrierLost = false;
    line->backlogged = false;
    line->inputStart = line->inputEnd = 0;
    StartInputCredit(*line);
    line->outputStart = line->outputLength = 0;
    if (line->kind == LineKind::kSerial) {
      ReadModemLines(*line);
    } else {
      line->modemLines = kDcd | kDsr | kCts;
    }
    line->modemDelta = 0;
    TakeOver(*line);
    // The tick takes up its pace with the line (the driver's watchdog).
    WakeRestingTick();
  }
}

void LinuxUart::LineClosed(uint16_t baseAddress) {
  Hold hold(*this);
  Line* line = Find(baseAddress);
  if (!line || !line->inUse) return;
  WriteOutBeforeClose(*line);
  line->outputStart = line->outputLength = 0;
  line->inUse = false;
  GiveBack(*line);
}

void LinuxUart::RestoreAll() {
  Hold hold(*this);
  for (Line& line : lines_)
    if (line.inUse) {
      line.inUse = false;
      GiveBack(line);
    }
}

void LinuxUart::ReadModemLines(Line& line) {
  int bits = 0;
  if (!line.port->ModemLines(bits)) return;
  uint8_t lines = static_cast<uint8_t>(((bits & TIOCM_CAR) && !line.carrierLost ? kDcd : 0) |
                                       ((bits & TIOCM_RNG) ? kRi : 0) | ((bits & TIOCM_DSR) ? kDsr : 0) |
                                       ((bits & TIOCM_CTS) ? kCts : 0));
  uint8_t changed = lines ^ line.modemLines;
  if (!changed) return;
  if (changed & kDcd) line.modemDelta |= kDeltaDcd;
  if (changed & kDsr) line.modemDelta |= kDeltaDsr;
  if (changed & kCts) line.modemDelta |= kDeltaCts;
  if ((changed & kRi) && !(lines & kRi)) line.modemDelta |= kTrailingRi;
  line.modemLines = lines;
  line.interruptRequest = true;
  ++activity_;
}
}  // namespace uart_emulation
