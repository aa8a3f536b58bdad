/*
 * Thin wrappers over the system calls for a work file held open: every write and read goes through
 * the descriptor, and the name is used only to unlink it, before the descriptor is closed.
 */
#include "driver/platform/files/work_file_io.h"

#include <unistd.h>

#include <cerrno>

bool WriteAllTo(int fd, const std::string& text, int& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC is given as the reason.
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWholeAtStart(int fd, const std::string& bytes) {
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) return true;
  (void)!::ftruncate(fd, 0);
  return false;
}

std::string ReadFromStart(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  // A failed read (-1) and an empty file both give "".
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

bool SyncToDisk(int fd) { return ::fsync(fd) == 0; }

void RemoveWorkFile(const char* path, int fd) {
  ::unlink(path);
  if (fd >= 0) ::close(fd);
}

void RemoveFileName(const char* path) { ::unlink(path); }

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}
