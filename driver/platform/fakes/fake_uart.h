// A register-level 8250 for tests, stepped by the test: no threads and no
// timers. The test feeds received bytes, sets the line and modem status,
// reads what was transmitted, raises the IRQ and ticks the timer. It also
// keeps the interrupt controllers, the vector table with a small DOS behind
// it, the BIOS words and the program-end routines.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/platform/uart_bus.h"

class FakeUart : public UartBus {
 public:
  // One emulated UART at a base address.
  struct Chip {
    bool present = true;  // false: nothing answers, every read gives 0xFF
    uint8_t divisorLow = 0x0C, divisorHigh = 0x00;
    uint8_t interruptEnable = 0x00, lineControl = 0x03, modemControl = 0x00, scratch = 0;
    std::deque<uint8_t> received;  // bytes waiting to be read
    std::string transmitted;       // bytes written to the transmit register
    bool transmitterReady = true;  // line status bit 5
    bool dcd = true, cts = true, dsr = true, ri = false;
    uint8_t modemDelta = 0;
    bool transmitPending = false;   // the transmitter-empty interrupt
    bool stuckInterrupt = false;    // interrupt identification always pending
    std::vector<std::pair<int, uint8_t>> writes;  // (register offset, value)
    // A transmitter that also takes runs of bytes, as an emulated line
    // does: -1 (the default) offers only the data register; otherwise the
    // bytes it still takes before it is full and holds (a test frees it
    // with more room and SetTransmitterReady).
    int blockRoom = -1;
    std::vector<int> blocks;  // the length of each run it took
  };

  // Installs itself as the platform's UART bus; uninstalls when destroyed.
  FakeUart();
  ~FakeUart() override;

  Chip& At(uint16_t base) { return chips[base]; }
  void Feed(uint16_t base, const std::string& bytes);
  void SetCarrier(uint16_t base, bool on);
  void SetCts(uint16_t base, bool on);
  // Holds or frees the transmitter; freeing it raises transmitter empty.
  void SetTransmitterReady(uint16_t base, bool ready);
  // The modem status register value the chip shows now (without deltas).
  uint8_t ModemLines(const Chip& chip) const;

  // Runs the IRQ's vector as the hardware would: only while the IRQ is
  // unmasked; interrupts are disabled while it runs.
  void Interrupt(int irq);
  // One timer tick through vector 0x1C.
  void Tick(int count = 1);
  // A DOS call through vector 0x21; returns the carry flag.
  bool Dos(uint8_t function, uint8_t subfunction = 0, InterruptRoutine routine = nullptr);
  // INT 20h.
  void Terminate();
  // Runs the program-end routines, latest first (the program's one list,
  // platform.h).
  void EndProgram();

  // UartBus.
  uint8_t In(uint16_t address) override;
  void Out(uint16_t address, uint8_t value) override;
  void IoDelay() override { ++ioDelays; }
  int TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) override;
  InterruptRoutine GetVector(int number) override { return vectors[number & 0xFF]; }
  void SetVector(int number, InterruptRoutine routine) override { vectors[number & 0xFF] = routine; }
  uint16_t BiosComBase(int index) override { return biosCom[index & 3]; }
  bool MachineModel(uint8_t& model, uint8_t& submodel) override;
  void DisableInterrupts() override { interruptsEnabled = false; }
  void EnableInterrupts() override { interruptsEnabled = true; }
  void SelectLine(int comNumber, uint16_t baseAddress, int) override {
    selections.push_back({comNumber, baseAddress});
  }
  void LineOpened(uint16_t baseAddress) override { opened.push_back(baseAddress); }
  void LineClosed(uint16_t baseAddress) override { closed.push_back(baseAddress); }

  std::map<uint16_t, Chip> chips;
  uint8_t picMask[2] = {0xB8, 0xFF};  // IRQ 3, 4, 5 and 7 masked as at boot
  int endOfInterrupts[2] = {0, 0};
  InterruptRoutine vectors[256] = {};
  uint16_t biosCom[4] = {0, 0, 0, 0};
  bool modelAnswers = false;
  uint8_t model = 0xFC, submodel = 0x00;
  bool interruptsEnabled = true;
  int ioDelays = 0;
  std::vector<std::pair<int, uint16_t>> selections;
  std::vector<uint16_t> opened, closed;
  // Called on each read of an interrupt identification register (a test
  // lets time pass there, e.g. ticks while the driver drains a UART).
  std::function<void()> onInterruptIdRead;

  // What the DOS and BIOS behind the vectors saw.
  int biosTicks = 0;       // calls of the original timer-tick routine
  int terminations = 0;    // programs DOS ended
  std::vector<int> setVectorCalls;  // vector numbers DOS set on request

 private:
  uint8_t InterruptId(Chip& chip);
};
