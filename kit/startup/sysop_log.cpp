#include "kit/startup/sysop_log.h"

#include <cmath>
#include <cstdio>

#include "driver/platform/files.h"
#include "driver/platform/platform.h"
#include "kit/startup/door_state.h"

namespace {

std::string logPath = kDefaultSysopLog;

}  // namespace

void SetSysopLogPath(const std::string& path) { logPath = path == "none" || path == "NONE" ? "" : path; }

const std::string& SysopLogPath() { return logPath; }

void SysopLog(const std::string& text) {
  if (logPath.empty()) return;
  ClockReading now = ClockNow();
  int second = static_cast<int>(now.seconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %ld: ", now.year, now.month, now.day,
                second / 3600, second / 60 % 60, second % 60, std::lround(door.node));
  std::string line = stamp + text;
  // One line stays one line, whatever the message held.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  // One append per line, so nodes sharing a log never interleave within a line.
  (void)AppendToFile(logPath, line + "\n");
}
