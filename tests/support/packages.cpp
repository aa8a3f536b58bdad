/*
 * Builds the release packages with cpack into a given directory and finds the .deb and the archive
 * by their file endings. RepackedAs unpacks a .deb, rewrites the Version line of its control file
 * and packs it again under a matching name, so a test can install it as an upgrade.
 */
#include "support/packages.h"

#include <filesystem>

#include "support/scratch_machine.h"
#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return ScratchMachine::Quoted(text); }

// Returns the first entry, in directory order, whose path ends with `ending`, or "" when none
// does; with two matches, the directory's order decides which one comes back.
std::string PackageEndingIn(const std::string& dir, const std::string& ending) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().string().ends_with(ending)) return entry.path().string();
  return "";
}

}  // namespace

BuiltPackages BuildPackages(const std::string& dir) {
  BuiltPackages built;
  CommandResult made = RunShell("cpack --config " + Quoted(std::string(HINTORA_BUILD_DIR) + "/CPackConfig.cmake") +
                                " -B " + Quoted(dir));
  built.said = made.out + made.err;
  // When packaging fails, deb and archive stay "", which is how callers see the failure; `said`
  // keeps the output either way.
  if (made.status != 0) return built;
  built.deb = PackageEndingIn(dir, ".deb");
  built.archive = PackageEndingIn(dir, ".tar.gz");
  return built;
}

std::string RepackedAs(const std::string& deb, const std::string& version, const std::string& dir,
                       std::string& why) {
  const std::string tree = dir + "/repack";
  std::string name = fs::path(deb).filename().string();
  // hintora_<version>_<arch>.deb, as the archive names a package.
  std::size_t first = name.find('_'), last = name.rfind('_');
  if (first == std::string::npos || first == last) {
    why = "not a package's file name: " + name;
    return "";
  }
  std::string repacked = dir + "/" + name.substr(0, first + 1) + version + name.substr(last);
  // The unpacked tree is removed before and after the repack, so a leftover from an earlier run
  // cannot end up in the package; set -e stops the script at the first failing step.
  CommandResult made = RunShell(
      "set -e; rm -rf " + Quoted(tree) + "; dpkg-deb -R " + Quoted(deb) + " " + Quoted(tree) +
      "; sed -i 's/^Version: .*/Version: " + version + "/' " + Quoted(tree + "/DEBIAN/control") +
      "; dpkg-deb -b " + Quoted(tree) + " " + Quoted(repacked) + " >/dev/null; rm -rf " +
      Quoted(tree));
  if (made.status != 0) {
    why = made.out + made.err;
    return "";
  }
  return repacked;
}
