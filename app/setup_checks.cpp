#include "app/setup_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/netmail.h"
#include "app/settings.h"
#include "driver/platform/platform.h"
#include "kit/startup/sysop_log.h"

namespace {

// Empty when the door's own user may make files in directory; else why not.
std::string WhyNotWritable(const std::string& directory) {
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  return std::strerror(errno);
}

std::string WorkingDirectory() {
  std::error_code error;
  std::string here = std::filesystem::current_path(error).string();
  return error ? std::string(".") : here;
}

// Empty when the log can be opened for appending (or made); else why not.
std::string WhyLogUnusable(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return "";
    return std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  std::string parent = std::filesystem::path(path).parent_path().string();
  return WhyNotWritable(parent.empty() ? "." : parent);
}

// True when the folder holds a message: a name of the prefix, digits, ".msg".
bool HoldsAMessage(const std::string& folder, const std::string& prefix) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == ".msg" && number.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return error.value() != 0;  // a folder it cannot read is not called empty
}

}  // namespace

std::vector<SetUpFinding> FindSetUpFaults() {
  std::vector<SetUpFinding> faults;
  std::string here = WorkingDirectory();
  if (std::string why = WhyNotWritable("."); !why.empty())
    faults.push_back({"the door's working directory " + here + " cannot be written (" + why +
                          "): no cheat can be shown",
                      true});
  const std::string& log = SysopLogPath();
  if (!log.empty()) {
    if (std::string why = WhyLogUnusable(log); !why.empty())
      faults.push_back({"the sysop log " + (log.front() == '/' ? log : here + "/" + log) + " cannot be opened (" +
                            why + ")", true});
  }
  if (appSettings.surveyDisabled == 0) {
    const std::string& named = appSettings.netmailDirectory;
    std::string folder, prefix;
    if (!FindNetmailFolder(named, folder, prefix)) {
      faults.push_back({"the netmail directory " + named + " does not exist: no survey can be filed", true});
    } else if (std::string why = WhyNotWritable(folder); !why.empty()) {
      faults.push_back({"the netmail directory " + named + " cannot be written (" + why +
                            "): no survey can be filed", true});
    } else if (!HoldsAMessage(folder, prefix)) {
      faults.push_back({"the netmail directory " + named +
                            " holds no message yet: the first survey becomes message 1, which many mailers skip"
                            " (name your mailer's netmail area in the configuration)",
                        false});
    }
  }
  return faults;
}

void TellSetUpFaults() {
  for (const SetUpFinding& found : FindSetUpFaults()) {
    SysopLog((found.fault ? "Set-up fault: " : "Set-up note: ") + found.text);
    if (found.fault)
      CurrentPlatform().console->TellOutsideTheCall(VisibleLogText("Set-up fault: " + found.text),
                                                    SysopNotice::kWarning);
  }
}
