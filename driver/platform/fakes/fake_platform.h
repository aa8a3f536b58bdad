// Deterministic fakes of the platform ports for tests. They hold no threads
// and no timers: the test sets the clock, queues keys and reads what was
// written. Waiting advances the fake clock, so a door loop that waits for a
// key or a second moves time on instead of hanging.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/platform/console/memory_video.h"
#include "driver/platform/fakes/fake_lines.h"
#include "driver/platform/platform.h"

// Thrown by FakeProcess::Exit so a test can watch the program end.
struct ProgramEnded {
  int code;
};

class FakeClock : public ClockPort {
 public:
  ClockReading Now() override { return reading; }
  // Sets the time of day on the current date. A later time is time that
  // passed (the steady clock moves with it); an earlier one is the clock
  // set back (the steady clock stays).
  void Set(int hours, int minutes, double seconds);
  // Moves time on, across midnight into the next day when it gets there.
  void Advance(double seconds);
  // The wall clock alone jumps (set by hand, summer time), either way,
  // across midnight when it gets there; no time passes.
  void Jump(double seconds);
  ClockReading reading;
};

class FakeEvents : public EventPort {
 public:
  explicit FakeEvents(FakeClock& clock) : clock_(clock) {}
  // Time moves on by what the door asked for, but by no more than step:
  // the fake line, the keys and the scripts act on each wait, so a wait
  // stands for "until the next thing happens, or the deadline".
  void Wait(int maxMilliseconds) override;
  int step = 100;  // milliseconds
  int lastRequest = 0;  // the door's last maxMilliseconds
  // Called on every wait, after the clock moved: a test's script of what
  // happens while the door waits (a key arrives, the carrier drops).
  std::function<void()> onWait;
  long waits = 0;
  // A door that waits this often without anything happening is stuck.
  long waitLimit = 10'000'000;

 private:
  FakeClock& clock_;
};

class FakeKeyboard : public KeyboardPort {
 public:
  bool ReadKey(std::string& key) override;
  void Type(const std::string& keys);       // ordinary keys, one per character
  void PressExtended(int scanCode);         // 0 + scan code
  std::deque<std::string> pending;
};

class FakeConsole : public ConsolePort {
 public:
  void Write(const std::string& text, int foreground, int background) override;
  void Clear() override { ++clears; }
  std::string ReadLine() override;
  void TellOutsideTheCall(const std::string& text, SysopNotice weight) override { told.push_back({text, weight}); }
  struct Told {
    std::string text;
    SysopNotice weight;
  };
  std::vector<Told> told;
  struct Piece {
    std::string text;
    int foreground, background;
  };
  std::vector<Piece> written;
  std::deque<std::string> replies;
  int clears = 0;
  std::string AllText() const;
};

class FakeDos : public DosPort {
 public:
  int Version() override { return version; }
  bool ShareModuleAnswers() override { return shareAnswers; }
  void SetShareRetry(int retries, int pause) override { retryCalls.push_back({retries, pause}); }
  int FindFirst(const std::string& path) override;
  int version = 6;
  bool shareAnswers = false;
  std::vector<std::pair<int, int>> retryCalls;
};

class FakeProcess : public ProcessPort {
 public:
  [[noreturn]] void Exit(int code) override {
    exits.push_back(code);
    throw ProgramEnded{code};
  }
  bool TerminationRequested() override { return terminationRequested; }
  int RunShell() override {
    ++shells;
    if (duringShell) duringShell();
    return 0;
  }
  std::vector<int> exits;
  bool terminationRequested = false;
  int shells = 0;
  std::function<void()> duringShell;
  void ReportStarted() override { ++startsReported; }
  int startsReported = 0;
};

// All the fakes together, installed as the current platform on creation
// (the UART is left to its own fake).
struct FakePlatform {
  FakePlatform();
  void Install();
  FakeClock clock;
  FakeEvents events{clock};
  FakeKeyboard keyboard;
  FakeConsole console;
  FakeDos dos;
  FakeProcess process;
  FakeLines lines;
  MemoryVideo video;
};
