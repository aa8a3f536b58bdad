// A caller's line the door connects to itself: some BBS packages open a
// TCP port for the door and pass it on; the connection carries the
// caller's bytes raw, with no telnet on it. The socket is the door's and is
// closed with the line.
#pragma once

#include <memory>
#include <string>

#include "driver/platform/lines/caller_line.h"

// Connects to a host (a name, or an IPv4 or IPv6 address) and port, as a
// "tcp:HOST:PORT" word names them (line_name.h); null when nobody answers
// within a few seconds, with the reason in `failure` ("connection refused",
// "no such host"), for the sysop.
std::unique_ptr<CallerLine> ConnectTcpLine(const std::string& host, int port, std::string& failure);
