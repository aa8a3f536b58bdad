// What a sysop asks of both programs before running them: --help and
// --version on standard output, and the manual pages, which render cleanly
// and are the one reference for the door's words and variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/door_fixture.h"
#include "support/shell_command.h"

namespace {

struct Asking {
  std::string name;
  std::string command;  // after the program's path
  int status;
  std::string out;      // standard output begins with this
  std::string err;      // standard error, exactly
};

void PrintTo(const Asking& c, std::ostream* out) { *out << c.name; }

const std::string kVersionLine = std::string(" (HINTORA) ") + HINTORA_VERSION + ", door kit Lintel 4.0B\n";

class InformationWords : public ::testing::TestWithParam<Asking> {};

// --help (-h) and --version answer on standard output with exit status 0 and
// nothing on standard error; any other word, --HELP too, is the door's: a
// configuration file it cannot find, as the door has always said.
TEST_P(InformationWords, AnswerOnStandardOutput) {
  const Asking& c = GetParam();
  ScratchDirectory dir;
  CommandResult result = RunShell("cd '" + dir.path() + "' && HINTORA_CONSOLE=none " + c.command);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << result.out;
  EXPECT_EQ(result.err, c.err);
  // An answer leaves nothing behind in the directory it was asked in (no
  // sysop log): a sysop tries --help or -h anywhere.
  if (c.err.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << "left " << entry.path();
  }
}

const std::string kDoor = HINTORA_BINARY;
const std::string kTool = HINTORA_CATALOG_BINARY;

INSTANTIATE_TEST_SUITE_P(
    Words, InformationWords,
    ::testing::Values(Asking{"DoorVersion", kDoor + " --version", 0, "hintora" + kVersionLine, ""},
                      Asking{"DoorHelp", kDoor + " --help", 0, "Usage: hintora CONFIG [WORD]...\n", ""},
                      Asking{"DoorShortHelp", kDoor + " -h", 0, "Usage: hintora CONFIG [WORD]...\n", ""},
                      Asking{"DoorHelpAfterAConfig", kDoor + " door.cfg LOCAL --help", 0, "Usage: hintora CONFIG", ""},
                      Asking{"CatalogVersion", kTool + " --version", 0, "hintora-catalog" + kVersionLine, ""},
                      Asking{"CatalogHelp", kTool + " --help", 0, "Usage:\n  hintora-catalog build", ""},
                      Asking{"CatalogShortHelp", kTool + " -h", 0, "Usage:\n  hintora-catalog build", ""},
                      Asking{"UnknownWord", kDoor + " --frob", 0, "",
                             "hintora: node 0: Start-up failed: Configuration file ( --frob ) not found!\n"},
                      Asking{"UpperCaseHelp", kDoor + " --HELP", 0, "",
                             "hintora: node 0: Start-up failed: Configuration file ( --HELP ) not found!\n"}),
    [](const auto& info) { return info.param.name; });

// The manual page as man shows it, wide enough that no word is hyphenated.
std::string RenderedPage(const std::string& page) {
  return RunShell("LC_ALL=C.UTF-8 MANWIDTH=200 man -l " + std::string(HINTORA_BUILD_DIR) + "/man/" + page +
                  " 2>/dev/null").out;
}

// The usage is the synopsis and a pointer: the words are the manual page's
// to describe, so the two never tell a sysop different things.
TEST(InformationWords, TheUsageSendsTheSysopToTheManualPage) {
  EXPECT_NE(RunShell(kDoor + " --help").out.find("man hintora\n"), std::string::npos);
  EXPECT_NE(RunShell(kTool + " --help").out.find("man hintora-catalog\n"), std::string::npos);
}

// The words that tag the paragraphs (.TP) of one section (.SH) of a manual
// page's source: `.BR PCB121 ", " PCB122` gives PCB121 and PCB122, `.BI
// HINTORA_COM n` gives HINTORA_COM.
std::set<std::string> Tags(const std::string& source, const std::string& section) {
  std::set<std::string> tags;
  std::istringstream lines(source);
  bool inside = false, tagNext = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, ".SH ") == 0) inside = line == ".SH " + section;
    if (!inside) continue;
    if (tagNext && line.compare(0, 1, ".") == 0) {
      std::istringstream words(std::regex_replace(line.substr(line.find(' ') + 1), std::regex("[\",]"), " "));
      for (std::string word; words >> word;) tags.insert(word);
    }
    tagNext = line == ".TP";
  }
  return tags;
}

// hintora(1) describes every option word, and every variable the door's
// sources read: a word or variable added without its entry fails here.
TEST(InformationWords, TheManualPageDescribesEveryWordAndVariable) {
  std::string page = ReadFile(std::string(HINTORA_SOURCE_DIR) + "/man/hintora.1.in");
  std::set<std::string> options = Tags(page, "OPTIONS"), environment = Tags(page, "ENVIRONMENT");
  for (const char* word : {"LOCAL", "PCB121", "PCB122", "DOORSYS", "RBBS", "WILDCAT", "IRQ=", "ADDR=&H", "LOCKED:",
                           "PS2", "NETWORK", "DROP=", "NODE=", "LOG=", "ANSICLEAR", "UTF8"})
    EXPECT_TRUE(options.count(word)) << word;
  CommandResult read = RunShell("cd " + std::string(HINTORA_SOURCE_DIR) +
                                " && grep -rhoE '\"HINTORA_[A-Z0-9_]+' app kit driver | sort -u");
  ASSERT_EQ(read.status, 0);
  std::size_t variables = 0;
  std::istringstream lines(read.out);
  for (std::string quoted; std::getline(lines, quoted);) {
    std::string name = quoted.substr(1);
    // The tests' fault seam, not a setting.
    if (name == "HINTORA_FAULT_SIGNAL_UNDER_LINE_LOCK") continue;
    ++variables;
    EXPECT_TRUE(environment.count(name)) << name;
  }
  EXPECT_GE(variables, 7u);
}

// The words only DOS gave a meaning are said to do nothing on Linux.
TEST(InformationWords, DosOnlyWordsAreSaidToBeIgnoredOnLinux) {
  std::string page = RenderedPage("hintora.1");
  for (const char* word : {"IRQ=n ADDR=&Hxxx", "PS2", "NETWORK"}) {
    std::size_t at = page.find(std::string("\n       ") + word);
    ASSERT_NE(at, std::string::npos) << word << "\n" << page;
    // Within the word's own paragraph, however man justified its line.
    std::string paragraph = page.substr(at, page.find("\n\n", at + 20) - at);
    EXPECT_TRUE(std::regex_search(paragraph, std::regex("DOS +only"))) << word << "\n" << paragraph;
  }
}

class ManPages : public ::testing::TestWithParam<std::string> {};

// Each page renders with groff's warnings all on, and man-db finds nothing
// to say about it either.
TEST_P(ManPages, RenderWithoutWarnings) {
  std::string page = std::string(HINTORA_BUILD_DIR) + "/man/" + GetParam();
  CommandResult groff = RunShell("LC_ALL=C.UTF-8 groff -ww -man -z -t '" + page + "'");
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "");
  CommandResult man = RunShell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + page + "'");
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPages, ::testing::Values("hintora.1", "hintora-catalog.1"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) if (c == '.' || c == '-') c = '_';
                           return name;
                         });

}  // namespace
