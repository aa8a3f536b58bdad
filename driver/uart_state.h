// The serial driver's own fixed state, shared by its files: the COM port
// table, the channel assignment tables and the hooks it has taken. Nothing
// here is allocated.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/channel.h"
#include "driver/platform/com_ports.h"
#include "driver/platform/platform.h"
#include "driver/platform/uart_bus.h"

constexpr int kIrqCount = 16;
constexpr int kMaxChannelsPerIrq = 2;
constexpr int kMaxReceiveString = 1024;

// UART register offsets from the base address.
constexpr uint16_t kDataOffset = 0;
constexpr uint16_t kInterruptEnableOffset = 1;
constexpr uint16_t kInterruptIdOffset = 2;
constexpr uint16_t kLineControlOffset = 3;
constexpr uint16_t kModemControlOffset = 4;
constexpr uint16_t kLineStatusOffset = 5;
constexpr uint16_t kModemStatusOffset = 6;

// Register bits the driver acts on.
constexpr uint8_t kLineStatusDataReady = 0x01;
constexpr uint8_t kLineStatusTransmitterEmpty = 0x20;
constexpr uint8_t kLineStatusNoUart = 0x80;
constexpr uint8_t kModemStatusCts = 0x10;
constexpr uint8_t kInterruptIdNonePending = 0x01;
constexpr uint8_t kLineControlDivisorLatch = 0x80;
constexpr uint8_t kAllUartInterrupts = 0x0F;
constexpr uint8_t kDtrRtsOut2 = 0x0B;
constexpr int kDrainTickLimit = 18;

struct PortTableEntry {
  uint16_t base = 0;
  uint8_t irq = 0;
};

struct DriverState {
  bool initialised = false;
  PortTableEntry portTable[kComPorts + 1];  // index 1..16
  int8_t portChannel[kComPorts + 1] = {};   // channel index + 1, 0 = none
  bool channelBound[kChannelCount] = {};
  uint8_t irqChannels[kIrqCount][kMaxChannelsPerIrq] = {};
  uint8_t irqChannelCount[kIrqCount] = {};
  bool channelOpen[kChannelCount] = {};
  bool irqVectorSaved[kChannelCount] = {};
  uint8_t savedIrqNumber[kChannelCount] = {};
  InterruptRoutine savedIrqVector[kChannelCount] = {};

  bool installed = false;
  InterruptRoutine previousTick = nullptr;
  InterruptRoutine previousTerminate = nullptr;
  InterruptRoutine previousDos = nullptr;
  int childDepth = 0;
  bool shutDown = false;
  int inService = 0;
  int serviceChannel = -1;
  bool tickBusy = false;
};

extern DriverState driver;

// The platform's UART bus, or null when none is installed.
inline UartBus* Bus() { return CurrentPlatform().uart; }

// The ring counts change on both sides of the interrupt; every change is
// one indivisible addition or subtraction.
inline void CountUp(uint16_t& count) { std::atomic_ref<uint16_t>(count).fetch_add(1); }
inline void CountDown(uint16_t& count) { std::atomic_ref<uint16_t>(count).fetch_sub(1); }
inline void CountUpBy(uint16_t& count, uint16_t n) { std::atomic_ref<uint16_t>(count).fetch_add(n); }
inline void CountDownBy(uint16_t& count, uint16_t n) { std::atomic_ref<uint16_t>(count).fetch_sub(n); }
inline uint16_t CountOf(uint16_t& count) { return std::atomic_ref<uint16_t>(count).load(); }

// The sent count and the last modem status are read by the door's side
// without holding the interrupt service off, so they too are only ever
// changed and read whole.
template <typename T>
T Whole(T& field) {
  return std::atomic_ref<T>(field).load();
}
template <typename T>
void SetWhole(T& field, T value) {
  std::atomic_ref<T>(field).store(value);
}
inline void CountSent(uint16_t& sent, uint16_t n) { std::atomic_ref<uint16_t>(sent).fetch_add(n); }
inline uint16_t TakeSent(uint16_t& sent) { return std::atomic_ref<uint16_t>(sent).exchange(0); }

// The default port table, then the PS/2 and BIOS adjustments (channel.cpp).
void LoadDefaultPortTable();

// Runs the service steps for one channel (index 0 or 1).
void ServiceChannelIndex(int channel);
// Services a channel from outside the interrupt: interrupts disabled, and
// skipped while the interrupt service is on this same channel.
void ServiceOutsideInterrupt(int channel);
// Puts the UART of an open channel back as found and marks it closed;
// the caller holds interrupts off and tells the bus the line is closed.
void RestoreUart(int channel);
// The driver's entry routine for an IRQ.
InterruptRoutine IrqEntry(int irq);
void TimerTickEntry(InterruptFrame& frame);
void DosHookEntry(InterruptFrame& frame);
void TerminateHookEntry(InterruptFrame& frame);
