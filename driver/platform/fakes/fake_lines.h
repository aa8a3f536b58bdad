// The line port on the fakes: it keeps what the kit hands over and answers
// what the test sets (a telnet line, to have the door ask the caller's
// terminal; a handle at fault; why a line did not open).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "driver/platform/line_port.h"

class FakeLines : public LinePort {
 public:
  void HandOver(int comNumber, const std::optional<LineSpec>& line) override {
    if (line) handedOver[comNumber] = *line;
    else handedOver.erase(comNumber);
  }
  std::string HandOverFault(const LineSpec&) override { return handOverFault; }
  std::string LineFault(int) override { return lineFault; }
  LineKind Kind(int) override { return kind; }
  bool SpeaksTelnet(int) override { return telnet; }
  std::optional<LineCaller> Caller(int) override { return caller; }

  // The lines handed over, by COM number.
  std::map<int, LineSpec> handedOver;
  // What every hand-over's check answers.
  std::string handOverFault;
  // What every COM number's line is, and why a port did not open.
  LineKind kind = LineKind::kLocal;
  bool telnet = false;
  std::string lineFault;
  // The caller a door server's line names (rlogin), for every COM number.
  std::optional<LineCaller> caller;
};
