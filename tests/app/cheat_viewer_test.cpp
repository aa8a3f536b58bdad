#include "app/cheat_viewer.h"

#include <string>
#include <vector>

#include "kit/startup/door_state.h"
#include "kit/startup/text_file.h"
#include "support/kit_fixture.h"

namespace {

// A text file of n lines "line 1" .. "line n", stored encoded.
std::string StoredLines(int n) {
  std::string texts;
  for (int i = 1; i <= n; ++i) texts += EncodeCatalogText("line " + std::to_string(i)) + "\r\n";
  return texts;
}

std::string Record(double storedStart, const std::string& title, double lineCount) {
  char start[32], length[32];
  std::snprintf(start, sizeof start, "%g", storedStart);
  std::snprintf(length, sizeof length, "%g", lineCount * kCatalogLengthFactor);
  return std::string(start) + "," + title + "," + length + "\r\n";
}

TEST(CheatListTest, ThreeRecordsListAsThreeNumberedLinesWithTitlesCutTo41) {
  std::string longTitle(50, 'L');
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

struct FaultCase {
  const char* name;
  std::string index;
  std::string texts;
  double cheatNumber;
  CheatFault fault;
  const char* detailHolds;
};

TEST(CheatFaultTest, ADamagedCatalogueGivesAFaultNamingTheLine) {
  std::string undecodable = EncodeCatalogText("line 1") + "\r\nab" + static_cast<char>(254) + "\r\n";
  std::vector<FaultCase> cases = {
      {"number beyond the last", Record(4, "Doom", 1) + Record(8, "Myst", 1), StoredLines(3), 3,
       CheatFault::kNoSuchCheat, "game1.dat has no line 3"},
      {"empty index", "", StoredLines(3), 1, CheatFault::kNoSuchCheat, "no line 1"},
      {"blank record line", Record(4, "Doom", 1) + "\r\n" + Record(4, "Doom", 1), StoredLines(3), 2,
       CheatFault::kDamagedRecord, "line 2"},
      {"empty unquoted title", "4,,3\r\n", StoredLines(3), 1, CheatFault::kEmptyTitle, "line 1"},
      {"empty quoted title", Record(4, "Doom", 1) + "4,\"\",3\r\n", StoredLines(3), 2, CheatFault::kEmptyTitle,
       "line 2 has an empty title"},
      {"missing length", "4,Doom\r\n", StoredLines(3), 1, CheatFault::kDamagedRecord, "line 1 lacks"},
      {"text ends inside the cheat", Record(8, "Doom", 3), StoredLines(3), 1, CheatFault::kTextTooShort,
       "game2.dat ends before line 4"},
      {"text ends before the cheat", Record(40, "Doom", 1), StoredLines(3), 1, CheatFault::kTextTooShort,
       "ends before line 4"},
      {"undecodable character", Record(4, "Doom", 2), undecodable, 1, CheatFault::kUndecodable,
       "game2.dat line 2 column 3"},
  };
  for (const FaultCase& c : cases) {
    TextReader index(c.index);
    TextReader texts(c.texts);
    CatalogRecord record;
    std::string cheat, detail;
    CheatFault fault = FindCheatRecord(index, c.cheatNumber, record, detail);
    if (fault == CheatFault::kNone) fault = CopyCheatText(texts, record, cheat, detail);
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_NE(detail.find(c.detailHolds), std::string::npos) << c.name << ": " << detail;
    EXPECT_FALSE(CheatFaultText(fault).empty()) << c.name;
  }
}

class CheatFlowTest : public KitTest {
 protected:
  CheatFlowTest() { StartLocalCaller(1); }  // keys come from the sysop's keyboard
};

TEST_F(CheatFlowTest, EnterAloneAtTheCheatQuestionLeavesTheWorkFileUntouched) {
  WriteFile("game1.dat", Record(4, "Doom", 1));
  WriteFile("game2.dat", StoredLines(1));
  WriteFile("cheat.$$$", "the last list\r\n");
  fake.keyboard.Type("\r");
  EXPECT_EQ(RunUntilExit([] { ShowCheat(); }), -1000);
  EXPECT_EQ(ReadFile("cheat.$$$"), "the last list\r\n");
}

TEST_F(CheatFlowTest, AMissingIndexInTheListGoesBackWithoutTouchingTheWorkFile) {
  WriteFile("cheat.$$$", "the last cheat\r\n");
  fake.keyboard.Type("\r");
  EXPECT_EQ(RunUntilExit([] { ListCheats(); }), -1000);
  EXPECT_EQ(ReadFile("cheat.$$$"), "the last cheat\r\n");
}

}  // namespace
