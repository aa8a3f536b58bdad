// The PC's character set (code page 437) as Unicode, for drawing the local
// screen on a UTF-8 terminal and for taking the sysop's UTF-8 keys as the
// PC characters the door expects.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode character shown for a CP437 code. Codes 1..31 and 127 give
// their pictures (smileys, arrows, the house), never control characters;
// code 0 shows as a blank.
uint32_t Cp437ToUnicode(uint8_t code);

// The CP437 code of a Unicode character typed at the keyboard, or -1 when
// the PC character set has no such character. Only codes 32..126 and
// 128..255 are answered: the pictures of 1..31 and 127 stand for control
// characters and are never typed as such.
int Cp437FromUnicode(uint32_t character);

// Puts the UTF-8 bytes of a CP437 code at out (room for 3 bytes) and
// returns their count.
std::size_t Cp437ToUtf8(uint8_t code, char* out);
