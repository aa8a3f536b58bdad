/*
 * Gives the fakes their behaviour: a clock moved by hand or by waits, queues of keys and console
 * replies, a record of what was written, and the installation of all fakes as the current
 * platform. FakeEvents::Wait is where time passes: each wait advances the shared FakeClock, then
 * runs the test's onWait script.
 */
#include "driver/platform/fakes/fake_platform.h"

#include "driver/platform/files/files.h"
#include "driver/platform/platform_testing.h"


#include <cmath>

void FakeClock::Set(int hours, int minutes, double seconds) {
  // Seconds since midnight. E.g. at 12:00, Set(13, 0, 0) moves both clocks on 3600 s, while
  // Set(11, 0, 0) sets the wall clock back and leaves steady alone.
  double target = hours * 3600 + minutes * 60 + seconds;
  if (target > reading.seconds) reading.steady += target - reading.seconds;
  reading.seconds = target;
}

void FakeClock::Advance(double seconds) {
  reading.steady += seconds;
  Jump(seconds);
}

void FakeClock::Jump(double seconds) {
  reading.seconds += seconds;
  // Wraps over whole days; e.g. 86000 s plus 1000 gives 600 s of the next day.
  while (reading.seconds >= 86400) {
    reading.seconds -= 86400;
    ++reading.dayNumber;
    ++reading.day;  // good enough for a fake: tests do not cross a month end
  }
  while (reading.seconds < 0) {
    reading.seconds += 86400;
    --reading.dayNumber;
    --reading.day;
  }
}

void FakeEvents::Wait(int maxMilliseconds) {
  // Counts waits so that a door loop that never ends fails the test with an exception rather than
  // hanging.
  if (++waits > waitLimit) throw std::runtime_error("door waits for ever");
  lastRequest = maxMilliseconds;
  // A negative request (no limit), or one longer than step, advances by step; e.g. 250 ms with
  // step 100 moves 0.1 s.
  int ms = maxMilliseconds < 0 || maxMilliseconds > step ? step : maxMilliseconds;
  clock_.Advance(ms / 1000.0);
  if (onWait) onWait();
}

bool FakeKeyboard::ReadKey(std::string& key) {
  if (pending.empty()) return false;
  key = pending.front();
  pending.pop_front();
  return true;
}

void FakeKeyboard::Type(const std::string& keys) {
  for (char c : keys) pending.push_back(std::string(1, c));
}

void FakeKeyboard::PressExtended(int scanCode) {
  // An extended key: a NUL byte followed by the scan code, in one string.
  pending.push_back(std::string(1, '\0') + static_cast<char>(scanCode));
}

void FakeConsole::Write(const std::string& text, int foreground, int background) {
  written.push_back({text, foreground, background});
}

std::string FakeConsole::ReadLine() {
  if (replies.empty()) return "";
  std::string r = replies.front();
  replies.pop_front();
  return r;
}

std::string FakeConsole::AllText() const {
  std::string all;
  for (const auto& p : written) all += p.text;
  return all;
}

// The fakes keep their files on the real disk, in the test's directory.
int FakeDos::FindFirst(const std::string& path) { return FindFirstAnswer(path); }

FakePlatform::FakePlatform() {
  // Each test's program starts with nothing registered for its end.
  ForgetProgramEndRoutinesForTests();
  // Every test starts at the same reading, so results do not depend on the real time.
  clock.reading = ClockReading{2007, 3, 5, 12 * 3600, 13577};
  Install();
}

void FakePlatform::Install() {
  // Starts from the current platform, so ports not faked here, such as the UART, stay as they
  // were.
  Platform p = CurrentPlatform();
  p.clock = &clock;
  p.events = &events;
  p.keyboard = &keyboard;
  p.console = &console;
  p.dos = &dos;
  p.process = &process;
  p.lines = &lines;
  p.video = &video;
  InstallPlatform(p);
}
