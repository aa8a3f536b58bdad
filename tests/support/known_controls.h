// What a watcher may write to the sysop's terminal, checked byte by byte:
// printable UTF-8 (no C0 or C1 control, no DEL, no character that turns
// the direction of the text), CR, LF and the bell, and only the renderer's
// own sequences: CSI n;m H, CSI 2 J, CSI ... m (colours), CSI ?25 h/l (the
// cursor) and CSI ?1049 h/l (the alternate screen). Header-only, so the
// fuzz targets use it too.
#pragma once

#include <cstdint>
#include <string>

// "" when `bytes` hold nothing else; else what the first foreign byte is
// and where.
inline std::string ForeignControl(const std::string& bytes) {
  auto at = [](std::size_t i, const char* what) { return std::string(what) + " at byte " + std::to_string(i); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c == '\r' || c == '\n' || c == '\a') {
      ++i;
    } else if (c == 0x1B) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return at(i, "an escape that starts no CSI");
      std::size_t j = i + 2;
      bool privateMode = j < bytes.size() && bytes[j] == '?';
      if (privateMode) ++j;
      std::size_t parameters = j;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j >= bytes.size()) return at(i, "an unfinished CSI");
      std::string parameter = bytes.substr(parameters, j - parameters);
      char final = bytes[j];
      bool known = privateMode ? (parameter == "25" || parameter == "1049") && (final == 'h' || final == 'l')
                               : final == 'H' || final == 'm' || (final == 'J' && parameter == "2");
      if (!known) return at(i, ("a foreign CSI \"" + bytes.substr(i + 1, j - i) + "\"").c_str());
      i = j + 1;
    } else if (c < 0x20 || c == 0x7F) {
      return at(i, ("the control byte " + std::to_string(c)).c_str());
    } else if (c < 0x80) {
      ++i;
    } else {
      std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (length == 0 || i + length > bytes.size()) return at(i, "a byte of no UTF-8 character");
      uint32_t character = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        uint8_t next = static_cast<uint8_t>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return at(i, "a broken UTF-8 character");
        character = (character << 6) | (next & 0x3F);
      }
      constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (character < kShortest[length] || (character >= 0xD800 && character <= 0xDFFF) || character > 0x10FFFF)
        return at(i, "an overlong or impossible UTF-8 character");
      if (character <= 0x9F) return at(i, "a C1 control in UTF-8");
      if (character == 0x061C || character == 0x200E || character == 0x200F ||
          (character >= 0x2028 && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069))
        return at(i, "a character that lays the text out");
      i += length;
    }
  }
  return "";
}
