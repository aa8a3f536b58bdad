// A door's who lines and refusals as the sysop's terminal shows them.
#include "app/door_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/known_controls.h"

namespace {

struct TextCase {
  const char* name;
  std::string sent;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class DoorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DoorText, IsShownAsCharacters) { EXPECT_EQ(VisibleDoorText(GetParam().sent), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Texts, DoorText,
    ::testing::Values(
        TextCase{"Plain", "1     Jo Caller", "1     Jo Caller"},
        // The door's own who line: the caller's PC characters in UTF-8.
        TextCase{"WhoLineInUtf8", "Jo\xC2\xA2" "2J?[31mJos\xC3\xA9", "Jo\xC2\xA2" "2J?[31mJos\xC3\xA9"},
        TextCase{"FourByteCharacter", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        TextCase{"OscTitleAndBell", "a\x1b]0;t\x07", "a^[]0;t^G"},
        TextCase{"DeleteAndLineEnds", "a\x7f\r\nb", "a^?  b"},
        TextCase{"RawC1", "\x9b" "2J", "\xC2\xA2" "2J"},
        // NEL written out in UTF-8: C2 as the PC's box corner, 85 as a grave a.
        TextCase{"C1InUtf8", "\xC2\x85", "\xE2\x94\xAC\xC3\xA0"},
        TextCase{"Overlong", "\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},
        TextCase{"Surrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
        TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},
        TextCase{"CutShort", "a\xE2\x94", "a\xCE\x93\xC3\xB6"},
        TextCase{"DirectionOverride", "\xE2\x80\xAE" "abc", "\xCE\x93\xC3\x87\xC2\xAB" "abc"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Whatever bytes a door sends, two and three at a time in every
// combination of the bytes that matter: nothing shown is a control.
TEST(DoorTextBytes, NoneReachesTheTerminalAsAControl) {
  for (int first = 0; first < 256; ++first)
    for (int second = 0; second < 256; ++second) {
      std::string sent{static_cast<char>(first), static_cast<char>(second)};
      std::string shown = VisibleDoorText(sent);
      ASSERT_EQ(ForeignControl(shown), "") << first << " " << second;
      ASSERT_EQ(shown.find_first_of("\r\n\a"), std::string::npos) << first << " " << second;
    }
  const int leads[] = {0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4};
  for (int lead : leads)
    for (int second = 0x80; second < 0xC0; ++second)
      for (int third = 0; third < 256; ++third) {
        std::string sent{static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third), '\x80'};
        ASSERT_EQ(ForeignControl(VisibleDoorText(sent)), "") << lead << " " << second << " " << third;
      }
}

}  // namespace
