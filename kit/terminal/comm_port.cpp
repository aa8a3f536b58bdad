/*
 * Opens the caller's serial port for the door, turning the optional IRQ and address words and the
 * line speed into the driver's terms. OpenCommPort reads door.commPort, door.lockedBaud,
 * door.connectSpeed and door.dataBits. When both an IRQ and an address are given, it moves the
 * port to them first. It then opens the port and enables CTS flow. A failure prints on the local
 * screen and passes the message to EndFailedStart.
 */
#include "kit/terminal/comm_port.h"

#include <cmath>

#include "driver/platform/line_port.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/start_failure.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_file.h"
#include "kit/terminal/output.h"

namespace {

// The number after the first skip characters of a command-line word; the
// "&H" prefix marks hexadecimal digits.
int WordNumber(const std::string& word, std::size_t skip) {
  if (word.size() <= skip) return 0;
  std::string rest = word.substr(skip);
  // With skip 5, a word whose rest is "&H2F8" gives 2*256 + 15*16 + 8 = 760. Hex digits stop at
  // the first character that is not one.
  if (rest.size() >= 2 && rest[0] == '&' && (rest[1] == 'H' || rest[1] == 'h')) {
    int value = 0;
    // Once value reaches 0x10000, no further digits are added, so the int cannot overflow.
    for (std::size_t i = 2; i < rest.size() && value < 0x10000; ++i) {
      char c = rest[i];
      int digit = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                           : -1;
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    return value;
  }
  double v = NumericValue(rest);
  // A value this large gives 0, which OpenCommPort treats as a word not given. It also keeps
  // lround within int range.
  if (v > 1e9 || v < -1e9) return 0;
  return static_cast<int>(std::lround(v));
}

}  // namespace

int SpeedCode(int32_t speed) {
  switch (speed) {
    // Only these three speeds get negative codes. Any other speed passes through unchanged: 19200
    // stays 19200.
    case 38400: return -384;
    case 57600: return -576;
    case 115200: return -1152;
    default: return speed;
  }
}

void OpenCommPort(const std::string& irqToken, const std::string& addrToken) {
  int port = static_cast<int>(std::lround(door.commPort));
  int irq = irqToken.empty() ? 0 : WordNumber(irqToken, 4);
  int address = addrToken.empty() ? 0 : WordNumber(addrToken, 5);
  int error = 0;
  // Both numbers must be nonzero. If either is 0, the port keeps its current address and IRQ.
  if (irq != 0 && address != 0) {
    SetPortAddress(port, address, irq, error);
    if (error != 0) {
      PrintLocal("Not able to set new IRQ and Address", 1);
      EndFailedStart("Not able to set new IRQ and Address");
    }
  }
  // The locked speed is written into door.connectSpeed, so later readers of the connect speed see
  // it too.
  if (door.lockedBaud != 0) door.connectSpeed = door.lockedBaud;
  int speedCode = SpeedCode(door.connectSpeed);
  int parity = 0, dataBits = 8;
  // Seven data bits go with parity code 2. Any other setting opens 8 bits with parity 0. Both use
  // one stop bit.
  if (door.dataBits == 7) {
    parity = 2;
    dataBits = 7;
  }
  OpenPort(port, speedCode, parity, 1, dataBits, error);
  int ctsError = 0;
  EnableCtsFlow(port, ctsError);
  // Only the open's error stops the start; ctsError is not looked at.
  if (error != 0) {
    SetLocalColour(12, 0);
    PrintLocal("Error " + std::to_string(error) + " opening comm port", 1);
    // The log names the line and why it failed, where the platform can say.
    std::string fault = CurrentPlatform().lines ? CurrentPlatform().lines->LineFault(port) : "";
    EndFailedStart("Error " + std::to_string(error) + " opening comm port" + (fault.empty() ? "" : " (" + fault + ")"));
  }
}
