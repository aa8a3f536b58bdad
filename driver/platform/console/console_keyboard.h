// The sysop's keyboard on Linux: the console read without waiting, in raw
// mode while the door runs, and the terminal's key sequences turned into the
// keys of a PC keyboard (an extended key is character 0 and its scan code).
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "driver/platform/console/terminal_keys.h"
#include "driver/platform/platform.h"

class ConsoleKeyboard : public KeyboardPort {
 public:
  // fd is the console, or -1 when the door runs headless.
  explicit ConsoleKeyboard(int fd) : fd_(fd) {}
  bool ReadKey(std::string& key) override;

  // Puts the console in raw mode (no echo, no line editing, no signal keys,
  // reads that never wait); the first read does it too.
  void Start();
  // Moves what waits on the console into the keyboard's own buffer, so the
  // door's wait never wakes again for bytes it has already seen.
  // True when it took new bytes.
  bool Drain();
  // How long the door's wait may last for the keys held here: 0 when fresh
  // bytes just came (the door has not looked at them yet), the rest of the
  // Escape timeout for a sequence begun, else -1 (a key the door chose not
  // to read yet never keeps it from sleeping).
  int MillisecondsUntilKey(bool fresh);
  // Notes the console's settings now, before anything else changes them
  // (the caller's line takes its own terminal over next); raw mode comes
  // with the first read.
  void SaveSettings();
  // The door runs headless from now on: the console was the caller's line.
  // Bytes read from it so far are thrown away, never taken as keys.
  void Detach();
  // The console back in the mode it was found in. Safe in a signal handler.
  void Restore();
  // Raw mode again after the sysop's shell; keys typed meanwhile are gone.
  void Resume();
  bool Active() const { return raw_; }
  // False once the console hung up; the door then runs as if headless.
  bool Present() const { return fd_ >= 0; }

 private:
  void Lost();

  int fd_;
  bool started_ = false;
  bool settingsSaved_ = false;
  bool raw_ = false;
  termios saved_{};
  std::string pending_;
  std::chrono::steady_clock::time_point lastByte_{};
};
