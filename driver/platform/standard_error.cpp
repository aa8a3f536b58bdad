// Whether a headless door may tell the sysop on standard error: a BBS that
// hands the caller over on standard input and output often leaves standard
// error on the same socket or terminal, and a start-up message there would
// reach the caller's line. The sysop log has the message either way. Under
// systemd standard error is the journal, which takes a priority per line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/platform/linux_platform.h"

namespace {

bool SameObject(int fd, const struct stat& other) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// The descriptors of "fd:N", "fd:R,W" and "telnet:N".
bool NamesDescriptorOf(const char* value, const struct stat& err) {
  const char* rest = nullptr;
  if (std::strncmp(value, "fd:", 3) == 0) rest = value + 3;
  else if (std::strncmp(value, "telnet:", 7) == 0) rest = value + 7;
  if (!rest) return false;
  while (*rest) {
    char* end = nullptr;
    long fd = std::strtol(rest, &end, 10);
    if (end == rest || fd < 0 || fd > 65535) return false;
    if (SameObject(static_cast<int>(fd), err)) return true;
    rest = *end == ',' ? end + 1 : end;
    if (*end != ',') break;
  }
  return false;
}

}  // namespace

bool StandardErrorIsCallersLine() {
  struct stat err;
  if (::fstat(2, &err) != 0) return true;  // nothing there to write to
  // A network connection on standard error can only be a caller's.
  if (S_ISSOCK(err.st_mode)) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(2, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        (address.ss_family == AF_INET || address.ss_family == AF_INET6))
      return true;
  }
  // The line a drop file named (a DOOR32.SYS handle) counts as well.
  if (IsCallerLineDescriptor(2)) return true;
  for (int n = 1; n <= 16; ++n) {
    std::string name = "HINTORA_COM" + std::to_string(n);
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) continue;
    if (std::strcmp(value, "stdio") == 0) {
      if (SameObject(0, err) || SameObject(1, err)) return true;
    } else if (NamesDescriptorOf(value, err)) {
      return true;
    } else if (value[0] == '/') {
      struct stat line;
      if (::stat(value, &line) == 0 && S_ISCHR(line.st_mode) && S_ISCHR(err.st_mode) && line.st_rdev == err.st_rdev)
        return true;
    }
  }
  return false;
}

bool StandardErrorIsJournal() {
  // systemd names the stream it gave as "device:inode"; a program started
  // from the service (a shell's child with standard error elsewhere) still
  // inherits the variable, so the descriptor itself is compared.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long device = 0, inode = 0;
  char after = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &after) != 2) return false;
  struct stat err;
  return ::fstat(2, &err) == 0 && static_cast<unsigned long long>(err.st_dev) == device &&
         static_cast<unsigned long long>(err.st_ino) == inode;
}
