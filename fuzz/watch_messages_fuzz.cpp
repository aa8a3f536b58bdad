// What a door sends its watcher, through the watcher's own handling of it
// (WatchSession, as `hintora --watch` runs it), driven by the input as a
// script: door bytes in pieces of any size, whole messages of any type and
// body (frames of any cells among them), the sysop's F5 and other keys,
// time passing, the terminal resized, the screen redrawn, the shell run.
// Checked on every step:
// - the terminal gets only printable UTF-8, the bell and the renderer's
//   own sequences (cursor moves, clears, colours, cursor shown or hidden,
//   the alternate screen), never a byte of the door's as a control;
// - the text the watch ends with is visible text too;
// - the door gets nothing but "the shell has ended" answers;
// - the shell is run only in answer to an F5 the sysop sent within its
//   window, once per F5.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/watch_session.h"
#include "driver/platform/console/console_keyboard.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/pc_keys.h"
#include "support/known_controls.h"

namespace {

using Clock = WatchSession::Clock;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The input read from the front, a byte or a run at a time.
struct Script {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(std::size_t count) {
    count = std::min(count, size - at);
    std::string bytes(reinterpret_cast<const char*>(data + at), count);
    at += count;
    return bytes;
  }
};

// A frame body whose cells repeat `pattern` (cursor bytes first, as sent).
std::string FrameFrom(const std::string& pattern) {
  std::string body(3 + 2 * kScreenRows * kScreenColumns, '\0');
  if (!pattern.empty())
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = pattern[i % pattern.size()];
  return body;
}

struct Watcher {
  WatchSession session;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  bool f5Open = false;  // an F5 the sysop sent and no shell has answered
  Clock::time_point f5At{};
  bool ended = false;

  void CheckStep(const WatchStep& step) {
    Check(ForeignControl(step.terminal).empty());
    const std::string answer = ConsoleMessage('E', "");
    for (std::size_t i = 0; i < step.toDoor.size(); i += answer.size())
      Check(step.toDoor.compare(i, answer.size(), answer) == 0);
    if (step.ended) {
      Check(ForeignControl(step.ending).empty());
      Check(step.ending.find_first_of("\r\n\a") == std::string::npos);
      ended = true;
    }
    if (step.runShell) {
      Check(f5Open && now - f5At <= kShellAnswerWindow);
      f5Open = false;
      CheckStep(session.ShellEnded());
    }
  }

  void FromDoor(const std::string& bytes) {
    session.FromDoor(bytes.data(), bytes.size());
    // A step stops after a shell; the rest comes in the next ones.
    for (int i = 0; i < 4 && !ended; ++i) CheckStep(session.Step(now));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Script script{data, size};
  auto watcher = std::make_unique<Watcher>();
  while (script.more() && !watcher->ended) {
    uint8_t op = script.Byte();
    switch (op & 7) {
      case 0:
        watcher->session.KeySent(ExtendedKey(kScanF5), watcher->now);
        watcher->f5Open = true;
        watcher->f5At = watcher->now;
        break;
      case 1:
        watcher->session.KeySent(std::string(1, static_cast<char>(script.Byte())), watcher->now);
        break;
      case 2:
        watcher->now += std::chrono::milliseconds(50 * (op >> 3));
        break;
      case 3:
        watcher->session.SetTerminalSize(script.Byte() % 40, script.Byte() % 120);
        Check(ForeignControl(watcher->session.Redraw()).empty());
        break;
      case 4: {  // a whole message of any type, its body from the input
        char type = static_cast<char>(script.Byte());
        watcher->FromDoor(ConsoleMessage(type, script.Bytes(op >> 3)));
        break;
      }
      case 5:  // a frame of any cells
        watcher->FromDoor(ConsoleMessage('F', FrameFrom(script.Bytes(1 + (op >> 3)))));
        break;
      default:  // raw bytes, as the socket delivers them
        watcher->FromDoor(script.Bytes(1 + (op >> 3)));
        break;
    }
  }
  return 0;
}
