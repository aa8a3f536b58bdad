/*
 * Two file-presence tests: a DOS find-first probe and a regular-file check.
 */
#include "kit/base/file_exists.h"

#include "driver/dos_services.h"
#include "driver/platform/files/files.h"

int FileExists(const std::string& name) {
  std::string buffer(45, ' ');
  int result = 0;
  FindFirst(name + '\0', 0x3F, buffer, result);
  // Only results 2 and 18 mean absent; any other result, success included, counts as found.
  return (result == 2 || result == 18) ? 0 : -1;
}

bool FileIsThere(const std::string& name) {
  return IsRegularFile(ResolveFileName(name));
}
