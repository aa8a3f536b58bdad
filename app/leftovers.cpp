#include "app/leftovers.h"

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
#include "kit/base/sysop_log.h"

namespace {

namespace fs = std::filesystem;

// A work file still under the name it is made under (its name + ".new"): a
// door killed in the instant between making it and naming it left it empty.
constexpr std::string_view kUnnamed = ".new";

// How many of one kind of work file were left, and one of them to name.
struct Tally {
  long count = 0;
  std::string example;
  int error = 0;  // the example's, where a system call refused it
  void Add(const std::string& path, int why = 0) {
    if (count++ == 0) {
      example = path;
      error = why;
    }
  }
};

// One start's sweep: what it took, and what it left, told once at its end.
struct Sweep {
  int taken = 0;
  Tally notOwn, held, failed, waiting;
};

// The names in a directory that have a work file's pattern (whose process
// number, in the name, is only a hint for the log: whether the door that
// made one still writes it is told by its lock alone), and those of work
// files still under the name they are made under.
void WorkFileNames(const std::string& folder, long (*processInName)(const std::string&),
                   std::vector<std::string>& named, std::vector<std::string>& unnamed) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (processInName(name) > 0)
      named.push_back(name);
    else if (name.size() > kUnnamed.size() && name.ends_with(kUnnamed) &&
             processInName(name.substr(0, name.size() - kUnnamed.size())) > 0)
      unnamed.push_back(name);
  }
}

// A path as the sysop's log shows it: the working directory's files by name.
std::string Shown(const std::string& folder, const std::string& name) {
  return folder == "." ? name : (fs::path(folder) / name).string();
}

// Whether this start may take one more leftover; the rest are counted as
// waiting for the next.
bool MayTakeAnother(Sweep& sweep, const std::string& shown) {
  if (sweep.taken < kLeftoversTakenPerStart) return true;
  sweep.waiting.Add(shown);
  return false;
}

// A work file not taken: counted with its kind.
void CountLeft(Sweep& sweep, LeftWorkFile outcome, const std::string& shown, int error) {
  if (outcome == LeftWorkFile::kHeld) sweep.held.Add(shown);
  else if (outcome == LeftWorkFile::kNotOwn) sweep.notOwn.Add(shown);
  else if (outcome == LeftWorkFile::kFailed) sweep.failed.Add(shown, error);
}

void FileLeftSurveys(Sweep& sweep, const std::string& folder, const std::string& prefix,
                     const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string shown = Shown(folder, name);
    if (!MayTakeAnother(sweep, shown)) continue;
    std::string path = (fs::path(folder) / name).string();
    long number = 0;
    int error = 0;
    LeftWorkFile outcome =
        PlaceLeftWorkFile(path.c_str(), folder.c_str(), prefix.c_str(), ".msg", kLastNetmailNumber, number, error);
    if (outcome == LeftWorkFile::kPlaced) {
      ++sweep.taken;
      SysopLog("Netmail: a survey left by an ended call (" + name + ") filed as " +
               (fs::path(folder) / (prefix + std::to_string(number) + ".msg")).string());
    } else if (outcome == LeftWorkFile::kSecondName) {
      ++sweep.taken;
    } else if (outcome == LeftWorkFile::kFailed) {
      ++sweep.taken;  // each its own line: the answers in it are still to reach the mailer
      SysopLog("Netmail fault: a survey left by an ended call (" + path + ") could not be filed (" +
               (error != 0 ? std::string(std::strerror(error))
                           : "no free message number up to " + std::to_string(kLastNetmailNumber)) +
               ").");
    } else {
      CountLeft(sweep, outcome, shown, error);
    }
  }
}

// Removes what a killed door left that holds nothing to keep: its cheat
// work file, and a work file killed before it took its name.
void RemoveLeftWorkFiles(Sweep& sweep, const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string shown = Shown(folder, name);
    if (!MayTakeAnother(sweep, shown)) continue;
    int error = 0;
    LeftWorkFile outcome = RemoveLeftWorkFile((fs::path(folder) / name).c_str(), error);
    if (outcome == LeftWorkFile::kRemoved) ++sweep.taken;
    else CountLeft(sweep, outcome, shown, error);
  }
}

// "1 work file", "2 work files".
std::string Files(long count, const std::string& kind) {
  return std::to_string(count) + " " + kind + (count == 1 ? " file" : " files");
}

// One line for the sysop per kind of work file left, with how many and one
// name, so a directory full of planted names costs one line, not thousands.
void TellWhatWasLeft(const Sweep& sweep) {
  auto tell = [](const Tally& tally, const std::string& kind, const std::string& what) {
    if (tally.count == 0) return;
    SysopLog("Leftovers: " + Files(tally.count, kind) + " " + what + ", e.g. " + tally.example +
             (tally.error != 0 ? std::string(" (") + std::strerror(tally.error) + ")" : ""));
  };
  tell(sweep.notOwn, "work",
       "left alone: not the door's own (another user's, a link, not a regular file, or with another name)");
  tell(sweep.held, "work", "left alone: locked by another process (a door still writing, or whoever holds the lock)");
  tell(sweep.failed, "work", "could not be removed");
  tell(sweep.waiting, "more work",
       "wait for the next start (" + std::to_string(kLeftoversTakenPerStart) + " are taken per start)");
}

}  // namespace

void TidyLeftovers() {
  Sweep sweep;
  std::string folder, prefix;
  std::vector<std::string> surveys, unnamedSurveys, cheats, unnamedCheats;
  bool netmail = FindNetmailFolder(appSettings.netmailDirectory, folder, prefix);
  if (netmail) WorkFileNames(folder, NetmailWorkFileProcess, surveys, unnamedSurveys);
  WorkFileNames(".", CheatWorkFileProcess, cheats, unnamedCheats);
  // The callers' answers first: what the budget leaves out waits.
  if (netmail) FileLeftSurveys(sweep, folder, prefix, surveys);
  RemoveLeftWorkFiles(sweep, ".", cheats);
  if (netmail) RemoveLeftWorkFiles(sweep, folder, unnamedSurveys);
  RemoveLeftWorkFiles(sweep, ".", unnamedCheats);
  TellWhatWasLeft(sweep);
}
