/*
 * Builds a cheat long enough to scroll, then drives an ANSI caller through listing it
 * continuously. A later check requires every line from 24 on to arrive exactly once, in order.
 */
#include "support/long_cheat.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "support/door_scene.h"

std::string NumberedLine(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "L%06d ", n);
  // For example, n = 27 gives "L000027 " followed by 56 'b's, 64 characters in all.
  return text + std::string(56, static_cast<char>('a' + n % 26));
}

void BuildLongCheat(const std::string& dir) {
  std::string source = "# A very long cheat\n";
  for (int n = 0; n < kLongCheatLines; ++n) source += NumberedLine(n) + "\n";
  WriteFile(dir + "/long.txt", source);
  std::string tool = CatalogToolPath();
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "hintora-catalog is not built";
  ASSERT_EQ(std::system(("cd '" + dir + "' && '" + tool + "' build long.txt . >/dev/null 2>&1").c_str()), 0);
}

void ListLongCheat(DoorProcess& door, std::size_t& mark) {
  // Each mark is the caller stream's length before a step, so the next wait looks only at bytes
  // sent after that step.
  mark = door.callerBytes().size();
  ChooseItem(door, true, 1);
  ASSERT_TRUE(door.WaitForCaller("Quit to main menu", 20, mark));
  mark = door.callerBytes().size();
  ChooseItem(door, true, 2);
  ASSERT_TRUE(door.WaitForCaller("Which cheat number", 20, mark));
  mark = door.callerBytes().size();
  door.CallerTypes("1\r");
  ASSERT_TRUE(door.WaitForCaller("ontinous? ", 20, mark));
  mark = door.callerBytes().size();
  door.CallerTypes("C");
}

void ListPastLineHundred(DoorProcess& door) {
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  std::size_t mark = 0;
  ASSERT_NO_FATAL_FAILURE(ListLongCheat(door, mark));
  ASSERT_TRUE(door.WaitForCaller(NumberedLine(100), 20, mark));
}

void ExpectWholeListing(const std::string& got, std::size_t mark) {
  // Lines before 24 are not checked. From 24 on, each line, CR LF included, must directly follow
  // the one before it.
  std::size_t at = got.find(NumberedLine(24) + "\r\n", mark);
  ASSERT_NE(at, std::string::npos) << "line 24 is missing";
  for (int n = 24; n < kLongCheatLines; ++n) {
    std::string line = NumberedLine(n) + "\r\n";
    ASSERT_EQ(got.compare(at, line.size(), line), 0) << "line " << n << " is missing or out of place";
    at += line.size();
  }
  // Any "L00" after the last line means some line was sent a second time.
  EXPECT_EQ(got.find("L00", at), std::string::npos) << "a line came twice";
}
