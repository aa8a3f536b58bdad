// The screen knows where the door's first window lies without reaching into
// the window writer: the writer tells it each time it defines or resets its
// windows, so that a screen drawn only at the program's end leaves the rows
// the door's words are in for the sysop.
#include <functional>
#include <string>

#include "support/screen_fixture.h"

namespace {

struct WindowCase {
  const char* name;
  std::function<void()> steps;
  TextWindow expected;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

void Define(int window, int top, int left, int bottom, int right) {
  int error = 99;
  DefineWindow(window, 0, top, left, bottom, right, error);
  ASSERT_EQ(error, 0);
}

class TextWindowTest : public ScreenTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TextWindowTest, TheScreenKnowsTheFirstWindow) {
  const WindowCase& c = GetParam();
  ResetWindows();  // told to this test's screen, now installed
  c.steps();
  const TextWindow& told = video.LastTextWindow();
  EXPECT_EQ(told.defined, c.expected.defined);
  if (!c.expected.defined) return;
  EXPECT_EQ(told.top, c.expected.top);
  EXPECT_EQ(told.left, c.expected.left);
  EXPECT_EQ(told.bottom, c.expected.bottom);
  EXPECT_EQ(told.right, c.expected.right);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TextWindowTest,
    ::testing::Values(WindowCase{"NoneBeforeTheDoorDefinesOne", [] {}, TextWindow{}},
                      WindowCase{"TheFirstAsDefined", [] { Define(1, 2, 3, 20, 70); }, TextWindow{true, 1, 2, 19, 69}},
                      WindowCase{"TheSecondLeavesItAsItWas",
                                 [] {
                                   Define(1, 1, 1, 23, 80);
                                   Define(2, 24, 1, 25, 80);
                                 },
                                 TextWindow{true, 0, 0, 22, 79}},
                      WindowCase{"TheDoorsLayout", [] { ::DefineDoorWindows(); }, TextWindow{true, 0, 0, 22, 79}},
                      WindowCase{"AResetForgetsIt",
                                 [] {
                                   Define(1, 2, 3, 20, 70);
                                   ResetWindows();
                                 },
                                 TextWindow{}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
