// Every way the start can fail before a caller is served, as the sysop sees
// it at the console: the exact lines, their colour, exit code 0, and nothing
// on the caller's line. The drop files here name COM1 for a remote caller,
// so a door that went on would open that line and greet the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

struct Line {
  std::string text;
  int colour;  // ANSI colour index of its text
};

struct Failure {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // "/" at the end of a name: a directory
  std::vector<Line> lines;                   // the console's lines, one after the other
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

const Line kExample = {"Example: DOOR DOORCONF.CFG        (for local or remote use)", kAnsiYellow};
const Line kExampleLocal = {"         DOOR DOORCONF.CFG LOCAL  (for local mode use)", kAnsiYellow};

std::string Config(const std::string& dropFile, const std::string& items = "netmail/\r\n1,100,200\r\n0\r\n0\r\n") {
  return dropFile + "\r\nThe Example BBS\r\nSam\r\nSysop\r\n" + items;
}

std::string Lines(int count, const std::string& first) {
  std::string text = first + "\r\n";
  for (int n = 2; n <= count; ++n) text += "1\r\n";
  return text;
}

Line Red(const std::string& text) { return {text, kAnsiLightRed}; }

std::vector<Failure> Failures() {
  std::string doorSys = ReadFile(std::string(HINTORA_EXAMPLES) + "/DOOR.SYS");
  doorSys.replace(0, doorSys.find("\r\n"), "COM1:");
  return {
      {"NoName", {}, {}, {Red("No configuration file given!"), kExample, kExampleLocal}},
      {"LocalAlone", {"local"}, {}, {Red("Must still include a configuration file for local mode use!"), kExample, kExampleLocal}},
      {"LocalFirst", {"LOCAL", "door.cfg"}, {{"door.cfg", Config("DOOR.SYS")}, {"DOOR.SYS", doorSys}},
       {Red("Must still include a configuration file for local mode use!"), kExample, kExampleLocal}},
      {"MissingConfiguration", {"nosuch.cfg"}, {}, {Red("Configuration file ( NOSUCH.CFG ) not found!")}},
      {"ShortConfiguration", {"door.cfg"}, {{"door.cfg", "DOOR.SYS\r\nThe Example BBS\r\n"}},
       {Red("Configuration file ( DOOR.CFG ) ends at line 2: line 3 must hold the sysop's first name!")}},
      {"MissingDropFile", {"door.cfg"}, {{"door.cfg", Config("DOOR.SYS")}}, {Red("Could not find ( DOOR.SYS )!")}},
      {"DropFileADirectory", {"door.cfg"}, {{"door.cfg", Config("DOOR.SYS")}, {"DOOR.SYS/", ""}},
       {Red("Could not read ( DOOR.SYS )!")}},
      // An empty PCBOARD.SYS was read: it lacks its one 128-byte record, as
      // any shorter file does. "Could not read" is for a file whose bytes
      // cannot be read at all.
      {"EmptyPcboard", {"door.cfg"}, {{"door.cfg", Config("PCBOARD.SYS")}, {"PCBOARD.SYS", ""}},
       {Red("The drop file ( PCBOARD.SYS ) is too short: 0 of 128 bytes!")}},
      {"ShortPcboard", {"door.cfg", "PCB121"}, {{"door.cfg", Config("PCBOARD.SYS")}, {"PCBOARD.SYS", std::string(127, '1')}},
       {Red("The drop file ( PCBOARD.SYS ) is too short: 127 of 128 bytes!")}},
      {"EmptyDoorSys", {"door.cfg"}, {{"door.cfg", Config("DOOR.SYS")}, {"DOOR.SYS", ""}},
       {Red("The drop file ( DOOR.SYS ) is too short: 0 of 19 lines!")}},
      {"ShortDoorSys", {"door.cfg"}, {{"door.cfg", Config("DOOR.SYS")}, {"DOOR.SYS", Lines(18, "COM1:")}},
       {Red("The drop file ( DOOR.SYS ) is too short: 18 of 19 lines!")}},
      {"ShortCallinfo", {"door.cfg"}, {{"door.cfg", Config("CALLINFO.BBS")}, {"CALLINFO.BBS", Lines(27, "JO CALLER")}},
       {Red("The drop file ( CALLINFO.BBS ) is too short: 27 of 28 lines!")}},
      {"ShortDorinfo", {"door.cfg"}, {{"door.cfg", Config("DORINFO1.DEF")}, {"DORINFO1.DEF", Lines(11, "BBS")}},
       {Red("The drop file ( DORINFO1.DEF ) is too short: 11 of 12 lines!")}},
      // The application's items come after the drop file: a local call, so
      // that no line is opened for a door that stops there.
      {"ConfigurationEndsBeforeTheZone", {"door.cfg"},
       {{"door.cfg", Config("DOOR.SYS", "netmail/\r\n")}, {"DOOR.SYS", "COM0:" + doorSys.substr(5)}},
       {Red("Configuration file ( DOOR.CFG ) ends before item 6 (the FidoNet zone)!")}},
      {"FidoNetNodeOutOfRange", {"door.cfg"},
       {{"door.cfg", Config("DOOR.SYS", "netmail/\r\n1,100,70000\r\n0\r\n0\r\n")}, {"DOOR.SYS", "COM0:" + doorSys.substr(5)}},
       {Red("Configuration file ( DOOR.CFG ) item 8 (the FidoNet node) is 70000: it must be 0 to 65535!")}},
  };
}

class StartupFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(StartupFailures, ShowTheirLinesInColourAndEndWithZero) {
  const Failure& f = GetParam();
  ScratchDirectory dir;
  for (const auto& [name, contents] : f.files) {
    if (name.back() == '/') std::filesystem::create_directory(dir.path() + "/" + name);
    else WriteFile(dir.path() + "/" + name, contents);
  }
  DoorRun run;
  run.args = f.args;
  run.directory = dir.path();
  run.console = true;
  DoorProcess door(run);
  EXPECT_EQ(door.WaitForExit(), 0);
  door.Pump(0.1);

  TerminalScreen screen;
  screen.Feed(door.consoleBytes(), false);
  // The first line's row, then one line after the other; a line longer than
  // the screen goes on on the next row.
  auto rowsOf = [](const Line& line) { return std::max<int>(1, (static_cast<int>(line.text.size()) + 79) / 80); };
  int first = 0;
  for (int row = 1; row <= 25 && first == 0; ++row)
    if (screen.Row(row).rfind(f.lines[0].text.substr(0, 80), 0) == 0) first = row;
  ASSERT_NE(first, 0) << screen.Text();
  int row = first;
  for (const Line& line : f.lines) {
    std::string shown;
    for (int r = 0; r < rowsOf(line); ++r) shown += screen.Row(row + r);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, line.text) << screen.Text();
    for (std::size_t i = 0; i < line.text.size(); ++i)
      if (line.text[i] != ' ') {
        int r = row + static_cast<int>(i / 80), column = static_cast<int>(i % 80) + 1;
        EXPECT_EQ(screen.Foreground(r, column), line.colour) << "row " << r << " column " << column;
        EXPECT_EQ(screen.Background(r, column), kAnsiBlack) << "row " << r << " column " << column;
      }
    row += rowsOf(line);
  }
  // Nothing else on the screen: no other message.
  for (int other = 1; other <= 25; ++other) {
    if (other >= first && other < row) continue;
    std::string shown = screen.Row(other);
    EXPECT_EQ(shown.find_first_not_of(' '), std::string::npos) << "row " << other << ": " << shown;
  }
  EXPECT_EQ(door.callerBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailures, ::testing::ValuesIn(Failures()),
                         [](const auto& info) { return info.param.name; });

// What a headless door (no console) says on standard error, run as a
// service manager runs it: standard error a stream of its own, which
// JOURNAL_STREAM may name.
enum class Journal { kNone, kThisStream, kAnotherStream };

struct HeadlessFailure {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;
  Journal journal;
  std::string said;  // all of standard error
};

void PrintTo(const HeadlessFailure& f, std::ostream* out) { *out << f.name; }

class StartupFailuresHeadless : public ::testing::TestWithParam<HeadlessFailure> {};

// One line, naming the node and the configuration file as written, and
// under systemd (JOURNAL_STREAM naming this very stream) an error's priority
// in front, so that `journalctl -p err` shows it; never the screen's lines.
TEST_P(StartupFailuresHeadless, TellOneLineOnStandardError) {
  const HeadlessFailure& f = GetParam();
  ScratchDirectory dir;
  for (const auto& [name, contents] : f.files) WriteFile(dir.path() + "/" + name, contents);
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  struct stat stream {};
  ASSERT_EQ(::fstat(err[1], &stream), 0);
  const unsigned long inode = stream.st_ino + (f.journal == Journal::kAnotherStream ? 1 : 0);
  std::string journal = std::to_string(stream.st_dev) + ":" + std::to_string(inode);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::setenv("HINTORA_CONSOLE", "none", 1);
    if (f.journal != Journal::kNone) ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
    std::vector<std::string> argv = {HINTORA_BINARY};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    std::vector<char*> list;
    for (std::string& word : argv) list.push_back(word.data());
    list.push_back(nullptr);
    ::execv(list[0], list.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, f.said);
}

std::string LocalDoorSys() {
  std::string doorSys = ReadFile(std::string(HINTORA_EXAMPLES) + "/DOOR.SYS");
  return "COM0:" + doorSys.substr(doorSys.find("\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailuresHeadless,
    ::testing::Values(
        HeadlessFailure{"NoNameInTheJournal", {}, {}, Journal::kThisStream,
                        "<3>hintora: node 0: Start-up failed: No configuration file given!\n"},
        HeadlessFailure{"MissingOnATerminal", {"nosuch.cfg", "NODE=5"}, {}, Journal::kNone,
                        "hintora: node 5: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"},
        // A variable inherited from a service by a program whose standard
        // error went elsewhere names another stream.
        HeadlessFailure{"JournalOfAnotherStream", {"nosuch.cfg"}, {}, Journal::kAnotherStream,
                        "hintora: node 0: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"},
        HeadlessFailure{"ApplicationItemsInTheJournal", {"Door.cfg", "NODE=1"},
                        {{"door.cfg", Config("DOOR.SYS", "netmail/\r\n")}, {"DOOR.SYS", LocalDoorSys()}},
                        Journal::kThisStream,
                        "<3>hintora: node 1: Start-up failed: Configuration file ( Door.cfg ) ends before item 6 (the "
                        "FidoNet zone)!\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
