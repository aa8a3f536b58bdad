// How the BBS names the caller's line, read by one parser into one value:
// the word HINTORA_COM<n> holds ("stdio", "fd:N", "fd:R,W", "telnet:N",
// "rlogin:N", "tcp:HOST:PORT" or a device path), or DOOR32.SYS's comm type and handle.
// Whatever asks which descriptors are the caller's asks this value; nothing
// else takes a line word apart. The parser makes no system call: whether a
// descriptor was inherited, or a device opens, is found when the line opens
// (caller_line.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/platform/com_ports.h"

// How a line is named; one line module opens each form (OpenCallerLine).
enum class LineForm {
  kDevice,       // a device path: a serial tty or a pty slave
  kStdio,        // the door's standard input and output
  kDescriptors,  // an inherited descriptor, or a read and a write descriptor
  kTelnet,       // an inherited socket that speaks telnet
  kTcp,          // a connection the door makes to a port the BBS listens on
  kRlogin,       // an inherited socket a door server's member BBS opened with rlogin
};

struct LineSpec {
  LineForm form = LineForm::kDevice;
  // The descriptors it names: 0 and 1 for stdio, N twice for "fd:N",
  // "telnet:N" and "rlogin:N"; -1 for a device or a connection still to be made.
  int readFd = -1;
  int writeFd = -1;
  std::string path;  // a device
  std::string host;  // where the BBS listens, an IPv6 address without its brackets
  int port = 0;
  // The line as the sysop log names it: the word as written, or the word
  // a drop file's handle stands for ("telnet:7"). Never parsed again.
  std::string word;

  // The descriptors the line is on, each once (none for a device or a
  // connection the door makes).
  std::vector<int> Descriptors() const;
  // True when fd is the same open file as a descriptor the line names, or
  // the terminal device its path names.
  bool Carries(int fd) const;
};

// Reads a line word. False when the word names no line, with the reason
// as the sysop log words it ("no line named", "no descriptor number", "no
// HOST:PORT", "no port number", "port out of range"); `line.word` holds
// the word either way.
bool ParseLineWord(const std::string& word, LineSpec& line, std::string& failure);

// True for a form whose handle must be a socket (telnet is never spoken
// to a terminal); other handles may be a terminal or a socket.
bool HandleMustBeSocket(LineForm form);

// DOOR32.SYS's comm types (its line 1).
enum class Door32Comm { kLocal = 0, kSerial = 1, kTelnet = 2 };

// The line a DOOR32.SYS names by its comm type and handle: none for a
// local call; for type 1 the inherited descriptor (a serial line or a
// socket), for type 2 the inherited socket that speaks telnet.
std::optional<LineSpec> Door32Line(Door32Comm comm, int handle);
