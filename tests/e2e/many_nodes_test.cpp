// Many nodes of one BBS running the door at once in one working directory:
// their survey messages share one netmail directory and their cheat
// displays share the catalogue and the work file.
#include <memory>
#include <set>

#include "app/cheat_viewer.h"
#include "support/visit_support.h"
#include "kit/base/text_file.h"

namespace {

using namespace visit;

constexpr int kNodes = 20;

// Advances every door by one step, the keys typed to all of them together.
void StepAll(std::vector<std::unique_ptr<DoorProcess>>& doors, std::vector<std::size_t>& from,
             const std::string& waitFor, const std::function<std::string(int)>& keys) {
  for (std::size_t i = 0; i < doors.size(); ++i)
    ASSERT_TRUE(doors[i]->WaitForCaller(waitFor, 60, from[i])) << "node " << i + 1 << " at " << waitFor;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    from[i] = doors[i]->callerBytes().size();
    doors[i]->CallerTypes(keys(static_cast<int>(i) + 1));
  }
}

TEST(ManyNodes, TwentySurveysAtOnceGiveTwentyMessages) {
  ScratchDirectory dir;
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int node = 1; node <= kNodes; ++node) {
    PrepareNode(dir.path(), node);
    doors.push_back(std::make_unique<DoorProcess>(NodeRun(dir.path(), node)));
  }
  std::vector<std::size_t> from(kNodes, 0);
  // Every node creates its message file at the same moment.
  StepAll(doors, from, "Quit back to the BBS", [](int) { return "+\r"; });
  for (int q = 0; q < 12; ++q)
    StepAll(doors, from, kQuestions[q],
            [q](int node) { return (q == 0 ? "Caller " : "n" + std::to_string(q) + "-") + std::to_string(node) + "\r"; });
  StepAll(doors, from, "Press ENTER to continue", [](int) { return "\r"; });
  StepAll(doors, from, "Quit back to the BBS", [](int) { return "++\r"; });
  for (auto& door : doors) EXPECT_EQ(door->WaitForExit(60), 0);

  std::set<std::string> names;
  int messages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/netmail")) {
    ++messages;
    std::string message = ReadFile(entry.path().string());
    std::size_t at = message.find("Name: Caller ");
    ASSERT_NE(at, std::string::npos) << entry.path();
    std::string name = message.substr(at, message.find('\r', at) - at);
    names.insert(name);
    // Each message holds one caller's answers only, all twelve of them.
    std::string node = name.substr(13);
    EXPECT_NE(message.find("Com3: n11-" + node + "\r"), std::string::npos) << entry.path();
    EXPECT_EQ(message.find("Name: ", at + 1), std::string::npos) << entry.path();
  }
  EXPECT_EQ(messages, kNodes);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kNodes));
}

// The decoded first line of an example cheat, as the caller sees it.
std::string CheatFirstLineText(int number) {
  TextReader index(Examples("game1.dat"));
  TextReader texts(Examples("game2.dat"));
  CatalogRecord record;
  std::string detail, cheat;
  if (FindCheatRecord(index, number, record, detail) != CheatFault::kNone) return "";
  if (CopyCheatText(texts, record, cheat, detail) != CheatFault::kNone) return "";
  return cheat.substr(0, cheat.find("\r\n"));
}

TEST(ManyNodes, TwoNodesShowingCheatsAtOnceEachSeeTheirOwn) {
  ScratchDirectory dir;
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int node = 1; node <= 2; ++node) {
    PrepareNode(dir.path(), node);
    doors.push_back(std::make_unique<DoorProcess>(NodeRun(dir.path(), node)));
  }
  std::vector<std::size_t> from(2, 0);
  StepAll(doors, from, "Quit back to the BBS", [](int) { return "\r"; });
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    // Node 1 asks for cheat 1 + round, node 2 for the next one, together.
    auto number = [round](int node) { return 2 * round + node; };
    StepAll(doors, from, "Quit to main menu", [](int) { return "+\r"; });
    StepAll(doors, from, "Which cheat number", [&](int node) { return std::to_string(number(node)) + "\r"; });
    for (int node = 1; node <= 2; ++node) {
      DoorProcess& door = *doors[node - 1];
      ASSERT_TRUE(door.WaitForCaller("to continue:", 30, from[node - 1]));
      std::string shown = door.callerBytes().substr(from[node - 1]);
      std::string own = CheatFirstLineText(number(node));
      std::string other = CheatFirstLineText(number(3 - node));
      ASSERT_FALSE(own.empty());
      EXPECT_NE(shown.find(own), std::string::npos) << "node " << node << " round " << round;
      if (other != own) {
        EXPECT_EQ(shown.find(other), std::string::npos) << "node " << node << " round " << round;
      }
    }
    StepAll(doors, from, "to continue:", [](int) { return " "; });
  }
  StepAll(doors, from, "Quit to main menu", [](int) { return "++\r"; });
  StepAll(doors, from, "Quit back to the BBS", [](int) { return "++\r"; });
  for (auto& door : doors) EXPECT_EQ(door->WaitForExit(60), 0);
  // The work file holds one of the last two cheats, whole; no node's own
  // file is left behind.
  std::string work = ReadFile(dir.path() + "/cheat.$$$");
  std::string last1 = CheatFirstLineText(2 * (kRounds - 1) + 1), last2 = CheatFirstLineText(2 * (kRounds - 1) + 2);
  EXPECT_TRUE(work.rfind(last1, 0) == 0 || work.rfind(last2, 0) == 0) << work;
  EXPECT_TRUE(LeftoverFiles(dir.path()).empty());
}

}  // namespace
