// The line word parser: the bytes are what a sysop's HINTORA_COM<n> or a
// BBS's start script holds. A word it takes names exactly one line with
// the parts its form needs and nothing of another's; a word it refuses
// says why and names no descriptor, so that nothing asks about one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/platform/lines/line_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string word(reinterpret_cast<const char*>(data), size);
  LineSpec line;
  std::string failure;
  bool named = ParseLineWord(word, line, failure);
  if (line.word != word) std::abort();
  if (!named) {
    if (failure.empty() || !line.Descriptors().empty()) std::abort();
    return 0;
  }
  bool descriptors = line.readFd >= 0 && line.writeFd >= 0;
  switch (line.form) {
    case LineForm::kDevice:
      if (line.path != word || descriptors || line.readFd != -1 || line.port != 0) std::abort();
      break;
    case LineForm::kStdio:
      if (word != "stdio" || line.readFd != 0 || line.writeFd != 1) std::abort();
      break;
    case LineForm::kDescriptors:
    case LineForm::kTelnet:
    case LineForm::kRlogin:
      if (!descriptors || !line.path.empty() || !line.host.empty()) std::abort();
      if (line.form != LineForm::kDescriptors && line.readFd != line.writeFd) std::abort();
      break;
    case LineForm::kTcp:
      if (line.port < 1 || line.port > 65535 || line.readFd != -1 || !line.path.empty()) std::abort();
      break;
  }
  return 0;
}
