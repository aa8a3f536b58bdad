// The caller's line behind each emulated chip: chosen by COM number (the
// drop file's hand-over, HINTORA_COM<n>, or /dev/ttyS<n-1>), opened, its
// nature told, taken over in raw mode while the door holds it and handed
// back as found; the chip's registers start as the line is, and its modem
// lines are read into the modem status.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "driver/platform/console/console_choice.h"
#include "driver/platform/lines/caller_line.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

bool LinuxUart::OpenDescriptor(Line& line) {
  std::string name = "HINTORA_COM" + std::to_string(line.com);
  const char* value = std::getenv(name.c_str());
  std::string word = value && *value ? value : "/dev/ttyS" + std::to_string(line.com - 1);
  if (!namedLines_[line.com - 1].empty()) word = namedLines_[line.com - 1];
  std::string failure;
  line.port = OpenCallerLine(word, failure);
  if (!line.port) {
    lineFaults_[line.com - 1] = word + ": " + failure;
    return false;
  }
  // Known before the line changes anything: the console is decided now.
  CallerLineKnown(line.port->ReadDescriptor(), line.port->WriteDescriptor());
  switch (line.port->kind()) {
    case CallerLine::Kind::kSerial: line.kind = LineKind::kSerial; break;
    case CallerLine::Kind::kTerminal: line.kind = LineKind::kTerminal; break;
    case CallerLine::Kind::kStream: line.kind = LineKind::kStream; break;
  }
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

UartBus::LineNature LinuxUart::Nature(int comNumber) {
  if (comNumber < 1 || comNumber > kLineCount) return LineNature::kOther;
  Hold hold(*this);
  const Line& line = lines_[comNumber - 1];
  if (!line.present || !line.port) return LineNature::kOther;
  if (line.port->SpeaksTelnet()) return LineNature::kTelnet;
  if (line.kind == LineKind::kTerminal && IsControllingTerminal(line.port->ReadDescriptor()))
    return LineNature::kLoginTerminal;
  return LineNature::kOther;
}

std::string LinuxUart::HandOverFault(const std::string& word) {
  int fd = -1;
  std::string fault = ::HandOverFault(word, fd);
  // A handle the BBS named is the caller's as far as the console goes,
  // even one the door cannot use: the message about it never goes there.
  if (!fault.empty() && InheritedDescriptor(fd)) CallerLineKnown(fd, fd);
  return fault;
}

void LinuxUart::SelectLine(int comNumber, uint16_t baseAddress, int irq) {
  if (comNumber < 1 || comNumber > kLineCount) return;
  bool start = false;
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
      start = line.present && !threadsRunning_;
    }
  }
  if (start) StartThreads();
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
  }
  WakeService();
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
