// The sysop's typing in the watcher: keys decoded as on the door's own
// console, and Ctrl-] anywhere ends the watch with nothing of it sent.
#include "app/watch_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/platform/console/console_keyboard.h"
#include "driver/platform/console/pc_keys.h"

namespace {

using Clock = SysopTyping::Clock;
using std::chrono::milliseconds;

struct TypingCase {
  const char* name;
  std::string typed;
  std::vector<std::string> keys;  // sent, once the Escape timeout has passed
  bool detached;
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }

class Typing : public ::testing::TestWithParam<TypingCase> {};

// Each case typed whole and split at every byte (the pieces read at once).
TEST_P(Typing, GivesTheKeysOrLeaves) {
  const TypingCase& c = GetParam();
  for (std::size_t cut = 0; cut <= c.typed.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SysopTyping typing;
    Clock::time_point now{};
    std::vector<std::string> sent;
    std::string key;
    bool stayed = true;
    for (const std::string& piece : {c.typed.substr(0, cut), c.typed.substr(cut)}) {
      if (piece.empty() || !stayed) continue;
      stayed = typing.Add(piece.data(), piece.size(), now);
      while (stayed && typing.Next(now, key)) sent.push_back(key);
    }
    if (stayed) {
      now += milliseconds(kEscapeTimeoutMilliseconds);
      while (typing.Next(now, key)) sent.push_back(key);
      EXPECT_EQ(typing.MillisecondsUntilDecided(now), -1);
    }
    EXPECT_EQ(!stayed, c.detached);
    // Split before the detach key, what came whole in the first piece may
    // have gone; never anything from the piece that holds it.
    if (c.detached && cut > 0 && cut <= c.typed.find(kDetachKey)) continue;
    EXPECT_EQ(sent, c.keys);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Typing,
    ::testing::Values(TypingCase{"Letters", "ab", {"a", "b"}, false},
                      TypingCase{"F5", "\x1b[15~", {ExtendedKey(kScanF5)}, false},
                      TypingCase{"LoneEscape", "\x1b", {"\x1b"}, false},
                      TypingCase{"Utf8Letter", "\xC3\xA9", {"\x82"}, false},
                      TypingCase{"DetachAlone", "\x1d", {}, true},
                      TypingCase{"DetachAfterAKey", "x\x1d", {}, true},
                      TypingCase{"DetachAfterEscape", "\x1b\x1d", {}, true},
                      TypingCase{"DetachInsideASequence", "\x1b[1\x1d~", {}, true},
                      TypingCase{"DetachBeforeKeys", "\x1dxyz", {}, true}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

}  // namespace
