/*
 * Tells what a descriptor is by its fstat file type, splitting sockets by the address family
 * getsockname reports, and maps each kind to the word the sysop sees through one table that gives
 * several kinds the same word.
 */
#include "driver/platform/lines/line_kind.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/platform/console/console_choice.h"

namespace {

struct KindWord {
  LineKind kind;
  const char* word;
};

// The one table of the words: a serial line and a login's terminal are
// both a tty to the sysop, whatever the door does with them.
constexpr KindWord kKindWords[] = {
    {LineKind::kLocal, "local"},   {LineKind::kSerial, "tty"},  {LineKind::kLoginTerminal, "tty"},
    {LineKind::kTerminal, "tty"},  {LineKind::kSocket, "socket"}, {LineKind::kNetwork, "tcp"},
    {LineKind::kPipe, "pipe"},     {LineKind::kDevice, "device"}, {LineKind::kFile, "file"},
    {LineKind::kGone, "gone"},
};

bool NetworkSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Only IPv4 and IPv6 count as network; a Unix socket, or one getsockname fails on, stays
  // kSocket.
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

}  // namespace

const char* LineKindWord(LineKind kind) {
  for (const KindWord& row : kKindWords)
    if (row.kind == kind) return row.word;
  // Reached only for a kind missing from the table.
  return "file";
}

LineKind DescriptorKind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LineKind::kGone;
  if (S_ISSOCK(st.st_mode)) return NetworkSocket(fd) ? LineKind::kNetwork : LineKind::kSocket;
  if (S_ISFIFO(st.st_mode)) return LineKind::kPipe;
  if (!S_ISCHR(st.st_mode)) return LineKind::kFile;
  if (!::isatty(fd)) return LineKind::kDevice;
  // A terminal for which IsControllingTerminal holds is the login's; any other terminal, such as a
  // pty, is kTerminal.
  return IsControllingTerminal(fd) ? LineKind::kLoginTerminal : LineKind::kTerminal;
}
