// The sysop's catalogue tool: builds "game1.dat" and "game2.dat" from a plain
// text file, lists a catalogue and checks one.
//   hintora-catalog build SOURCE.txt [DIR]
//   hintora-catalog list [DIR]
//   hintora-catalog check [DIR]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalog_format.h"
#include "app/cheat_viewer.h"
#include "app/command_help.h"
#include "driver/platform/files/files.h"
#include "kit/startup/text_file.h"

namespace {

constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage:\n"
    "  hintora-catalog build SOURCE.txt [DIR]   build DIR/game1.dat and DIR/game2.dat\n"
    "  hintora-catalog list [DIR]               list the cheats of the catalogue in DIR\n"
    "  hintora-catalog check [DIR]              check the catalogue in DIR\n"
    "DIR is the door's working directory; it defaults to the current directory.\n"
    "\n"
    "The source is plain text. A line beginning with \"#\" starts a cheat and\n"
    "holds its title; the lines after it, up to the next \"#\" line, are its\n"
    "text. Blank lines around a text are dropped; a text line that must begin\n"
    "with \"#\" is written \"\\#\". Lines before the first title are notes.\n"
    "\n"
    "Exit status: 0 done, 1 faults found (nothing written), 2 a usage error.\n"
    "The reference is the manual page hintora-catalog(1).\n";

std::string InDirectory(const std::string& dir, const char* name) {
  return ResolveFileName(dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name);
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

int Build(const std::string& sourcePath, const std::string& dir) {
  std::optional<std::string> source = ReadWhole(ResolveFileName(sourcePath));
  if (!source) {
    std::cerr << "hintora-catalog: cannot read " << sourcePath << "\n";
    return kExitFaults;
  }
  CatalogBuild built;
  std::vector<std::string> errors, warnings;
  bool ok = BuildCatalog(*source, sourcePath, built, errors, warnings);
  for (const std::string& w : warnings) std::cerr << "warning: " << w << "\n";
  for (const std::string& e : errors) std::cerr << "error: " << e << "\n";
  if (!ok) {
    std::cerr << "hintora-catalog: nothing written (" << errors.size() << " error(s))\n";
    return kExitFaults;
  }
  // Each file is replaced whole, so a door reading it meanwhile sees the old
  // or the new one, never half.
  std::string index = InDirectory(dir, kCatalogIndexFile);
  std::string texts = InDirectory(dir, kCatalogTextFile);
  if (!ReplaceFileAtomically(texts, built.texts) || !ReplaceFileAtomically(index, built.index)) {
    std::cerr << "hintora-catalog: cannot write the catalogue in " << (dir.empty() ? "." : dir) << "\n";
    return kExitFaults;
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
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AnswerInformationWord(args, "hintora-catalog", kUsage)) return 0;
  if (args.size() == 1 && (args[0] == "help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty()) {
    const std::string& command = args[0];
    if (command == "build" && (args.size() == 2 || args.size() == 3))
      return Build(args[1], args.size() == 3 ? args[2] : ".");
    if (command == "list" && args.size() <= 2) return List(args.size() == 2 ? args[1] : ".");
    if (command == "check" && args.size() <= 2) return Check(args.size() == 2 ? args[1] : ".");
  }
  std::cerr << kUsage;
  return kExitUsage;
}
