// A hostile caller on the real door: terminal control strings typed on the
// line never reach the sysop's terminal as such, and megabytes of input
// while the door prints neither stall nor crash it nor grow its memory.
#include <fstream>
#include <random>

#include "support/visit_support.h"
#include "support/process_waits.h"

namespace {

using namespace visit;

TEST(CallerControlStrings, NeverReachTheSysopsTerminalRaw) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  DoorProcess door(NodeRun(dir.path(), 1, /*console=*/true));
  // Window title, palette (xterm and Linux console), alternate screen,
  // a device report request and a terminal reset.
  const std::string hostile = "\x1b]0;PWNED\x07\x1b]4;1;rgb:ff/00/00\x1b\\\x1b]P0ff0000\x1b[?1049h\x1b[6n\x1b" "c";
  std::size_t from = 0;
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS", 20));
  from = door.callerBytes().size();
  door.CallerTypes("+\r");  // the survey
  ASSERT_TRUE(door.WaitForCaller("What is your name?", 20, from));
  from = door.callerBytes().size();
  door.CallerTypes(hostile + "\r");  // typed as answers, echoed to both screens
  ASSERT_TRUE(door.WaitForCaller("Line 1/2:", 20, from));
  from = door.callerBytes().size();
  door.CallerTypes(hostile + "\r");
  ASSERT_TRUE(door.WaitForCaller("Line 2/2:", 20, from));
  door.Pump(0.5);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(30), 0);
  const std::string& console = door.consoleBytes();
  // The answers did reach the sysop's screen, as harmless text.
  EXPECT_NE(console.find("PWNED"), std::string::npos);
  for (const char* raw : {"\x1b]0;PWNED", "\x1b]4;1;", "\x1b]P0", "\x1b[?1049h", "\x1b[6n", "\x1b" "c"})
    EXPECT_EQ(console.find(raw), std::string::npos) << "raw on the console: " << raw + 1;
}

TEST(CallerFlood, MegabytesOfInputWhileTheDoorPrints) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  DoorRun run = NodeRun(dir.path(), 1);
  // Under AddressSanitizer freed memory is held back for a while; without
  // that the figures show what the door itself keeps.
  run.environment.push_back({"ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
  DoorProcess door(run);
  std::size_t from = 0;
  std::string failed;
  const std::vector<Step> steps = WholeVisit();
  ASSERT_TRUE(RunSteps(door, steps, 2, from, &failed)) << failed;  // the list is being printed
  door.Pump(0.2);
  long before = ResidentKilobytes(door.pid());
  ASSERT_GT(before, 0);

  // Four megabytes: mostly bytes that ask for the list again and again,
  // the rest random bytes that never steer a menu (no digit, no light-bar
  // key, no control): which of the flood's bytes the full ring drops
  // depends on timing, and a light bar moved by dropped-around keys could
  // otherwise walk the caller out of the door on a slow machine.
  std::mt19937 random(77);
  std::string flood;
  constexpr std::size_t kFloodBytes = 4u << 20;
  auto steers = [](unsigned char byte) {
    return byte < ' ' || byte == 0x7F || (byte >= '0' && byte <= '9') || byte == '+' || byte == '-';
  };
  while (flood.size() < kFloodBytes) {
    if (random() % 4) {
      flood += "\ry ";
    } else {
      unsigned char byte = static_cast<unsigned char>(random() % 256);
      if (!steers(byte)) flood += static_cast<char>(byte);
    }
  }
  EXPECT_TRUE(door.CallerFloods(flood, 240)) << "the door stopped reading its line";
  long after = ResidentKilobytes(door.pid());
  EXPECT_TRUE(door.Running());
  // The door still answers: a hang-up ends the call as usual.
  door.Pump(0.5);
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(60), 0);
  std::string why;
  EXPECT_TRUE(DropFileWhole(ReadFile(dir.path() + "/" + DropName(1)), RemoteDoorSys(), why)) << why;
  // Memory may settle a little, never grow with the flood.
  constexpr long kAllowedGrowthKb = 8 * 1024;
  EXPECT_LT(after - before, kAllowedGrowthKb) << before << " kB before, " << after << " kB after";
  std::printf("flood: VmRSS %ld kB before, %ld kB after\n", before, after);
}

}  // namespace
