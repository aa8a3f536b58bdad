#include "driver/dos_services.h"

#include <cstdint>

#include "driver/platform/files/files.h"
#include "driver/platform/platform.h"

void ShareInstalled(int& flag) {
  DosPort& dos = *CurrentPlatform().dos;
  // DOS 2 has no multiplex interrupt to ask.
  flag = (dos.Version() >= 3 && dos.ShareModuleAnswers()) ? -1 : 0;
}

void SetShareRetry(int retries, int pause) { CurrentPlatform().dos->SetShareRetry(retries, pause); }

void FindFirst(const std::string& pattern, int /*attributes*/, std::string& buffer, int& dosResult) {
  // The caller ends the pattern with a zero byte, as DOS wants it.
  std::string name = pattern.substr(0, pattern.find('\0'));
  dosResult = CurrentPlatform().dos->FindFirst(ResolveFileName(name));
  if (dosResult == 0 && buffer.size() >= 43) {
    // The find record's name field (offset 30, 13 bytes) gets the name found.
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    for (std::size_t i = 0; i < 13; ++i) buffer[30 + i] = i < base.size() ? base[i] : '\0';
  }
}

int MakeAttribute(int foreground, int background) {
  uint16_t fg = static_cast<uint16_t>(foreground);
  if (fg > 15) {
    fg = static_cast<uint16_t>(fg - 16);
    background += 8;
  }
  return (background * 16 + fg) & 0xFF;
}
