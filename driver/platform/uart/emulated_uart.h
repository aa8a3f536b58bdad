// The emulated 8250s inside: the record of each line and the one object that
// answers the driver (linux_uart.h is the outside). Each job has its file:
//
//   uart_registers.cpp  the chip: its registers, FIFOs, modem status and
//                       interrupt identification, nothing else
//   linux_uart.cpp      interrupts: the lock that stands for "interrupts
//                       off", the IRQ entries run as they come on; the install
//   uart_lines.cpp      the caller's line behind each chip: chosen, opened,
//                       taken over and handed back
//   uart_service.cpp    the lines' service in the door's wait (read credit)
//   uart_tick.cpp       the timer tick by the steady clock, and its rest
//                       while nothing moves
//   uart_write_out.cpp  the write-out to the caller's line, batched and held
//                       back until the door waits
//   telnet_backlog.cpp  a telnet line that owes the caller its own answers
//
// One thread. A door is one thread: the driver's register accesses, its
// "interrupts off" sections, the line's opening and closing and the
// service of the caller's lines all run on it. The lines are serviced
// where the door waits (ServiceBeforeWait and ServiceAfterWait, around the
// door's one poll): read within their credit, written when they have room,
// the IRQ entries run as "interrupts" come on again (Settle inside Unlock),
// and the timer tick's vector when a tick is due by the steady clock and
// something needs it. "Interrupts off" is a depth kept here, not a lock:
// RestoreAll, run at the program's end from a fatal signal too, never waits
// on anything. Stop is for tests and benchmarks.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/platform/com_ports.h"
#include "driver/platform/lines/caller_line.h"
#include "driver/platform/uart_bus.h"

namespace uart_emulation {

constexpr int kLineCount = kComPorts;
constexpr int kInputCapacity = 4096;
// On a fast line (pty, socket) the gathered bytes may run well past a whole
// transmit ring, so writes are large; on a real serial tty only a little is
// held, so what the door has queued is what is still to be sent.
constexpr int kOutputCapacity = 65536;
// The buffer has room for twice that: the bytes still to be written move
// down to its start only once the start has passed the limit, so each byte
// moves at most once, not with every text queued behind a full line.
constexpr int kOutputRoom = 2 * kOutputCapacity;
constexpr int kSerialOutputLimit = 1024;
constexpr long kBaseClock = 115200;

// Register bits of the emulated 8250.
constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;
constexpr uint8_t kDeltaDcd = 0x08, kDeltaDsr = 0x02, kDeltaCts = 0x01, kTrailingRi = 0x04;
constexpr uint8_t kEnableReceive = 0x01, kEnableTransmit = 0x02, kEnableModem = 0x08;

// One line: a chip at a base address and the caller's line behind it. Each
// group of fields is its file's.
struct Line {
  // The line behind the chip (uart_lines.cpp).
  int com = 0;
  uint16_t base = 0;
  int irq = 0;
  bool present = false;
  bool inUse = false;
  std::unique_ptr<CallerLine> port;  // what carries the bytes
  LineKind kind = LineKind::kLocal;  // the port's, kept for the passes

  // The chip (uart_registers.cpp): its registers and what they show.
  uint8_t interruptEnable = 0, lineControl = 0x03, modemControl = 0x03;
  uint8_t divisorLow = 1, divisorHigh = 0, scratch = 0;
  uint8_t modemLines = kDcd | kDsr | kCts;
  uint8_t modemDelta = 0;
  bool transmitPending = false;
  bool interruptRequest = false;
  bool carrierLost = false;
  // Its FIFOs, kept apart from the records (LineBuffers) so that the lines
  // nobody opens leave no resident pages behind. The bytes still to be
  // written are output[outputStart, outputStart + outputLength): a partial
  // write only moves the start, and the bytes move down only when new ones
  // would not fit behind them.
  uint8_t* input = nullptr;
  int inputStart = 0, inputEnd = 0;
  uint8_t* output = nullptr;
  int outputStart = 0, outputLength = 0;
  int outputLimit = kOutputCapacity;

  // The service (uart_service.cpp): bytes the line may still read
  // now (kInputBytesPerSecond, at most one burst, counted from the line's
  // opening), as of creditAt, and what its wait watches.
  double inputCredit = kInputCapacity;
  std::chrono::steady_clock::time_point creditAt;
  bool pollingInput = false, pollingOutput = false;

  // The write-out (uart_write_out.cpp): what the door queued and has not
  // written yet; it writes again once writeAgainAt bytes are waiting, or
  // as it waits.
  bool heldBack = false;
  int writeAgainAt = 0;

  // The telnet backlog (telnet_backlog.cpp).
  bool backlogged = false;
  std::chrono::steady_clock::time_point backloggedSince;
};

struct LineBuffers {
  uint8_t input[kInputCapacity];
  uint8_t output[kOutputRoom];
};

class LinuxUart : public UartBus {
 public:
  LinuxUart() { AttachBuffers(); }

  // A register access with interrupts on turns them off for that one
  // access, so an interrupt it raises is taken as they come on again; the
  // service pass already has them off.
  uint8_t In(uint16_t address) override {
    if (holdsInterrupts_ || interruptDepth_ > 0) return ReadRegister(address);
    Lock();
    uint8_t value = ReadRegister(address);
    Unlock();
    return value;
  }
  void Out(uint16_t address, uint8_t value) override {
    if (holdsInterrupts_ || interruptDepth_ > 0) return WriteRegister(address, value);
    Lock();
    WriteRegister(address, value);
    Unlock();
  }
  void IoDelay() override {}
  int TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) override;
  InterruptRoutine GetVector(int number) override { return vectors_[number & 0xFF]; }
  void SetVector(int number, InterruptRoutine routine) override { vectors_[number & 0xFF] = routine; }
  uint16_t BiosComBase(int) override { return 0; }
  bool MachineModel(uint8_t&, uint8_t&) override { return false; }
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void SelectLine(int comNumber, uint16_t baseAddress, int irq) override;
  void LineOpened(uint16_t baseAddress) override;
  void LineClosed(uint16_t baseAddress) override;

  void Stop();
  void RestoreAll();
  void WriteHeldBack();
  void RaiseDos(uint8_t function, uint8_t subfunction);

  // The lines' part in the door's wait (uart_service.cpp): before it, what
  // was held back is written, a due tick runs, and the descriptors to watch
  // are added (at most kLineCount * 2) with the wait shortened to the next
  // deadline the lines have; after it, the lines found ready are read and
  // written and the interrupts they raise are taken.
  int ServiceBeforeWait(pollfd* fds, int& timeout);
  void ServiceAfterWait(const pollfd* fds, int count);

 private:
  // Interrupts off for one step unless they are off already; turning them
  // on again delivers what became pending.
  class Hold {
   public:
    explicit Hold(LinuxUart& uart) : uart_(uart), took_(!uart.holdsInterrupts_ && uart.interruptDepth_ == 0) {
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

  // Interrupts (linux_uart.cpp): "interrupts off" is a flag of the one
  // thread; a fatal signal that lands while it is set runs the program end
  // all the same, as nothing waits on it.
  void Lock() {
    holdsInterrupts_ = true;
    activityAtLock_ = activity_;
  }
  [[gnu::noinline]] void Unlock();
  void Settle();

  // The chip (uart_registers.cpp).
  uint8_t ReadRegister(uint16_t address);
  void WriteRegister(uint16_t address, uint8_t value);
  Line* Find(uint16_t base);
  static uint8_t* OutputEnd(Line& line, int count);
  void ReadModemLines(Line& line);
  void LoseCarrier(Line& line);
  bool Pending(const Line& line) const;
  bool Unmasked(int irq) const;
  uint8_t InterruptId(Line& line);

  // The line behind the chip (uart_lines.cpp).
  bool OpenDescriptor(Line& line);
  void TakeOver(Line& line);
  void GiveBack(Line& line);
  void ApplyFormat(Line& line);

  // The service (uart_service.cpp).
  void ReadInput(Line& line);
  static void StartInputCredit(Line& line);
  static bool InputCredit(Line& line, int& timeout);

  // The tick (uart_tick.cpp).
  void RunDueTick(std::chrono::steady_clock::time_point now);
  void RunTick();
  void WakeRestingTick();
  int MillisecondsToTick(std::chrono::steady_clock::time_point now) const;

  // The write-out (uart_write_out.cpp).
  bool Unsent(const Line& line) const { return line.outputLength > 0 || line.port->HasOwnOutput(); }
  bool WriteOutAfterPass(Line& line);
  void WriteOutBeforeClose(Line& line);
  bool Flush(Line& line);
  void HoldBack(Line& line);
  void Stalled(Line& line);

  // The telnet backlog (telnet_backlog.cpp).
  bool WatchBacklog(Line& line, int& timeout);

  bool holdsInterrupts_ = false;
  int interruptDepth_ = 0;  // IRQ entries and the tick's vector running
  // True while the lines are serviced in the door's wait: what the passes
  // gather is written at once, not held back for a later batch.
  bool servicing_ = false;
  InterruptRoutine vectors_[256] = {};
  Line lines_[kLineCount];
  int openedEnd_ = 0;  // one past the last line ever opened: where Settle stops looking
  LineBuffers buffers_[kLineCount];  // touched only where a line moves bytes
  Line* lastFound_ = nullptr;
  uint8_t picMask_[2] = {0xB8, 0xFF};
  long activity_ = 0;  // bytes moved through the data register, carrier changes
  long activityAtLock_ = 0;

  bool anyHeldBack_ = false;
  // The timer tick, counted from the steady clock: the next one is due at
  // nextTick_ unless it rests (nothing moved for a few ticks); the line
  // moving again takes it up.
  std::chrono::steady_clock::time_point nextTick_;
  bool tickResting_ = true;
  long tickSeenActivity_ = -1;
  int quietTicks_ = 0;
};

// The one emulation the platform's UART bus points at.
extern LinuxUart linuxUart;

}  // namespace uart_emulation
