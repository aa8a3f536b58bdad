// The DOS services on Linux: a DOS 6 without its sharing module, and the
// find-first probe answered from the file system.
#include "driver/platform/files/files.h"
#include "driver/platform/linux_parts.h"

namespace {

class LinuxDos : public DosPort {
 public:
  int Version() override { return 6; }
  bool ShareModuleAnswers() override { return false; }  // no DOS sharing here
  void SetShareRetry(int, int) override {}
  int FindFirst(const std::string& path) override { return FindFirstAnswer(path); }
};

LinuxDos linuxDos;

}  // namespace

DosPort& LinuxDosPort() { return linuxDos; }
