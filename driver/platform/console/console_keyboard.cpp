/*
 * Reads the sysop's console without blocking. Drain moves whatever poll reports into a pending
 * buffer, and ReadKey decodes PC keys from its front, telling the decoder whether the Escape
 * timeout since the last byte has run out. Start saves the settings, unless SaveSettings did
 * earlier, and enters raw mode once. Restore and Resume switch back and forth, and a hangup or
 * read error drops the descriptor, so the door runs headless.
 */
#include "driver/platform/console/console_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "driver/platform/console/raw_mode.h"
#include "driver/platform/linux_platform.h"

namespace {

constexpr std::size_t kPendingLimit = 4096;  // a paste longer than this is cut

}  // namespace

void ConsoleKeyboard::SaveSettings() {
  if (fd_ < 0 || started_ || settingsSaved_) return;
  settingsSaved_ = ::tcgetattr(fd_, &saved_) == 0;
}

void ConsoleKeyboard::Detach() {
  Restore();
  if (fd_ >= 0) UnwatchDescriptor(fd_);
  fd_ = -1;
  pending_.clear();
}

void ConsoleKeyboard::Start() {
  if (started_ || fd_ < 0) return;
  started_ = true;
  // started_ is set even when tcgetattr fails, so raw mode is never retried and Drain keeps
  // returning false.
  if (!settingsSaved_ && ::tcgetattr(fd_, &saved_) != 0) return;
  Resume();
}

void ConsoleKeyboard::Resume() {
  if (fd_ < 0 || !started_) return;
  termios raw = RawTerminalSettings(saved_, 0);
  if (::tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
  pending_.clear();
}

void ConsoleKeyboard::Restore() {
  if (raw_) ::tcsetattr(fd_, TCSANOW, &saved_);
  raw_ = false;
}

void ConsoleKeyboard::Lost() {
  UnwatchDescriptor(fd_);
  raw_ = false;
  fd_ = -1;
}

bool ConsoleKeyboard::Drain() {
  if (fd_ < 0) return false;
  Start();
  if (!raw_) return false;
  bool took = false;
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return took;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      Lost();  // a closed console would wake the door's every wait
      return took;
    }
    char bytes[256];
    ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) Lost();
      return took;
    }
    // Whole reads are dropped once 4096 bytes wait, so the buffer can pass the limit by at most
    // one read.
    if (pending_.size() < kPendingLimit) pending_.append(bytes, static_cast<std::size_t>(n));
    lastByte_ = std::chrono::steady_clock::now();
    took = true;
  }
}

bool ConsoleKeyboard::ReadKey(std::string& key) {
  Drain();
  while (!pending_.empty()) {
    bool timedOut = std::chrono::steady_clock::now() - lastByte_ >=
                    std::chrono::milliseconds(kEscapeTimeoutMilliseconds);
    std::size_t used = DecodeConsoleKey(pending_, timedOut, key);
    // 0 means the decoder needs more bytes. An empty key with bytes used is input the decoder
    // swallowed, and the loop goes on.
    if (used == 0) return false;
    pending_.erase(0, used);
    if (!key.empty()) return true;
  }
  return false;
}

int ConsoleKeyboard::MillisecondsUntilKey(bool fresh) {
  if (pending_.empty()) return -1;
  if (fresh) return 0;
  std::string key;
  if (DecodeConsoleKey(pending_, false, key) > 0) return -1;
  auto left = std::chrono::milliseconds(kEscapeTimeoutMilliseconds) - (std::chrono::steady_clock::now() - lastByte_);
  long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0 ? static_cast<int>(ms) : -1;
}
