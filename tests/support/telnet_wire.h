// The caller's side of a telnet line in the tests: what the door's stream
// says once its commands are taken out, and waiting for a text in it.
#pragma once

#include <cstddef>
#include <string>

// The bytes of a telnet stream without its commands (IAC IAC is one 255).
std::string TelnetData(const std::string& wire);
// Reads the caller's side of a telnet line into `wire` until `text` shows in
// the data after byte `from` of the data; false when the line ended or
// `seconds` passed without it.
bool TelnetWaitFor(int fd, std::string& wire, const std::string& text, std::size_t from = 0, double seconds = 30);
// The last few hundred bytes of the data, for a failure's message.
std::string DataTail(const std::string& wire);
