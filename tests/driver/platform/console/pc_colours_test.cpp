// The one SGR builder and the one table between PC and ANSI colours.
#include "driver/platform/console/pc_colours.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct SgrCase {
  std::vector<int> parameters;
  std::string sequence;
};

void PrintTo(const SgrCase& c, std::ostream* out) { *out << "ESC" << c.sequence.substr(1); }

class FormatSgrTest : public ::testing::TestWithParam<SgrCase> {};

TEST_P(FormatSgrTest, WritesTheParametersInDecimal) {
  const SgrCase& c = GetParam();
  char out[kSgrBytes];
  std::size_t length = FormatSgr(c.parameters.data(), c.parameters.size(), out);
  EXPECT_EQ(std::string(out, length), c.sequence);
  EXPECT_EQ(out[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FormatSgrTest,
    ::testing::Values(SgrCase{{}, "\x1b[m"}, SgrCase{{0}, "\x1b[0m"}, SgrCase{{1, 33, 40}, "\x1b[1;33;40m"},
                      SgrCase{{0, 1, 5, 97, 44}, "\x1b[0;1;5;97;44m"},
                      // The kit passes colours it does not know through as they are.
                      SgrCase{{0, -3, 19}, "\x1b[0;-3;19m"},
                      SgrCase{{INT_MIN, INT_MAX}, "\x1b[-2147483648;2147483647m"},
                      // The longest sequence there is room for; more is left out.
                      SgrCase{{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 7},
                              "\x1b[-2147483648;-2147483648;-2147483648;-2147483648;-2147483648;-2147483648m"}));

// The PC numbers blue 1 and red 4, ANSI the other way round; the swap
// turns each into the other and back.
TEST(PcColours, TheSwapTakesEitherNumberingToTheOther) {
  const int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(AnsiDigitOfPcColour(colour), ansiOfPc[colour & 7]) << colour;
    EXPECT_EQ(PcColourOfAnsiDigit(AnsiDigitOfPcColour(colour)), colour & 7) << colour;
  }
  EXPECT_EQ(AnsiDigitOfPcColour(kBlue), 4);
  EXPECT_EQ(AnsiDigitOfPcColour(kLightRed), 1);
}

}  // namespace
