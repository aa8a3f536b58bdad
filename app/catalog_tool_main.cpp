// The sysop's catalogue tool: builds "game1.dat" and "game2.dat" from a plain
// text file, lists a catalogue and checks one (its commands: kUsage below,
// and hintora-catalog(1)).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalog_encoding.h"
#include "app/catalog_format.h"
#include "app/catalog_ownership.h"
#include "app/cheat_viewer.h"
#include "app/command_help.h"
#include "driver/platform/accounts.h"
#include "driver/platform/files/files.h"
#include "kit/base/text_file.h"

namespace {

// These match the exit statuses that kUsage promises.
constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

// The usage lines and where to read on: hintora-catalog(1) holds the
// source format and the rest.
const char* const kUsage =
    "Usage:\n"
    "  hintora-catalog build [--encoding=utf8|cp437] SOURCE.txt [DIR]\n"
    "                                  build DIR/game1.dat and DIR/game2.dat\n"
    "  hintora-catalog list [DIR]      list the cheats as callers see them\n"
    "  hintora-catalog check [DIR]     check the catalogue as the door reads it\n"
    "  hintora-catalog --help | -h | --version\n"
    "DIR is the door's working directory; it defaults to the current directory.\n"
    "Exit status: 0 done, 1 faults found (nothing written), 2 a usage error.\n"
    "The source format and the rest: man hintora-catalog\n";

std::string InDirectory(const std::string& dir, const char* name) {
  // Adds a slash only when the directory lacks one; an empty directory gives the bare name.
  return ResolveFileName(dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name);
}

std::optional<std::string> ReadWhole(const std::string& path) {
  // Read in binary, so CR LF and every byte reach the decoders unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// The words of a command as a shell reads them back.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // Plain words are written as they are. Any other word, the empty one included, goes in single
    // quotes, and an inner quote becomes '\'' (close, escaped quote, reopen). For example it's is
    // written 'it'\''s'.
    bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

Owners OwnersOf(uid_t user, gid_t group) { return {user, group, UserName(user), GroupName(group)}; }

// Whose the file at path is to be once rebuilt, from what stands there now.
CatalogFilePlan PlanFor(const std::string& path, const std::string& dir, const std::string& rebuildCommand) {
  CatalogFileFacts facts;
  facts.path = path;
  facts.rebuildCommand = rebuildCommand;
  FileRights rights;
  // A file whose rights cannot be read is planned as a new one.
  if (RightsOf(path, rights)) {
    facts.exists = true;
    facts.file = OwnersOf(rights.owner, rights.group);
    facts.mode = rights.mode;
    facts.builderInFileGroup = RunsWithGroup(rights.group);
  }
  FileRights folder;
  // When the directory cannot be read, its owners stay at uid 0 and so count as root's: a build as
  // root then hands nothing to the directory's owner.
  if (RightsOf(dir.empty() ? "." : dir, folder)) facts.directory = OwnersOf(folder.owner, folder.group);
  facts.builder = OwnersOf(RunningUser(), RunningGroup());
  return PlanCatalogFile(facts);
}

int Build(const std::string& sourcePath, const std::string& dir, SourceEncoding encoding,
          const std::string& rebuildCommand) {
  std::optional<std::string> bytes = ReadWhole(ResolveFileName(sourcePath));
  if (!bytes) {
    std::cerr << "hintora-catalog: cannot read " << sourcePath << "\n";
    return kExitFaults;
  }
  std::string source, readAs;
  std::vector<std::string> errors, warnings;
  // Decoding errors land in the same list that BuildCatalog fills.
  bool read = SourceToCp437(*bytes, encoding, sourcePath, source, readAs, errors);
  // Printed even when reading fails. The flush puts it out before the error lines on stderr.
  std::cout << readAs << "\n" << std::flush;
  CatalogBuild built;
  // When reading fails, BuildCatalog is skipped, so a half-decoded text yields no second round of
  // errors.
  bool ok = read && BuildCatalog(source, sourcePath, built, errors, warnings);
  for (const std::string& w : warnings) std::cerr << "warning: " << w << "\n";
  for (const std::string& e : errors) std::cerr << "error: " << e << "\n";
  if (!ok) {
    std::cerr << "hintora-catalog: nothing written (" << errors.size() << " error(s))\n";
    return kExitFaults;
  }
  // The door reads both files as its own user: each new file takes the
  // owners and mode of the one it replaces, and both are planned before
  // either is written.
  std::string index = InDirectory(dir, kCatalogIndexFile);
  std::string texts = InDirectory(dir, kCatalogTextFile);
  // The texts come first. Plans and writes both follow this order, so a failure on the index
  // leaves the new texts beside the old index.
  std::vector<std::pair<std::string, const std::string*>> files = {{texts, &built.texts}, {index, &built.index}};
  std::vector<CatalogFilePlan> plans;
  for (const auto& [path, contents] : files) {
    plans.push_back(PlanFor(path, dir, rebuildCommand));
    // Every plan is made before any write, so faults for both files are reported together and
    // nothing is touched.
    if (!plans.back().possible) errors.push_back(plans.back().fault);
  }
  if (!errors.empty()) {
    for (const std::string& e : errors) std::cerr << "error: " << e << "\n";
    return kExitFaults;
  }
  // Each file is replaced whole, so a door reading it meanwhile sees the old
  // or the new one, never half.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CatalogFilePlan& plan = plans[i];
    // Built every time but passed on only when the plan gives owners.
    FileRights rights{plan.owners.user, plan.owners.group, plan.mode};
    // A null pointer leaves the new file with the owners the system gives it.
    if (!ReplaceFileAtomically(files[i].first, *files[i].second, plan.giveOwners ? &rights : nullptr)) {
      std::cerr << "hintora-catalog: cannot write " << files[i].first << " (" << std::strerror(errno) << ")\n";
      return kExitFaults;
    }
    if (!plan.note.empty()) std::cout << "Note: " << plan.note << "\n";
  }
  std::cout << "Built " << built.cheats << " cheats (" << built.textLines << " text lines) into " << index
            << " and " << texts << "\n";
  return 0;
}

int List(const std::string& dir) {
  std::string path = InDirectory(dir, kCatalogIndexFile);
  std::optional<TextReader> index = TextReader::Open(path);
  if (!index) {
    std::cerr << "hintora-catalog: cannot read " << path << "\n";
    return kExitFaults;
  }
  // The very list the door sends a caller (titles cut to the list's width,
  // records counted as the door counts them), without its padding and CR.
  std::istringstream list(CheatListText(*index));
  for (std::string line; std::getline(list, line);) {
    // On an all-blank line find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(" \r") + 1);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int Check(const std::string& dir) {
  std::string indexPath = InDirectory(dir, kCatalogIndexFile);
  std::string textPath = InDirectory(dir, kCatalogTextFile);
  std::optional<std::string> index = ReadWhole(indexPath);
  std::optional<std::string> texts = ReadWhole(textPath);
  if (!index) std::cerr << "error: cannot read " << indexPath << "\n";
  if (!texts) std::cerr << "error: cannot read " << textPath << "\n";
  // Both files are tried first, so a failure to read either one is reported before returning.
  if (!index || !texts) return kExitFaults;
  long cheats = 0, textLines = 0;
  std::vector<std::string> faults = CheckCatalog(*index, *texts, cheats, textLines);
  for (const std::string& f : faults) std::cerr << "error: " << f << "\n";
  if (!faults.empty()) {
    std::cerr << "hintora-catalog: " << faults.size() << " fault(s) in the catalogue\n";
    return kExitFaults;
  }
  std::cout << "OK: " << cheats << " cheats, " << textLines << " text lines\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program's name.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora-catalog", kUsage)) return 0;
  // Only "help" or "-h" on its own prints usage here.
  if (args.size() == 1 && (args[0] == "help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty()) {
    const std::string& command = args[0];
    if (command == "build") {
      std::vector<std::string> places;
      SourceEncoding encoding = SourceEncoding::kAuto;
      bool understood = true;
      for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string option = "--encoding=";
        // rfind from position 0 tests for the prefix. Any other word is a place: the source first,
        // then the directory.
        if (args[i].rfind(option, 0) != 0) places.push_back(args[i]);
        else understood = understood && ParseSourceEncoding(args[i].substr(option.size()), encoding);
      }
      if (understood && (places.size() == 1 || places.size() == 2))
        return Build(places[0], places.size() == 2 ? places[1] : ".", encoding, ShellWords(args));
    }
    // Extra words fall through to the usage message.
    if (command == "list" && args.size() <= 2) return List(args.size() == 2 ? args[1] : ".");
    if (command == "check" && args.size() <= 2) return Check(args.size() == 2 ? args[1] : ".");
  }
  // Reached by unknown commands, wrong counts and refused encoding words alike, all exiting with
  // the usage status.
  std::cerr << kUsage;
  return kExitUsage;
}
