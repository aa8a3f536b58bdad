#include "kit/base/sysop_log.h"

#include <cmath>
#include <cstdio>

#include "driver/platform/console/cp437.h"
#include "driver/platform/files/files.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"

namespace {

std::string logPath = kDefaultSysopLog;
long nodeFromBbs = -1;  // NODE= on the command line; -1: the drop file's node

constexpr unsigned char kDelete = 127;

// The log file refused once: its lines go to standard error from then on.
bool logRefused = false;

}  // namespace

void SetSysopLogPath(const std::string& path) { logPath = path == "none" || path == "NONE" ? "" : path; }

const std::string& SysopLogPath() { return logPath; }

void SetSysopLogNode(long node) { nodeFromBbs = node; }

long SysopLogNode() { return nodeFromBbs >= 0 ? nodeFromBbs : std::lround(door.node); }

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
    } else if (byte >= 128) {
      // The PC character the byte stands for, in UTF-8: no byte of a
      // name ever reaches a terminal as a C1 control or a direction mark.
      char utf8[3];
      shown.append(utf8, Cp437ToUtf8(byte, utf8));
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
  long node = SysopLogNode();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %ld: ", now.year, now.month, now.day,
                second / 3600, second / 60 % 60, second % 60, node);
  // Names and file names come from the BBS's records and the caller: a
  // terminal escape in them must not retitle or clear the terminal of a
  // sysop who watches the log. One append per line, so nodes sharing a log
  // never interleave within a line.
  std::string line = stamp + VisibleLogText(text) + "\n";
  if (logRefused) {
    WriteToStandardError(line);
    return;
  }
  std::string why;
  // A log somebody else made, or a link planted at its name, is never
  // written through: the sysop finds the lines on standard error instead.
  if (AppendToOwnFile(logPath, line, why) == AppendOutcome::kRefused) {
    logRefused = true;
    WriteToStandardError(stamp + VisibleLogText("The log ( " + logPath + " ) is not written: " + why +
                                                "; its lines go to standard error.") +
                         "\n");
    WriteToStandardError(line);
  }
}
