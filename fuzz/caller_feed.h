// The caller's side of a fuzzed visit on COM1 of the fake UART: the caller's
// bytes reach the door's line in pieces of any size, and the carrier drops
// once all of them are sent and the door has had time to answer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/platform/fakes/fake_uart.h"
#include "driver/uart_driver.h"

constexpr uint16_t kCom1Base = 0x3F8;
constexpr int kCom1Irq = 4;
// Waits with nothing left to send before the caller hangs up: time for the
// door to answer the last bytes.
constexpr int kIdleWaitsBeforeHangUp = 40;

// A simple generator for the piece sizes, so that the split points do not
// depend on the bytes being split.
struct Pieces {
  uint32_t state;
  std::size_t Next() {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 16) % 24;
  }
};

struct CallerFeed {
  const std::string& caller;
  Pieces pieces;
  std::size_t fed = 0;
  int idle = 0;

  // One wait's turn: the next piece once the door has read all before it
  // (at once for a caller who types ahead), or the hang-up.
  void Next(FakeUart& line, bool typesAhead = false) {
    int waiting = 0, error = 0;
    GetReceiveCount(1, waiting, error);
    if (fed < caller.size() && (waiting == 0 || typesAhead)) {
      std::size_t piece = std::min(pieces.Next(), caller.size() - fed);
      line.Feed(kCom1Base, caller.substr(fed, piece));
      fed += piece;
    } else if (fed == caller.size() && ++idle == kIdleWaitsBeforeHangUp) {
      line.SetCarrier(kCom1Base, false);
    }
  }
};
