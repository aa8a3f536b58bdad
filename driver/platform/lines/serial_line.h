// A caller's line on a serial tty: the 8250's speed and format become the
// termios speed and format, DTR and RTS the modem control lines, and the
// modem status comes from TIOCMGET. The tick reads the modem lines while
// the port is open; a carrier drop with CLOCAL clear also reaches the
// descriptor as a hang-up.
#pragma once

#include "driver/platform/lines/descriptor_line.h"

class SerialLine : public DescriptorLine {
 public:
  // A device the door opened itself (`owned`) has the kernel's
  // hang-up-on-close (HUPCL) switched off at once and left off: the door's
  // close would otherwise drop DTR, and the modem would hang up on a
  // caller who goes back to the BBS.
  SerialLine(int in, int out, bool owned);

  LineKind kind() const override { return LineKind::kSerial; }
  bool ModemLines(int& bits) override;
  void SetModemControl(bool dtr, bool rts) override;
  bool Format(long& bps, uint8_t& lineControl) override;
  void SetFormat(long bps, uint8_t lineControl) override;
};

// The termios speed nearest to a line speed, and back (0: none).
speed_t NearestSpeed(long bps);
long SpeedOf(speed_t code);
