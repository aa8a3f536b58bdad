// Waiting on the Linux line's own threads in the driver-level line tests,
// and what the driver reports of the line.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>

// Waits for a condition the line threads bring about; the generous limit
// only keeps a broken build from hanging.
bool Eventually(const std::function<bool()>& condition);
// What arrives on fd until `length` bytes have come (or the limit passed).
std::string ReadExactly(int fd, std::size_t length);
// The carrier bit of an open port (-1 on an error) and its received count.
int Carrier(int port);
int Waiting(int port);
// Two terminal settings alike in every flag, control character and speed.
bool SameSettings(const termios& a, const termios& b);

// The Linux line under the real driver, put back after every test: the
// driver reset, the line threads stopped, no HINTORA_COM<n> left set.
class LinuxLineFixture : public ::testing::Test {
 protected:
  LinuxLineFixture();
  ~LinuxLineFixture() override;
};
