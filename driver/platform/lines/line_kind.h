// What carries the caller's bytes once the line is open: one value per kind
// the door treats apart, and the word the sysop's `hintora --who` shows for
// it. How the line was named ("stdio", "fd:N", a device path) is another
// question, line_name.h's; this is what the door found behind the name. A
// protocol spoken on the line (telnet) is no kind: it rides on a socket.
#pragma once

enum class LineKind {
  kLocal,          // no line: a local call
  kSerial,         // a serial tty: modem lines, speed and format
  kLoginTerminal,  // the terminal a login handed the door (sshd, telnetd): its controlling terminal
  kTerminal,       // any other terminal: a pty a BBS opened
  kSocket,         // a socket on this machine (a socket pair, a Unix socket)
  kNetwork,        // a network connection
  kPipe,           // a pipe, or a pipe pair
  kDevice,         // a device that is no terminal
  kFile,           // a regular file, or anything else
  kGone,           // a descriptor closed under the door
};

// The word `hintora --who` shows for a kind: "local", "tty", "socket",
// "tcp", "pipe", "device", "file", "gone".
const char* LineKindWord(LineKind kind);

// What a descriptor is, looked at now. Never kSerial: a serial line is told
// from a pty by its modem lines as it opens (caller_line.cpp).
LineKind DescriptorKind(int fd);
