#include "driver/platform/console/console_choice.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/platform/lines/com_lines.h"
#include "driver/platform/lines/line_name.h"

namespace {

// The controlling terminal's device number as the kernel reports it for the
// process (the seventh field of /proc/self/stat); false when there is none
// or /proc cannot say.
bool ControllingDevice(dev_t& device) {
  std::FILE* stat = std::fopen("/proc/self/stat", "re");
  if (!stat) return false;
  char text[1024];
  std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[n] = '\0';
  // The program's name stands in brackets and may hold blanks: the fields
  // are counted from the last ')'.
  const char* at = std::strrchr(text, ')');
  int pid = 0, group = 0, session = 0;
  long ttyNumber = 0;
  char state = 0;
  if (!at || std::sscanf(at + 1, " %c %d %d %d %ld", &state, &pid, &group, &session, &ttyNumber) != 5 ||
      ttyNumber == 0)
    return false;
  unsigned long number = static_cast<unsigned long>(ttyNumber);
  device = makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
  return true;
}

bool PathIsControllingTerminal(const char* path) {
  struct stat st;
  dev_t device;
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && ControllingDevice(device) && st.st_rdev == device;
}

// A line named for a COM number is the controlling terminal: a descriptor
// it names is, or the device its path names.
bool LineIsControllingTerminal(const LineSpec& line) {
  for (int fd : line.Descriptors())
    if (IsControllingTerminal(fd)) return true;
  return line.form == LineForm::kDevice && PathIsControllingTerminal(line.path.c_str());
}

}  // namespace

bool IsControllingTerminal(int fd) {
  if (!::isatty(fd)) return false;
  // The terminal's session is asked of the terminal itself: a slave
  // answers only when it is the asking process's controlling terminal.
  pid_t session = -1;
  if (::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0)) return true;
  struct stat st;
  dev_t device;
  return ::fstat(fd, &st) == 0 && ControllingDevice(device) && st.st_rdev == device;
}

bool NamedLineIsControllingTerminal() { return AnyNamedLine(LineIsControllingTerminal); }

std::string RemoteLoginCause() {
  for (const char* name : {"SSH_CONNECTION", "SSH_TTY", "SSH_CLIENT"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(name) + " is set";
  }
  // The login record of the controlling terminal: a host that is no local
  // display (":0") is another machine.
  dev_t device;
  if (!ControllingDevice(device)) return "";
  std::string cause;
  ::setutxent();
  while (const utmpx* entry = ::getutxent()) {
    if (entry->ut_type != USER_PROCESS || entry->ut_host[0] == '\0' || entry->ut_host[0] == ':') continue;
    std::string line(entry->ut_line, ::strnlen(entry->ut_line, sizeof entry->ut_line));
    std::string host(entry->ut_host, ::strnlen(entry->ut_host, sizeof entry->ut_host));
    struct stat st;
    std::string path = "/dev/" + line;
    if (line.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device) continue;
    for (char& c : host)
      if (c < ' ' || c > '~') c = '?';  // the record is shown, never obeyed
    cause = "the login record of " + path + " names the host " + host;
    break;
  }
  ::endutxent();
  return cause;
}
