// The sysop's typing in `hintora --watch`: the bytes read from the terminal
// turned into the PC keys the door takes, and the key that leaves. Pure: the
// time is passed in, so it is tested without a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The key that leaves the watch and the door running: Ctrl-] (as telnet).
constexpr char kDetachKey = 0x1D;

class SysopTyping {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes bytes read from the terminal at `now`. False when the detach key
  // is among them, wherever it is: the sysop is leaving, and nothing typed
  // and not yet sent goes to the door (the keys read with it, an Escape
  // still waiting to be told from a key's sequence).
  bool Add(const char* bytes, std::size_t count, Clock::time_point now);
  // The next whole key to send; false when none is ready. An unfinished
  // sequence is decided once the Escape timeout has passed since its last
  // byte (a lone ESC is then the Escape key).
  bool Next(Clock::time_point now, std::string& key);
  // How long until an unfinished sequence is decided, or -1 when none waits.
  int MillisecondsUntilDecided(Clock::time_point now) const;
  // Forgets what was typed and not yet sent (before and after the shell).
  void Clear() { pending_.clear(); }

 private:
  std::string pending_;
  Clock::time_point lastByte_{};
};
