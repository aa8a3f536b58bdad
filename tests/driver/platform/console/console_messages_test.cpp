// What the door takes from a client of the node's console socket: the first
// message decides attach, who or close; an attached watcher's messages give
// PC keys in order and the end of the sysop's shell, and nothing else. Each
// case is taken whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/platform/console/console_messages.h"

namespace {

std::string M(char type, const std::string& body = "") { return ConsoleMessage(type, body); }

struct IntakeCase {
  const char* label;
  std::string bytes;
  ClientAsk ask;
  std::vector<std::string> keys;
  bool shellEnded;
  bool broken;
};

void PrintTo(const IntakeCase& c, std::ostream* out) { *out << c.label; }

struct Taken {
  ClientAsk ask = ClientAsk::kNotYet;
  std::vector<std::string> keys;
  bool shellEnded = false;
  bool broken = false;
};

// The bytes in two reads, cut at `cut`, as the door takes them.
Taken Take(const std::string& bytes, std::size_t cut) {
  Taken taken;
  std::string input;
  WatcherIntake intake;
  for (const std::string& read : {bytes.substr(0, cut), bytes.substr(cut)}) {
    input += read;
    if (taken.ask == ClientAsk::kNotYet) taken.ask = TakeClientAsk(input);
    if (taken.ask == ClientAsk::kAttach) TakeWatcherMessages(input, intake);
  }
  taken.keys.assign(intake.keys.begin(), intake.keys.end());
  taken.shellEnded = intake.shellEnded;
  taken.broken = intake.broken;
  return taken;
}

class WatcherIntakes : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(WatcherIntakes, TakeOnlyWhatIsDocumented) {
  const IntakeCase& c = GetParam();
  for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Taken taken = Take(c.bytes, cut);
    EXPECT_EQ(taken.ask, c.ask);
    EXPECT_EQ(taken.keys, c.keys);
    EXPECT_EQ(taken.shellEnded, c.shellEnded);
    EXPECT_EQ(taken.broken, c.broken);
  }
}

const std::string kF8("\0B", 2);
const std::string kTooLong = std::string("K") + std::string("\x01\x01\x00\x00", 4);  // 257 bytes announced

INSTANTIATE_TEST_SUITE_P(
    Messages, WatcherIntakes,
    ::testing::Values(
        IntakeCase{"KeysInOrder", M('A') + M('K', "1") + M('K', kF8) + M('K', "\r"), ClientAsk::kAttach,
                   {"1", kF8, "\r"}, false, false},
        IntakeCase{"ShellEnd", M('A') + M('E') + M('K', "x"), ClientAsk::kAttach, {"x"}, true, false},
        // Several keys in one message, an empty one, a 2-byte body that is no
        // extended key, a message of no known type: none is a key.
        IntakeCase{"OnlyOnePcKeyPerMessage",
                   M('A') + M('K', "12") + M('K') + M('K', "\x01\x02") + M('Z', "1") + M('k', "1") + M('K', "2"),
                   ClientAsk::kAttach, {"2"}, false, false},
        IntakeCase{"TooLongEndsTheWatcher", M('A') + M('K', "1") + kTooLong + M('K', "2") + M('E'),
                   ClientAsk::kAttach, {"1"}, false, true},
        IntakeCase{"Who", M('Q') + M('K', "1"), ClientAsk::kWho, {}, false, false},
        IntakeCase{"KeysBeforeAttachingAreNoAsk", M('K', "1") + M('A'), ClientAsk::kNothing, {}, false, false},
        IntakeCase{"TooLongFirst", kTooLong, ClientAsk::kNothing, {}, false, false},
        IntakeCase{"NotYetWhole", M('A').substr(0, 4), ClientAsk::kNotYet, {}, false, false}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.label); });

// A watcher that sends faster than the door takes keys: the first ones wait,
// up to the bound, the rest are dropped.
TEST(WatcherIntake, HoldsAtMostItsBoundOfKeys) {
  std::string input = M('A');
  ASSERT_EQ(TakeClientAsk(input), ClientAsk::kAttach);
  for (std::size_t i = 0; i < kWatcherKeysHeld + 10; ++i) input += M('K', std::string(1, static_cast<char>('a' + i % 26)));
  WatcherIntake intake;
  TakeWatcherMessages(input, intake);
  ASSERT_EQ(intake.keys.size(), kWatcherKeysHeld);
  EXPECT_EQ(intake.keys.front(), "a");
  EXPECT_EQ(intake.keys.back(), std::string(1, static_cast<char>('a' + (kWatcherKeysHeld - 1) % 26)));
  EXPECT_TRUE(input.empty());
}

}  // namespace
