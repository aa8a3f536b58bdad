// The door as a sysop installs it from source: `make install` into an
// empty DESTDIR, run from where it lands, its README and guide read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"
#include "support/readme_recipes.h"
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
    "share/doc/hintora/LICENSE",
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
    "share/doc/hintora/examples/systemd/door32.cfg",
    "share/doc/hintora/examples/systemd/hintora-rlogin.socket",
    "share/doc/hintora/examples/systemd/hintora-rlogin@.service",
    "share/doc/hintora/examples/systemd/hintora.logrotate",
    "share/doc/hintora/examples/systemd/hintora.socket",
    "share/doc/hintora/examples/systemd/hintora.tmpfiles",
    "share/doc/hintora/examples/systemd/hintora@.service",
    "share/doc/hintora/examples/systemd/members",
    "share/man/man1/hintora-catalog.1.gz",
    "share/hintora/cheats.txt",
    "share/hintora/game1.dat",
    "share/hintora/game2.dat",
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

// What an install holds: the list above and the guide's pages beside the
// README, as many as the source tree has.
std::vector<std::string> Installed() {
  std::vector<std::string> paths = kInstalled;
  for (const std::string& page : GuidePageNames()) paths.push_back("share/doc/hintora/docs/" + page);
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
  EXPECT_EQ(Contents(stage), Prefixed("opt/door/", Installed()));

  std::string root = stage + "/opt/door";
  EXPECT_EQ(RunShell(Quoted(root + "/bin/hintora") + " --version").out, kVersionLine);
  EXPECT_TRUE(fs::status(root + "/libexec/hintora/hintora-node").permissions() == fs::perms(0755));
  VisitAtTheConsole(root + "/bin/hintora", root + "/share/doc/hintora/examples");
}

// The anchors a Markdown page's headings give, as GitHub makes them: lower
// case, only letters, digits, blanks, '-' and '_' kept, blanks as '-'.
std::set<std::string> Anchors(const std::string& page) {
  std::set<std::string> anchors;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '#') continue;
    std::string anchor;
    for (char c : line.substr(line.find_first_not_of('#'))) {
      unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
      else if (c == ' ') anchor += '-';
    }
    anchors.insert(anchor.substr(anchor.find_first_not_of('-')));
  }
  return anchors;
}

// Every link of the installed README and guide pages leads to a file
// installed beside them, and to a heading there when it names one; only
// what is said to be the source tree's (the map of the code, the
// benchmarks, the fuzzing, the tests, the manual pages' sources) is not
// installed.
TEST(MakeInstall, TheReadmesAndTheGuidesLinksLeadToInstalledPages) {
  ScratchDirectory dir;
  std::string stage = dir.path() + "/stage";
  CommandResult install = RunShell("DESTDIR=" + Quoted(stage) + " cmake --install " + Quoted(HINTORA_BUILD_DIR) +
                                   " --prefix /usr");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path doc = stage + "/usr/share/doc/hintora";
  std::vector<fs::path> pages = {doc / "README.md"};
  for (const std::string& name : GuidePageNames()) pages.push_back(doc / "docs" / name);
  const std::regex link(R"(\]\(([^)\s]+)\))");
  std::size_t links = 0;
  for (const fs::path& page : pages) {
    std::string text = ReadFile(page.string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1], anchor;
      if (target.find("://") != std::string::npos) continue;
      if (std::size_t hash = target.find('#'); hash != std::string::npos) {
        anchor = target.substr(hash + 1);
        target.resize(hash);
      }
      fs::path resolved = target.empty() ? page : (page.parent_path() / target).lexically_normal();
      std::string inTree = resolved.lexically_relative(doc).string();
      if (std::regex_search(inTree, std::regex("^((bench|fuzz|tests|man)/|ARCHITECTURE\\.md$)"))) continue;
      ++links;
      ASSERT_TRUE(fs::is_regular_file(resolved)) << page.filename() << " links to " << (*it)[1] << ", not installed";
      if (!anchor.empty()) {
        EXPECT_TRUE(Anchors(ReadFile(resolved.string())).count(anchor))
            << page.filename() << " links to " << (*it)[1] << ", which names no heading there";
      }
    }
  }
  EXPECT_GE(links, pages.size());
}

// The packages `make package` builds are checked in package_test.cpp.

}  // namespace
