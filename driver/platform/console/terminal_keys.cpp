#include "driver/platform/console/terminal_keys.h"

#include <cstdint>

#include "driver/platform/console/cp437.h"

namespace {

constexpr char kEscape = 27;

constexpr int kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr int kScanHome = 71, kScanEnd = 79, kScanPageUp = 73, kScanPageDown = 81;
constexpr int kScanInsert = 82, kScanDelete = 83, kScanF11 = 133, kScanF12 = 134;
constexpr int kScanShiftTab = 15;

// Scan codes of the letter keys a..z, as Alt with a letter reports them.
constexpr int kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string AltLetter(uint8_t c) { return ExtendedKey(kLetterScan[(c | 0x20) - 'a']); }

// The keys of CSI sequences that end in '~': ESC [ n ~ (xterm, the Linux
// console, tmux, rxvt).
int TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kScanHome;
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    case 11: case 12: case 13: case 14: case 15: return kScanF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kScanF1 + 5 + (n - 17);
    case 23: return kScanF11;
    case 24: return kScanF12;
    default: return 0;
  }
}

// The keys of CSI and SS3 sequences that end in a letter.
int LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': return kScanF1;
    case 'Q': return kScanF1 + 1;
    case 'R': return kScanF3;
    case 'S': return kScanF4;
    case 'Z': return kScanShiftTab;
    default: return 0;
  }
}

std::string KeyOrNothing(int scan) { return scan ? ExtendedKey(scan) : std::string(); }

// ESC [ ... : parameters, intermediates, one final byte. The Linux console's
// function keys ESC [ [ A .. ESC [ [ E come first.
std::size_t DecodeCsi(const std::string& b, bool timedOut, std::string& key) {
  if (b.size() < 3) return timedOut ? (key = std::string(1, kEscape), 1) : 0;
  if (b[2] == '[') {
    if (b.size() < 4) return timedOut ? (key = std::string(1, kEscape), 1) : 0;
    uint8_t f = static_cast<uint8_t>(b[3]);
    key = f >= 'A' && f <= 'E' ? ExtendedKey(kScanF1 + (f - 'A')) : std::string();
    return 4;
  }
  int first = 0;
  bool inFirst = true;
  for (std::size_t i = 2; i < b.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(b[i]);
    if (c >= '0' && c <= '9') {
      if (inFirst) first = first * 10 + (c - '0');
      if (first > 9999) first = 9999;
    } else if (c >= 0x20 && c <= 0x3F) {
      inFirst = false;  // ';' and modifiers: the key is the same key
    } else if (c >= 0x40 && c <= 0x7E) {
      key = KeyOrNothing(c == '~' ? TildeKey(first) : LetterKey(c));
      return i + 1;
    } else {
      key = std::string(1, kEscape);  // not a sequence after all
      return 1;
    }
  }
  return timedOut ? (key = std::string(1, kEscape), 1) : 0;
}

// A UTF-8 character typed by the sysop, as its CP437 code; a byte that
// starts no UTF-8 character is an 8-bit meta key (Alt with a letter).
std::size_t DecodeHighByte(const std::string& b, bool timedOut, std::string& key) {
  uint8_t lead = static_cast<uint8_t>(b[0]);
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  bool valid = length != 0;
  for (std::size_t i = 1; valid && i < length && i < b.size(); ++i)
    if ((static_cast<uint8_t>(b[i]) & 0xC0) != 0x80) valid = false;
  if (valid && b.size() < length && !timedOut) return 0;
  if (valid && b.size() >= length) {
    uint32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<uint8_t>(b[i]) & 0x3F);
    int code = Cp437FromUnicode(c);
    key = code >= 0 ? std::string(1, static_cast<char>(code)) : std::string();
    return length;
  }
  uint8_t plain = lead & 0x7F;
  key = IsLetter(plain) ? AltLetter(plain) : std::string();
  return 1;
}

}  // namespace

std::string ExtendedKey(int scanCode) {
  std::string key(2, '\0');
  key[1] = static_cast<char>(scanCode);
  return key;
}

std::size_t DecodeConsoleKey(const std::string& b, bool timedOut, std::string& key) {
  key.clear();
  if (b.empty()) return 0;
  uint8_t c = static_cast<uint8_t>(b[0]);
  if (c == kEscape) {
    if (b.size() < 2) return timedOut ? (key = std::string(1, kEscape), 1) : 0;
    uint8_t next = static_cast<uint8_t>(b[1]);
    if (next == '[') return DecodeCsi(b, timedOut, key);
    if (next == 'O') {
      if (b.size() < 3) return timedOut ? (key = std::string(1, kEscape), 1) : 0;
      uint8_t f = static_cast<uint8_t>(b[2]);
      if (f == 'M') key = "\r";  // keypad Enter
      else key = KeyOrNothing(LetterKey(f));
      return 3;
    }
    if (IsLetter(next)) {
      key = AltLetter(next);
      return 2;
    }
    key = std::string(1, kEscape);  // Escape, then the next key on its own
    return 1;
  }
  if (c == 127) {
    key = "\b";  // the Backspace key of most terminals, 8 on the PC
    return 1;
  }
  if (c < 0x80) {
    key = std::string(1, static_cast<char>(c));
    return 1;
  }
  return DecodeHighByte(b, timedOut, key);
}
