#include "kit/terminal/file_open.h"

#include "driver/platform/files/files.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/sysop_log.h"
#include "kit/terminal/output.h"

namespace {

constexpr int kFileChannels = 16;
// Index 0 is never used, so a channel number is also its index.
FileChannel fileChannels[kFileChannels + 1];  // channel numbers 1..16

}  // namespace

int OpenFileByMode(const std::string& fileName, const std::string& modeLetter, float /*share*/,
                   float /*recordLength*/) {
  // Sharing needs no mode of its own on Linux: every open lets other
  // programs read and write the file.
  if (modeLetter == "I" && FileExists(fileName) == 0) {
    SysopLog("File not found: " + fileName);
    PrintLine(door.fileNotFoundText, 1, 1, 12);
    return -1;
  }
  int channel = 1;
  while (channel <= kFileChannels && fileChannels[channel].inUse) ++channel;
  // A full table, or a mode that is not exactly one character, gives -1 with no message. Lowercase
  // letters reach the default case and also give -1.
  if (channel > kFileChannels || modeLetter.size() != 1) return -1;

  FileChannel& slot = fileChannels[channel];
  std::string path = ResolveFileName(fileName);
  switch (modeLetter[0]) {
    case 'I': {
      std::optional<TextReader> reader = TextReader::Open(path);
      if (!reader) {
        SysopLog("File could not be read: " + fileName);
        PrintLine(door.fileNotFoundText, 1, 1, 12);
        return -1;
      }
      slot.reader = std::make_unique<TextReader>(std::move(*reader));
      break;
    }
    case 'O': slot.file = std::fopen(path.c_str(), "wb"); break;
    case 'A': slot.file = std::fopen(path.c_str(), "ab"); break;
    case 'R':
    case 'B':
      slot.file = std::fopen(path.c_str(), "r+b");
      // "r+b" keeps an existing file's contents. "w+b" is tried only when that fails, and it
      // creates the file.
      if (!slot.file) slot.file = std::fopen(path.c_str(), "w+b");
      break;
    default: return -1;
  }
  // If fopen fails, inUse stays false, so the channel remains free.
  if (modeLetter[0] != 'I' && !slot.file) return -1;
  slot.inUse = true;
  slot.mode = modeLetter[0];
  slot.path = path;
  return channel;
}

FileChannel* GetFileChannel(int channel) {
  if (channel < 1 || channel > kFileChannels || !fileChannels[channel].inUse) return nullptr;
  return &fileChannels[channel];
}

void CloseFileChannel(int channel) {
  FileChannel* slot = GetFileChannel(channel);
  if (!slot) return;
  if (slot->file) std::fclose(slot->file);
  *slot = FileChannel{};
}
