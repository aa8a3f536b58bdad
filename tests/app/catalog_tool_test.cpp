// The sysop's catalogue tool run as a program: exit codes and what it prints,
// the character set it reads a source in, and whose the files it writes are.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/catalog_format.h"
#include "support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct ToolRun {
  int exitCode;
  std::string output;  // standard output and standard error together
};

// `as` goes before the tool's path: "" for root, or a setpriv command line.
ToolRun RunTool(const std::string& arguments, const std::string& as = "") {
  std::string command = as + CatalogToolPath() + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class CatalogToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(CatalogToolPath())) GTEST_SKIP() << "hintora-catalog is not built";
  }
  ScratchDirectory scratch;
};

TEST_F(CatalogToolTest, BuildListAndCheckAGoodCatalogue) {
  WriteFile("cheats.txt", "# Doom\nIDDQD\n# Myst\nLook closer.\nAt everything.\n");
  std::filesystem::create_directory("door");
  ToolRun built = RunTool("build cheats.txt door");
  EXPECT_EQ(built.exitCode, 0) << built.output;
  EXPECT_NE(built.output.find("Built 2 cheats (3 text lines)"), std::string::npos) << built.output;
  ToolRun listed = RunTool("list door");
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.output, "  1 Doom\n  2 Myst\n");
  ToolRun checked = RunTool("check door");
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_NE(checked.output.find("OK: 2 cheats, 3 text lines"), std::string::npos);
}

// The list shows each title as a caller sees it in the door's list: cut
// to the list's width, numbered as the door numbers the records.
TEST_F(CatalogToolTest, ListShowsTitlesAsCallersSeeThem) {
  const std::string title60 = "Sixty characters of a title, far more than the list can show";
  ASSERT_EQ(title60.size(), 60u);
  WriteFile("cheats.txt", "# " + title60 + "\nx\n# Myst  \ny\n");
  ASSERT_EQ(RunTool("build cheats.txt").exitCode, 0);
  ToolRun listed = RunTool("list");
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.output, "  1 " + title60.substr(0, 41) + "\n  2 Myst\n");
}

TEST_F(CatalogToolTest, FaultsGiveANonZeroExitAndNameTheLine) {
  WriteFile("bad.txt", "# Doom\nIDDQD\n#\nno title\n");
  ToolRun built = RunTool("build bad.txt");
  EXPECT_EQ(built.exitCode, 1);
  EXPECT_NE(built.output.find("bad.txt line 3: the title is empty"), std::string::npos) << built.output;
  EXPECT_FALSE(std::filesystem::exists("game1.dat"));

  WriteFile("game1.dat", "4,Doom,3\r\n40,Myst,3\r\n");
  WriteFile("game2.dat", "EDD@A\r\n");
  ToolRun checked = RunTool("check");
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.output.find("game1.dat line 2:"), std::string::npos) << checked.output;

  std::filesystem::remove("game2.dat");
  EXPECT_EQ(RunTool("check .").exitCode, 1);
}

TEST_F(CatalogToolTest, WrongArgumentsShowTheUsage) {
  for (std::string arguments : {"", "frobnicate", "build", "list a b"}) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_NE(run.output.find("hintora-catalog build [--encoding=utf8|cp437] SOURCE.txt [DIR]"), std::string::npos)
        << arguments;
  }
}

}  // namespace

namespace {

// The text lines of game2.dat as the door shows them (decoded, no CR LF).
std::string StoredText() {
  std::string stored = ReadFile("game2.dat"), shown, line;
  std::size_t bad = 0;
  for (std::size_t at = 0, end; (end = stored.find("\r\n", at)) != std::string::npos; at = end + 2) {
    if (!DecodeCatalogText(stored.substr(at, end - at), line, bad)) return "undecodable";
    shown += line + "\n";
  }
  return shown;
}

struct SourceCase {
  std::string name;
  std::string words;   // before the source's name
  std::string source;  // its bytes
  int exitCode;
  std::string said;    // the first line of output, or a line among the faults
  std::string stored;  // the cheat's text as stored (CP437), when built
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class SourceEncodings : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(CatalogToolPath())) GTEST_SKIP() << "hintora-catalog is not built";
  }
  ScratchDirectory scratch;
};

// A source in UTF-8 is stored as the PC's characters the door shows; one in
// CP437 as it is; the tool says which it read, and a character the PC's set
// lacks is a fault naming its line and column, counted in characters.
TEST_P(SourceEncodings, AreReadAndStoredAsThePcsCharacters) {
  const SourceCase& c = GetParam();
  WriteFile("cheats.txt", c.source);
  ToolRun run = RunTool(c.words + "cheats.txt");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  if (c.exitCode == 0) {
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.said) << run.output;
    EXPECT_EQ(StoredText(), c.stored);
  } else {
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists("game2.dat"));
  }
}

const std::string kUtf8Box = "# Box \u250C\u2500\u2510\n\u2502 caf\u00E9 \u2502\n\u2514\u2500\u2518\n";
const std::string kCp437Box = "\xB3 caf\x82 \xB3\n\xC0\xC4\xD9\n";

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceEncodings,
    ::testing::Values(
        SourceCase{"Utf8", "build ", kUtf8Box, 0,
                   "Read cheats.txt as UTF-8 (it is valid UTF-8 with characters beyond ASCII), stored as CP437",
                   kCp437Box},
        SourceCase{"Utf8WithByteOrderMark", "build ", "\xEF\xBB\xBF" + kUtf8Box, 0,
                   "Read cheats.txt as UTF-8 (it is valid UTF-8 with characters beyond ASCII), stored as CP437",
                   kCp437Box},
        SourceCase{"Cp437", "build ", "# Box\n" + kCp437Box, 0,
                   "Read cheats.txt as CP437 (it is not UTF-8: bytes 128 to 255 are the PC's characters)", kCp437Box},
        SourceCase{"Ascii", "build ", "# Doom\nIDDQD\n", 0, "Read cheats.txt as ASCII (the same in UTF-8 and CP437)",
                   "IDDQD\n"},
        // "\xC3\xB3" is valid UTF-8 (an o with an acute) and CP437's two box
        // characters alike: the sysop says which.
        SourceCase{"ForcedCp437", "build --encoding=cp437 ", "# Box\n\xC3\xB3\n", 0,
                   "Read cheats.txt as CP437 (--encoding=cp437)", "\xC3\xB3\n"},
        SourceCase{"ForcedUtf8", "build --encoding=UTF-8 ", "# Box\n\xC3\xB3\n", 0,
                   "Read cheats.txt as UTF-8 (--encoding=utf8), stored as CP437", "\xA2\n"},
        SourceCase{"NoPcForm", "build ", "# Prices\ncheap\nonly 5 \u20AC, \u00E9\u20AC\n", 1,
                   "error: cheats.txt line 3 column 8: \"\u20AC\" (U+20AC) has no form in the PC's character set "
                   "(CP437)",
                   ""},
        SourceCase{"ForcedUtf8OnCp437", "build --encoding=utf8 ", "# Box\n" + kCp437Box, 1,
                   "error: cheats.txt line 2 column 1: byte 0xB3 is not UTF-8", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(CatalogToolTest, AnUnknownEncodingIsAUsageError) {
  WriteFile("cheats.txt", "# Doom\nIDDQD\n");
  ToolRun run = RunTool("build --encoding=latin1 cheats.txt");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(fs::exists("game1.dat"));
}

// --- Whose the rebuilt files are -------------------------------------------

struct FileState {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool operator==(const FileState& a, const FileState& b) {
  return a.owner == b.owner && a.group == b.group && a.mode == b.mode;
}

void PrintTo(const FileState& f, std::ostream* out) {
  *out << f.owner << ":" << f.group << " " << std::oct << f.mode << std::dec;
}

struct Ownership {
  std::string name;
  FileState directory;         // the door's directory
  bool catalogueThere;         // an old catalogue stands in it
  FileState old;               // its files'
  bool asNobody;               // the build runs as user 65534 with no other groups
  int exitCode;
  FileState built;             // both files' afterwards
  std::string said;            // a line of the output ("" for none but the usual)
};

void PrintTo(const Ownership& c, std::ostream* out) { *out << c.name; }

class CatalogueOwnership : public ::testing::TestWithParam<Ownership> {
 protected:
  void SetUp() override {
    if (!fs::exists(CatalogToolPath())) GTEST_SKIP() << "hintora-catalog is not built";
  }
  ScratchDirectory scratch;
};

// A rebuild leaves the files as the door's user can read them: they keep
// the old files' owner, group and mode; root gives a directory's owners to
// the files it makes there and to files an earlier build as root left; a
// build as another user that cannot keep the owners writes nothing.
TEST_P(CatalogueOwnership, RebuiltFilesKeepTheirOwners) {
  const Ownership& c = GetParam();
  ::chmod(scratch.path().c_str(), 0755);
  const std::string dir = scratch.path() + "/door";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), c.directory.owner, c.directory.group), 0);
  ::chmod(dir.c_str(), c.directory.mode);
  WriteFile("cheats.txt", "# Doom\nIDDQD\n");
  ::chmod("cheats.txt", 0644);
  const std::string oldIndex = "1,Myst,3\r\n";
  for (const char* name : {"game1.dat", "game2.dat"}) {
    if (!c.catalogueThere) continue;
    std::string path = dir + "/" + name;
    WriteFile(path, oldIndex);
    ASSERT_EQ(::chown(path.c_str(), c.old.owner, c.old.group), 0);
    ::chmod(path.c_str(), c.old.mode);
  }
  ToolRun run = RunTool("build cheats.txt " + dir,
                        c.asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  for (const char* name : {"game1.dat", "game2.dat"}) {
    std::string path = dir + "/" + name;
    EXPECT_EQ(StateOf(path), c.built) << name;
    if (c.exitCode != 0) {
      EXPECT_EQ(ReadFile(path), oldIndex) << name;  // nothing written
    }
  }
  if (c.exitCode == 0) {
    EXPECT_NE(ReadFile(dir + "/game1.dat").find(",Doom,"), std::string::npos);
  }
  if (!c.said.empty()) {
    std::string said = c.said;
    for (std::size_t at; (at = said.find("DIR")) != std::string::npos;) said.replace(at, 3, dir);
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
  } else {
    EXPECT_EQ(run.output.find("Note:"), std::string::npos) << run.output;
  }
  // No temporary file is left beside them.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_TRUE(entry.path().filename() == "game1.dat" || entry.path().filename() == "game2.dat") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CatalogueOwnership,
    ::testing::Values(
        // The package's layout, rebuilt as its guide says: as root.
        Ownership{"RootKeepsTheDoorsFiles", {kNobody, kNobody, 0750}, true, {kNobody, kNobody, 0640}, false, 0,
                  {kNobody, kNobody, 0640}, ""},
        Ownership{"RootMendsAnEarlierRootBuild", {kNobody, kNobody, 0750}, true, {0, 0, 0640}, false, 0,
                  {kNobody, kNobody, 0640},
                  "Note: DIR/game1.dat was root's (root:root); the new one is nobody:nogroup, as its directory is, so "
                  "that the door's user can read it"},
        Ownership{"RootGivesNewFilesTheDirectorysOwners", {kNobody, kNobody, 0750}, false, {}, false, 0,
                  {kNobody, kNobody, 0644}, ""},
        Ownership{"RootInItsOwnDirectoryKeepsRoot", {0, 0, 0755}, true, {0, 0, 0600}, false, 0, {0, 0, 0600}, ""},
        Ownership{"AUserKeepsItsOwnFiles", {kNobody, kNobody, 0750}, true, {kNobody, kNobody, 0640}, true, 0,
                  {kNobody, kNobody, 0640}, ""},
        Ownership{"AUserCannotTakeRootsFiles", {kNobody, kNobody, 0750}, true, {0, kNobody, 0664}, true, 1,
                  {0, kNobody, 0664},
                  "error: DIR/game2.dat is root's, and a build as nobody cannot give the new one to root: nothing "
                  "written. Build as root (sudo hintora-catalog build cheats.txt DIR), or make the files nobody's "
                  "first (chown nobody DIR/game2.dat)"},
        Ownership{"AUserCannotKeepAGroupItIsNotIn", {kNobody, kNobody, 0750}, true, {kNobody, 8, 0640}, true, 1,
                  {kNobody, 8, 0640},
                  "error: DIR/game2.dat is in the group mail, which nobody is not in, so the new one cannot keep it: "
                  "nothing written. Build as root, or join the group (adduser nobody mail, then log in again)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
