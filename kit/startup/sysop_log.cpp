#include "kit/startup/sysop_log.h"

#include <cmath>
#include <cstdio>

#include "driver/platform/files.h"
#include "driver/platform/platform.h"
#include "kit/startup/door_state.h"

namespace {

std::string logPath = kDefaultSysopLog;
long nodeFromBbs = -1;  // NODE= on the command line; -1: the drop file's node

constexpr unsigned char kDelete = 127;

}  // namespace

void SetSysopLogPath(const std::string& path) { logPath = path == "none" || path == "NONE" ? "" : path; }

const std::string& SysopLogPath() { return logPath; }

void SetSysopLogNode(long node) { nodeFromBbs = node; }

std::string VisibleLogText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\n' || byte == '\r') {
      shown += ' ';  // one entry stays one line
    } else if (byte < ' ' || byte == kDelete) {
      // Caret notation, as a terminal's `cat -v` shows it: ESC is ^[, BEL ^G.
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

void SysopLog(const std::string& text) {
  if (logPath.empty()) return;
  ClockReading now = ClockNow();
  int second = static_cast<int>(now.seconds);
  long node = nodeFromBbs >= 0 ? nodeFromBbs : std::lround(door.node);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %ld: ", now.year, now.month, now.day,
                second / 3600, second / 60 % 60, second % 60, node);
  // Names and file names come from the BBS's records and the caller: a
  // terminal escape in them must not retitle or clear the terminal of a
  // sysop who watches the log. One append per line, so nodes sharing a log
  // never interleave within a line.
  (void)AppendToFile(logPath, stamp + VisibleLogText(text) + "\n");
}
