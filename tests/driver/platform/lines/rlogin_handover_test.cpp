// The rlogin hand-over as the door reads it, fed whole, split at every
// point and a byte at a time; and the window-size messages taken out of the
// caller's bytes however they are split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/platform/lines/rlogin_handover.h"

namespace {

// A one-byte string holding the zero byte; a plain "\0" literal would give an empty std::string.
const std::string NUL(1, '\0');

// A leading NUL, then client user, server user and terminal each ended by a NUL: Wire("a", "b",
// "c") is 7 bytes, four of them NUL.
std::string Wire(const std::string& client, const std::string& server, const std::string& terminal) {
  return NUL + client + NUL + server + NUL + terminal + NUL;
}

struct HandoverCase {
  const char* name;
  std::string wire;
  RloginHandover::State state;
  std::string refusal;
  std::size_t taken;  // bytes that belong to the hand-over
  std::string client, server, terminal;
};

void PrintTo(const HandoverCase& c, std::ostream* out) { *out << c.name; }

// longest is exactly kMostFieldBytes and reads, while one more byte refuses. good is 27 bytes
// (1+10+1+3+1+10+1), all taken by "Whole"; "KeysAfterAreNotTaken" takes the same 27 and leaves
// "yes\r" to the caller. "NoFinalNulYet" takes all 9 bytes and is still reading, yet the fields
// read so far are already there. Anything not opening with a NUL, such as a telnet command or
// typed keys, is refused, and every refused row expects the fields empty.
std::vector<HandoverCase> HandoverCases() {
  const std::string longest(RloginHandover::kMostFieldBytes, 'x');
  std::string good = Wire("s3cret-key", "Zed", "ansi/38400");
  return {
      {"Whole", good, RloginHandover::State::kDone, "", good.size(), "s3cret-key", "Zed", "ansi/38400"},
      {"KeysAfterAreNotTaken", good + "yes\r", RloginHandover::State::kDone, "", good.size(), "s3cret-key", "Zed",
       "ansi/38400"},
      {"EmptyFieldsRead", Wire("", "", ""), RloginHandover::State::kDone, "", 4, "", "", ""},
      {"LongestFieldsRead", Wire(longest, longest, longest), RloginHandover::State::kDone, "", 4 + 3 * longest.size(),
       longest, longest, longest},
      {"BlanksAndBracketsArePrintable", Wire("[ACME] Zed Two", "k", "x"), RloginHandover::State::kDone, "",
       4 + 14 + 2, "[ACME] Zed Two", "k", "x"},
      {"NoFinalNulYet", NUL + "a" + NUL + "b" + NUL + "ansi", RloginHandover::State::kReading, "", 9, "a", "b",
       "ansi"},
      {"FieldOneTooLong", Wire(longest + "x", "b", "c"), RloginHandover::State::kRefused, "a field is too long", 0,
       "", "", ""},
      {"TerminalTooLong", Wire("a", "b", longest + "x"), RloginHandover::State::kRefused, "a field is too long", 0,
       "", "", ""},
      {"ControlByte", Wire("a\x1b[2J", "b", "c"), RloginHandover::State::kRefused,
       "a field holds a control or non-ASCII byte", 0, "", "", ""},
      {"HighByte", Wire("a", "Z\xe9", "c"), RloginHandover::State::kRefused,
       "a field holds a control or non-ASCII byte", 0, "", "", ""},
      {"TelnetInsteadOfRlogin", "\xff\xfb\x01", RloginHandover::State::kRefused, "not an rlogin hand-over", 0, "", "",
       ""},
      {"TypedKeysFirst", "hello\r", RloginHandover::State::kRefused, "not an rlogin hand-over", 0, "", "", ""},
      {"WindowSizeInAField", Wire("a", "\xff\xffss", "c"), RloginHandover::State::kRefused,
       "a field holds a control or non-ASCII byte", 0, "", "", ""},
  };
}

class HandoverTable : public testing::TestWithParam<HandoverCase> {};

// The state, the refusal and the fields, however the bytes were split.
void Expect(const HandoverCase& c, const RloginHandover& reader, std::size_t taken, const std::string& how) {
  // taken is left unchecked for a refused row, so a reader may stop taking bytes at any point once
  // it refuses.
  SCOPED_TRACE(how);
  EXPECT_EQ(reader.state(), c.state);
  EXPECT_EQ(reader.refusal(), c.refusal);
  if (c.state != RloginHandover::State::kRefused) {
    EXPECT_EQ(taken, c.taken);
  }
  EXPECT_EQ(reader.clientUser(), c.client);
  EXPECT_EQ(reader.serverUser(), c.server);
  EXPECT_EQ(reader.terminal(), c.terminal);
}

// The reader starts at time 0 and is fed at times 1 and 2, well inside the bound; Feed returns how
// many bytes belong to the hand-over.
TEST_P(HandoverTable, WholeSplitAndByteAtATime) {
  const HandoverCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.wire.data());
  {
    RloginHandover reader(0);
    Expect(c, reader, reader.Feed(bytes, c.wire.size(), 1), "whole");
  }
  for (std::size_t cut = 1; cut < c.wire.size(); ++cut) {
    RloginHandover reader(0);
    std::size_t taken = reader.Feed(bytes, cut, 1);
    // The second part is fed only when the first was taken whole; fewer means the hand-over ended
    // or was refused inside the first part, and the rest are the caller's keys, e.g. a cut at 30
    // in "KeysAfterAreNotTaken" takes 27.
    if (taken == cut) taken += reader.Feed(bytes + cut, c.wire.size() - cut, 2);
    Expect(c, reader, taken, "split at " + std::to_string(cut));
  }
  RloginHandover reader(0);
  std::size_t taken = 0;
  // Feeding stops once the state leaves kReading, since a finished reader takes nothing more.
  for (std::size_t i = 0; i < c.wire.size() && reader.state() == RloginHandover::State::kReading; ++i)
    taken += reader.Feed(bytes + i, 1, 1);
  Expect(c, reader, taken, "a byte at a time");
}

INSTANTIATE_TEST_SUITE_P(Rlogin, HandoverTable, testing::ValuesIn(HandoverCases()),
                         [](const testing::TestParamInfo<HandoverCase>& info) { return info.param.name; });

// Started at 100 and fed a byte each second from 100, the reader must refuse no later than the
// byte fed at 100 plus kMostSeconds, which is index kMostSeconds, leaving i at most kMostSeconds
// plus one; the fields read before then are dropped.
TEST(RloginHandoverTime, AByteAtATimeTooSlowlyIsRefusedAtTheBound) {
  const std::string wire = Wire("secret-word", "Zed", "ansi/38400");
  const auto* bytes = reinterpret_cast<const uint8_t*>(wire.data());
  RloginHandover reader(100);
  double now = 100;
  std::size_t i = 0;
  // One byte a second: each comes well within any wait between bytes, but
  // the whole never arrives within the bound.
  for (; i < wire.size() && reader.state() == RloginHandover::State::kReading; ++i, now += 1)
    reader.Feed(bytes + i, 1, now);
  EXPECT_EQ(reader.state(), RloginHandover::State::kRefused);
  EXPECT_EQ(reader.refusal(), "the hand-over came too slowly");
  EXPECT_LE(i, static_cast<std::size_t>(RloginHandover::kMostSeconds) + 1);
  EXPECT_TRUE(reader.clientUser().empty());
}

// Check moves the state on time alone, with no bytes: half a second before the bound it is still
// reading with 0.5 left, at the bound itself it refuses, and SecondsLeft goes no lower than 0.
TEST(RloginHandoverTime, SilenceIsRefusedWhenTheBoundPasses) {
  RloginHandover reader(50);
  EXPECT_EQ(reader.Check(50 + RloginHandover::kMostSeconds - 0.5), RloginHandover::State::kReading);
  EXPECT_DOUBLE_EQ(reader.SecondsLeft(50 + RloginHandover::kMostSeconds - 0.5), 0.5);
  EXPECT_EQ(reader.Check(50 + RloginHandover::kMostSeconds), RloginHandover::State::kRefused);
  EXPECT_EQ(reader.SecondsLeft(1000), 0);
}

// Once done, no later time refuses the reader and Feed takes no more bytes.
TEST(RloginHandoverTime, ADoneHandOverStaysDone) {
  const std::string wire = Wire("a", "b", "c");
  RloginHandover reader(0);
  reader.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), 1);
  EXPECT_EQ(reader.Check(1000), RloginHandover::State::kDone);
  EXPECT_EQ(reader.Feed(reinterpret_cast<const uint8_t*>("x"), 1, 1000), 0u);
}

struct FilterCase {
  const char* name;
  std::string wire;
  std::string keys;
  std::size_t held;  // bytes still held after the whole
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

std::vector<FilterCase> FilterCases() {
  // A window-size message is the mark of two 255 bytes and "ss" followed by eight bytes, twelve in
  // all; the length argument keeps the NUL bytes that would end a plain literal.
  const std::string size = "\xff\xffss" + std::string("\x00\x18\x00\x50\x00\x00\x00\x00", 8);
  // Adjacent literals such as "\xff" "b" keep a hex escape from swallowing the letters after it.
  // The rows show the message always taken as twelve bytes even when its eight look like marks, a
  // 255 not followed by the rest of a mark passing through as a key, the first of three 255s
  // passing as a key before the mark, and a tail that could still begin or complete a message held
  // back (3 bytes for "\xff\xffs", 6 for a message cut short).
  return {
      {"PlainKeys", "abc\r", "abc\r", 0},
      {"AMessageAlone", size, "", 0},
      {"AMessageAmongKeys", "ab" + size + "cd", "abcd", 0},
      {"TwoMessages", size + "x" + size, "x", 0},
      {"AMessageWhoseSizeLooksLikeAMark", "\xff\xffss\xff\xffss\xff\xffss" "k", "k", 0},
      {"ALone255IsAKey", "a\xff" "b", "a\xff" "b", 0},
      {"Two255sAreKeys", "\xff\xff" "ab", "\xff\xff" "ab", 0},
      {"Three255sThenTheMark", "\xff\xff\xffss" + size.substr(4) + "k", "\xff" "k", 0},
      {"AlmostAMark", "\xff\xffsx", "\xff\xffsx", 0},
      {"AMarkStartAtTheEndIsHeld", "ab\xff\xffs", "ab", 3},
      {"AMessageCutShortIsHeld", std::string("a\xff\xffss\x00\x18", 7), "a", 6},
  };
}

class FilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, WholeSplitAndByteAtATime) {
  const FilterCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.wire.data());
  // The cut runs from 0 to the whole length inclusive, so an empty first or second call is tried
  // too; keys append across both calls, and Held is compared only here.
  for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
    RloginWindowFilter filter;
    std::string keys;
    filter.Filter(bytes, cut, keys);
    filter.Filter(bytes + cut, c.wire.size() - cut, keys);
    EXPECT_EQ(keys, c.keys) << "split at " << cut;
    EXPECT_EQ(filter.Held(), c.held) << "split at " << cut;
  }
  RloginWindowFilter filter;
  std::string keys;
  for (std::size_t i = 0; i < c.wire.size(); ++i) filter.Filter(bytes + i, 1, keys);
  EXPECT_EQ(keys, c.keys) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Rlogin, FilterTable, testing::ValuesIn(FilterCases()),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

}  // namespace
