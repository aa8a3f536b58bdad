// The caller's side of a line in the tests: waiting for a text in what the
// door sent, as raw bytes or as a telnet stream's data once its commands
// are taken out.
#pragma once

#include <cstddef>
#include <string>

// Reads `fd` into `got` until `text` shows after byte `from`; false when
// the line ended or `seconds` passed without it.
bool WaitForBytes(int fd, std::string& got, const std::string& text, std::size_t from = 0, double seconds = 30);
// The bytes of a telnet stream without its commands (IAC IAC is one 255).
std::string TelnetData(const std::string& wire);
// Reads the caller's side of a telnet line into `wire` until `text` shows in
// the data after byte `from` of the data; false when the line ended or
// `seconds` passed without it.
bool TelnetWaitFor(int fd, std::string& wire, const std::string& text, std::size_t from = 0, double seconds = 30);
// The last few hundred bytes of the data, for a failure's message.
std::string DataTail(const std::string& wire);
