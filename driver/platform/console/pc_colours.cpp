#include "driver/platform/console/pc_colours.h"

namespace {

// The decimal digits of a number, its minus sign first; returns the length.
std::size_t PutDecimal(int number, char* out) {
  std::size_t length = 0;
  // Counted in unsigned, so that the most negative int has its digits too.
  unsigned value = static_cast<unsigned>(number);
  if (number < 0) {
    out[length++] = '-';
    value = 0u - value;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out[length++] = digits[--n];
  return length;
}

}  // namespace

std::size_t FormatSgr(const int* parameters, std::size_t count, char* out) {
  if (count > kSgrMostParameters) count = kSgrMostParameters;
  std::size_t length = 0;
  out[length++] = '\x1b';
  out[length++] = '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out[length++] = ';';
    length += PutDecimal(parameters[i], out + length);
  }
  out[length++] = 'm';
  out[length] = '\0';
  return length;
}
