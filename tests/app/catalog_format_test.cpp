/*
 * Checks the catalogue format helpers on their own: counts turned into whole steps, which
 * characters are storable and how their encoded form stays on one line, where decoding fails,
 * list-line widths, and which titles survive a record line.
 */
#include "app/catalog_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Only the whole part counts, and anything below one, negative or NaN gives zero steps.
TEST(CatalogFormatTest, CountingLoopsTakeTheWholePartAndNoStepBelowOne) {
  struct Case {
    double value;
    long steps;
  } cases[] = {{4.5, 4}, {1, 1}, {1.99, 1}, {0.99, 0}, {0, 0}, {-3, 0}, {NAN, 0}, {12, 12}};
  for (const Case& c : cases) EXPECT_EQ(CountingSteps(c.value), c.steps) << c.value;
}

TEST(CatalogFormatTest, EveryStorableCharacterRoundTripsAndStaysOnItsLine) {
  std::string all;
  for (int code = 1; code < 256; ++code)
    if (CharacterStorable(static_cast<unsigned char>(code))) all += static_cast<char>(code);
  EXPECT_EQ(all.size(), 1u + 95u + 128u);  // tab, printable ASCII, 128..255
  // The stored form must avoid bytes that would end or split a line, end a DOS file or start an
  // escape sequence, yet decode back exactly.
  std::string stored = EncodeCatalogText(all);
  for (unsigned char c : stored) {
    EXPECT_NE(c, 0);
    EXPECT_NE(c, '\n');
    EXPECT_NE(c, '\r');
    EXPECT_NE(c, 26);  // a DOS end of file
    EXPECT_NE(c, 27);  // Escape
  }
  std::string back;
  std::size_t bad = 99;
  ASSERT_TRUE(DecodeCatalogText(stored, back, bad));
  EXPECT_EQ(back, all);
}

// Decoding raises each stored code by kCatalogCharacterAmount, so 252 reaches exactly 256 and 127
// minus that amount reaches DEL; positions count from 0.
TEST(CatalogFormatTest, AStoredCodeThatGivesNoCharacterIsFoundAtItsPosition) {
  struct Case {
    std::string stored;
    std::size_t position;
  } cases[] = {
      {std::string("ab") + static_cast<char>(255), 2},                 // beyond 255
      {std::string("x") + static_cast<char>(252) + "y", 1},            // exactly 256
      {std::string("abc") + static_cast<char>(1), 3},                  // a control character
      {std::string(1, static_cast<char>(127 - kCatalogCharacterAmount)), 0},  // DEL
  };
  for (const Case& c : cases) {
    std::string text;
    std::size_t bad = 99;
    EXPECT_FALSE(DecodeCatalogText(c.stored, text, bad));
    EXPECT_EQ(bad, c.position);
  }
}

TEST(CatalogFormatTest, ListLineHasTheNumberInThreeColumnsAndTheTitleInFortyOne) {
  // Tank Wars tips has 14 characters, so 27 spaces pad it to 41; longer titles are cut to 41.
  EXPECT_EQ(CheatListLine(7, "Tank Wars tips"), "  7 Tank Wars tips" + std::string(27, ' ') + "\r\n");
  EXPECT_EQ(CheatListLine(123, std::string(50, 'x')), "123 " + std::string(41, 'x') + "\r\n");
  EXPECT_EQ(CheatListLine(1, ""), "  1 " + std::string(41, ' ') + "\r\n");
}

TEST(CatalogFormatTest, RecordLinesReadBackAsWritten) {
  for (std::string title : {"Doom", "Doom, Doom II", "It's a \"quote\" inside", "x"}) {
    ASSERT_EQ(TitleProblem(title), "") << title;
    CatalogRecord record;
    ASSERT_TRUE(ParseCatalogRecord(CatalogRecordLine(12, title, 5), record)) << title;
    EXPECT_EQ(record.title, title);
    EXPECT_EQ(CheatFirstLine(record), 12);
    EXPECT_EQ(CheatLineCount(record), 5);
  }
}

TEST(CatalogFormatTest, TitlesThatCannotReadBackAreRefused) {
  for (std::string title : {"", " lead", "trail ", "tab\there", "a, \"b\"", "\"a\" b", "\"lead"})
    EXPECT_NE(TitleProblem(title), "") << title;
}

}  // namespace
