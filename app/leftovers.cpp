#include "app/leftovers.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cheat_viewer.h"
#include "app/netmail.h"
#include "app/settings.h"
#include "driver/platform/files/numbered_file.h"
#include "driver/platform/files/files.h"
#include "kit/startup/sysop_log.h"

namespace {

namespace fs = std::filesystem;

// The names in a directory that have a work file's pattern. Whether the
// door that made one still writes it is told by its lock alone (the process
// number in the name is only a hint: another process-number space or
// machine may use the same one).
std::vector<std::string> WorkFileNames(const std::string& folder, long (*processInName)(const std::string&)) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (processInName(name) > 0) names.push_back(name);
  }
  return names;
}

void FileLeftSurveys() {
  std::string folder, prefix;
  if (!FindNetmailFolder(appSettings.netmailDirectory, folder, prefix)) return;
  for (const std::string& name : WorkFileNames(folder, NetmailWorkFileProcess)) {
    std::string path = (fs::path(folder) / name).string();
    long number = 0;
    int error = 0;
    LeftWorkFile outcome =
        PlaceLeftWorkFile(path.c_str(), folder.c_str(), prefix.c_str(), ".msg", kLastNetmailNumber, number, error);
    if (outcome == LeftWorkFile::kPlaced) {
      SysopLog("Netmail: a survey left by an ended call (" + name + ") filed as " +
               (fs::path(folder) / (prefix + std::to_string(number) + ".msg")).string());
    } else if (outcome == LeftWorkFile::kFailed) {
      SysopLog("Netmail fault: a survey left by an ended call (" + path + ") could not be filed (" +
               (error != 0 ? std::string(std::strerror(error))
                           : "no free message number up to " + std::to_string(kLastNetmailNumber)) +
               ").");
    }
  }
}

// A work file still under the name it is made under (its name + ".new"): a
// door killed in the instant between making it and naming it left it
// empty. Removed once nobody holds it.
void RemoveUnnamedWorkFiles(const std::string& folder, long (*processInName)(const std::string&)) {
  constexpr std::string_view kUnnamed = ".new";
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() <= kUnnamed.size() || !name.ends_with(kUnnamed) ||
        processInName(name.substr(0, name.size() - kUnnamed.size())) <= 0)
      continue;
    std::string path = it->path().string();
    int claim = ClaimLeftFile(path);
    if (claim < 0) continue;
    ::unlink(path.c_str());
    ::close(claim);
  }
}

void RemoveLeftCheatFiles() {
  for (const std::string& name : WorkFileNames(".", CheatWorkFileProcess)) {
    int claim = ClaimLeftFile(name);
    if (claim < 0) continue;  // still shown by a running door, or gone
    ::unlink(name.c_str());
    ::close(claim);
  }
}

}  // namespace

void TidyLeftovers() {
  FileLeftSurveys();
  RemoveLeftCheatFiles();
  std::string folder, prefix;
  if (FindNetmailFolder(appSettings.netmailDirectory, folder, prefix))
    RemoveUnnamedWorkFiles(folder, NetmailWorkFileProcess);
  RemoveUnnamedWorkFiles(".", CheatWorkFileProcess);
}
