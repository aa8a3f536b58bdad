/*
 * Parsers turn a drop file into 1-based lines, then read each line as one trimmed value or as a
 * number, rounding and clamping numbers into the record's 16- and 32-bit fields. Builders write
 * fields back as CR LF lines. They give back the file's own number when clamping or single
 * precision changed it and the door left the field alone. The binary records are read and written
 * byte by byte, least significant byte first. Problems show in light red on the local screen.
 */
#include "kit/dropfiles/drop_files.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "driver/platform/console/pc_colours.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"

namespace {

constexpr char kDosEndOfFile = '\x1A';
constexpr int kProblemColour = kLightRed;

// Not-a-number and infinities give 0; any other value is rounded in the current rounding mode and
// then clamped to the type, so 40000 gives 32767 for int16_t.
template <typename Int>
Int WholeWithin(double value) {
  if (!std::isfinite(value)) return 0;
  double rounded = std::nearbyint(value);
  if (rounded < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
  if (rounded > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

// The field's value as a number line, or the file's own number when it lay
// outside the field's range and the door left the field as it was read.
template <typename Int>
std::string CarriedWhole(Int field, const std::string& line) {
  double read = LineNumber(line);
  double rounded = std::nearbyint(read);
  bool outside = rounded < std::numeric_limits<Int>::min() || rounded > std::numeric_limits<Int>::max();
  // The file's own number comes back only while the field still holds exactly its clamped value: a
  // line of 40000 with a field of 32767 writes 40000, but a field the door changed to 100 writes
  // 100.
  if (outside && field == WholeWithin<Int>(read)) return NumberLine(read, 16);
  return NumberLine(field, 16);
}

// The byte at offset is the least significant one, so bytes 0x34 then 0x12 give 0x1234.
uint32_t GetUnsigned(const std::string& record, std::size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(record[offset + static_cast<std::size_t>(i)]);
  return value;
}

void PutUnsigned(std::string& record, std::size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    record[offset + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

std::string TooFewLines(std::size_t have, std::size_t need) {
  return "The drop file ( " + door.dropFilePath + " ) is too short: " + std::to_string(have) + " of " +
         std::to_string(need) + " lines!";
}

void ShowDropFileProblem(const std::string& text) {
  SetLocalColour(kProblemColour, 0);
  PrintLocal(text, 1);
}

std::vector<std::string> SplitLines(const std::string& contents) {
  std::vector<std::string> lines;
  TextReader reader(contents);
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  // DOS editors and BBSes end a text file with Ctrl-Z, on a line of its own
  // or right after the last character.
  if (!lines.empty()) {
    std::string& last = lines.back();
    std::size_t length = last.size();
    while (!last.empty() && last.back() == kDosEndOfFile) last.pop_back();
    // "A" followed by Ctrl-Z keeps "A", and a last line made only of Ctrl-Z is dropped; an empty
    // last line that held no mark stays.
    if (last.empty() && length > 0) lines.pop_back();
  }
  return lines;
}

std::string LineAt(const std::vector<std::string>& lines, std::size_t n) {
  return n >= 1 && n <= lines.size() ? lines[n - 1] : std::string();
}

std::string LineText(const std::string& line) {
  std::string text = TrimBlanks(line);
  if (!text.empty() && text[0] == '"') {
    std::size_t close = text.find('"', 1);
    // Without a closing quote the value runs to the end of the line; any text after the closing
    // quote is dropped.
    return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return text;
}

double LineNumber(const std::string& line) { return NumericValue(line); }

int16_t WholeInt16(double value) { return WholeWithin<int16_t>(value); }

float MinutesLeftToWrite() {
  float left = MinutesLeft();
  return left > 0 ? left : 0;
}

std::string CarriedNumberLine(int16_t field, const std::string& line) {
  return CarriedWhole(field, line);
}

std::string CarriedNumberLine(int32_t field, const std::string& line) {
  return CarriedWhole(field, line);
}

std::string CarriedNumberLine(float field, const std::string& line) {
  double read = LineNumber(line);
  // A value a single-precision field rounded (a record number of nine
  // digits) goes back with every digit the file gave it.
  if (field == static_cast<float>(read) && static_cast<double>(field) != read) return NumberLine(read, 16);
  return NumberLine(field);
}
int32_t WholeInt32(double value) { return WholeWithin<int32_t>(value); }

std::string NumberLine(double value, int digits) { return NumberText(value, digits) + " \r\n"; }
std::string TextLine(const std::string& text) { return text + "\r\n"; }

int16_t GetInt16(const std::string& record, std::size_t offset) {
  // The unsigned bits are reinterpreted, so a field of 0xFFFF reads as -1.
  return static_cast<int16_t>(GetUnsigned(record, offset, 2));
}

int32_t GetInt32(const std::string& record, std::size_t offset) {
  return static_cast<int32_t>(GetUnsigned(record, offset, 4));
}

float GetSingle(const std::string& record, std::size_t offset) {
  return std::bit_cast<float>(GetUnsigned(record, offset, 4));
}

void PutInt16(std::string& record, std::size_t offset, int16_t value) {
  PutUnsigned(record, offset, static_cast<uint16_t>(value), 2);
}

void PutInt32(std::string& record, std::size_t offset, int32_t value) {
  PutUnsigned(record, offset, static_cast<uint32_t>(value), 4);
}

void PutSingle(std::string& record, std::size_t offset, float value) {
  PutUnsigned(record, offset, std::bit_cast<uint32_t>(value), 4);
}

std::string FlagText(float flag) {
  std::string text = TrimBlanks(NumberText(flag));
  // Pads or cuts the text to two characters: "0" becomes "0 " and "-1" stays as it is.
  text.resize(2, ' ');
  return text;
}
