// What the watcher makes of a door's messages, without a socket or a
// terminal: the screen drawn only as glyphs, the shell only on the sysop's
// F5, a refusal as visible text.
#include "app/watch_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/platform/console/console_keyboard.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/pc_keys.h"
#include "support/known_controls.h"

namespace {

using Clock = WatchSession::Clock;
using std::chrono::milliseconds;

const std::string kShellEnded = ConsoleMessage('E', "");

// Every cell of every attribute drawn, the cursor placed anywhere: only
// glyphs and the renderer's own sequences reach the terminal.
TEST(WatchSessionScreen, EveryCellAndAttributeIsDrawnAsGlyphs) {
  WatchSession session;
  auto frame = std::make_unique<ScreenFrame>();
  Clock::time_point now{};
  for (int attribute = 0; attribute < 256; attribute += 8) {
    for (int cell = 0; cell < kScreenRows * kScreenColumns; ++cell) {
      int code = (cell + attribute) % 256;
      int shade = attribute + cell % 8;
      frame->cells[cell / kScreenColumns][cell % kScreenColumns] = static_cast<uint16_t>(shade << 8 | code);
    }
    std::string body = FrameBody(*frame);
    body[0] = static_cast<char>(attribute);  // a cursor beyond the screen is kept on it
    body[1] = static_cast<char>(255 - attribute);
    body[2] = static_cast<char>(attribute & 8);
    std::string message = ConsoleMessage('F', body);
    session.FromDoor(message.data(), message.size());
    WatchStep step = session.Step(now);
    ASSERT_FALSE(step.terminal.empty());
    ASSERT_EQ(ForeignControl(step.terminal), "") << attribute;
    ASSERT_EQ(step.terminal.find_first_of("\r\n\a"), std::string::npos);
  }
}

TEST(WatchSessionScreen, ManyBellsRingOnceAStepAndOnlyTheNewestFrameIsDrawn) {
  WatchSession session;
  auto frame = std::make_unique<ScreenFrame>();
  std::string messages;
  for (char letter : std::string("ABC")) {
    frame->cells[0][0] = static_cast<uint16_t>(0x0700 | letter);
    messages += ConsoleMessage('F', FrameBody(*frame)) + ConsoleMessage('B', "") + ConsoleMessage('B', "");
  }
  session.FromDoor(messages.data(), messages.size());
  WatchStep step = session.Step(Clock::time_point{});
  EXPECT_EQ(std::count(step.terminal.begin(), step.terminal.end(), '\a'), 1);
  EXPECT_EQ(step.terminal.find('A'), std::string::npos);
  EXPECT_NE(step.terminal.find('C'), std::string::npos);
}

// A door's request for the shell ('S'), and what the sysop did before it.
struct ShellCase {
  const char* name;
  // Events in order: "F5" the sysop's F5, "key" another key, "S" the door's
  // request, "wait" three seconds, "soon" a tenth of a second.
  std::vector<std::string> events;
  int shells;       // shells the watcher runs
  int refusals;     // requests answered at once that the shell has ended
};

void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.name; }

class ShellRequests : public ::testing::TestWithParam<ShellCase> {};

// Each case twice: the door's messages whole, and a byte at a time.
TEST_P(ShellRequests, StartAShellOnlyInAnswerToTheSysopsF5) {
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "a byte at a time" : "whole");
    WatchSession session;
    Clock::time_point now{};
    int shells = 0;
    std::string toDoor;
    for (const std::string& event : GetParam().events) {
      if (event == "F5") session.KeySent(ExtendedKey(kScanF5), now);
      if (event == "key") session.KeySent("x", now);
      if (event == "wait") now += std::chrono::seconds(3);
      if (event == "soon") now += milliseconds(100);
      if (event != "S") continue;
      std::string request = ConsoleMessage('S', "");
      for (std::size_t at = 0; at < request.size(); at += byteByByte ? 1 : request.size()) {
        session.FromDoor(request.data() + at, byteByByte ? 1 : request.size());
        WatchStep step = session.Step(now);
        toDoor += step.toDoor;
        if (step.runShell) {
          ++shells;
          toDoor += session.ShellEnded().toDoor;
        }
      }
    }
    EXPECT_EQ(shells, GetParam().shells);
    std::string answers;
    for (int i = 0; i < GetParam().shells + GetParam().refusals; ++i) answers += kShellEnded;
    EXPECT_EQ(toDoor, answers) << "every request is answered once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellRequests,
    ::testing::Values(ShellCase{"NoF5", {"S"}, 0, 1},
                      ShellCase{"OtherKeys", {"key", "soon", "S"}, 0, 1},
                      ShellCase{"F5", {"F5", "soon", "S"}, 1, 0},
                      ShellCase{"F5ThenChat", {"F5", "key", "key", "soon", "S"}, 1, 0},
                      ShellCase{"F5Lapsed", {"F5", "wait", "S"}, 0, 1},
                      ShellCase{"TwoRequestsForOneF5", {"F5", "soon", "S", "S"}, 1, 1},
                      ShellCase{"TwoF5sAtOnce", {"F5", "F5", "soon", "S", "S"}, 1, 1},
                      ShellCase{"F5AfterEachShell", {"F5", "S", "soon", "F5", "soon", "S"}, 2, 0},
                      ShellCase{"RequestBeforeTheF5", {"S", "F5", "soon"}, 0, 1}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.name); });

// A refusal ends the watch with its text made visible; a message too long
// to be one ends it as unreadable.
TEST(WatchSessionEndings, ARefusalIsVisibleTextAndABrokenMessageEndsTheWatch) {
  WatchSession session;
  std::string refusal = ConsoleMessage('R', "No.\x1b]0;title\x07");
  session.FromDoor(refusal.data(), refusal.size());
  WatchStep step = session.Step(Clock::time_point{});
  EXPECT_TRUE(step.ended);
  EXPECT_EQ(step.ending, "No.^[]0;title^G");

  WatchSession broken;
  std::string huge("F\xff\xff\xff\x7f", 5);
  broken.FromDoor(huge.data(), huge.size());
  step = broken.Step(Clock::time_point{});
  EXPECT_TRUE(step.ended);
  EXPECT_EQ(step.ending, "The door sent something this watcher cannot read.");
}

}  // namespace
