#include "app/watch_keys.h"

#include <algorithm>
#include <cstring>

#include "driver/platform/console/terminal_keys.h"

namespace {

// A paste longer than this is cut, as on the door's own console.
constexpr std::size_t kPendingLimit = 4096;

}  // namespace

bool SysopTyping::Add(const char* bytes, std::size_t count, Clock::time_point now) {
  // No terminal sends the detach key inside another key's sequence, so it
  // is found by its byte alone, before anything is decoded.
  if (std::memchr(bytes, kDetachKey, count)) {
    pending_.clear();
    return false;
  }
  pending_.append(bytes, std::min(count, kPendingLimit - std::min(kPendingLimit, pending_.size())));
  lastByte_ = now;
  return true;
}

bool SysopTyping::Next(Clock::time_point now, std::string& key) {
  bool timedOut = now - lastByte_ >= std::chrono::milliseconds(kEscapeTimeoutMilliseconds);
  while (!pending_.empty()) {
    std::size_t used = DecodeConsoleKey(pending_, timedOut, key);
    if (used == 0) return false;
    pending_.erase(0, used);
    if (!key.empty()) return true;
  }
  return false;
}

int SysopTyping::MillisecondsUntilDecided(Clock::time_point now) const {
  if (pending_.empty()) return -1;
  auto left = std::chrono::milliseconds(kEscapeTimeoutMilliseconds) - (now - lastByte_);
  long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}
