/*
 * Copies the saved settings and clears flow control, CR/LF translation, stripping, echo, line
 * editing and signal keys.
 */
#include "driver/platform/console/raw_mode.h"

termios RawTerminalSettings(const termios& saved, int minBytes) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = static_cast<cc_t>(minBytes);
  // No timer: a read waits for VMIN bytes, or returns at once when VMIN is 0.
  raw.c_cc[VTIME] = 0;
  return raw;
}
