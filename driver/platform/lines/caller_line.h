// What carries the caller's bytes under the emulated 8250: one small
// interface with a module per kind of line. The 8250 above it only moves
// bytes, asks for the modem lines and hands the line back; it never knows
// the kind.
//
//   serial_line.*      a serial tty: termios speed and format, modem lines
//   descriptor_line.*  a plain descriptor or pair: a pty, a socket, stdio,
//                      a pipe pair
//   telnet_line.*      an inherited socket that speaks telnet
//   rlogin_line.*      an inherited socket a door server's member opened
//                      with rlogin
//   tcp_line.*         a connection the door makes back to the BBS
//
// Which module opens a line is said by how it is named (line_name.h); what
// carries it once open is its kind (line_kind.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/platform/lines/line_kind.h"
#include "driver/platform/lines/line_name.h"

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  // Takes the line for the door: first saves everything it will change
  // (descriptor flags, terminal settings), then changes it, then throws
  // away what the line held before the door came (a stale Enter).
  virtual void TakeOver() = 0;
  // Puts back exactly what TakeOver saved, in the reverse order. Safe to
  // call twice, and from a program-end routine.
  virtual void HandBack() = 0;

  // The caller's bytes: how many arrived, 0 when none are there now, -1
  // when the line is gone (end of file, reset, hang-up).
  virtual int Read(uint8_t* into, int room) = 0;
  // The door's bytes: how many the line took (0: no room now), -1 when the
  // line is gone.
  virtual int Write(const uint8_t* bytes, int length) = 0;
  // Bytes of the line's own (telnet answers) still waiting to go out.
  virtual bool HasOwnOutput() const { return false; }
  // True while the line owes the caller so many bytes of its own that it
  // must not read more until some have gone (the caller floods requests
  // and reads nothing).
  virtual bool Backlogged() const { return false; }

  // True for a line that speaks telnet (its terminal can be asked things).
  virtual bool SpeaksTelnet() const { return false; }

  // The descriptors to wait on for reading and for writing.
  virtual int ReadDescriptor() const = 0;
  virtual int WriteDescriptor() const = 0;

  // What carries the line, as found when it opened.
  virtual LineKind kind() const = 0;

  // Serial ttys only: the modem lines (TIOCM_* bits), DTR and RTS, and the
  // speed and character format (8250 line control bits).
  virtual bool ModemLines(int& bits) {
    (void)bits;
    return false;
  }
  virtual void SetModemControl(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  virtual bool Format(long& bps, uint8_t& lineControl) {
    (void)bps;
    (void)lineControl;
    return false;
  }
  virtual void SetFormat(long bps, uint8_t lineControl) {
    (void)bps;
    (void)lineControl;
  }
};

// Opens a line, with the module its form names. Null when it cannot be
// opened (a descriptor not inherited, no device, a refused connection),
// with the reason in `failure`.
std::unique_ptr<CallerLine> OpenCallerLine(const LineSpec& line, std::string& failure);

// For a line a drop file hands over: why a descriptor it names cannot carry
// the caller's line ("a regular file, not a socket"), or "" when none is
// at fault; that descriptor's number in `fd` (-1 when none is). Asked before
// the line is opened, so that nothing is read from or written to what it
// names.
std::string HandOverFault(const LineSpec& line, int& fd);
