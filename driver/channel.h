// The driver's two channel records. Each holds the serial state of the COM
// port bound to it, with its fixed 8192-byte rings, and the state of the
// local window of the same number. Fixed, zero-initialised memory: nothing
// in the driver allocates.
#pragma once

#include <cstdint>

constexpr int kChannelCount = 2;
constexpr uint16_t kRingSize = 8192;

// A window's top row before the door defines the window: none is defined.
constexpr uint8_t kUndefinedTop = 255;

enum class CharWriter : uint8_t { kPlain, kAnsi };

struct Channel {
  // Serial part.
  uint16_t txHead = 0;
  uint16_t txTail = 0;
  uint16_t rxHead = 0;
  uint16_t rxTail = 0;
  uint16_t irq = 0;
  uint16_t tickCounter = 0;
  uint16_t ticksSinceService = 0;
  uint16_t retryCountdown = 0;
  uint16_t dataPort = 0;
  uint16_t interruptEnablePort = 0;
  uint16_t interruptIdPort = 0;
  uint16_t lineControlPort = 0;
  uint16_t modemControlPort = 0;
  uint16_t lineStatusPort = 0;
  uint16_t modemStatusPort = 0;
  uint16_t sentCount = 0;
  uint16_t txCount = 0;
  uint16_t rxCount = 0;
  uint16_t rxLast = 0;
  uint16_t txLast = 0;
  uint8_t suspended = 0;
  uint8_t savedDivisorLow = 0;
  uint8_t savedDivisorHigh = 0;
  uint8_t savedInterruptEnable = 0;
  uint8_t savedLineControl = 0;
  uint8_t savedModemControl = 0;
  uint8_t isOpen = 0;
  uint8_t txWasBusy = 0;
  uint8_t ctsFlow = 0;
  uint8_t lastLineStatus = 0;
  uint8_t lastModemStatus = 0;

  // Window part (the local window of the same number).
  CharWriter charWriter = CharWriter::kPlain;
  uint16_t pageOffset = 0;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  uint16_t videoSegment = 0;
  uint16_t cursorCell = 0;
  uint16_t snowPort = 0;
  uint16_t screenColumns = 0;
  uint8_t page = 0;
  uint8_t top = kUndefinedTop;
  uint8_t left = 0;
  uint8_t bottom = 0;
  uint8_t right = 0;
  uint8_t wordWrap = 0;
  uint8_t attribute = 7;
  uint8_t tabWidth = 8;
  uint16_t ansiParams[10] = {};
  uint16_t ansiParamIndex = 0;
  uint16_t savedCursor = 0;
  uint16_t sgrIndex = 0;
  uint8_t ansiParamCount = 0;
  uint8_t ansiState = 0;

  // The rings: receive first, transmit right behind it.
  uint8_t rxBuffer[kRingSize] = {};
  uint8_t txBuffer[kRingSize] = {};
  uint16_t rxStart = 0;
  uint16_t txStart = 0;
  uint16_t rxSize = kRingSize;
  uint16_t txSize = kRingSize;
};

// Channel records 1 and 2 (index 0 and 1).
extern Channel channels[kChannelCount];

// Library initialisation, run once on the first operation of the serial
// driver or the window writer.
void InitialiseDriverLibrary();
