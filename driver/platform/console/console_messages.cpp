/*
 * Frames console messages as a type byte, a four-byte little-endian length and a body, and takes
 * them off the front of a receive buffer, refusing lengths over a limit. Screen frames flatten to
 * three cursor bytes plus two bytes per cell, row by row. The client readers sort messages into
 * asks, keys and the shell's end.
 */
#include "driver/platform/console/console_messages.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// A key as the watcher's keyboard makes it: one character, or character 0
// and a scan code.
bool IsPcKey(const std::string& body) { return body.size() == 1 || (body.size() == 2 && body[0] == '\0'); }

}  // namespace

std::string ConsoleMessage(char type, const std::string& body) {
  std::string message(1, type);
  uint32_t length = static_cast<uint32_t>(body.size());
  // A 300-byte body has length 0x12C, sent as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) message += static_cast<char>((length >> (8 * i)) & 0xFF);
  return message + body;
}

bool TakeConsoleMessage(std::string& buffer, char& type, std::string& body, bool& broken, std::size_t limit) {
  if (buffer.size() < kMessageHeaderBytes) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[1 + i])) << (8 * i);
  // Checked before the body has arrived, so a peer announcing too much is cut off without the door
  // buffering it.
  if (length > limit) {
    broken = true;
    return false;
  }
  if (buffer.size() < kMessageHeaderBytes + length) return false;
  type = buffer[0];
  body = buffer.substr(kMessageHeaderBytes, length);
  buffer.erase(0, kMessageHeaderBytes + length);
  return true;
}

std::string FrameBody(const ScreenFrame& frame) {
  std::string body;
  body.reserve(3 + 2 * kScreenRows * kScreenColumns);
  body += static_cast<char>(frame.cursorRow);
  body += static_cast<char>(frame.cursorColumn);
  body += static_cast<char>(frame.cursorVisible ? 1 : 0);
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) {
      body += static_cast<char>(frame.cells[r][c] & 0xFF);
      body += static_cast<char>(frame.cells[r][c] >> 8);
    }
  return body;
}

bool FrameFromBody(const std::string& body, ScreenFrame& frame) {
  if (body.size() != 3 + 2u * kScreenRows * kScreenColumns) return false;
  // Cursor bytes out of range are clamped to the last row or column rather than refused.
  frame.cursorRow = std::min<int>(static_cast<uint8_t>(body[0]), kScreenRows - 1);
  frame.cursorColumn = std::min<int>(static_cast<uint8_t>(body[1]), kScreenColumns - 1);
  frame.cursorVisible = body[2] != 0;
  std::size_t at = 3;
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c, at += 2)
      frame.cells[r][c] = static_cast<uint16_t>(static_cast<uint8_t>(body[at]) | static_cast<uint8_t>(body[at + 1]) << 8);
  return true;
}

ClientAsk TakeClientAsk(std::string& input) {
  char type = 0;
  std::string body;
  bool broken = false;
  if (!TakeConsoleMessage(input, type, body, broken, kClientMessageLimit))
    return broken ? ClientAsk::kNothing : ClientAsk::kNotYet;
  if (type == kMessageAttach) return ClientAsk::kAttach;
  if (type == kMessageWho) return ClientAsk::kWho;
  return ClientAsk::kNothing;
}

void TakeWatcherMessages(std::string& input, WatcherIntake& intake) {
  char type = 0;
  std::string body;
  while (!intake.broken && TakeConsoleMessage(input, type, body, intake.broken, kClientMessageLimit)) {
    // Keys beyond kWatcherKeysHeld are still taken off the buffer, then dropped.
    if (type == kMessageKey && IsPcKey(body) && intake.keys.size() < kWatcherKeysHeld) intake.keys.push_back(body);
    else if (type == kMessageShellEnded) intake.shellEnded = true;
  }
}

bool SendWhatTheSocketTakes(int fd, std::string& bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A full socket is no failure: the unsent rest stays in bytes.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    bytes.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}
