/*
 * Tests the text reader and the small text helpers that the drop and configuration file code
 * builds on. A TextReader is built on an in-memory string, and each ReadLine, ReadNumberItem or
 * ReadTextItem call moves on from where the previous one stopped, so the order of the calls in a
 * test is the order of the fields. Items end at a comma or a line end, and quoted text may hold
 * either. The free functions are checked on their own: number formatting, leading-number parsing,
 * 1-based range cutting and blank trimming.
 */
#include "kit/base/text_file.h"

#include <gtest/gtest.h>

#include "kit/base/text_edits.h"

namespace {

// The last line has no line end and is still returned; only the read after it returns false.
TEST(TextReader, ReadsLinesWithEitherLineEnd) {
  TextReader r("one\r\ntwo\nthree");
  std::string line;
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "two");
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(r.ReadLine(line));
}

// A comma and a line end both end an item, so all three layouts give the same values; blanks
// around an item and a missing final line end change nothing.
TEST(TextReader, ItemsOnOneLineOrManyGiveTheSameValues) {
  for (const char* text : {"1,100,200\r\n", "1\r\n100\r\n200\r\n", "  1 , 100,200"}) {
    TextReader r(text);
    double a = 0, b = 0, c = 0;
    ASSERT_TRUE(r.ReadNumberItem(a) && r.ReadNumberItem(b) && r.ReadNumberItem(c)) << text;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 100);
    EXPECT_EQ(c, 200);
  }
}

// Inside quotes a comma and even a CRLF are text. After the closing quote, the blanks before the
// comma are skipped, so the next number still reads as 7.
TEST(TextReader, QuotedTitleKeepsItsCommasAndCrossesLines) {
  TextReader r("40,\"Doom, the sequel\",  30\r\n\"two\r\nlines\" ,7\r\n");
  double start = 0, length = 0, next = 0;
  std::string title, quoted;
  ASSERT_TRUE(r.ReadNumberItem(start));
  ASSERT_TRUE(r.ReadTextItem(title));
  ASSERT_TRUE(r.ReadNumberItem(length));
  ASSERT_TRUE(r.ReadTextItem(quoted));
  ASSERT_TRUE(r.ReadNumberItem(next));
  EXPECT_EQ(start, 40);
  EXPECT_EQ(title, "Doom, the sequel");
  EXPECT_EQ(length, 30);
  EXPECT_EQ(quoted, "two\r\nlines");
  EXPECT_EQ(next, 7);
}

// Leading blanks are dropped as well, and the backslashes are kept as written.
TEST(TextReader, UnquotedTextEndsAtCommaAndLosesTrailingBlanks) {
  TextReader r("  C:\\FIDO\\NETMAIL\\   , next\r\n");
  std::string a, b;
  ASSERT_TRUE(r.ReadTextItem(a));
  ASSERT_TRUE(r.ReadTextItem(b));
  EXPECT_EQ(a, "C:\\FIDO\\NETMAIL\\");
  EXPECT_EQ(b, "next");
}

// Only the leading number counts, so "12x" gives 12. A word where a number belongs gives 0 and
// still counts as a successful read.
TEST(TextReader, TextWhereANumberBelongsGivesZero) {
  TextReader r("abc,12x,-7\r\n");
  double a = 1, b = 1, c = 1;
  ASSERT_TRUE(r.ReadNumberItem(a) && r.ReadNumberItem(b) && r.ReadNumberItem(c));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(c, -7);
}

// Once the items run out, number and text reads both report false.
TEST(TextReader, ReportsTheEndOfTheFile) {
  TextReader r("5\r\n");
  double a = 0;
  std::string t;
  EXPECT_TRUE(r.ReadNumberItem(a));
  EXPECT_FALSE(r.ReadNumberItem(a));
  EXPECT_FALSE(r.ReadTextItem(t));
}

// A value that is not negative gets a blank where a minus sign would go, and the zero before the
// decimal point is dropped: -0.5 prints as "-.5".
TEST(NumberText, MatchesTheDropFileForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{45, " 45"}, {-1, "-1"}, {0, " 0"}, {38400, " 38400"}, {2.5, " 2.5"}, {-0.5, "-.5"}};
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// Hex forms and "inf" give 0, while an exponent is read: "1e3" gives 1000.
TEST(NumericValue, ReadsTheLeadingNumberOnly) {
  EXPECT_EQ(NumericValue("  38400 BAUD"), 38400);
  EXPECT_EQ(NumericValue("&H2F8"), 0);
  EXPECT_EQ(NumericValue("inf"), 0);
  EXPECT_EQ(NumericValue("1e3"), 1000);
  EXPECT_EQ(NumericValue(""), 0);
}

// Positions are 1-based and inclusive, so cutting 3 to 4 from "ABCDEFG" removes C and D. An end
// past the string cuts to its end, and a start of 0 cuts like a start of 1.
TEST(CutRange, CutsInclusivePositions) {
  EXPECT_EQ(CutRange("ABCDEFG", 3, 4), "ABEFG");
  EXPECT_EQ(CutRange("ABC", 1, 9), "");
  EXPECT_EQ(CutRange("ABC", 0, 1), "BC");
  EXPECT_EQ(CutRange("ABC", 3, 3), "AB");
}

// Only spaces are trimmed; tabs stay where they are.
TEST(TrimBlanks, TrimsOnlyBlanks) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
