// Whether a headless door may tell the sysop on standard error: a BBS that
// hands the caller over on standard input and output often leaves standard
// error on the same socket or terminal, and a start-up message there would
// reach the caller's line. The sysop log has the message either way. Under
// systemd standard error is the journal, which takes a priority per line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/platform/lines/com_lines.h"
#include "driver/platform/lines/line_kind.h"
#include "driver/platform/linux_platform.h"

bool StandardErrorIsCallersLine() {
  struct stat err;
  if (::fstat(2, &err) != 0) return true;  // nothing there to write to
  // A network connection on standard error can only be a caller's.
  if (DescriptorKind(2) == LineKind::kNetwork) return true;
  // A line named for any COM number, a drop file's hand-over included.
  return AnyNamedLine([](const LineSpec& line) { return line.Carries(2); });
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

void WriteToStandardError(const std::string& text) {
  if (StandardErrorIsCallersLine()) return;
  (void)!::write(2, text.data(), text.size());
}
