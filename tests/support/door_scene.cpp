/*
 * Builds the node directory a test door runs in and checks what the door leaves behind. LayOutNode
 * writes one of five drop-file formats plus node.cfg and keeps the exact bytes written; RunFor
 * turns the node into a DoorRun; after the door ends, ExpectWrittenBack compares the rewritten
 * drop file with those bytes. The other helpers are shared by tests: rendering the caller's and
 * console's streams as screens, waiting for rendered console text, choosing menu items, listing
 * netmail files, and counting the live processes of a session through /proc.
 */
#include "support/door_scene.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/door_fixture.h"
#include "support/example_node.h"

namespace {

// Every line, the last included, ends with CRLF; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Replaces exactly text.size() bytes at offset, so a field written inside the 128-byte record
// leaves its length unchanged.
void Put(std::string& record, std::size_t offset, const std::string& text) { record.replace(offset, text.size(), text); }

// Low byte first: 1024 in two bytes is 0x00 then 0x04.
void PutNumber(std::string& record, std::size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    record[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Every byte of a record holds a pattern, so a byte the door must keep shows
// when it changed.
std::string PatternRecord() {
  std::string record(128, '\0');
  // 0x80 + i for i up to 127 runs through 0x80..0xFF, so no byte is zero and no two bytes are
  // equal.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(0x80 + i);
  return record;
}

// As ExpectWrittenBack reads them, index 0 is "COM1:" for a remote call, index 17 the minutes in
// seconds, 18 the minutes and 19 GR or NG for ANSI.
std::string DoorSys(const NodeSetup& s) {
  std::vector<std::string> lines = {
      s.remote ? "COM1:" : "COM0:", "38400", "8", "1", "N", "Y", "N", "Y", "Y", "Jo Caller",
      "Springfield, OR", "503-555-0100", "503-555-0101", "SECRET", "100", "42", "03/05/07",
      std::to_string(s.minutes * 60), std::to_string(s.minutes), s.ansi ? "GR" : "NG", "24", "N", "1", "1",
      "12/31/99", "17", "Z", "3", "12", "2048", "9999"};
  // BBSes that write the long form add 21 lines that the door drops.
  for (int i = 32; i <= 52; ++i) lines.push_back("line " + std::to_string(i));
  // With the 21 added lines the file has 52; the door writes back 31.
  return Join(lines);
}

// Index 4 holds the minutes, 5 COLOR or MONO, and 27 REMOTE or LOCAL; 31 lines in all.
std::string Callinfo(const NodeSetup& s) {
  return Join({"JO CALLER", "3", "SPRINGFIELD, OR", "100", std::to_string(s.minutes), s.ansi ? "COLOR" : "MONO",
               "SECRET", "17", "0", "14:00", "1", "1", "0", "0", "9999", "2048", "503-555-0100", "03/05/07",
               "EXPERT", "Z", "X", "42", "24", "0", "3", "12", "8", s.remote ? "REMOTE" : "LOCAL", "COM1",
               "line 30", "line 31"});
}

// Twelve lines: a remote call gets the 38400 baud line and a local one 0 baud, and the minutes
// come last.
std::string Dorinfo(const NodeSetup& s) {
  return Join({"The Example BBS", "SAM", "SYSOP", "COM1", s.remote ? "38400 BAUD,N,8,1" : "0 BAUD,N,8,1", "0", "JO",
               "CALLER", "SPRINGFIELD, OR", s.ansi ? "1" : "0", "100", std::to_string(s.minutes)});
}

// Fields sit at fixed offsets in the pattern record; every byte not written keeps the pattern,
// which lets ExpectWrittenBack demand bytes 9 onward unchanged, the minutes at 109 and the word 5
// at 78 included.
std::string Pcboard14(const NodeSetup& s) {
  std::string r = PatternRecord();
  Put(r, 0, "-1 0-1 0");
  Put(r, 8, " ");
  Put(r, 11, s.ansi ? "Y" : "N");
  Put(r, 13, "38400");
  Put(r, 18, s.remote ? "14400" : "Local");
  Put(r, 40, "PASSWORD    ");
  PutNumber(r, 63, 1024, 2);
  PutNumber(r, 78, 5, 2);
  Put(r, 84, "JOHN Q PUBLIC            ");
  PutNumber(r, 109, static_cast<uint32_t>(s.minutes), 2);
  PutNumber(r, 111, 3, 1);
  PutNumber(r, 121, 123456, 4);
  Put(r, 125, s.remote ? "1" : "0");
  return r;
}

// The time is a 4-byte float of seconds at offset 76, its bits copied by memcpy and written low
// byte first; 30 minutes gives 1800.0f.
std::string Pcboard12(const NodeSetup& s) {
  std::string r = PatternRecord();
  Put(r, 0, "-1 0-1 0");
  Put(r, 8, "  ");
  Put(r, 10, s.remote ? "2400" : "L   ");
  Put(r, 14, "JOHN Q PUBLIC              ");
  Put(r, 56, s.ansi ? "Y " : "N ");
  float seconds = static_cast<float>(s.minutes * 60);
  uint32_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  PutNumber(r, 76, bits, 4);
  return r;
}

// Two bytes, low first: 0x05, 0x00 gives 5.
uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Minutes left as written back: the granted minutes less the few the
// visit took.
bool MinutesLeftFits(double written, int granted) { return written <= granted && written >= granted - 5; }

}  // namespace

const char* const kAnsiMainMenu =
    "\f\x1b[1;36;40mHINTORA - View the Cheat list from your favorite BBS\r\n\r\n\r\n"
    "\x1b[1;32;40m1) View a game cheat\r\n"
    "\x1b[1;32;40m2) Enter your survey responses\r\n"
    "\x1b[1;32;40m3) Quit back to the BBS\r\n"
    "\x1b[1;36;40mUse + and - keys to scroll - Press ENTER to select "
    "\x1b[7;52f\x1b[1;36;40m1  \x1b[4;1f\x1b[1;32;44m1) View a game cheat\x1b[0m\r\n";

const char* const kPlainMainMenu =
    "\fHINTORA - View the Cheat list from your favorite BBS\r\n\r\n\r\n"
    "1) View a game cheat\r\n2) Enter your survey responses\r\n3) Quit back to the BBS\r\n"
    "Type the number of your selection and press ENTER ";

const char* const kAnsiClosing =
    "\x1b[1;32;40mClosing Door \x1b[1;35;40m. \x1b[1;35;40m. \x1b[1;35;40m. "
    "\x1b[1;31;40m\x1b[1;31;40mClick!\r\n"
    "\x1b[1;33;40m\x1b[1;33;40mReturning you to The Example BBS \x1b[1;35;40m. . . "
    "\x1b[1;37;40mPlease wait \x1b[1;35;40m. . .\r\n";

const char* const kPlainClosing =
    "Closing Door . . . Click!\r\nReturning you to The Example BBS . . . Please wait . . .\r\n";

// "?" is reached only for a value outside the five enumerators.
std::string KindName(DropKind kind) {
  switch (kind) {
    case DropKind::kPcb14: return "Pcb14";
    case DropKind::kPcb12: return "Pcb12";
    case DropKind::kDoorSys: return "DoorSys";
    case DropKind::kCallinfo: return "Callinfo";
    case DropKind::kDorinfo: return "Dorinfo";
  }
  return "?";
}

// The catalogue goes in first, then the drop file, then node.cfg naming it; the netmail directory
// is given to the door as the relative "netmail/".
Node LayOutNode(const std::string& directory, const NodeSetup& setup) {
  Node node;
  node.setup = setup;
  node.directory = directory;
  node.netmail = directory + "/netmail/";
  visit::LayOutCatalogue(directory);

  std::string dropName;
  switch (setup.kind) {
    case DropKind::kPcb14:
      dropName = "PCBOARD.SYS";
      node.dropBefore = Pcboard14(setup);
      node.userName = "JOHN Q PUBLIC";
      break;
    case DropKind::kPcb12:
      dropName = "PCBOARD.SYS";
      node.dropBefore = Pcboard12(setup);
      node.userName = "JOHN Q PUBLIC";
      break;
    case DropKind::kDoorSys:
      dropName = "DOOR.SYS";
      node.dropBefore = DoorSys(setup);
      node.userName = "Jo Caller";
      break;
    case DropKind::kCallinfo:
      dropName = "CALLINFO.BBS";
      node.dropBefore = Callinfo(setup);
      node.userName = "JO CALLER";
      break;
    case DropKind::kDorinfo:
      dropName = "DORINFO1.DEF";
      node.dropBefore = Dorinfo(setup);
      node.userName = "JO CALLER";
      break;
  }
  // The drop file's path and exact bytes stay in the node for ExpectWrittenBack's comparison.
  node.dropFile = directory + "/" + dropName;
  WriteFile(node.dropFile, node.dropBefore);
  // setup.zone 2 gives the line "2,100,200".
  WriteFile(directory + "/node.cfg", Join({dropName, "The Example BBS", "Sam", "Sysop", "netmail/",
                                           std::to_string(setup.zone) + ",100,200", "0", "0"}));
  node.args = {"node.cfg"};
  // Both PCBoard kinds write a file named PCBOARD.SYS, so this extra argument is what sets their
  // runs apart.
  if (setup.kind == DropKind::kPcb12) node.args.push_back("PCB121");
  return node;
}

// Everything else keeps DoorRun's defaults: a raw pty as the caller's line, the door binary under
// test, no user switch.
DoorRun RunFor(const Node& node, bool console) {
  DoorRun run;
  run.args = node.args;
  run.directory = node.directory;
  run.console = console;
  return run;
}

// A final CRLF yields no empty last line: "a\r\nb\r\n" gives {"a", "b"}, as does "a\r\nb"; a lone
// LF stays inside its line.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// An unreadable or missing directory sets error and yields an empty list; the names come back
// sorted.
std::vector<std::string> MessageFiles(const std::string& netmail) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(netmail, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Counts processes, zombies excluded, whose /proc stat lists sid as their session; 0 when /proc
// cannot be opened.
int SessionMembers(pid_t sid) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    // Only names beginning with 1-9 are process directories.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // A process may end while it is looked at: a failed read just skips it.
    int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    std::string stat(buffer, static_cast<std::size_t>(got));
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'; skipping ") " leaves state, parent, process group, session.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    if (session == sid && state != 'Z') ++count;
  }
  ::closedir(proc);
  return count;
}

void ChooseItem(DoorProcess& door, bool ansi, int n) {
  // Item 2 is typed as "\b2\r" on an ANSI screen and as "2\r" on a plain one.
  if (ansi) door.CallerTypes("\b" + std::to_string(n) + "\r");
  else door.CallerTypes(std::to_string(n) + "\r");
}

::testing::AssertionResult RowBegins(const TerminalScreen& screen, int row, const std::string& text) {
  std::string shown = screen.Row(row);
  // A prefix check on the row with its trailing blanks; text longer than the row fails.
  if (shown.compare(0, text.size(), text) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << row << " is \"" << shown << "\", not \"" << text << "...\"";
}

// Renders the whole caller stream on a fresh 25 by 80 screen, a form feed clearing it.
std::string CallerScreen(const DoorProcess& door) {
  TerminalScreen screen;
  screen.Feed(door.callerBytes());
  return screen.Text();
}

std::string ConsoleText(const DoorProcess& door) {
  TerminalScreen screen;
  screen.Feed(door.consoleBytes(), false);
  return screen.Text();
}

// Re-renders the whole console stream on each 50 ms step, checking once before pumping, so text
// already there returns at once.
bool WaitForConsoleText(DoorProcess& door, const std::string& text, double seconds) {
  constexpr double kStep = 0.05;
  for (double waited = 0; waited <= seconds; waited += kStep) {
    if (ConsoleText(door).find(text) != std::string::npos) return true;
    door.Pump(kStep);
  }
  return false;
}

// Keeps the last count bytes, made readable for a failure message: ESC as \e, CR as \r, LF as \n
// plus a real line break, other control bytes as \x with their decimal value, so backspace shows
// as "\x8".
std::string Tail(const std::string& bytes, std::size_t count) {
  std::string tail = bytes.size() > count ? bytes.substr(bytes.size() - count) : bytes;
  std::string shown;
  for (unsigned char c : tail) {
    if (c == 27) shown += "\\e";
    else if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n\n";
    else if (c < 32) shown += "\\x" + std::to_string(c);
    else shown += static_cast<char>(c);
  }
  return shown;
}

// Each minutes field read back must lie between granted minus 5 and granted; carrierLost changes
// only the Callinfo check.
void ExpectWrittenBack(const Node& node, bool carrierLost) {
  std::string after = ReadFile(node.dropFile);
  const std::string& before = node.dropBefore;
  int granted = node.setup.minutes;
  switch (node.setup.kind) {
    case DropKind::kDoorSys: {
      auto lines = CrLfLines(after);
      ASSERT_EQ(lines.size(), 31u) << after;  // the long form comes back as 31 lines
      EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
      EXPECT_EQ(lines[0], "COM1:");
      // The door writes numbers with a blank on each side and pads text fields with blanks.
      EXPECT_EQ(lines[1], " 38400 ");
      EXPECT_EQ(lines[5], "Y");
      EXPECT_EQ(lines[6], "N");
      EXPECT_EQ(lines[9], "Jo Caller");
      EXPECT_EQ(lines[10], "Springfield, OR         ");
      int left = std::atoi(lines[18].c_str());
      EXPECT_TRUE(MinutesLeftFits(left, granted)) << lines[18];
      // The seconds must be exactly the minutes times 60: 28 minutes gives " 28 " and " 1680 ".
      EXPECT_EQ(lines[18], " " + std::to_string(left) + " ");
      EXPECT_EQ(lines[17], " " + std::to_string(left * 60) + " ");
      EXPECT_EQ(lines[19], node.setup.ansi ? "GR" : "NG");
      EXPECT_EQ(lines[30], " 9999 ");
      break;
    }
    case DropKind::kCallinfo: {
      auto lines = CrLfLines(after);
      ASSERT_EQ(lines.size(), 31u) << after;
      EXPECT_EQ(lines[0], "JO CALLER");
      EXPECT_EQ(lines[1], " 3 ");
      int left = std::atoi(lines[4].c_str());
      EXPECT_TRUE(MinutesLeftFits(left, granted)) << lines[4];
      EXPECT_EQ(lines[5], node.setup.ansi ? "COLOR" : "MONO");
      EXPECT_EQ(lines[18], "EXPERT");
      EXPECT_EQ(lines[26], " 8");
      // A call whose carrier was lost counts as local from then on.
      EXPECT_EQ(lines[27], carrierLost ? "LOCAL" : "REMOTE");
      EXPECT_EQ(lines[28], "COM1");
      EXPECT_EQ(lines[30], "line 31");
      break;
    }
    case DropKind::kDorinfo: {
      auto lines = CrLfLines(after);
      ASSERT_EQ(lines.size(), 12u) << after;
      EXPECT_EQ(lines[3], "COM1");
      EXPECT_EQ(lines[4], "38400 BAUD,N,8,1");
      EXPECT_EQ(lines[6], "JO");
      EXPECT_EQ(lines[8], "SPRINGFIELD, OR         ");
      EXPECT_EQ(lines[9], node.setup.ansi ? " 1 " : " 0 ");
      EXPECT_EQ(lines[10], " 100 ");
      int left = std::atoi(lines[11].c_str());
      EXPECT_TRUE(MinutesLeftFits(left, granted)) << lines[11];
      break;
    }
    case DropKind::kPcb14: {
      ASSERT_EQ(after.size(), before.size());
      // The flags as flag text: "-1" on, "0" and a blank off.
      EXPECT_EQ(after.substr(0, 9), "-10 -10  ");
      EXPECT_EQ(WordAt(after, 78), 5);  // no chat: the credit stays as it was
      for (std::size_t i = 9; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << "byte " << i;
      break;
    }
    case DropKind::kPcb12: {
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after.substr(0, 10), "-10 -10   ");
      float seconds;
      std::memcpy(&seconds, after.data() + 76, sizeof seconds);
      EXPECT_TRUE(MinutesLeftFits(seconds / 60, granted)) << seconds;
      // The seconds must be a whole number of minutes: 1740.0 passes, 1745.0 fails.
      EXPECT_EQ(seconds, static_cast<int>(seconds / 60) * 60.0f);
      for (std::size_t i = 10; i < after.size(); ++i) {
        // Past the first 10 bytes, the float at 76-79 is the only part allowed to change.
        if (i >= 76 && i < 80) continue;
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
      }
      break;
    }
  }
}
