// The machine as the serial driver sees it: byte I/O at UART and interrupt
// controller addresses, the interrupt vector table, the BIOS COM words, the
// machine model, the interrupt flag and the program's end. A hardware layer
// provides it for real; the Linux layer emulates an 8250 over a descriptor,
// and the tests drive a register-level fake step by step.
#pragma once

#include <cstdint>

// The registers an interrupt routine gets. Hardware interrupts and the
// timer tick carry nothing; a DOS call (0x21) carries its function in
// `function` (AH) and `subfunction` (AL; the vector number for function
// 0x25, whose new routine comes in `routine`), and answers in `carry`.
struct InterruptFrame;
using InterruptRoutine = void (*)(InterruptFrame& frame);

struct InterruptFrame {
  uint8_t function = 0;
  uint8_t subfunction = 0;
  InterruptRoutine routine = nullptr;
  bool carry = false;
};

// Interrupt vector numbers and controller ports the driver uses.
constexpr int kTimerTickVector = 0x1C;
constexpr int kTerminateVector = 0x20;
constexpr int kDosVector = 0x21;
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint16_t kSecondPicCommandPort = 0xA0;
constexpr uint16_t kSecondPicMaskPort = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;

// DOS functions the driver's hook watches.
constexpr uint8_t kDosTerminateOld = 0x00;
constexpr uint8_t kDosSetVector = 0x25;
constexpr uint8_t kDosLoadExecute = 0x4B;
constexpr uint8_t kDosTerminate = 0x4C;

// The interrupt vector of an IRQ: 0x08 + IRQ for 0-7, 0x70 + IRQ - 8 above.
constexpr int IrqVector(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + irq - 8; }

class UartBus {
 public:
  virtual ~UartBus() = default;

  // Byte I/O at a UART register (base + 0..7) or an interrupt controller
  // port (0x20, 0x21, 0xA0, 0xA1).
  virtual uint8_t In(uint16_t address) = 0;
  virtual void Out(uint16_t address, uint8_t value) = 0;
  // The short pause a UART needs between register writes.
  virtual void IoDelay() = 0;

  // A transmitter that takes a run of bytes at once, for a layer that does
  // not need them register by register (an emulated line on a descriptor).
  // Called only from the service pass, with interrupts disabled and the
  // transmitter found empty. Takes up to count bytes in order and answers
  // how many it took: fewer than count when its room runs out, 0 when it
  // has none. -1 means the layer has no such path, and the driver writes
  // the data register byte by byte, as a real 8250 needs.
  virtual int TransmitBlock(uint16_t baseAddress, const uint8_t* bytes, int count) {
    (void)baseAddress;
    (void)bytes;
    (void)count;
    return -1;
  }

  virtual InterruptRoutine GetVector(int number) = 0;
  virtual void SetVector(int number, InterruptRoutine routine) = 0;

  // BIOS data area COM base words, index 0..3 for COM1..COM4 (0 = none).
  virtual uint16_t BiosComBase(int index) = 0;
  // BIOS machine model query; false when the machine gives no answer.
  virtual bool MachineModel(uint8_t& model, uint8_t& submodel) = 0;

  // The interrupt flag. Disabling twice is the same as once; interrupt
  // routines are entered with interrupts disabled.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // A routine to run once when the program ends, however it ends: the
  // program's one list (platform.h's RegisterProgramEnd), whatever the bus.
  void RegisterProgramEnd(void (*routine)());

  // Which COM number the base address belongs to and which IRQ it is wired
  // to, told when the driver looks a port up or opens it, so a layer can
  // tell which line sits behind the address. What that line is, is the
  // line port's (line_port.h).
  virtual void SelectLine(int comNumber, uint16_t baseAddress, int irq) = 0;
  // The port at this base address was opened or handed back: a layer may
  // take the line over (raw mode) and must put it back as found.
  virtual void LineOpened(uint16_t baseAddress) = 0;
  virtual void LineClosed(uint16_t baseAddress) = 0;
};
