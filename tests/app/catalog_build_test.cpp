/*
 * Tests the cheat catalogue's builder and checker. BuildCatalog turns a source of "# title"
 * sections into an index text and a texts file. Shown reads a cheat back through FindCheatRecord
 * and CopyCheatText, as the door would. CheckCatalog validates an index and texts pair, and each
 * of its faults names a file and a line. The last test checks that the committed example files are
 * the ones their source builds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/catalog_format.h"
#include "app/cheat_viewer.h"
#include "kit/base/text_file.h"
#include "support/door_fixture.h"

namespace {

// Matching a substring lets each case name only the part of the message it cares about.
bool Holds(const std::vector<std::string>& messages, const std::string& piece) {
  for (const std::string& m : messages)
    if (m.find(piece) != std::string::npos) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& messages) {
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  return all;
}

// What the door shows for cheat number k of a built catalogue.
std::string Shown(const CatalogBuild& built, double k) {
  TextReader index(built.index);
  TextReader texts(built.texts);
  CatalogRecord record;
  std::string cheat, detail;
  // EXPECT rather than ASSERT: after a fault the cheat read so far is still returned, so the
  // comparison with the expected text fails as well.
  EXPECT_EQ(FindCheatRecord(index, k, record, detail), CheatFault::kNone) << detail;
  EXPECT_EQ(CopyCheatText(texts, record, cheat, detail), CheatFault::kNone) << detail;
  return cheat;
}

TEST(CatalogBuildTest, ABuiltCatalogueShowsEveryCheatAsWritten) {
  // The source mixes LF and CR LF line ends. Notes before the first title, blank lines between
  // cheats and blanks around a title are dropped. A leading "\" escapes a hash; tabs, "@X" codes,
  // bytes above 127 and indentation are kept.
  std::string source =
      "Notes before the first cheat are skipped.\n"
      "# Doom\n"
      "\n"
      "IDDQD\tgod mode\n"
      "IDKFA - all keys, weapons & ammo!\n"
      "\n"
      "\n"
      "#   Quake, Arena   \r\n"
      "\\# a line that begins with a hash\r\n"
      "\"quoted\", commas, @X0Ecolour codes and \xB0\xB1\xB2\xDB\r\n"
      "#Myst\n"
      "   indented\n";
  CatalogBuild built;
  std::vector<std::string> errors, warnings;
  ASSERT_TRUE(BuildCatalog(source, "cheats.txt", built, errors, warnings)) << Joined(errors);
  EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  EXPECT_EQ(built.cheats, 3);
  // Five text lines: two for Doom, two for Quake, one for Myst, with the blank lines not counted.
  EXPECT_EQ(built.textLines, 5);

  // Every shown line ends in CR LF, whatever line end the source used.
  EXPECT_EQ(Shown(built, 1), "IDDQD\tgod mode\r\nIDKFA - all keys, weapons & ammo!\r\n");
  EXPECT_EQ(Shown(built, 2), "# a line that begins with a hash\r\n\"quoted\", commas, @X0Ecolour codes and \xB0\xB1\xB2\xDB\r\n");
  EXPECT_EQ(Shown(built, 3), "   indented\r\n");

  TextReader index(built.index);
  // Each title is padded to 41 columns: "Doom" with 37 blanks and "Quake, Arena" with 29. It
  // follows a right-aligned number and a blank.
  EXPECT_EQ(CheatListText(index), "  1 Doom" + std::string(37, ' ') + "\r\n  2 Quake, Arena" +
                                      std::string(29, ' ') + "\r\n  3 Myst" + std::string(37, ' ') + "\r\n");

  long cheats = 0, lines = 0;
  EXPECT_TRUE(CheckCatalog(built.index, built.texts, cheats, lines).empty());
  EXPECT_EQ(cheats, 3);
  EXPECT_EQ(lines, 5);
}

// Every fault names its source line, and a failed build leaves both outputs empty.
TEST(CatalogBuildTest, SourceFaultsNameTheirLineAndBuildNothing) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"#\ntext\n", "src.txt line 1: the title is empty"},
      {"# Doom\ntext\n#   \nmore\n", "src.txt line 3: the title is empty"},
      {"# Doom\nok\nbell\x07 here\n", "src.txt line 3: column 5: control character 7"},
      {"# Doom\n\n\n# Myst\ntext\n", "src.txt line 1: the cheat \"Doom\" has no text"},
      {"# Doom, \"2\"\ntext\n", "src.txt line 1: a title with a comma"},
      {"just notes\n", "no cheats found"},
      {"", "no cheats found"},
  };
  for (const Case& c : cases) {
    CatalogBuild built;
    std::vector<std::string> errors, warnings;
    EXPECT_FALSE(BuildCatalog(c.source, "src.txt", built, errors, warnings)) << c.source;
    EXPECT_TRUE(Holds(errors, c.message)) << c.message << " not in:\n" << Joined(errors);
    EXPECT_EQ(built.index, "");
    EXPECT_EQ(built.texts, "");
  }
}

TEST(CatalogBuildTest, ALongTitleIsAWarningOnly) {
  CatalogBuild built;
  std::vector<std::string> errors, warnings;
  // A 42-letter title is one over the 41 columns of the list, yet the build still succeeds.
  EXPECT_TRUE(BuildCatalog("# " + std::string(42, 'T') + "\ntext\n", "src.txt", built, errors, warnings));
  EXPECT_TRUE(Holds(warnings, "src.txt line 1: the title is longer than 41")) << Joined(warnings);
}

TEST(CatalogCheckTest, EachFaultIsNamedWithItsFileAndLine) {
  std::string good = EncodeCatalogText("one") + "\r\n" + EncodeCatalogText("two") + "\r\n";
  struct Case {
    std::string index;
    std::string texts;
    std::string message;
  } cases[] = {
      {"4,Doom,3\r\n4,Doom\r\n", good, "game1.dat line 2: lacks an item"},
      {"4,Doom,3\r\n\r\n", good, "game1.dat line 2: lacks an item"},
      {"4,Doom,3\r\n4,,3\r\n", good, "game1.dat line 2: the title is empty"},
      {"4,Dooms,3\r\n", good, "game1.dat line 1: the stored start 4 is not a line number times the title's length 5"},
      {"4,Doom,4\r\n", good, "game1.dat line 1: the stored length 4 is not a line count times 3"},
      {"8,Doom,6\r\n", good, "game1.dat line 1: \"Doom\" runs to game2.dat line 3 but game2.dat has 2 lines"},
      {"4,Doom,3\r\n", good + "ok\xFD\r\n", "game2.dat line 3: column 3: the stored character 253 does not decode"},
      {"", good, "game1.dat: holds no cheats"},
  };
  for (const Case& c : cases) {
    long cheats = 0, lines = 0;
    std::vector<std::string> faults = CheckCatalog(c.index, c.texts, cheats, lines);
    EXPECT_TRUE(Holds(faults, c.message)) << c.message << " not in:\n" << Joined(faults);
  }
}

}  // namespace

namespace {

// The example catalogue committed in examples/ is the one its source builds.
TEST(ExampleCatalogueTest, TheBuiltFilesMatchTheirSourceAndCheckClean) {
  std::string source = ReadFile(std::string(HINTORA_EXAMPLES) + "/cheats.txt");
  // An empty source could only fail as "no cheats found", so the test stops here with a clearer
  // cause.
  ASSERT_FALSE(source.empty());
  CatalogBuild built;
  std::vector<std::string> errors, warnings;
  ASSERT_TRUE(BuildCatalog(source, "cheats.txt", built, errors, warnings)) << Joined(errors);
  EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  // A lower bound, so a truncated example source fails while added cheats still pass.
  EXPECT_GE(built.cheats, 24);
  // The committed files must equal the fresh build byte for byte.
  EXPECT_EQ(ReadFile(std::string(HINTORA_EXAMPLES) + "/game1.dat"), built.index);
  EXPECT_EQ(ReadFile(std::string(HINTORA_EXAMPLES) + "/game2.dat"), built.texts);
  long cheats = 0, lines = 0;
  EXPECT_TRUE(CheckCatalog(built.index, built.texts, cheats, lines).empty());
}

}  // namespace
