// Where a headless door's word for the sysop goes, outside the call: the
// sysop's console when there is one (the screen says it, nothing more is
// needed); standard error (the journal under systemd, the terminal of `make
// serve`); the system log when standard error is the caller's line (a door
// run by sshd or telnetd on the caller's terminal). And the start mark a
// wrapper such as hintora-node leaves, to learn whether the caller heard
// the door at all.
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/platform/linux_platform.h"

namespace {

constexpr const char* kStartMarkVariable = "HINTORA_START_MARK";
std::string startMark;

}  // namespace

void TellSysopOutsideTheCall(const std::string& text, SysopNotice weight) {
  if (ConsoleDescriptor() >= 0) return;
  int priority = static_cast<int>(weight);
  if (!StandardErrorIsCallersLine()) {
    // One write, so that doors sharing the journal's stream or a terminal
    // never interleave within a line.
    std::string line = StandardErrorIsJournal() ? "<" + std::to_string(priority) + ">" : "";
    line += "hintora: " + text + "\n";
    (void)!::write(2, line.data(), line.size());
    return;
  }
  ::openlog("hintora", LOG_PID, LOG_USER);
  ::syslog(priority, "%s", text.c_str());
  ::closelog();
}

void TakeStartMark() {
  const char* mark = std::getenv(kStartMarkVariable);
  if (mark && *mark) startMark = mark;
  ::unsetenv(kStartMarkVariable);
}

void RemoveStartMark() {
  if (startMark.empty()) return;
  // The mark is the wrapper's own file in the node it holds; a link there
  // is removed, never followed.
  (void)::unlink(startMark.c_str());
  startMark.clear();
}
