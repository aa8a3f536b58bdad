/*
 * Tests the writers that put the door's changes back into the drop file the board passed in. Each
 * round trip loads a fixture, parsing it directly for a remote call or through the whole reader
 * for a local one, plays the same call with PlayTheCall, writes the file back and compares it with
 * an expected fixture, byte for byte and line by line. Other tests pin single fields, the DOOR.SYS
 * graphics and time lines and the PCBOARD.SYS flag bytes and time left, and how writing behaves
 * when the file is gone, shortened, differently cased or has set permissions. Any reader or writer
 * run through RunUntilExit is expected to give -1000.
 */
#include "kit/startup/drop_writers.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "kit/startup/door_helpers.h"
#include "kit/startup/drop_files.h"
#include "kit/startup/drop_readers.h"
#include "kit/terminal/key_input.h"
#include "startup/drop_support.h"

namespace {

using Reader = void (*)(const std::string&, const std::string&);
using Writer = void (*)();

// Splits at each CR LF; a final CR LF adds no empty line, an empty text gives no lines, and a text
// with no line end gives one line.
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

class DropWriterTest : public DropFileTest {
 protected:
  // What happens between reading and writing back in every round trip: the
  // clock moves on 15 minutes, 4 of them in a chat that the caller gets back,
  // the sysop sets exit-after-call and toggles the printer.
  void PlayTheCall() {
    fake.clock.Set(10, 15, 0);
    door.endMinute += 4;
    door.timeAdjust += 4;
    // The sysop-next flag is cleared, so only the exit letter applies.
    door.sysopNext = 0;
    door.exitAfterCall = -1;
    door.printerOn = door.printerOn == -1 ? 0 : -1;
  }
};

// --- Round trips of the text files ----------------------------------------

struct TextRoundTrip {
  const char* fixture;
  const char* expected;
  const char* fileName;
  const char* type;
  DropFileParser parse;  // remote calls: the parse step and the clock
  Reader reader;         // local calls: the whole frame
  Writer writer;
  // True when the fixture is a remote call, read with the parse step.
  bool remote;
};

void PrintTo(const TextRoundTrip& c, std::ostream* os) { *os << c.fixture; }

class TextRoundTripTest : public DropWriterTest, public ::testing::WithParamInterface<TextRoundTrip> {};

TEST_P(TextRoundTripTest, ComesBackAsTheBbsWroteItWithTheCallsChanges) {
  const TextRoundTrip& c = GetParam();
  UseDropFile(c.fileName, DropFixture(c.fixture));
  door.bbsType = c.type;
  if (c.remote) {
    // Data bits are set before parsing.
    door.dataBits = 8;
    ASSERT_EQ(c.parse(DropFixture(c.fixture)), "");
    StartCallerClock();
  } else {
    ASSERT_EQ(RunUntilExit([&] { c.reader("", ""); }), -1000);
  }
  // A connect speed of 1 marks a local call.
  EXPECT_EQ(door.connectSpeed != 1, c.remote);
  PlayTheCall();
  ASSERT_EQ(RunUntilExit(c.writer), -1000);
  std::string written = ReadFile(c.fileName);
  std::string expected = DropFixture(c.expected);
  EXPECT_EQ(written, expected);
  // Line by line, so that a difference is easy to find.
  std::vector<std::string> got = SplitCrLf(written), want = SplitCrLf(expected);
  // The lines are compared up to the shorter list, then the counts.
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  EXPECT_EQ(got.size(), want.size());
}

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
      std::string name = info.param.fixture;
      // Characters other than letters and digits become underscores, since test names allow only
      // those.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(DropWriterTest, DoorSysOf52LinesComesBackWith31) {
  // A 52-line DOOR.SYS is written back as 31 lines.
  EXPECT_EQ(SplitCrLf(DropFixture("door52_remote.sys")).size(), 52u);
  EXPECT_EQ(SplitCrLf(DropFixture("door52_remote.expected")).size(), 31u);
}

TEST_F(DropWriterTest, CallinfoOfMoreThan40LinesKeepsEveryLine) {
  EXPECT_EQ(SplitCrLf(DropFixture("callinfo_remote.bbs")).size(), 45u);
  EXPECT_EQ(SplitCrLf(DropFixture("callinfo_remote.expected")).back(), "EXTRA 45");
}

// --- DOOR.SYS line 20 -------------------------------------------------------

TEST_F(DropWriterTest, DoorSysGraphicsLineKeepsTheLaterLinesInPlace) {
  // The third line is swapped for each data-bits value; 7 bits with mode 0 gives "7E", 8, 0 or an
  // empty line with mode 0 gives "NG", and mode 1 gives "GR" whatever the bits.
  struct Case {
    const char* dataBitsLine;
    float graphicsMode;
    const char* line20;
  } cases[] = {{"8", 1, "GR"}, {"7", 1, "GR"}, {"7", 0, "7E"}, {"8", 0, "NG"}, {"0", 0, "NG"}, {"", 0, "NG"}};
  for (const auto& c : cases) {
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
  // Only the bytes at offsets 0 to 8 and the two-byte credit at 78 change.
  std::string original = Pcb14Record();
  UseDropFile("PCBOARD.SYS", original);
  door.bbsType = "PCB14";
  ASSERT_EQ(ParsePcboard14(original), "");
  StartCallerClock();
  PlayTheCall();
  WritePcboard14();

  std::string expected = original;
  PutText(expected, 0, "-1-1-10 ");   // printer toggled on, alarm off as "0 "
  PutText(expected, 8, "X");
  PutLittleEndian(expected, 78, 5 + 4, 2);  // the old credit plus the chat
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), expected);
}

TEST_F(DropWriterTest, Pcboard14SysopLetter) {
  struct Case {
    float next, exitAfter;
    char letter;
  } cases[] = {{-1, 0, 'N'}, {0, -1, 'X'}, {0, 0, ' '}};
  for (const auto& c : cases) {
    std::string original = Pcb14Record();
    // A different byte at 8 makes each case prove that the writer sets it.
    original[8] = 'Q';
    UseDropFile("PCBOARD.SYS", original);
    ASSERT_EQ(ParsePcboard14(original), "");
    door.sysopNext = c.next;
    door.exitAfterCall = c.exitAfter;
    WritePcboard14();
    EXPECT_EQ(ReadFile("PCBOARD.SYS")[8], c.letter);
  }
}

TEST_F(DropWriterTest, Pcboard14KeepsBytesBeyondTheRecord) {
  std::string original = Pcb14Record() + "TRAILER";
  UseDropFile("PCBOARD.SYS", original);
  ASSERT_EQ(ParsePcboard14(original), "");
  WritePcboard14();
  std::string written = ReadFile("PCBOARD.SYS");
  // The record is 128 bytes; the trailer after it is kept, and with no call played every byte from
  // 9 on is unchanged.
  EXPECT_EQ(written.size(), original.size());
  EXPECT_EQ(written.substr(128), "TRAILER");
  EXPECT_EQ(written.substr(9), original.substr(9));
}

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
  // 45 minutes allowed, 15 used, 4 of chat and the 4 credit: 38 minutes, 2280 seconds.
  PutFloat(expected, 76, (45 - 15 + 4 + 4) * 60.0f);  // minutes left plus the credit, as seconds
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), expected);
}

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
    // Bytes before and after the seconds field stay as they were.
    EXPECT_EQ(written.substr(80), original.substr(80));
    EXPECT_EQ(written.substr(10, 66), original.substr(10, 66));
  }
}

// --- The drop file at closing -----------------------------------------------

TEST_F(DropWriterTest, DropFileGoneAtClosingIsReportedAndClosingGoesOn) {
  struct Case {
    Writer writer;
    const char* name;
  } cases[] = {{WritePcboard12, "PCB12"}, {WritePcboard14, "PCB14"}, {WriteDoorSys, "DOOR.SYS"},
               {WriteCallinfo, "CALLINFO"}, {WriteDorinfo, "DORINFO"}};
  for (const auto& c : cases) {
    // The drop file is missing; the writer still ends with -1000 and does not create it.
    door.dropFilePath = "GONE.SYS";
    EXPECT_EQ(RunUntilExit(c.writer), -1000) << c.name;
    EXPECT_FALSE(FileIsThere("GONE.SYS")) << c.name;
  }
}

TEST_F(DropWriterTest, PcboardCutShortDuringTheCallIsLeftAlone) {
  std::string original = Pcb14Record();
  UseDropFile("PCBOARD.SYS", original);
  ASSERT_EQ(ParsePcboard14(original), "");
  // The file is cut to 100 bytes during the call; the writer leaves it as it finds it.
  WriteFile("PCBOARD.SYS", original.substr(0, 100));
  EXPECT_EQ(RunUntilExit(WritePcboard14), -1000);
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), original.substr(0, 100));
}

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
  // Only the drop file remains in the directory, so no temporary file is left behind.
  EXPECT_EQ(entries, 1);
}

TEST_F(DropWriterTest, DropFileFoundIgnoringLetterCase) {
  // The file is lowercase while the path asks for uppercase.
  WriteFile("door.sys", DropFixture("door31_local.sys"));
  door.dropFilePath = "DOOR.SYS";
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  EXPECT_EQ(door.userName, "SYSOP");
  fake.clock.Set(10, 15, 0);
  WriteDoorSys();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  // The write-back keeps the file's own name instead of adding an uppercase one.
  EXPECT_EQ(names, std::vector<std::string>{"door.sys"});
  EXPECT_EQ(SplitCrLf(ReadFile("door.sys"))[18], " 45 ");
}

}  // namespace
