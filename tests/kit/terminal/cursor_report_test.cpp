// The cursor position report picked out of the caller's bytes one at a
// time: reports vanish wherever they stand, every other byte comes out as
// it came and in order, and what the filter holds stays a few bytes
// whatever it is fed.
#include "kit/terminal/cursor_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The longest report begun that can still end: ESC, "[", two numbers of
// five digits and the ";" between them.
constexpr int kMostHeld = 13;

// The bytes let out, each report shown as "{column}"; at the end the
// stream stops, and a report begun is let go.
std::string Filtered(const std::string& stream, int& mostHeld) {
  CursorReportFilter filter;
  std::string out;
  mostHeld = 0;
  auto drain = [&] {
    for (uint8_t byte = 0; filter.Next(byte);) out += static_cast<char>(byte);
  };
  for (char c : stream) {
    int column = filter.Take(static_cast<uint8_t>(c));
    drain();
    if (column != CursorReportFilter::kNoReport) out += "{" + std::to_string(column) + "}";
    mostHeld = std::max(mostHeld, filter.Holding());
    EXPECT_EQ(filter.Waiting(), filter.Holding());  // what was let out was all taken
  }
  filter.LetGo();
  drain();
  EXPECT_EQ(filter.Waiting(), 0);
  return out;
}

struct FilterCase {
  const char* name;
  std::string stream;
  std::string out;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class ReportFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ReportFilter, TakesReportsOutAndLetsEverythingElseThrough) {
  const FilterCase& c = GetParam();
  int mostHeld = 0;
  EXPECT_EQ(Filtered(c.stream, mostHeld), c.out);
  EXPECT_LE(mostHeld, kMostHeld);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReportFilter,
    ::testing::Values(
        FilterCase{"ReportWhole", "\x1b[12;2R", "{2}"},
        FilterCase{"ReportsAmidKeys", "ab\x1b[1;80Rcd\x1b[25;1Re", "ab{80}cd{1}e"},
        FilterCase{"LeadingZeros", "\x1b[007;002R", "{2}"},
        FilterCase{"ColumnZero", "\x1b[0;0R", "{0}"},
        FilterCase{"FiveDigitsEach", "\x1b[99999;99999R", "{99999}"},
        // A report broken at any of its steps comes out whole, in order.
        FilterCase{"BrokenAfterEscape", "\x1bx", "\x1bx"},
        FilterCase{"BrokenAfterBracket", "\x1b[;3R", "\x1b[;3R"},
        FilterCase{"BrokenInTheRow", "\x1b[12x", "\x1b[12x"},
        FilterCase{"BrokenAfterSemicolon", "\x1b[12;R", "\x1b[12;R"},
        FilterCase{"BrokenInTheColumn", "\x1b[12;34x", "\x1b[12;34x"},
        FilterCase{"NoColumn", "\x1b[5R", "\x1b[5R"},
        FilterCase{"ArrowKeys", "\x1b[A\x1b[B\x1bOC", "\x1b[A\x1b[B\x1bOC"},
        FilterCase{"OverLongRow", "\x1b[123456;2R", "\x1b[123456;2R"},
        FilterCase{"OverLongColumn", "\x1b[1;123456R", "\x1b[1;123456R"},
        FilterCase{"EscapeAlone", "\x1b", "\x1b"},
        FilterCase{"ReportBegunAtTheEnd", "k\x1b[7;", "k\x1b[7;"},
        // An ESC that breaks a report begins the next.
        FilterCase{"EscapeBeforeAReport", "\x1b\x1b[3;4R", "\x1b{4}"},
        FilterCase{"BrokenByAReport", "\x1b[5\x1b[6;7R", "\x1b[5{7}"},
        FilterCase{"BytesOfAnyValue", std::string("\xc3\xa9\0\x1b[1;2R\xff", 10), std::string("\xc3\xa9\0{2}\xff", 7)}),
    [](const auto& info) { return std::string(info.param.name); });

// However long a run of digits, ESCs or broken reports, the filter holds no
// more than one report's worth.
TEST(ReportFilterHolding, NeverGrowsWithTheStream) {
  std::string stream = "\x1b[" + std::string(10000, '7');
  for (int i = 0; i < 1000; ++i) stream += "\x1b[12;3456\x1b\x1b[";
  int mostHeld = 0;
  EXPECT_EQ(Filtered(stream, mostHeld), stream);
  EXPECT_LE(mostHeld, kMostHeld);
}

}  // namespace
