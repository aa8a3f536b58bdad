#include "kit/terminal/chat.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "driver/platform/video_port.h"
#include "driver/platform/files/files.h"
#include "driver/platform/files/work_file_io.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/output.h"

namespace {

constexpr uint8_t kSaveMarker = 0xFD;
constexpr uint16_t kScreenBytes = 4000;  // 80 x 25 cells of character and attribute

// A copy kept in memory too, so a full or write-protected disk never costs
// the sysop the screen.
std::vector<uint8_t> savedInMemory;
// The screen-save file while the shell runs: made new (never a file or link
// somebody left at the name), private, and held open until it is removed.
std::string saveFileName;
int saveFile = -1;

void PutWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

uint16_t GetWord(const std::string& in, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}

}  // namespace

std::string ScreenSaveFileName() { return saveFileName; }

void WrapChatLine() {
  std::size_t blank = door.inputText.rfind(' ');
  if (blank == std::string::npos) {
    door.inputText = "";
    NewLines(1);
    return;
  }
  EraseBackToColumn(static_cast<float>(blank + 1));
  NewLines(1);
  door.inputText = door.inputText.substr(blank + 1);
  PrintLine(door.inputText, 0, 0, -5);
}

void CreditElapsedMinutes(double start) {
  float minutes = static_cast<float>(std::floor((ElapsedSeconds() - start) / 60));
  door.endMinute += minutes;
  door.timeAdjust += minutes;
}

void SaveScreen() {
  VideoPort* video = &ScreenVideo();
  savedInMemory.assign(kScreenBytes, 0);
  for (uint16_t offset = 0; offset < kScreenBytes; offset += 2) {
    uint16_t cell = video->ReadCell(door.videoSegment, offset);
    savedInMemory[offset] = static_cast<uint8_t>(cell & 0xFF);
    savedInMemory[offset + 1] = static_cast<uint8_t>(cell >> 8);
  }
  std::string file(1, static_cast<char>(kSaveMarker));
  PutWord(file, door.videoSegment);
  PutWord(file, 0);
  PutWord(file, kScreenBytes);
  file.append(savedInMemory.begin(), savedInMemory.end());
  if (saveFile < 0) saveFile = CreateLockedWorkFile("", "LN40-", ".BSV", 0600, saveFileName);
  if (saveFile < 0) return;  // the copy in memory serves
  (void)WriteWholeAtStart(saveFile, file);  // a short copy is cut, never read back
}

void RestoreScreen() {
  VideoPort* video = &ScreenVideo();
  // Read back through the descriptor this door made, never by name.
  std::string file;
  if (saveFile >= 0) file = ReadFromStart(saveFile, 7u + kScreenBytes);
  uint16_t segment = door.videoSegment, offset = 0;
  std::vector<uint8_t> cells = savedInMemory;
  if (file.size() >= 7u + kScreenBytes && static_cast<uint8_t>(file[0]) == kSaveMarker &&
      GetWord(file, 5) == kScreenBytes) {
    segment = GetWord(file, 1);
    offset = GetWord(file, 3);
    cells.assign(file.begin() + 7, file.begin() + 7 + kScreenBytes);
  }
  if (video && cells.size() == kScreenBytes) {
    for (uint16_t i = 0; i < kScreenBytes; i += 2)
      video->WriteCell(segment, static_cast<uint16_t>(offset + i),
                       static_cast<uint16_t>(cells[i] | cells[i + 1] << 8));
  }
  if (saveFile >= 0) {
    RemoveWorkFile(saveFileName.c_str(), saveFile);
    saveFile = -1;
  }
  saveFileName.clear();
}

void ShellToDos() {
  NewLines(2);
  PrintLine("Sysop has exited to DOS, please wait...", 0, 1, 11);
  SaveScreen();
  int port = PortNumber(), error = 0;
  SuspendPort(port, error);
  CurrentPlatform().process->RunShell();
  ResumePort(port, error);
  RestoreScreen();
  NewLines(2);
  PrintLine("Thank you for waiting!", 0, 1, 11);
}
