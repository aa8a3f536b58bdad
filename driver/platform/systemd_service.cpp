/*
 * Finds the service unit a sysop would edit: only when INVOCATION_ID is set, it reads
 * /proc/self/cgroup and takes the last component of the service's control group path.
 */
#include "driver/platform/systemd_service.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string UnitToEditFromCgroup(const std::string& cgroupText) {
  std::istringstream lines(cgroupText);
  std::string path;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) == 0) {
      path = line.substr(3);
      break;
    }
    std::size_t at = line.find(":name=systemd:");
    if (at != std::string::npos) path = line.substr(at + 14);
  }
  std::string unit = path.substr(path.rfind('/') + 1);
  const std::string suffix = ".service";
  if (unit.size() <= suffix.size() || unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  std::size_t at = unit.find('@');
  return at == std::string::npos ? unit : unit.substr(0, at) + "@" + suffix;
}

std::string ServiceUnitToEdit() {
  const char* invocation = std::getenv("INVOCATION_ID");
  if (!invocation || !*invocation) return "";
  std::ifstream in("/proc/self/cgroup");
  std::ostringstream text;
  text << in.rdbuf();
  return UnitToEditFromCgroup(text.str());
}
