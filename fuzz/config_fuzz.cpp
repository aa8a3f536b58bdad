// The door configuration file and the item reader: lines and items of any
// bytes, as StartDoor and the application read them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/base/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TextReader lines(text);
  std::string line;
  for (int i = 0; i < 4 && lines.ReadLine(line); ++i) {
  }
  double number = 0;
  std::string item;
  for (int i = 0; i < 64; ++i) {
    bool more = (i % 3 == 1) ? lines.ReadTextItem(item) : lines.ReadNumberItem(number);
    if (!more) break;
  }
  NumberText(NumericValue(text));
  return 0;
}
