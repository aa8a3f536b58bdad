// Waiting as the door waits in the driver-level line tests (the line is
// serviced there), and what the driver reports of the line.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

// Waits, as the door does, for a condition the line's service brings
// about (on another thread, a far end's, it only sleeps between looks);
// the generous limit only keeps a broken build from hanging.
bool Eventually(const std::function<bool()>& condition);
// One wait of the door's (at most this long), the line serviced in it.
void LineWait(int milliseconds);
// A far end on a thread of its own beside the door the test plays: joined
// while the door waits on, as it waits for its caller after its output, so
// what it held back leaves and a line that took only part gets the rest.
class FarEnd {
 public:
  template <typename Run>
  explicit FarEnd(Run run) : thread_([this, run] {
      run();
      done_ = true;
    }) {}
  ~FarEnd() {
    if (thread_.joinable()) Join();
  }
  void Join();

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};
// What arrives on fd until `length` bytes have come (or the limit passed).
std::string ReadExactly(int fd, std::size_t length);
// The carrier bit of an open port (-1 on an error) and its received count.
int Carrier(int port);
int Waiting(int port);
// Two terminal settings alike in every flag, control character and speed.
bool SameSettings(const termios& a, const termios& b);

// The Linux line under the real driver, put back after every test: the
// driver reset, the lines put back, no HINTORA_COM<n> left set.
class LinuxLineFixture : public ::testing::Test {
 protected:
  LinuxLineFixture();
  ~LinuxLineFixture() override;
};
