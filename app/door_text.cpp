#include "app/door_text.h"

#include <cstdint>

#include "kit/base/sysop_log.h"

namespace {

// Characters that print nothing themselves but change how the rest of a
// line is laid out: the Arabic letter mark, the direction marks, the line
// and paragraph separators, the embeddings, overrides and isolates.
bool LaysOutText(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the printable UTF-8 character at text[at], or 0 when the
// bytes there are none (invalid, overlong, a surrogate, a control).
std::size_t PrintableCharacter(const std::string& text, std::size_t at) {
  uint8_t lead = static_cast<uint8_t>(text[at]);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c <= 0x9F || LaysOutText(c)) return 0;  // the C1 controls, written out in UTF-8
  return length;
}

}  // namespace

std::string VisibleDoorText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = PrintableCharacter(text, at);
    if (length) {
      shown.append(text, at, length);
      at += length;
    } else {
      shown += VisibleLogText(text.substr(at, 1));
      ++at;
    }
  }
  return shown;
}
