#include "kit/terminal/display_file.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "driver/platform/files/files.h"
#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/sysop_log.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/macros.h"
#include "kit/terminal/output.h"

namespace {

constexpr int kPageLines = 24;
constexpr int kNoMorePauses = 25;
// A listing reads its file in large pieces: one read per 64 KB, not per 8 KB.
constexpr std::size_t kReadBuffer = 65536;

// The lines of a file, read a piece at a time: a line's end is found with
// one search instead of a character at a time. As getline: a last line
// without its LF counts, and nothing after the last LF is no line.
class LineReader {
 public:
  explicit LineReader(std::ifstream& file) : file_(file), buffer_(kReadBuffer) {}

  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    while (true) {
      if (at_ == end_ && !Fill()) return any;
      const char* start = buffer_.data() + at_;
      const char* lineEnd = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
      if (lineEnd) {
        line.append(start, static_cast<std::size_t>(lineEnd - start));
        at_ += static_cast<std::size_t>(lineEnd - start) + 1;
        return true;
      }
      line.append(start, end_ - at_);
      any = true;
      at_ = end_;
    }
  }

 private:
  bool Fill() {
    file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    end_ = static_cast<std::size_t>(file_.gcount());
    at_ = 0;
    return end_ > 0;
  }

  std::ifstream& file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
};

// A blank, Ctrl-K or Ctrl-X stops a listing.
bool IsStopKey(const std::string& key) { return key == " " || key == "\x0b" || key == "\x18"; }

void ShowMissing() { PrintLine(door.fileNotFoundText, 1, 1, 12); }

}  // namespace

void DisplayFile(const std::string& fileName, float pauseEachScreen, float waitAtEnd) {
  std::ifstream file;
  if (FileExists(fileName) != 0) file.open(ResolveFileName(fileName), std::ios::binary);
  if (!file.is_open()) {
    SysopLog("File not found: " + fileName);
    ShowMissing();
  } else {
    int lines = 0;
    bool stop = false;
    std::string line;
    LineReader reader(file);
    while (!stop && reader.Next(line)) {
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
