/*
 * Reads the caller's side of a line and strips telnet commands from it so tests can wait for text
 * in the data. TelnetData rescans the whole wire on each call, and the waits call it again after
 * every read.
 */
#include "support/telnet_wire.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

std::string TelnetData(const std::string& wire) {
  std::string data;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(wire[i]);
    // A lone 0xFF at the very end is kept as data, since its command byte has not yet come.
    if (c != 0xFF || i + 1 == wire.size()) {
      data += wire[i];
      continue;
    }
    unsigned char verb = static_cast<unsigned char>(wire[i + 1]);
    if (verb == 0xFF) {
      data += wire[i];
      ++i;
    } else if (verb >= 0xFB) {
      i += 2;
    } else if (verb == 0xFA) {
      std::size_t end = wire.find("\xff\xf0", i);
      i = end == std::string::npos ? wire.size() : end + 1;
    } else {
      // Any other command is two bytes long.
      ++i;
    }
  }
  return data;
}

namespace {

// Reads `fd` into `wire` until `found` says what came is enough; false
// when the line ended or `seconds` passed first.
template <typename Found>
bool ReadUntil(int fd, std::string& wire, Found found, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!found()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    wire.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool WaitForBytes(int fd, std::string& got, const std::string& text, std::size_t from, double seconds) {
  // Here `from` counts raw bytes of `got`.
  return ReadUntil(
      fd, got, [&] { return got.size() >= from && got.find(text, from) != std::string::npos; }, seconds);
}

bool TelnetWaitFor(int fd, std::string& wire, const std::string& text, std::size_t from, double seconds) {
  return ReadUntil(
      fd, wire,
      [&] {
        std::string data = TelnetData(wire);
        // Here `from` counts data bytes after commands are removed, and the data must be longer
        // than `from` before the text is looked for.
        return data.size() > from && data.find(text, from) != std::string::npos;
      },
      seconds);
}

std::string DataTail(const std::string& wire) {
  std::string data = TelnetData(wire);
  return data.size() > 600 ? data.substr(data.size() - 600) : data;
}
