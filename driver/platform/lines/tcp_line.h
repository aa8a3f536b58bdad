// A caller's line the door connects to itself: some BBS packages open a
// TCP port for the door and pass it on; the connection carries the
// caller's bytes raw, with no telnet on it. The socket is the door's and is
// closed with the line.
#pragma once

#include <memory>
#include <string>

#include "driver/platform/lines/caller_line.h"

// Connects to "HOST:PORT" ("[::1]:PORT" for an IPv6 address); null when
// the address is bad or nobody answers within a few seconds, with the
// reason in `failure` ("connection refused", "no such host", "port out of
// range"), for the sysop.
std::unique_ptr<CallerLine> ConnectTcpLine(const std::string& address, std::string& failure);
