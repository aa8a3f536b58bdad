#include "driver/platform/uart/linux_uart.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "driver/platform/lines/caller_line.h"
#include "driver/platform/console/console_choice.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart_bus.h"

namespace {

constexpr int kLineCount = 16;
constexpr int kInputCapacity = 4096;
// The caller's bytes are read at most this fast, in bursts of up to
// kInputCapacity: far beyond any modem, person or paste, so no caller ever
// meets it; a caller who floods the line waits in the kernel's buffers
// instead of costing the door a core (what the door cannot hold, its
// receive ring drops, as a UART's does).
constexpr double kInputBytesPerSecond = 256 * 1024;
// Once the credit has run out, the line is read again when this much more
// is allowed: a flood is read in a few hundred reads a second.
constexpr double kInputCreditToRead = 1024;
// On a fast line (pty, socket) the gathered bytes may run well past a whole
// transmit ring, so writes are large; on a real serial tty only a little is
// held, so what the door has queued is what is still to be sent.
constexpr int kOutputCapacity = 65536;
// The buffer has room for twice that: the bytes still to be written move
// down to its start only once the start has passed the limit, so each byte
// moves at most once, not with every text queued behind a full line.
constexpr int kOutputRoom = 2 * kOutputCapacity;
// How long closing waits for the last bytes to leave: 100 tries of 20 ms.
constexpr int kCloseFlushTries = 100;
constexpr int kCloseFlushWaitMilliseconds = 20;
constexpr int kSerialOutputLimit = 1024;
// The door's thread writes what it queued itself once this much has
// gathered; less waits until the door waits (or the next tick), so a
// listing leaves in large writes with no hand-over to another thread. On a
// pty each write wakes the kernel's worker that hands the bytes to the far
// side: 16 KB writes wake it a quarter as often as 4 KB ones.
constexpr int kDoorWriteBatch = 16384;
constexpr auto kTickPeriod = std::chrono::nanoseconds(54'945'055);  // 18.2 per second
// After this many ticks with nothing moving on any line, the tick rests
// until the line moves again.
constexpr int kQuietTicksBeforeRest = 4;
constexpr long kBaseClock = 115200;
// A line that owes the caller its own bytes past its limit reads nothing;
// a caller who leaves it so this long reads nothing at all and is gone.
constexpr auto kBacklogPatience = std::chrono::seconds(10);

// Register bits of the emulated 8250.
constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;
constexpr uint8_t kDeltaDcd = 0x08, kDeltaDsr = 0x02, kDeltaCts = 0x01, kTrailingRi = 0x04;
constexpr uint8_t kEnableReceive = 0x01, kEnableTransmit = 0x02, kEnableModem = 0x08;

enum class LineKind { kSerial, kTerminal, kStream };

struct Line {
  int com = 0;
  uint16_t base = 0;
  int irq = 0;
  bool present = false;
  bool inUse = false;
  std::unique_ptr<CallerLine> port;  // what carries the bytes
  LineKind kind = LineKind::kStream;

  uint8_t interruptEnable = 0, lineControl = 0x03, modemControl = 0x03;
  uint8_t divisorLow = 1, divisorHigh = 0, scratch = 0;
  uint8_t modemLines = kDcd | kDsr | kCts;
  uint8_t modemDelta = 0;
  bool transmitPending = false;
  bool interruptRequest = false;
  bool carrierLost = false;
  bool backlogged = false;
  std::chrono::steady_clock::time_point backloggedSince;

  // The line's buffers, kept apart from the records (LineBuffers) so that
  // the lines nobody opens leave no resident pages behind.
  uint8_t* input = nullptr;
  int inputStart = 0, inputEnd = 0;
  // Bytes the line may still read now (kInputBytesPerSecond), as of creditAt.
  double inputCredit = kInputCapacity;
  std::chrono::steady_clock::time_point creditAt;
  // The bytes still to be written are output[outputStart, outputStart +
  // outputLength): a partial write only moves the start, and the bytes
  // move down only when new ones would not fit behind them.
  uint8_t* output = nullptr;
  int outputStart = 0, outputLength = 0;
  int outputLimit = kOutputCapacity;
  bool pollingInput = false, pollingOutput = false;
  // What the door's thread queued and has not written yet: it writes again
  // once writeAgainAt bytes are waiting, or before it waits.
  bool heldBack = false;
  int writeAgainAt = 0;
  int heldTicks = 0;  // ticks the held-back bytes have waited
};

struct LineBuffers {
  uint8_t input[kInputCapacity];
  uint8_t output[kOutputRoom];
};

thread_local bool holdsInterrupts = false;
thread_local int interruptDepth = 0;
thread_local bool isLineThread = false;
thread_local bool doorWritingHeldBack = false;

class LinuxUart : public UartBus {
 public:
  LinuxUart() { AttachBuffers(); }

  // A register access from a thread with interrupts on takes the lock for
  // that one access; the service pass already holds it.
  uint8_t In(uint16_t address) override {
    if (holdsInterrupts || interruptDepth > 0) return ReadRegister(address);
    Lock();
    uint8_t value = ReadRegister(address);
    Unlock();
    return value;
  }
  void Out(uint16_t address, uint8_t value) override {
    if (holdsInterrupts || interruptDepth > 0) return WriteRegister(address, value);
    Lock();
    WriteRegister(address, value);
    Unlock();
  }
  void IoDelay() override {}
  int TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) override;
  InterruptRoutine GetVector(int number) override { return vectors_[number & 0xFF].load(); }
  void SetVector(int number, InterruptRoutine routine) override { vectors_[number & 0xFF].store(routine); }
  uint16_t BiosComBase(int) override { return 0; }
  bool MachineModel(uint8_t&, uint8_t&) override { return false; }
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void RegisterProgramEnd(void (*routine)()) override { ::RegisterProgramEnd(routine); }
  void SelectLine(int comNumber, uint16_t baseAddress, int irq) override;
  void LineOpened(uint16_t baseAddress) override;
  void LineClosed(uint16_t baseAddress) override;
  void NameLine(int comNumber, const std::string& word) override {
    if (comNumber >= 1 && comNumber <= kLineCount) namedLines_[comNumber - 1] = word;
  }
  std::string LineFault(int comNumber) override {
    return comNumber >= 1 && comNumber <= kLineCount ? lineFaults_[comNumber - 1] : "";
  }
  LineNature Nature(int comNumber) override;
  std::string HandOverFault(const std::string& word) override {
    int fd = -1;
    std::string fault = ::HandOverFault(word, fd);
    // A handle the BBS named is the caller's as far as the console goes,
    // even one the door cannot use: the message about it never goes there.
    if (!fault.empty() && InheritedDescriptor(fd)) CallerLineKnown(fd, fd);
    return fault;
  }

  void Stop();
  void RestoreAll();
  void WriteHeldBack();
  void RaiseDos(uint8_t function, uint8_t subfunction);

 private:
  // Holds the interrupt lock for one register access unless the thread
  // already has interrupts off; letting go delivers what became pending.
  class Hold {
   public:
    explicit Hold(LinuxUart& uart) : uart_(uart), took_(!holdsInterrupts && interruptDepth == 0) {
      if (took_) uart_.Lock();
    }
    ~Hold() {
      if (took_) uart_.Unlock();
    }

   private:
    LinuxUart& uart_;
    bool took_;
  };

  void AttachBuffers() {
    for (int i = 0; i < kLineCount; ++i) {
      lines_[i].input = buffers_[i].input;
      lines_[i].output = buffers_[i].output;
    }
  }
  void Lock() {
    TakeMutex();
    activityAtLock_ = activity_;
  }
  // The lock is marked held before it is taken and until after it is let
  // go, on every path: a fatal signal landing on this thread at any instant
  // runs the program end without waiting on the lock its own thread holds.
  // Landing while the thread still waits for another's hold, it goes on
  // without the lock too: a dying door that puts the line back beside a
  // busy thread beats one that never ends.
  void TakeMutex() {
    holdsInterrupts = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mutex_.lock();
  }
  void ReleaseMutex() {
    mutex_.unlock();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holdsInterrupts = false;
  }
  [[gnu::noinline]] void Unlock();
  uint8_t ReadRegister(uint16_t address);
  void WriteRegister(uint16_t address, uint8_t value);
  Line* Find(uint16_t base);
  bool OpenDescriptor(Line& line);
  void TakeOver(Line& line);
  void GiveBack(Line& line);
  void ApplyFormat(Line& line);
  void ReadModemLines(Line& line);
  void ReadInput(Line& line);
  bool Unsent(const Line& line) const { return line.outputLength > 0 || line.port->HasOwnOutput(); }
  bool Flush(Line& line);
  // Where `count` more bytes go behind those still to be written.
  static uint8_t* OutputEnd(Line& line, int count) {
    if (line.outputStart + line.outputLength + count > kOutputRoom) {
      std::memmove(line.output, line.output + line.outputStart, static_cast<std::size_t>(line.outputLength));
      line.outputStart = 0;
    }
    return line.output + line.outputStart + line.outputLength;
  }
  void HoldBack(Line& line) {
    // Every line of a listing is held back behind the last: the shared
    // flag is set once, not with every line.
    if (line.heldBack && anyHeldBack_.load(std::memory_order_relaxed)) return;
    line.heldBack = true;
    anyHeldBack_ = true;
  }
  void Stalled(Line& line);
  void LoseCarrier(Line& line);
  bool Pending(const Line& line) const;
  bool Unmasked(int irq) const;
  void Settle();
  uint8_t InterruptId(Line& line);
  void WakeService();
  void StartThreads();
  void ServiceLoop();
  bool BacklogWait(Line& line, int& timeout);
  static bool InputCredit(Line& line, int& timeout);
  void TickLoop();

  std::mutex mutex_;
  std::atomic<InterruptRoutine> vectors_[256] = {};
  Line lines_[kLineCount];
  LineBuffers buffers_[kLineCount];  // touched only where a line moves bytes
  std::string namedLines_[kLineCount];  // from the drop file; wins over HINTORA_COM<n>
  std::string lineFaults_[kLineCount];  // why a line did not open, for the sysop
  Line* lastFound_ = nullptr;
  uint8_t picMask_[2] = {0xB8, 0xFF};
  long activity_ = 0;  // bytes moved through the data register, carrier changes
  long activityAtLock_ = 0;

  int serviceWake_ = -1;
  std::atomic<bool> serviceWakePending_{false};
  std::atomic<bool> anyHeldBack_{false};
  std::atomic<bool> threadsRunning_{false};
  std::atomic<bool> stopping_{false};
  std::thread service_, tick_;
  std::mutex tickMutex_;
  std::condition_variable tickStop_;
  std::atomic<bool> tickResting_{false};
  std::atomic<bool> tickWanted_{false};
  // A fault seam for the program-end path: the signal the service thread
  // raises at itself on its first pass over a line in use, holding the lock.
  int signalUnderLock_ = 0;
};

LinuxUart linuxUart;
bool programEndRegistered = false;

void RestoreLinesAtProgramEnd() { linuxUart.RestoreAll(); }

Line* LinuxUart::Find(uint16_t base) {
  // The service pass touches one line many times in a row.
  if (lastFound_ && lastFound_->base == base && lastFound_->present) return lastFound_;
  for (Line& line : lines_)
    if (line.com != 0 && line.base == base && line.present) return lastFound_ = &line;
  return nullptr;
}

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
  if (moved && tickResting_.load()) {
    {
      std::lock_guard<std::mutex> lock(tickMutex_);  // so the wake is never lost
      tickWanted_ = true;
    }
    tickStop_.notify_all();
  }
  // The door's wait returns at once when the line threads moved bytes.
  if (moved && isLineThread) WakeDoor();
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

// Runs the IRQ entry for every line that asked for an interrupt, then
// writes out what the passes gathered, until nothing more happens.
void LinuxUart::Settle() {
  for (int round = 0; round < 64; ++round) {
    bool again = false;
    for (Line& line : lines_) {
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
      if (line.outputLength == 0) continue;
      // The door's thread writes its own output in large batches and holds
      // a small one back until it waits, so a listing leaves in large writes
      // with no hand-over to another thread; the line's own threads write
      // everything else at once.
      if (isLineThread) {
        if (!line.heldBack && Flush(line)) again = true;
      } else if (doorWritingHeldBack ||
                 line.outputLength >= std::max(kDoorWriteBatch, line.writeAgainAt)) {
        if (Flush(line)) again = true;
      } else {
        HoldBack(line);
      }
    }
    if (!again) return;
  }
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
      bool wasFull = line->inputEnd == kInputCapacity;
      uint8_t byte = line->input[line->inputStart++];
      if (line->inputStart == line->inputEnd) line->inputStart = line->inputEnd = 0;
      ++activity_;
      if (wasFull && !line->pollingInput) WakeService();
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
    line->carrierLost = false;
    line->backlogged = false;
    line->inputStart = line->inputEnd = 0;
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
  // What the UART took still goes out, given a moment on a slow line.
  for (int tries = 0; Unsent(*line) && !line->carrierLost && tries < kCloseFlushTries; ++tries) {
    if (!Flush(*line) && Unsent(*line)) {
      pollfd out{line->port->WriteDescriptor(), POLLOUT, 0};
      ::poll(&out, 1, kCloseFlushWaitMilliseconds);
    }
  }
  line->outputStart = line->outputLength = 0;
  line->inUse = false;
  GiveBack(*line);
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

void LinuxUart::ReadInput(Line& line) {
  if (line.inputEnd == kInputCapacity && line.inputStart > 0) {
    std::memmove(line.input, line.input + line.inputStart, line.inputEnd - line.inputStart);
    line.inputEnd -= line.inputStart;
    line.inputStart = 0;
  }
  int room = std::min(kInputCapacity - line.inputEnd, static_cast<int>(line.inputCredit));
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

// Writes what the passes gathered; true when bytes left (room freed).
bool LinuxUart::Flush(Line& line) {
  line.heldBack = false;
  line.heldTicks = 0;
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
    // The room made here may be what the door is about to wait for, checked
    // before its own write: its next wait only looks, and returns.
    if (!isLineThread) DoorWokeItself();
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

// The line took only part of what waited. The door's thread, busy queueing,
// tries again a batch later. About to wait, it keeps the rest and waits
// for room on the line itself, writing it at its next wait: a listing
// faster than the caller's line goes on in the one thread, as a blocking
// write would, with no hand-over and wake-up through another thread. A line
// thread hands the rest to the service thread at once.
void LinuxUart::Stalled(Line& line) {
  if (!isLineThread && !doorWritingHeldBack) {
    line.writeAgainAt = line.outputLength + kDoorWriteBatch;
    HoldBack(line);
  } else if (!isLineThread) {
    HoldBack(line);
    DoorWaitsForRoom(line.port->WriteDescriptor());
  } else if (!line.pollingOutput) {
    WakeService();
  }
}

void LinuxUart::WakeService() {
  // One wake is enough until the service thread has taken it.
  if (serviceWake_ < 0 || serviceWakePending_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(serviceWake_, &one, sizeof one);
}

void LinuxUart::StartThreads() {
  std::lock_guard<std::mutex> lock(tickMutex_);
  if (threadsRunning_) return;
  stopping_ = false;
  serviceWake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  serviceWakePending_ = false;
  if (const char* seam = std::getenv("HINTORA_FAULT_SIGNAL_UNDER_LINE_LOCK")) signalUnderLock_ = std::atoi(seam);
  threadsRunning_ = true;
  service_ = std::thread([this] { ServiceLoop(); });
  tick_ = std::thread([this] { TickLoop(); });
}

void LinuxUart::ServiceLoop() {
  isLineThread = true;
  pollfd fds[1 + 2 * kLineCount];
  Line* owner[1 + 2 * kLineCount];
  while (!stopping_) {
    int count = 0;
    fds[count++] = {serviceWake_, POLLIN, 0};
    int timeout = -1;
    Line* overdue = nullptr;
    {
      TakeMutex();
      for (Line& line : lines_) {
        line.pollingInput = line.pollingOutput = false;
        if (!line.present || !line.inUse || line.carrierLost) continue;
        if (line.port->Backlogged()) {
          if (!BacklogWait(line, timeout)) overdue = &line;
        } else {
          line.backlogged = false;
        }
        if (!line.backlogged && (line.inputEnd < kInputCapacity || line.inputStart > 0) &&
            InputCredit(line, timeout)) {
          owner[count] = &line;
          fds[count++] = {line.port->ReadDescriptor(), POLLIN, 0};
          line.pollingInput = true;
        }
        if (Unsent(line)) {
          owner[count] = &line;
          fds[count++] = {line.port->WriteDescriptor(), POLLOUT, 0};
          line.pollingOutput = true;
        }
      }
      if (signalUnderLock_ > 0 && count > 1) ::raise(std::exchange(signalUnderLock_, 0));
      ReleaseMutex();
    }
    if (overdue) {
      Lock();
      LoseCarrier(*overdue);
      Unlock();
      continue;
    }
    int ready = ::poll(fds, count, timeout);
    if (stopping_) break;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      (void)!::read(serviceWake_, &drained, sizeof drained);
      // Taken before the lines are looked at: a later wake is not lost.
      serviceWakePending_ = false;
    }
    Lock();
    for (int i = 1; i < count; ++i) {
      Line& line = *owner[i];
      if (!fds[i].revents || !line.inUse || line.carrierLost) continue;
      if (fds[i].events == POLLIN) ReadInput(line);
      else Flush(line);
    }
    Unlock();
  }
}

// Brings the line's read credit up to now; true when it may be read, else
// the wait ends when it may.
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

// A backlogged line is not read; the wait ends in time to notice that it
// stayed so too long. False once it has.
bool LinuxUart::BacklogWait(Line& line, int& timeout) {
  auto now = std::chrono::steady_clock::now();
  if (!line.backlogged) {
    line.backlogged = true;
    line.backloggedSince = now;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(line.backloggedSince + kBacklogPatience - now).count();
  if (left <= 0) return false;
  if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
  return true;
}

void LinuxUart::TickLoop() {
  isLineThread = true;
  auto next = std::chrono::steady_clock::now();
  long seenActivity = -1;
  int quietTicks = 0;
  while (!stopping_) {
    if (tickResting_) {
      // Nothing is queued, nothing moves and no modem lines are to be read:
      // the watchdog has nothing to find, so the tick rests until the line
      // moves again (a byte in either direction, a carrier change, the door
      // queueing text), and an idle door does not wake at all.
      std::unique_lock<std::mutex> wait(tickMutex_);
      tickStop_.wait(wait, [this] { return stopping_.load() || tickWanted_.load(); });
      tickResting_ = false;
      if (stopping_) break;
      next = std::chrono::steady_clock::now();
      quietTicks = 0;
    } else {
      next += kTickPeriod;
      auto now = std::chrono::steady_clock::now();
      if (next < now - kTickPeriod) next = now;  // fell behind: no burst of ticks
      // A relative sleep: a clock that is faked or slewed never stretches it.
      if (next > now) std::this_thread::sleep_for(next - now);
      if (stopping_) break;
    }
    Lock();
    bool quiet = activity_ == seenActivity;
    for (Line& line : lines_) {
      if (!line.present || !line.inUse) continue;
      if (line.kind == LineKind::kSerial) {
        ReadModemLines(line);
        quiet = false;
      }
      if (line.outputLength > 0 || line.heldBack) quiet = false;
    }
    InterruptRoutine routine = vectors_[kTimerTickVector].load();
    if (routine) {
      InterruptFrame frame;
      ++interruptDepth;
      routine(frame);
      --interruptDepth;
    }
    // Bytes the door held back and left there while it works on (a child
    // program, a long computation) leave by the next tick but one.
    for (Line& line : lines_)
      if (line.heldBack && line.inUse && ++line.heldTicks >= 2) Flush(line);
    seenActivity = activity_;
    quietTicks = quiet ? quietTicks + 1 : 0;
    // Decided while the line is held: whatever moves from here on finds the
    // tick resting and asks for it again (Unlock), so no queued byte waits
    // on a tick that does not come.
    if (quietTicks >= kQuietTicksBeforeRest) {
      tickWanted_ = false;
      tickResting_ = true;
    }
    Unlock();
  }
}

void LinuxUart::Stop() {
  if (threadsRunning_) {
    {
      std::lock_guard<std::mutex> lock(tickMutex_);
      stopping_ = true;
    }
    tickStop_.notify_all();
    WakeService();
    service_.join();
    tick_.join();
    threadsRunning_ = false;
    ::close(serviceWake_);
    serviceWake_ = -1;
  }
  TakeMutex();
  for (Line& line : lines_) {
    if (line.inUse) GiveBack(line);
    line = Line{};  // closes what the door opened itself
  }
  AttachBuffers();
  for (std::string& named : namedLines_) named.clear();
  picMask_[0] = 0xB8;
  picMask_[1] = 0xFF;
  for (auto& vector : vectors_) vector.store(nullptr);
  ReleaseMutex();
}

// Before the door's thread waits: what it held back leaves now, so nothing
// it queued sits unsent while it waits for the caller.
void LinuxUart::WriteHeldBack() {
  if (!anyHeldBack_.exchange(false)) return;
  // Whatever the interrupt service adds while this runs is written too,
  // not held back again.
  doorWritingHeldBack = true;
  {
    Hold hold(*this);
    for (Line& line : lines_)
      if (line.heldBack && line.inUse) Flush(line);
  }
  doorWritingHeldBack = false;
}

void LinuxUart::RestoreAll() {
  Hold hold(*this);
  for (Line& line : lines_)
    if (line.inUse) {
      line.inUse = false;
      GiveBack(line);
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
  InstallPlatform(p);
}

void StopLinuxUart() { linuxUart.Stop(); }

void NoteChildProgramStarted() { linuxUart.RaiseDos(kDosLoadExecute, 0); }

void NoteChildProgramEnded() { linuxUart.RaiseDos(kDosTerminate, 0); }
