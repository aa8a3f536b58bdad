/*
 * Checks how the cheat viewer reads the catalogue: game1.dat holds one record per line (stored
 * start, title, stored length), game2.dat the encoded text lines. The list, lookup and copy
 * functions run over TextReader strings built by StoredLines and Record. FaultCases feeds both
 * those direct calls and ShowCheat on a simulated line, and for the latter the caller's bytes, the
 * sysop's screen rows and the sysop log are compared. The last fixtures check when the work file
 * cheat.$$$ is left untouched.
 */
#include "app/cheat_viewer.h"

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_file.h"
#include "support/as_nobody.h"
#include "support/kit_fixture.h"

namespace {

// A text file of n lines "line 1" .. "line n", stored encoded.
std::string StoredLines(int n) {
  // Each line is encoded as the catalogue stores it before its CR LF is added, so line k of the
  // file decodes to "line k".
  std::string texts;
  for (int i = 1; i <= n; ++i) texts += EncodeCatalogText("line " + std::to_string(i)) + "\r\n";
  return texts;
}

// %g drops trailing zeros, so 4 is written as 4 and 4.5 as 4.5; the length is lineCount times
// kCatalogLengthFactor, so one line stores exactly that factor.
std::string Record(double storedStart, const std::string& title, double lineCount) {
  char start[32], length[32];
  std::snprintf(start, sizeof start, "%g", storedStart);
  std::snprintf(length, sizeof length, "%g", lineCount * kCatalogLengthFactor);
  return std::string(start) + "," + title + "," + length + "\r\n";
}

TEST(CheatListTest, ThreeRecordsListAsThreeNumberedLinesWithTitlesCutTo41) {
  std::string longTitle(50, 'L');
  // The quoted title is listed without its quotes and keeps its comma; the 50-character title is
  // cut to 41.
  TextReader index(Record(4, "Doom", 2) + Record(24, "\"Quake, Arena\"", 1) + Record(50, longTitle, 1));
  std::string expected = "  1 Doom" + std::string(37, ' ') + "\r\n";
  expected += "  2 Quake, Arena" + std::string(41 - 12, ' ') + "\r\n";
  expected += "  3 " + std::string(41, 'L') + "\r\n";
  EXPECT_EQ(CheatListText(index), expected);
}

TEST(CheatListTest, ABlankIndexLineKeepsItsNumberSoListAndShowAgree) {
  TextReader index(Record(4, "Doom", 1) + "\r\n" + Record(3, "Myst", 1));
  std::string list = CheatListText(index);
  EXPECT_EQ(list, "  1 Doom" + std::string(37, ' ') + "\r\n  3 Myst" + std::string(37, ' ') + "\r\n");
}

TEST(FindCheatRecordTest, NumbersOneAndBelowAndTextReadTheFirstRecord) {
  // Zero, negatives, text and a fraction of one each read the first record rather than failing.
  for (std::string answer : {"1", "0", "-3", "x", "1.9"}) {
    TextReader index(Record(4, "Doom", 1) + Record(8, "Myst", 1));
    CatalogRecord record;
    std::string detail;
    EXPECT_EQ(FindCheatRecord(index, NumericValue(answer), record, detail), CheatFault::kNone) << answer;
    EXPECT_EQ(record.title, "Doom") << answer;
  }
  TextReader index(Record(4, "Doom", 1) + Record(8, "Myst", 1));
  CatalogRecord record;
  std::string detail;
  EXPECT_EQ(FindCheatRecord(index, 2, record, detail), CheatFault::kNone);
  EXPECT_EQ(record.title, "Myst");
}

TEST(CopyCheatTextTest, AFourCharacterTitleWithStoredStart40StartsAtLine10) {
  TextReader texts(StoredLines(12));
  CatalogRecord record{40, "Abcd", 2.0 * kCatalogLengthFactor};
  std::string cheat, detail;
  ASSERT_EQ(CopyCheatText(texts, record, cheat, detail), CheatFault::kNone);
  EXPECT_EQ(cheat, "line 10\r\nline 11\r\n");
}

TEST(CopyCheatTextTest, CountsThatAreNotWholeCountTheirWholePart) {
  TextReader texts(StoredLines(12));
  // start 4.5 skips 3 lines; 2.5 lines give 2.
  CatalogRecord record{9, "ab", 2.5 * kCatalogLengthFactor};
  std::string cheat, detail;
  ASSERT_EQ(CopyCheatText(texts, record, cheat, detail), CheatFault::kNone);
  EXPECT_EQ(cheat, "line 4\r\nline 5\r\n");
}

TEST(CheatListTest, ADosEndOfFileMarkEndsTheIndex) {
  const std::string two = Record(4, "Doom", 1) + Record(8, "Myst", 1);
  const std::string listed = "  1 Doom" + std::string(37, ' ') + "\r\n  2 Myst" + std::string(37, ' ') + "\r\n";
  std::string lastRecord = Record(8, "Myst", 1);
  lastRecord.resize(lastRecord.size() - 2);  // no line end, the mark stuck to it
  // Byte 26 ends the index whether it stands alone, before a line end, before further records or
  // stuck to the last record; each form lists, finds and misses record 3 alike.
  for (const std::string& index : {two + "\x1a", two + "\x1a\r\n", two + "\x1a" + Record(12, "Junk", 1),
                                   Record(4, "Doom", 1) + lastRecord + "\x1a"}) {
    TextReader list(index);
    EXPECT_EQ(CheatListText(list), listed) << index;
    TextReader find(index);
    CatalogRecord record;
    std::string detail;
    EXPECT_EQ(FindCheatRecord(find, 2, record, detail), CheatFault::kNone) << index;
    EXPECT_EQ(record.title, "Myst");
    // The length before the stuck mark must still read as one line's worth.
    EXPECT_EQ(record.storedLength, kCatalogLengthFactor);
    TextReader beyond(index);
    EXPECT_EQ(FindCheatRecord(beyond, 3, record, detail), CheatFault::kNoSuchCheat) << index;
  }
  long cheats = 0, lines = 0;
  // The mark also ends game2.dat for CheckCatalog, which finds no problem and counts only what
  // stands before it.
  EXPECT_TRUE(CheckCatalog(two + "\x1a", StoredLines(2) + "\x1a", cheats, lines).empty());
  EXPECT_EQ(cheats, 2);
  EXPECT_EQ(lines, 2);
}

struct FaultCase {
  const char* name;
  std::string index;
  std::string texts;
  const char* cheatNumber;
  CheatFault fault;
  const char* detail;     // the line the sysop sees
  const char* callerText;  // what the caller is told
};

std::vector<FaultCase> FaultCases() {
  const char* entry = "That cheat's entry is damaged - Please report to sysop!";
  const char* text = "That cheat's text is damaged - Please report to sysop!";
  std::string undecodable = EncodeCatalogText("line 1") + "\r\nab" + static_cast<char>(254) + "\r\n";
  return {
      {"number beyond the last", Record(4, "Doom", 1) + Record(8, "Myst", 1), StoredLines(3), "3",
       CheatFault::kNoSuchCheat, "game1.dat has no line 3", "There is no cheat with that number."},
      {"empty index", "", StoredLines(3), "1", CheatFault::kNoSuchCheat, "game1.dat has no line 1",
       "There is no cheat with that number."},
      {"blank record line", Record(4, "Doom", 1) + "\r\n" + Record(4, "Doom", 1), StoredLines(3), "2",
       CheatFault::kDamagedRecord, "game1.dat line 2 lacks an item (start, title, length)", entry},
      {"empty unquoted title", "4,,3\r\n", StoredLines(3), "1", CheatFault::kEmptyTitle,
       "game1.dat line 1 has an empty title", entry},
      {"empty quoted title", Record(4, "Doom", 1) + "4,\"\",3\r\n", StoredLines(3), "2", CheatFault::kEmptyTitle,
       "game1.dat line 2 has an empty title", entry},
      {"missing length", "4,Doom\r\n", StoredLines(3), "1", CheatFault::kDamagedRecord,
       "game1.dat line 1 lacks an item (start, title, length)", entry},
      {"text ends inside the cheat", Record(8, "Doom", 3), StoredLines(3), "1", CheatFault::kTextTooShort,
       "game2.dat ends before line 4 of \"Doom\"", text},
      {"text ends before the cheat", Record(40, "Doom", 1), StoredLines(3), "1", CheatFault::kTextTooShort,
       "game2.dat ends before line 4 of \"Doom\"", text},
      {"text ends at a DOS end-of-file mark", Record(8, "Doom", 2), StoredLines(2) + "\x1a" + StoredLines(3), "1",
       CheatFault::kTextTooShort, "game2.dat ends before line 3 of \"Doom\"", text},
      {"undecodable character", Record(4, "Doom", 2), undecodable, "1", CheatFault::kUndecodable,
       "game2.dat line 2 column 3: a character that does not decode", text},
  };
}

TEST(CheatFaultTest, ADamagedCatalogueGivesAFaultNamingTheLine) {
  for (const FaultCase& c : FaultCases()) {
    TextReader index(c.index);
    TextReader texts(c.texts);
    CatalogRecord record;
    std::string cheat, detail;
    // The copy runs only when the lookup found a record, so a record fault keeps the lookup's
    // detail.
    CheatFault fault = FindCheatRecord(index, NumericValue(c.cheatNumber), record, detail);
    if (fault == CheatFault::kNone) fault = CopyCheatText(texts, record, cheat, detail);
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_EQ(detail, c.detail) << c.name;
    EXPECT_EQ(CheatFaultText(fault), c.callerText) << c.name;
  }
}

// A caller on the line asks for a cheat of a damaged catalogue.
class CheatFaultOnTheLineTest : public KitTest {
 protected:
  // The log path is saved and later restored, so this fixture's sysop.log does not leak into other
  // tests.
  CheatFaultOnTheLineTest() : previousLog_(SysopLogPath()) { SetSysopLogPath("sysop.log"); }
  ~CheatFaultOnTheLineTest() override { SetSysopLogPath(previousLog_); }

  // Runs body with the caller typing keys, one whenever the door has
  // taken the last; what the caller received.
  std::string CallerRun(const std::string& keys, const std::function<void()>& body) {
    std::string caller;
    std::size_t next = 0;
    // Runs while the door waits: it gathers what the door sent, and types the next key only when
    // nothing is waiting unread and no error came back, so keys arrive one at a time.
    duringWait = [&] {
      caller += Line().At(0x3F8).transmitted;
      Line().At(0x3F8).transmitted.clear();
      int count = 0, error = 0;
      GetReceiveCount(1, count, error);
      if (error == 0 && count == 0 && next < keys.size()) CallerTypes(keys.substr(next++, 1));
    };
    EXPECT_EQ(RunUntilExit(body), -1000);
    // The hook captures caller, next and keys by reference, so it is cleared before they go out of
    // scope.
    duringWait = nullptr;
    caller += Line().At(0x3F8).transmitted;
    Line().At(0x3F8).transmitted.clear();
    return caller;
  }

  // The caller's bytes from the fault message on: the message in light
  // red, then the pause in yellow.
  static std::string FaultSeen(const std::string& callerText) {
    return "\x1b[1;31;40m" + callerText + "\r\n\x1b[1;33;40mPress ENTER to continue...";
  }

  // The local row that shows text, or 0.
  int RowShowing(const std::string& text) {
    // rfind(text, 0) matches only at a row's start; the first of rows 1 to 23 that begins with
    // text wins.
    for (int row = 1; row <= 23; ++row)
      if (ScreenRow(row).rfind(text, 0) == 0) return row;
    return 0;
  }

  std::string previousLog_;
};

TEST_F(CheatFaultOnTheLineTest, EachFaultIsShownInLightRedWithTheSysopsLineAndAPause) {
  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    // The caller restarts and the log is removed for each case, so the log search can only find
    // this case's line.
    StartRemoteCaller(1);
    std::filesystem::remove("sysop.log");
    WriteFile("game1.dat", c.index);
    WriteFile("game2.dat", c.texts);
    // The number and ENTER answer the cheat question; the second ENTER answers the pause.
    std::string caller = CallerRun(std::string(c.cheatNumber) + "\r\r", [] { ShowCheat(); });
    std::size_t at = caller.find("\x1b[1;31;40m");
    ASSERT_NE(at, std::string::npos) << caller;
    std::string seen = FaultSeen(c.callerText);
    EXPECT_EQ(caller.substr(at, seen.size()), seen);
    // Between the cleared screen and the message the caller got nothing.
    EXPECT_EQ(caller.substr(at - 1, 1), "\f");
    // The sysop's line stands under the caller's message, light red on black.
    int row = RowShowing(c.callerText);
    ASSERT_GT(row, 0);
    // The padding assumes each detail fits one 80-column row.
    EXPECT_EQ(ScreenRow(row + 1), c.detail + std::string(80 - std::string(c.detail).size(), ' '));
    EXPECT_EQ(AttributeAt(row + 1, 1), 0x0C);
    EXPECT_EQ(ScreenRow(row + 2).rfind("Press ENTER to continue...", 0), 0u);
    EXPECT_NE(ReadFile("sysop.log").find(std::string(c.detail) + "\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("cheat.$$$"));
  }
}

TEST_F(CheatFaultOnTheLineTest, AWorkFileThatCannotBeWrittenIsACatalogueFault) {
  // The door runs without the right to write its directory (the tests run
  // as root, who may write anywhere, so the door's side drops to nobody).
  WriteFile("game1.dat", Record(4, "Doom", 1));
  WriteFile("game2.dat", StoredLines(1));
  std::filesystem::create_directory("logs");
  // Others cannot write the directory, so nobody cannot create the work file there, while logs
  // stays writable for the sysop log.
  std::filesystem::permissions(".", std::filesystem::perms(0755));
  std::filesystem::permissions("logs", std::filesystem::perms(0777));
  std::string seen;
  pid_t door = 0;
  // The lambda's result comes back through seen, and door gets the process number the work file's
  // name uses. The result packs four parts split by NUL bytes: the caller's bytes, the fault row,
  // up to four rows below it (never past 23) and the first of those rows' attribute.
  int exitCode = AsNobody(
      [this] {
        SetSysopLogPath("logs/sysop.log");
        StartRemoteCaller(1);
        std::string caller = CallerRun("\r", [] { ListCheats(); });
        int row = RowShowing("The cheat file could not be written");
        std::string below;  // the rows under the caller's message
        for (int next = row + 1; row > 0 && next <= std::min(row + 4, 23); ++next) below += ScreenRow(next);
        return caller + '\0' + std::to_string(row) + '\0' + below + '\0' +
               std::to_string(row > 0 ? AttributeAt(row + 1, 1) : 0);
      },
      &seen, &door);
  ASSERT_EQ(exitCode, 0);
  std::vector<std::string> parts;
  // The last find gives npos, so the last part runs to the end and the loop stops.
  for (std::size_t from = 0;;) {
    std::size_t to = seen.find('\0', from);
    parts.push_back(seen.substr(from, to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  ASSERT_EQ(parts.size(), 4u);
  const std::string& caller = parts[0];
  std::size_t at = caller.find("\x1b[1;31;40m");
  ASSERT_NE(at, std::string::npos) << caller;
  std::string expected = FaultSeen("The cheat file could not be written - Please report to sysop!");
  EXPECT_EQ(caller.substr(at, expected.size()), expected);
  // The name the work file would have had: the door's process number, a
  // dash and random letters.
  const std::string log = ReadFile("logs/sysop.log");
  const std::string front = "The cheat work file cheat" + std::to_string(door) + "-";
  std::size_t named = log.find(front);
  ASSERT_NE(named, std::string::npos) << log;
  std::size_t nameEnd = log.find(".$$$ ", named);
  // Exactly twelve characters stand between the dash and .$$$.
  ASSERT_EQ(nameEnd, named + front.size() + 12) << log;
  // nameEnd + 4 takes in .$$$, then the detail adds the current directory and the system's
  // message.
  std::string detail = log.substr(named, nameEnd + 4 - named) + " cannot be written in " +
                       std::filesystem::current_path().string() + ": Permission denied";
  ASSERT_GT(std::stoi(parts[1]), 0) << "no fault message on the local screen";
  // The sysop's line (it may run over more than one row), light red on
  // black, then the pause.
  std::size_t rows = (detail.size() + 79) / 80;
  const std::string& below = parts[2];
  ASSERT_GE(below.size(), (rows + 1) * 80);
  EXPECT_EQ(below.substr(0, rows * 80), detail + std::string(rows * 80 - detail.size(), ' '));
  // 12 is 0x0C, light red on black as in the other fault test.
  EXPECT_EQ(parts[3], "12");
  EXPECT_EQ(below.substr(rows * 80, 26), "Press ENTER to continue...");
  EXPECT_NE(ReadFile("logs/sysop.log").find(detail + "\n"), std::string::npos) << ReadFile("logs/sysop.log");
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().rfind("cheat", 0), std::string::npos) << entry.path();
}

class CheatFlowTest : public KitTest {
 protected:
  CheatFlowTest() { StartLocalCaller(1); }  // keys come from the sysop's keyboard
};

TEST_F(CheatFlowTest, EnterAloneAtTheCheatQuestionLeavesTheWorkFileUntouched) {
  WriteFile("game1.dat", Record(4, "Doom", 1));
  WriteFile("game2.dat", StoredLines(1));
  // A work file from an earlier run stands ready, so any write to it would show.
  WriteFile("cheat.$$$", "the last list\r\n");
  fake.keyboard.Type("\r");
  EXPECT_EQ(RunUntilExit([] { ShowCheat(); }), -1000);
  EXPECT_EQ(ReadFile("cheat.$$$"), "the last list\r\n");
}

TEST_F(CheatFlowTest, AMissingIndexInTheListGoesBackWithoutTouchingTheWorkFile) {
  // Without game1.dat the list meets a missing index, and the old work file must survive it.
  WriteFile("cheat.$$$", "the last cheat\r\n");
  fake.keyboard.Type("\r");
  EXPECT_EQ(RunUntilExit([] { ListCheats(); }), -1000);
  EXPECT_EQ(ReadFile("cheat.$$$"), "the last cheat\r\n");
}

}  // namespace
