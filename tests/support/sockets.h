// Loopback sockets for the tests that hand the door a network line, as a
// BBS does: a listening port, an accept with a limit, a connected pair.
#pragma once

#include <string>
#include <utility>

// A loopback port nobody listens on just now (the system's choice).
int FreeLoopbackPort();
// A connection to `port` on 127.0.0.1, once something listens there; -1 if
// nothing does within `seconds`.
int ConnectLoopback(int port, double seconds);
// A listening TCP socket on 127.0.0.1; its port number in `port`.
int LoopbackListener(int& port);
// The next connection on `listener`, or -1 when none comes in time.
int AcceptWithin(int listener, double seconds);
// A connected TCP pair on the loopback: {the BBS's side, the caller's side};
// {-1, -1} when the machine gives none.
std::pair<int, int> TcpPair();
// Writes all of `bytes` to `fd` as a caller types them; stops at the first
// failed write (the door has gone).
void Type(int fd, const std::string& bytes);
