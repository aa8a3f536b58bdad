// HINTORA_CHARSET=auto on a telnet line, on the fakes: the door asks the
// caller's terminal where its cursor is, takes the answer out of what the
// caller sends, however the answer is split across reads, and keeps every
// other byte as keys in order; an answer that comes too late is taken out
// once while the keys are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/base/door_state.h"
#include "kit/terminal/caller_charset.h"
#include "kit/terminal/key_input.h"
#include "support/kit_fixture.h"

namespace {

const std::string kProbeBytes = "\r\xC3\xA9\x1b[6n\r      \r";
const char* const kUtf8Log = ", charset UTF-8 (auto: the terminal answered)";
const char* const kCp437Log = ", charset CP437 (auto: no UTF-8 answer)";

class CharsetProbe : public KitTest {
 protected:
  // A telnet caller who sends each of `arrivals` while the door waits, one
  // on each wait, from the first; returns what the door logged.
  std::string Probe(const std::vector<std::string>& arrivals) {
    StartRemoteCaller(1);
    fake.lines.telnet = true;
    door.charsetAsked = "auto";
    arrivals_ = arrivals;
    next_ = 0;
    duringWait = [this] {
      if (next_ < arrivals_.size()) CallerTypes(arrivals_[next_++]);
    };
    std::string logged = ChooseCallerCharset();
    duringWait = nullptr;
    sent_ = TakeRemoteOutput();
    return logged;
  }
  // What had not arrived when the door stopped listening.
  void RestArrives() {
    while (next_ < arrivals_.size()) CallerTypes(arrivals_[next_++]);
  }
  // Every key the door takes now.
  std::string Keys() {
    std::string keys;
    for (std::string key = PollRemoteKey(); !key.empty(); key = PollRemoteKey()) keys += key;
    return keys;
  }
  const std::string& sent() const { return sent_; }

 private:
  std::vector<std::string> arrivals_;
  std::size_t next_ = 0;
  std::string sent_;
};

struct ProbeCase {
  const char* name;
  std::string answer;  // what the caller's side sends while the door listens
  bool utf8;           // the door then talks UTF-8
  std::string keys;    // the keys the door takes afterwards
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeAnswer : public CharsetProbe, public ::testing::WithParamInterface<ProbeCase> {};

// Each answer arrives whole, and split in two at every byte across two
// reads with the ring run dry between them.
TEST_P(ProbeAnswer, IsTakenOutAndTheRestAreKeysInOrder) {
  const ProbeCase& c = GetParam();
  for (std::size_t split = 0; split <= c.answer.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    std::string logged = Probe({c.answer.substr(0, split), c.answer.substr(split)});
    EXPECT_EQ(sent(), kProbeBytes);
    EXPECT_EQ(door.callerUtf8, c.utf8);
    EXPECT_EQ(logged, c.utf8 ? kUtf8Log : kCp437Log);
    RestArrives();
    EXPECT_EQ(Keys(), c.keys);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeAnswer,
    ::testing::Values(ProbeCase{"Utf8Terminal", "\x1b[7;2R", true, ""},
                      ProbeCase{"Cp437Terminal", "\x1b[7;3R", false, ""},
                      ProbeCase{"KeysTypedBeforeIt", "+a\x1b[12;2R", true, "+a"},
                      ProbeCase{"KeysAroundIt", "ab\x1b[7;3Rcd", false, "abcd"},
                      ProbeCase{"AnArrowKeyBeforeIt", "\x1b[A\x1b[7;2R", true, "\x1b[A"},
                      // No answer: whatever came are the caller's keys.
                      ProbeCase{"ABrokenAnswer", "\x1b[7;x", false, "\x1b[7;x"},
                      ProbeCase{"AnOverLongAnswer", "\x1b[1;123456R", false, "\x1b[1;123456R"},
                      ProbeCase{"EscapeAlone", "x\x1b", false, "x\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal's answer that comes after the door stopped listening is taken
// out of the keys, once, amid them.
TEST_F(CharsetProbe, ALateAnswerIsTakenOutOnce) {
  EXPECT_EQ(Probe({}), kCp437Log);
  EXPECT_EQ(sent(), kProbeBytes);
  CallerTypes("x\x1b[7;3Ry");
  EXPECT_EQ(Keys(), "xy");
  CallerTypes("\x1b[7;3R");
  EXPECT_EQ(Keys(), "\x1b[7;3R");
}

// The answer begun while the door listened is finished by what follows.
TEST_F(CharsetProbe, AnAnswerAcrossTheListeningsEndIsTakenOut) {
  EXPECT_EQ(Probe({"k\x1b[7;"}), kCp437Log);
  CallerTypes("3Rz");
  EXPECT_EQ(Keys(), "kz");
}

// Escape pressed alone while a late answer may still come is a key at once.
TEST_F(CharsetProbe, EscapeAloneAfterAnUnansweredQuestionIsAKey) {
  Probe({});
  CallerTypes("\x1b");
  EXPECT_EQ(Keys(), "\x1b");
  CallerTypes("\x1b[7;3R");
  EXPECT_EQ(Keys(), "");
}

// Half a minute after the question, a report is the caller's keys.
TEST_F(CharsetProbe, AnAnswerAfterHalfAMinuteIsKeys) {
  Probe({});
  fake.clock.Advance(31);
  CallerTypes("\x1b[7;3R");
  EXPECT_EQ(Keys(), "\x1b[7;3R");
}

}  // namespace
