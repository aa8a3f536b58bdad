/*
 * Checks that PlaceUnderFreeNumber moves a finished work file into a directory under the lowest
 * number from 1 up to last that no entry named prefix, number and extension already holds, with
 * letters matched in any case, and that it never overwrites an entry. Each table case runs in its
 * own directory inside one scratch directory. The last test checks that a missing directory gives
 * -1, leaves its errno in error and leaves the work file where it was.
 */
#include "driver/platform/numbered_file.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_fixture.h"

namespace {

struct PlaceCase {
  const char* name;
  std::vector<std::string> present;
  const char* prefix;
  long last;
  // 0 when every number from 1 to last is taken, as in the last case where 1.msg and 2.msg fill a
  // last of 2.
  long number;             // what the placing gives
  const char* placedName;  // "" when nothing is placed
};

TEST(PlaceUnderFreeNumber, TakesTheLowestNumberNoEntryHasAndNeverReplaces) {
  ScratchDirectory scratch;
  const std::vector<PlaceCase> cases = {
      {"empty directory", {}, "", 100, 1, "1.msg"},
      {"a gap", {"1.msg", "3.msg"}, "", 100, 2, "2.msg"},
      {"letters in either case", {"1.MSG", "2.Msg"}, "", 100, 3, "3.msg"},
      {"other names do not count", {"1.msg", "02.msg", "x2.msg", "2.msg.bak", "2.tmp"}, "", 100, 2, "2.msg"},
      {"a prefix", {"net1.msg", "NET2.MSG", "3.msg"}, "net", 100, 3, "net3.msg"},
      {"full up to the last", {"1.msg", "2.msg"}, "", 2, 0, ""},
  };
  int round = 0;
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so files left by one case never count as taken in the next.
    std::string dir = "dir" + std::to_string(++round);
    std::filesystem::create_directory(dir);
    for (const std::string& name : c.present) WriteFile(dir + "/" + name, "taken");
    WriteFile(dir + "/work.tmp", "the message");
    // Set to -1 first, so the check below proves a successful placing writes 0 into it.
    int error = -1;
    EXPECT_EQ(PlaceUnderFreeNumber((dir + "/work.tmp").c_str(), dir.c_str(), c.prefix, ".msg", c.last, error),
              c.number);
    EXPECT_EQ(error, 0);
    for (const std::string& name : c.present) EXPECT_EQ(ReadFile(dir + "/" + name), "taken") << name;
    if (*c.placedName) {
      EXPECT_EQ(ReadFile(dir + "/" + c.placedName), "the message");
      EXPECT_FALSE(std::filesystem::exists(dir + "/work.tmp"));
    } else {
      EXPECT_EQ(ReadFile(dir + "/work.tmp"), "the message");
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    // Exactly one entry beyond those present: either the placed file or the untouched work file,
    // never both and nothing left over.
    EXPECT_EQ(entries, c.present.size() + 1);
  }
}

TEST(PlaceUnderFreeNumber, AMissingDirectoryLeavesTheWorkFileAndSaysWhy) {
  ScratchDirectory scratch;
  WriteFile("work.tmp", "the message");
  int error = 0;
  EXPECT_EQ(PlaceUnderFreeNumber("work.tmp", "nowhere", "", ".msg", 100, error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadFile("work.tmp"), "the message");
}

}  // namespace
