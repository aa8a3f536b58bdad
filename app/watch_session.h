// What a door sends its watcher, turned into what the watcher does: the
// bytes that draw the node's screen on the sysop's terminal, the answer the
// door gets, whether the sysop's shell runs, whether the watch ends. No
// socket, terminal or clock of its own (the time is passed in), so tests
// and the fuzz target drive the very code `hintora --watch` runs.
//
// Nothing a door sends reaches the terminal as it came: a frame is drawn
// cell by cell as CP437 glyphs (frame_render), a refusal is made visible
// text, a bell is the watcher's own. A door's request for the shell (kMessageRunShell)
// starts one only as the answer to an F5 the sysop sent; any other is
// answered at once that the shell has ended, so an honest door goes on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "driver/platform/console/frame_render.h"

// How long after the sysop's F5 a door's request for the shell still
// answers it. A door acts on a key at its next wait, so an honest answer
// comes within a few ticks even on a loaded machine; later than this the
// sysop has moved on (typing chat, say) and a shell would come as a
// surprise, so the F5 lapses.
constexpr auto kShellAnswerWindow = std::chrono::seconds(2);

// What the watcher is to do after a step.
struct WatchStep {
  std::string terminal;   // bytes for the sysop's terminal
  std::string toDoor;     // messages for the door
  bool runShell = false;  // the sysop's F5 answered: run the shell, then ShellEnded()
  bool ended = false;     // the watch is over; `ending` says why, as visible text
  std::string ending;
};

class WatchSession {
 public:
  using Clock = std::chrono::steady_clock;

  WatchSession();
  ~WatchSession();

  // The terminal's size; cells beyond it are not drawn.
  void SetTerminalSize(int rows, int columns);
  // Bytes received from the door, in pieces of any size.
  void FromDoor(const char* bytes, std::size_t count);
  // A key the watcher sends the door; an F5 makes one shell request welcome
  // for kShellAnswerWindow.
  void KeySent(const std::string& key, Clock::time_point now);
  // Works through the whole messages received so far. Stops after a shell
  // request it grants (the rest waits for the next step) or at the end.
  WatchStep Step(Clock::time_point now);
  // The sysop's shell has ended: the door is told, the screen drawn whole.
  WatchStep ShellEnded();
  // The whole screen again (the terminal was resized or cleared).
  std::string Redraw();

 private:
  std::string Draw();

  std::string received_;
  bool shellWelcome_ = false;
  Clock::time_point f5Sent_{};
  bool gotFrame_ = false;
  bool shownValid_ = false;
  RenderOptions options_;
  // Large (two frames, the render buffer): kept off the stack.
  struct Frames;
  std::unique_ptr<Frames> frames_;
};
