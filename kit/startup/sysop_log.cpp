#include "kit/startup/sysop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "driver/platform/platform.h"
#include "kit/startup/door_state.h"

namespace {

std::string logPath = "hintora.log";

}  // namespace

void SetSysopLogPath(const std::string& path) { logPath = path; }

const std::string& SysopLogPath() { return logPath; }

void SysopLog(const std::string& text) {
  if (logPath.empty()) return;
  ClockReading now = ClockNow();
  int second = static_cast<int>(now.seconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %ld: ", now.year, now.month, now.day,
                second / 3600, second / 60 % 60, second % 60, std::lround(door.node));
  std::string line = stamp + text + "\n";
  // One append per line, so nodes sharing a log never interleave within a line.
  int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}
