/*
 * Turns the bytes of a catalogue source into CP437, the character set the catalogue stores.
 * SourceToCp437 picks the reading: the one asked for, or under kAuto whatever LooksLikeUtf8 says.
 * It writes the readAs line and copies text that is not read as UTF-8 byte for byte. Otherwise it
 * drops a leading byte-order mark and lets Utf8ToCp437 decode each character with DecodeUtf8 and
 * map it with Cp437FromUnicode, collecting at most one error per source line.
 */
#include "app/catalog_encoding.h"

#include <cstdint>
#include <cstdio>

#include "driver/platform/console/cp437.h"

namespace {

// Compared with the first three bytes of the source in SourceToCp437; when they match, they are
// skipped.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Decodes the UTF-8 character at bytes[at]: its code and length, or false
// when the bytes there are no valid UTF-8 character.
bool DecodeUtf8(const std::string& bytes, std::size_t at, uint32_t& code, std::size_t& length) {
  // Reads each byte as unsigned, so the range tests below hold whether plain char is signed or
  // not.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    length = 1;
    return true;
  }
  uint32_t least;
  // Leads 0x80..0xBF are continuation bytes, and 0xC0, 0xC1 and 0xF5 and up fall through to false.
  // `least` is the smallest code that needs this length. For example E2 82 AC gives 2, then 0x82,
  // then 0x20AC, which is at least 0x800 and so valid.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07, least = 0x10000;
  else return false;
  // A sequence cut short by the end of the text is not valid.
  if (at + length > bytes.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Rejects overlong forms (below `least`), codes past U+10FFFF and the surrogate range.
  return code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

std::string At(const std::string& name, long line, long column) {
  return name + " line " + std::to_string(line) + " column " + std::to_string(column) + ": ";
}

std::string Hex(uint32_t code, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, code);
  return text;
}

bool Utf8ToCp437(const std::string& bytes, const std::string& sourceName, std::string& cp437,
                 std::vector<std::string>& errors) {
  // Columns count characters, not bytes. Each is counted before it is decoded, so the first is 1,
  // and an invalid byte counts as one column.
  long line = 1, column = 0;
  // Lines start at 1, so 0 matches no line until the first fault.
  long faultyLine = 0;  // one fault per line is enough to find it
  for (std::size_t at = 0; at < bytes.size();) {
    uint32_t code = 0;
    std::size_t length = 1;
    ++column;
    bool valid = DecodeUtf8(bytes, at, code, length);
    if (!valid) {
      if (faultyLine != line)
        errors.push_back(At(sourceName, line, column) + "byte 0x" +
                         Hex(static_cast<unsigned char>(bytes[at]), 2) +
                         " is not UTF-8 (a source in CP437 is read with --encoding=cp437)");
      faultyLine = line;
      // Steps one byte past a bad byte, so the next byte is tried as a new lead.
      length = 1;
    } else if (code < 0x80) {
      cp437 += static_cast<char>(code);
    } else if (int pc = Cp437FromUnicode(code); pc >= 0) {
      cp437 += static_cast<char>(pc);
    } else {
      if (faultyLine != line)
        errors.push_back(At(sourceName, line, column) + "\"" + bytes.substr(at, length) + "\" (U+" + Hex(code, 4) +
                         ") has no form in the PC's character set (CP437) and cannot be shown");
      faultyLine = line;
    }
    // Only a decoded newline starts a new line. An invalid byte is never below 0x80, so it cannot
    // be one.
    if (valid && code == '\n') ++line, column = 0;
    at += length;
  }
  // Characters that had no CP437 form were left out of cp437, but the scan went on to report every
  // faulty line. False also when errors held messages on entry.
  return errors.empty();
}

}  // namespace

bool ParseSourceEncoding(const std::string& word, SourceEncoding& encoding) {
  std::string lower;
  // Lowers ASCII letters only, without a locale, so "UTF-8" matches "utf-8".
  for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "utf8" || lower == "utf-8") encoding = SourceEncoding::kUtf8;
  else if (lower == "cp437") encoding = SourceEncoding::kCp437;
  else if (lower == "auto") encoding = SourceEncoding::kAuto;
  else return false;
  return true;
}

bool LooksLikeUtf8(const std::string& bytes) {
  bool multiByte = false;
  for (std::size_t at = 0; at < bytes.size();) {
    uint32_t code = 0;
    std::size_t length = 1;
    if (!DecodeUtf8(bytes, at, code, length)) return false;
    multiByte = multiByte || length > 1;
    at += length;
  }
  // Pure ASCII and empty text give false, and kAuto then reads them as CP437, which is the same
  // bytes.
  return multiByte;
}

bool SourceToCp437(const std::string& bytes, SourceEncoding asked, const std::string& sourceName, std::string& cp437,
                   std::string& readAs, std::vector<std::string>& errors) {
  cp437.clear();
  // An explicit kUtf8 skips the test, so a stray byte becomes an error. Under kAuto, any invalid
  // byte makes the whole text CP437.
  bool utf8 = asked == SourceEncoding::kUtf8 || (asked == SourceEncoding::kAuto && LooksLikeUtf8(bytes));
  bool high = false;
  // Only chooses the readAs wording.
  for (char c : bytes) high = high || static_cast<unsigned char>(c) >= 0x80;
  readAs = "Read " + sourceName + " as ";
  if (asked == SourceEncoding::kUtf8) readAs += "UTF-8 (--encoding=utf8), stored as CP437";
  else if (asked == SourceEncoding::kCp437) readAs += "CP437 (--encoding=cp437)";
  else if (utf8) readAs += "UTF-8 (it is valid UTF-8 with characters beyond ASCII), stored as CP437";
  else if (high) readAs += "CP437 (it is not UTF-8: bytes 128 to 255 are the PC's characters)";
  else readAs += "ASCII (the same in UTF-8 and CP437)";
  // Copied unchanged, with no chance of failure. A byte-order mark is dropped only on the UTF-8
  // path.
  if (!utf8) {
    cp437 = bytes;
    return true;
  }
  // A source shorter than three bytes compares unequal and starts at 0.
  std::size_t start = bytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  return Utf8ToCp437(bytes.substr(start), sourceName, cp437, errors);
}
