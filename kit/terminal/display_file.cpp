#include "kit/terminal/display_file.h"

#include <fstream>
#include <vector>

#include "driver/platform/files.h"
#include "driver/uart_driver.h"
#include "kit/startup/door_helpers.h"
#include "kit/startup/door_state.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/macros.h"
#include "kit/terminal/output.h"
#include "kit/startup/sysop_log.h"

namespace {

constexpr int kPageLines = 24;
constexpr int kNoMorePauses = 25;
// A listing reads its file in large pieces: one read per 64 KB, not per 8 KB.
constexpr std::size_t kReadBuffer = 65536;

// A blank, Ctrl-K or Ctrl-X stops a listing.
bool IsStopKey(const std::string& key) { return key == " " || key == "\x0b" || key == "\x18"; }

void ShowMissing() { PrintLine(door.fileNotFoundText, 1, 1, 12); }

}  // namespace

void DisplayFile(const std::string& fileName, float pauseEachScreen, float waitAtEnd) {
  std::ifstream file;
  std::vector<char> buffer(kReadBuffer);
  file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (FileExists(fileName) != 0) file.open(ResolveFileName(fileName), std::ios::binary);
  if (!file.is_open()) {
    SysopLog("File not found: " + fileName);
    ShowMissing();
  } else {
    int lines = 0;
    bool stop = false;
    std::string line;
    while (!stop && std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      WriteCodedLine(line, false);

      int waiting = 0, local = 0, error = 0;
      std::string localKey, remoteKey;
      // The carrier was looked at with the line just written.
      if (RemoteCall()) GetReceiveCount(PortNumber(), waiting, error);
      LocalKeyPressed(local, localKey);
      if (waiting > 0 || local) {
        ReadRemoteKey(remoteKey);
        if (IsStopKey(remoteKey) || IsStopKey(localKey)) stop = true;
      }

      lines += 1;
      if (lines == kPageLines) {
        if (pauseEachScreen == 0) {
          lines = kNoMorePauses;
        } else {
          door.commandName = "MORE";
          RunTextCommand();
          if (door.inputText == "N") stop = true;
          else if (door.inputText == "C") lines = kNoMorePauses;
          else lines = 0;
        }
      }
    }
  }
  if (waitAtEnd == 1) {
    door.commandName = "PRES";
    RunTextCommand();
  }
}
