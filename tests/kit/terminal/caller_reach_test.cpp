// Whatever the caller sends, the sysop's powers stay the sysop's: no byte
// sequence from the line starts a chat or a shell, acts as a function key or
// changes the sysop's flags. Seeded random bytes, weighted towards the
// bytes that make up extended keys and escape sequences, are fed at menus
// and line inputs until the caller hangs up.
#include <random>

#include "kit/base/door_state.h"
#include "kit/prompts/line_input.h"
#include "kit/prompts/windows.h"
#include "support/kit_fixture.h"

namespace {

constexpr unsigned kSeed = 424242;
constexpr int kRounds = 12;
constexpr std::size_t kBytesPerRound = 3000;

std::string HostileBytes(std::mt19937& random) {
  // Zero and the scan codes of F1-F10, Alt-X, Alt-N, Alt-C and the cursor
  // keys, escape sequences and plain bytes.
  static const unsigned char kFavoured[] = {0, 0, 0, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44,
                                            0x2D, 0x31, 0x2E, 0x48, 0x50, 27, '[', 'O', '\r', '\b', '+', '-', '1'};
  std::uniform_int_distribution<int> coin(0, 2), any(0, 255),
      favoured(0, static_cast<int>(sizeof kFavoured) - 1);
  std::string bytes;
  for (std::size_t i = 0; i < kBytesPerRound; ++i)
    bytes += static_cast<char>(coin(random) ? kFavoured[favoured(random)] : any(random));
  return bytes;
}

class CallerReach : public KitTest {};

TEST_F(CallerReach, RandomBytesNeverReachTheSysopsKeys) {
  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartRemoteCaller(round % 2 ? 1 : 0);
    door.userName = "Jo Caller";
    door.sysopName = "Sam Sysop";
    door.boardName = "The Example BBS";
    door.endMinute += 600;
    const DoorState before = door;
    const std::string bytes = HostileBytes(random);
    std::size_t next = 0;
    duringWait = [&] {
      // The caller types in bursts and hangs up when done.
      if (next < bytes.size()) {
        std::size_t burst = std::min<std::size_t>(bytes.size() - next, 1 + next % 97);
        CallerTypes(bytes.substr(next, burst));
        next += burst;
      } else {
        DropCarrier();
      }
    };
    int turns = 0;
    int code = RunUntilExit([&] {
      for (;; ++turns) {
        if (turns % 2) SelectFromMenu({"1) One", "2) Two", "3) Three"}, 0, 10, 3, 11, 10, 1);
        else InputLine("Say something: ", 0, 40, 11);
      }
    });
    duringWait = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_GT(turns, 0);
    EXPECT_EQ(next, bytes.size()) << "the call ended before the caller was done";
    std::string saw = TakeRemoteOutput();
    EXPECT_EQ(fake.process.shells, 0);
    EXPECT_EQ(saw.find("This is Sam Sysop"), std::string::npos) << "a chat started";
    EXPECT_EQ(saw.find("Sysop requested you return"), std::string::npos);
    EXPECT_EQ(door.printerOn, before.printerOn);
    EXPECT_EQ(door.pageBell, before.pageBell);
    EXPECT_EQ(door.callerAlarm, before.callerAlarm);
    EXPECT_EQ(door.sysopNext, before.sysopNext);
    EXPECT_EQ(door.exitAfterCall, before.exitAfterCall);
    EXPECT_EQ(door.endMinute, before.endMinute);
  }
}

}  // namespace
