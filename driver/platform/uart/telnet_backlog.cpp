// The telnet backlog: a telnet line that owes the caller its own answers
// (option replies) past its limit is not read until it has sent them; a
// caller who leaves it so too long reads nothing at all and is gone.
#include <chrono>

#include "driver/platform/uart/emulated_uart.h"

namespace uart_emulation {

namespace {

// How long a line may stay backlogged before its carrier counts as lost.
constexpr auto kBacklogPatience = std::chrono::seconds(10);

}  // namespace

// Notes whether the line is backlogged; a backlogged line is not read, and
// the wait ends in time to notice that it stayed so too long. False once it
// has.
bool LinuxUart::WatchBacklog(Line& line, int& timeout) {
  if (!line.port->Backlogged()) {
    line.backlogged = false;
    return true;
  }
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
}  // namespace uart_emulation
