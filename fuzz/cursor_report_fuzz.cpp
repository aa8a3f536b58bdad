// The cursor report filter on any bytes the caller sends. Checked on every
// input:
// - what comes out is the input with exactly the reports ("ESC [ row ;
//   column R", one to five digits each) taken out, the others' bytes in
//   order, as a plain scan from each position finds them; the columns are
//   the reports' in order;
// - the filter never holds more than one report's worth, and what it lets
//   out is all there is to take;
// - TakeCursorReport on the same bytes takes out the first report only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/terminal/caller_charset.h"
#include "kit/terminal/cursor_report.h"

namespace {

constexpr int kMostHeld = 13;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The length of the report at `at` (0 when none begins there), its column
// in `column`.
std::size_t ReportAt(const std::string& text, std::size_t at, int& column) {
  std::size_t p = at;
  if (p + 1 >= text.size() || text[p] != '\x1b' || text[p + 1] != '[') return 0;
  p += 2;
  auto number = [&](int& value) {
    std::size_t start = p;
    value = 0;
    while (p < text.size() && Digit(text[p]) && p - start < 5) value = value * 10 + (text[p++] - '0');
    return p > start;
  };
  int row = 0;
  if (!number(row) || p >= text.size() || text[p] != ';') return 0;
  ++p;
  if (!number(column) || p >= text.size() || text[p] != 'R') return 0;
  return p + 1 - at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  std::string expected;
  std::vector<int> expectedColumns;
  for (std::size_t at = 0; at < input.size();) {
    int column = 0;
    std::size_t length = ReportAt(input, at, column);
    if (length > 0) {
      expectedColumns.push_back(column);
      at += length;
    } else {
      expected += input[at++];
    }
  }

  CursorReportFilter filter;
  std::string out;
  std::vector<int> columns;
  for (char c : input) {
    int column = filter.Take(static_cast<uint8_t>(c));
    if (column != CursorReportFilter::kNoReport) columns.push_back(column);
    for (uint8_t byte = 0; filter.Next(byte);) out += static_cast<char>(byte);
    Check(filter.Holding() <= kMostHeld);
    Check(filter.Waiting() == filter.Holding());
  }
  filter.LetGo();
  for (uint8_t byte = 0; filter.Next(byte);) out += static_cast<char>(byte);
  Check(filter.Waiting() == 0);
  Check(out == expected);
  Check(columns == expectedColumns);

  std::string text = input;
  int first = TakeCursorReport(text);
  if (expectedColumns.empty()) {
    Check(first == 0 && text == input);
  } else {
    Check(first == expectedColumns[0]);
    Check(text.size() < input.size());
  }
  return 0;
}
