// Which terminal is the sysop's: the controlling terminal, unless it is the
// caller's line. An SSH or telnetd login starts the door on the caller's
// pty, as its controlling terminal and as fds 0 to 2; that pty is never the
// sysop's, whichever way the line was named.
#pragma once

#include <string>

// True when fd is the door's controlling terminal (the same terminal device,
// whichever descriptor or path reached it).
bool IsControllingTerminal(int fd);

// True when a line named for a COM number (in HINTORA_COM<n>, or handed
// over by a drop file) is the controlling terminal: asked before the line
// opens, for a message the door shows that early.
bool NamedLineIsControllingTerminal();

// Why this session is a login from another machine, as the sysop would
// read it ("SSH_CONNECTION is set", "the login record of /dev/pts/3 names
// host.example"), or "" for a session at the machine itself. Only a local
// call asks: the person at such a terminal need not be the sysop.
std::string RemoteLoginCause();
