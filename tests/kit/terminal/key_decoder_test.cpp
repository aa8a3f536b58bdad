// The caller's bytes as keys, byte by byte and split anywhere, and the
// small readers behind the choice of the caller's character set.
#include "kit/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include "kit/terminal/caller_charset.h"

namespace {

struct DecodeCase {
  const char* name;
  bool utf8;
  std::string bytes;
  std::string keys;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

// Feeds the bytes one at a time and keeps only takes that yield a key, so a byte that only begins
// or continues a sequence adds nothing.
std::string Decode(KeyDecoder& decoder, const std::string& bytes) {
  std::string keys;
  for (char byte : bytes) {
    int key = decoder.Take(static_cast<uint8_t>(byte));
    if (key != KeyDecoder::kNoKey) keys += static_cast<char>(key);
  }
  return keys;
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Whole, and split at every place into two takes: the same keys.
TEST_P(Decoding, GivesTheKeysHoweverTheBytesAreSplit) {
  const DecodeCase& c = GetParam();
  // Split points run from 0 to the full length, so the whole string is also fed in one take,
  // beside an empty one.
  for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
    // A new decoder for each split, so bytes held from one split never reach the next.
    KeyDecoder decoder;
    decoder.SetUtf8(c.utf8);
    std::string keys = Decode(decoder, c.bytes.substr(0, split));
    keys += Decode(decoder, c.bytes.substr(split));
    EXPECT_EQ(keys, c.keys) << "split at " << split;
  }
}

// In EnterPairsAreOneEnter, CR LF and CR NUL each give one CR, while LF CR gives both keys. In
// CutShortDropsThePartOnly, the lead byte before 'z' and the two bytes before 'a' are dropped and
// the letters kept.
INSTANTIATE_TEST_SUITE_P(
    Keys, Decoding,
    ::testing::Values(
        DecodeCase{"PlainBytesAsTheyAre", false, "ab\x82\xff\x1b", "ab\x82\xff\x1b"},
        DecodeCase{"DelIsBackspace", false, "x\x7f\b", "x\b\b"},
        DecodeCase{"EnterPairsAreOneEnter", false, "a\r\nb\r" + std::string(1, '\0') + "c\n\r", "a\rb\rc\n\r"},
        DecodeCase{"Utf8ToCp437", true, "Jos\xC3\xA9 \xE2\x96\x91\xE2\x95\x90", "Jos\x82 \xB0\xCD"},
        DecodeCase{"Utf8DelIsBackspace", true, "\xC3\xA9\x7f", "\x82\b"},
        DecodeCase{"NoCp437FormIsAQuestionMark", true, "\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85", "???"},
        DecodeCase{"ControlPicturesAreNotControls", true, "\xE2\x98\xBA", "?"},
        DecodeCase{"MalformedMakesNoKey", true,
                   "\xA9\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF5\xFF", ""},
        DecodeCase{"CutShortDropsThePartOnly", true, "\xC3z\xE2\x96" "a", "za"},
        DecodeCase{"Utf8EnterPairs", true, "\r\n\xC3\xA9", "\r\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the column of the first complete report and removes it. When no report is complete it
// returns 0 and leaves the text alone. It passes over an arrow-key sequence to reach a later
// report.
TEST(CursorReport, IsTakenOutOfWhatTheCallerSent) {
  std::string heard = "ab\x1b[12;2Rcd";
  EXPECT_EQ(TakeCursorReport(heard), 2);
  EXPECT_EQ(heard, "abcd");
  std::string none = "\x1b[12;R\x1b[;3R\x1b[5R";
  EXPECT_EQ(TakeCursorReport(none), 0);
  EXPECT_EQ(none, "\x1b[12;R\x1b[;3R\x1b[5R");
  std::string second = "\x1b[A\x1b[1;3R";
  EXPECT_EQ(TakeCursorReport(second), 3);
  EXPECT_EQ(second, "\x1b[A");
}

// UTF-8 and utf8 codesets count, also with a modifier after them; other codesets, bare C or POSIX,
// and an empty name do not.
TEST(Locale, SaysUtf8ByItsCodeset) {
  EXPECT_TRUE(LocaleSaysUtf8("C.UTF-8"));
  EXPECT_TRUE(LocaleSaysUtf8("en_US.utf8"));
  EXPECT_TRUE(LocaleSaysUtf8("de_DE.UTF-8@euro"));
  EXPECT_FALSE(LocaleSaysUtf8("C"));
  EXPECT_FALSE(LocaleSaysUtf8("POSIX"));
  EXPECT_FALSE(LocaleSaysUtf8("en_US.ISO-8859-1"));
  EXPECT_FALSE(LocaleSaysUtf8(""));
}

}  // namespace
