// The caller's line as the kit asks about it, apart from the chip the
// driver programs (uart_bus.h): which line a drop file hands over, why a
// line could not be the caller's, and what carries the line that opened.
// The Linux layer answers from what its emulation opened
// (lines/com_lines.h); the tests' fake answers what the test sets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "driver/platform/lines/line_kind.h"
#include "driver/platform/lines/line_name.h"

// Who a door server's line says its caller is (an rlogin hand-over decided
// against the member BBSes): it stands in for what the drop file's caller
// lines hold.
struct LineCaller {
  std::string handle;     // printable ASCII, cut to kMostHandleColumns
  std::string memberTag;  // the member BBS that sent the caller
  std::string boardName;  // the member's BBS
  int minutes = 0;        // the member's limit for a visit
  std::string charset;    // "utf8" or "cp437" when the member said; "" asks as on telnet
  static constexpr std::size_t kMostHandleColumns = 25;
};

class LinePort {
 public:
  virtual ~LinePort() = default;

  // The line a drop file names for a COM number (DOOR32.SYS), before the
  // driver opens the port: it wins over HINTORA_COM<n>. None: the COM
  // number's own line again.
  virtual void HandOver(int comNumber, const std::optional<LineSpec>& line) = 0;
  // Why a handed-over line cannot be the caller's ("a regular file, not a
  // socket"), found without reading from or writing to what it names; ""
  // when it can.
  virtual std::string HandOverFault(const LineSpec& line) = 0;
  // For the log of a port that did not open: why its line could not be
  // opened, naming it ("tcp:127.0.0.1:1: connection refused"); else the
  // line a drop file handed over for it ("telnet:7"); else "".
  virtual std::string LineFault(int comNumber) = 0;

  // What carries the open line behind a COM number; kLocal when none is
  // open.
  virtual LineKind Kind(int comNumber) = 0;
  // True when that line speaks telnet: the caller's terminal can be asked
  // things.
  virtual bool SpeaksTelnet(int comNumber) = 0;
  // The caller a door server's open line names; none for other lines.
  virtual std::optional<LineCaller> Caller(int comNumber) {
    (void)comNumber;
    return std::nullopt;
  }
};

// What carries the caller's line, as `hintora --who` words it: "local" (no
// line), "tty", "socket", "tcp", "pipe" (lines/line_kind.h).
std::string CallerLineKind();
