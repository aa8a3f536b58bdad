// The door as a sysop installs it: `make install` into an empty DESTDIR,
// and `make package`'s .deb and release archive, each run from where it
// lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/visit_support.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"
#include "support/shell_command.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

const std::string kVersionLine = std::string("hintora (HINTORA) ") + HINTORA_VERSION + ", door kit Lintel 4.0B\n";

// What an install holds, relative to its prefix (a directory ends in "/").
const std::vector<std::string> kInstalled = {
    "bin/hintora",
    "bin/hintora-catalog",
    "libexec/hintora/hintora-node",
    "share/doc/hintora/README.md",
    "share/doc/hintora/examples/CALLINFO.BBS",
    "share/doc/hintora/examples/DOOR.SYS",
    "share/doc/hintora/examples/DOOR32.SYS",
    "share/doc/hintora/examples/DORINFO1.DEF",
    "share/doc/hintora/examples/PCBOARD.SYS",
    "share/doc/hintora/examples/callinfo.cfg",
    "share/doc/hintora/examples/cheats.txt",
    "share/doc/hintora/examples/door.cfg",
    "share/doc/hintora/examples/door32.cfg",
    "share/doc/hintora/examples/dorinfo.cfg",
    "share/doc/hintora/examples/game1.dat",
    "share/doc/hintora/examples/game2.dat",
    "share/doc/hintora/examples/netmail/",
    "share/doc/hintora/examples/pcboard.cfg",
    "share/doc/hintora/examples/pcboard_sys.py",
    "share/doc/hintora/examples/systemd/hintora.logrotate",
    "share/doc/hintora/examples/systemd/hintora.socket",
    "share/doc/hintora/examples/systemd/hintora@.service",
    "share/man/man1/hintora-catalog.1.gz",
    "share/man/man1/hintora.1.gz",
};

// The files under `root` and its empty directories, relative and sorted.
std::vector<std::string> Contents(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(entry.path(), root).string();
    if (!entry.is_directory()) found.push_back(path);
    else if (fs::is_empty(entry.path())) found.push_back(path + "/");
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> Prefixed(const std::string& prefix, std::vector<std::string> paths) {
  for (std::string& path : paths) path = prefix + path;
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A whole visit at the console of an installed door, in its installed
// examples: the login, a cheat, the survey, and the way back to the BBS.
void VisitAtTheConsole(const std::string& program, const std::string& examples) {
  DoorRun run;
  run.program = program;
  run.args = {"door.cfg", "LOCAL"};
  run.directory = examples;
  run.console = true;
  run.callerLine = false;
  DoorProcess door(run);
  auto step = [&](const std::string& shown, const std::string& keys) {
    bool came = WaitForConsoleText(door, shown, 30);
    if (came) door.SysopTypes(keys);
    return came;
  };
  ASSERT_TRUE(step("Please enter your full complete name?", "Sam Sysop\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Do you want ANSI graphics (Y/N)?", "n\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Type the number of your selection", "1\r")) << ConsoleText(door);
  ASSERT_TRUE(step("3) Quit to main menu", "2\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Which cheat number", "2\r")) << ConsoleText(door);
  ASSERT_TRUE(step("to continue:", " ")) << ConsoleText(door);
  ASSERT_TRUE(step("3) Quit to main menu", "3\r")) << ConsoleText(door);
  ASSERT_TRUE(step("3) Quit back to the BBS", "2\r")) << ConsoleText(door);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(step(kQuestions[i], "a" + std::to_string(i) + "\r")) << ConsoleText(door);
  ASSERT_TRUE(step("Press ENTER to continue", "\r")) << ConsoleText(door);
  ASSERT_TRUE(step("3) Quit back to the BBS", "3\r")) << ConsoleText(door);
  EXPECT_TRUE(WaitForConsoleText(door, "Please wait", 30)) << ConsoleText(door);
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(MessageFiles(examples + "/netmail/").size(), 1u);
  EXPECT_NE(ReadFile(examples + "/hintora.log").find(": Call ended: the caller quit back to the BBS\n"),
            std::string::npos);
}

// `make install DESTDIR=...` puts exactly the expected files under the
// prefix, and the door runs from there on its installed examples.
TEST(MakeInstall, HoldsTheExpectedFilesAndRunsFromThere) {
  ScratchDirectory dir;
  std::string stage = dir.path() + "/stage";
  CommandResult install = RunShell("DESTDIR=" + Quoted(stage) + " cmake --install " + Quoted(HINTORA_BUILD_DIR) +
                                   " --prefix /opt/door");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(Contents(stage), Prefixed("opt/door/", kInstalled));

  std::string root = stage + "/opt/door";
  EXPECT_EQ(RunShell(Quoted(root + "/bin/hintora") + " --version").out, kVersionLine);
  EXPECT_TRUE(fs::status(root + "/libexec/hintora/hintora-node").permissions() == fs::perms(0755));
  VisitAtTheConsole(root + "/bin/hintora", root + "/share/doc/hintora/examples");
}

// The shared libraries a release binary may still need: the C library and
// the terminal and compression libraries every Debian and Raspberry Pi OS
// has.
const std::set<std::string> kSystemLibraries = {"linux-vdso.so.1", "libc.so.6",     "libm.so.6",
                                                "libtinfo.so.6",   "libncursesw.so.6", "libz.so.1"};
const std::set<std::string> kSystemPackages = {"libc6", "libtinfo6", "libncursesw6", "zlib1g"};

std::string PackageEndingIn(const std::string& dir, const std::string& ending) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().string().ends_with(ending)) return entry.path().string();
  return "";
}

// The .deb names the package and version, depends on nothing beyond the C
// library and what every Debian has, and holds the install's files under
// /usr with Debian's copyright and changelog.
void ExpectDebFieldsAndFiles(const std::string& deb) {
  EXPECT_EQ(RunShell("dpkg-deb -f " + Quoted(deb) + " Package").out, "hintora\n");
  EXPECT_EQ(RunShell("dpkg-deb -f " + Quoted(deb) + " Version").out, std::string(HINTORA_VERSION) + "-1\n");
  std::string depends = RunShell("dpkg-deb -f " + Quoted(deb) + " Depends").out;
  EXPECT_TRUE(depends.find("libtinfo6") != std::string::npos || depends.find("libncursesw6") != std::string::npos)
      << depends;
  std::istringstream each(depends);
  for (std::string item; std::getline(each, item, ',');) {
    std::string name = item.substr(item.find_first_not_of(' '));
    name = name.substr(0, name.find_first_of(" \n"));
    EXPECT_TRUE(kSystemPackages.count(name)) << "depends on " << name;
  }
  EXPECT_NE(RunShell("dpkg-deb -f " + Quoted(deb) + " Description").out.find("\n HINTORA is a bulletin-board door"),
            std::string::npos);

  std::vector<std::string> listed;
  std::istringstream lines(RunShell("dpkg-deb -c " + Quoted(deb) + " | awk '{print $6}'").out);
  for (std::string line; std::getline(lines, line);)
    if (!line.ends_with("/") || line == "./usr/share/doc/hintora/examples/netmail/") listed.push_back(line);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = kInstalled;
  expected.push_back("share/doc/hintora/copyright");
  expected.push_back("share/doc/hintora/changelog.Debian.gz");
  EXPECT_EQ(listed, Prefixed("./usr/", expected));
}

// lintian finds no error in the .deb.
void ExpectLintianFindsNoError(const std::string& deb) {
  CommandResult lintian = RunShell("lintian --no-tag-display-limit " + Quoted(deb));
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}

// The release archive unpacks into one directory whose door runs, and its
// binaries need no shared library beyond the allowed few.
void ExpectArchiveRunsWithTheSystemsLibrariesOnly(const std::string& archive) {
  ScratchDirectory unpacked;
  ASSERT_EQ(RunShell("tar -xzf " + Quoted(archive) + " -C " + Quoted(unpacked.path())).status, 0);
  std::string top = unpacked.path() + "/" + fs::path(archive).filename().string();
  top.resize(top.size() - std::string(".tar.gz").size());
  EXPECT_EQ(RunShell(Quoted(top + "/bin/hintora") + " --version").out, kVersionLine);
  EXPECT_TRUE(fs::exists(top + "/libexec/hintora/hintora-node"));
  EXPECT_TRUE(fs::exists(top + "/share/man/man1/hintora.1.gz"));
  EXPECT_TRUE(fs::exists(top + "/share/doc/hintora/examples/game1.dat"));
  for (const char* program : {"hintora", "hintora-catalog"}) {
    CommandResult ldd = RunShell("ldd " + Quoted(top + "/bin/" + program));
    ASSERT_EQ(ldd.status, 0);
    std::istringstream lines(ldd.out);
    for (std::string line; std::getline(lines, line);) {
      std::string name = line.substr(line.find_first_not_of(" \t"));
      name = name.substr(0, name.find_first_of(" \t"));
      bool loader = name.find("/ld-linux") != std::string::npos;
      EXPECT_TRUE(loader || kSystemLibraries.count(name)) << program << " needs " << line;
    }
  }
}

// `make package` builds both packages (once, for all three checks).
TEST(MakePackage, BuildsTheDebAndTheReleaseArchive) {
  // The packages hold the plain build's binaries, not the sanitizers'.
  if (HINTORA_SANITIZED) GTEST_SKIP();
  ScratchDirectory dir;
  CommandResult built = RunShell("cpack --config " + Quoted(std::string(HINTORA_BUILD_DIR) + "/CPackConfig.cmake") +
                                 " -B " + Quoted(dir.path()));
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  std::string deb = PackageEndingIn(dir.path(), ".deb");
  std::string archive = PackageEndingIn(dir.path(), ".tar.gz");
  ASSERT_FALSE(deb.empty());
  ASSERT_FALSE(archive.empty());
  {
    SCOPED_TRACE("the .deb");
    ExpectDebFieldsAndFiles(deb);
  }
  {
    SCOPED_TRACE("lintian");
    ExpectLintianFindsNoError(deb);
  }
  {
    SCOPED_TRACE("the release archive");
    ExpectArchiveRunsWithTheSystemsLibrariesOnly(archive);
  }
}

}  // namespace
