/*
 * Maps the emulated 8250's speed, line-control byte and DTR/RTS onto a Linux tty through termios
 * and the modem ioctls. NearestSpeed and SpeedOf search the same kSpeeds table, so any speed set
 * reads back as its table value. Format and SetFormat translate between the line-control bits and
 * c_cflag in both directions.
 */
#include "driver/platform/lines/serial_line.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace {

struct SpeedEntry {
  long bps;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},
                                  {150, B150},     {300, B300},     {600, B600},     {1200, B1200},
                                  {1800, B1800},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// 8250 line control: word length in bits 0-1, two stop bits in bit 2,
// parity enable, even and stick parity in bits 3-5.
constexpr uint8_t kTwoStopBits = 0x04, kParity = 0x08, kEvenParity = 0x10, kStickParity = 0x20;

}  // namespace

// 2000 and 14400 have no termios speed; the nearest is taken.
speed_t NearestSpeed(long bps) {
  // On a tie the first entry with the smallest gap wins: 14400 is 4800 from both 9600 and 19200
  // and gives 9600, while 2000 gives 1800.
  speed_t best = B9600;
  long bestGap = -1;
  for (const SpeedEntry& s : kSpeeds) {
    long gap = s.bps > bps ? s.bps - bps : bps - s.bps;
    if (bestGap < 0 || gap < bestGap) {
      bestGap = gap;
      best = s.code;
    }
  }
  return best;
}

long SpeedOf(speed_t code) {
  for (const SpeedEntry& s : kSpeeds)
    if (s.code == code) return s.bps;
  return 0;
}

SerialLine::SerialLine(int in, int out, bool owned) : DescriptorLine(in, out, owned) {
  termios t;
  // Only a device the door opened itself is changed; an inherited descriptor keeps its HUPCL
  // setting.
  if (owned && ::tcgetattr(in, &t) == 0 && (t.c_cflag & HUPCL)) {
    t.c_cflag &= ~HUPCL;
    ::tcsetattr(in, TCSANOW, &t);
  }
}

bool SerialLine::ModemLines(int& bits) { return ::ioctl(in_, TIOCMGET, &bits) == 0; }

void SerialLine::SetModemControl(bool dtr, bool rts) {
  // Each line is set or cleared explicitly: dtr true with rts false sets DTR through TIOCMBIS and
  // clears RTS through TIOCMBIC.
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
  if (on) ::ioctl(in_, TIOCMBIS, &on);
  if (off) ::ioctl(in_, TIOCMBIC, &off);
}

bool SerialLine::Format(long& bps, uint8_t& lineControl) {
  termios t;
  if (::tcgetattr(in_, &t) != 0) return false;
  bps = SpeedOf(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: lineControl = 0; break;
    case CS6: lineControl = 1; break;
    case CS7: lineControl = 2; break;
    default: lineControl = 3; break;
  }
  if (t.c_cflag & CSTOPB) lineControl |= kTwoStopBits;
  if (t.c_cflag & PARENB) lineControl |= (t.c_cflag & PARODD) ? kParity : kParity | kEvenParity;
  return true;
}

void SerialLine::SetFormat(long bps, uint8_t lineControl) {
  termios t;
  if (::tcgetattr(in_, &t) != 0) return;
  // A bps of 0 or less keeps the tty's current speed and changes only the format.
  if (bps > 0) {
    speed_t speed = NearestSpeed(bps);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Every format flag is cleared first so the new byte wholly replaces the old format; its low two
  // bits pick 5 to 8 data bits.
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= kSizes[lineControl & 0x03];
  if (lineControl & kTwoStopBits) t.c_cflag |= CSTOPB;
  if (lineControl & kParity) {
    t.c_cflag |= PARENB;
    if (!(lineControl & kEvenParity)) t.c_cflag |= PARODD;
    if (lineControl & kStickParity) t.c_cflag |= CMSPAR;
  }
  ::tcsetattr(in_, TCSANOW, &t);
}
