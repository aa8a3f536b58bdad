// Which line each COM number is on Linux: the drop file's hand-over before
// HINTORA_COM<n>, that before /dev/ttyS<n-1>; which lines count as named
// when standard error or the console asks; and what the platform's line
// port answers once the emulation has tried a line.
#include "driver/platform/lines/com_lines.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class ComLines : public ::testing::Test {
 protected:
  ComLines() { Clear(); }
  ~ComLines() override { Clear(); }
  static void Clear() {
    ForgetComLines();
    for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
  }
  // The word of the line behind a COM number, or "!" and the reason.
  static std::string LineOf(int com) {
    LineSpec line;
    std::string failure;
    return LineOfComPort(com, line, failure) ? line.word : "!" + line.word + ": " + failure;
  }
  static LineSpec HandedOver(const std::string& word) {
    LineSpec line;
    std::string failure;
    EXPECT_TRUE(ParseLineWord(word, line, failure));
    return line;
  }
};

TEST_F(ComLines, TheHandOverBeforeTheVariableBeforeTheDefaultDevice) {
  struct Step {
    const char* what;
    int com;
    const char* variable;          // HINTORA_COM<com>; nullptr: unset
    std::optional<std::string> handedOver;  // for COM1, before the look
    std::string line;
  } steps[] = {
      {"nothing named", 1, nullptr, std::nullopt, "/dev/ttyS0"},
      {"nothing named for COM16", 16, nullptr, std::nullopt, "/dev/ttyS15"},
      {"an empty variable", 3, "", std::nullopt, "/dev/ttyS2"},
      {"the variable", 1, "stdio", std::nullopt, "stdio"},
      {"the hand-over wins", 1, "stdio", "telnet:7", "telnet:7"},
      {"only for its own COM number", 2, "fd:4", "telnet:7", "fd:4"},
      {"the hand-over taken back", 1, "stdio", std::nullopt, "stdio"},
      {"a bad word", 2, "fd:3x", std::nullopt, "!fd:3x: no descriptor number"},
      {"past the last COM number", 17, "stdio", std::nullopt, "!: no such COM port"},
  };
  for (const Step& s : steps) {
    if (s.variable) ::setenv(("HINTORA_COM" + std::to_string(s.com)).c_str(), s.variable, 1);
    else ::unsetenv(("HINTORA_COM" + std::to_string(s.com)).c_str());
    ComLinesPort().HandOver(1, s.handedOver ? std::optional<LineSpec>(HandedOver(*s.handedOver)) : std::nullopt);
    EXPECT_EQ(LineOf(s.com), s.line) << s.what;
  }
}

bool Always(const LineSpec&) { return true; }
bool NamesDescriptorSeven(const LineSpec& line) { return line.readFd == 7; }

// A COM number nobody named is never asked about: its default device may
// be the sysop's own serial console.
TEST_F(ComLines, OnlyTheLinesNamedAreAskedAbout) {
  EXPECT_FALSE(AnyNamedLine(Always));
  ::setenv("HINTORA_COM4", "", 1);
  ::setenv("HINTORA_COM5", "fd:7x", 1);
  EXPECT_FALSE(AnyNamedLine(Always));
  ::setenv("HINTORA_COM16", "fd:7", 1);
  EXPECT_TRUE(AnyNamedLine(NamesDescriptorSeven));
  ::unsetenv("HINTORA_COM16");
  EXPECT_FALSE(AnyNamedLine(NamesDescriptorSeven));
  // A hand-over counts, and hides the variable of its COM number.
  ::setenv("HINTORA_COM1", "fd:7", 1);
  EXPECT_TRUE(AnyNamedLine(NamesDescriptorSeven));
  ComLinesPort().HandOver(1, Door32Line(Door32Comm::kTelnet, 3));
  EXPECT_FALSE(AnyNamedLine(NamesDescriptorSeven));
  ComLinesPort().HandOver(1, Door32Line(Door32Comm::kTelnet, 7));
  EXPECT_TRUE(AnyNamedLine(NamesDescriptorSeven));
}

TEST_F(ComLines, TheLinePortAnswersWhatTheEmulationFound) {
  LinePort& port = ComLinesPort();
  EXPECT_EQ(port.Kind(1), LineKind::kLocal);
  EXPECT_FALSE(port.SpeaksTelnet(1));
  EXPECT_EQ(port.LineFault(1), "");
  // A port that did not open for another reason names the line handed over.
  port.HandOver(1, Door32Line(Door32Comm::kTelnet, 7));
  EXPECT_EQ(port.LineFault(1), "telnet:7");
  NoteLineFailed(1, "telnet:7: descriptor 7 not inherited");
  EXPECT_EQ(port.LineFault(1), "telnet:7: descriptor 7 not inherited");
  EXPECT_EQ(port.Kind(1), LineKind::kLocal);
  NoteLineOpened(2, LineKind::kNetwork, true);
  EXPECT_EQ(port.Kind(2), LineKind::kNetwork);
  EXPECT_TRUE(port.SpeaksTelnet(2));
  EXPECT_EQ(port.LineFault(2), "");
  NoteLineOpened(1, LineKind::kLoginTerminal, false);
  EXPECT_EQ(port.Kind(1), LineKind::kLoginTerminal);
  EXPECT_FALSE(port.SpeaksTelnet(1));
  for (int outside : {0, kComPorts + 1}) {
    EXPECT_EQ(port.Kind(outside), LineKind::kLocal);
    EXPECT_EQ(port.LineFault(outside), "");
  }
  ForgetComLines();
  EXPECT_EQ(port.Kind(2), LineKind::kLocal);
  EXPECT_EQ(port.LineFault(1), "");
}

}  // namespace
