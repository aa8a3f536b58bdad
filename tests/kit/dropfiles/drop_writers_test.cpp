/*
 * Tests that each drop-file writer hands back the file the reader took in, changed only by what
 * the call did. Each test copies a fixture in as the drop file, fills the shared door state with a
 * parser or a whole reader, and lets `PlayTheCall` move the clock and set the sysop's choices. It
 * then runs the writer and compares the result with an expected fixture, or byte by byte for
 * PCBOARD.SYS records. Reading must come before writing, since the writer works from what was
 * read. Later groups cover a missing or shortened file, a full disk, owner, group and permissions,
 * symbolic links, a node directory the door may not write, and a file name in other letter case.
 */
#include "kit/dropfiles/drop_writers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "driver/window_writer.h"
#include "kit/base/file_exists.h"
#include "kit/base/sysop_log.h"
#include "kit/door/door_reset.h"
#include "kit/door/start_door.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/terminal/key_input.h"
#include "drop_support.h"
#include "support/as_nobody.h"

namespace {

using Reader = void (*)(const std::string&, const std::string&);
using Writer = void (*)();

// Splits on CR LF only, so a lone LF stays inside its line. A final CR LF adds no empty line:
// "A\r\nB\r\n" gives {"A","B"}, while "A\r\n\r\nB" gives {"A","","B"}. A last line without CR LF
// is still kept, and empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The 10:00 clock and sysop names from `DropFileTest`, plus one fixed set of call changes shared
// by every round trip.
class DropWriterTest : public DropFileTest {
 protected:
  // What happens between reading and writing back in every round trip: the
  // clock moves on 15 minutes, 4 of them in a chat that the caller gets back,
  // the sysop sets exit-after-call and toggles the printer.
  void PlayTheCall() {
    fake.clock.Set(10, 15, 0);
    // The 4 chat minutes both push the end of the call back and go into the credit, so both show
    // in what is written back.
    door.endMinute += 4;
    door.timeAdjust += 4;
    // With `sysopNext` at 0 and `exitAfterCall` at -1, the PCBoard sysop letter comes out as 'X'
    // (see `Pcboard14SysopLetter`).
    door.sysopNext = 0;
    door.exitAfterCall = -1;
    // Any value other than -1 becomes -1, so a fixture's 0 turns the printer on.
    door.printerOn = door.printerOn == -1 ? 0 : -1;
  }
};

// --- Round trips of the text files ----------------------------------------

struct TextRoundTrip {
  // `fixture` is read from the dropfiles fixture directory, `expected` is what the write must
  // match, and `fileName` is the scratch name the door reads and writes. `type` goes into
  // `door.bbsType`.
  const char* fixture;
  const char* expected;
  const char* fileName;
  const char* type;
  DropFileParser parse;  // remote calls: the parse step and the clock
  Reader reader;         // local calls: the whole frame
  Writer writer;
  bool remote;
};

// Lets gtest name a failing case by its fixture instead of dumping the struct's bytes.
void PrintTo(const TextRoundTrip& c, std::ostream* os) { *os << c.fixture; }

class TextRoundTripTest : public DropWriterTest, public ::testing::WithParamInterface<TextRoundTrip> {};

TEST_P(TextRoundTripTest, ComesBackAsTheBbsWroteItWithTheCallsChanges) {
  const TextRoundTrip& c = GetParam();
  UseDropFile(c.fileName, DropFixture(c.fixture));
  door.bbsType = c.type;
  // A remote case parses the contents and starts the caller clock itself. A local case runs the
  // whole reader with empty arguments, which is expected to end through `RunUntilExit` with -1000.
  if (c.remote) {
    door.dataBits = 8;
    ASSERT_EQ(c.parse(DropFixture(c.fixture)), "");
    StartCallerClock();
  } else {
    ASSERT_EQ(RunUntilExit([&] { c.reader("", ""); }), -1000);
  }
  // The check expects `connectSpeed` to be exactly 1 for the local fixtures and anything else for
  // the remote ones.
  EXPECT_EQ(door.connectSpeed != 1, c.remote);
  PlayTheCall();
  ASSERT_EQ(RunUntilExit(c.writer), -1000);
  std::string written = ReadFile(c.fileName);
  std::string expected = DropFixture(c.expected);
  // The whole-file check catches differences in line endings; the line loop below only points at
  // where the text differs.
  EXPECT_EQ(written, expected);
  // Line by line, so that a difference is easy to find.
  std::vector<std::string> got = SplitCrLf(written), want = SplitCrLf(expected);
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  // The loop stops at the shorter list, so a missing or extra line only shows here.
  EXPECT_EQ(got.size(), want.size());
}

// Each of the three text formats has a remote and a local fixture, each with its own expected
// write-back.
INSTANTIATE_TEST_SUITE_P(
    DropFiles, TextRoundTripTest,
    ::testing::Values(
        TextRoundTrip{"door52_remote.sys", "door52_remote.expected", "DOOR.SYS", "DOORSYS", ParseDoorSys,
                      ReadDoorSys, WriteDoorSys, true},
        TextRoundTrip{"door31_local.sys", "door31_local.expected", "DOOR.SYS", "DOORSYS", ParseDoorSys,
                      ReadDoorSys, WriteDoorSys, false},
        TextRoundTrip{"callinfo_remote.bbs", "callinfo_remote.expected", "CALLINFO.BBS", "WILDCAT",
                      ParseCallinfo, ReadCallinfo, WriteCallinfo, true},
        TextRoundTrip{"callinfo_local.bbs", "callinfo_local.expected", "CALLINFO.BBS", "WILDCAT",
                      ParseCallinfo, ReadCallinfo, WriteCallinfo, false},
        TextRoundTrip{"dorinfo1_remote.def", "dorinfo1_remote.expected", "DORINFO1.DEF", "RBBS", ParseDorinfo,
                      ReadDorinfo, WriteDorinfo, true},
        TextRoundTrip{"dorinfo1_local.def", "dorinfo1_local.expected", "DORINFO1.DEF", "RBBS", ParseDorinfo,
                      ReadDorinfo, WriteDorinfo, false}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in a case name, so "door52_remote.sys"
      // becomes "door52_remote_sys".
      std::string name = info.param.fixture;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The writer is called directly here, without `RunUntilExit`. A 52-line DOOR.SYS is written back
// as 31 lines, and the last of them still matches the expected fixture's last line.
TEST_F(DropWriterTest, DoorSysOf52LinesComesBackWith31) {
  std::string original = DropFixture("door52_remote.sys");
  ASSERT_EQ(SplitCrLf(original).size(), 52u);
  UseDropFile("DOOR.SYS", original);
  ASSERT_EQ(ParseDoorSys(original), "");
  StartCallerClock();
  WriteDoorSys();
  std::vector<std::string> written = SplitCrLf(ReadFile("DOOR.SYS"));
  ASSERT_EQ(written.size(), 31u);
  EXPECT_EQ(written.back(), SplitCrLf(DropFixture("door52_remote.expected")).back());
}

TEST_F(DropWriterTest, CallinfoOfMoreThan40LinesKeepsEveryLine) {
  std::string original = DropFixture("callinfo_remote.bbs");
  std::vector<std::string> before = SplitCrLf(original);
  ASSERT_EQ(before.size(), 45u);
  UseDropFile("CALLINFO.BBS", original);
  ASSERT_EQ(ParseCallinfo(original), "");
  StartCallerClock();
  WriteCallinfo();
  std::vector<std::string> written = SplitCrLf(ReadFile("CALLINFO.BBS"));
  ASSERT_EQ(written.size(), 45u);
  for (std::size_t n = 30; n <= 45; ++n) EXPECT_EQ(written[n - 1], before[n - 1]) << "line " << n;
  EXPECT_EQ(written.back(), "EXTRA 45");
}

// --- What the door hands back unchanged, and the time it hands back --------

// A local call's round trip with lines of the file changed first: the
// write-back is the fixture's expected one with the matching lines changed,
// byte for byte.
struct ChangedLines {
  // `name` becomes the gtest case name. `in` and `out` are keyed by line number counted from 1.
  const char* name;
  const char* fixture;
  const char* expected;
  const char* fileName;
  Reader reader;
  Writer writer;
  std::map<int, std::string> in;   // lines of the drop file as the BBS wrote it
  std::map<int, std::string> out;  // the same lines as they come back
  // With the default of 10, the 10:15 that `PlayTheCall` set stays in place. Any other hour resets
  // the clock to that hour on the dot.
  int writeHour = 10;              // the clock at closing (the call began at 10:00)
};

void PrintTo(const ChangedLines& c, std::ostream* os) { *os << c.name; }

// Each key must be a line number from 1 to the file's line count. Every line is rejoined with CR
// LF, so a last line that had none gains one.
std::string WithLines(const std::string& file, const std::map<int, std::string>& changes) {
  std::vector<std::string> lines = SplitCrLf(file);
  for (const auto& [n, text] : changes) lines[static_cast<std::size_t>(n - 1)] = text;
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

class ChangedLinesTest : public DropWriterTest, public ::testing::WithParamInterface<ChangedLines> {};

// Unlike the plain round trip, this test does not compare line counts: a difference in count shows
// only in the whole-file check.
TEST_P(ChangedLinesTest, ComeBackAsTheTableSays) {
  const ChangedLines& c = GetParam();
  UseDropFile(c.fileName, WithLines(DropFixture(c.fixture), c.in));
  ASSERT_EQ(RunUntilExit([&] { c.reader("", ""); }), -1000);
  PlayTheCall();
  // The 12:00 cases put the clock two hours after the 10:00 start, past the end of the call.
  if (c.writeHour != 10) fake.clock.Set(c.writeHour, 0, 0);
  ASSERT_EQ(RunUntilExit(c.writer), -1000);
  std::string written = ReadFile(c.fileName);
  std::string expected = WithLines(DropFixture(c.expected), c.out);
  EXPECT_EQ(written, expected);
  std::vector<std::string> got = SplitCrLf(written), want = SplitCrLf(expected);
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

const std::string kQuotedCity = "\"Big\"  Town, ST";
// `kQuotedCity` is 15 characters, and 9 blanks pad it to the 24-character city field the writer
// puts back.
const std::string kQuotedCityField = kQuotedCity + "         ";  // 24 characters

// Blanks in `out` show the number format written back: a number that is not negative gets a blank
// on each side ("40000" comes back as " 40000 "). A negative number keeps its minus sign in place
// of the leading blank ("-40000" comes back as "-40000 ").
INSTANTIATE_TEST_SUITE_P(
    DropFiles, ChangedLinesTest,
    ::testing::Values(
        // Minutes left past the end (a long shell, a stalled line) go back as 0.
        ChangedLines{"DoorSysTimeUsedUp", "door31_local.sys", "door31_local.expected", "DOOR.SYS", ReadDoorSys,
                     WriteDoorSys, {}, {{18, " 0 "}, {19, " 0 "}}, 12},
        ChangedLines{"CallinfoTimeUsedUp", "callinfo_local.bbs", "callinfo_local.expected", "CALLINFO.BBS",
                     ReadCallinfo, WriteCallinfo, {}, {{5, " 0 "}}, 12},
        ChangedLines{"DorinfoTimeUsedUp", "dorinfo1_local.def", "dorinfo1_local.expected", "DORINFO1.DEF",
                     ReadDorinfo, WriteDorinfo, {}, {{12, " 0 "}}, 12},
        // Numbers the door only carries: beyond their field, back as read.
        ChangedLines{"DoorSysNumbersBeyondTheirFields", "door31_local.sys", "door31_local.expected", "DOOR.SYS",
                     ReadDoorSys, WriteDoorSys,
                     {{16, "40000"}, {15, "3000000000"}, {26, "123456789"}, {21, "-40000"}, {28, "70000"}},
                     {{16, " 40000 "}, {15, " 3000000000 "}, {26, " 123456789 "}, {21, "-40000 "}, {28, " 70000 "}}},
        ChangedLines{"CallinfoNumbersBeyondTheirFields", "callinfo_local.bbs", "callinfo_local.expected",
                     "CALLINFO.BBS", ReadCallinfo, WriteCallinfo,
                     {{22, "40000"}, {4, "3000000000"}, {8, "123456789"}, {9, "65535"}, {26, "-40000"}},
                     {{22, " 40000 "}, {4, " 3000000000 "}, {8, " 123456789 "}, {9, " 65535 "}, {26, "-40000 "}}},
        ChangedLines{"DorinfoNumbersBeyondTheirFields", "dorinfo1_local.def", "dorinfo1_local.expected",
                     "DORINFO1.DEF", ReadDorinfo, WriteDorinfo, {{11, "3000000000"}}, {{11, " 3000000000 "}}},
        // Lines read whole: quotes, commas and inner blanks stay.
        ChangedLines{"DoorSysCityReadWhole", "door31_local.sys", "door31_local.expected", "DOOR.SYS", ReadDoorSys,
                     WriteDoorSys, {{11, kQuotedCity}}, {{11, kQuotedCityField}}},
        ChangedLines{"CallinfoCityReadWhole", "callinfo_local.bbs", "callinfo_local.expected", "CALLINFO.BBS",
                     ReadCallinfo, WriteCallinfo, {{3, kQuotedCity}}, {{3, kQuotedCityField}}},
        ChangedLines{"DorinfoLinesReadWhole", "dorinfo1_local.def", "dorinfo1_local.expected", "DORINFO1.DEF",
                     ReadDorinfo, WriteDorinfo,
                     {{1, "\"THE\"  BBS, INC"}, {7, "\"Big\"  JO"}, {8, " O'NEIL,  JR "}, {9, kQuotedCity}},
                     {{1, "\"THE\"  BBS, INC"}, {7, "\"Big\"  JO"}, {8, " O'NEIL,  JR "}, {9, kQuotedCityField}}},
        // A DOS end-of-file mark stuck to the last line is not part of it.
        ChangedLines{"CallinfoEndMarkOnTheLastLine", "callinfo_local.bbs", "callinfo_local.expected",
                     "CALLINFO.BBS", ReadCallinfo, WriteCallinfo, {{29, "COM1\x1A"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- DOOR.SYS line 20 -------------------------------------------------------

TEST_F(DropWriterTest, DoorSysGraphicsLineKeepsTheLaterLinesInPlace) {
  struct Case {
    const char* dataBitsLine;
    float graphicsMode;
    const char* line20;
  } cases[] = {{"8", 1, "GR"}, {"7", 1, "GR"}, {"7", 0, "7E"}, {"8", 0, "NG"}, {"0", 0, "NG"}, {"", 0, "NG"}};
  for (const auto& c : cases) {
    // Resets the shared door state so one case's graphics mode or data bits cannot carry into the
    // next.
    ResetDoorState();
    std::vector<std::string> lines = SplitCrLf(DropFixture("door31_local.sys"));
    lines[2] = c.dataBitsLine;
    std::string file;
    for (const auto& l : lines) file += l + "\r\n";
    UseDropFile("DOOR.SYS", file);
    ASSERT_EQ(ParseDoorSys(file), "");
    door.graphicsMode = c.graphicsMode;
    WriteDoorSys();
    std::vector<std::string> written = SplitCrLf(ReadFile("DOOR.SYS"));
    ASSERT_EQ(written.size(), 31u) << c.dataBitsLine;
    EXPECT_EQ(written[19], c.line20) << c.dataBitsLine << " " << c.graphicsMode;
    EXPECT_EQ(written[20], " 23 ");  // the page length stays on line 21
  }
}

TEST_F(DropWriterTest, DoorSysTimeLinesFollowTheClock) {
  UseDropFile("DOOR.SYS", DropFixture("door31_local.sys"));
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  fake.clock.Set(10, 59, 59);  // one minute of the 60 left
  WriteDoorSys();
  std::vector<std::string> lines = SplitCrLf(ReadFile("DOOR.SYS"));
  EXPECT_EQ(lines[17], " 60 ");
  EXPECT_EQ(lines[18], " 1 ");
}

// --- PCBOARD.SYS ------------------------------------------------------------

TEST_F(DropWriterTest, Pcboard14RoundTripChangesOnlyTheDoorsBytes) {
  // Only bytes 0 to 8 and the credit at 78 to 79 may change. Every other byte, including the
  // pattern bytes `Pcb14Record` never set, must come back as read.
  std::string original = Pcb14Record();
  UseDropFile("PCBOARD.SYS", original);
  door.bbsType = "PCB14";
  ASSERT_EQ(ParsePcboard14(original), "");
  StartCallerClock();
  PlayTheCall();
  WritePcboard14();

  std::string expected = original;
  PutText(expected, 0, "-1-1-10 ");   // printer toggled on, alarm off as "0 "
  // 'X' because `PlayTheCall` set exit-after-call with no sysop-next.
  PutText(expected, 8, "X");
  PutLittleEndian(expected, 78, 5 + 4, 2);  // the old credit plus the chat
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), expected);
}

// A sysop-next of -1 gives 'N', exit-after-call gives 'X', and neither gives a blank. Byte 8
// starts as 'Q', so every case proves the byte was written.
TEST_F(DropWriterTest, Pcboard14SysopLetter) {
  struct Case {
    float next, exitAfter;
    char letter;
  } cases[] = {{-1, 0, 'N'}, {0, -1, 'X'}, {0, 0, ' '}};
  for (const auto& c : cases) {
    std::string original = Pcb14Record();
    original[8] = 'Q';
    UseDropFile("PCBOARD.SYS", original);
    ASSERT_EQ(ParsePcboard14(original), "");
    door.sysopNext = c.next;
    door.exitAfterCall = c.exitAfter;
    WritePcboard14();
    EXPECT_EQ(ReadFile("PCBOARD.SYS")[8], c.letter);
  }
}

// Without `PlayTheCall` nothing changes the credit. Only bytes 0 to 8 may differ, and the 7 bytes
// past the 128-byte record keep both their contents and the file's length.
TEST_F(DropWriterTest, Pcboard14KeepsBytesBeyondTheRecord) {
  std::string original = Pcb14Record() + "TRAILER";
  UseDropFile("PCBOARD.SYS", original);
  ASSERT_EQ(ParsePcboard14(original), "");
  WritePcboard14();
  std::string written = ReadFile("PCBOARD.SYS");
  EXPECT_EQ(written.size(), original.size());
  EXPECT_EQ(written.substr(128), "TRAILER");
  EXPECT_EQ(written.substr(9), original.substr(9));
}

// The PCBoard 12 record holds its time as a float of seconds at byte 76, followed by the two-byte
// sysop field at byte 8.
TEST_F(DropWriterTest, Pcboard12RoundTrip) {
  std::string original = Pcb12Record();
  UseDropFile("PCBOARD.SYS", original);
  door.bbsType = "PCB121";
  ASSERT_EQ(ParsePcboard12(original), "");
  StartCallerClock();
  PlayTheCall();
  WritePcboard12();

  std::string expected = original;
  PutText(expected, 0, "-1-1-10 ");
  PutText(expected, 8, "X ");
  // 45 minutes from the record, less 15 used, plus 4 chat minutes at the end, gives 34 minutes
  // left; the 4-minute credit brings it to 38 minutes, or 2280 seconds.
  PutFloat(expected, 76, (45 - 15 + 4 + 4) * 60.0f);  // minutes left plus the credit, as seconds
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), expected);
}

// The call starts at 10:00 with 45 minutes. At 10:35, 10 minutes are left (600 s); at 10:45 none
// are left; at 10:35 with a credit of 2, 12 minutes are left (720 s).
TEST_F(DropWriterTest, Pcboard12SecondsLeft) {
  struct Case {
    int hour, minute;
    float credit;
    float seconds;
  } cases[] = {
      {10, 35, 0, 600.0f},  // 10 minutes left
      {10, 45, 0, 0.0f},    // time up
      {10, 35, 2, 720.0f},
  };
  for (const auto& c : cases) {
    std::string original = Pcb12Record();
    UseDropFile("PCBOARD.SYS", original);
    fake.clock.Set(10, 0, 0);
    ASSERT_EQ(ParsePcboard12(original), "");
    StartCallerClock();
    fake.clock.Set(c.hour, c.minute, 0);
    door.timeAdjust = c.credit;
    WritePcboard12();
    std::string written = ReadFile("PCBOARD.SYS");
    EXPECT_EQ(FloatAt(written, 76), c.seconds) << c.hour << ":" << c.minute;
    // Only the float at bytes 76 to 79 may change: bytes 10 to 75 and everything from byte 80 on
    // must match.
    EXPECT_EQ(written.substr(80), original.substr(80));
    EXPECT_EQ(written.substr(10, 66), original.substr(10, 66));
  }
}

// --- The drop file at closing -----------------------------------------------

TEST_F(DropWriterTest, DropFileGoneAtClosingIsReportedAndClosingGoesOn) {
  // Each writer, run against a path with no file, is expected to end with -1000 and must not
  // create the file.
  struct Case {
    Writer writer;
    const char* name;
  } cases[] = {{WritePcboard12, "PCB12"}, {WritePcboard14, "PCB14"}, {WriteDoorSys, "DOOR.SYS"},
               {WriteCallinfo, "CALLINFO"}, {WriteDorinfo, "DORINFO"}};
  for (const auto& c : cases) {
    door.dropFilePath = "GONE.SYS";
    EXPECT_EQ(RunUntilExit(c.writer), -1000) << c.name;
    EXPECT_FALSE(FileIsThere("GONE.SYS")) << c.name;
  }
}

// The file is cut to 100 bytes after parsing, shorter than the 128-byte record. The writer is
// expected to leave those 100 bytes exactly as they are.
TEST_F(DropWriterTest, PcboardCutShortDuringTheCallIsLeftAlone) {
  std::string original = Pcb14Record();
  UseDropFile("PCBOARD.SYS", original);
  ASSERT_EQ(ParsePcboard14(original), "");
  WriteFile("PCBOARD.SYS", original.substr(0, 100));
  EXPECT_EQ(RunUntilExit(WritePcboard14), -1000);
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), original.substr(0, 100));
}

// The contents must have changed, so a write really took place, yet the mode stays 0640 and the
// directory holds nothing but the drop file.
TEST_F(DropWriterTest, WriteBackKeepsTheFilesPermissionsAndLeavesNoTemporaryFile) {
  UseDropFile("DORINFO1.DEF", DropFixture("dorinfo1_local.def"));
  ::chmod("DORINFO1.DEF", 0640);
  ASSERT_EQ(RunUntilExit([] { ReadDorinfo("", ""); }), -1000);
  WriteDorinfo();
  struct stat st;
  ASSERT_EQ(::stat("DORINFO1.DEF", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(ReadFile("DORINFO1.DEF"), DropFixture("dorinfo1_local.def"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The disk takes no more bytes: neither a new file nor the old one can take
// the contents. The drop file stays as the BBS wrote it, the sysop is told,
// and the temporary file is gone again.
TEST_F(DropWriterTest, WriteBackThatFailsLeavesTheFileAsItWasAndNoTemporaryFile) {
  // A file-size limit of 0 makes any write that grows a file fail, so neither a new file nor a
  // rewrite of the old one can succeed.
  const std::string original = DropFixture("door31_local.sys");
  UseDropFile("DOOR.SYS", original);
  // The windows are set up so that the failure message lands on the fake screen, where the checks
  // below read it.
  ResetWindows();
  DefineDoorWindows();
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  PlayTheCall();
  const std::string log = SysopLogPath();
  // The sysop log path is emptied for the failing write and restored afterwards.
  SetSysopLogPath("");
  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit full = before;
  full.rlim_cur = 0;
  // Ignoring SIGXFSZ turns an over-limit write into an error return instead of the signal's
  // default action, which ends the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  int ended = RunUntilExit(WriteDoorSys);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  SetSysopLogPath(log);
  EXPECT_EQ(ended, -1000);
  EXPECT_EQ(ReadFile("DOOR.SYS"), original);
  std::string row;
  // The low byte of each cell in row 0 is its character, and the high byte is its colour
  // attribute.
  for (int column = 0; column < 80; ++column) row += static_cast<char>(fake.video.CellAt(0, column) & 0xFF);
  // Trailing blanks and NUL cells are cut off before comparing the message text.
  EXPECT_EQ(row.substr(0, row.find_last_not_of(std::string(" \0", 2)) + 1), "Could not write back ( DOOR.SYS )!");
  EXPECT_EQ(fake.video.CellAt(0, 0) >> 8, 0x0C);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"DOOR.SYS"});
}

// `chown` to another owner is expected to succeed, so the test needs the right to give files away.
// The rewrite must keep owner 1234 and group 5678 and still match the expected contents.
TEST_F(DropWriterTest, WriteBackKeepsTheOwnerAndGroup) {
  UseDropFile("DOOR.SYS", DropFixture("door31_local.sys"));
  ASSERT_EQ(::chown("DOOR.SYS", 1234, 5678), 0);
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  PlayTheCall();
  WriteDoorSys();
  struct stat st;
  ASSERT_EQ(::stat("DOOR.SYS", &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(ReadFile("DOOR.SYS"), DropFixture("door31_local.expected"));
}

// The BBS names its drop file through a symbolic link: the file it points
// to is written, and the link stays.
TEST_F(DropWriterTest, SymbolicLinkStaysAndItsFileIsWritten) {
  // The link's relative target resolves from the current directory, where the link itself sits.
  std::filesystem::create_directories("bbs/node1");
  WriteFile("bbs/node1/DOOR.SYS", DropFixture("door31_local.sys"));
  std::filesystem::create_symlink("bbs/node1/DOOR.SYS", "DOOR.SYS");
  door.dropFilePath = "DOOR.SYS";
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  PlayTheCall();
  WriteDoorSys();
  EXPECT_TRUE(std::filesystem::is_symlink("DOOR.SYS"));
  EXPECT_EQ(std::filesystem::read_symlink("DOOR.SYS"), "bbs/node1/DOOR.SYS");
  EXPECT_EQ(ReadFile("bbs/node1/DOOR.SYS"), DropFixture("door31_local.expected"));
  // The node directory holds only the target file, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("bbs/node1"), {}), 1);
}

// --- A door that may not write the BBS's node directory --------------------

struct LockedNode {
  const char* name;
  mode_t directoryMode;  // the node directory, owned by the BBS (root)
  mode_t fileMode;       // the drop file, owned by the BBS
  bool throughLink;      // the configuration names a link to the drop file
  bool writtenBack;      // false: the door may not write the file at all
  const char* logged;    // what the sysop's log says
};

void PrintTo(const LockedNode& c, std::ostream* os) { *os << c.name; }

class LockedNodeTest : public DropWriterTest, public ::testing::WithParamInterface<LockedNode> {};

// The node directory and drop file belong to the test's user (owner 0 is checked below); only the
// write itself runs as the unprivileged user through `AsNobody`.
TEST_P(LockedNodeTest, DropFileComesBackAsFarAsTheDoorMayWriteIt) {
  const LockedNode& c = GetParam();
  const std::string original = DropFixture("door31_local.sys");
  // The door's own directory and log; the node directory is the BBS's.
  ASSERT_EQ(::chmod(".", 0777), 0);
  const std::string log = SysopLogPath();
  SetSysopLogPath("sysop.log");
  std::filesystem::create_directory("node1");
  WriteFile("node1/DOOR.SYS", original);
  ASSERT_EQ(::chmod("node1/DOOR.SYS", c.fileMode), 0);
  ASSERT_EQ(::chmod("node1", c.directoryMode), 0);
  std::string path = "node1/DOOR.SYS";
  if (c.throughLink) {
    std::filesystem::create_symlink("node1/DOOR.SYS", "door.lnk");
    path = "door.lnk";
  }
  door.dropFilePath = path;
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  PlayTheCall();
  // The door's own link (only such a link is followed), for the door's user
  // who writes it back.
  if (c.throughLink) {
    // 65534 is the user and group the link is handed to, matching the write that `AsNobody` runs
    // as.
    ASSERT_EQ(::lchown("door.lnk", 65534, 65534), 0);
  }

  // `AsNobody` is expected to return 0 when the write finishes.
  EXPECT_EQ(AsNobody([] {
    WriteDoorSys();
    return std::string();
  }),
            0);
  SetSysopLogPath(log);
  std::string after = ReadFile("node1/DOOR.SYS");
  EXPECT_EQ(after, c.writtenBack ? DropFixture("door31_local.expected") : original);
  struct stat st;
  ASSERT_EQ(::stat("node1/DOOR.SYS", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // Whether or not the write went through, the file must keep owner 0 and its mode.
  EXPECT_EQ(st.st_mode & 07777, c.fileMode);
  if (c.throughLink) {
    EXPECT_TRUE(std::filesystem::is_symlink("door.lnk"));
  }
  // No temporary file stays in the node directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("node1")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"DOOR.SYS"});
  std::string logged = ReadFile("sysop.log");
  EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  // Exactly one newline means the sysop's log got a single line for the whole write-back.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, LockedNodeTest,
    ::testing::Values(
        // The BBS's file: a new file of the door's user may not stand in
        // for it, so it is rewritten in place however the directory is.
        LockedNode{"DirectoryLockedFileWritable", 0755, 0666, false, true,
                   "( node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and group."},
        LockedNode{"StickyDirectoryFileWritable", 01777, 0666, false, true,
                   "( node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and group."},
        LockedNode{"DirectoryWritableFileWritable", 0777, 0666, false, true,
                   "( node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and group."},
        LockedNode{"LinkIntoALockedDirectory", 0755, 0666, true, true,
                   "( door.lnk ) was rewritten in place: a new file could not take the file's owner and group."},
        // A file the door may not write is left, whoever may write the
        // directory.
        LockedNode{"DirectoryAndFileLocked", 0755, 0644, false, false,
                   "Could not write back ( node1/DOOR.SYS ): the door may not write the file (Permission denied)."},
        LockedNode{"StickyDirectoryFileLocked", 01777, 0644, false, false,
                   "Could not write back ( node1/DOOR.SYS ): the door may not write the file (Permission denied)."},
        LockedNode{"DirectoryWritableFileLocked", 0777, 0644, false, false,
                   "Could not write back ( node1/DOOR.SYS ): the door may not write the file (Permission denied)."}),
    [](const auto& info) { return std::string(info.param.name); });

// The configured name is upper case, but only "door.sys" exists. The reader must find it, and the
// writer must write to it rather than create a second file.
TEST_F(DropWriterTest, DropFileFoundIgnoringLetterCase) {
  WriteFile("door.sys", DropFixture("door31_local.sys"));
  door.dropFilePath = "DOOR.SYS";
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  EXPECT_EQ(door.userName, "SYSOP");
  fake.clock.Set(10, 15, 0);
  WriteDoorSys();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"door.sys"});
  EXPECT_EQ(SplitCrLf(ReadFile("door.sys"))[18], " 45 ");
}

}  // namespace
