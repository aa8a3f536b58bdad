// The cheat catalogue as the door reads it: any game1.dat and game2.dat.
// Input: two bytes of cheat number, then the index and the texts separated
// by the first zero byte. The door's readers must find a record or report a
// fault, and what they copy must stay within what the files hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/catalog_format.h"
#include "app/cheat_viewer.h"
#include "kit/base/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The caller types up to three characters: -99 to 999, or a fraction.
  double cheatNumber = static_cast<double>((data[0] << 8 | data[1]) % 1200) - 100;
  if (data[1] & 0x80) cheatNumber += 0.5;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t split = rest.find('\0');
  std::string index = rest.substr(0, split);
  std::string texts = split == std::string::npos ? "" : rest.substr(split + 1);

  TextReader listReader(index);
  std::string list = CheatListText(listReader);
  // Each list line is 3 + 1 + 41 characters and CR LF.
  if (list.size() % 47 != 0) std::abort();

  TextReader indexReader(index);
  CatalogRecord record;
  std::string detail;
  CheatFault fault = FindCheatRecord(indexReader, cheatNumber, record, detail);
  if (fault != CheatFault::kNone) {
    if (detail.empty() || CheatFaultText(fault).empty()) std::abort();
  } else {
    if (record.title.empty()) std::abort();
    TextReader textReader(texts);
    std::string cheat;
    fault = CopyCheatText(textReader, record, cheat, detail);
    if (fault != CheatFault::kNone && detail.empty()) std::abort();
    // Every decoded line came from a stored line: never more than the file.
    if (cheat.size() > texts.size() * 2 + 2) std::abort();
  }

  long cheats = 0, textLines = 0;
  CheckCatalog(index, texts, cheats, textLines);
  return 0;
}
